#include "util.h"

#include <atomic>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dynconf.h"
#include "log.h"
#include "vbuftype.h"

int tv_parse(struct timeval *tv, const char *text)
{
    if (!text)
        return 0;
    char *end = nullptr;
    errno = 0;
    double value = strtod(text, &end);
    // NaN and values beyond time_t cannot become a timeval.
    if (end == text || !std::isfinite(value) || errno == ERANGE || std::fabs(value) >= 9223372036854775808.0) {
        xlog(LOG_LEVEL_DEBUG, "%s: could not parse `%s'\n", "tv_parse", text);
        return 0;
    }
    if (value < 0) {
        xlog(LOG_LEVEL_DEBUG, "%s: invalid timevalue `%s'\n", "tv_parse", text);
        return 0;
    }
    if (tv) {
        double whole = std::floor(value);
        tv->tv_sec = static_cast<time_t>(whole);
        tv->tv_usec = static_cast<long>((value - whole) * 1000000.0);
    }
    return 1;
}

// ---- utilities ----

char *zuvdir_init()
{
    const char *env = getenv("ZUVDIR");
    return xstrdup(env ? env : "/etc/zuv");
}

void append_checksum(vbuf_t *vbuf, int offset)
{
    if (!vbuf)
        return;
    static const char hexdigits[] = "0123456789ABCDEF";
    uint32_t len = vbuf->len;
    // A start outside the content sums nothing rather than reading outside it.
    uint32_t start = offset < 0 ? 0 : static_cast<uint32_t>(offset);
    unsigned sum = 0;
    for (uint32_t i = start; i < len; i++)
        sum += static_cast<unsigned char>(vbuf->ptr[i]);
    sum &= 0xFF;
    const char digits[2] = {hexdigits[sum >> 4], hexdigits[sum & 0x0F]};
    vbuf_append2(vbuf, digits, 2);
}

void fail_invalidoption(const char *command, const char *option)
{
    printf("Invalid option %s\n", option);
    printf("Run \"%s --help\" for more information on options.\n", command);
}

namespace {

// The first failure of flush_stdout: the stream keeps only that one failed.
std::atomic<int> stdout_errno{0};

// Set by program_start; a program that never calls it goes by its file name.
const char *started_program = nullptr;
int started_failure = 1;
// Descriptor 0 holds program_start's placeholder, not the caller's input.
bool stdin_placeholder = false;

const char *program_name() { return started_program != nullptr ? started_program : program_invocation_short_name; }

}  // namespace

void program_start(const char *program, int failure)
{
    started_program = program;
    started_failure = failure;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Open the other way round: /dev/null write-only for reading, read-only
        // for writing. Inherited, so that a child started later finds it too.
        // The lowest free number: this one, as those below it are open.
        if (open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) < 0) {
            fprintf(stderr, "%s: cannot open /dev/null: %s\n", program, strerror(errno));
            exit(failure);
        }
        if (fd == STDIN_FILENO)
            stdin_placeholder = true;
    }
}

namespace {

// Whether the number is a thread of this process (the leader's number is
// the process's): their descriptor folders all show its one table.
bool own_thread(std::string_view id)
{
    std::string task = "/proc/self/task/";
    task.append(id);
    struct stat st;
    return stat(task.c_str(), &st) == 0;
}

// Leading digits taken off text; false without any.
bool take_number(std::string_view *text, std::string_view *number)
{
    size_t n = 0;
    while (n < text->size() && (*text)[n] >= '0' && (*text)[n] <= '9')
        n++;
    *number = text->substr(0, n);
    text->remove_prefix(n);
    return n > 0;
}

// Whether a resolved folder is the descriptor folder of this process or of
// any of its threads: /proc/N/fd or /proc/N/task/M/fd.
bool own_descriptor_folder(std::string_view real)
{
    std::string_view id;
    if (!real.starts_with("/proc/"))
        return false;
    real.remove_prefix(6);
    if (!take_number(&real, &id) || !own_thread(id))
        return false;
    if (real.starts_with("/task/")) {
        real.remove_prefix(6);
        if (!take_number(&real, &id) || !own_thread(id))
            return false;
    }
    return real == "/fd";
}

// Whether path, followed link by link, ends at "0" in a descriptor folder of
// this process: what reopens descriptor 0. The last link, .../fd/0 itself,
// is not followed: it names its file, not 0.
bool names_descriptor_zero(const char *path)
{
    auto real_dir = [](const char *dir) {
        char *real = realpath(dir, nullptr);
        std::string text = real != nullptr ? real : "";
        free(real);
        return text;
    };
    std::string name(path);
    // As many links as the kernel follows in one name.
    for (int links = 0; links <= 40; links++) {
        size_t slash = name.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
        if (name.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "0") == 0 &&
            own_descriptor_folder(real_dir(dir.c_str())))
            return true;
        char target[PATH_MAX];
        ssize_t n = readlink(name.c_str(), target, sizeof(target) - 1);
        if (n < 0)
            return false;
        target[n] = 0;
        name = target[0] == '/' ? std::string(target) : dir + "/" + target;
    }
    return false;
}

}  // namespace

FILE *program_fopen(const char *path, const char *mode)
{
    FILE *fp = fopen(path, mode);
    if (fp == nullptr || !stdin_placeholder)
        return fp;
    // Only a name that opened the placeholder's own file is looked at closer.
    struct stat opened, placeholder;
    if (fstat(fileno(fp), &opened) != 0 || fstat(STDIN_FILENO, &placeholder) != 0 ||
        opened.st_dev != placeholder.st_dev || opened.st_ino != placeholder.st_ino ||
        opened.st_rdev != placeholder.st_rdev || !names_descriptor_zero(path))
        return fp;
    fclose(fp);
    errno = EBADF;
    return nullptr;
}

int flush_stdout()
{
    if (fflush(stdout) == 0)
        return 0;
    int err = errno;
    int none = 0;
    stdout_errno.compare_exchange_strong(none, err);
    errno = err;
    return EOF;
}

int close_stdout(const char *program)
{
    // As coreutils does: a stream that held output, or failed before, and
    // cannot be closed cleanly lost bytes; one closed before we started
    // (EBADF with nothing pending) lost nothing.
    const bool pending = __fpending(stdout) != 0;
    const bool failed_before = ferror(stdout) != 0;
    errno = 0;
    const bool close_failed = fclose(stdout) != 0;
    int err = errno;
    if (!failed_before && !(close_failed && (pending || err != EBADF)))
        return 0;
    if (!close_failed || err == 0)
        err = stdout_errno.load();
    if (err != 0)
        fprintf(stderr, "%s: write error: %s\n", program, strerror(err));
    else
        fprintf(stderr, "%s: write error\n", program);
    return -1;
}

int close_stdout_status(const char *program, int status, int failure)
{
    return close_stdout(program) != 0 && status == 0 ? failure : status;
}

int close_stdout_failing(int status) { return close_stdout(program_name()) != 0 ? started_failure : status; }

void checkarg(const char *option, int curarg, int maxarg)
{
    if (curarg + 1 >= maxarg) {
        printf("Option %s requires an argument.\n", option);
        exit(close_stdout_failing(1));
    }
}

int stty_getwinsize(int *rows, int *cols)
{
    struct winsize ws;
    memset(&ws, 0, sizeof(ws));
    int rc = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws);
    if (rows)
        *rows = ws.ws_row;
    if (cols)
        *cols = ws.ws_col;
    return rc;
}

int klv_unlink(const char *name)
{
    if (!name)
        return -1;
    int rc = unlink(name);
    if (rc != 0 && errno == EISDIR)
        rc = rmdir(name);
    if (rc != 0 && errno != ENOENT)
        xlog(LOG_LEVEL_DEBUG2, "%s: failed with errno %d trying to unlink `%s'\n", "klv_unlink", errno, name);
    return rc;
}

char *spooldir_init(const dynconf3_t *conf)
{
    static const char funcname[] = "spooldir_init";
    vbuf_t value;
    vbuf_init0(&value);
    dynconf3_get_vbuf(conf, CONF_SPOOLDIR, &value);

    vbuf_t dir;
    vbuf_init0(&dir);
    if (vbuf_length(&value) > 0) {
        const char *s = vbuf_tostring(&value);
        xlog(LOG_LEVEL_DEBUG, "%s: Got SPOOLDIR=`%s'\n", funcname, s);
        if (s[0] != '/') {
            vbuf_append(&dir, zuvdir);
            vbuf_append(&dir, "/");
        }
        vbuf_append(&dir, s);
    } else {
        vbuf_append(&dir, zuvdir);
        vbuf_append(&dir, "/spool");
    }
    vbuf_freeptr(&value);

    const char *path = vbuf_tostring(&dir);
    xlog(LOG_LEVEL_DEBUG, "%s: Using spooldir `%s'\n", funcname, path);

    struct stat st;
    if (stat(path, &st) != 0 && mkdir(path, 0700) != 0) {
        xlog(LOG_LEVEL_ERROR, "%s: Can't create the spool directory `%s'\n", funcname, path);
        vbuf_freeptr(&dir);
        return nullptr;
    }

    vbuf_t probe;
    vbuf_init0(&probe);
    vbuf_append2(&probe, vbuf_tostring(&dir), static_cast<int>(dir.len));
    vbuf_append(&probe, "/testXXXXXX");
    int fd = mkstemp(probe.ptr);
    if (fd < 0) {
        xlog(LOG_LEVEL_ERROR, "%s: Can't create files in the directory `%s'\n", funcname, path);
        vbuf_freeptr(&probe);
        vbuf_freeptr(&dir);
        return nullptr;
    }
    close(fd);
    unlink(probe.ptr);
    vbuf_freeptr(&probe);

    char *result = vbuf_strdup(&dir);
    vbuf_freeptr(&dir);
    return result;
}

char x2c(const char *what)
{
    char hi = what[0] >= 'A' ? static_cast<char>((what[0] & 0xDF) - 'A' + 10) : static_cast<char>(what[0] - '0');
    char lo = what[1] >= 'A' ? static_cast<char>((what[1] & 0xDF) - 'A' + 10) : static_cast<char>(what[1] - '0');
    return static_cast<char>(hi * 16 + lo);
}

int unescape_url(char *url, int len)
{
    if (!url || len <= 0)
        return 0;
    int in = 0, out = 0;
    while (in < len && url[in] != '\0') {
        char c = url[in];
        if (c == '%') {
            // A truncated escape ends the decoding.
            if (in + 2 >= len || url[in + 1] == '\0' || url[in + 2] == '\0')
                break;
            url[out++] = x2c(url + in + 1);
            in += 3;
        } else {
            url[out++] = c == '+' ? ' ' : c;
            in++;
        }
    }
    if (out < in)
        url[out] = '\0';
    return out;
}

void xpdudump(const char *text, const void *data, int len)
{
    if (xloglevel <= LOG_LEVEL_INFO || len == 0 || !data || len < 0)
        return;
    static const char hexdigits[] = "0123456789ABCDEF";
    const auto *bytes = static_cast<const unsigned char *>(data);
    vbuf_t dump;
    // Only a size hint: past INT_MAX the buffer grows as it is filled.
    vbuf_init3(&dump, len > (INT_MAX - 1) / 3 ? 0 : len * 3 + 1, 0);
    for (int i = 0; i < len; i++) {
        const char cell[3] = {hexdigits[bytes[i] >> 4], hexdigits[bytes[i] & 0x0F], ' '};
        vbuf_append2(&dump, cell, 3);
    }
    if (text)
        xlog(LOG_LEVEL_DEBUG, "%s: %s %s\n", "xpdudump", text, vbuf_tostring(&dump));
    else
        xlog(LOG_LEVEL_DEBUG, "%s: %s\n", "xpdudump", vbuf_tostring(&dump));
    vbuf_freeptr(&dump);
}
