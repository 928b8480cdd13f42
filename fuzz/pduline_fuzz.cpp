// One PDU log line through both readers: zuvpdu's selection (with and
// without a client name) and zuvlfa's parsing and pairing, plus the
// parameter scanner against the parameter pattern itself, and every fast
// path against the plain one: a line zuvpdu's screen passes over must be one
// that processing leaves without effect.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pcre2util.h"
#include "pduline.h"
#include "zuvlfa.h"
#include "zuvpdu.h"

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
    if ((len == 0 || !memchr(s, '\n', len)) && (pduline_match_line(s, len, &quick), !same_match(quick, slow)))
        __builtin_trap();
}

bool same_slice(slice_t a, slice_t b) { return a.ptr == b.ptr && a.len == b.len; }

// zuvlfa's word-by-word parameter reader must find what the pattern's
// scanner finds.
void check_lfa_params(const char *s, size_t len)
{
    zuvlfa::lfa_line_t fast, slow;
    zuvlfa::params_by_word = false;
    zuvlfa::lfa_line_read(s, len, &slow);
    zuvlfa::params_by_word = true;
    zuvlfa::lfa_line_read(s, len, &fast);
    if (fast.instance != slow.instance)
        __builtin_trap();
    if (fast.instance < 0 || !slow.have_params)
        return;
    const zuvlfa::pdu_params_t &a = fast.params, &b = slow.params;
    if (a.trn != b.trn || a.status != b.status || a.esm_class != b.esm_class || a.data_coding != b.data_coding ||
        a.registered_delivery != b.registered_delivery || !same_slice(a.filter_value, b.filter_value) ||
        !same_slice(a.split_value, b.split_value))
        __builtin_trap();
}

bool same_instances(const std::map<int, zuvpdu::instance_state_t> &a, const std::map<int, zuvpdu::instance_state_t> &b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.show != j->second.show ||
            i->second.incoming_line != j->second.incoming_line)
            return false;
    return true;
}

// zuvpdu with a client name: the screen gives one verdict at every vector
// width, and a line it screens out neither prints nor changes the state
// when processed in full (as every line is here, so the state is the one
// the screened run would have).
void check_screen(const char *s, size_t len)
{
    bool verdict = zuvpdu::line_may_act2(s, len, 32);
    if (zuvpdu::line_may_act2(s, len, 16) != verdict || zuvpdu::line_may_act2(s, len, 0) != verdict ||
        zuvpdu::line_may_act(s, len) != verdict)
        __builtin_trap();
    std::map<int, zuvpdu::instance_state_t> before = zuvpdu::instances;
    char *text = nullptr;
    size_t n = 0;
    FILE *out = open_memstream(&text, &n);
    if (!out)
        abort();
    zuvpdu::process_line(s, len, out);
    fclose(out);
    bool acted = n > 0 || !same_instances(before, zuvpdu::instances);
    free(text);
    if (acted && !verdict)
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
        check_screen(p, l.size());
        zuvlfa::process_line(p, l.size());
        check_params(p, l.size());
        check_lfa_params(p, l.size());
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
