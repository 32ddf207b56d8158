// error_texts_test.cpp -- one error has one text, whichever path reports
// it: with the errno at hand, after the code was saved and restored, or
// with the code alone; an errno without a Windows code keeps its own text.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <string>

namespace {

// The text of a code, as a reporter sees it.
std::string text_of(DWORD code) {
    char text[256];
    describe_system_error(code, text, sizeof text);
    return text;
}

// Sets the last error as a failed system call does (through a file that
// cannot be opened, so the layer itself maps the errno).
DWORD fail_with(const char *path) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    return GetLastError();
}

TEST(ErrorTexts, OneErrorHasOneTextWhicheverPathReportsIt) {
    struct Case {
        const char *path;
        int error;
    } cases[] = {
        {"/nonexistent-folder/dagoma0.g", ENOENT},
        {"/proc/version/dagoma0.g", ENOTDIR},
        {"/proc/self/fd", EISDIR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        DWORD code = fail_with(c.path);
        std::string at_hand = text_of(code);
        EXPECT_EQ(at_hand, strerror(c.error));
        SetLastError(code); // saved and restored: the text stays
        EXPECT_EQ(text_of(GetLastError()), at_hand);
    }
    // A code alone, its errno long gone: the same text as with it.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(text_of(ERROR_DISK_FULL), strerror(ENOSPC));
    EXPECT_EQ(text_of(ERROR_WRITE_FAULT), strerror(EIO));
    EXPECT_EQ(text_of(ERROR_ACCESS_DENIED), strerror(EACCES));
    // No "system error <n>" for an errno that has no Windows code.
    EXPECT_EQ(text_of(0x20000000u | EBUSY), strerror(EBUSY));
}

} // namespace
