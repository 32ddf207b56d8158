/* path_walk.h -- a path walked by descriptors under the rule for links
 * (only the running user's and root's are followed), and the rules for
 * other users' objects (path_walk.cpp); used by the output file's place
 * and the instance locks' folder. Not for the program. */
#ifndef QUOMBAX_PATH_WALK_H
#define QUOMBAX_PATH_WALK_H

#include <limits.h>
#include <sys/stat.h>

#define WALK_SHOWN_BYTES 4096

/* Where a walk ended. */
struct WalkEnd {
    int folder;                    /* the last folder, open; -1 when the walk failed */
    char name[NAME_MAX + 1];       /* the last name in it ("." when the path names a folder) */
    int exists;                    /* something stands under name */
    struct stat about;             /* what it is, not followed, when it exists */
    char shown[WALK_SHOWN_BYTES];  /* the path as walked, for messages */
};

enum WalkResult {
    WALK_DONE = 0,
    WALK_ERROR,         /* errno tells why; nothing is left open */
    WALK_FOREIGN_LINK,  /* another user's link, not followed: end names it (about: the link), its folder open */
};

/* Walks path (relative to the current directory, or absolute), following
 * the links of the running user and of root, the last component's only
 * with follow_last. */
WalkResult walk_path(const char *path, int follow_last, WalkEnd *end);
/* The folder path names, open, walked as above: a descriptor, or -1 with
 * errno (EACCES for a link the rule does not follow). end->shown tells
 * where it ended. */
int walk_to_folder(const char *path, WalkEnd *end);
/* A folder relative to another, never through a link: -1 with errno. */
int open_folder_at(int folder, const char *name);

int same_file(const struct stat *a, const struct stat *b);
/* Users other than the folder's owner may make names in it: writable by
 * its group or by all (sticky or not). */
int others_may_write(const struct stat *folder);
/* An object that the running user may not replace or write in its sticky
 * folder: another user's regular file (unless the user is root), or
 * another user's FIFO, device or socket (root included); the folder's
 * owner's objects excepted. */
int others_object_in_sticky_folder(const struct stat *object, const struct stat *folder);

#endif
