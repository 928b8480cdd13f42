// One line of a batch file: a recipient word, blanks, and the message text.
#pragma once

#include <cstddef>

#include "matcher.h"
#include "slice.h"

enum batchline_result_t : int {
    BATCHLINE_ERROR = -1,   // empty, or not a word followed by text
    BATCHLINE_BLANK = 0,    // only blanks: skipped
    BATCHLINE_MESSAGE = 1,  // recipient and message set
};

// Compiles the word-and-rest pattern into matcher: 0, or -1.
int batchline_init(regexp_matcher_t *matcher);

// Splits line (without its line feed) with a matcher from batchline_init.
// The slices point into the matcher's results and stay valid until its next
// match.
batchline_result_t batchline_parse(regexp_matcher_t *matcher, const char *line, size_t len, slice_t *recipient,
                                   slice_t *message);
