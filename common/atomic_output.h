// Atomic output files: write everything to a temporary file beside the target, then put it in
// place of the target only once every byte is written, flushed and closed. A failed or
// abandoned write leaves an existing target exactly as it was and no file behind.
//
// Rules:
//  - The temporary file lives in the target's folder (same file system, so rename is atomic).
//    Where the file system allows it, it has no name at all while it is written (O_TMPFILE):
//    it gets one only at commit, just before it is renamed over the target, so that not even
//    SIGKILL leaves a partial file. Elsewhere it is named ".<target name>.XXXXXX", the part
//    taken from the target's name shortened to keep within the folder's name length limit;
//    SIGINT, SIGTERM, SIGHUP and SIGPIPE remove it before they end the process (see below).
//  - When the target already exists, the temporary file is fsync'ed before the rename, so that
//    not even a crash can lose the old content without the new being on disk. A replaced
//    target keeps its permission bits; a new target gets 0666 less the umask, like fopen.
//  - An existing target that is not a regular file (/dev/null, /dev/stdout, a FIFO, a device)
//    is opened and written directly: there is nothing to replace atomically.
//  - A `path` whose report the program moved off it (standard_output.h) is opened as the
//    descriptor kept for it, through output_open_name: /dev/stdout no longer leads there.
//  - Symbolic links are followed as fopen follows them: the file a link points to is written
//    (created, when the link dangles) and the link stays. The links at the end of `path` are
//    followed here, by hand, where the kernel's protected-symlinks rule cannot act; so the rule
//    is applied here, whatever the system's setting: a link in a sticky, world-writable folder
//    is refused with EACCES unless it belongs to the caller (effective user) or to the folder's
//    owner. Root is bound by it too, as by the kernel's rule.
//  - An existing regular target that the caller may not write is refused with EACCES (or the
//    error access(2) gives), as a failed fopen of it would be.
//  - Writing in place. A writable existing target whose folder allows no temporary file (a
//    folder the caller may not write), or whose folder would refuse the rename (a sticky
//    folder such as /tmp, where the target and the folder belong to other users), is written
//    directly, as fopen would write it. This is decided at open, before a byte is written;
//    the target is cut to the new content's length at commit, not at open, so that it stays
//    as it was until the first byte reaches it (it may be the run's own input). An in-place
//    output that was partly overwritten and then fails (any write error, the last flush and
//    the close at commit included) or is discarded is left empty, never half written.
//
// Signals: the first named temporary file installs a handler for SIGINT, SIGTERM, SIGHUP and
// SIGPIPE (each whose action is still the default; an ignored signal stays ignored). The
// handler removes the named temporary file of the open output, if any, and raises the signal
// again with its default action, so the exit status still tells which signal ended the run.
// Two outputs open at once are covered: an output and its signature file (signature.h).
//
// This is the procedural interface, with errno-valued results, that the converters use; the
// object-style programs use the `AtomicFile` class over it (atomic_file.h), which throws
// `FileException`.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

enum atomic_output_kind {
    ATOMIC_OUTPUT_CLOSED,    // nothing open
    ATOMIC_OUTPUT_UNNAMED,   // an unnamed temporary file, linked and renamed at commit
    ATOMIC_OUTPUT_NAMED,     // the named temporary file `temp`, renamed at commit
    ATOMIC_OUTPUT_IN_PLACE,  // the existing regular target itself, cut to length at commit
    ATOMIC_OUTPUT_SPECIAL,   // an existing target that is not a regular file, written directly
};

struct atomic_output {
    FILE *stream;         // where to write; null while nothing is open
    atomic_output_kind kind;
    std::string target;   // the file finally written (a followed link's destination)
    std::string temp;     // the named temporary file; empty for the other kinds
    bool sync_before_rename;  // the target existed: fsync before renaming over it
};

// Opens `path` for binary writing as described above. Returns 0, or the errno value of the
// failing step (ENOENT for a missing folder, EACCES for a read-only target or folder or a link
// another user planted in a shared folder, ELOOP for a cycle of links, ...); on failure nothing is left behind and `out->stream` is null.
int atomic_output_open(atomic_output *out, const char *path);

// Flushes, syncs when replacing, closes and puts the temporary file in place of the target.
// Returns 0, or the errno value of the first failing step (ENOSPC for a full disk, EFBIG past
// the file size limit, ...); on failure the temporary file is removed and an existing target
// is untouched, but for an in-place target: that one is emptied once anything reached it, and
// otherwise left as it was. Writing a special file directly, a failed flush or close is
// reported the same way. Either way the record is closed.
int atomic_output_commit(atomic_output *out);

// Abandons the output: closes the stream and removes the temporary file (an in-place target
// is emptied once anything reached it, and otherwise left as it was). Does nothing on a
// record that is already closed (after commit, or a second discard).
void atomic_output_discard(atomic_output *out);
