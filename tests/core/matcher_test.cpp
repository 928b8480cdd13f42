/*
 * Tests the regexp matcher, which is set up from a built-in pattern table or from a caller's
 * expression and then matched against NUL-terminated text, length-bounded text or a slice. Its 16
 * numbered result slots are read back as vbufs, strings or integers. Each test initialises a
 * matcher, runs one or more matches, checks the returned count and the slots, and destroys the
 * matcher, mostly through MatcherGuard. The tests fix that matching is anchored at the start only,
 * that at most 16 results are kept, and that a failed or later match leaves no stale slot. Null or
 * out-of-range arguments must give -1 or nullptr, and a failed match may log its subject only when
 * password hiding is off.
 */
#include "matcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "log.h"
#include "zuvdir.h"

namespace {

using Slot = std::optional<std::string>;  // nullopt: the result stays unset

// Holds a zero-initialised matcher and destroys it when the scope ends, so a failing ASSERT that
// returns early still releases the compiled pattern.
struct MatcherGuard {
    regexp_matcher_t m{};
    ~MatcherGuard() { matcher_destroy(&m); }
};

// Checks the return value and every one of the 16 result slots; slots past
// the expected list must be unset.
void expect_results(regexp_matcher_t *m, int rc, int want_rc, const std::vector<Slot> &want, const std::string &label)
{
    SCOPED_TRACE(label);
    // A wrong count makes slot-by-slot comparison meaningless, so this stops the helper; an ASSERT
    // here returns only from the helper, not from the calling test.
    ASSERT_EQ(rc, want_rc);
    for (int i = 0; i < MATCHER_RESULTS; i++) {
        SCOPED_TRACE("result " + std::to_string(i));
        vbuf_t *r = matcher_result_vbuf(m, i);
        ASSERT_NE(r, nullptr);
        // Positions past the expected list compare as unset; with want {"a"}, slots 1 to 15 must
        // all be empty. Both ternary arms convert to a temporary Slot whose lifetime the reference
        // extends.
        const Slot &w = i < static_cast<int>(want.size()) ? want[i] : std::nullopt;
        if (w) {
            EXPECT_EQ(vbuf_value_set(r), 1);
            // Compares by r->len rather than as a C string, so the TABs and other bytes inside a
            // result are checked exactly.
            EXPECT_EQ(std::string(r->ptr, r->len), *w);
        } else {
            EXPECT_EQ(vbuf_value_set(r), 0);
            EXPECT_EQ(vbuf_length(r), 0);
            // An unset slot still gives "" here, while an index out of range gives nullptr; the
            // tests rely on that difference.
            EXPECT_STREQ(matcher_result(m, i), "");
        }
    }
}

// One table row: the built-in pattern, a NUL-terminated subject, the expected return (the number
// of results counted, or -1 for no match) and the expected slots.
struct BuiltinCase {
    regexp_matcher_pattern_t pattern;
    const char *subject;
    int rc;
    std::vector<Slot> results;
};

// Short name for a slot that is counted in the return value but left unset.
const auto U = std::nullopt;

// The count can exceed the set slots: ">4670 smsc1 extra" counts 10 with slots 1 to 4 unset. An
// empty overall match counts 1 yet leaves slot 0 unset, as the rows with subject "" show.
const std::vector<BuiltinCase> builtin_cases = {
    // Access list: entry, TAB, verdict, TAB, argument.
    {REGEXP_MATCHER_ACLENTRY, "10.0.0.0/8\tOK", 4, {"10.0.0.0/8\tOK", "10.0.0.0/8", "\tOK", "OK"}},
    // The argument is one word; nothing anchors the end of the line.
    {REGEXP_MATCHER_ACLENTRY,
     "host\tREJECT\tgo away",
     6,
     {"host\tREJECT\tgo", "host", "\tREJECT\tgo", "REJECT", "\tgo", "go"}},
    // Only a TAB ends the entry, so a blank does not split it.
    {REGEXP_MATCHER_ACLENTRY, "10.0.0.0/8 OK", 2, {"10.0.0.0/8 OK", "10.0.0.0/8 OK"}},
    {REGEXP_MATCHER_ACLENTRY, "\t", 1, {"\t"}},
    {REGEXP_MATCHER_ACLENTRY, "", 1, {}},
    {REGEXP_MATCHER_ACLENTRY, "\tOK", -1, {}},

    {REGEXP_MATCHER_HOST_PORT, "[::1]:2775", 6, {"[::1]:2775", "[::1]", "::1", U, ":2775", "2775"}},
    {REGEXP_MATCHER_HOST_PORT, "gateway1:smpp", 6, {"gateway1:smpp", "gateway1", U, "gateway1", ":smpp", "smpp"}},
    {REGEXP_MATCHER_HOST_PORT, "gateway1", 4, {"gateway1", "gateway1", U, "gateway1"}},
    {REGEXP_MATCHER_HOST_PORT, "[fe80::2]", 3, {"[fe80::2]", "[fe80::2]", "fe80::2"}},
    // An upper-case service name is not a port: the match stops before it.
    {REGEXP_MATCHER_HOST_PORT, "gw:SMPP", 4, {"gw", "gw", U, "gw"}},
    {REGEXP_MATCHER_HOST_PORT, ":2775", -1, {}},
    {REGEXP_MATCHER_HOST_PORT, "", -1, {}},

    {REGEXP_MATCHER_MAPPING_ENTRY, "from to", 3, {"from to", "from", "to"}},
    {REGEXP_MATCHER_MAPPING_ENTRY, "from  to  rest", 3, {"from  to  ", "from", "to"}},
    {REGEXP_MATCHER_MAPPING_ENTRY, ">  ", 1, {">  "}},
    {REGEXP_MATCHER_MAPPING_ENTRY, "  ", 1, {"  "}},
    {REGEXP_MATCHER_MAPPING_ENTRY, "single", -1, {}},

    {REGEXP_MATCHER_ROUTE_PREFIX, ">4670", 3, {">4670", ">", "4670"}},
    {REGEXP_MATCHER_ROUTE_PREFIX, "% 4670 x", 3, {"% 4670", "%", "4670"}},
    // Group 1 unset inside the counted range.
    {REGEXP_MATCHER_ROUTE_PREFIX, "4670", 3, {"4670", U, "4670"}},
    {REGEXP_MATCHER_ROUTE_PREFIX, ">", 3, {">", U, ">"}},
    {REGEXP_MATCHER_ROUTE_PREFIX, " \t", 1, {" \t"}},

    {REGEXP_MATCHER_ROUTE_LIST, "!foo rest of it", 5, {"!foo rest of it", "!foo rest of it", "!", "foo", "rest of it"}},
    {REGEXP_MATCHER_ROUTE_LIST,
     ">4670 smsc1 extra",
     10,
     {">4670 smsc1 extra", U, U, U, U, ">4670 smsc1 extra", ">", "4670", "smsc1", "extra"}},
    // The trailing (.*) takes part but matches nothing: counted, yet unset.
    {REGEXP_MATCHER_ROUTE_LIST, "4670 smsc1", 10, {"4670 smsc1", U, U, U, U, "4670 smsc1", U, "4670", "smsc1", U}},
    {REGEXP_MATCHER_ROUTE_LIST, "4670", -1, {}},
    {REGEXP_MATCHER_ROUTE_LIST, "!", -1, {}},
    {REGEXP_MATCHER_ROUTE_LIST, "", 1, {}},

    {REGEXP_MATCHER_USERLIST,
     "alice secret  admin ops",
     4,
     {"alice secret  admin ops", "alice", "secret", "admin ops"}},
    {REGEXP_MATCHER_USERLIST, "alice secret", 4, {"alice secret", "alice", "secret", U}},
    {REGEXP_MATCHER_USERLIST, "alice", -1, {}},

    {REGEXP_MATCHER_WORD_WORD, "a b c", 3, {"a b", "a", "b"}},
    {REGEXP_MATCHER_WORD_WORD, " a b", -1, {}},
    {REGEXP_MATCHER_WORD_WORD, "a", -1, {}},

    {REGEXP_MATCHER_WORD_REST, "4670123 Hello  world ", 3, {"4670123 Hello  world ", "4670123", "Hello  world "}},
    {REGEXP_MATCHER_WORD_REST, "4670123 ", -1, {}},
    {REGEXP_MATCHER_WORD_REST, "4670123", -1, {}},
    {REGEXP_MATCHER_WORD_REST, "   ", 1, {"   "}},
    {REGEXP_MATCHER_WORD_REST, "", 1, {}},

    {REGEXP_MATCHER_KEY_EQ_VALUE, "HOST = 10.0.0.1", 3, {"HOST = 10.0.0.1", "HOST", "10.0.0.1"}},
    {REGEXP_MATCHER_KEY_EQ_VALUE, "  HOST=x  ", 3, {"  HOST=x  ", "HOST", "x"}},
    {REGEXP_MATCHER_KEY_EQ_VALUE, "a=b=c", 3, {"a=b=c", "a=b", "c"}},
    {REGEXP_MATCHER_KEY_EQ_VALUE, "", 1, {}},
    {REGEXP_MATCHER_KEY_EQ_VALUE, "HOST =", -1, {}},
    {REGEXP_MATCHER_KEY_EQ_VALUE, "HOST", -1, {}},

    {REGEXP_MATCHER_KEY_EQ_VALUE_SEMI_REST, "a = b; c=d", 5, {"a = b; c=d", "a", "b", "; c=d", "c=d"}},
    {REGEXP_MATCHER_KEY_EQ_VALUE_SEMI_REST, "charset=utf-8", 3, {"charset=utf-8", "charset", "utf-8"}},
    {REGEXP_MATCHER_KEY_EQ_VALUE_SEMI_REST, "a = b;", 4, {"a = b;", "a", "b", ";"}},
    {REGEXP_MATCHER_KEY_EQ_VALUE_SEMI_REST, "", -1, {}},
    {REGEXP_MATCHER_KEY_EQ_VALUE_SEMI_REST, "novalue", -1, {}},

    {REGEXP_MATCHER_LIST_HEAD, "a, b, c", 2, {"a, ", "a"}},
    {REGEXP_MATCHER_LIST_HEAD, "  last", 2, {"  last", "last"}},
    {REGEXP_MATCHER_LIST_HEAD, " ,a", -1, {}},
    {REGEXP_MATCHER_LIST_HEAD, "", -1, {}},

    {REGEXP_MATCHER_VALUE_SEMI_REST,
     "text/plain; charset=utf-8",
     4,
     {"text/plain; charset=utf-8", "text/plain", "; charset=utf-8", "charset=utf-8"}},
    {REGEXP_MATCHER_VALUE_SEMI_REST, "text/html", 2, {"text/html", "text/html"}},
    {REGEXP_MATCHER_VALUE_SEMI_REST, "; x", -1, {}},
    {REGEXP_MATCHER_VALUE_SEMI_REST, " text", -1, {}},
};

TEST(MatcherTest, BuiltinPatterns)
{
    for (const BuiltinCase &c : builtin_cases) {
        // A fresh matcher per row, so no row sees results from the row before.
        MatcherGuard g;
        ASSERT_EQ(matcher_init(&g.m, c.pattern), 0);
        // Names the pattern by its numeric value and quotes the subject, so a failing row can be
        // found in the table.
        const std::string label = "pattern " + std::to_string(static_cast<int>(c.pattern)) + " on `" + c.subject + "'";
        expect_results(&g.m, matcher_match(&g.m, c.subject), c.rc, c.results, label);
    }
}

TEST(MatcherTest, PatternOutsideTableIsRefused)
{
    regexp_matcher_t m{};
    // 12 and -1 lie outside the built-in table. A refused init must leave regexp null, and a null
    // matcher or a null expression is refused in the same way.
    EXPECT_EQ(matcher_init(&m, static_cast<regexp_matcher_pattern_t>(12)), -1);
    EXPECT_EQ(matcher_init(&m, static_cast<regexp_matcher_pattern_t>(-1)), -1);
    EXPECT_EQ(m.regexp, nullptr);
    EXPECT_EQ(matcher_init(nullptr, REGEXP_MATCHER_WORD_WORD), -1);
    EXPECT_EQ(matcher_init_regexp(&m, nullptr), -1);
    // Destroy must accept a matcher whose every init was refused.
    matcher_destroy(&m);
}

TEST(MatcherTest, HostAndPortAccessors)
{
    MatcherGuard g;
    ASSERT_EQ(matcher_init(&g.m, REGEXP_MATCHER_HOST_PORT), 0);
    ASSERT_EQ(matcher_match(&g.m, "[::1]:2775"), 6);
    // For the bracketed form the host comes from slot 2, without the brackets; for a plain name it
    // comes from slot 3 (see the table rows).
    EXPECT_STREQ(matcher_result_host(&g.m), "::1");
    EXPECT_STREQ(matcher_result_port(&g.m), "2775");
    // Slot 5 holds the port digits, which parse to 2775, so the default -7 is not used.
    EXPECT_EQ(matcher_result_int(&g.m, 5, -7), 2775);

    ASSERT_EQ(matcher_match(&g.m, "gateway1:smpp"), 6);
    EXPECT_STREQ(matcher_result_host(&g.m), "gateway1");
    EXPECT_STREQ(matcher_result_port(&g.m), "smpp");
    // "smpp" does not parse as a number, so the default comes back.
    EXPECT_EQ(matcher_result_int(&g.m, 5, -7), -7);

    // The results of the previous match must not leak into this one.
    ASSERT_EQ(matcher_match(&g.m, "gateway1"), 4);
    EXPECT_STREQ(matcher_result_host(&g.m), "gateway1");
    // An unset port slot gives nullptr here, whereas matcher_result gives "" for an unset slot.
    EXPECT_EQ(matcher_result_port(&g.m), nullptr);

    EXPECT_EQ(matcher_result_host(nullptr), nullptr);
    EXPECT_EQ(matcher_result_port(nullptr), nullptr);
}

TEST(MatcherTest, ResultIndexBounds)
{
    MatcherGuard g;
    ASSERT_EQ(matcher_init(&g.m, REGEXP_MATCHER_WORD_WORD), 0);
    ASSERT_EQ(matcher_match(&g.m, "12 34"), 3);
    EXPECT_EQ(matcher_result_int(&g.m, 1, 0), 12);
    // Valid indexes are 0 to 15; 16, negative and large indexes are all out of range.
    EXPECT_NE(matcher_result_vbuf(&g.m, 15), nullptr);
    for (int i : {16, -1, 1000}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(matcher_result_vbuf(&g.m, i), nullptr);
        EXPECT_EQ(matcher_result(&g.m, i), nullptr);
        // Out of range the integer reader returns the caller's default, here 99.
        EXPECT_EQ(matcher_result_int(&g.m, i, 99), 99);
    }
    EXPECT_EQ(matcher_result_vbuf(nullptr, 0), nullptr);
    EXPECT_EQ(matcher_result(nullptr, 0), nullptr);
    EXPECT_EQ(matcher_result_int(nullptr, 0, 5), 5);
}

TEST(MatcherTest, FailedMatchEmptiesResults)
{
    MatcherGuard g;
    ASSERT_EQ(matcher_init(&g.m, REGEXP_MATCHER_KEY_EQ_VALUE), 0);
    ASSERT_EQ(matcher_match(&g.m, "HOST = x"), 3);
    // The earlier match set three slots; the failed one must leave all 16 unset.
    expect_results(&g.m, matcher_match(&g.m, "HOST"), -1, {}, "no match");
}

TEST(MatcherTest, NullArgumentsAndEmptySlice)
{
    MatcherGuard g;
    ASSERT_EQ(matcher_init(&g.m, REGEXP_MATCHER_KEY_EQ_VALUE), 0);
    EXPECT_EQ(matcher_match(nullptr, "a=b"), -1);
    EXPECT_EQ(matcher_match2(nullptr, "a=b", 3), -1);
    EXPECT_EQ(matcher_match(&g.m, nullptr), -1);
    // A null subject is refused whether given as a C string or with a length.
    EXPECT_EQ(matcher_match2(&g.m, nullptr, 3), -1);

    // An empty slice returns at once and keeps the earlier results, though an
    // empty text would otherwise match the blank-line alternative.
    ASSERT_EQ(matcher_match(&g.m, "k=v"), 3);
    // slice_t is {length, pointer}; a zero length returns -1 at once, and slot 1 still holds "k"
    // from the match before.
    EXPECT_EQ(matcher_match_slice(&g.m, slice_t{0, "a=b"}), -1);
    EXPECT_STREQ(matcher_result(&g.m, 1), "k");
    // The same empty text through matcher_match2 is matched and counts 1, so only the slice entry
    // point returns early.
    EXPECT_EQ(matcher_match2(&g.m, "", 0), 1);
}

TEST(MatcherTest, SliceIsBoundedByItsLength)
{
    MatcherGuard g;
    ASSERT_EQ(matcher_init(&g.m, REGEXP_MATCHER_KEY_EQ_VALUE), 0);
    // A heap copy without a NUL: reading past the slice would trip ASan.
    const char text[] = "key=value and more";
    // Six bytes with no terminating NUL, so the match must stop at the slice's length.
    std::vector<char> bytes(text, text + 6);  // "key=va"
    slice_t s{static_cast<uint32_t>(bytes.size()), bytes.data()};
    expect_results(&g.m, matcher_match_slice(&g.m, s), 3, {"key=va", "key", "va"}, "slice");
    // Three bytes, "key", have no '=' and so do not match.
    EXPECT_EQ(matcher_match2(&g.m, bytes.data(), 3), -1);  // "key"
}

TEST(MatcherTest, AnchoredAtStartOnly)
{
    MatcherGuard g;
    ASSERT_EQ(matcher_init_regexp(&g.m, "[0-9]+"), 0);
    // An unanchored search would find "123" inside "abc123"; the matcher only tries position 0.
    EXPECT_EQ(matcher_match(&g.m, "abc123"), -1);
    ASSERT_EQ(matcher_match(&g.m, "123abc"), 1);
    EXPECT_STREQ(matcher_result(&g.m, 0), "123");
}

TEST(MatcherTest, CallersPatternOnPduLine)
{
    MatcherGuard g;
    // The optional third group decides the count: present it gives 4 results, absent 3, because an
    // unset trailing group is not counted.
    ASSERT_EQ(matcher_init_regexp(&g.m, "op:([0-9x]+)\\s+([^\\s]+)(?:\\s+(.+))?"), 0);
    expect_results(&g.m, matcher_match(&g.m, "op:0x00000004 (submit_sm) status:0 trn:7"), 4,
                   {"op:0x00000004 (submit_sm) status:0 trn:7", "0x00000004", "(submit_sm)", "status:0 trn:7"},
                   "with fields");
    expect_results(&g.m, matcher_match(&g.m, "op:51 (submit)"), 3, {"op:51 (submit)", "51", "(submit)"}, "no fields");
    // Slot 1 holds "51", read back as an integer.
    EXPECT_EQ(matcher_result_int(&g.m, 1, -1), 51);
}

// Builds a pattern of single-character groups, e.g. 3 gives "(.)(.)(.)".
std::string groups_pattern(int groups)
{
    std::string p;
    for (int i = 0; i < groups; i++)
        p += "(.)";
    return p;
}

TEST(MatcherTest, MoreGroupsThanResultsKeepsSixteen)
{
    // 20 groups set: 21 PCRE2 results, of which 16 are kept.
    MatcherGuard g;
    ASSERT_EQ(matcher_init_regexp(&g.m, groups_pattern(20).c_str()), 0);
    const std::string subject = "abcdefghijklmnopqrstuvwxyz";
    ASSERT_EQ(matcher_match(&g.m, subject.c_str()), 16);
    // Slot 0 covers the 20 characters consumed by the 20 groups; slot 15 is group 15, the
    // fifteenth letter "o".
    EXPECT_STREQ(matcher_result(&g.m, 0), "abcdefghijklmnopqrst");
    EXPECT_STREQ(matcher_result(&g.m, 15), "o");
}

TEST(MatcherTest, MatchFillingAllMatchDataStillCounts)
{
    // With more groups than the match data holds, PCRE2 reports 0; the match
    // must still come back as a match with its first 16 results.
    MatcherGuard g;
    ASSERT_EQ(matcher_init_regexp(&g.m, groups_pattern(40).c_str()), 0);
    const std::string subject(40, 'z');
    ASSERT_EQ(matcher_match(&g.m, subject.c_str()), 16);
    // Forty groups consume all 40 characters, so slot 0 is the whole subject.
    EXPECT_EQ(matcher_result(&g.m, 0), subject);
    EXPECT_STREQ(matcher_result(&g.m, 15), "z");
}

TEST(MatcherTest, CompileErrorFailsCleanly)
{
    regexp_matcher_t m{};
    // The unbalanced parenthesis fails to compile; the matcher must stay without a regexp, and a
    // later match must return -1.
    EXPECT_EQ(matcher_init_regexp(&m, "(unclosed"), -1);
    EXPECT_EQ(m.regexp, nullptr);
    EXPECT_EQ(matcher_match(&m, "unclosed"), -1);
    matcher_destroy(&m);
}

TEST(MatcherTest, DestroyIsIdempotent)
{
    regexp_matcher_t m{};
    ASSERT_EQ(matcher_init(&m, REGEXP_MATCHER_WORD_REST), 0);
    // A long result forces heap storage that destroy must release.
    const std::string line = "rcpt " + std::string(500, 'x');
    ASSERT_EQ(matcher_match(&m, line.c_str()), 3);
    matcher_destroy(&m);
    EXPECT_EQ(m.regexp, nullptr);
    // After destroy the matcher has no regexp and matching returns -1.
    EXPECT_EQ(matcher_match(&m, line.c_str()), -1);
    matcher_destroy(&m);
    // A second destroy and a null matcher are both accepted.
    matcher_destroy(nullptr);
}

TEST(MatcherTest, PcreFreeHelpersClearThePointer)
{
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("a"), PCRE2_ZERO_TERMINATED, 0, &err, &off, nullptr);
    // Match data for four offset pairs, freed below through the helper.
    pcre2_match_data *md = pcre2_match_data_create(4, nullptr);
    ASSERT_NE(code, nullptr);
    ASSERT_NE(md, nullptr);
    matcher_free_match_data_ptr(&md);
    matcher_pcre2_code_free_ptr(&code);
    EXPECT_EQ(md, nullptr);
    EXPECT_EQ(code, nullptr);
    // With the pointers already null, the helpers must do nothing, and a null pointer-to-pointer
    // must be accepted too.
    matcher_free_match_data_ptr(&md);
    matcher_pcre2_code_free_ptr(&code);
    matcher_free_match_data_ptr(nullptr);
    matcher_pcre2_code_free_ptr(nullptr);
}

// Echoes log lines on stdout at every level so the failed-match line shows.
struct VerboseLog {
    // The default member initialisers run before the constructor body, so the old values are saved
    // before it changes them.
    int saved_level = thread_loglevel;
    int saved_stdout = logstdout;
    // Saved because the test below clears hide_passwords.
    char saved_hide = hide_passwords;
    VerboseLog()
    {
        logserver_alloc();
        thread_loglevel = LOG_LEVEL_DEBUG2;
        logstdout = 1;
    }
    ~VerboseLog()
    {
        thread_loglevel = saved_level;
        logstdout = saved_stdout;
        hide_passwords = saved_hide;
        // Globals are restored before the log server is freed, so later tests see the old levels.
        logserver_free();
    }
};

TEST(MatcherTest, FailedMatchSubjectOnlyLoggedWhenPasswordsShown)
{
    MatcherGuard g;
    ASSERT_EQ(matcher_init(&g.m, REGEXP_MATCHER_KEY_EQ_VALUE), 0);
    VerboseLog verbose;

    testing::internal::CaptureStdout();
    EXPECT_EQ(matcher_match(&g.m, "password secret"), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // While hide_passwords keeps its value on entry, the subject must not appear in the output.
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;

    hide_passwords = 0;
    // Only the slice's bytes may be printed, not what follows them.
    const char text[] = "password secret-tail";
    testing::internal::CaptureStdout();
    // 15 bytes cover "password secret" (8 + 1 + 6), so the log must stop before "-tail".
    EXPECT_EQ(matcher_match2(&g.m, text, 15), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("matcher_match2: pcre2_match returned -1 for `password secret'\n"), std::string::npos) << out;
}

}  // namespace
