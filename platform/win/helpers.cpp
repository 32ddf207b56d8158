/* helpers.cpp -- the helpers that the Windows build provides for the
 * program: the command interpreter's commands, the system's text of an
 * error, the walk to a link's target and the partial file's creation. */
#include "../platform.h"

#include <stdlib.h>
#include <string.h>

int run_console_command(const char *command) {
    return system(command);
}

BOOL ctrl_routines_run_beside_program(void) { return TRUE; }

void describe_system_error(DWORD code, char *text, size_t size) {
    if (size == 0) return;
    text[0] = 0;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code,
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, (DWORD)size, NULL);
    /* The system's text ends in ".\r\n"; the caller adds its own line end. */
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        text[--length] = 0;
    if (length == 0) {
        const char *prefix = "system error ";
        size_t used = strlen(prefix) < size - 1 ? strlen(prefix) : size - 1;
        memcpy(text, prefix, used);
        text[used] = 0;
        /* the code in decimal, as far as it fits */
        char digits[12];
        int count = 0;
        do digits[count++] = (char)('0' + code % 10);
        while ((code /= 10) != 0);
        while (count > 0 && used + 1 < size) text[used++] = digits[--count];
        text[used] = 0;
    }
}

FileTarget find_file_target(const char *name, char *path, size_t size) {
    if (strlen(name) >= size) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return TARGET_ERROR;
    }
    strcpy(path, name);
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return TARGET_NONE;
        if (error == ERROR_PATH_NOT_FOUND) return TARGET_ERROR;
        /* Something that has no file attributes (under wine, a link to a
         * device): opened in place, which tells what it is. */
        return TARGET_OTHER;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        /* A symbolic link: the file it finally stands for. */
        HANDLE target = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
        if (target != INVALID_HANDLE_VALUE) {
            DWORD length = GetFinalPathNameByHandleA(target, path, (DWORD)size, FILE_NAME_NORMALIZED);
            CloseHandle(target);
            if (length == 0 || length >= size) strcpy(path, name);
            else attributes = GetFileAttributesA(path);
        }
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(ERROR_ACCESS_DENIED); /* what opening it for writing gives */
        return TARGET_DIRECTORY;
    }
    /* A name that stands for a device (or, under wine, a link to one) is
     * written in place. */
    HANDLE opened = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, 0, NULL);
    if (opened == INVALID_HANDLE_VALUE) return TARGET_FILE;
    DWORD type = GetFileType(opened);
    CloseHandle(opened);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_UNKNOWN ? TARGET_FILE : TARGET_OTHER;
}

/* Attempts at making the partial file anew while other runs make and
 * remove theirs. */
#define PART_ATTEMPTS 100

/* A link (any reparse point) or a folder under the partial file's name is
 * refused, never removed: TRUE, with *refusal and the last error set. */
static BOOL refused_by_attributes(DWORD attributes, PartRefusal *refusal) {
    if (!(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) return FALSE;
    *refusal = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? PART_IS_LINK : PART_IS_DIRECTORY;
    SetLastError(ERROR_FILE_EXISTS);
    return TRUE;
}

HANDLE create_part_file(const char *name, PartRefusal *refusal) {
    *refusal = PART_NOT_REFUSED;
    for (int attempt = 0; attempt < PART_ATTEMPTS; attempt++) {
        /* Held with no sharing but deletion, so that the finished file
         * can be renamed while it is still open. */
        HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_DELETE, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) return file;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
        DWORD attributes = GetFileAttributesA(name);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND) continue; /* gone meanwhile */
            return INVALID_HANDLE_VALUE;
        }
        if (refused_by_attributes(attributes, refusal)) return INVALID_HANDLE_VALUE;
        /* A file that a run left, or one that a run is writing: opened for
         * deletion and shared with no one, which a run that holds it keeps
         * out (ERROR_SHARING_VIOLATION), as the folder's permissions keep
         * out a user who may not remove it. The link itself, should one
         * have taken its place meanwhile, never its target. */
        HANDLE stale = CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES, 0, NULL, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, NULL);
        if (stale == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND) continue;
            return INVALID_HANDLE_VALUE;
        }
        BY_HANDLE_FILE_INFORMATION about;
        if (!GetFileInformationByHandle(stale, &about)) {
            DWORD error = GetLastError();
            CloseHandle(stale);
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        if (refused_by_attributes(about.dwFileAttributes, refusal)) {
            CloseHandle(stale);
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        FILE_DISPOSITION_INFO remove = {TRUE};
        BOOL removed = SetFileInformationByHandle(stale, FileDispositionInfo, &remove, sizeof remove);
        DWORD error = GetLastError();
        CloseHandle(stale); /* the file goes with its last handle */
        if (!removed) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

BOOL set_final_permissions(HANDLE file, const char *model) {
    (void)file; (void)model;
    return TRUE;
}

BOOL names_open_file(const char *name, HANDLE file) {
    BY_HANDLE_FILE_INFORMATION opened, named;
    if (!GetFileInformationByHandle(file, &opened)) return FALSE;
    HANDLE other = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (other == INVALID_HANDLE_VALUE) return FALSE;
    BOOL known = GetFileInformationByHandle(other, &named);
    CloseHandle(other);
    return known && opened.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           opened.nFileIndexHigh == named.nFileIndexHigh && opened.nFileIndexLow == named.nFileIndexLow;
}
