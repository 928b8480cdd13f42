// A compiled regular expression with the capture texts of its last match.
#pragma once

#include <cstddef>

#include "pcre2util.h"
#include "slice.h"
#include "vbuftype.h"

// The built-in line shapes of the configuration files.
enum regexp_matcher_pattern_t : int {
    REGEXP_MATCHER_ACLENTRY = 0,
    REGEXP_MATCHER_HOST_PORT = 1,
    REGEXP_MATCHER_MAPPING_ENTRY = 2,
    REGEXP_MATCHER_ROUTE_PREFIX = 3,
    REGEXP_MATCHER_ROUTE_LIST = 4,
    REGEXP_MATCHER_USERLIST = 5,
    REGEXP_MATCHER_WORD_WORD = 6,
    REGEXP_MATCHER_WORD_REST = 7,
    REGEXP_MATCHER_KEY_EQ_VALUE = 8,
    REGEXP_MATCHER_KEY_EQ_VALUE_SEMI_REST = 9,
    REGEXP_MATCHER_LIST_HEAD = 10,
    REGEXP_MATCHER_VALUE_SEMI_REST = 11,
};

// Result 0 is the whole match, 1 to 15 the capture groups.
constexpr int MATCHER_RESULTS = 16;

struct regexp_matcher_t {
    pcre2_code *regexp = nullptr;
    vbuf_t results[MATCHER_RESULTS];

    regexp_matcher_t() = default;
    // The result buffers may point into their own inline storage.
    regexp_matcher_t(const regexp_matcher_t &) = delete;
    regexp_matcher_t &operator=(const regexp_matcher_t &) = delete;
};

int matcher_init(regexp_matcher_t *matcher, regexp_matcher_pattern_t pattern);
int matcher_init_regexp(regexp_matcher_t *matcher, const char *regexp);
void matcher_destroy(regexp_matcher_t *matcher);

// Anchored at the start of the subject; returns the number of result slots
// filled (at most 16) or PCRE2's negative result (-1: no match).
int matcher_match2(regexp_matcher_t *matcher, const char *subject, size_t len);
int matcher_match(regexp_matcher_t *matcher, const char *s);
int matcher_match_slice(regexp_matcher_t *matcher, slice_t slice);

vbuf_t *matcher_result_vbuf(regexp_matcher_t *matcher, int i);
const char *matcher_result(regexp_matcher_t *matcher, int i);
int matcher_result_int(regexp_matcher_t *matcher, int i, int def);
const char *matcher_result_host(regexp_matcher_t *matcher);
const char *matcher_result_port(regexp_matcher_t *matcher);

// What the patterns take for white space (\s): blank, tab, LF, VT, FF, CR.
// Readers that split the usual lines by hand instead of matching use it.
inline bool matcher_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
