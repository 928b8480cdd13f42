/*
 * Checks the PDU line reader against the log generator and against PCRE2. Generated lines of each
 * kind must come back with the expected result and groups. The parameter scanner must find the
 * same key:value pairs as the parameter pattern, and the instance reader must give fixed values.
 * zuvlfa's hand-made time stamp reader must accept and read what the time stamp pattern does, and
 * matching on several threads must give each thread its own groups. The fixture pins TZ to UTC so
 * that the stamps, timegm and mktime all agree.
 */
#include "pduline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pcre2util.h"
#include "pdulog_gen.h"

namespace {

// An unset group (null ptr) prints as "<unset>", so the cases can tell an absent group from one
// that matched empty text.
std::string str(slice_t s) { return s.ptr ? std::string(s.ptr, s.len) : std::string("<unset>"); }

// Months are 1-based here and years are full, shifted to struct tm's 0-based month and years since
// 1900. For example, utc(2026, 1, 31, ...) sets tm_mon 0 and tm_year 126. timegm reads the fields
// as UTC whatever TZ says.
time_t utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

class PduLineTest : public testing::Test {
protected:
    void SetUp() override
    {
        // tzset must follow setenv for the new TZ to reach mktime and local-time formatting.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// The generator against the literal lines of the gateway's log format.
TEST_F(PduLineTest, GeneratorWritesTheGatewayLayout)
{
    // The second argument becomes the six-digit fraction, so 123 gives ".000123".
    std::string ts = pdulog_timestamp(utc(2026, 1, 31, 23, 59, 58), 123);
    EXPECT_EQ(ts, "2026-01-31 23:59:58.000123");
    EXPECT_EQ(pdulog_http_request(ts, "name", 1, true, "POST", "/x"),
              "2026-01-31 23:59:58.000123 INFO     (name,1) Read op:POST PATH:/x");
    EXPECT_EQ(pdulog_http_reply(ts, "name", 1, 200, "ok"),
              "2026-01-31 23:59:58.000123 INFO     (name,1) Write status:200 DATA:ok");
    // The op is printed in hex with its name in parentheses, and false selects "Write".
    EXPECT_EQ(pdulog_smpp(ts, "smsc", 3, false, 0x80000004, "SUBMIT_SM_RESP", 0, 7, 9, {{"MESSAGEID", "abc"}}),
              "2026-01-31 23:59:58.000123 INFO     (smsc,3) Write op:0x80000004 (SUBMIT_SM_RESP) "
              "status:0 trn:7 datalen:9 MESSAGEID:abc");
    // With the flag true, "SUBMIT" is printed as "(SUBMIT_RESP)", and 'A' appears as the ACK
    // field.
    EXPECT_EQ(pdulog_ucp(ts, "u", 2, true, 51, "SUBMIT", true, 'A', 4, 0),
              "2026-01-31 23:59:58.000123 INFO     (u,2) Read op:51 (SUBMIT_RESP) trn:4 ACK:A datalen:0");
    EXPECT_EQ(pdulog_incoming(ts, "smsc", 1, "10.0.0.1", 4000, "x"),
              "2026-01-31 23:59:58.000123 INFO     (smsc,1) Incoming connection from 10.0.0.1:4000 x");
}

// result is the value pduline_match must return; a negative result means the line must be refused.
// The strings are the expected groups, with "<unset>" where no group is set.
struct LineCase {
    std::string line;
    int result;
    std::string connector, instance, opname, params;
};

TEST_F(PduLineTest, PatternKindsOfLines)
{
    const std::string ts = "2026-01-31 23:59:58.000123";
    const std::vector<LineCase> cases = {
        {pdulog_smpp(ts, "smsc", 12, true, 4, "SUBMIT_SM", 0, 5, 40, {{"DESTADDR", "1"}}), 14, "smsc", "12",
         "SUBMIT_SM", "status:0 trn:5 datalen:40 DESTADDR:1"},
        {pdulog_connected(ts, "c", 1, "host", 80), 6, "c", "1", "<unset>", "<unset>"},
        {pdulog_incoming(ts, "c", 2, "h", 81, "rest"), 9, "c", "2", "<unset>", "<unset>"},
        {pdulog_disconnected(ts, "c", 3, "h:81"), 10, "c", "3", "<unset>", "<unset>"},
        {pdulog_line(ts, "(c,4) Read"), 11, "c", "4", "<unset>", "<unset>"},
        {pdulog_line(ts, "(c,4) Write op:3 (SUBMIT) trn:5"), 14, "c", "4", "SUBMIT", "trn:5"},
        {pdulog_http_request(ts, "h", 1, true, "POST", "/p"), 14, "h", "1", "<unset>", "PATH:/p"},
        {pdulog_http_reply(ts, "h", 1, 200, "x"), 14, "h", "1", "<unset>", "status:200 DATA:x"},
        {"garbage", -1, "", "", "", ""},
        {"", -1, "", "", "", ""},
        // The readers take only the time stamp with the year.
        {"01-31 23:59:58.000123 INFO     (c,1) Read op:1 (X) trn:1", -1, "", "", "", ""},
        {ts + " INFO     (c,x) Read op:1 (X) trn:1", -1, "", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        pduline_t m;
        int rc = pduline_match(c.line.data(), c.line.size(), &m);
        // A refused line only has to return below 4; its groups are not looked at.
        if (c.result < 0) {
            EXPECT_LT(rc, 4);
            continue;
        }
        EXPECT_EQ(rc, c.result);
        // Every accepted case is built on the same ts, so the time stamp group must be that exact
        // text.
        EXPECT_EQ(str(m.group[PDULINE_TIMESTAMP]), ts);
        EXPECT_EQ(str(m.group[PDULINE_CONNECTOR]), c.connector);
        EXPECT_EQ(str(m.group[PDULINE_INSTANCE]), c.instance);
        EXPECT_EQ(str(m.group[PDULINE_OPNAME]), c.opname);
        EXPECT_EQ(str(m.group[PDULINE_PARAMS]), c.params);
    }
}

// Every key:value pair the parameter pattern finds, searching on behind each
// match, with PCRE2 itself.
std::vector<std::string> pairs_by_pcre2(const std::string &s)
{
    // The pattern is compiled once, in a function-local static, with no options, so matches are
    // unanchored. The compile error and offset are not used.
    static pcre2_code *re = [] {
        int err;
        PCRE2_SIZE off;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pduline_params_pattern), PCRE2_ZERO_TERMINATED, 0, &err, &off,
                             nullptr);
    }();
    std::vector<std::string> out;
    // The match data is sized from the pattern so that the ovector holds its groups; it is freed
    // before returning.
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
    size_t pos = 0;
    // Each search starts at pos and finds the next pair anywhere behind it. pos <= size lets a
    // search start at the very end.
    while (pos <= s.size() &&
           pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, 0, md, nullptr) > 0) {
        PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
        // Groups 1 and 2 are key and value, joined with '='. For example, "status:0 trn:5" gives
        // "status=0" and "trn=5".
        out.push_back(s.substr(ov[2], ov[3] - ov[2]) + "=" + s.substr(ov[4], ov[5] - ov[4]));
        // The next search starts behind the whole match, not behind the value group.
        pos = ov[1];
    }
    pcre2_match_data_free(md);
    return out;
}

std::vector<std::string> pairs_by_scanner(const std::string &s)
{
    std::vector<std::string> out;
    size_t pos = 0;
    slice_t k, v;
    // pduline_next_param advances pos itself and fills k and v; the loop ends when it returns
    // false.
    while (pduline_next_param(s.data(), s.size(), &pos, &k, &v))
        out.push_back(str(k) + "=" + str(v));
    return out;
}

TEST_F(PduLineTest, ParameterScannerFindsWhatThePatternFinds)
{
    // The length 12 keeps the NUL bytes, which a plain C-string constructor would cut at the first
    // NUL.
    const std::vector<std::string> fixed = {
        "status:0 trn:5 datalen:40 DESTADDR:123",
        "a:b:c d::e :f g: h:i",
        "  lead:1   trail:2  ",
        "PATH:/x?y=1 HEADERS:a:b",
        "novalue: x nokey :y",
        std::string("nul\0key:v\0al", 12),
    };
    for (const auto &s : fixed)
        EXPECT_EQ(pairs_by_scanner(s), pairs_by_pcre2(s)) << s;
    // Random texts over the characters that matter.
    std::mt19937 rng(7);
    // Space and colon each appear twice, so each comes up 2 times in 8; lengths run from 0 to 23.
    const char alphabet[] = {'a', 'b', ':', ' ', ' ', '\0', 'x', ':'};
    for (int i = 0; i < 3000; i++) {
        std::string s(rng() % 24, ' ');
        for (char &ch : s)
            ch = alphabet[rng() % sizeof(alphabet)];
        // ASSERT stops at the first random case that differs and prints its index.
        ASSERT_EQ(pairs_by_scanner(s), pairs_by_pcre2(s)) << "case " << i;
    }
}

TEST_F(PduLineTest, InstanceNumbers)
{
    auto inst = [](const char *t, int base) {
        // strlen sets the length, so these texts cannot carry NUL bytes.
        return pduline_instance(slice_t{static_cast<uint32_t>(strlen(t)), t}, base);
    };
    EXPECT_EQ(inst("12", 10), 12);
    // In base 10 a leading zero is just a digit.
    EXPECT_EQ(inst("010", 10), 10);
    EXPECT_EQ(inst("010", 0), 8);  // zuvlfa reads with base 0
    EXPECT_EQ(inst("1000", 10), 1000);
    EXPECT_EQ(inst("2147483647", 10), 2147483647);
    // INT_MAX + 1 no longer fits and gives -1, as do the longer overflow and the empty text below.
    EXPECT_EQ(inst("2147483648", 10), -1);
    EXPECT_EQ(inst("99999999999999999999999", 10), -1);
    EXPECT_EQ(inst("", 10), -1);
}

}  // namespace

#include "zuvlfa.h"

namespace {

// zuvlfa reads the time stamp by hand; it must accept what the time stamp
// pattern accepts, and read the same values.
TEST_F(PduLineTest, TimeStampReadAsThePatternReadsIt)
{
    int err;
    PCRE2_SIZE off;
    // PCRE2_ANCHORED makes the pattern match at the first byte, as pdu_parse_date reads from the
    // start of the line.
    pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(zuvlfa::timestamp_pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_ANCHORED, &err, &off, nullptr);
    ASSERT_NE(re, nullptr);
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
    std::mt19937 rng(11);
    int accepted = 0;
    for (int i = 0; i < 4000; i++) {
        char ts[32];
        // Mostly valid digits, with the ones the pattern refuses mixed in.
        auto pick = [&](const char *set) { return set[rng() % strlen(set)]; };
        // The year always has four characters and the fraction six. The separator before the
        // fraction is '.' three times in five.
        snprintf(ts, sizeof(ts), "%c%c%02u-%c%u-%c%u %c%u:%c%u:%c%u%c%06u", pick("2222221"), pick("0000009"),
                 unsigned(rng() % 100), pick("0000112"), unsigned(rng() % 10), pick("00112334"), unsigned(rng() % 10),
                 pick("00112223"), unsigned(rng() % 10), pick("0123456"), unsigned(rng() % 10), pick("0123456"),
                 unsigned(rng() % 10), pick("...,x"), unsigned(rng() % 1000000));
        std::string line = std::string(ts) + " INFO     (c,1) Read op:1 (X) trn:1";
        pduline_t m;
        // The line reader must take every generated line as a full PDU line. Only the two readers
        // compared below judge the stamp's digits.
        ASSERT_EQ(pduline_match(line.data(), line.size(), &m), 14) << line;
        int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, md, nullptr);
        // PCRE2 returns the highest set group plus one, so rc >= 8 means group 7, the fraction,
        // was captured.
        bool by_pattern = rc >= 8;
        zuvlfa::pdu_t pdu{};
        bool by_hand = zuvlfa::pdu_parse_date(&pdu, line.data(), line.size());
        // mktime refuses nothing in these ranges: both sides agree on the form.
        ASSERT_EQ(by_hand, by_pattern) << line;
        if (!by_hand)
            continue;
        accepted++;
        PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
        // group(g) reads capture g as a decimal number with atoi. Group 7 is the fraction,
        // compared with tv_usec.
        auto group = [&](int g) { return atoi(line.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]).c_str()); };
        struct tm tm {};
        tm.tm_year = group(1) - 1900;
        tm.tm_mon = group(2) - 1;
        tm.tm_mday = group(3);
        tm.tm_hour = group(4);
        tm.tm_min = group(5);
        tm.tm_sec = group(6);
        // With TZ at UTC, mktime reads the fields as timegm would, and isdst -1 lets it decide
        // there is no DST.
        tm.tm_isdst = -1;
        EXPECT_EQ(pdu.tv.tv_sec, mktime(&tm)) << line;
        EXPECT_EQ(pdu.tv.tv_usec, group(7)) << line;
        EXPECT_EQ(pdu.tm.tm_hour, tm.tm_hour) << line;
        EXPECT_EQ(pdu.tm.tm_mday, tm.tm_mday) << line;
    }
    // At least 100 of the 4000 stamps must be accepted, so the value checks actually ran.
    EXPECT_GT(accepted, 100);
    pcre2_match_data_free(md);
    pcre2_code_free(re);
}

}  // namespace

// The readers match lines on several threads at once; lines the hand-made
// match leaves to the pattern (connections, disconnections) must each get
// their own groups, not another thread's.
TEST(PduLineThreads, PatternMatchesLinesOnManyThreads)
{
    // Compiling happens once, before any thread starts, and must return 0.
    ASSERT_EQ(pduline_compile(nullptr, nullptr, 0, nullptr), 0);
    constexpr int THREADS = 4;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([t, &wrong] {
            // Each thread differs in the stamp's seconds digit, the length of the connector name
            // and the instances (100 + t and 200 + t). Groups taken from another thread would
            // therefore fail the checks.
            std::string ts = "2026-01-31 10:00:0" + std::to_string(t) + ".000000";
            std::string name = "c" + std::string(static_cast<size_t>(t) + 1, 'x');
            std::string lines[2] = {pdulog_disconnected(ts, name, 100 + t, "10.0.0.1:4000"),
                                    pdulog_incoming(ts, name, 200 + t, "10.0.0.2", 4000 + t, "from listener")};
            for (int i = 0; i < 20000; i++) {
                const std::string &l = lines[i % 2];
                // A trailing line feed from the generator, if there is one, is left out of the
                // matched length.
                size_t n = l.size() - (!l.empty() && l.back() == '\n');
                pduline_t m;
                int rc = pduline_match(l.data(), n, &m);
                // Even steps match the disconnection line and odd steps the incoming one;
                // pduline_group_set must report the group for that kind.
                int kind = i % 2 ? PDULINE_INCOMING_HOST : PDULINE_DISCONNECTED;
                // Mismatches are only counted inside the workers; the count is checked once all
                // threads have joined.
                if (rc < 4 || str(m.group[PDULINE_CONNECTOR]) != name || !pduline_group_set(&m, kind) ||
                    str(m.group[PDULINE_INSTANCE]) != std::to_string((i % 2 ? 200 : 100) + t) ||
                    str(m.group[PDULINE_TIMESTAMP]) != ts)
                    wrong++;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
