/* path_walk.cpp -- a path walked by descriptors, one component at a time,
 * and the rules for other users' objects on the way.
 *
 * The walk opens each folder without following a link, reads each link
 * itself, and follows it only when it belongs to the running user or to
 * root: a link that another user made never decides where the run goes,
 * whatever folder it stands in (sticky or not, open to all, a group's, or
 * that user's own), at the end of the path or in its middle. It ends with
 * the last folder open and the last name in it, so that whatever the
 * caller does next (create, check, rename, flush) is done relative to the
 * folder it checked: a folder on the way swapped later redirects nothing.
 *
 * Divisions, in order: the rules; the walk (walk_path, walk_to_folder);
 * the output file's place (find_file_place). */
#include "path_walk.h"
#include "posix_internal.h"
#include "system_calls.h"
#include "system_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>


int same_file(const struct stat *a, const struct stat *b) {
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* A folder where users other than its owner may make names: its group or
 * everybody may write in it (sticky or not, /tmp and the like). */
int others_may_write(const struct stat *folder) {
    return (folder->st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

/* A link is followed only when the running user or root made it: the
 * system's own links (/var/run -> /run, /lib -> usr/lib) are root's, and
 * another user, who may write in a folder of the run's path, may put a
 * link there but never one of the running user's or root's with a target
 * of her choosing. */
static int link_may_be_followed(const struct stat *link) {
    return link->st_uid == geteuid() || link->st_uid == 0;
}

/* In a sticky folder only an object's owner, the folder's owner and root
 * may remove or replace it; another user's FIFO or device there is not
 * the running user's to write, root included (fs.protected_fifos). */
int others_object_in_sticky_folder(const struct stat *object, const struct stat *folder) {
    if (!(folder->st_mode & S_ISVTX)) return 0;
    uid_t user = geteuid();
    if (object->st_uid == user || object->st_uid == folder->st_uid) return 0;
    if (S_ISREG(object->st_mode)) return user != 0; /* root may replace it */
    return 1;
}

/* Opens a folder relative to another, never through a link: for reading
 * where the user may, else (Linux) only as a place to walk from. */
int open_folder_at(int folder, const char *name) {
    int fd = sys_openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0 && errno == EACCES && FOLDER_PATH_ONLY != 0) {
        fd = sys_openat(folder, name, FOLDER_PATH_ONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    }
    return fd;
}

/* The root folder reached from the current directory through "..": -1
 * with errno where a folder above cannot be searched. */
static int climb_to_root(void) {
    int folder = open_folder_at(AT_FDCWD, ".");
    for (int depth = 0; folder >= 0 && depth < 4096; depth++) {
        struct stat here, above;
        int parent = open_folder_at(folder, "..");
        if (parent < 0 || sys_fstat(folder, &here) != 0 || sys_fstat(parent, &above) != 0) {
            int saved = errno;
            if (parent >= 0) close_fd(parent);
            close_fd(folder);
            errno = saved;
            return -1;
        }
        if (same_file(&here, &above)) {
            close_fd(parent);
            return folder;
        }
        close_fd(folder);
        folder = parent;
    }
    if (folder >= 0) close_fd(folder);
    errno = ELOOP;
    return -1;
}

/* The root folder, open: first climbed to from the current directory,
 * never at first by the name "/", which an emulator such as qemu-user with
 * its -L prefix takes for its own root. Where the climb fails (a folder
 * above the current one that the user may not search, as the kernel need
 * not), "/" is opened by name and taken only when it is a root indeed, its
 * ".." itself: an emulator's prefix is not. -1 with the climb's errno. */
static int open_root(void) {
    int folder = climb_to_root();
    if (folder >= 0) return folder;
    int climb_error = errno;
    folder = open_folder_at(AT_FDCWD, "/");
    if (folder >= 0) {
        struct stat here, above;
        int parent = open_folder_at(folder, "..");
        int root = parent >= 0 && sys_fstat(folder, &here) == 0 && sys_fstat(parent, &above) == 0 &&
                   same_file(&here, &above);
        if (parent >= 0) close_fd(parent);
        if (root) return folder;
        close_fd(folder);
    }
    errno = climb_error;
    return -1;
}

/* Appends text to shown, as far as it fits. */
static void show_more(char *shown, const char *text, size_t length) {
    size_t used = strlen(shown);
    if (used + length >= WALK_SHOWN_BYTES) length = WALK_SHOWN_BYTES - 1 - used;
    memcpy(shown + used, text, length);
    shown[used + length] = 0;
}

WalkResult walk_path(const char *path, int follow_last, WalkEnd *end) {
    end->folder = -1;
    end->exists = 0;
    end->name[0] = 0;
    end->shown[0] = 0;
    /* What is left to walk; a link's target takes the place of its name. */
    char pending[PATH_MAX + 1];
    char spliced[PATH_MAX + 1];
    if (snprintf(pending, sizeof pending, "%s", path) >= (int)sizeof pending || path[0] == 0) {
        errno = path[0] == 0 ? ENOENT : ENAMETOOLONG;
        return WALK_ERROR;
    }
    int folder = pending[0] == '/' ? open_root() : open_folder_at(AT_FDCWD, ".");
    if (folder < 0) return WALK_ERROR;
    if (pending[0] == '/') show_more(end->shown, "/", 1);
    struct stat folder_about;
    if (sys_fstat(folder, &folder_about) != 0) goto failed;
    {
        int hops = 0;
        const char *rest = pending;
        for (;;) {
            while (*rest == '/') rest++;
            if (*rest == 0) {
                /* The path names a folder: its end is that folder itself. */
                snprintf(end->name, sizeof end->name, ".");
                end->about = folder_about;
                end->exists = 1;
                break;
            }
            const char *slash = strchr(rest, '/');
            size_t length = slash ? (size_t)(slash - rest) : strlen(rest);
            const char *after = rest + length;
            while (*after == '/') after++;
            int last = *after == 0;
            if (length > NAME_MAX) {
                errno = ENAMETOOLONG;
                goto failed;
            }
            char name[NAME_MAX + 1];
            memcpy(name, rest, length);
            name[length] = 0;
            if (strcmp(name, ".") == 0) {
                rest = after;
                continue;
            }
            struct stat about;
            int found = sys_fstatat(folder, name, &about, AT_SYMLINK_NOFOLLOW);
            if (found != 0) {
                if (errno == ENOENT && last) {
                    snprintf(end->name, sizeof end->name, "%s", name);
                    show_more(end->shown, name, length);
                    break;
                }
                goto failed;
            }
            if (S_ISLNK(about.st_mode) && (!last || follow_last)) {
                show_more(end->shown, name, length);
                if (!link_may_be_followed(&about)) {
                    end->folder = folder;
                    snprintf(end->name, sizeof end->name, "%s", name);
                    end->about = about;
                    end->exists = 1;
                    errno = EACCES;
                    return WALK_FOREIGN_LINK;
                }
                if (++hops > MAX_LINK_HOPS) {
                    errno = ELOOP;
                    goto failed;
                }
                char target[PATH_MAX + 1];
                ssize_t target_length = sys_readlinkat(folder, name, target, sizeof target - 1);
                if (target_length < 0) goto failed;
                target[target_length] = 0;
                /* The target, then what followed the link's name. */
                int written = snprintf(spliced, sizeof spliced, "%s%s%s", target, *after ? "/" : "", after);
                if (written < 0 || written >= (int)sizeof spliced) {
                    errno = ENAMETOOLONG;
                    goto failed;
                }
                memcpy(pending, spliced, (size_t)written + 1);
                rest = pending;
                /* The shown path stands for the folder the walk is in. */
                char *cut = strrchr(end->shown, '/');
                if (cut) cut[1] = 0;
                else end->shown[0] = 0;
                if (target[0] == '/') {
                    int root = open_root();
                    if (root < 0) goto failed;
                    close_fd(folder);
                    folder = root;
                    if (sys_fstat(folder, &folder_about) != 0) goto failed;
                    snprintf(end->shown, sizeof end->shown, "/");
                }
                continue;
            }
            if (last) {
                snprintf(end->name, sizeof end->name, "%s", name);
                end->about = about;
                end->exists = 1;
                show_more(end->shown, name, length);
                break;
            }
            if (!S_ISDIR(about.st_mode)) {
                errno = ENOTDIR;
                goto failed;
            }
            /* Into the folder: the one looked at, or the name is examined anew
             * (a link put there meanwhile is then taken as a link). */
            int next = open_folder_at(folder, name);
            struct stat next_about;
            if (next < 0) {
                if ((errno == ELOOP || errno == ENOTDIR || errno == ENOENT) && ++hops <= MAX_LINK_HOPS) continue;
                goto failed;
            }
            if (sys_fstat(next, &next_about) != 0) {
                int saved = errno;
                close_fd(next);
                errno = saved;
                goto failed;
            }
            if (!same_file(&next_about, &about)) {
                close_fd(next);
                if (++hops > MAX_LINK_HOPS) {
                    errno = ELOOP;
                    goto failed;
                }
                continue;
            }
            close_fd(folder);
            folder = next;
            folder_about = next_about;
            show_more(end->shown, name, length);
            show_more(end->shown, "/", 1);
            rest = after;
        }
    }
    end->folder = folder;
    return WALK_DONE;
failed : {
    int saved = errno;
    close_fd(folder);
    errno = saved;
    return WALK_ERROR;
}
}

int walk_to_folder(const char *path, WalkEnd *end) {
    WalkResult result = walk_path(path, 1, end);
    if (result != WALK_DONE) {
        if (result == WALK_FOREIGN_LINK) close_fd(end->folder);
        end->folder = -1;
        return -1;
    }
    if (!end->exists || !S_ISDIR(end->about.st_mode)) {
        close_fd(end->folder);
        end->folder = -1;
        errno = end->exists ? ENOTDIR : ENOENT;
        return -1;
    }
    if (strcmp(end->name, ".") == 0) return end->folder;
    int fd = open_folder_at(end->folder, end->name);
    int saved = errno;
    struct stat opened;
    if (fd >= 0 && (sys_fstat(fd, &opened) != 0 || !same_file(&opened, &end->about))) {
        close_fd(fd);
        fd = -1;
        saved = EAGAIN; /* swapped meanwhile */
    }
    close_fd(end->folder);
    end->folder = -1;
    errno = saved;
    return fd;
}

/* The place's names, set from the walk's end; FALSE when the partial
 * name would be too long. */
static BOOL name_place(FilePlace *place, const WalkEnd *end) {
    snprintf(place->path, sizeof place->path, "%s", end->shown[0] ? end->shown : end->name);
    snprintf(place->part_path, sizeof place->part_path, "%s" PART_SUFFIX, place->path);
    snprintf(place->name, sizeof place->name, "%s", end->name);
    if (strlen(end->name) + sizeof PART_SUFFIX > NAME_MAX + 1) {
        set_error_from_errno(ENAMETOOLONG);
        return FALSE;
    }
    snprintf(place->part_name, sizeof place->part_name, "%s" PART_SUFFIX, end->name);
    return TRUE;
}

/* A user as messages name one: "name (uid N)", or "uid N" where the user
 * database has no entry. */
static void name_owner(uid_t owner, char *text, size_t size) {
    struct passwd *entry = getpwuid(owner);
    if (entry && entry->pw_name && entry->pw_name[0])
        snprintf(text, size, "%s (uid %lu)", entry->pw_name, (unsigned long)owner);
    else
        snprintf(text, size, "uid %lu", (unsigned long)owner);
}

/* Opens the device or FIFO the walk ended at, for writing in place: never
 * through a link, never waiting for a reader, and only if it is still the
 * object looked at. The descriptor, or -1 with errno (EAGAIN: swapped). */
static int open_in_place(const WalkEnd *end) {
    int fd = sys_openat(end->folder, end->name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat opened;
    if (sys_fstat(fd, &opened) != 0 || !same_file(&opened, &end->about)) {
        close_fd(fd);
        errno = EAGAIN;
        return -1;
    }
    /* The writes wait for the reader like any other. */
    int flags = sys_fcntl(fd, F_GETFL, 0);
    if (flags < 0 || sys_fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int saved = errno;
        close_fd(fd);
        errno = saved;
        return -1;
    }
    return fd;
}


static FileTarget find_once(const char *name, FilePlace *place) {
    WalkEnd end;
    WalkResult walked = walk_path(name, 1, &end);
    if (walked == WALK_ERROR) {
        set_error_from_errno(errno);
        return TARGET_ERROR;
    }
    place->folder = end.folder;
    if (!name_place(place, &end)) return TARGET_ERROR;
    if (walked == WALK_FOREIGN_LINK) {
        name_owner(end.about.st_uid, place->owner, sizeof place->owner);
        set_error_from_errno(EACCES);
        return TARGET_FOREIGN_LINK;
    }
    if (!end.exists) return TARGET_NONE;
    if (S_ISDIR(end.about.st_mode)) {
        set_error_from_errno(EISDIR);
        return TARGET_DIRECTORY;
    }
    struct stat folder_about;
    if (sys_fstat(place->folder, &folder_about) != 0) {
        set_error_from_errno(errno);
        return TARGET_ERROR;
    }
    if (others_object_in_sticky_folder(&end.about, &folder_about)) {
        set_error_from_errno(EPERM);
        return TARGET_FOREIGN_FILE;
    }
    if (S_ISREG(end.about.st_mode)) return TARGET_FILE;
    int fd = open_in_place(&end);
    if (fd < 0) {
        if (errno == ENXIO && S_ISFIFO(end.about.st_mode)) {
            set_error_from_errno(ENXIO);
            return TARGET_NO_READER;
        }
        set_error_from_errno(errno);
        return TARGET_ERROR;
    }
    place->in_place = file_handle_of(fd);
    if (place->in_place == INVALID_HANDLE_VALUE) {
        close_fd(fd);
        return TARGET_ERROR;
    }
    return TARGET_OTHER;
}

FileTarget find_file_place(const char *name, FilePlace *place) {
    place->folder = -1;
    place->part_fd = -1;
    place->in_place = INVALID_HANDLE_VALUE;
    place->path[0] = place->part_path[0] = place->name[0] = place->part_name[0] = place->owner[0] = 0;
    FileTarget target = TARGET_ERROR;
    for (int attempt = 0; attempt < PLACE_ATTEMPTS; attempt++) {
        target = find_once(name, place);
        /* Swapped between the look and the open: looked at anew. */
        int swapped = target == TARGET_ERROR && (last_errno == EAGAIN || last_errno == ELOOP);
        if (target == TARGET_ERROR) release_file_place(place);
        if (!swapped) break;
    }
    place->target = target;
    return target;
}

void release_file_place(FilePlace *place) {
    if (place->folder >= 0) close_fd(place->folder);
    place->folder = -1;
}
