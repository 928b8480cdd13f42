// Expected-value matching and the macro language.
#include "wiretest.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <string>
#include <unordered_map>

#include "pcre2util.h"
#include "zuvdir.h"

// The macro map, shared by every comparison of the run: a name's first value is stored, and each
// later use of that name must bring back the same bytes.
TCMAP *map = nullptr;
// Twelve bytes hold any int in decimal, with its sign and the closing NUL.
char year[12];
char next_year[12];

// Writes y and y + 1 as decimal text, so a ${YEAR} in the log matches either year; when y is 0,
// the local year from the clock is used instead.
void wiretest_set_year(int y)
{
    if (y == 0) {
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        y = tm.tm_year + 1900;
    }
    snprintf(year, sizeof year, "%d", y);
    snprintf(next_year, sizeof next_year, "%d", y + 1);
}

// Gives an empty string when the instance or its connector is missing, so log lines never pass a
// null to %s.
static const char *instance_name(const instance_t *instance)
{
    return instance != nullptr && instance->connector != nullptr ? vbuf_notnull(&instance->connector->name) : "";
}

// -1 stands for no instance in the log lines.
static int instance_no(const instance_t *instance) { return instance != nullptr ? instance->no : -1; }

// ---------------------------------------------------------------- patterns

namespace {
// Compiled once per pattern text: the same expected value comes back for
// every PDU of a long log.
struct pattern_cache_t {
    // The key is the pattern text without its leading '/'. The value is the compiled code, or null
    // when compiling failed. The cache owns each code and frees it in clear.
    std::unordered_map<std::string, pcre2_code *> codes;
    ~pattern_cache_t() { clear(); }
    void clear()
    {
        for (auto &[text, code] : codes)
            pcre2_code_free(code);
        codes.clear();
    }
};
// Its destructor frees the codes at exit; wiretest_patterns_free empties it sooner.
pattern_cache_t patterns;
}  // namespace

void wiretest_patterns_free(void) { patterns.clear(); }

// Only an expected value that starts with '/' is a pattern. It is compiled PCRE2_ANCHORED, so it
// must match at the start of received but may stop before its end: "/ab" matches "abc" but not
// "xab". The result is 1 on a match and 0 otherwise, including when the pattern fails to compile.
int string_matches(slice_t expected, slice_t received)
{
    if (expected.len < 1 || expected.ptr[0] != '/')
        return 0;
    std::string text(expected.ptr + 1, expected.len - 1);
    auto found = patterns.codes.find(text);
    pcre2_code *code = nullptr;
    if (found != patterns.codes.end()) {
        code = found->second;
    } else {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), PCRE2_ANCHORED, &error, &offset,
                             nullptr);
        if (code == nullptr) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(error, message, sizeof message);
            prlog(0, "%s: Parse error of regexp %.*s at %ld: %s\n", __func__, static_cast<int>(expected.len),
                  expected.ptr, static_cast<long>(offset), reinterpret_cast<const char *>(message));
        }
        // A pattern that does not compile is remembered too: one message.
        patterns.codes.emplace(std::move(text), code);
    }
    if (code == nullptr)
        return 0;
    // Captures are never read; only whether rc is positive counts.
    pcre2_match_data *md = pcre2_match_data_create(10, nullptr);
    // A null pointer becomes "", so an empty slice is still a valid subject.
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(received.ptr != nullptr ? received.ptr : ""), received.len,
                         0, 0, md, nullptr);
    pcre2_match_data_free(md);
    return rc > 0 ? 1 : 0;
}

// ---------------------------------------------------------------- macros

// Both all decimal digits, within one of each other; no overflow possible.
static bool digits_within_one(slice_t a, slice_t b)
{
    // Refuses an empty slice, a non-digit or a value too big for unsigned long long, so an
    // overlong number fails instead of wrapping.
    auto value = [](slice_t s, unsigned long long *out) {
        if (s.len == 0)
            return false;
        unsigned long long v = 0;
        for (uint32_t i = 0; i < s.len; i++) {
            if (!isdigit(static_cast<unsigned char>(s.ptr[i])))
                return false;
            if (__builtin_mul_overflow(v, 10ULL, &v) || __builtin_add_overflow(v, s.ptr[i] - '0', &v))
                return false;
        }
        *out = v;
        return true;
    };
    unsigned long long x = 0, y = 0;
    if (!value(a, &x) || !value(b, &y))
        return false;
    return (x > y ? x - y : y - x) <= 1;
}

// Handles a bare $name: name runs to the end of expected and rest to the end of received. On first
// sight rest is stored and the result is 1; after that it must match the stored value. An empty
// rest fails and stores nothing.
static int store_form(const char *keyname, slice_t name, const instance_t *instance, slice_t rest)
{
    if (rest.len == 0)
        return 0;
    int stored_len = 0;
    const void *stored_ptr = tcmapget(map, name.ptr, static_cast<int>(name.len), &stored_len);
    if (stored_ptr == nullptr) {
        tcmapput(map, name.ptr, static_cast<int>(name.len), rest.ptr, static_cast<int>(rest.len));
        prlog(2, "%s: %s,%d storing `%.*s' with key `%.*s' (length %d)\n", __func__, instance_name(instance),
              instance_no(instance), static_cast<int>(rest.len), rest.ptr, static_cast<int>(name.len), name.ptr,
              static_cast<int>(name.len));
        return 1;
    }
    slice_t stored{static_cast<uint32_t>(stored_len), static_cast<const char *>(stored_ptr)};
    prlog(2, "%s: macro map has previous value `%.*s' for key `%.*s', got `%.*s'\n", __func__, stored_len, stored.ptr,
          static_cast<int>(name.len), name.ptr, static_cast<int>(rest.len), rest.ptr);
    // Lengths must agree before the off-by-one test, so a stored "99" and a received "100" fail.
    if (stored.len != rest.len)
        return 0;
    if (memcmp(stored.ptr, rest.ptr, rest.len) == 0)
        return 1;
    // A number the server counts up (a time stamp, a sequence) may be off
    // by one; text that merely starts with digits may not.
    return digits_within_one(stored, rest) ? 1 : 0;
}

// Walks expected as literal bytes, "$" macros, "$#" for hex and "${NAME}" for substitution,
// advancing pos through received. Example: with X stored as "7", expected "id=${X}!" against
// "id=7!" moves pos to 3, then 4, then 5, which equals the length, giving 1.
int string_compare_with_macros(const char *keyname, slice_t expected, const instance_t *instance, slice_t received)
{
    prlog(3, "%s: expecting field %s to have value `%.*s' and got `%.*s'\n", __func__, keyname,
          static_cast<int>(expected.len), expected.ptr, static_cast<int>(received.len), received.ptr);
    // A trailing '$' or an unclosed '${' simply ends the loop, and the result then rests on pos
    // alone.
    enum { LITERAL, MACRO, NAME } state = LITERAL;
    bool hex = false;
    uint32_t pos = 0;
    uint32_t name_start = 0;
    for (uint32_t i = 0; i < expected.len; i++) {
        char c = expected.ptr[i];
        switch (state) {
        case LITERAL:
            if (c == '$') {
                hex = false;
                state = MACRO;
            } else {
                if (pos >= received.len || received.ptr[pos] != c)
                    return 0;
                pos++;
            }
            break;
        case MACRO:
            if (c == '#') {
                hex = true;
            } else if (c == '{') {
                name_start = i + 1;
                state = NAME;
            } else {
                // Whatever follows in expected, literals included, becomes part of the name.
                slice_t name{expected.len - i, expected.ptr + i};
                return store_form(keyname, name, instance, slice_t{received.len - pos, received.ptr + pos});
            }
            break;
        case NAME:
            if (c != '}')
                break;
            slice_t name{i - name_start, expected.ptr + name_start};
            state = LITERAL;
            if (name.len == 0) {
                prlog(0, "%s: empty macro\n", __func__);
                return 0;
            }
            prlog(2, "%s: got macro `%.*s' (length %d), hex encode? %s\n", __func__, static_cast<int>(name.len),
                  name.ptr, static_cast<int>(name.len), hex ? "yes" : "no");
            // YEAR reads exactly four bytes and accepts either the current year or the next one.
            if (name.len == 4 && memcmp(name.ptr, "YEAR", 4) == 0) {
                // pos never passes received.len, so this subtraction cannot wrap.
                if (received.len - pos < 4 ||
                    (memcmp(received.ptr + pos, year, 4) != 0 && memcmp(received.ptr + pos, next_year, 4) != 0)) {
                    prlog(0, "%s: bad year, got `%.*s'\n", __func__, static_cast<int>(std::min(4u, received.len - pos)),
                          received.ptr + pos);
                    return 0;
                }
                pos += 4;
                break;
            }
            int stored_len = 0;
            const void *stored = tcmapget(map, name.ptr, static_cast<int>(name.len), &stored_len);
            // A braced name that is not yet stored matches no bytes and stores nothing.
            if (stored == nullptr)
                break;
            std::string want(static_cast<const char *>(stored), static_cast<size_t>(stored_len));
            prlog(2, "%s: macro `%.*s' has value `%s', got `%.*s'\n", __func__, static_cast<int>(name.len), name.ptr,
                  want.c_str(), static_cast<int>(received.len - pos), received.ptr + pos);
            // The stored bytes are expanded to upper-case hex, two digits per byte, so a stored
            // "A" expects "41".
            if (hex) {
                std::string h;
                static constexpr char digits[] = "0123456789ABCDEF";
                for (unsigned char b : want) {
                    h += digits[b >> 4];
                    h += digits[b & 15];
                }
                want = h;
            }
            if (received.len - pos < want.size() || memcmp(received.ptr + pos, want.data(), want.size()) != 0)
                return 0;
            pos += static_cast<uint32_t>(want.size());
            break;
        }
    }
    // Every byte of received must be used up; leftover bytes fail the match.
    return pos == received.len ? 1 : 0;
}

// Whether a field holds a password, which the run log shows as "*".
static thread_local bool judging_secret = false;

// judging_secret is set during the nested call, which stops that call from recursing again.
static bool is_secret(int key, const char *keyname)
{
    if (!hide_passwords || judging_secret)
        return false;
    if (key == 23)
        return true;
    return keyname != nullptr && (strcasecmp(keyname, "password") == 0 || strcasecmp(keyname, "pwd") == 0);
}

// Checks run in this order: a secret is judged again with logging off; null slices become empty;
// "*" accepts any non-empty value; a '/' pattern is tried on the raw bytes and then on their hex
// form; any other text is compared with macros, raw first and then hex; an empty expected value
// accepts only an empty received one.
int string_is_ok(int key, const char *keyname, slice_t expected, const instance_t *instance, slice_t received)
{
    if (is_secret(key, keyname)) {
        // The same judgement with the values kept out of the lines.
        int saved = verbosity;
        // prlog returns whenever verbosity is below its level, so -1 silences even level-0 lines
        // during the nested call.
        verbosity = -1;
        judging_secret = true;
        int ok = string_is_ok(key, keyname, expected, instance, received);
        judging_secret = false;
        verbosity = saved;
        // Only the masked line reaches the log, whatever the nested call found.
        if (!ok)
            prlog(0, "%s: %s,%d expected %s to be `*' but got `*'\n", __func__, instance_name(instance),
                  instance_no(instance), keyname);
        return ok;
    }
    if (expected.ptr == nullptr)
        expected = slice_t{0, ""};
    if (received.ptr == nullptr)
        received = slice_t{0, ""};
    if (expected.len == 1 && expected.ptr[0] == '*') {
        if (received.len > 0)
            return 1;
        prlog(0, "%s: option %d (%s) should not be empty\n", __func__, key, keyname);
        return 0;
    }
    // Upper-case hex, two digits per byte: received "\x01Z" gives "015A".
    std::string hexform;
    hexform.reserve(received.len * 2);
    static constexpr char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < received.len; i++) {
        auto b = static_cast<unsigned char>(received.ptr[i]);
        hexform += digits[b >> 4];
        hexform += digits[b & 15];
    }
    slice_t hex{static_cast<uint32_t>(hexform.size()), hexform.data()};
    int elen = static_cast<int>(expected.len);
    int rlen = static_cast<int>(received.len);
    if (expected.len > 0 && expected.ptr[0] == '/') {
        if (string_matches(expected, received)) {
            prlog(2, "%s: raw string `%.*s' matched\n", __func__, rlen, received.ptr);
            return 1;
        }
        if (string_matches(expected, hex)) {
            prlog(2, "%s: hex string `%.*s' matched\n", __func__, static_cast<int>(hex.len), hex.ptr);
            return 1;
        }
        prlog(0, "%s: %s,%d expected %s to match `%.*s' (length %d) but got `%.*s' (length %d)\n", __func__,
              instance_name(instance), instance_no(instance), keyname, elen, expected.ptr, elen, rlen, received.ptr,
              rlen);
        return 0;
    }
    if (expected.len > 0) {
        // A bare $name seen for the first time stores the raw bytes, because the raw attempt
        // succeeds and returns before the hex form is tried.
        if (string_compare_with_macros(keyname, expected, instance, received) ||
            string_compare_with_macros(keyname, expected, instance, hex))
            return 1;
        prlog(0, "%s: %s,%d expected %s to be `%.*s' (length %d) but got `%.*s' (length %d)\n", __func__,
              instance_name(instance), instance_no(instance), keyname, elen, expected.ptr, elen, rlen, received.ptr,
              rlen);
        return 0;
    }
    // An empty expected value accepts only an empty received one.
    if (received.len == 0)
        return 1;
    prlog(0, "%s: %s,%d expected %s to be empty but got `%.*s'\n", __func__, instance_name(instance),
          instance_no(instance), keyname, rlen, received.ptr);
    return 0;
}
