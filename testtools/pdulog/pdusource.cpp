#include "pdusource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util.h"

const char *logfile_program = "pdusource";

namespace {

// Read buffer of a source: the logs run to gigabytes, and each read fills at
// least half of it.
constexpr size_t LOGFILE_READ_SIZE = 1 << 20;
// Above this many candidate suffixes, the directory is listed instead of
// trying every number (a suffix from the command line may be huge).
constexpr int LOGFILE_PROBE_MAX = 64;

// Canonical decimal (no sign, no leading zero) that fits a long, else -1.
long canonical_number(const char *s, size_t n)
{
    if (n == 0 || n > 18 || (s[0] == '0' && n > 1))
        return -1;
    long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// The highest rotated copy of `name` numbered at most `suffix`; 0 if none.
int highest_existing_suffix(const char *name, int suffix)
{
    std::string path(name);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 0;
    long best = 0;
    while (struct dirent *e = readdir(d)) {
        size_t len = strlen(e->d_name);
        if (len <= prefix.size() || memcmp(e->d_name, prefix.data(), prefix.size()) != 0)
            continue;
        long n = canonical_number(e->d_name + prefix.size(), len - prefix.size());
        if (n > best && n <= suffix)
            best = n;
    }
    closedir(d);
    return static_cast<int>(best);
}

void logfile_close(logfile_t *lf)
{
    if (lf->fp)
        fclose(lf->fp);
    lf->fp = nullptr;
    lf->bufpos = lf->buflen = 0;
    lf->at_eof = 0;
    lf->read_failed = 0;
}

// A read of the open file failed: its whole lines so far stand, the rest is
// lost and said so. A directory in place of a log is a source without lines.
void logfile_read_failed(logfile_t *lf, int err)
{
    lf->read_failed = 1;
    if (err == EISDIR)
        return;
    fprintf(stderr, "%s: could not read file `%s': %s\n", logfile_program, vbuf_notnull(&lf->path), strerror(err));
    lf->read_errors++;
}

// A file that is there and cannot be opened is lost as one that fails to
// read is; a missing one, as most rotated copies looked for are, is no loss.
// A rotated copy looked for where the way to it fails is not known to be
// there: the base file, which is looked for the same way, names the failure.
FILE *logfile_open(logfile_t *lf, const char *path, bool copy)
{
    FILE *fp = program_fopen(path, "re");
    if (fp) {
        posix_fadvise(fileno(fp), 0, 0, POSIX_FADV_SEQUENTIAL);
        return fp;
    }
    int err = errno;
    logfile_failure_t why = logfile_open_failure(path, err);
    if (why == LOGFILE_FILE || (why == LOGFILE_PATH && !copy)) {
        fprintf(stderr, "%s: could not open file `%s': %s\n", logfile_program, path, strerror(err));
        lf->read_errors++;
    }
    return nullptr;
}

// Room for one more read behind the unread bytes, which move to the front
// first; a line longer than the buffer doubles it. false when out of memory.
bool logfile_make_room(logfile_t *lf)
{
    if (lf->bufpos > 0) {
        memmove(lf->buf, lf->buf + lf->bufpos, lf->buflen - lf->bufpos);
        lf->buflen -= lf->bufpos;
        lf->bufpos = 0;
    }
    if (lf->buf && lf->bufcap - lf->buflen > LOGFILE_READ_SIZE / 2)
        return true;
    size_t cap = lf->buf ? lf->bufcap * 2 : LOGFILE_READ_SIZE + 1;
    auto *p = static_cast<char *>(realloc(lf->buf, cap));
    if (!p)
        return false;
    lf->buf = p;
    lf->bufcap = cap;
    return true;
}

// The next line of the open file in place, its line feed replaced by a NUL;
// its length, or -1 at the end of the file (or after a read error, which
// ends the file once named).
ssize_t logfile_getline(logfile_t *lf, char **line)
{
    for (;;) {
        char *start = lf->buf + lf->bufpos;
        size_t avail = lf->buflen - lf->bufpos;
        if (avail > 0) {
            if (auto *nl = static_cast<char *>(memchr(start, '\n', avail))) {
                *nl = 0;
                lf->bufpos += nl - start + 1;
                *line = start;
                return nl - start;
            }
        }
        if (lf->at_eof) {
            // A line that a failed read cut short is no line.
            if (avail == 0 || lf->read_failed) {
                lf->bufpos = lf->buflen;
                return -1;
            }
            // The last line has no line feed; the buffer always keeps one spare byte.
            start[avail] = 0;
            lf->bufpos = lf->buflen;
            *line = start;
            return static_cast<ssize_t>(avail);
        }
        if (!logfile_make_room(lf)) {
            lf->at_eof = 1;
            continue;
        }
        ssize_t r = read(fileno(lf->fp), lf->buf + lf->buflen, lf->bufcap - lf->buflen - 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            logfile_read_failed(lf, errno);
        if (r <= 0)
            lf->at_eof = 1;
        else
            lf->buflen += static_cast<size_t>(r);
    }
}

// Opens the next file of the source: the highest rotated copy that exists,
// else the base file.
void logfile_open_next(logfile_t *lf)
{
    // Asked again once exhausted, a source does not name its base file again.
    if (lf->tried_base)
        return;
    std::string path;
    while (lf->suffix > 0) {
        if (lf->suffix > LOGFILE_PROBE_MAX) {
            lf->suffix = highest_existing_suffix(vbuf_notnull(&lf->name), lf->suffix);
            if (lf->suffix <= 0)
                break;
        }
        path.assign(vbuf_notnull(&lf->name));
        path += '.';
        path += std::to_string(lf->suffix);
        lf->suffix--;
        lf->fp = logfile_open(lf, path.c_str(), true);
        if (lf->fp) {
            vbuf_set_slice(&lf->path, slice_t{static_cast<uint32_t>(path.size()), path.data()});
            return;
        }
    }
    lf->fp = logfile_open(lf, vbuf_notnull(&lf->name), false);
    if (lf->fp)
        vbuf_set_slice(&lf->path, slice_from_vbuf(&lf->name));
    if (lf->suffix >= 0)
        lf->suffix = -1;
    lf->tried_base = 1;
}

// Up to `cap` (at least 1) bytes of the source's current file into `buf`:
// their number; 0 once at the end of each file, the next call going on
// with the next file; -1 when the source is exhausted.
long logfile_read_block(logfile_t *lf, char *buf, size_t cap)
{
    for (;;) {
        if (!lf->fp)
            logfile_open_next(lf);
        if (lf->fp && !lf->at_eof) {
            ssize_t r = read(fileno(lf->fp), buf, cap);
            if (r < 0 && errno == EINTR)
                continue;
            if (r > 0)
                return r;
            // A read error ends the file, as it does for the line readers.
            if (r < 0)
                logfile_read_failed(lf, errno);
            lf->at_eof = 1;
            return 0;
        }
        if (lf->suffix < 0)
            return -1;
        logfile_close(lf);
    }
}

}  // namespace

logfile_t *logfile_create2(const char *name, int suffix)
{
    auto *lf = static_cast<logfile_t *>(log_calloc(1, sizeof(logfile_t), "logfile_create"));
    lf->suffix = suffix;
    vbuf_init0(&lf->name);
    vbuf_append(&lf->name, name ? name : "");
    vbuf_init0(&lf->path);
    return lf;
}

logfile_t *logfile_create_single(const char *name) { return logfile_create2(name, -1); }

void logfile_free(void *p)
{
    auto *lf = static_cast<logfile_t *>(p);
    if (!lf)
        return;
    logfile_close(lf);
    free(lf->buf);
    vbuf_freeptr(&lf->name);
    vbuf_freeptr(&lf->path);
    log_free(lf, "logfile_free");
}

logfile_failure_t logfile_open_failure(const char *path, int err)
{
    if (err == ENOENT || err == EISDIR)
        return LOGFILE_MISSING;
    // What cannot be looked up in its folder is not known to be there.
    struct stat st;
    return lstat(path, &st) == 0 ? LOGFILE_FILE : LOGFILE_PATH;
}

int logfile_read_errors(const pbuf_t *logfiles)
{
    int n = 0;
    for (int i = 0; i < pbuf_size(logfiles); i++)
        n += static_cast<const logfile_t *>(pbuf_getat(logfiles, i))->read_errors;
    return n;
}

int logfile_readline_view(logfile_t *lf, const char **line)
{
    *line = "";
    if (!lf)
        return -1;
    for (;;) {
        if (!lf->fp)
            logfile_open_next(lf);
        ssize_t n = -1;
        char *text = nullptr;
        if (lf->fp)
            n = logfile_getline(lf, &text);
        if (n >= 0) {
            *line = text;
            // A line beyond 2 GiB is cut; the vbuf sizes are 32-bit.
            return n > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(n);
        }
        if (lf->suffix < 0) {
            // Nothing more to read: the buffer goes now, not with the source.
            free(lf->buf);
            lf->buf = nullptr;
            lf->bufcap = lf->bufpos = lf->buflen = 0;
            return -1;
        }
        // A rotated copy is exhausted: on to the next lower one.
        logfile_close(lf);
    }
}

int logfile_readline(logfile_t *lf, vbuf_t *line)
{
    const char *p;
    int n = logfile_readline_view(lf, &p);
    vbuf_init(line);
    if (n >= 0)
        vbuf_append2(line, p, n);
    return n;
}

size_t logfile_read_lines(logfile_t *lf, std::vector<char> *text, size_t max_line)
{
    if (!lf)
        return 0;
    // A block takes one more read while this much room is left.
    size_t min_read = std::max<size_t>(text->size() / 16, 1);
    // The waiting start of a line (held in the line readers' buffer) first.
    size_t used = lf->buflen, whole = 0;
    while (text->size() < used + min_read + 1)
        text->resize(std::max<size_t>(2 * text->size(), 2));
    if (used)
        memcpy(text->data(), lf->buf, used);
    for (;;) {
        size_t room = text->size() - used;
        if (room <= min_read) {
            if (whole > 0)
                break;
            // Not one line ends in the block yet: a line longer than it.
            text->resize(2 * text->size());
            continue;
        }
        // One byte stays spare for the line feed a file's last line may lack.
        char *at = text->data() + used;
        long r = logfile_read_block(lf, at, room - 1);
        if (r > 0 && lf->skip_line) {
            // The rest of a cut line goes up to its line feed.
            const auto *nl = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(r)));
            if (!nl)
                continue;
            lf->skip_line = 0;
            r -= nl + 1 - at;
            memmove(at, nl + 1, static_cast<size_t>(r));
            if (r == 0)
                continue;
        }
        if (r > 0) {
            used += static_cast<size_t>(r);
            if (const auto *nl = static_cast<const char *>(memrchr(at, '\n', static_cast<size_t>(r))))
                whole = static_cast<size_t>(nl - text->data()) + 1;
            if (whole == 0 && used > max_line) {
                // One line and no end to it yet: cut it, drop the rest.
                used = max_line;
                (*text)[used++] = '\n';
                whole = used;
                lf->skip_line = 1;
                break;
            }
            continue;
        }
        // A file ends, and with it a line being dropped: what follows its
        // last line feed is a line of its own, unless a failed read cut it.
        lf->skip_line = 0;
        if (lf->read_failed) {
            used = whole;
        } else if (used > whole) {
            (*text)[used++] = '\n';
            whole = used;
        }
        if (r < 0)
            break;
    }
    size_t rest = used - whole;
    if (rest > lf->bufcap) {
        auto *p = static_cast<char *>(realloc(lf->buf, rest));
        if (!p)
            throw std::bad_alloc();
        lf->buf = p;
        lf->bufcap = rest;
    }
    if (rest)
        memcpy(lf->buf, text->data() + whole, rest);
    lf->buflen = rest;
    if (whole == 0) {
        // Nothing more to read: the buffer goes now, not with the source.
        free(lf->buf);
        lf->buf = nullptr;
        lf->bufcap = lf->buflen = 0;
    }
    return whole;
}

long logfile_rotation_of(const char *path, size_t *baselen)
{
    size_t len = strlen(path);
    const char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '/');
    if (dot && (!slash || dot > slash)) {
        long n = canonical_number(dot + 1, len - (dot + 1 - path));
        if (n >= 0) {
            if (baselen)
                *baselen = dot - path;
            return n;
        }
    }
    if (baselen)
        *baselen = len;
    return 0;
}

int logfile_compare_mtime(const void *pa, const void *pb)
{
    const auto *a = *static_cast<const logfile_t *const *>(pa);
    const auto *b = *static_cast<const logfile_t *const *>(pb);
    const char *na = vbuf_notnull(&a->name);
    const char *nb = vbuf_notnull(&b->name);
    struct stat sa, sb;
    // A source whose base file is missing counts as the oldest, so that the
    // order stays a consistent one for qsort.
    bool oka = stat(na, &sa) == 0, okb = stat(nb, &sb) == 0;
    if (oka != okb)
        return oka ? 1 : -1;
    if (oka && sa.st_mtime != sb.st_mtime)
        return sa.st_mtime < sb.st_mtime ? -1 : 1;
    size_t la, lb;
    long ra = logfile_rotation_of(na, &la), rb = logfile_rotation_of(nb, &lb);
    int c = memcmp(na, nb, la < lb ? la : lb);
    if (c != 0)
        return c;
    if (la != lb)
        return la < lb ? -1 : 1;
    if (ra != rb)
        return ra > rb ? -1 : 1;
    return strcmp(na, nb);
}

void logfile_sort(pbuf_t *logfiles) { pbuf_sort(logfiles, logfile_compare_mtime); }

int logfile_scan(pbuf_t *logfiles, const char *dir, const char *connector, int suffix, const char *srcfile)
{
    DIR *d = opendir(dir);
    if (!d) {
        int err = errno;
        fprintf(stderr, "%s:%s: can not open directory `%s': %s\n", srcfile, "scan", dir, strerror(err));
        return -1;
    }
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0)
            continue;
        if (strlen(n) < 5 || strncmp(n, "pdu.", 4) != 0 || strchr(n + 4, '.'))
            continue;
        if (connector && strcmp(n + 4, connector) != 0)
            continue;
        std::string path(dir);
        path += n;
        pbuf_append(logfiles, logfile_create2(path.c_str(), suffix));
    }
    closedir(d);
    return 0;
}
