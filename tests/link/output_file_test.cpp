// output_file_test.cpp -- dagoma0.g written as dagoma0.g.part and renamed
// into place, on the real file system, in both builds: a second writer is
// refused, a finished file replaces the previous one, a discarded one
// leaves it as it was, a stale partial file is made anew and a directory
// under its name is refused, and the room on the disk is told before the
// first byte.
#include "link/link.h"
#include "support/test_text.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "platform/posix/system_calls.h"
#include "platform/posix/test_hooks.h"
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string.h>
#include <string>

namespace {

namespace fs = std::filesystem;

const char OLDER[] = "an older dagoma0.g\n";

// Runs the test in a fresh folder of its own, as the current directory.
struct InFreshFolder {
    fs::path previous, dir;
    InFreshFolder() {
        previous = fs::current_path();
        dir = fs::temp_directory_path() /
              ("quombax-output-" + std::to_string((unsigned long long)std::hash<std::string>()(
                                       std::string(testing::UnitTest::GetInstance()->current_test_info()->name()))));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    ~InFreshFolder() {
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

void write_text(const char *name, const std::string &text) { std::ofstream(name, std::ios::binary) << text; }

void write_line(HANDLE file, const char *line) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, line, (DWORD)strlen(line), &written, NULL));
}

TEST(OutputFile, SecondWriterIsRefusedAndTheFinishedFileReplacesThePreviousOne) {
    InFreshFolder folder;
    write_text("dagoma0.g", OLDER);
    HANDLE file = create_output_file();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    write_line(file, "G90\n");
    EXPECT_TRUE(fs::exists("dagoma0.g.part"));
    EXPECT_EQ(read_file("dagoma0.g"), OLDER);

    // A second run in this folder: refused, and nothing changes.
    HANDLE second = create_output_file();
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);

    write_line(file, "G28\n");
    EXPECT_EQ(finish_output_file(file), FINISH_IN_PLACE);
    discard_output_file(); // a way out after the rename removes nothing
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(read_file("dagoma0.g"), "G90\nG28\n");
    EXPECT_FALSE(fs::exists("dagoma0.g.part"));
}

TEST(OutputFile, DiscardedFileLeavesThePreviousOne) {
    InFreshFolder folder;
    write_text("dagoma0.g", OLDER);
    HANDLE file = create_output_file();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    write_line(file, "G90\n");
    discard_output_file();
    CloseHandle(file);
    EXPECT_EQ(read_file("dagoma0.g"), OLDER);
    EXPECT_FALSE(fs::exists("dagoma0.g.part"));
}

// A run of one line over whatever stands under the partial name: it
// finishes, and dagoma0.g holds its line.
static void run_one_line(void) {
    HANDLE file = create_output_file();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    write_line(file, "G90\n");
    EXPECT_EQ(finish_output_file(file), FINISH_IN_PLACE);
    CloseHandle(file);
    EXPECT_EQ(read_file("dagoma0.g"), "G90\n");
}

// What a killed run leaves under the partial name, and what the next run
// does with it: a partial file of this program's (empty, or beginning with
// the first line) is removed and made anew, whatever its mode or links; a
// file of the user's that only has the name is left as it is and refused.
TEST(OutputFile, StalePartialFilesAreRemovedOnlyWhenARunLeftThem) {
    struct Case {
        const char *what, *content;
        fs::perms mode;
        bool hard_link, removed;
    } cases[] = {
        {"a killed run's file", "G90\nG1 F200 X70.000 Y-64.000 Z10\nM106 S2", fs::perms::owner_read | fs::perms::owner_write, false, true},
        {"one killed before its first bytes", "", fs::perms::owner_read | fs::perms::owner_write, false, true},
#ifndef _WIN32 // there, a file of mode 000 is a read-only one, which its owner may not remove
        {"one of mode 000", "G90\n", fs::perms::none, false, true},
#endif
        {"a hard link to another name", "G90\nG1 F200 E0.000\n", fs::perms::owner_read | fs::perms::owner_write, true, true},
        {"the user's unrelated file", "notes of the user's\n", fs::perms::owner_read | fs::perms::owner_write, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InFreshFolder folder;
        write_text("dagoma0.g", OLDER);
        // A hard link: writing through it would change the other name's file.
        write_text(c.hard_link ? "other.g" : "dagoma0.g.part", c.content);
        if (c.hard_link) fs::create_hard_link("other.g", "dagoma0.g.part");
        fs::permissions("dagoma0.g.part", c.mode);
        if (c.removed) {
            run_one_line();
            EXPECT_FALSE(fs::exists("dagoma0.g.part"));
            if (c.hard_link) {
                EXPECT_EQ(read_file("other.g"), c.content);
            }
        } else {
            EXPECT_EQ(create_output_file(), INVALID_HANDLE_VALUE);
            const char *path = nullptr;
            EXPECT_EQ(output_file_refusal(&path), REFUSAL_PART_NOT_OURS);
            EXPECT_STREQ(path, "dagoma0.g.part");
            EXPECT_EQ(read_file("dagoma0.g.part"), c.content);
            EXPECT_EQ(read_file("dagoma0.g"), OLDER);
        }
    }
}

// What another user or another run may have put under the partial name:
// refused, left as it is, and dagoma0.g as it was.
TEST(OutputFile, WhatStandsUnderThePartialNameIsRefusedAndLeftAsItIs) {
    struct Case {
        const char *what;
        OutputRefusal refusal;
    } cases[] = {
        {"a directory", REFUSAL_PART_DIRECTORY},
        {"a symbolic link", REFUSAL_PART_LINK},
        {"a file that a run holds", REFUSAL_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InFreshFolder folder;
        write_text("dagoma0.g", OLDER);
        write_text("elsewhere.g", "another file of the user's\n");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.refusal == REFUSAL_PART_DIRECTORY) {
            fs::create_directory("dagoma0.g.part");
        } else if (c.refusal == REFUSAL_PART_LINK) {
            std::error_code made;
            fs::create_symlink("elsewhere.g", "dagoma0.g.part", made);
            if (made) continue; // a system that makes no symbolic links here
        } else {
            held = create_output_file();
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        EXPECT_EQ(create_output_file(), INVALID_HANDLE_VALUE);
        const char *path = nullptr;
        EXPECT_EQ(output_file_refusal(&path), c.refusal);
        if (c.refusal == REFUSAL_NONE) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        } else {
            EXPECT_STREQ(path, "dagoma0.g.part");
        }
        EXPECT_TRUE(fs::exists(fs::symlink_status("dagoma0.g.part")));
        EXPECT_EQ(read_file("dagoma0.g"), OLDER);
        EXPECT_EQ(read_file("elsewhere.g"), "another file of the user's\n");
        if (held != INVALID_HANDLE_VALUE) {
            discard_output_file();
            CloseHandle(held);
        }
    }
}

// The partial file moved away while the run writes, and another put under
// its name (by another user in a folder all may write, or by a second run
// after a clean-up job): the run renames nothing and leaves both.
TEST(OutputFile, AFileThatTookThePartialNameIsNeverRenamedAsTheRunsOwn) {
    InFreshFolder folder;
    write_text("dagoma0.g", OLDER);
    HANDLE file = create_output_file();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    write_line(file, "G90\n");
    fs::rename("dagoma0.g.part", "moved.part");
    write_text("dagoma0.g.part", "someone else's\n");
    EXPECT_EQ(finish_output_file(file), FINISH_PART_REPLACED);
    discard_output_file();
    CloseHandle(file);
    EXPECT_EQ(read_file("dagoma0.g"), OLDER);
    EXPECT_EQ(read_file("dagoma0.g.part"), "someone else's\n");
    EXPECT_EQ(read_file("moved.part"), "G90\n");
}

TEST(OutputFile, RoomOnTheDiskIsToldBeforeTheFirstByte) {
    InFreshFolder folder;
    write_text("dagoma0.g", OLDER);
    HANDLE file = create_output_file();
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    OutputSpace space;
    EXPECT_TRUE(output_file_fits(1, &space));
    EXPECT_GT(space.free_bytes, 0u);
    const uint64_t far_too_much = 1ull << 62;
    EXPECT_FALSE(output_file_fits(far_too_much, &space));
    EXPECT_EQ(space.needed, far_too_much);
    EXPECT_GT(space.free_bytes, 0u);
    EXPECT_LT(space.free_bytes, far_too_much);
    EXPECT_EQ(space.old_bytes, sizeof OLDER - 1); // the previous file is still there
    discard_output_file();
    CloseHandle(file);
    EXPECT_EQ(read_file("dagoma0.g"), OLDER);
    EXPECT_FALSE(fs::exists("dagoma0.g.part"));
}

TEST(OutputFile, DirectoryInTheWayFailsAtOnce) {
    InFreshFolder folder;
    fs::create_directory("dagoma0.g");
    EXPECT_EQ(create_output_file(), INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), (DWORD)ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_directory("dagoma0.g"));
    EXPECT_FALSE(fs::exists("dagoma0.g.part"));
}

#ifndef _WIN32
// The FIFO named dagoma0.g swapped for a link to a file of the user's
// between the look and the open (a race another user may win): the open
// never follows it, so the file behind the link is never opened for
// writing, nor emptied.
int openat_calls;
int swap_at_the_second_openat(int call) {
    if (call == SYS_OPENAT && ++openat_calls == 2) {
        fs::remove("dagoma0.g");
        fs::create_symlink("victim.g", "dagoma0.g");
    }
    return 0;
}

TEST(OutputFile, AFifoSwappedForALinkBeforeItIsOpenedIsNeverFollowedThere) {
    InFreshFolder folder;
    write_text("victim.g", "the user's file behind the link\n");
    ASSERT_EQ(mkfifo("dagoma0.g", 0600), 0);
    openat_calls = 0;
    system_call_hook = swap_at_the_second_openat;
    HANDLE file = create_output_file();
    system_call_hook = nullptr;
    EXPECT_GE(openat_calls, 2);
    EXPECT_EQ(read_file("victim.g"), "the user's file behind the link\n");
    if (file != INVALID_HANDLE_VALUE) {
        // looked at anew: the user's own link, written beside its target
        EXPECT_TRUE(fs::exists("victim.g.part"));
        discard_output_file();
        CloseHandle(file);
    }
    EXPECT_EQ(read_file("victim.g"), "the user's file behind the link\n");
    EXPECT_FALSE(fs::exists("victim.g.part"));
}

TEST(OutputFile, AFifoThatNoProgramReadsIsRefusedAtOnce) {
    InFreshFolder folder;
    ASSERT_EQ(mkfifo("dagoma0.g", 0600), 0);
    EXPECT_EQ(create_output_file(), INVALID_HANDLE_VALUE);
    const char *path = nullptr;
    EXPECT_EQ(output_file_refusal(&path), REFUSAL_NO_READER);
    EXPECT_STREQ(path, "dagoma0.g");
}
#endif

} // namespace
