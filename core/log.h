// Level- and facility-tagged log lines, one file per facility and name.
#pragma once

#include <cstdarg>
#include <ctime>
#include <sys/types.h>

#include "vbuftype.h"

struct pbuf_t;

// Levels live in bits 0-3 of the log flags, facilities in bits 4-7.
constexpr int LOG_LEVEL_FATAL = 0;
constexpr int LOG_LEVEL_CRITICAL = 1;
constexpr int LOG_LEVEL_ERROR = 2;
constexpr int LOG_LEVEL_WARNING = 3;
constexpr int LOG_LEVEL_INFO = 4;
constexpr int LOG_LEVEL_DEBUG = 5;
constexpr int LOG_LEVEL_DEBUG2 = 6;

constexpr int LOG_FACILITY_GENERAL = 0x00;
constexpr int LOG_FACILITY_CONNECTOR = 0x10;
constexpr int LOG_FACILITY_TORV = 0x20;
constexpr int LOG_FACILITY_PLUGIN = 0x40;
constexpr int LOG_FACILITY_PDU = 0x50;
constexpr int LOG_FACILITY_DLR = 0x60;
constexpr int LOG_FACILITY_PROFILING = 0x70;
constexpr int LOG_FACILITY_SAT = 0x80;
constexpr int LOG_FACILITY_DB = 0x90;
constexpr int LOG_FACILITY_SERVICE = 0xA0;
constexpr int LOG_FACILITY_MORVANE = 0xB0;
constexpr int LOG_FACILITY_GROUP = 0xC0;
constexpr int LOG_FACILITY_THROTTLE = 0xD0;
constexpr int LOG_FACILITY_HTTP = 0xE0;

constexpr int LOG_LEVEL_MASK = 0x0F;
constexpr int LOG_FACILITY_MASK = 0xF0;

// Size of the time prefix with and without the year (trailing blank included).
constexpr int LOG_PREFIX_LEN_YEAR = 27;
constexpr int LOG_PREFIX_LEN_NOYEAR = 23;

// Rotation settings of one file or of the whole log (see logrotate.h).
struct rotate_params_t {
    int secs;    // time-rotation interval, 0 = none
    off_t size;  // rotate beyond this many bytes, 0 = none
    int count;   // numbered copies kept by size rotation
};

struct logqueue_t;  // one open log file entry (logrotate.h)
struct dynconf3_t;

// Lets a line through whatever the thresholds when it returns non-zero.
typedef int (*log_callback_t)(const void *obj, int flags);

// Client record of xlog_torv: its own level first, then its name.
struct log_torv_client_t {
    int loglevel;
    vbuf_t name;
};

extern const char levelnames[7][10];
extern const char mon[12][4];

extern thread_local int thread_loglevel;
extern int xloglevel;
extern int cc_loglevel;
extern int dlr_loglevel;
extern int sat_loglevel;

extern int logyear;
extern int flushlogs;
extern int flushlogs_forced;
extern int debug_enabled;

// Every call returns at once before logserver_alloc and after logserver_free.
// Only levels up to the calling thread's level pass (see log_should_log).
void xlog(int flags, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void xlog_cb(log_callback_t callback, const void *obj, const rotate_params_t *rotate_params, int flags, const char *fmt,
             ...) __attribute__((format(printf, 5, 6)));
void xlog_cb2(log_callback_t callback, const void *obj, const char *name, int flags, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void xlog_cb3(log_callback_t callback, const void *obj, const vbuf_t *name, const rotate_params_t *rotate_params,
              int flags, const char *fmt, ...) __attribute__((format(printf, 6, 7)));
void xlog_group(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void xlog_torv(const log_torv_client_t *client, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void xlog_throttle(const char *name, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void xlog_http(const char *name, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void xlogconnector(int flag, const char *name, const rotate_params_t *rotate_params, const char *outstr, time_t now);

int log_should_log(int flags);
int log_gettime(char *buf, time_t *now);

void logserver_alloc();
void logserver_free();
void logserver_initvalues(const dynconf3_t *conf);
void log_setlevels(const dynconf3_t *conf, int fromcmd, int first);
void log_enable_flushlogs();
void logserver_flush();
int getloglevelfromstr(const char *s);

void log_capture();
pbuf_t *log_get_captured();

void log_lock(const char *str);
void log_unlock(const char *str);
