// The PDU log line as both readers take it: one pattern for the time stamp,
// the connection's display name and the kind of line, and the scanner of the
// "key:value" parameters behind the operation.
#pragma once

#include <cstddef>

#include "slice.h"

// Capture groups of the line pattern.
enum pduline_group_t {
    PDULINE_TIMESTAMP = 1,
    PDULINE_CONNECTOR = 2,
    PDULINE_INSTANCE = 3,
    PDULINE_CONNECTED_HOST = 4,
    PDULINE_CONNECTED_PORT = 5,
    PDULINE_INCOMING_HOST = 6,
    PDULINE_INCOMING_PORT = 7,
    PDULINE_INCOMING_REST = 8,
    PDULINE_DISCONNECTED = 9,
    PDULINE_DIRECTION = 10,
    PDULINE_OP = 11,
    PDULINE_OPNAME = 12,
    PDULINE_PARAMS = 13,
    PDULINE_GROUPS = 14,
};

// Match results: result 6 "Connected to", 9 "Incoming connection from",
// 10 "Disconnected from", 11 to 14 "Read"/"Write" (14: with parameters);
// below 4 the line is not a PDU log line.
constexpr int PDULINE_RESULT_CONNECTED = 6;
constexpr int PDULINE_RESULT_INCOMING = 9;
constexpr int PDULINE_RESULT_DISCONNECTED = 10;
constexpr int PDULINE_RESULT_PARAMS = 14;

struct pduline_t {
    int result;
    slice_t group[PDULINE_GROUPS];  // unset groups: ptr NULL, len 0
};

extern const char *const pduline_pattern;
extern const char *const pduline_params_pattern;

// Compiles the pattern on first use; 0 on success, else the PCRE2 error
// number with its text and position (for the caller's message).
int pduline_compile(int *errorcode, char *errtext, size_t errsize, long *errpos);
// Searches the line; the match result as PCRE2 gives it (negative: no match).
int pduline_match(const char *line, size_t len, pduline_t *out);
// The same for a line as the log readers hand them out, which holds no line
// feed (and so is not searched for one).
int pduline_match_line(const char *line, size_t len, pduline_t *out);
// The match of a "Read"/"Write" line that fits the pattern from its first
// byte, worked out by hand as the pattern would find it; -1 for every other
// line (the pattern decides those), else the result, as pduline_match
// gives it. pduline_match takes this path first while `pduline_quick` is
// set (the default; cleared, every line goes to the pattern).
int pduline_quick_match(const char *line, size_t len, pduline_t *out);
extern bool &pduline_quick;
// Whether the 27 bytes at s (all readable) have the time stamp's shape as the
// hand-made match takes it: "dddd-dd-dd dd:dd:dd.dddddd " with d a digit.
bool pduline_timestamp_shape(const char *s);
bool pduline_group_set(const pduline_t *m, int group);

// The next "key:value" pair at or behind *pos, as the parameter pattern
// finds it searching from *pos; *pos moves behind the match and the blanks
// after it. false when there is none.
bool pduline_next_param(const char *s, size_t len, size_t *pos, slice_t *key, slice_t *value);

// Instance number text of a line: the value when it is digits that fit an
// int (read with the given base as strtol does), else -1.
int pduline_instance(slice_t digits, int base);
