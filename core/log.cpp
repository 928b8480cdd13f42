// Logging service and rotation of its files.
#include "log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <tcutil.h>
#include <unistd.h>

#include "clock.h"
#include "dynconf.h"
#include "logrotate.h"
#include "mutex.h"
#include "pbuf.h"
#include "util.h"
#include "slice.h"
#include "version.h"
#include "vbuftype.h"
#include "zuvdir.h"

// Each name is padded to nine characters plus the NUL, and log_write copies exactly nine bytes,
// indexed by level 0 to 6.
const char levelnames[7][10] = {"FATAL    ", "CRITICAL ", "ERROR    ", "WARNING  ",
                                "INFO     ", "DEBUG    ", "DEBUG2   "};
// Used only when logyear is zero; format_prefix indexes it with tm_mon % 12 so the index stays in
// range.
const char mon[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Checked without a lock on every call; the assignment in log_setlevels changes only the copy of
// the thread that runs it.
thread_local int thread_loglevel = LOG_LEVEL_INFO;
int xloglevel = LOG_LEVEL_INFO;
int cc_loglevel = LOG_LEVEL_INFO;
int dlr_loglevel = LOG_LEVEL_INFO;
int sat_loglevel = LOG_LEVEL_INFO;

// When non-zero, format_prefix writes a year-first date instead of the month-name form.
int logyear = 1;
int flushlogs = 0;
// While set, every write is flushed whatever flushlogs says; log_enable_flushlogs clears it so
// that flushlogs alone decides.
int flushlogs_forced = 1;
// The shown code only ever sets this to 1, from log_setlevels or from logqueue_open on a general
// line above INFO.
int debug_enabled = 0;

rotate_params_t global_rotate_params;
rotate_params_t rotate_params_debug;
// Local time, UTC plus current_gmt_offset, at which the global time rotation last turned over.
time_t rotated_at;
// Seconds added to UTC to get local time, so period boundaries fall on local time.
int current_gmt_offset;

namespace {

constexpr size_t LOG_PATH_MAX = 4095;  // longest path a log file may have
constexpr int LOG_IDLE_SECS = 5;       // streams idle longer are reopened

// Guards the map, the level globals and savedlogs. log_findqueue takes an entry lock while this is
// held, so the order is loglock first, then the entry lock.
mutex_t *loglock;
// The walk over the records kept above this module; read under loglock.
std::atomic<log_rotate_walk_t> rotate_walk{nullptr};
// Read without the lock by every log call, so a dropped call stays one branch.
std::atomic<TCMAP *> logqueues{nullptr};
// Taken from ZUVLOGDIR; settle_logdir uses it as is when absolute and resolves it under zuvdir
// when relative.
char *log_dir;
// Non-NULL only between log_capture and log_get_captured.
pbuf_t *savedlogs;

// Settled on first use after each set-up.
bool logdir_settled;
bool logdir_usable;
std::string logdir_path;

// Facilities that get one file per name; the name becomes part of both the map key and the file
// name.
bool facility_is_named(int facility)
{
    switch (facility) {
    case LOG_FACILITY_CONNECTOR:
    case LOG_FACILITY_TORV:
    case LOG_FACILITY_PLUGIN:
    case LOG_FACILITY_PDU:
    case LOG_FACILITY_DB:
    case LOG_FACILITY_SERVICE:
    case LOG_FACILITY_GROUP:
    case LOG_FACILITY_THROTTLE:
    case LOG_FACILITY_HTTP: return true;
    default: return false;
    }
}

// Facilities whose lines go to "general" and "debug".
bool facility_is_general(int facility)
{
    return facility == LOG_FACILITY_GENERAL || facility == 0x30 || facility == 0xF0;
}

bool facility_has_threadid(int facility)
{
    switch (facility) {
    case LOG_FACILITY_CONNECTOR:
    case LOG_FACILITY_PLUGIN:
    case LOG_FACILITY_PDU:
    case 0x30:
    case 0xF0: return false;
    default: return true;
    }
}

bool facility_has_levelname(int facility)
{
    switch (facility) {
    case LOG_FACILITY_TORV:
    case LOG_FACILITY_PROFILING:
    case LOG_FACILITY_DB:
    case LOG_FACILITY_SERVICE:
    case LOG_FACILITY_GROUP:
    case LOG_FACILITY_THROTTLE:
    case LOG_FACILITY_HTTP: return false;
    default: return true;
    }
}

// Names ending in '.' get the per-name part appended by join_logpath, so plugin name x gives
// "plugin.x".
const char *facility_filename(int facility)
{
    switch (facility) {
    case LOG_FACILITY_CONNECTOR: return "connector.";
    case LOG_FACILITY_TORV: return "torv.";
    case LOG_FACILITY_PLUGIN: return "plugin.";
    case LOG_FACILITY_PDU: return "pdu.";
    case LOG_FACILITY_PROFILING: return "profiling";
    case LOG_FACILITY_DB: return "db.";
    case LOG_FACILITY_SERVICE: return "service.";
    case LOG_FACILITY_MORVANE: return "morvane";
    case LOG_FACILITY_GROUP: return "group.";
    case LOG_FACILITY_THROTTLE: return "throttle.";
    case LOG_FACILITY_HTTP: return "http.";
    default: return "general";
    }
}

// tm_gmtoff is seconds east of UTC; a failed conversion counts as offset 0.
int local_gmt_offset(time_t t)
{
    struct tm tm;
    if (!localtime_r(&t, &tm))
        return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

// Writes the time prefix (trailing blank, NUL) into buf; returns its length.
int format_prefix(char *buf, const struct timeval &tv, int withyear)
{
    // localtime_r is the costly part; one conversion per second and thread.
    thread_local time_t cached_sec = -1;
    thread_local struct tm cached_tm;
    // On a failed conversion the cached fields are zeroed, so the prefix shows zeros instead of
    // stale values.
    if (tv.tv_sec != cached_sec) {
        if (!localtime_r(&tv.tv_sec, &cached_tm))
            memset(&cached_tm, 0, sizeof(cached_tm));
        cached_sec = tv.tv_sec;
    }
    const struct tm &tm = cached_tm;
    long usec = static_cast<long>(tv.tv_usec);
    int n;
    // 32 bytes is enough for either form: the year form is 27 characters, for example "2024-01-05
    // 12:34:56.123456 ", and the month form is 23.
    if (withyear)
        n = snprintf(buf, 32, "%04d-%02d-%02d %02d:%02d:%02d.%06ld ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, usec);
    else
        n = snprintf(buf, 32, "%s %2d %02d:%02d:%02d.%06ld ", mon[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, usec);
    return n;
}

// The directory is settled once per set-up; failures are told once.
bool settle_logdir()
{
    // Later calls return the cached result without touching the disk; logserver_alloc and
    // logserver_free clear logdir_settled.
    if (logdir_settled)
        return logdir_usable;
    logdir_settled = true;
    logdir_usable = false;
    if (log_dir && log_dir[0] == '/')
        logdir_path = log_dir;
    else if (log_dir)
        logdir_path = std::string(zuvdir) + "/" + log_dir;
    else
        logdir_path = std::string(zuvdir) + "/log";
    if (logdir_path.size() > LOG_PATH_MAX) {
        fprintf(stderr, "%s: Can't create log directory `%s'\n", "log_getfilename", logdir_path.c_str());
        return false;
    }
    struct stat st;
    // mkdir runs only when stat fails; an existing path is accepted here and proven by the probe
    // file below.
    if (stat(logdir_path.c_str(), &st) != 0 && mkdir(logdir_path.c_str(), 0700) != 0) {
        fprintf(stderr, "%s: Can't create log directory `%s'\n", "log_getfilename", logdir_path.c_str());
        return false;
    }
    // Creating and removing a mkstemp file checks that the directory can actually take new files.
    std::string probe = logdir_path + "/testXXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0) {
        fprintf(stderr, "%s: Can't create files in the log directory `%s'\n", "log_getfilename", logdir_path.c_str());
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    logdir_usable = true;
    return true;
}

// A name must stay one plain file name inside the log directory.
bool name_is_safe(const char *name) { return !strchr(name, '/') && !strstr(name, ".."); }

// Returns a heap string the queue entry owns, or NULL. A NULL logfile makes logqueue_open return
// 0, so that queue silently writes nothing.
char *join_logpath(const char *file, const char *name)
{
    std::string path = logdir_path + "/" + file;
    if (name)
        path += name;
    if (path.size() > LOG_PATH_MAX)
        return nullptr;  // a cut path could name another file
    return xstrdup(path.c_str());
}

// On any failure logfile stays NULL from the zeroed allocation, and the queue is kept but never
// opens a file.
void log_getfilename(logqueue_t *entry)
{
    if (!zuvdir || !settle_logdir())
        return;
    const char *name = nullptr;
    if (facility_is_named(entry->facility)) {
        // A missing name gives an empty one, so the file is named by the prefix alone, such as
        // "plugin.".
        name = entry->arg ? entry->arg : "";
        if (!name_is_safe(name))
            return;
    }
    // General facilities get two files: general for INFO and below, and debug for every level once
    // debug is on.
    if (facility_is_general(entry->facility)) {
        entry->logfile = join_logpath("general", nullptr);
        entry->logfile2 = join_logpath("debug", nullptr);
    } else {
        entry->logfile = join_logpath(facility_filename(entry->facility), name);
    }
}

logqueue_t *logqueue_create(int facility, const char *name)
{
    auto *entry = static_cast<logqueue_t *>(log_calloc(1, sizeof(logqueue_t), "logqueue_create"));
    entry->facility = facility;
    // The name is copied, so the caller's buffer may go away after the call.
    entry->arg = xstrdup(name);
    mutex_init(&entry->lock);
    log_getfilename(entry);
    return entry;
}

void logqueue_destroy(logqueue_t *entry)
{
    if (!entry)
        return;
    logqueue_close(entry);
    klv_free(entry->arg);
    klv_free(entry->logfile);
    klv_free(entry->logfile2);
    mutex_destroy(&entry->lock);
    klv_free(entry);
}

std::string log_mapkey(int facility, const char *name)
{
    // The key is the raw bytes of the int followed by the name, so facility GROUP with names a and
    // b maps to two entries, while an unnamed facility maps to one entry whatever name is passed.
    std::string key(reinterpret_cast<const char *>(&facility), sizeof(facility));
    if (facility_is_named(facility) && name)
        key += name;
    return key;
}

logqueue_t *log_get_from_map(TCMAP *map, const std::string &key)
{
    int size = 0;
    const void *value = tcmapget(map, key.data(), static_cast<int>(key.size()), &size);
    // Values hold the entry pointer itself; a value of any other size is treated as absent.
    if (!value || size != sizeof(logqueue_t *))
        return nullptr;
    logqueue_t *entry;
    // memcpy avoids assuming the map's value bytes are aligned for a pointer.
    memcpy(&entry, value, sizeof(entry));
    return entry;
}

bool flush_wanted() { return flushlogs || flushlogs_forced; }

void write_stream(FILE *fp, const char *line, va_list ap)
{
    va_list aq;
    // The copy leaves ap usable for the next stream, since one line may go to stdout, the debug
    // file and the general file.
    va_copy(aq, ap);
    // Holding the stream lock keeps the line and its flush together against other stdio users of
    // fp.
    flockfile(fp);
    vfprintf(fp, line, aq);
    if (flush_wanted())
        fflush(fp);
    funlockfile(fp);
    va_end(aq);
}

// Rename that never replaces an existing file: a taken name gets ".1", ".2", ...
int rename_keeping(const char *from, const std::string &to)
{
    std::string target = to;
    // For example, if general.1 exists the next try is general.1.1, then general.1.2, and so on,
    // giving up with -1 after 1000 tries.
    for (int n = 1; n <= 1000; n++) {
        if (renameat2(AT_FDCWD, from, AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        // Where RENAME_NOREPLACE is unsupported, the rename is done only if lstat finds no file; a
        // taken name moves on to the next suffix.
        if (errno == EINVAL || errno == ENOSYS) {
            // File systems without the flag: check, then rename.
            struct stat st;
            if (lstat(target.c_str(), &st) != 0 && errno == ENOENT)
                return rename(from, target.c_str());
        } else if (errno != EEXIST) {
            return -1;
        }
        target = to + "." + std::to_string(n);
    }
    return -1;
}

bool file_nonempty(const char *path, struct stat *st) { return path && stat(path, st) == 0 && st->st_size > 0; }

void log_rotate_file_by_time(const char *path, const char *suffix)
{
    struct stat st;
    // Missing or empty files are not rotated, so no empty dated files appear.
    if (!file_nonempty(path, &st))
        return;
    rename_keeping(path, std::string(path) + "." + suffix);
}

void log_rotate_locked_queue_by_time(logqueue_t *entry, const char *suffix)
{
    // Closing first makes the next logqueue_open create a fresh file under the original name.
    logqueue_close(entry);
    log_rotate_file_by_time(entry->logfile, suffix);
    // The debug file follows time rotation only when it has no size limit of its own; with one,
    // log_rotate handles it by size.
    if (rotate_params_debug.size == 0)
        log_rotate_file_by_time(entry->logfile2, suffix);
    // With opened_at zeroed, lastused is whatever lastwrite_at holds, so the idle check in
    // logqueue_open starts from the last write.
    entry->opened_at = 0;
}

// Decides whether the period of t has ended; a non-empty suffix means rotate.
void log_update_time_rotation(const rotate_params_t *settings, vbuf_t *suffix, time_t *t, time_t now)
{
    time_t local = now + current_gmt_offset;
    // The first call only records the current period.
    if (*t == 0) {
        *t = local;
        return;
    }
    int i = settings->secs;
    // With secs 86400, *t 172799 and local 172800, 172799/86400 is 1 and 172800/86400 is 2, so a
    // new day has begun and the rotation runs; values in the same period return here.
    if (i <= 0 || *t / i >= local / i)
        return;
    // The suffix names the period that just ended, taken from the old *t; the offset is then
    // refreshed so a daylight-saving change counts from the next period.
    log_create_rotation_suffix(*t, i, suffix);
    *t = local;
    current_gmt_offset = local_gmt_offset(now);
}

// Rotates a visited record's files by time, or when old at start-up.
void rotate_visited(const void *name, const void *arg, std::initializer_list<int> facilities)
{
    // arg is a log_rotate_visit_t. With a suffix the files are rotated by time now; without one
    // the start-up check rotates them only if they are old.
    auto *visit = static_cast<const log_rotate_visit_t *>(arg);
    if (!name || !visit)
        return;
    for (int facility : facilities) {
        if (visit->suffix)
            log_rotate_queue_by_time(facility, static_cast<const char *>(name), visit->suffix);
        else
            log_rotate_queue_if_old(facility, static_cast<const char *>(name), visit->interval, visit->now_local);
    }
}

// What one call writes, and how.
struct log_call_t {
    // Level and facility bits, split with LOG_LEVEL_MASK and LOG_FACILITY_MASK.
    int flags;
    const char *name;               // file name part of named facilities
    const rotate_params_t *rotate;  // size settings of this file, or NULL
    bool capture;                   // may be captured by log_capture
};

void log_capture_line(const char *fmt, va_list ap)
{
    va_list aq;
    va_copy(aq, ap);
    char *text = nullptr;
    // The caller's format is captured without the prefix; the vasprintf buffer becomes owned by
    // savedlogs.
    if (vasprintf(&text, fmt, aq) >= 0)
        pbuf_append(savedlogs, text);
    va_end(aq);
}

void log_write(const log_call_t &call, const char *fmt, va_list ap)
{
    int level = call.flags & LOG_LEVEL_MASK;
    int facility = call.flags & LOG_FACILITY_MASK;

    char stackbuf[1024];
    vbuf_t line;
    vbuf_initbuf(&line, stackbuf, sizeof(stackbuf));

    bool general_rotated = false;
    mutex_lock(loglock);
    // Checked again under the lock, because logserver_free may have cleared the map after the
    // lock-free check in the caller.
    TCMAP *map = logqueues.load(std::memory_order_acquire);
    if (!map) {
        mutex_unlock(loglock);
        return;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t now = tv.tv_sec;
    char prefix[32];
    vbuf_append2(&line, prefix, format_prefix(prefix, tv, logyear));
    // Time rotation runs before the file is looked up, so the line goes into the new period's
    // file.
    log_rotate_bytime(now);

    if (facility_has_threadid(facility)) {
        pthread_t self = pthread_self();
        unsigned char idbytes[8] = {};
        // Up to eight bytes of the thread handle are copied, zero padded, and written as hex
        // between bars.
        memcpy(idbytes, &self, sizeof(self) < sizeof(idbytes) ? sizeof(self) : sizeof(idbytes));
        vbuf_appendbyte(&line, '|');
        vbuf_appendhex2(&line, idbytes, sizeof(idbytes));
        vbuf_append(&line, "| ");
    }
    // DLR and SAT are folded into general only after the thread-id choice, so that choice still
    // uses the original facility.
    if (facility == LOG_FACILITY_DLR || facility == LOG_FACILITY_SAT)
        facility = LOG_FACILITY_GENERAL;
    if (facility_has_levelname(facility) && level <= LOG_LEVEL_DEBUG2)
        vbuf_append2(&line, levelnames[level], 9);
    // The prefix, thread id and level name hold no '%', so the whole buffer can serve as the
    // format for the caller's arguments.
    vbuf_append(&line, fmt);
    const char *linefmt = vbuf_tostring(&line);

    if (logstdout) {
        va_list aq;
        va_copy(aq, ap);
        vfprintf(stdout, linefmt, aq);
        flush_stdout();
        va_end(aq);
    }
    // Only WARNING and more severe lines are captured, and only when the call allows capture.
    if (savedlogs && call.capture && level <= LOG_LEVEL_WARNING)
        log_capture_line(fmt, ap);

    logqueue_t *entry = log_findqueue(facility, facility_is_named(facility) ? call.name : nullptr);
    if (entry) {
        if (logqueue_open(entry, level, now)) {
            // The debug file gets every level once debug is on, while the general file keeps INFO
            // and more severe lines only.
            if (facility_is_general(facility)) {
                if (debug_enabled && entry->fp2)
                    write_stream(entry->fp2, linefmt, ap);
                if (level <= LOG_LEVEL_INFO && entry->fp)
                    write_stream(entry->fp, linefmt, ap);
            } else if (entry->fp) {
                write_stream(entry->fp, linefmt, ap);
            }
            entry->lastwrite_at = now;
        }
        // Size rotation runs after the write while the entry lock is still held; the file is
        // renamed only after it has grown past the limit.
        int rotated = log_rotate(entry, now, call.rotate);
        general_rotated = rotated && facility == LOG_FACILITY_GENERAL;
        mutex_unlock(&entry->lock);
    }
    mutex_unlock(loglock);
    vbuf_freeptr(&line);

    // Runs after both locks are released, because xlog enters log_write and takes loglock again;
    // it writes a version line at the top of the new general file.
    if (general_rotated) {
        char verbuf[256];
        slice_t ver = version_get(verbuf, "8.1.5");
        slice_t os = version_getos();
        xlog(LOG_LEVEL_DEBUG, "zuvd running (version %.*s, %.*s)\n", static_cast<int>(ver.len), ver.ptr,
             static_cast<int>(os.len), os.ptr);
    }
}

// Level check without the lock for the common case: the per-thread level
// decides alone unless a DLR, SAT or profiling threshold could let it pass.
inline bool log_passes(int flags)
{
    // Smaller level numbers are more severe, so a level at or under the thread threshold always
    // passes.
    if ((flags & LOG_LEVEL_MASK) <= thread_loglevel)
        return true;
    int facility = flags & LOG_FACILITY_MASK;
    if (facility != LOG_FACILITY_DLR && facility != LOG_FACILITY_SAT && facility != LOG_FACILITY_PROFILING)
        return false;
    // log_should_log takes loglock, so only DLR, SAT and profiling lines above the thread
    // threshold pay for the lock.
    return log_should_log(flags) != 0;
}

// A relaxed load is enough here because log_write checks the map again under loglock.
inline bool log_active() { return logqueues.load(std::memory_order_relaxed) != nullptr; }

bool log_cb_passes(log_callback_t callback, const void *obj, int flags)
{
    if (log_passes(flags))
        return true;
    // The callback can admit a line the level check rejected, but cannot block one the level check
    // passed.
    return callback && callback(obj, flags) != 0;
}

// Connector and pdu lines keep their own size settings when they set any.
const rotate_params_t *own_rotation(int flags, const rotate_params_t *rp)
{
    int facility = flags & LOG_FACILITY_MASK;
    // Connector settings with size 0 and secs 0 return NULL, which makes log_rotate use
    // global_rotate_params.
    if ((facility == LOG_FACILITY_CONNECTOR || facility == LOG_FACILITY_PDU) && rp && (rp->size > 0 || rp->secs > 0))
        return rp;
    return nullptr;
}

}  // namespace

void log_rotate_queue_by_time(int facility, const char *name, const char *suffix)
{
    logqueue_t *entry = log_findqueue(facility, name);
    if (!entry)
        return;
    // Recording the global turnover time holds off size rotation of this entry in log_rotate until
    // a later second.
    entry->rotated_at = rotated_at;
    log_rotate_locked_queue_by_time(entry, suffix);
    mutex_unlock(&entry->lock);
}

void log_rotate_queue_if_old(int facility, const char *name, int interval, time_t now_local)
{
    logqueue_t *entry = log_findqueue(facility, name);
    if (!entry)
        return;
    struct stat st;
    if (interval > 0 && file_nonempty(entry->logfile, &st)) {
        // The file's modification time is moved to local time so its period can be compared with
        // now_local.
        time_t mlocal = st.st_mtime + current_gmt_offset;
        // With interval 86400, a file written yesterday has a smaller quotient than now, so it is
        // renamed with a suffix built from its own period.
        if (static_cast<int>(mlocal / interval) < static_cast<int>(now_local / interval)) {
            char tsbuf[32];
            vbuf_t suffix;
            vbuf_initbuf(&suffix, tsbuf, sizeof(tsbuf));
            log_create_rotation_suffix(mlocal, interval, &suffix);
            entry->rotated_at = now_local;
            log_rotate_locked_queue_by_time(entry, vbuf_tostring(&suffix));
            vbuf_freeptr(&suffix);
        }
    }
    mutex_unlock(&entry->lock);
}

void log_set_rotate_walk(log_rotate_walk_t walk) { rotate_walk.store(walk); }

void xlog(int flags, const char *fmt, ...)
{
    if (!log_active() || !log_passes(flags))
        return;
    va_list ap;
    va_start(ap, fmt);
    // xlog never passes a name, so named facilities logged through it all share the entry keyed
    // without a name.
    log_write({flags, nullptr, nullptr, true}, fmt, ap);
    va_end(ap);
}

void xlog_cb(log_callback_t callback, const void *obj, const rotate_params_t *rotate_params, int flags, const char *fmt,
             ...)
{
    if (!log_active() || !log_cb_passes(callback, obj, flags))
        return;
    va_list ap;
    va_start(ap, fmt);
    // Only connector and pdu lines keep their own rotation settings; all others rotate with the
    // global settings.
    log_write({flags, nullptr, own_rotation(flags, rotate_params), true}, fmt, ap);
    va_end(ap);
}

void xlog_cb2(log_callback_t callback, const void *obj, const char *name, int flags, const char *fmt, ...)
{
    if (!log_active() || !log_cb_passes(callback, obj, flags))
        return;
    va_list ap;
    va_start(ap, fmt);
    log_write({flags, name, nullptr, true}, fmt, ap);
    va_end(ap);
}

void xlog_cb3(log_callback_t callback, const void *obj, const vbuf_t *name, const rotate_params_t *rotate_params,
              int flags, const char *fmt, ...)
{
    if (!log_active() || !log_cb_passes(callback, obj, flags))
        return;
    va_list ap;
    va_start(ap, fmt);
    log_write({flags, name ? vbuf_tostring(name) : nullptr, own_rotation(flags, rotate_params), true}, fmt, ap);
    va_end(ap);
}

void xlog_group(const char *name, const char *fmt, ...)
{
    // Group lines skip the level check and are always written at INFO, and they are never
    // captured.
    if (!log_active())
        return;
    va_list ap;
    va_start(ap, fmt);
    log_write({LOG_FACILITY_GROUP | LOG_LEVEL_INFO, name, nullptr, false}, fmt, ap);
    va_end(ap);
}

void xlog_torv(const log_torv_client_t *client, int level, const char *fmt, ...)
{
    // The client's own level decides, not the thread threshold; a NULL client writes nothing.
    if (!log_active() || !client || client->loglevel < (level & LOG_LEVEL_MASK))
        return;
    // Bits of level under the 0xD0 mask are kept next to the TORV facility and the level.
    int flags = (level & 0xD0) | LOG_FACILITY_TORV | (level & LOG_LEVEL_MASK);
    va_list ap;
    va_start(ap, fmt);
    log_write({flags, vbuf_tostring(&client->name), nullptr, true}, fmt, ap);
    va_end(ap);
}

// A named subsystem's line: its own facility, or 0xF0 when `level` has `redirect_bit`.
static void log_named_facility(const char *name, int level, int redirect_bit, int facility, const char *fmt, va_list ap)
{
    // When the line is redirected, the name no longer matters, because 0xF0 is a general facility
    // and is not keyed by name.
    if ((level & redirect_bit) != 0)
        facility = 0xF0;
    log_write({facility | (level & LOG_LEVEL_MASK), name, nullptr, true}, fmt, ap);
}

void xlog_throttle(const char *name, int level, const char *fmt, ...)
{
    if (!log_active())
        return;
    va_list ap;
    va_start(ap, fmt);
    log_named_facility(name, level, 0x20, LOG_FACILITY_THROTTLE, fmt, ap);
    va_end(ap);
}

void xlog_http(const char *name, int level, const char *fmt, ...)
{
    if (!log_active())
        return;
    va_list ap;
    va_start(ap, fmt);
    log_named_facility(name, level, 0x10, LOG_FACILITY_HTTP, fmt, ap);
    va_end(ap);
}

// outstr is written as given, with no prefix, thread id or level name; time rotation runs before
// the write and size rotation after it.
void xlogconnector(int flag, const char *name, const rotate_params_t *rotate_params, const char *outstr, time_t now)
{
    if (!log_active() || !outstr)
        return;
    int facility = flag & LOG_FACILITY_MASK;
    mutex_lock(loglock);
    if (!logqueues.load(std::memory_order_acquire)) {
        mutex_unlock(loglock);
        return;
    }
    if (logstdout) {
        fputs(outstr, stdout);
        flush_stdout();
    }
    logqueue_t *entry = log_findqueue(facility, name);
    if (entry) {
        log_rotate_queue_if_needed(entry, now, rotate_params);
        if (logqueue_open(entry, flag & LOG_LEVEL_MASK, now) && entry->fp) {
            flockfile(entry->fp);
            fputs(outstr, entry->fp);
            if (flush_wanted())
                fflush(entry->fp);
            funlockfile(entry->fp);
            entry->lastwrite_at = now;
        }
        log_rotate(entry, now, rotate_params);
        mutex_unlock(&entry->lock);
    }
    mutex_unlock(loglock);
}

int log_should_log(int flags)
{
    int level = flags & LOG_LEVEL_MASK;
    int facility = flags & LOG_FACILITY_MASK;
    int pass = 0;
    mutex_lock(loglock);
    // The facility-specific thresholds are tried first, and any line can still pass on the calling
    // thread's level.
    if (facility == LOG_FACILITY_PROFILING && profiling_enabled)
        pass = 1;
    else if (facility == LOG_FACILITY_SAT && sat_loglevel >= level)
        pass = 1;
    else if (facility == LOG_FACILITY_DLR && dlr_loglevel >= level)
        pass = 1;
    else if (thread_loglevel >= level)
        pass = 1;
    mutex_unlock(loglock);
    return pass;
}

int log_gettime(char *buf, time_t *now)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    mutex_lock(loglock);
    int withyear = logyear;
    mutex_unlock(loglock);
    // buf must hold at least 32 bytes, the size format_prefix gives snprintf.
    int n = format_prefix(buf, tv, withyear);
    if (now)
        *now = tv.tv_sec;
    // The count includes the terminating NUL.
    return n + 1;
}

void logserver_alloc()
{
    // A second call while the map exists does nothing.
    if (logqueues.load())
        return;
    loglock = mutex_create();
    const char *env = getenv("ZUVLOGDIR");
    log_dir = env ? xstrdup(env) : nullptr;
    logdir_settled = false;
    time_t now = time(nullptr);
    current_gmt_offset = local_gmt_offset(now);
    // Seeds the global rotation with start-up time, so the first period check compares against
    // start-up.
    rotated_at = now + current_gmt_offset;
    // Stored last, with release ordering, so a thread that sees the map through an acquire load
    // also sees loglock and the fields set above.
    logqueues.store(tcmapnew(), std::memory_order_release);
}

void logserver_free()
{
    mutex_lock(loglock);
    // Swapping NULL in under the lock makes concurrent log_write calls return early; each entry
    // then closes its files and is freed.
    TCMAP *map = logqueues.exchange(nullptr);
    if (map) {
        tcmapiterinit(map);
        int ksize = 0;
        const void *key;
        while ((key = tcmapiternext(map, &ksize)) != nullptr) {
            logqueue_t *entry = log_get_from_map(map, std::string(static_cast<const char *>(key), ksize));
            logqueue_destroy(entry);
        }
        tcmapdel(map);
    }
    mutex_unlock(loglock);
    mutex_free(loglock);
    loglock = nullptr;
    klv_free(log_dir);
    log_dir = nullptr;
    logdir_settled = false;
    logdir_path.clear();
}

void logserver_initvalues(const dynconf3_t *conf)
{
    mutex_lock(loglock);
    // Zeroed settings turn off size and time rotation until log_update_rotate_values runs.
    global_rotate_params = {};
    flushlogs = dynconf3_get_long_value(conf, CONF_NOLOGSERVER, 0) > 0;
    logyear = dynconf3_get_long_value(conf, CONF_LOGYEAR, 1) > 0;
    mutex_unlock(loglock);
}

void log_setlevels(const dynconf3_t *conf, int fromcmd, int first)
{
    // When fromcmd and first are both set, nothing changes.
    if (fromcmd && first)
        return;
    mutex_lock(loglock);
    // CONF_DEBUG forces DEBUG2; the three facility levels default to whatever xloglevel ends up
    // as.
    if (dynconf3_get_long_value(conf, CONF_DEBUG, 0) > 0)
        xloglevel = LOG_LEVEL_DEBUG2;
    else
        xloglevel = static_cast<int>(dynconf3_get_long_value(conf, CONF_LOGLEVEL, LOG_LEVEL_INFO));
    cc_loglevel = static_cast<int>(dynconf3_get_long_value(conf, CONF_GENERAL_CONNECTOR_LOGLEVEL, xloglevel));
    dlr_loglevel = static_cast<int>(dynconf3_get_long_value(conf, CONF_DLR_LOGLEVEL, xloglevel));
    sat_loglevel = static_cast<int>(dynconf3_get_long_value(conf, CONF_SAT_LOGLEVEL, xloglevel));
    if (xloglevel > LOG_LEVEL_INFO || cc_loglevel > LOG_LEVEL_INFO || dlr_loglevel > LOG_LEVEL_INFO ||
        sat_loglevel > LOG_LEVEL_INFO)
        debug_enabled = 1;
    thread_loglevel = xloglevel;
    mutex_unlock(loglock);
    // Logged after unlocking, because xlog takes loglock itself.
    xlog(LOG_LEVEL_DEBUG, "%s: loglevels %d/%d/%d/%d\n", __func__, xloglevel, cc_loglevel, dlr_loglevel, sat_loglevel);
}

void log_enable_flushlogs() { flushlogs_forced = 0; }

void logserver_flush()
{
    xlog(LOG_LEVEL_DEBUG, "%s: enter\n", __func__);
    mutex_lock(loglock);
    TCMAP *map = logqueues.load();
    if (map) {
        time_t now = time(nullptr);
        tcmapiterinit(map);
        int ksize = 0;
        const void *key;
        while ((key = tcmapiternext(map, &ksize)) != nullptr) {
            logqueue_t *entry = log_get_from_map(map, std::string(static_cast<const char *>(key), ksize));
            if (!entry)
                continue;
            mutex_lock(&entry->lock);
            if (entry->fp) {
                fflush(entry->fp);
                entry->lastflush_at = now;
            }
            if (entry->fp2)
                fflush(entry->fp2);
            mutex_unlock(&entry->lock);
        }
        // A flush also counts as a chance to run the global time rotation.
        log_rotate_bytime(now);
    }
    mutex_unlock(loglock);
}

int getloglevelfromstr(const char *s)
{
    if (!s)
        return -1;
    xlog(LOG_LEVEL_DEBUG, "Parsing log level `%s'\n", s);
    static const struct {
        const char *name;
        int level;
    } names[] = {{"DEBUG2", 6}, {"DEBUG", 5}, {"INFO", 4}, {"WARNING", 3}, {"ERROR", 2}, {"CRITICAL", 1}};
    for (const auto &n : names)
        if (strcmp(s, n.name) == 0)
            return n.level;
    // An unknown name gives WARNING and NULL gives -1; FATAL is not in the table, so it also gives
    // WARNING.
    return LOG_LEVEL_WARNING;
}

void log_capture()
{
    mutex_lock(loglock);
    // Calling again while capturing keeps the existing buffer.
    if (!savedlogs)
        savedlogs = pbuf_create(100, 0, nullptr);
    mutex_unlock(loglock);
}

pbuf_t *log_get_captured()
{
    mutex_lock(loglock);
    // Ownership of the buffer passes to the caller, and capturing stops until log_capture runs
    // again.
    pbuf_t *captured = savedlogs;
    savedlogs = nullptr;
    mutex_unlock(loglock);
    return captured;
}

void log_lock(const char *) { mutex_lock(loglock); }

void log_unlock(const char *) { mutex_unlock(loglock); }

// ---- registry and file entries ----

logqueue_t *log_findqueue(int facility, const char *name)
{
    // Returns the entry with its lock held, so the caller must unlock it; the creation and insert
    // below change the map, so the callers here hold loglock.
    TCMAP *map = logqueues.load(std::memory_order_acquire);
    if (!map)
        return nullptr;
    std::string key = log_mapkey(facility, name);
    logqueue_t *entry = log_get_from_map(map, key);
    if (!entry) {
        entry = logqueue_create(facility, facility_is_named(facility) ? name : nullptr);
        // The map keeps a copy of the pointer value, and logserver_free later destroys the entry
        // it points to.
        tcmapput(map, key.data(), static_cast<int>(key.size()), &entry, sizeof(entry));
    }
    mutex_lock(&entry->lock);
    return entry;
}

int logqueue_open(logqueue_t *entry, int level, time_t now)
{
    if (!entry->logfile)
        return 0;
    // For example, with lastwrite_at 100 and now 106 the gap of 6 exceeds LOG_IDLE_SECS, so the
    // streams are closed and reopened by name.
    time_t lastused = entry->lastwrite_at > entry->opened_at ? entry->lastwrite_at : entry->opened_at;
    if ((entry->fp || entry->fp2) && now - lastused > LOG_IDLE_SECS)
        logqueue_close(entry);
    bool opened = false;
    if (!entry->fp) {
        entry->fp = fopen(entry->logfile, "a");
        if (!entry->fp)
            return 0;
        opened = true;
    }
    if (facility_is_general(entry->facility)) {
        // One general line above INFO turns debug on for the rest of the run, and the debug file
        // opens.
        if (level > LOG_LEVEL_INFO)
            debug_enabled = 1;
        if (debug_enabled && !entry->fp2 && entry->logfile2) {
            entry->fp2 = fopen(entry->logfile2, "a");
            if (!entry->fp2)
                return 0;
            opened = true;
        }
    }
    if (opened) {
        entry->opened_at = now;
        // lastwrite_at is zeroed so that the idle time is measured from this open.
        entry->lastwrite_at = 0;
        entry->lastflush_at = 0;
    }
    return 1;
}

void logqueue_close(logqueue_t *entry)
{
    if (!entry)
        return;
    if (entry->fp) {
        fclose(entry->fp);
        entry->fp = nullptr;
    }
    if (entry->fp2) {
        fclose(entry->fp2);
        entry->fp2 = nullptr;
    }
}

void logqueue_unlock_ptr(logqueue_t **entry)
{
    if (entry && *entry) {
        mutex_unlock(&(*entry)->lock);
        *entry = nullptr;
    }
}

// ---- rotation ----

void log_update_rotate_values(const dynconf3_t *conf)
{
    // Default size and count that apply when the setting is missing or fails to parse; secs 0
    // means no time rotation.
    rotate_params_t parsed = {0, static_cast<off_t>(1073741824), 10};
    log_update_rotate_values2(conf, CONF_ROTATELOGS, "ROTATELOGS", &parsed);
    mutex_lock(loglock);
    global_rotate_params = parsed;
    mutex_unlock(loglock);
    log_update_rotate_values2(conf, CONF_ROTATELOGS_DEBUG, "ROTATELOGS_DEBUG", &parsed);
    mutex_lock(loglock);
    // When the debug setting asks for time rotation, the debug file follows the global settings
    // instead.
    rotate_params_debug = parsed.secs > 0 ? global_rotate_params : parsed;
    mutex_unlock(loglock);
}

int log_update_rotate_values2(const dynconf3_t *conf, conf_name_t key, const char *parameter, rotate_params_t *parsed)
{
    vbuf_t text;
    vbuf_init0(&text);
    dynconf3_get_vbuf(conf, key, &text);
    int n = 0;
    // Returns 0 and leaves parsed untouched when the setting is empty.
    if (vbuf_length(&text) > 0)
        n = log_parse_rotate_values(parameter, &text, parsed);
    vbuf_freeptr(&text);
    return n;
}

int log_parse_rotate_values(const char *parameter, const vbuf_t *text, rotate_params_t *parsed)
{
    off_t vals[2] = {0, 0};
    int nvals = 0;
    char unit = 0;
    if (dynconf_parse_rotate_values(parameter, text, vals, &nvals, &unit) != 0)
        return 0;
    // One value is an interval: if dynconf_time_unit returns 3600 for the unit, a value of 2
    // becomes 7200 seconds and size rotation is turned off.
    if (nvals == 1) {
        long long secs = 0;
        // A product beyond int would wrap into a nonsense interval.
        if (__builtin_mul_overflow(static_cast<long long>(vals[0]), static_cast<long long>(dynconf_time_unit(unit)),
                                   &secs) ||
            secs < INT32_MIN || secs > INT32_MAX)
            return 0;
        parsed->secs = static_cast<int>(secs);
        parsed->size = 0;
        xlog(LOG_LEVEL_DEBUG, "%s: rotatelogseconds = %d\n", parameter, parsed->secs);
    } else if (nvals == 2) {
        off_t size = 0;
        // Two values are a size times the size unit and a file count; on overflow parsed is left
        // unchanged and 0 is returned.
        if (__builtin_mul_overflow(vals[0], dynconf_size_unit(unit), &size) || vals[1] < INT32_MIN ||
            vals[1] > INT32_MAX)
            return 0;
        parsed->size = size;
        parsed->count = static_cast<int>(vals[1]);
        parsed->secs = 0;
        xlog(LOG_LEVEL_DEBUG, "%s: rotatelogsize %lld rotatelogcount %d\n", parameter,
             static_cast<long long>(parsed->size), parsed->count);
    }
    return nvals;
}

int log_rotate(logqueue_t *entry, time_t now, const rotate_params_t *settings)
{
    if (!entry)
        return 0;
    int rotated = 0;
    // rotated_at < now allows at most one size rotation per second for each file.
    if (entry->rotated_at < now) {
        // Settings with size 0 fall back to the global size and count.
        const rotate_params_t *s = (settings && settings->size != 0) ? settings : &global_rotate_params;
        if (log_rotate_file(entry, entry->logfile, s)) {
            entry->rotated_at = now;
            rotated = 1;
        }
    }
    if (entry->logfile2 && entry->rotated_at2 < now && log_rotate_file(entry, entry->logfile2, &rotate_params_debug)) {
        entry->rotated_at2 = now;
        rotated = 1;
    }
    return rotated;
}

int log_rotate_file(logqueue_t *entry, const char *filename, const rotate_params_t *settings)
{
    if (!filename || !settings || settings->size <= 0)
        return 0;
    struct stat st;
    // A file exactly at the limit is kept; only a larger one rotates.
    if (stat(filename, &st) != 0 || st.st_size <= settings->size)
        return 0;
    logqueue_close(entry);
    std::string base(filename);
    // With count 3: .3 is deleted, .2 becomes .3, .1 becomes .2, and the live file becomes .1.
    unlink((base + "." + std::to_string(settings->count)).c_str());
    for (int n = settings->count - 1; n >= 1; n--) {
        std::string from = base + "." + std::to_string(n);
        if (access(from.c_str(), F_OK) == 0)
            rename_keeping(from.c_str(), base + "." + std::to_string(n + 1));
    }
    rename_keeping(filename, base + ".1");
    return 1;
}

void log_rotate_bytime(time_t now)
{
    if (global_rotate_params.secs <= 0)
        return;
    char tsbuf[32];
    vbuf_t suffix;
    vbuf_initbuf(&suffix, tsbuf, sizeof(tsbuf));
    // The three fixed files rotate here, and the walk then reaches the files kept per name by
    // modules above this one.
    log_update_time_rotation(&global_rotate_params, &suffix, &rotated_at, now);
    if (vbuf_length(&suffix) > 0) {
        const char *sfx = vbuf_tostring(&suffix);
        log_rotate_queue_by_time(LOG_FACILITY_GENERAL, nullptr, sfx);
        log_rotate_queue_by_time(LOG_FACILITY_PROFILING, nullptr, sfx);
        log_rotate_queue_by_time(LOG_FACILITY_MORVANE, nullptr, sfx);
        log_rotate_visit_t visit = {sfx, global_rotate_params.secs, rotated_at};
        if (log_rotate_walk_t walk = rotate_walk.load())
            walk(&visit);
    }
    vbuf_freeptr(&suffix);
}

int log_rotate_queue_if_needed(logqueue_t *entry, time_t now, const rotate_params_t *settings)
{
    if (!entry)
        return 0;
    // Connector settings without an interval fall back to the global interval; with neither there
    // is no time rotation.
    const rotate_params_t *s = (settings && settings->secs > 0) ? settings : &global_rotate_params;
    if (s->secs <= 0)
        return 0;
    char tsbuf[32];
    vbuf_t suffix;
    vbuf_initbuf(&suffix, tsbuf, sizeof(tsbuf));
    log_update_time_rotation(s, &suffix, &entry->rotated_at, now);
    int rotated = 0;
    if (vbuf_length(&suffix) > 0) {
        log_rotate_locked_queue_by_time(entry, vbuf_tostring(&suffix));
        rotated = 1;
    }
    vbuf_freeptr(&suffix);
    return rotated;
}

void log_check_time_rotation()
{
    time_t now = time(nullptr);
    time_t now_local = now + local_gmt_offset(now);
    xlog(LOG_LEVEL_DEBUG, "%s: enter at %ld\n", __func__, static_cast<long>(now_local));
    // Both the fixed queues and the walk run under loglock, so log_findqueue may create and insert
    // entries.
    mutex_lock(loglock);
    int interval = global_rotate_params.secs;
    if (logqueues.load()) {
        if (interval > 0) {
            log_rotate_queue_if_old(LOG_FACILITY_GENERAL, nullptr, interval, now_local);
            log_rotate_queue_if_old(LOG_FACILITY_PROFILING, nullptr, interval, now_local);
            log_rotate_queue_if_old(LOG_FACILITY_MORVANE, nullptr, interval, now_local);
        }
        // Records above may turn over by an interval of their own even
        // without a global one.
        log_rotate_visit_t visit = {nullptr, interval, now_local};
        if (log_rotate_walk_t walk = rotate_walk.load())
            walk(&visit);
    }
    mutex_unlock(loglock);
}

void log_create_rotation_suffix(time_t file_time, int interval, vbuf_t *tsbuf)
{
    if (!tsbuf || interval <= 0)
        return;
    // This moves back to the start of the period and into UTC. With interval 3600, file_time 7265
    // and offset 3600: 7265 - 65 - 3600 = 3600.
    time_t start = file_time - file_time % interval - current_gmt_offset;
    uint32_t before = tsbuf->len;
    gettimestamp(tsbuf, start);
    // For intervals of a day or longer, only the first eight characters that gettimestamp appended
    // are kept.
    if (interval >= 86400 && tsbuf->len >= before + 8)
        vbuf_truncateat(tsbuf, tsbuf->ptr + before + 8);
}

void log_rotate_bytime_plugin(void *plugin, const void *arg)
{
    // One plugin record owns files under three facilities, and all of them are rotated under the
    // same name.
    rotate_visited(plugin, arg, {LOG_FACILITY_PLUGIN, LOG_FACILITY_TORV, LOG_FACILITY_HTTP});
}

void log_rotate_bytime_dbprofile(void *profile, void *arg) { rotate_visited(profile, arg, {LOG_FACILITY_DB}); }

void log_rotate_bytime_group(void *group, void *arg) { rotate_visited(group, arg, {LOG_FACILITY_GROUP}); }

void log_rotate_bytime_throttling(void *throttle, void *arg) { rotate_visited(throttle, arg, {LOG_FACILITY_THROTTLE}); }

// The start-up visitors differ only by the visit record they are given
// (no suffix: rotate when old).
void log_rotate_bytime_plugin_if_old(void *plugin, const void *arg) { log_rotate_bytime_plugin(plugin, arg); }

void log_rotate_bytime_dbprofile_if_old(void *profile, void *arg) { log_rotate_bytime_dbprofile(profile, arg); }

void log_rotate_bytime_group_if_old(void *group, void *arg) { log_rotate_bytime_group(group, arg); }

void log_rotate_bytime_throttling_if_old(void *throttle, void *arg) { log_rotate_bytime_throttling(throttle, arg); }
