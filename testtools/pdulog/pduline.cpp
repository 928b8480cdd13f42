#include "pduline.h"

#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pcre2util.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

const char *const pduline_pattern =
    "([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}.[0-9]{6}) [^ ]+ +\\(([^,]+),([0-9]+)\\) "
    "(?:(?:Connected to ([^:]+):(.+))|(?:Incoming connection from ([^:]+):([^ ]+) (.*))|"
    "(?:Disconnected from (.*))|(?:(Read|Write)(?: op: ?([^ ]+))?(?: \\(([^\\)]+)\\))?(?: (.*))?))";

const char *const pduline_params_pattern = "([^ :]+):([^ ]+) *";

namespace {

// What every line's match reads, on a cache line of its own: another
// thread's writes to a variable beside it would take the line from the
// readers time and again.
struct alignas(64) pduline_switches_t {
    bool quick = true;
    // The hand-made match knows "." only as "anything but a line feed".
    bool quick_usable = false;
};
pduline_switches_t switches;

}  // namespace

bool &pduline_quick = switches.quick;

namespace {

pcre2_code *re_pdu = nullptr;
// Match data are each thread's own: the readers match lines on several.
struct pduline_match_data_t {
    pcre2_match_data *data = nullptr;
    ~pduline_match_data_t() { matcher_free_match_data_ptr(&data); }
};
thread_local pduline_match_data_t thread_match_data;

pcre2_match_data *match_data()
{
    if (!thread_match_data.data && re_pdu)
        thread_match_data.data = pcre2_match_data_create_from_pattern(re_pdu, nullptr);
    return thread_match_data.data;
}
// Longer lines go to the pattern.
constexpr size_t QUICK_MAX_LINE = 1 << 20;

// Frees the compiled pattern at exit, so leak checks stay quiet.
struct pduline_cleanup_t {
    ~pduline_cleanup_t() { matcher_pcre2_code_free_ptr(&re_pdu); }
} pduline_cleanup;

}  // namespace

int pduline_compile(int *errorcode, char *errtext, size_t errsize, long *errpos)
{
    if (re_pdu)
        return 0;
    int err = 0;
    PCRE2_SIZE off = 0;
    re_pdu =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pduline_pattern), PCRE2_ZERO_TERMINATED, 0, &err, &off, nullptr);
    if (!re_pdu) {
        if (errorcode)
            *errorcode = err;
        if (errpos)
            *errpos = static_cast<long>(off);
        if (errtext && errsize)
            pcre2_get_error_message(err, reinterpret_cast<PCRE2_UCHAR *>(errtext), errsize);
        return -1;
    }
    // Without JIT support the interpreter does the same work, only slower.
    pcre2_jit_compile(re_pdu, PCRE2_JIT_COMPLETE);
    uint32_t newline = 0;
    switches.quick_usable = pcre2_config(PCRE2_CONFIG_NEWLINE, &newline) >= 0 && newline == PCRE2_NEWLINE_LF;
    return 0;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Sets a group of the match with one store: a reader copies it whole right
// after, and a copy of what two smaller stores wrote would wait for them.
void set_group(pduline_t *out, int group, const char *from, const char *to)
{
#if defined(__SSE2__) && defined(__x86_64__)
    static_assert(sizeof(slice_t) == 16 && offsetof(slice_t, ptr) == 8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&out->group[group]),
                     _mm_set_epi64x(reinterpret_cast<long long>(from), static_cast<uint32_t>(to - from)));
#else
    out->group[group] = slice_t{static_cast<uint32_t>(to - from), from};
#endif
}

}  // namespace

// Two overlapping 16-byte loads cover the 27 bytes: every digit place is
// tested as an unsigned byte distance from '0' of at most 9, every other
// place as the exact byte.
bool pduline_timestamp_shape(const char *s)
{
#ifdef __SSE2__
    // 0xFF at the digit places of s[0..15] and s[11..26]; the bytes between
    // them are the literals.
    alignas(16) static const char lit_lo[16] = {0, 0, 0, 0, '-', 0, 0, '-', 0, 0, ' ', 0, 0, ':', 0, 0};
    alignas(16) static const char lit_hi[16] = {0, 0, ':', 0, 0, ':', 0, 0, '.', 0, 0, 0, 0, 0, 0, ' '};
    auto fits = [](const char *at, const char *lit) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        __m128i l = _mm_load_si128(reinterpret_cast<const __m128i *>(lit));
        __m128i is_digit_place = _mm_cmpeq_epi8(l, _mm_setzero_si128());
        __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
        __m128i same = _mm_cmpeq_epi8(v, l);
        __m128i ok = _mm_or_si128(_mm_and_si128(is_digit_place, digit), _mm_andnot_si128(is_digit_place, same));
        return _mm_movemask_epi8(ok) == 0xFFFF;
    };
    return fits(s, lit_lo) && fits(s + 11, lit_hi);
#else
    static const char shape[] = "dddd-dd-dd dd:dd:dd.dddddd ";
    for (int i = 0; i < 27; i++)
        if (shape[i] == 'd' ? !is_digit(s[i]) : s[i] != shape[i])
            return false;
    return true;
#endif
}

// Each step below is one the pattern takes without a choice: every run is
// the longest one, and a shorter run could not be followed by what comes
// next (the byte after it is one the run takes, not the one that follows).
// Behind "Read"/"Write" all is optional and nothing follows, so the first
// way that fits is the match: the longest operation, then the name in
// parentheses when it fits, then the rest behind a blank.
namespace {

// `lf`: the line may hold a line feed, where the rest behind the operation
// ends.
int quick_match(const char *line, size_t len, pduline_t *out, bool lf)
{
    if (!line || len < 27 || len > QUICK_MAX_LINE)
        return -1;
    const char *end = line + len;
    // "YYYY-MM-DD HH:MM:SS.uuuuuu " (the "." of the pattern taken as itself).
    if (!pduline_timestamp_shape(line))
        return -1;
    const char *p = line + 27;
    const char *word = p;
    while (p < end && *p != ' ')
        p++;
    if (p == word)
        return -1;
    const char *blanks = p;
    while (p < end && *p == ' ')
        p++;
    if (p == blanks || p == end || *p != '(')
        return -1;
    const char *name = ++p;
    while (p < end && *p != ',')
        p++;
    if (p == name || p == end)
        return -1;
    const char *comma = p++;
    const char *digits = p;
    while (p < end && is_digit(*p))
        p++;
    if (p == digits || end - p < 2 || p[0] != ')' || p[1] != ' ')
        return -1;
    const char *close = p;
    p += 2;
    size_t dir = 0;
    if (end - p >= 4 && memcmp(p, "Read", 4) == 0)
        dir = 4;
    else if (end - p >= 5 && memcmp(p, "Write", 5) == 0)
        dir = 5;
    else
        return -1;

    // Each group is set once below, the unset ones to nothing.
    constexpr slice_t unset{0, nullptr};
    set_group(out, PDULINE_TIMESTAMP, line, line + 26);
    set_group(out, PDULINE_CONNECTOR, name, comma);
    set_group(out, PDULINE_INSTANCE, digits, close);
    for (int g = PDULINE_CONNECTED_HOST; g <= PDULINE_DISCONNECTED; g++)
        out->group[g] = unset;
    set_group(out, PDULINE_DIRECTION, p, p + dir);
    // Each from the constant: a chain of assignments would read a group
    // back right after writing it.
    out->group[PDULINE_OP] = unset;
    out->group[PDULINE_OPNAME] = unset;
    out->group[PDULINE_PARAMS] = unset;
    int result = PDULINE_DIRECTION + 1;
    p += dir;
    // " op:", a blank if one is there and something follows it, the operation.
    if (end - p >= 4 && memcmp(p, " op:", 4) == 0) {
        const char *op = p + 4;
        if (op < end && *op == ' ' && op + 1 < end && op[1] != ' ')
            op++;
        const char *e = op;
        while (e < end && *e != ' ')
            e++;
        if (e > op) {
            set_group(out, PDULINE_OP, op, e);
            result = PDULINE_OP + 1;
            p = e;
        }
    }
    // " (" and the name up to the first ")", when there is one.
    if (end - p >= 2 && p[0] == ' ' && p[1] == '(') {
        const auto *rp = static_cast<const char *>(memchr(p + 2, ')', end - (p + 2)));
        if (rp && rp > p + 2) {
            set_group(out, PDULINE_OPNAME, p + 2, rp);
            result = PDULINE_OPNAME + 1;
            p = rp + 1;
        }
    }
    // A blank and the rest up to a line feed.
    if (p < end && *p == ' ') {
        const auto *nl = lf ? static_cast<const char *>(memchr(p + 1, '\n', end - (p + 1))) : nullptr;
        const char *e = nl ? nl : end;
        set_group(out, PDULINE_PARAMS, p + 1, e);
        result = PDULINE_PARAMS + 1;
        p = e;
    }
    set_group(out, 0, line, p);
    out->result = result;
    return result;
}

}  // namespace

int pduline_quick_match(const char *line, size_t len, pduline_t *out) { return quick_match(line, len, out, true); }

namespace {

int match(const char *line, size_t len, pduline_t *out, bool lf)
{
    // The hand-made match sets every group itself; the rest start unset.
    if (re_pdu && switches.quick && switches.quick_usable) {
        int quick = quick_match(line, len, out, lf);
        if (quick >= 0)
            return quick;
    }
    for (auto &g : out->group)
        g = slice_t{0, nullptr};
    out->result = PCRE2_ERROR_NOMATCH;
    if (!re_pdu && pduline_compile(nullptr, nullptr, 0, nullptr) != 0)
        return out->result;
    pcre2_match_data *md = match_data();
    if (!md)
        return out->result;
    if (switches.quick && switches.quick_usable) {
        int quick = quick_match(line, len, out, lf);
        if (quick >= 0)
            return quick;
    }
    // Match and backtracking limits are PCRE2's defaults: a pathological line
    // fails to match instead of taking unbounded time.
    int rc = pcre2_match(re_pdu, reinterpret_cast<PCRE2_SPTR>(line ? line : ""), line ? len : 0, 0, 0, md, nullptr);
    out->result = rc;
    if (rc <= 0)
        return rc;
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
    for (int i = 0; i < rc && i < PDULINE_GROUPS; i++) {
        if (ov[2 * i] == PCRE2_UNSET || ov[2 * i + 1] < ov[2 * i])
            continue;
        out->group[i] = slice_t{static_cast<uint32_t>(ov[2 * i + 1] - ov[2 * i]), line + ov[2 * i]};
    }
    return rc;
}

}  // namespace

int pduline_match(const char *line, size_t len, pduline_t *out) { return match(line, len, out, true); }

int pduline_match_line(const char *line, size_t len, pduline_t *out)
{
    // The pattern's search for a line feed could not find one.
    return match(line, len, out, false);
}

bool pduline_group_set(const pduline_t *m, int group)
{
    return group >= 0 && group < PDULINE_GROUPS && m->group[group].ptr != nullptr;
}

// The parameter pattern, searched by hand: at a start, the longest run of
// bytes other than blank and colon (backtracking into it cannot help, as the
// byte after a shorter run is neither), a colon, the longest run of non-blank
// bytes, then blanks.
bool pduline_next_param(const char *s, size_t len, size_t *pos, slice_t *key, slice_t *value)
{
    size_t p = *pos;
    while (p < len) {
        size_t k = p;
        while (k < len && s[k] != ' ' && s[k] != ':')
            k++;
        if (k == p) {  // a blank or colon cannot start a key
            p++;
            continue;
        }
        if (k < len && s[k] == ':' && k + 1 < len && s[k + 1] != ' ') {
            size_t v = k + 1;
            while (v < len && s[v] != ' ')
                v++;
            *key = slice_t{static_cast<uint32_t>(k - p), s + p};
            *value = slice_t{static_cast<uint32_t>(v - k - 1), s + k + 1};
            while (v < len && s[v] == ' ')
                v++;
            *pos = v;
            return true;
        }
        // No start inside this run can match either.
        p = k;
    }
    *pos = len;
    return false;
}

int pduline_instance(slice_t digits, int base)
{
    if (!digits.ptr || digits.len == 0)
        return -1;
    int small = 0;
    for (uint32_t i = 0; i < digits.len; i++) {
        if (digits.ptr[i] < '0' || digits.ptr[i] > '9')
            return -1;
        if (i < 9)
            small = small * 10 + (digits.ptr[i] - '0');
    }
    // Up to nine decimal digits fit an int: read them here, as they come on
    // every line; strtol takes the rest.
    bool decimal = base == 10 || (base == 0 && (digits.ptr[0] != '0' || digits.len == 1));
    if (decimal && digits.len <= 9)
        return small;
    std::string text(digits.ptr, digits.len);
    errno = 0;
    long v = strtol(text.c_str(), nullptr, base);
    if (errno == ERANGE || v < 0 || v > INT_MAX)
        return -1;
    return static_cast<int>(v);
}
