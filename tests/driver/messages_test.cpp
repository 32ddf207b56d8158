// messages_test.cpp -- the table of messages against the README's
// exit-status table: every message the program prints is named there,
// under the status it ends with.
#include "driver/messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The rows of the README's exit-status table, each as "| status | when |".
std::string exit_status_table() {
    std::ifstream readme(QUOMBAX_SOURCE_DIR "/README.md");
    std::string line, table;
    bool inside = false;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0) inside = line == "## Exit status";
        else if (inside && line.rfind("| ", 0) == 0) table += line + "\n";
    }
    return table;
}

TEST(Messages, EveryMessageIsInTheReadmeUnderItsStatus) {
    std::string table = exit_status_table();
    ASSERT_FALSE(table.empty()) << "no exit-status table in README.md";
    for (int i = 0; i < MESSAGE_COUNT; i++) {
        std::string text = MESSAGES[i].format;
        // the fixed part of the line, before its detail
        size_t detail = text.find("%s");
        if (detail != std::string::npos) text = text.substr(0, detail);
        while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
        std::string status = MESSAGES[i].status == -1 ? "| 255 (-1) |" : "| " + std::to_string(MESSAGES[i].status) + " |";
        size_t row = table.find(status);
        ASSERT_NE(row, std::string::npos) << "no row for status " << MESSAGES[i].status;
        std::string row_text = table.substr(row, table.find('\n', row) - row);
        EXPECT_NE(row_text.find(text), std::string::npos)
            << "\"" << text << "\" is not in the README's row for status " << MESSAGES[i].status;
    }
}

} // namespace
