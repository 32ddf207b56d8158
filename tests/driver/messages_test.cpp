// messages_test.cpp -- the table of messages against the README's
// exit-status table and the manual page's EXIT STATUS: every message the
// program prints is named in both, under the status it ends with.
#include "driver/messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string.h>
#include <sstream>
#include <string>

namespace {

// The fixed part of message i's line, before its detail.
std::string fixed_part(int i) {
    std::string text = MESSAGES[i].format;
    size_t detail = text.find("%s");
    if (detail != std::string::npos) text = text.substr(0, detail);
    while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
    return text;
}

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
        std::string text = fixed_part(i);
        std::string status = MESSAGES[i].status == -1 ? "| 255 (-1) |" : "| " + std::to_string(MESSAGES[i].status) + " |";
        size_t row = table.find(status);
        ASSERT_NE(row, std::string::npos) << "no row for status " << MESSAGES[i].status;
        std::string row_text = table.substr(row, table.find('\n', row) - row);
        EXPECT_NE(row_text.find(text), std::string::npos)
            << "\"" << text << "\" is not in the README's row for status " << MESSAGES[i].status;
    }
}

// The manual page's EXIT STATUS as plain text, its items each as a line
// "status: text": the roff requests and fonts gone, quotes and escapes
// made plain, the words of an item joined by single spaces.
std::map<std::string, std::string> manual_exit_statuses() {
    std::ifstream manual(QUOMBAX_SOURCE_DIR "/doc/quombax.1");
    std::string line, status;
    std::map<std::string, std::string> items;
    bool inside = false, status_next = false;
    while (std::getline(manual, line)) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH EXIT STATUS";
            continue;
        }
        if (!inside) continue;
        if (line == ".TP") {
            status_next = true;
            continue;
        }
        if (line.rfind(".B ", 0) == 0 && status_next) {
            status = line.substr(3);
            status_next = false;
            continue;
        }
        if (line == ".PP") status = "";
        if (status.empty()) continue;
        if (line.rfind(".", 0) == 0) line = line.substr(line.find(' ') == std::string::npos ? line.size() : line.find(' ') + 1);
        const char *const plain[][2] = {{"\\(lq", "\""}, {"\\(rq", "\""}, {"\\-", "-"}, {"\\e", "\\"}};
        for (const auto &pair : plain)
            for (size_t at; (at = line.find(pair[0])) != std::string::npos;) line.replace(at, strlen(pair[0]), pair[1]);
        items[status] += (items[status].empty() ? "" : " ") + line;
    }
    return items;
}

TEST(Messages, EveryMessageIsInTheManualPageUnderItsStatus) {
    std::map<std::string, std::string> items = manual_exit_statuses();
    ASSERT_FALSE(items.empty()) << "no EXIT STATUS in doc/quombax.1";
    for (int i = 0; i < MESSAGE_COUNT; i++) {
        std::string text = fixed_part(i);
        std::string status = MESSAGES[i].status == -1 ? "255" : std::to_string(MESSAGES[i].status);
        ASSERT_EQ(items.count(status), 1u) << "no item for status " << status << " in the manual page";
        EXPECT_NE(items[status].find(text), std::string::npos)
            << "\"" << text << "\" is not in the manual page's item for status " << status << ": " << items[status];
    }
}

// show_name: each name and how every message shows it.
TEST(Messages, NamesAreShownOnOneLineWithTheirControlBytesEscaped) {
    struct Case {
        const char *name, *shown;
    } cases[] = {
        {"dagoma0.g.part", "dagoma0.g.part"},
        {"a\x1b[2Jb\x1b[31mred", "a\\e[2Jb\\e[31mred"},
        {"\x1b]0;title\a", "\\e]0;title\\x07"},
        {"two\nlines\rback\ttab", "two\\nlines\\rback\\ttab"},
        {"del\x7f one\x01", "del\\x7f one\\x01"},
        {"back\\slash", "back\\\\slash"},
        {"c1 \x9b alone", "c1 \\x9b alone"},
        {"c1 in UTF-8 \xc2\x9b", "c1 in UTF-8 \\xc2\\x9b"},
        {"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x96\xa8", "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x96\xa8"},
        {"cut \xe2\x80", "cut \xe2\\x80"},             // a cut character: its C1-range byte escaped
        {"overlong \xc0\xaf \xed\xa0\x80", "overlong \xc0\xaf \xed\xa0\\x80"}, // not UTF-8
        {"latin-1 \xe9t\xe9", "latin-1 \xe9t\xe9"},      // bytes past 0x9f, no character: as they are
    };
    for (const Case &c : cases) {
        char shown[256];
        EXPECT_STREQ(show_name(c.name, shown, sizeof shown), c.shown) << "name: " << c.name;
    }
}

TEST(Messages, AShownNameCutShortEndsAtAWholeEscape) {
    char shown[8];
    EXPECT_STREQ(show_name("ab\x1b[2J", shown, sizeof shown), "ab\\e[2J");
    EXPECT_STREQ(show_name("abcdef\x1b", shown, sizeof shown), "abcdef");
    EXPECT_STREQ(show_name("abcde\xe2\x80\xa6", shown, sizeof shown), "abcde");
}

} // namespace
