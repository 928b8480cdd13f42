// Expected values of the log against received bytes: literals, "*",
// anchored patterns and macros that store or demand values the server chose.
#pragma once

#include <tcutil.h>

#include "instance.h"
#include "slice.h"

// The macro map: name -> stored bytes, for the whole run.
extern TCMAP *map;
// The current local year and the next one, as decimal text.
extern char year[12];
extern char next_year[12];
// Sets year and next_year from a year (the current one when 0).
void wiretest_set_year(int y);

int string_is_ok(int key, const char *keyname, slice_t expected, const instance_t *instance, slice_t received);
int string_compare_with_macros(const char *keyname, slice_t expected, const instance_t *instance, slice_t received);
int string_matches(slice_t expected, slice_t received);
// Frees the compiled patterns.
void wiretest_patterns_free(void);

struct entry_t;

// ---- comparison of a received PDU with the log's (clears all_ok on a
// mismatch) ----
void entry_compare_option_hux(entry_t *entry, instance_t *instance);
int entry_compare_hux_options(const hux_oh_t *expected, const instance_t *instance, const hux_oh_t *received);
void entry_compare_options_smpp(entry_t *entry, instance_t *instance);
int entry_compare_smpp_message(entry_t *entry, instance_t *instance);
void entry_compare_options_ucp(entry_t *entry, instance_t *instance);
void entry_compare_options_cimd2(entry_t *entry, instance_t *instance);
void entry_compare_options_ois(entry_t *entry, instance_t *instance);

// ---- the replay state machine ----
int instance_process(instance_t *instance, entry_t *entry);
int instance_process_idle(instance_t *instance, entry_t *entry);
int instance_process_connected(instance_t *instance, entry_t *entry);
int instance_send(instance_t *instance, entry_t *entry);
int instance_receive(instance_t *instance, entry_t *entry);
void instance_close_dialer(instance_t *instance);
const char *entry_opname(int operation);
// Parses the file's pending line, hands it to its connection and empties
// the pending line once consumed; 1 when consumed.
int entry_process(entry_t *entry, TCMAP *map);
// The time stamp of a log line in seconds, or -1 without one.
double entry_time(const vbuf_t *line);
// How long a wait for this line may take: the gap to the line before it
// in the log, plus 10 seconds.
int64_t entry_wait_ms(const entry_t *entry);
// The time stamp of the last consumed line (-1 before the first).
extern double replay_previous_time;
