/*
 * Times the matcher on one sample PDU log line: a single match of the line pattern, a full split
 * of the line, two built-in patterns, a line that does not match, and compiling a built-in
 * pattern. Matcher wraps a regexp_matcher_t, initialises it from a pattern string or a built-in,
 * aborts if that fails, and destroys it when the scope ends. In the split, matcher_match returns a
 * count checked against the expected groups, and matcher_result hands one group's text on as input
 * to the next pattern.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "matcher.h"

namespace {

const char pdu_line[] = "2026-10-30 12:00:01.123456 INFO     (smsc1,0) Read op:0x00000004 (submit_sm) status:0 "
                        "trn:17 datalen:61 SERVICETYPE:CMT SOURCEADDRTON:1 SOURCEADDRNPI:1 SOURCEADDR:4670000001 "
                        "DESTADDRTON:1 DESTADDRNPI:1 DESTADDR:4670123456 ESMCLASS:0 REGISTEREDDELIVERY:1 "
                        "DATACODING:0 SMLENGTH:11 SHORTMESSAGE:48656C6C6F20776F726C64";

// The line pattern a PDU log reader splits each line with.
const char line_pattern[] = "[0-9]+-[0-9]+-[0-9]+\\s+[0-9]+:[0-9]+:[0-9]+.[0-9]+\\s+[^\\s]+\\s+\\(([^,]+),([0-9]+)\\)"
                            "\\s+([^\\s]+)(?:\\s+(.+))?";
// Group 3 is whatever follows the op value and its next word, which here is the field list.
const char op_pattern[] = "op:([0-9x]+)\\s+([^\\s]+)(?:\\s+(.+))?";
// Matches one key:value pair and puts the rest of the line in group 3.
const char field_pattern[] = "([^:\\s]+):([^\\s]+)(?:\\s+(.+))?";

struct Matcher {
    regexp_matcher_t m{};
    explicit Matcher(const char *pattern)
    {
        if (matcher_init_regexp(&m, pattern) != 0)
            abort();
    }
    explicit Matcher(regexp_matcher_pattern_t pattern)
    {
        if (matcher_init(&m, pattern) != 0)
            abort();
    }
    ~Matcher() { matcher_destroy(&m); }
};

void BM_MatchPduLine(benchmark::State &state)
{
    Matcher mt(line_pattern);
    for (auto _ : state) {
        int rc = matcher_match(&mt.m, pdu_line);
        benchmark::DoNotOptimize(rc);
    }
    // sizeof pdu_line - 1 leaves out the terminating null.
    state.SetBytesProcessed(state.iterations() * (sizeof pdu_line - 1));
}
BENCHMARK(BM_MatchPduLine);

// Splitting a whole line, op part and one field per match, as a reader does.
void BM_SplitPduLine(benchmark::State &state)
{
    Matcher line(line_pattern);
    Matcher op(op_pattern);
    Matcher field(field_pattern);
    int fields = 0;
    for (auto _ : state) {
        fields = 0;
        // Requiring 5 means the optional tail, group 4, matched too; it holds the op part. Any
        // other count aborts, so a change to the pattern or the line cannot pass unnoticed.
        if (matcher_match(&line.m, pdu_line) != 5)
            abort();
        // Likewise 4 requires the op pattern's optional group 3, the field list.
        if (matcher_match(&op.m, matcher_result(&line.m, 4)) != 4)
            abort();
        std::string rest = matcher_result(&op.m, 3);
        // Each match peels off one key:value pair and passes group 3, the rest, to the next match;
        // the loop stops when the rest is empty or fewer than 3 is returned.
        while (!rest.empty() && matcher_match(&field.m, rest.c_str()) >= 3) {
            fields++;
            rest = matcher_result(&field.m, 3);
        }
        benchmark::DoNotOptimize(fields);
    }
    // The count from the last iteration is reported, so the counter shows how many fields the
    // split reached.
    state.counters["fields"] = fields;
}
BENCHMARK(BM_SplitPduLine);

void BM_BuiltinWordRest(benchmark::State &state)
{
    Matcher mt(REGEXP_MATCHER_WORD_REST);
    for (auto _ : state) {
        int rc = matcher_match(&mt.m, pdu_line);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_BuiltinWordRest);

void BM_BuiltinKeyEqValue(benchmark::State &state)
{
    Matcher mt(REGEXP_MATCHER_KEY_EQ_VALUE);
    for (auto _ : state) {
        int rc = matcher_match(&mt.m, "  SMSC_HOST = 10.20.30.40   ");
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_BuiltinKeyEqValue);

void BM_NoMatch(benchmark::State &state)
{
    Matcher mt(line_pattern);
    for (auto _ : state) {
        // This line has no digit-dash-digit date, which the line pattern requires.
        int rc = matcher_match(&mt.m, "Jan  5 12:00:01.123456 not a line with a year");
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_NoMatch);

void BM_CompileBuiltin(benchmark::State &state)
{
    for (auto _ : state) {
        // Set up and destroyed in every iteration, so this times preparing a built-in pattern, not
        // matching with it.
        regexp_matcher_t m{};
        matcher_init(&m, REGEXP_MATCHER_ROUTE_LIST);
        matcher_destroy(&m);
    }
}
BENCHMARK(BM_CompileBuiltin);

}  // namespace

BENCHMARK_MAIN();
