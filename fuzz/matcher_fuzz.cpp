// Matches fuzz input against every built-in pattern and checks that the
// results stay inside the subject.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "matcher.h"

namespace {

struct Matchers {
    regexp_matcher_t m[REGEXP_MATCHER_VALUE_SEMI_REST + 1]{};
    Matchers()
    {
        for (int i = 0; i <= REGEXP_MATCHER_VALUE_SEMI_REST; i++)
            if (matcher_init(&m[i], static_cast<regexp_matcher_pattern_t>(i)) != 0)
                abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Matchers matchers;
    if (size > 0xFFFFFF)
        return 0;
    // An exact-size heap copy: any read past the subject is an ASan report.
    std::vector<char> subject(data, data + size);
    const slice_t slice{static_cast<uint32_t>(size), size ? subject.data() : nullptr};
    for (regexp_matcher_t &m : matchers.m) {
        const int rc = matcher_match_slice(&m, slice);
        if (rc > MATCHER_RESULTS)
            abort();
        if (rc <= 0)
            continue;
        for (int i = 0; i < MATCHER_RESULTS; i++) {
            const vbuf_t *r = matcher_result_vbuf(&m, i);
            if (i >= rc && vbuf_value_set(r))
                abort();
            if (r->len > size || r->ptr[r->len] != 0)
                abort();
            if (r->len && !memmem(subject.data(), size, r->ptr, r->len))
                abort();
        }
        (void)matcher_result_host(&m);
        (void)matcher_result_port(&m);
        (void)matcher_result_int(&m, rc - 1, 0);
    }
    return 0;
}
