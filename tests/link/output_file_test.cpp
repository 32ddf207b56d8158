// output_file_test.cpp -- dagoma0.g written as dagoma0.g.part and renamed
// into place, on the real file system, in both builds: a second writer is
// refused, a finished file replaces the previous one, a discarded one
// leaves it as it was, a stale partial file is made anew and a directory
// under its name is refused, and the room on the disk is told before the
// first byte.
#include "link/link.h"
#include "support/test_text.h"

#include <gtest/gtest.h>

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
        {"one of mode 000", "G90\n", fs::perms::none, false, true},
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

TEST(OutputFile, DirectoryUnderThePartialNameIsRefused) {
    InFreshFolder folder;
    write_text("dagoma0.g", OLDER);
    fs::create_directory("dagoma0.g.part");
    EXPECT_EQ(create_output_file(), INVALID_HANDLE_VALUE);
    const char *path = nullptr;
    EXPECT_EQ(output_file_refusal(&path), REFUSAL_PART_DIRECTORY);
    EXPECT_STREQ(path, "dagoma0.g.part");
    EXPECT_TRUE(fs::is_directory("dagoma0.g.part"));
    EXPECT_EQ(read_file("dagoma0.g"), OLDER);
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

} // namespace
