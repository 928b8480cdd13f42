// One PDU log line through both readers: zuvpdu's selection (with and
// without a client name) and zuvlfa's parsing and pairing, plus the
// parameter scanner against the parameter pattern itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The fuzz build has no library of the test tools: their sources come in
// here.
#include "average.cpp"
#include "pdusource.cpp"
#include "pduline.cpp"
#include "zuvlfa.cpp"
#include "zuvpdu.cpp"

namespace {

FILE *devnull()
{
    static FILE *f = [] {
        setenv("TZ", "UTC", 1);
        // Reports of the analyser go nowhere.
        FILE *null = fopen("/dev/null", "w");
        if (!freopen("/dev/null", "w", stdout))
            abort();
        return null;
    }();
    return f;
}

pcre2_code *params_pattern()
{
    static pcre2_code *re = [] {
        int err;
        PCRE2_SIZE off;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pduline_params_pattern), PCRE2_ZERO_TERMINATED, 0, &err, &off,
                             nullptr);
    }();
    return re;
}

void check_params(const char *s, size_t len)
{
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(params_pattern(), nullptr);
    size_t pos = 0, ref = 0;
    slice_t k, v;
    for (;;) {
        bool got = pduline_next_param(s, len, &pos, &k, &v);
        int rc = pcre2_match(params_pattern(), reinterpret_cast<PCRE2_SPTR>(s), len, ref, 0, md, nullptr);
        if (got != (rc > 0))
            abort();
        if (!got)
            break;
        const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
        if (k.ptr != s + ov[2] || k.len != ov[3] - ov[2] || v.ptr != s + ov[4] || v.len != ov[5] - ov[4] ||
            pos != ov[1])
            abort();
        ref = ov[1];
    }
    pcre2_match_data_free(md);
}

bool same_match(const pduline_t &a, const pduline_t &b)
{
    if (a.result != b.result)
        return false;
    for (int i = 0; i < PDULINE_GROUPS; i++)
        if (a.group[i].ptr != b.group[i].ptr || a.group[i].len != b.group[i].len)
            return false;
    return true;
}

// The hand-made match must be the pattern's match wherever it answers, and
// switching it off must change nothing a reader sees.
void check_quick(const char *s, size_t len)
{
    pduline_t quick, fast, slow;
    pduline_quick = false;
    pduline_match(s, len, &slow);
    pduline_quick = true;
    pduline_match(s, len, &fast);
    if (!same_match(fast, slow))
        __builtin_trap();
    if (pduline_quick_match(s, len, &quick) >= 0 && !same_match(quick, slow))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *out = devnull();
    if (size > 1 << 16)
        return 0;
    // Lines as a reader hands them over, without their line feeds; more than
    // one lets requests meet their responses.
    std::vector<std::vector<char>> lines;
    for (size_t at = 0; at <= size && lines.size() < 16;) {
        const void *lf = memchr(data + at, '\n', size - at);
        size_t end = lf ? static_cast<const uint8_t *>(lf) - data : size;
        lines.emplace_back(data + at, data + end);  // exact size: overreads are reported
        at = end + 1;
    }

    zuvlfa::zuv_init();
    vbuf_append(&zuvlfa::zuv.split_key, "op");
    vbuf_append(&zuvlfa::zuv.filter_key, "DESTADDR");
    vbuf_append(&zuvlfa::zuv.filter_value, "1");
    for (const auto &l : lines) {
        const char *p = l.data();
        zuvpdu::client_name = nullptr;
        zuvpdu::process_line(p, l.size(), out);
        zuvpdu::client_name = "alpha";
        zuvpdu::process_line(p, l.size(), out);
        zuvlfa::process_line(p, l.size());
        check_params(p, l.size());
        check_quick(p, l.size());
    }
    // Line feeds inside a line are the pattern's business too ("." stops at them).
    if (lines.size() > 1 && size <= 4096) {
        std::vector<char> whole(data, data + size);
        check_quick(whole.data(), whole.size());
    }
    zuvpdu::reset();
    zuvlfa::zuv_close_sessions();
    zuvlfa::zuv_report();
    zuvlfa::zuv_free();
    return 0;
}
