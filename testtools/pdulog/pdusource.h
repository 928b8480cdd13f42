// Reading side of the gateway's PDU logs, common to zuvpdu and zuvlfa: one
// source walks a base file and its rotated copies (".9" ... ".1", highest
// number oldest) oldest first; sources are read in modification-time order.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "pbuf.h"
#include "vbuftype.h"

constexpr int LOGFILE_DEFAULT_SUFFIX = 9;

struct logfile_t {
    int suffix;  // highest rotation suffix still to try; below 0 once the base file is open
    FILE *fp;
    vbuf_t name;  // the base path
    // Read buffer of the open file; lines are handed out in place, so a line
    // costs no copy. Kept from one file of the source to the next.
    char *buf;
    size_t bufcap;
    size_t bufpos;    // start of the next line
    size_t buflen;    // bytes read into buf
    int at_eof;       // the open file has no more bytes
    int skip_line;    // the block reader drops the rest of a line cut at its bound
    int read_failed;  // a read of the open file failed: the line it cut short is no line
    int tried_base;   // the base file was tried: nothing is left to open
    vbuf_t path;      // the file open now, for the message when a read fails
    int read_errors;  // files of the source that could not be opened or read
};

// Program name under which a failed read is named on standard error, once
// per file: "PROGRAM: could not read file `PATH': ERROR". The whole lines
// read before the failure are kept, a line it cut short is dropped, and the
// source goes on with its next file. A file that exists and cannot be opened
// is named the same way ("PROGRAM: could not open file `PATH': ERROR"), and
// so is a base file that the way to it keeps from being looked up (a folder
// that cannot be searched, a file in place of a folder); a rotated copy
// looked for there, a missing file, or a directory, yields nothing without
// a word.
extern const char *logfile_program;

// What an open of a source's file that failed with err says of the file.
enum logfile_failure_t {
    LOGFILE_MISSING,  // not there, or a directory: a file without lines
    LOGFILE_PATH,     // the way to it fails: whether it is there is not known
    LOGFILE_FILE,     // it is there and cannot be opened
};
logfile_failure_t logfile_open_failure(const char *path, int err);
// The sum of read_errors over the sources of `logfiles`: the files that
// could not be opened or read.
int logfile_read_errors(const pbuf_t *logfiles);

// A source for a base path with rotated copies from `suffix` down.
logfile_t *logfile_create2(const char *name, int suffix);
// A source for the named file only.
logfile_t *logfile_create_single(const char *name);
void logfile_free(void *logfile);

// The next line without its line feed: its length, or -1 when the source is
// exhausted. The view stays valid until the next call.
int logfile_readline_view(logfile_t *logfile, const char **line);
int logfile_readline(logfile_t *logfile, vbuf_t *line);
// The source's next whole lines a block at a time, as the line readers
// would give them, each ended by a line feed (one is added to a file's last
// line that lacks it at the file's end, none to one that a failed read cut
// short): their bytes at the start of `text`, 0 when the source
// is exhausted. Each call reads into the room of `text` (its size) until
// little is left; a line longer than that makes it grow. The start of a line
// whose end is not read yet waits in the source for the next call. A line
// longer than `max_line` is cut there and the rest of it dropped, so that a
// file without line feeds cannot take all memory. Not to be mixed with the
// line readers on one source.
constexpr size_t LOGFILE_LINE_MAX = INT_MAX / 2;
size_t logfile_read_lines(logfile_t *logfile, std::vector<char> *text, size_t max_line = LOGFILE_LINE_MAX);

// qsort comparator over two logfile_t pointers: earlier modification time
// first; for equal times the older rotated copy (higher suffix) first.
int logfile_compare_mtime(const void *a, const void *b);
void logfile_sort(pbuf_t *logfiles);

// Adds a source (logfile_create2 with `suffix`) for every "pdu.<connector>"
// in `dir`, or only for `connector` when it is not NULL. -1 when the
// directory cannot be listed, named on standard error with the program's
// source file ("SRCFILE:scan: can not open directory `DIR': ERROR"), else 0.
int logfile_scan(pbuf_t *logfiles, const char *dir, const char *connector, int suffix, const char *srcfile);

// The rotation number of a path ending in "." and a canonical decimal
// number, else 0; *baselen gets the length of the path without it.
long logfile_rotation_of(const char *path, size_t *baselen);
