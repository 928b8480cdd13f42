// Rate-limited log of repeated messages, and a progress line logger.
#pragma once

#include <ctime>

struct vbuf_t;
struct connectorchild_t;

// One repeated message, kept by value in the map of texts.
struct periodic_entry_t {
    int count;     // occurrences since the last report
    int delta;     // current reporting interval in seconds, 5 to 86400
    int facility;  // facility bits of the message's log flags
    time_t after;  // monotonic time from which the next report is due
};

#define PERIODIC_DELTA_MIN 5
#define PERIODIC_DELTA_MAX 86400
// Bound of the map of texts; the least recently seen text is reported and
// dropped to make room.
#define PERIODIC_MAX_ENTRIES 4096

// Flag bits of periodic_entry_locked.
#define PERIODIC_OCCURRENCE 0x01
#define PERIODIC_REPORT_NOW 0x02

void periodic_init();
void periodic_entry(connectorchild_t *cc, int level, const vbuf_t *text);
void periodic_flush();
void periodic_clear();
void periodic_log(const char *title, const char *suffix);

// The same with the monotonic time given.
void periodic_entry2(connectorchild_t *cc, int level, const vbuf_t *text, time_t now);
void periodic_flush2(time_t now);
void periodic_log2(const char *title, const char *suffix, time_t now);

// Writes the first sighting of a connection's text (flags without a
// facility) by its connector's level and settings. The connection records
// hand it in; until then such a text is written as one without a connection.
typedef void (*periodic_connection_log_t)(connectorchild_t *cc, int flags, const char *text);
void periodic_set_connection_log(periodic_connection_log_t log);

// Number of texts in the map (0 before periodic_init).
int periodic_size();
// Copies the entry of a text into out; 1 when the text is known.
int periodic_lookup(const vbuf_t *text, periodic_entry_t *out);
