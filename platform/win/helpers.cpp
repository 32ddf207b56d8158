/* helpers.cpp -- the helpers that the Windows build provides for the
 * program: the system's text of an error, the output file's place (the walk to a link's target), and the
 * partial file's creation, room, rename by its own handle and removal. */
#include "win_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* The folder part of path, with its last separator ("" for a bare name). */
static void folder_of(const char *path, char *folder, size_t size) {
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(path, '\\');
    if (backslash && (!slash || backslash > slash)) slash = backslash;
    size_t length = slash ? (size_t)(slash - path + 1) : 0;
    if (length >= size) length = size - 1;
    memcpy(folder, path, length);
    folder[length] = 0;
}

static FileTarget find_target(const char *name, FilePlace *place) {
    if (strlen(name) >= sizeof place->path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return TARGET_ERROR;
    }
    strcpy(place->path, name);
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
            DWORD length = GetFinalPathNameByHandleA(target, place->path, (DWORD)sizeof place->path,
                                                     FILE_NAME_NORMALIZED);
            CloseHandle(target);
            if (length == 0 || length >= sizeof place->path) strcpy(place->path, name);
            else attributes = GetFileAttributesA(place->path);
        }
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(ERROR_ACCESS_DENIED); /* what opening it for writing gives */
        return TARGET_DIRECTORY;
    }
    /* A name that stands for a device (or, under wine, a link to one) is
     * written in place. */
    HANDLE opened = CreateFileA(place->path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, 0, NULL);
    if (opened == INVALID_HANDLE_VALUE) return TARGET_FILE;
    DWORD type = GetFileType(opened);
    CloseHandle(opened);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_UNKNOWN ? TARGET_FILE : TARGET_OTHER;
}

FileTarget find_file_place(const char *name, FilePlace *place) {
    place->in_place = INVALID_HANDLE_VALUE;
    place->part_file = INVALID_HANDLE_VALUE;
    place->path[0] = place->part_path[0] = place->folder[0] = place->owner[0] = 0;
    FileTarget target = find_target(name, place);
    if (target == TARGET_OTHER) {
        place->in_place = CreateFileA(place->path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (place->in_place == INVALID_HANDLE_VALUE) target = TARGET_ERROR;
    }
    if (target == TARGET_NONE || target == TARGET_FILE) {
        folder_of(place->path, place->folder, sizeof place->folder);
        snprintf(place->part_path, sizeof place->part_path, "%s" PART_SUFFIX, place->path);
    }
    place->target = target;
    return target;
}

void release_file_place(FilePlace *place) { (void)place; }


/* A link (any reparse point) or a folder under the partial file's name is
 * refused, never removed: TRUE, with *refusal and the last error set. */
static BOOL refused_by_attributes(DWORD attributes, PartRefusal *refusal) {
    if (!(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) return FALSE;
    *refusal = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? PART_IS_LINK : PART_IS_DIRECTORY;
    SetLastError(ERROR_FILE_EXISTS);
    return TRUE;
}

/* A partial file this program left: empty, or beginning with first_bytes. */
static BOOL left_by_a_run(HANDLE file, const BY_HANDLE_FILE_INFORMATION *about, const char *first_bytes) {
    if (about->nFileSizeHigh == 0 && about->nFileSizeLow == 0) return TRUE;
    char head[64];
    DWORD wanted = (DWORD)strlen(first_bytes), got = 0;
    if (wanted > sizeof head) return FALSE;
    while (got < wanted) {
        DWORD n = 0;
        if (!ReadFile(file, head + got, wanted - got, &n, NULL) || n == 0) return FALSE;
        got += n;
    }
    return memcmp(head, first_bytes, wanted) == 0;
}

HANDLE create_part_file(FilePlace *place, const char *first_bytes, PartRefusal *refusal) {
    *refusal = PART_NOT_REFUSED;
    place->part_file = INVALID_HANDLE_VALUE;
    const char *name = place->part_path;
    for (int attempt = 0; attempt < PART_ATTEMPTS; attempt++) {
        /* Held with no sharing but deletion, so that the finished file
         * can be renamed, or removed, while it is still open, by this
         * handle. */
        HANDLE file = CreateFileA(name, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, NULL, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            place->part_file = file;
            return gathered_file_of(file);
        }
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
        HANDLE stale = CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES | FILE_READ_DATA, 0, NULL, OPEN_EXISTING,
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
        /* Only a partial file that a run left: the user's file that only
         * has the name stays. */
        if (!left_by_a_run(stale, &about, first_bytes)) {
            CloseHandle(stale);
            *refusal = PART_NOT_OURS;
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

BOOL file_place_room(FilePlace *place, uint64_t *free_bytes, uint64_t *old_bytes) {
    *free_bytes = 0;
    *old_bytes = 0;
    ULARGE_INTEGER free_to_caller, total;
    if (!GetDiskFreeSpaceExA(place->folder[0] ? place->folder : NULL, &free_to_caller, &total, NULL)) return FALSE;
    if (total.QuadPart == 0) { /* no size told at all: no figure to trust */
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *free_bytes = free_to_caller.QuadPart;
    WIN32_FILE_ATTRIBUTE_DATA old;
    if (GetFileAttributesExA(place->path, GetFileExInfoStandard, &old) && !(old.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        *old_bytes = ((uint64_t)old.nFileSizeHigh << 32) | old.nFileSizeLow;
    return TRUE;
}

BOOL set_final_permissions(FilePlace *place, HANDLE file) {
    (void)place; (void)file;
    return TRUE;
}

/* TRUE when path itself (not through a link) stands for the file that
 * file has open. */
static BOOL names_file(const char *path, HANDLE file) {
    BY_HANDLE_FILE_INFORMATION opened, named;
    if (!GetFileInformationByHandle(file, &opened)) return FALSE;
    HANDLE other = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (other == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) SetLastError(ERROR_SUCCESS); /* none */
        return FALSE;
    }
    BOOL known = GetFileInformationByHandle(other, &named);
    DWORD error = GetLastError();
    CloseHandle(other);
    if (!known) {
        SetLastError(error);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return opened.dwVolumeSerialNumber == named.dwVolumeSerialNumber && opened.nFileIndexHigh == named.nFileIndexHigh &&
           opened.nFileIndexLow == named.nFileIndexLow;
}

/* The run's own file, by its own handle: whatever name stands for it, and
 * never another file under the partial name. It goes with the handle. */
BOOL remove_part_file(const FilePlace *place) {
    if (place->part_file == INVALID_HANDLE_VALUE) return TRUE;
    FILE_DISPOSITION_INFO remove = {TRUE};
    return SetFileInformationByHandle(place->part_file, FileDispositionInfo, &remove, sizeof remove);
}

/* The rename by the run's own handle, so that what is renamed is the file
 * this run wrote, whatever stands under its name; FALSE with the last
 * error where the system cannot (ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED). */
static BOOL rename_by_handle(HANDLE file, const char *new_name) {
    /* FILE_RENAME_INFO with room for the name behind it. */
    union {
        FILE_RENAME_INFO info;
        char bytes[sizeof(FILE_RENAME_INFO) + PLACE_PATH_BYTES * sizeof(WCHAR)];
    } rename;
    memset(&rename, 0, sizeof rename);
    int length = MultiByteToWideChar(CP_ACP, 0, new_name, -1, rename.info.FileName, PLACE_PATH_BYTES);
    if (length <= 0) return FALSE;
    rename.info.ReplaceIfExists = TRUE;
    rename.info.RootDirectory = NULL;
    rename.info.FileNameLength = (DWORD)(length - 1) * sizeof(WCHAR);
    return SetFileInformationByHandle(file, FileRenameInfo, &rename.info, sizeof rename);
}

RenameResult rename_part_file(FilePlace *place, HANDLE file) {
    file = system_handle_of(file); /* the system's, behind the gathered writes */
    /* Only the file this run wrote stands under the partial name. */
    if (!names_file(place->part_path, file)) return RENAME_PART_REPLACED;
    /* The full final name, so that the rename by handle lands where the
     * path walked to. */
    char full[PLACE_PATH_BYTES];
    DWORD length = GetFullPathNameA(place->path, (DWORD)sizeof full, full, NULL);
    if (!(length > 0 && length < sizeof full && rename_by_handle(file, full))) {
        DWORD error = GetLastError();
        if (length > 0 && length < sizeof full && error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
            error != ERROR_CALL_NOT_IMPLEMENTED)
            return RENAME_FAILED;
        /* A system without the rename by handle: by name, the check above
         * made just before. */
        if (!MoveFileExA(place->part_path, place->path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return RENAME_FAILED;
    }
    /* Right after the rename the final name must stand for this run's
     * file (by name, another file may have been renamed in between). */
    if (!names_file(place->path, file)) return RENAME_CHANGED_AFTER;
    return RENAME_DONE;
}
