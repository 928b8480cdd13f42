// One line of a batch file: a recipient word, blanks, and the message text.
#pragma once

#include <cstddef>

#include "slice.h"

enum batchline_result_t : int {
    BATCHLINE_ERROR = -1,   // empty, or not a word followed by text
    BATCHLINE_BLANK = 0,    // only blanks: skipped
    BATCHLINE_MESSAGE = 1,  // recipient and message set
};

// Splits line (without its line feed) as the anchored word-and-rest pattern
// (REGEXP_MATCHER_WORD_REST) does. The slices point into line.
batchline_result_t batchline_parse(const char *line, size_t len, slice_t *recipient, slice_t *message);
