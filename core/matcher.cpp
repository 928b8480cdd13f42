/*
 * Compiles one of the built-in configuration-line patterns, or a caller's regular expression, into
 * a matcher. It then matches subjects anchored at their start and copies each captured group into
 * the matcher's result buffers, where the accessors read them. matcher_init or matcher_init_regexp
 * must succeed before any match. Each match resets the previous results first. matcher_destroy
 * frees the compiled code and leaves the results empty.
 */
#include "matcher.h"

#include <climits>
#include <cstring>

#include "log.h"
#include "zuvdir.h"

namespace {

// Group 30 and beyond are not reported; slot 0 is the whole match.
constexpr uint32_t MATCH_DATA_PAIRS = 30;

// Byte-exact texts of the built-in patterns; "\t" in the first is a real TAB.
constexpr const char *builtin_patterns[] = {
    "([^\t]+)(\\s+(OK|LOG|REJECT)(\\s+([^\\s]+))?)?|\\s*$",
    "(\\[([^]]+)\\]|([^:]+))(:([0-9a-z-+]+))?",
    "([^\\s]+)\\s+([^\\s]+)\\s*|^>\\s*|\\s*$",
    "([%><])?\\s*([^\\s]+)|\\s*$",
    "((!)([^\\s]+)\\s*(.*))|(([%><@?])?\\s*([^\\s!]+)\\s+([^\\s]+)\\s*(.*))|\\s*$",
    "([^\\s]+)\\s+([^\\s]+)\\s*(.*)|\\s*$",
    "([^\\s]+)\\s+([^\\s]+)|\\s*$",
    "([^\\s]+)\\s+(.+)|\\s*$",
    "\\s*([^\\s]+)\\s*=\\s*([^\\s]+)\\s*|\\s*$",
    "\\s*([^\\s]+)\\s*=\\s*([^;\\s]+)\\s*(;\\s*(.+)?)?",
    "\\s*([^,\\s]+)[,\\s]*",
    "([^;\\s]+)\\s*(;\\s*(.+)?)?",
};
constexpr int builtin_count = sizeof builtin_patterns / sizeof builtin_patterns[0];
// matcher_init indexes this table by enum value, so adding a pattern to the table without a
// matching enum entry, or the reverse, fails to compile.
static_assert(builtin_count == REGEXP_MATCHER_VALUE_SEMI_REST + 1);

// Frees the per-call match data on every return path of matcher_match2, whether the match failed
// or succeeded.
struct match_data_guard {
    pcre2_match_data *md;
    ~match_data_guard() { matcher_free_match_data_ptr(&md); }
};

bool result_index_ok(const regexp_matcher_t *matcher, int i)
{
    return matcher != nullptr && i >= 0 && i < MATCHER_RESULTS;
}

}  // namespace

// An out-of-range enum value returns -1 without touching the matcher.
int matcher_init(regexp_matcher_t *matcher, regexp_matcher_pattern_t pattern)
{
    const int p = static_cast<int>(pattern);
    if (p < 0 || p >= builtin_count)
        return -1;
    return matcher_init_regexp(matcher, builtin_patterns[p]);
}

int matcher_init_regexp(regexp_matcher_t *matcher, const char *regexp)
{
    if (matcher == nullptr || regexp == nullptr)
        return -1;
    matcher->regexp = nullptr;
    int errcode = 0;
    PCRE2_SIZE erroffset = 0;
    matcher->regexp =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regexp), PCRE2_ZERO_TERMINATED, 0, &errcode, &erroffset, nullptr);
    if (matcher->regexp == nullptr) {
        PCRE2_UCHAR message[1024];
        if (pcre2_get_error_message(errcode, message, sizeof message) < 0)
            message[0] = 0;
        xlog(LOG_LEVEL_ERROR, "%s: regexp at %p errorpos %ld: `%s'\n", "matcher_init_regexp",
             static_cast<void *>(matcher->regexp), static_cast<long>(erroffset),
             reinterpret_cast<const char *>(message));
        return -1;
    }
    // The results are only initialised after a successful compile.
    for (vbuf_t &result : matcher->results)
        vbuf_init0(&result);
    return 0;
}

void matcher_destroy(regexp_matcher_t *matcher)
{
    if (matcher == nullptr || matcher->regexp == nullptr)
        return;
    matcher_pcre2_code_free_ptr(&matcher->regexp);
    // Re-initialised so that reading a result after destruction stays harmless.
    for (vbuf_t &result : matcher->results) {
        vbuf_freeptr(&result);
        vbuf_init0(&result);
    }
}

int matcher_match2(regexp_matcher_t *matcher, const char *subject, size_t len)
{
    if (matcher == nullptr || subject == nullptr || matcher->regexp == nullptr)
        return -1;
    // Every result is re-initialised before matching, so a group that takes no part in this match
    // does not keep text from the previous subject.
    for (vbuf_t &result : matcher->results)
        vbuf_init(&result);

    match_data_guard guard{pcre2_match_data_create(MATCH_DATA_PAIRS, nullptr)};
    if (guard.md == nullptr)
        return PCRE2_ERROR_NOMEMORY;
    int rc =
        pcre2_match(matcher->regexp, reinterpret_cast<PCRE2_SPTR>(subject), len, 0, PCRE2_ANCHORED, guard.md, nullptr);
    if (rc < 0) {
        // The subject is not NUL-terminated when it comes from a slice.
        if (!hide_passwords)
            xlog(LOG_LEVEL_DEBUG2, "%s: pcre2_match returned %d for `%.*s'\n", "matcher_match2", rc,
                 len > INT_MAX ? INT_MAX : static_cast<int>(len), subject);
        return rc;
    }
    // 0: every pair of the match data is in use.
    if (rc == 0)
        rc = static_cast<int>(pcre2_get_ovector_count(guard.md));
    // For example, a pattern with 20 groups that matches returns 21. That logs a warning and fills
    // only results 0 to 15.
    if (rc > MATCHER_RESULTS) {
        xlog(LOG_LEVEL_WARNING, "%s: got %d results, only using the first %d\n", "matcher_match2", rc, MATCHER_RESULTS);
        rc = MATCHER_RESULTS;
    }
    const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(guard.md);
    for (int i = 0; i < rc; i++) {
        const PCRE2_SIZE start = ovector[2 * i];
        const PCRE2_SIZE end = ovector[2 * i + 1];
        // Unset groups and empty matches leave their result unset.
        if (start == PCRE2_UNSET || end == PCRE2_UNSET || end <= start || end > len)
            continue;
        vbuf_append2(&matcher->results[i], subject + start, static_cast<int>(end - start));
    }
    return rc;
}

int matcher_match(regexp_matcher_t *matcher, const char *s)
{
    if (s == nullptr)
        return -1;
    return matcher_match2(matcher, s, strlen(s));
}

int matcher_match_slice(regexp_matcher_t *matcher, slice_t slice)
{
    // An empty slice returns -1, the same as no match, even though most built-in patterns end in
    // an alternative that matches empty text.
    if (slice.len == 0 || slice.ptr == nullptr)
        return -1;
    return matcher_match2(matcher, slice.ptr, slice.len);
}

vbuf_t *matcher_result_vbuf(regexp_matcher_t *matcher, int i)
{
    if (!result_index_ok(matcher, i))
        return nullptr;
    return &matcher->results[i];
}

const char *matcher_result(regexp_matcher_t *matcher, int i)
{
    if (!result_index_ok(matcher, i))
        return nullptr;
    return vbuf_tostring(&matcher->results[i]);
}

int matcher_result_int(regexp_matcher_t *matcher, int i, int def)
{
    if (!result_index_ok(matcher, i))
        return def;
    return vbuf_atoi(&matcher->results[i], def);
}

// This fits REGEXP_MATCHER_HOST_PORT, where group 2 is a bracketed host's inner text and group 3
// an unbracketed host. "[::1]:8080" puts "::1" in result 2, and "mail:25" puts "mail" in result 3.
const char *matcher_result_host(regexp_matcher_t *matcher)
{
    if (matcher == nullptr)
        return nullptr;
    if (vbuf_length(&matcher->results[2]) > 0)
        return vbuf_tostring(&matcher->results[2]);
    return vbuf_tostring(&matcher->results[3]);
}

// Group 5 of REGEXP_MATCHER_HOST_PORT holds the text after the colon, so "mail:25" gives "25". A
// subject with no port gives null.
const char *matcher_result_port(regexp_matcher_t *matcher)
{
    if (matcher == nullptr)
        return nullptr;
    if (vbuf_length(&matcher->results[5]) > 0)
        return vbuf_tostring(&matcher->results[5]);
    return nullptr;
}
