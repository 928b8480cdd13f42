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
