// Batch-file lines as zuvsend reads them: the split into recipient and
// message never reads past the line, always rebuilds it exactly and gives
// what the word-and-rest pattern gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "batchline.h"
#include "matcher.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool result_is(regexp_matcher_t *matcher, int i, slice_t s)
{
    const vbuf_t *v = matcher_result_vbuf(matcher, i);
    return static_cast<uint32_t>(vbuf_length(v)) == s.len && memcmp(vbuf_notnull(v), s.ptr, s.len) == 0;
}

void check_line(regexp_matcher_t *matcher, std::string_view line)
{
    slice_t to, text;
    batchline_result_t kind = batchline_parse(line.data(), line.size(), &to, &text);
    int rc = matcher_match_slice(matcher, slice_t{static_cast<uint32_t>(line.size()), line.data()});
    batchline_result_t want = rc >= 3 ? BATCHLINE_MESSAGE : rc >= 0 ? BATCHLINE_BLANK : BATCHLINE_ERROR;
    if (kind != want)
        abort();
    if (kind == BATCHLINE_MESSAGE && (!result_is(matcher, 1, to) || !result_is(matcher, 2, text)))
        abort();
    if (kind == BATCHLINE_ERROR)
        return;
    if (kind == BATCHLINE_BLANK) {
        for (char c : line)
            if (!is_space(c))
                abort();
        if (line.empty())
            abort();
        return;
    }
    std::string_view r(to.ptr, to.len), m(text.ptr, text.len);
    if (r.empty() || m.empty() || r.size() + m.size() >= line.size())
        abort();
    // The slices point into the line itself.
    if (r.data() != line.data() || m.data() + m.size() != line.data() + line.size())
        abort();
    for (char c : r)
        if (is_space(c))
            abort();
    std::string_view gap = line.substr(r.size(), line.size() - r.size() - m.size());
    for (char c : gap)
        if (!is_space(c))
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static regexp_matcher_t *matcher = [] {
        auto *m = new regexp_matcher_t;
        if (matcher_init(m, REGEXP_MATCHER_WORD_REST) != 0)
            abort();
        return m;
    }();
    // Cut as getline does: each line without its line feed.
    std::string_view all(reinterpret_cast<const char *>(data), size);
    while (!all.empty()) {
        size_t nl = all.find('\n');
        check_line(matcher, all.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        all.remove_prefix(nl + 1);
    }
    return 0;
}
