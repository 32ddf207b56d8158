// version_resource_test.cpp -- quombax.exe's version resource read back
// through the system's version calls, as Explorer's Properties read it.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

// quombax.exe, built next to this program in quombax\ (tests/windows/CMakeLists.txt).
static std::string program_path() {
    // GetModuleFileNameA returns the number of characters copied without the zero, so the string
    // is built from exactly that many.
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
    std::string folder(path, length);
    // The folder keeps its trailing backslash; with no backslash at all, npos + 1 wraps to 0 and
    // the result is the relative path quombax\quombax.exe.
    return folder.substr(0, folder.find_last_of('\\') + 1) + "quombax\\quombax.exe";
}

TEST(VersionResource, ProductNameVersionAndDescription) {
    std::string path = program_path();
    DWORD ignored = 0;
    // A size of 0 means the file has no version resource, and GetLastError says why.
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path << ": no version resource (error " << GetLastError() << ")";
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixed_size = 0;
    // The root key "\" yields the fixed block, and its size must match VS_FIXEDFILEINFO exactly.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", (LPVOID *)&fixed, &fixed_size));
    ASSERT_EQ(fixed_size, sizeof(VS_FIXEDFILEINFO));
    char numbers[64];
    // Only three parts are formatted: file version words 0x00010002 and 0x00030000 give "1.2.3",
    // and the fourth part must be 0.
    snprintf(numbers, sizeof numbers, "%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
             (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS));
    EXPECT_STREQ(numbers, QUOMBAX_VERSION);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_APP);

    const struct {
        const char *name;
        const char *value;
    } strings[] = {
        {"ProductName", "quombax"},
        {"ProductVersion", QUOMBAX_VERSION},
        {"FileVersion", QUOMBAX_VERSION},
        {"FileDescription", "quombax - writes the G-code of the quombax collector for a Dagoma 3D printer"},
        {"OriginalFilename", "quombax.exe"},
    };
    for (const auto &s : strings) {
        char *text = nullptr;
        UINT length = 0;
        // Strings are looked up only in the 040904B0 block, so values stored under any other
        // language and code page fail the ASSERT.
        std::string key = std::string("\\StringFileInfo\\040904B0\\") + s.name;
        ASSERT_TRUE(VerQueryValueA(info.data(), key.c_str(), (LPVOID *)&text, &length)) << s.name;
        // The value is compared up to its zero, and the returned length is not checked.
        EXPECT_STREQ(text, s.value) << s.name;
    }
}
