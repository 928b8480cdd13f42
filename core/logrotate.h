// Rotation of the log files by size (numbered copies) or by time (dated copies).
#pragma once

#include <cstdio>
#include <ctime>

#include "dynconf.h"
#include "log.h"
#include "mutex.h"

struct list_t;

// One open log file entry.
struct logqueue_t {
    int facility;
    char *arg;       // the name, owned, or NULL
    char *logfile;   // full path, NULL when the log directory is unusable
    char *logfile2;  // path of the "debug" file (general facility only)
    list_t *queue;   // unused by logging
    mutex_t lock;
    FILE *fp;
    FILE *fp2;
    time_t opened_at;
    time_t rotated_at;
    time_t rotated_at2;
    time_t lastwrite_at;
    time_t lastflush_at;
};

extern rotate_params_t global_rotate_params;
extern rotate_params_t rotate_params_debug;
extern time_t rotated_at;  // local-time start of the current global period
extern int current_gmt_offset;

void log_update_rotate_values(const dynconf3_t *conf);
int log_update_rotate_values2(const dynconf3_t *conf, conf_name_t key, const char *parameter, rotate_params_t *parsed);
int log_parse_rotate_values(const char *parameter, const vbuf_t *text, rotate_params_t *parsed);
int log_rotate(logqueue_t *entry, time_t now, const rotate_params_t *settings);
int log_rotate_file(logqueue_t *entry, const char *filename, const rotate_params_t *settings);
void log_rotate_bytime(time_t now);
int log_rotate_queue_if_needed(logqueue_t *entry, time_t now, const rotate_params_t *settings);
void log_check_time_rotation();
// tsbuf receives YYYYMMDDhhmmss, or YYYYMMDD for intervals of a day or longer.
void log_create_rotation_suffix(time_t file_time, int interval, vbuf_t *tsbuf);

// What a rotation walk works with: the suffix of the period that ended (time
// rotation) or, from the start-up check, no suffix with the interval and the
// local now (rotate what is old).
struct log_rotate_visit_t {
    const char *suffix;
    int interval;
    time_t now_local;
};

// Time rotation of one file entry (found or created), log lock held: to the
// suffix of the period that ended, or, when its file is from a period before
// now_local's, to the suffix of the file's own period.
void log_rotate_queue_by_time(int facility, const char *name, const char *suffix);
void log_rotate_queue_if_old(int facility, const char *name, int interval, time_t now_local);

// The files of records kept above the log module (connectors, and the
// plug-ins, database profiles, groups and throttles of the server) turn over
// with the module's own: their keeper hands in one walk over them, called
// with the log lock held and a visit from log_rotate_bytime (suffix set, the
// global interval) or from log_check_time_rotation (no suffix, the global
// interval or 0). Until one is handed in, only the module's own files turn over.
typedef void (*log_rotate_walk_t)(const log_rotate_visit_t *visit);
void log_set_rotate_walk(log_rotate_walk_t walk);

// Visitors for the server's walks over plug-ins, database profiles, groups
// and throttles (plugin_foreach_ro, db_foreachprofile, connectorgroup_foreach,
// throttling_foreach), log lock held. The visited element is the record's
// name (NUL-terminated); arg is a log_rotate_visit_t.
void log_rotate_bytime_plugin(void *plugin, const void *arg);
void log_rotate_bytime_dbprofile(void *profile, void *arg);
void log_rotate_bytime_group(void *group, void *arg);
void log_rotate_bytime_throttling(void *throttle, void *arg);
void log_rotate_bytime_plugin_if_old(void *plugin, const void *arg);
void log_rotate_bytime_dbprofile_if_old(void *profile, void *arg);
void log_rotate_bytime_group_if_old(void *group, void *arg);
void log_rotate_bytime_throttling_if_old(void *throttle, void *arg);

// Registry and entry helpers shared by logging and rotation (log directory
// and registry must be set up; entries come back locked).
logqueue_t *log_findqueue(int facility, const char *name);
int logqueue_open(logqueue_t *entry, int level, time_t now);
void logqueue_close(logqueue_t *entry);
void logqueue_unlock_ptr(logqueue_t **entry);
