// console_layer_test.cpp -- the POSIX console's buffer and input queue
// under the Windows calls: writing and reading cells, the cursor, batches
// of input records, the input that counts as a console, "cls", "pause >
// NUL", and the wait on the input handle.
#include "support/console_keys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test starts from a fresh console set up by console_test_mode() and reads the standard
// handles anew. TearDown clears console_input_hook so that a hook set by one test cannot fire
// during the next.
class ConsoleLayer : public testing::Test {
protected:
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
    void SetUp() override {
        console_test_mode();
        input = GetStdHandle(STD_INPUT_HANDLE);
        output = GetStdHandle(STD_OUTPUT_HANDLE);
    }
    void TearDown() override { console_input_hook = nullptr; }
    // Moves the cursor and then writes, failing the test unless the console takes every byte of
    // the text.
    void write_at(int column, int row, const std::string &text) {
        COORD position = {(SHORT)column, (SHORT)row};
        ASSERT_TRUE(SetConsoleCursorPosition(output, position));
        DWORD written = 0;
        ASSERT_TRUE(WriteConsoleA(output, text.data(), (DWORD)text.size(), &written, NULL));
        EXPECT_EQ(written, text.size());
    }
};

// The console is 120 columns by 30 rows. Row 0 and row 29 are its first and last rows, and every
// cell starts with attribute 7.
TEST_F(ConsoleLayer, StartsBlankInGrey) {
    EXPECT_EQ(screen_text(0, 0, 120), std::string(120, ' '));
    EXPECT_EQ(screen_text(0, 29, 120), std::string(120, ' '));
    EXPECT_EQ(attribute_at(0, 0), 7);
    EXPECT_EQ(attribute_at(119, 29), 7);
}

// Attribute 6 covers columns 35 to 37. The space at 38 takes all of 0x0407, high bits included,
// and column 39, never written, keeps 7. screen_text(34, 4, 6) reads columns 34 to 39.
TEST_F(ConsoleLayer, WritesCellsWithTheAttributeInForce) {
    SetConsoleTextAttribute(output, 6);
    write_at(35, 4, "abc");
    SetConsoleTextAttribute(output, 0x0407);
    write_at(38, 4, " ");
    EXPECT_EQ(screen_text(34, 4, 6), " abc  ");
    EXPECT_EQ(attribute_at(35, 4), 6);
    EXPECT_EQ(attribute_at(37, 4), 6);
    EXPECT_EQ(attribute_at(38, 4), 0x0407);
    EXPECT_EQ(attribute_at(39, 4), 7);
}

// Written from column 118, "w" and "x" fill columns 118 and 119, and "y" and "z" wrap to columns 0
// and 1 of row 3. A line feed also goes to column 0 of the next row, so "cd" lands at 0,7 and not
// at 7,7.
TEST_F(ConsoleLayer, WrapsAtTheRowEndAndFollowsLineFeeds) {
    write_at(118, 2, "wxyz");
    EXPECT_EQ(screen_text(118, 2, 4), "wxyz"); // read-back runs on into the next row
    EXPECT_EQ(screen_text(0, 3, 2), "yz");
    write_at(5, 6, "ab\ncd");
    EXPECT_EQ(screen_text(5, 6, 2), "ab");
    EXPECT_EQ(screen_text(0, 7, 2), "cd");
}

// A write of many bytes leaves the same cells, attributes and cursor as the
// same bytes written one at a time: texts of every length up to 48 (one,
// two and three 16-byte chunks, with and without a ragged end) with each
// kind of control byte at each place, and texts without one that hold
// every byte from 0x20 to 0xFF.
TEST_F(ConsoleLayer, ManyBytesAtOnceAsOneAtATime) {
    // Each of these seven bytes is put in turn at every place of every plain text.
    const char controls[] = {'\0', '\a', '\b', '\t', '\n', '\r', '\x1f'};
    std::vector<std::string> texts;
    for (size_t length = 1; length <= 48; length++) {
        std::string plain;
        // Bytes stay within 0x20..0xFF because of the offset taken modulo 0xE0. The texts.size()
        // term makes each length begin at a different byte. For length 2, texts.size() is 1 + 7 =
        // 8, so the bytes are 0x20 + 56 = 0x58 and then 0x58 + 13 = 0x65.
        for (size_t i = 0; i < length; i++) plain += (char)(0x20 + (texts.size() * 7 + i * 13) % 0xE0);
        texts.push_back(plain);
        // Each length gives one plain text plus length × 7 variants. Over lengths 1 to 48 that is
        // 48 + 7 × 1176 = 8280 texts.
        for (size_t at = 0; at < length; at++)
            for (char control : controls) {
                std::string text = plain;
                text[at] = control;
                texts.push_back(text);
            }
    }
    for (const std::string &text : texts) {
        ScreenShot shots[2];
        // Pass 0 writes the text in one call and pass 1 writes it byte by byte. Each pass first
        // resets the console and sets the same attribute and start position, so any difference in
        // the screenshots comes from the writes alone.
        for (int one_at_a_time = 0; one_at_a_time < 2; one_at_a_time++) {
            console_test_mode();
            SetConsoleTextAttribute(output, 0x1E);
            COORD position = {10, 5};
            ASSERT_TRUE(SetConsoleCursorPosition(output, position));
            DWORD written = 0;
            if (one_at_a_time) {
                for (char byte : text) ASSERT_TRUE(WriteConsoleA(output, &byte, 1, &written, NULL));
            } else {
                ASSERT_TRUE(WriteConsoleA(output, text.data(), (DWORD)text.size(), &written, NULL));
            }
            // The '#' records the cursor's final position in the screenshot, so a cursor left in a
            // different place makes the shots differ.
            ASSERT_TRUE(WriteConsoleA(output, "#", 1, &written, NULL)); // where the cursor stood
            shots[one_at_a_time] = take_screenshot();
        }
        EXPECT_TRUE(shots[0] == shots[1]) << testing::PrintToString(text);
    }
    // Leaves a fresh console behind instead of the last text's cells.
    console_test_mode();
}

// "last" starts on the bottom row. "XY" from 119,29 puts X in the last cell, and Y wraps past the
// bottom, which scrolls everything up one row. So "last" and X are read from row 28 and Y from
// 0,29.
TEST_F(ConsoleLayer, ScrollsAtTheBottom) {
    write_at(0, 29, "last");
    write_at(119, 29, "XY");
    EXPECT_EQ(screen_text(0, 28, 4), "last");
    EXPECT_EQ(screen_text(119, 28, 1), "X");
    EXPECT_EQ(screen_text(0, 29, 1), "Y");
}

// Columns run from 0 to 119 and rows cannot be negative, so both positions are refused. A write to
// the input handle fails and sets written to 0. A read of 300 cells from 110,29 stops at the
// buffer's end after 10 cells. A cursor size of 0 is refused, while size 1 is taken even when
// hidden.
TEST_F(ConsoleLayer, RejectsPositionsOutsideAndWrongHandles) {
    COORD outside = {120, 0};
    EXPECT_FALSE(SetConsoleCursorPosition(output, outside));
    COORD negative = {0, -1};
    EXPECT_FALSE(SetConsoleCursorPosition(output, negative));
    DWORD written = 7;
    EXPECT_FALSE(WriteConsoleA(input, "x", 1, &written, NULL));
    EXPECT_EQ(written, 0u);
    char text[300];
    DWORD got = 0;
    COORD near_end = {110, 29};
    EXPECT_TRUE(ReadConsoleOutputCharacterA(output, text, sizeof text, near_end, &got));
    EXPECT_EQ(got, 10u);
    CONSOLE_CURSOR_INFO bad = {0, FALSE};
    EXPECT_FALSE(SetConsoleCursorInfo(output, &bad));
    CONSOLE_CURSOR_INFO hidden = {1, FALSE};
    EXPECT_TRUE(SetConsoleCursorInfo(output, &hidden));
}

// No console window exists, so the window-style calls are given NULL and answer 0. Code page
// changes are accepted.
TEST_F(ConsoleLayer, StyleCallsFindNoWindow) {
    EXPECT_EQ(GetConsoleWindow(), (HWND)NULL);
    EXPECT_EQ(GetWindowLongA(NULL, GWL_STYLE), 0);
    EXPECT_EQ(SetWindowLongA(NULL, GWL_STYLE, 0), 0);
    EXPECT_TRUE(SetConsoleCP(28591));
    EXPECT_TRUE(SetConsoleOutputCP(28591));
}

// With the standard values, processed output (0x0001) and the worldwide grid flag (0x0010) read
// back as 0x0011.
TEST_F(ConsoleLayer, TheOutputKeepsTheModeItIsGiven) {
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(output, &mode));
    EXPECT_EQ(mode, (DWORD)(ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT));
    EXPECT_TRUE(SetConsoleMode(output, ENABLE_PROCESSED_OUTPUT | ENABLE_LVB_GRID_WORLDWIDE));
    ASSERT_TRUE(GetConsoleMode(output, &mode));
    EXPECT_EQ(mode, 0x0011u);
    const struct {
        HANDLE handle;
        DWORD mode;
        DWORD error;
    } refused[] = {
        {output, 0x0020, ERROR_INVALID_PARAMETER}, // no such output mode
        {input, 0x0007, ERROR_NOT_SUPPORTED},      // the input's mode is the layer's own
        {INVALID_HANDLE_VALUE, 0x0003, ERROR_INVALID_HANDLE},
    };
    // SetLastError(0) first, so an error left over from an earlier call cannot make the check
    // pass. The mode check afterwards shows that a refused call leaves the mode as it was.
    for (const auto &r : refused) {
        SetLastError(0);
        EXPECT_FALSE(SetConsoleMode(r.handle, r.mode)) << r.mode;
        EXPECT_EQ(GetLastError(), r.error) << r.mode;
    }
    ASSERT_TRUE(GetConsoleMode(output, &mode));
    EXPECT_EQ(mode, 0x0011u);
    // Drawing is the same in every mode: the frame's cells keep their grid bits.
    EXPECT_TRUE(SetConsoleTextAttribute(output, 0x0C07));
    write_at(1, 9, " ");
    EXPECT_EQ(attribute_at(1, 9), 0x0C07);
    console_test_mode(); // a fresh console starts with the default again
    ASSERT_TRUE(GetConsoleMode(output, &mode));
    EXPECT_EQ(mode, (DWORD)(ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT));
}

// Until records are injected, standard input is not a console: both calls fail and the count is
// set to 0. An empty injection is enough to make it one, with 0 records pending.
TEST_F(ConsoleLayer, InputIsAConsoleOnlyOnceRecordsWereInjected) {
    DWORD mode = 0;
    DWORD count = 9;
    EXPECT_FALSE(GetConsoleMode(input, &mode));
    EXPECT_FALSE(GetNumberOfConsoleInputEvents(input, &count));
    EXPECT_EQ(count, 0u);
    inject({});
    EXPECT_TRUE(GetConsoleMode(input, &mode));
    EXPECT_TRUE(GetNumberOfConsoleInputEvents(input, &count));
    EXPECT_EQ(count, 0u);
}

// The three injected records form one batch. type_key('4') adds a press and a release as two
// separate batches, which makes 5 pending. Each read stops at the end of one batch, even with room
// for 7 records, so the reads return 3, then 1, then 1.
TEST_F(ConsoleLayer, AReadNeverTakesTwoBatches) {
    inject({key_record('1', true), key_record('2', true), key_record('3', true)});
    type_key('4');
    EXPECT_EQ(pending_records(), 5u);
    INPUT_RECORD records[7];
    DWORD got = 0;
    ASSERT_TRUE(ReadConsoleInputA(input, records, 7, &got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(records[2].Event.KeyEvent.wVirtualKeyCode, '3');
    ASSERT_TRUE(ReadConsoleInputA(input, records, 7, &got));
    EXPECT_EQ(got, 1u);
    EXPECT_TRUE(records[0].Event.KeyEvent.bKeyDown);
    ASSERT_TRUE(ReadConsoleInputA(input, records, 7, &got));
    EXPECT_EQ(got, 1u);
    EXPECT_FALSE(records[0].Event.KeyEvent.bKeyDown);
    // Nothing left and no terminal: the read fails rather than wait for ever.
    EXPECT_FALSE(ReadConsoleInputA(input, records, 7, &got));
    EXPECT_EQ(got, 0u);
}

// A read with room for 2 of the batch's 3 records takes 2. The third stays queued and comes first
// on the next read.
TEST_F(ConsoleLayer, PartOfABatchStaysForTheNextRead) {
    inject({key_record('1', true), key_record('2', true), key_record('3', true)});
    INPUT_RECORD records[2];
    DWORD got = 0;
    ASSERT_TRUE(ReadConsoleInputA(input, records, 2, &got));
    EXPECT_EQ(got, 2u);
    ASSERT_TRUE(ReadConsoleInputA(input, records, 2, &got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(records[0].Event.KeyEvent.wVirtualKeyCode, '3');
}

// Four characters at a press and a release each make 8 records.
TEST_F(ConsoleLayer, FlushDiscardsEverything) {
    type_text("123\n");
    EXPECT_EQ(pending_records(), 8u);
    EXPECT_TRUE(FlushConsoleInputBuffer(input));
    EXPECT_EQ(pending_records(), 0u);
}

// 1000 records exceed the queue's bound. The write still succeeds, but it reports only the records
// stored, and exactly those are pending.
TEST_F(ConsoleLayer, QueueHasABound) {
    std::vector<INPUT_RECORD> many(1000, key_record('1', true));
    DWORD written = 0;
    EXPECT_TRUE(WriteConsoleInputA(input, many.data(), (DWORD)many.size(), &written));
    EXPECT_LT(written, 1000u);
    EXPECT_EQ(pending_records(), written);
}

// Counts its calls and queues the press and release of '8'.
int hook_calls;
void inject_one_key() {
    hook_calls++;
    type_key('8');
}

// An empty queue with no hook ends an infinite wait with WAIT_FAILED instead of blocking. One
// queued key signals the handle. With the hook set, the wait calls it once, and its two records
// end the wait.
TEST_F(ConsoleLayer, WaitOnTheInputHandle) {
    inject({});
    EXPECT_EQ(WaitForSingleObject(input, INFINITE), WAIT_FAILED); // nothing can come
    type_key('1');
    EXPECT_EQ(WaitForSingleObject(input, INFINITE), WAIT_OBJECT_0);
    FlushConsoleInputBuffer(input);
    hook_calls = 0;
    console_input_hook = inject_one_key;
    EXPECT_EQ(WaitForSingleObject(input, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(pending_records(), 2u);
}

// cls sets the 0x0807 cell back to 7 and blanks the text. The next write without a cursor move
// then lands at 0,0.
TEST_F(ConsoleLayer, ClsClearsTheBufferAndHomesTheCursor) {
    SetConsoleTextAttribute(output, 0x0807);
    write_at(1, 10, " ");
    SetConsoleTextAttribute(output, 7);
    write_at(50, 20, "text");
    EXPECT_EQ(run_console_command("cls"), 0);
    EXPECT_EQ(screen_text(50, 20, 4), "    ");
    EXPECT_EQ(attribute_at(1, 10), 7);
    DWORD written = 0;
    WriteConsoleA(output, "home", 4, &written, NULL);
    EXPECT_EQ(screen_text(0, 0, 4), "home");
}

// Five records are pending before the pause. The pause skips the Enter release and ends on the
// press of "5", which leaves 3.
TEST_F(ConsoleLayer, PauseTakesOneKeyPress) {
    inject({key_record(VK_RETURN, false)}); // a release does not end it
    type_key('5');
    type_key('6');
    EXPECT_EQ(run_console_command("pause > NUL"), 0);
    EXPECT_EQ(pending_records(), 3u); // the release of "5", and "6"
}

// The process id in the marker's name keeps concurrent runs apart. A result of -1 and the missing
// file show that no shell ran touch.
TEST_F(ConsoleLayer, OtherCommandsNeverReachAShell) {
    std::string marker = "/tmp/quombax-console-test-marker-" + std::to_string(getpid());
    unlink(marker.c_str());
    EXPECT_EQ(run_console_command(("touch " + marker).c_str()), -1);
    struct stat info;
    EXPECT_NE(stat(marker.c_str(), &info), 0);
}

// Standard input as a pipe: the pause takes one byte, or ends at its end.
class PipedStandardInput : public ConsoleLayer {
protected:
    // saved_input holds a copy of descriptor 0 for TearDown. write_end is set to -1 once a test
    // has closed it, so TearDown does not close it twice.
    int saved_input = -1;
    int write_end = -1;
    void SetUp() override {
        ConsoleLayer::SetUp();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        saved_input = dup(0);
        // The pipe's read end becomes descriptor 0. Its original descriptor is then closed, since
        // descriptor 0 now refers to it.
        dup2(fds[0], 0);
        close(fds[0]);
        write_end = fds[1];
    }
    void TearDown() override {
        if (write_end >= 0) close(write_end);
        dup2(saved_input, 0);
        close(saved_input);
        ConsoleLayer::TearDown();
    }
};

// After "ab" and the closed write end, the first pause takes only "a" and ReadFile gets "b". The
// second pause finds the end of the pipe and returns. A pipe has neither a console mode nor a
// console buffer.
TEST_F(PipedStandardInput, PauseTakesOneByteThenEndsAtTheEnd) {
    ASSERT_EQ(write(write_end, "ab", 2), 2);
    close(write_end);
    write_end = -1;
    EXPECT_EQ(run_console_command("pause > NUL"), 0);
    char rest[4];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(input, rest, sizeof rest, &got, NULL));
    EXPECT_EQ(std::string(rest, got), "b");
    EXPECT_EQ(run_console_command("pause > NUL"), 0); // at the end: returns
    DWORD mode = 0;
    EXPECT_FALSE(GetConsoleMode(input, &mode));
    EXPECT_FALSE(FlushConsoleInputBuffer(input)); // a pipe has no console buffer
}

} // namespace
