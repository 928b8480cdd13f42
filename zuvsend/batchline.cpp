#include "batchline.h"

#include <cstdint>
#include <cstring>

#include "matcher.h"

// The split that the word-and-rest pattern, anchored at the start, gives:
// "([^\s]+)\s+(.+)|\s*$". A regular-expression engine costs more than the
// rest of a message's road, so the pattern is followed by hand here; the
// tests hold the two to the same answers.
batchline_result_t batchline_parse(const char *line, size_t len, slice_t *recipient, slice_t *message)
{
    *recipient = slice_t{0, ""};
    *message = slice_t{0, ""};
    // An empty line is an error, unlike a line of blanks.
    if (len == 0 || len > UINT32_MAX)
        return BATCHLINE_ERROR;
    size_t word = 0;
    while (word < len && !matcher_is_space(line[word]))
        word++;
    if (word == 0) {
        for (size_t i = 0; i < len; i++)
            if (!matcher_is_space(line[i]))
                return BATCHLINE_ERROR;
        return BATCHLINE_BLANK;
    }
    if (word == len)
        return BATCHLINE_ERROR;
    size_t gap = word;
    while (gap < len && matcher_is_space(line[gap]))
        gap++;
    // The text starts after the blanks; when nothing follows them, the
    // blanks give back their last byte that is not a line feed ("." takes
    // any byte but that), keeping at least one blank before it.
    size_t start = gap;
    if (start == len) {
        do
            start--;
        while (start > word && line[start] == '\n');
        if (start == word)
            return BATCHLINE_ERROR;
    }
    const void *lf = memchr(line + start, '\n', len - start);
    size_t end = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - line) : len;
    *recipient = slice_t{static_cast<uint32_t>(word), line};
    *message = slice_t{static_cast<uint32_t>(end - start), line + start};
    return BATCHLINE_MESSAGE;
}
