// static_screen_test.cpp -- the static screen on a real Windows console,
// read back cell by cell: the header, the grid-line frame and the labels
// (skipped when the test runs without a console).
#include "console/console.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#define COLUMNS 120
#define ROWS 24
#define GRID_BITS (COMMON_LVB_GRID_HORIZONTAL | COMMON_LVB_GRID_LVERTICAL | COMMON_LVB_GRID_RVERTICAL)

class WindowsStaticScreen : public testing::Test {
protected:
    HANDLE screen = INVALID_HANDLE_VALUE;

    void SetUp() override {
        screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                           CONSOLE_TEXTMODE_BUFFER, NULL);
        // A separate text-mode buffer is drawn on, so the visible console is never touched; it is
        // 120 columns by 300 rows, though the tests only look at the first ROWS rows.
        if (screen == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console to draw on";
        COORD size;
        size.X = COLUMNS;
        size.Y = 300;
        ASSERT_TRUE(SetConsoleScreenBufferSize(screen, size));
        clear();
    }

    void TearDown() override {
        if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
    }

    void clear() {
        COORD origin;
        origin.X = 0;
        origin.Y = 0;
        DWORD done = 0;
        // The fill runs on from cell to cell, so COLUMNS * ROWS cells from the origin are exactly
        // rows 0 to 23, reset to blanks in attribute 7.
        FillConsoleOutputCharacterA(screen, ' ', COLUMNS * ROWS, origin, &done);
        FillConsoleOutputAttribute(screen, 7, COLUMNS * ROWS, origin, &done);
    }

    // Each call reads the whole row again.
    WORD attribute_at(int column, int row) { return row_attributes(row)[(size_t)column]; }

    std::vector<WORD> row_attributes(int row) {
        // Cells the read does not reach keep 0xFFFF, which has every grid bit set, so a failed
        // read shows up as a mismatch rather than passing.
        std::vector<WORD> attributes(COLUMNS, 0xFFFF);
        COORD first;
        first.X = 0;
        first.Y = (SHORT)row;
        DWORD got = 0;
        ReadConsoleOutputAttribute(screen, attributes.data(), COLUMNS, first, &got);
        return attributes;
    }

    // length must be at most COLUMNS, the size of the local buffer; the string holds only the
    // characters actually read.
    std::string text_at(int column, int row, int length) {
        char text[COLUMNS];
        COORD first;
        first.X = (SHORT)column;
        first.Y = (SHORT)row;
        DWORD got = 0;
        ReadConsoleOutputCharacterA(screen, text, (DWORD)length, first, &got);
        return std::string(text, got);
    }

    // Characters and attributes of the first ROWS rows.
    std::string snapshot() {
        // Each row adds its 120 characters followed by its 240 attribute bytes, so two snapshots
        // are equal only if both text and colours match.
        std::string cells;
        for (int row = 0; row < ROWS; row++) {
            cells += text_at(0, row, COLUMNS);
            std::vector<WORD> attributes = row_attributes(row);
            cells.append((const char *)attributes.data(), attributes.size() * sizeof(WORD));
        }
        return cells;
    }
};

// The frame's attribute for a cell, or 0 for a cell outside it.
static WORD frame_attribute(int column, int row) {
    // With these bounds the frame has 118 cells on the top row, 118 on the bottom row and 11 on
    // each side (rows 10 to 20), 258 in all; the high byte holds the grid bits: 0x04 horizontal,
    // 0x08 left and 0x10 right vertical.
    const int top = 9, bottom = 21, left = 1, right = 118;
    if (row == top && column == left) return 0x0C07;
    if (row == top && column == right) return 0x1407;
    if (row == top && column > left && column < right) return 0x0407;
    if (row == bottom && column >= left && column <= right) return 0x0407;
    if (row > top && row < bottom && column == right) return 0x1007;
    if (row > top && row < bottom && column == left) return 0x0807;
    return 0;
}

// Every frame cell must be a blank with exactly its attribute, and every other cell of the first
// ROWS rows must have no grid bit at all.
TEST_F(WindowsStaticScreen, ExactlyTheFrameCellsCarryGridLines) {
    draw_static_screen(screen);
    int frame_cells = 0;
    for (int row = 0; row < ROWS; row++) {
        std::vector<WORD> attributes = row_attributes(row);
        std::string text = text_at(0, row, COLUMNS);
        for (int column = 0; column < COLUMNS; column++) {
            WORD expected = frame_attribute(column, row);
            WORD attribute = attributes[(size_t)column];
            if (expected) {
                frame_cells++;
                EXPECT_EQ(attribute, expected) << "(" << column << ", " << row << ")";
                EXPECT_EQ(text[(size_t)column], ' ') << "(" << column << ", " << row << ")";
            } else {
                EXPECT_EQ(attribute & GRID_BITS, 0) << "(" << column << ", " << row << ")";
            }
        }
    }
    EXPECT_EQ(frame_cells, 258);
}

TEST_F(WindowsStaticScreen, HeaderAndLabels) {
    draw_static_screen(screen);
    EXPECT_EQ(text_at(35, 4, 41), "Brindlewoxhaft - 3d quelt dagoma printing");
    // The header's 41 characters all carry attribute 6, while the labels below carry 7.
    for (int column = 35; column < 35 + 41; column++) EXPECT_EQ(attribute_at(column, 4), 6) << column;
    const char *labels[] = {"3d object:        quombax collector", "Version:          1.0.6 - 10/03/2022",
                            "Writing gcode:    ", "Progress:         |"};
    for (int i = 0; i < 4; i++) {
        int length = (int)strlen(labels[i]);
        EXPECT_EQ(text_at(4, 11 + i, length), labels[i]);
        for (int column = 4; column < 4 + length; column++) EXPECT_EQ(attribute_at(column, 11 + i), 7);
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
    // After drawing, the buffer's current attribute must be back at 7, so later plain writes are
    // not coloured.
    EXPECT_EQ(info.wAttributes, 7); // the attribute left in force
}

TEST_F(WindowsStaticScreen, DrawnAgainAfterAClearItIsTheSameScreen) {
    draw_static_screen(screen);
    std::string first = snapshot();
    // clear resets only the rows the snapshot covers, so a second draw must fully restore those
    // rows.
    clear();
    draw_static_screen(screen);
    EXPECT_EQ(snapshot(), first);
}

// Only the grid bits are compared: although top_left.X is 50, they must still land on columns 1 to
// 118.
TEST_F(WindowsStaticScreen, TheFrameRunsFromColumn1To118WhateverColumnItIsGiven) {
    COORD top_left;
    top_left.X = 50;
    top_left.Y = 9;
    draw_frame(screen, top_left);
    for (int row = 0; row < ROWS; row++) {
        std::vector<WORD> attributes = row_attributes(row);
        for (int column = 0; column < COLUMNS; column++)
            EXPECT_EQ(attributes[(size_t)column] & GRID_BITS, frame_attribute(column, row) & GRID_BITS)
                << "(" << column << ", " << row << ")";
    }
}

// The console draws the grid lines outside the CJK code pages only with
// ENABLE_LVB_GRID_WORLDWIDE: set-up adds it to the output's mode, whatever
// that mode was, and keeps the rest. The output here is this screen buffer,
// standard output for the while; the code pages and the title are put back.
TEST_F(WindowsStaticScreen, SetUpAddsTheWorldwideGridModeAndKeepsTheOthers) {
    HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
    UINT input_code_page = GetConsoleCP(), output_code_page = GetConsoleOutputCP();
    char title[256] = {0};
    GetConsoleTitleA(title, sizeof title);
    // The third mode already has the worldwide bit, so for it set-up must leave the mode
    // unchanged.
    const DWORD starting_modes[] = {ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT, ENABLE_PROCESSED_OUTPUT,
                                    ENABLE_WRAP_AT_EOL_OUTPUT | ENABLE_LVB_GRID_WORLDWIDE};
    ASSERT_TRUE(SetStdHandle(STD_OUTPUT_HANDLE, screen));
    for (DWORD start : starting_modes) {
        DWORD mode = 0xFFFF;
        EXPECT_TRUE(SetConsoleMode(screen, start)) << start;
        EXPECT_TRUE(GetConsoleMode(screen, &mode)) << start;
        // If the console stored a different mode, the comparison after set-up would not test what
        // it claims to.
        EXPECT_EQ(mode, start) << "the console took another mode than the one set";
        set_up_console();
        mode = 0xFFFF;
        EXPECT_TRUE(GetConsoleMode(screen, &mode)) << start;
        // 0x0010 is ENABLE_LVB_GRID_WORLDWIDE; for example, a start of 0x0003 must read back as
        // 0x0013.
        EXPECT_EQ(mode, start | 0x0010u) << start;
    }
    // Standard output is restored after the loop; because EXPECT failures do not leave the test,
    // this line is reached even when a mode check fails.
    SetStdHandle(STD_OUTPUT_HANDLE, standard_output);
    SetConsoleCP(input_code_page);
    SetConsoleOutputCP(output_code_page);
    SetConsoleTitleA(title);
}
