// Rotation of the log files by size (numbered copies) or by time (dated copies).
#pragma once

#include <cstdio>
#include <ctime>

#include "dynconf.h"
#include "log.h"
#include "mutex.h"

struct list_t;
struct connector_t;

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

// What the server hooks' visitors work with: the suffix of the period that
// ended (time rotation) or the interval and local now (start-up check).
struct log_rotate_visit_t {
    const char *suffix;
    int interval;
    time_t now_local;
};

// Visitors handed to plugin_foreach_ro, db_foreachprofile,
// connectorgroup_foreach and throttling_foreach, log lock held. The visited
// element is the plug-in's, profile's, group's or throttle's name
// (NUL-terminated); arg is a log_rotate_visit_t.
void log_rotate_bytime_plugin(void *plugin, const void *arg);
void log_rotate_bytime_dbprofile(void *profile, void *arg);
void log_rotate_bytime_group(void *group, void *arg);
void log_rotate_bytime_throttling(void *throttle, void *arg);
void log_rotate_bytime_plugin_if_old(void *plugin, const void *arg);
void log_rotate_bytime_dbprofile_if_old(void *profile, void *arg);
void log_rotate_bytime_group_if_old(void *group, void *arg);
void log_rotate_bytime_throttling_if_old(void *throttle, void *arg);

// Time rotation of the "torv." files of the clients of a connector's URL
// handlers, log lock held. Each element of urlhandlers is the handler's
// client pool (pool_t*), whose clients are log_torv_client_t records; a
// client is taken from the pool for the time of its rotation.
void log_rotate_urlhandlers(const connector_t *connector, const char *suffix);

// Registry and entry helpers shared by logging and rotation (log directory
// and registry must be set up; entries come back locked).
logqueue_t *log_findqueue(int facility, const char *name);
int logqueue_open(logqueue_t *entry, int level, time_t now);
void logqueue_close(logqueue_t *entry);
void logqueue_unlock_ptr(logqueue_t **entry);
