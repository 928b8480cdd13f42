// Differential check of the configuration line classifier: its alternative
// and every group span must equal what PCRE2 gives for the pattern itself.
#include <cstdint>
#include <cstdlib>

#include "dynconf3.h"
#include "pcre2util.h"

namespace {

struct pattern_t {
    pcre2_code *code = nullptr;
    pcre2_match_data *md = nullptr;
    pcre2_match_context *mc = nullptr;
    pattern_t()
    {
        int err = 0;
        PCRE2_SIZE off = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(DC3_LINE_PATTERN), PCRE2_ZERO_TERMINATED, 0, &err, &off,
                             nullptr);
        md = pcre2_match_data_create(30, nullptr);
        mc = pcre2_match_context_create(nullptr);
        // Inputs here are short: PCRE2 may take its quadratic time.
        pcre2_set_match_limit(mc, 0xFFFFFFFFu);
        pcre2_set_depth_limit(mc, 0xFFFFFFFFu);
        if (code == nullptr || md == nullptr || mc == nullptr)
            abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static pattern_t p;
    const char *line = reinterpret_cast<const char *>(data);
    int rc = pcre2_match(p.code, reinterpret_cast<PCRE2_SPTR>(line), size, 0, PCRE2_ANCHORED, p.md, p.mc);
    dc3_line_match_t m;
    int mine = dc3_match_line(line, size, &m);
    if (rc != mine)
        abort();
    const PCRE2_SIZE *o = pcre2_get_ovector_pointer(p.md);
    for (int g = 0; g < DC3_LINE_GROUPS; g++) {
        size_t s = g < rc && o[2 * g] != PCRE2_UNSET ? o[2 * g] : DC3_UNSET;
        size_t e = g < rc && o[2 * g + 1] != PCRE2_UNSET ? o[2 * g + 1] : DC3_UNSET;
        if (s != m.start[g] || e != m.end[g])
            abort();
    }
    return 0;
}
