#include "batchline.h"

int batchline_init(regexp_matcher_t *matcher) { return matcher_init(matcher, REGEXP_MATCHER_WORD_REST); }

batchline_result_t batchline_parse(regexp_matcher_t *matcher, const char *line, size_t len, slice_t *recipient,
                                   slice_t *message)
{
    *recipient = slice_t{0, ""};
    *message = slice_t{0, ""};
    // An empty slice never matches: an empty line is an error, unlike blanks.
    if (len > UINT32_MAX)
        return BATCHLINE_ERROR;
    int rc = matcher_match_slice(matcher, slice_t{static_cast<uint32_t>(len), line});
    if (rc < 0)
        return BATCHLINE_ERROR;
    // The blank-line alternative fills no group.
    if (rc < 3)
        return BATCHLINE_BLANK;
    *recipient = slice_from_vbuf(matcher_result_vbuf(matcher, 1));
    *message = slice_from_vbuf(matcher_result_vbuf(matcher, 2));
    if (recipient->len == 0 || message->len == 0)
        return BATCHLINE_ERROR;
    return BATCHLINE_MESSAGE;
}
