// Batch-file lines as zuvsend reads them: the split into recipient and
// message never reads past the line and always rebuilds it exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "batchline.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void check_line(regexp_matcher_t *matcher, std::string_view line)
{
    slice_t to, text;
    batchline_result_t kind = batchline_parse(matcher, line.data(), line.size(), &to, &text);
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
    if (line.substr(0, r.size()) != r || line.substr(line.size() - m.size()) != m)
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
        if (batchline_init(m) != 0)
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
