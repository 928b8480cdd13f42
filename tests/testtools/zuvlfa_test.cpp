// zuvlfa run as a program on fixture logs, with the time zone fixed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pdulog_gen.h"
#include "pdulog_unopenable.h"

namespace {

std::string bin(const char *name)
{
    const char *dir = getenv("ZUV_BIN_DIR");
    return std::string(dir && *dir ? dir : ZUV_BIN_DIR) + "/" + name;
}

std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (l.find(needle) != std::string::npos)
            out.push_back(l);
    return out;
}

const std::string D = "2026-01-31 ";

std::string submit(const std::string &t, long inst, bool read, int trn, pdulog_fields_t f = {})
{
    return pdulog_smpp(D + t, "smsc", inst, read, 4, "SUBMIT_SM", 0, trn, 40, f);
}
std::string submit_resp(const std::string &t, long inst, bool read, int trn)
{
    return pdulog_smpp(D + t, "smsc", inst, read, 0x80000004, "SUBMIT_SM_RESP", 0, trn, 9, {{"MESSAGEID", "m"}});
}

class ZuvlfaTest : public testing::Test {
protected:
    pdulog_home_t home;
    void SetUp() override { setenv("TZ", "UTC", 1); }
    pdulog_run_t run(const std::vector<std::string> &args) { return pdulog_run(bin("zuvlfa"), args, home.dir); }
    pdulog_run_t run_log(const std::vector<std::string> &lines, std::vector<std::string> args = {})
    {
        pdulog_write(home.log("pdu.smsc"), lines, 1000);
        return run(args);
    }
    // The copy pdu.smsc.2 and the base file, with a round trip across the
    // place of pdu.smsc.1 between them.
    void write_around_copy()
    {
        pdulog_write(home.log("pdu.smsc.2"),
                     {submit("10:00:00.000000", 1, true, 1), submit_resp("10:00:00.004000", 1, false, 1),
                      submit("10:00:01.000000", 1, true, 2)},
                     1000);
        pdulog_write(home.log("pdu.smsc"),
                     {submit_resp("10:00:01.006000", 1, false, 2), submit("10:00:02.000000", 1, true, 3),
                      submit_resp("10:00:02.001000", 1, false, 3)},
                     1000);
    }
};

TEST_F(ZuvlfaTest, GoldenReportOfOneSession)
{
    pdulog_run_t r = run_log({
        pdulog_incoming(D + "10:00:00.000000", "smsc", 1, "10.0.0.1", 4000, "more"),
        pdulog_smpp(D + "10:00:00.100000", "smsc", 1, true, 9, "BIND_TRANSCEIVER", 0, 1, 30,
                    {{"INTERFACEVERSION", "52"}, {"PASSWORD", "*"}, {"SYSTEMID", "alpha"}}),
        pdulog_smpp(D + "10:00:00.105000", "smsc", 1, false, 0x80000009, "BIND_TRANSCEIVER_RESP", 0, 1, 6,
                    {{"SYSTEMID", "gw"}}),
        submit("10:00:01.000000", 1, true, 2, {{"DATACODING", "0"}, {"ESMCLASS", "0"}}),
        submit_resp("10:00:01.025000", 1, false, 2),
        pdulog_disconnected(D + "10:00:02.000000", "smsc", 1, "10.0.0.1:4000"),
    });
    std::string hours;
    for (int h = 0; h < 24; h++) {
        char buf[32];
        snprintf(buf, sizeof(buf), "hour %2d: %s\n", h, h == 10 ? "0.16" : "0.00");
        hours += buf;
    }
    const std::string ratios = "   Limit    Count    Ratio\n"
                               "    5793        1  0.500000\n"
                               "    8192        0  0.500000\n"
                               "   11585        0  0.500000\n"
                               "   16384        0  0.500000\n"
                               "   23170        0  0.500000\n"
                               "   32768        1  1.000000\n";
    const std::string factors = "data_coding   0: 0.16\nesm_class   0: 0.16\nregistered_delivery   0: 0.16\n";
    const std::string expected =
        "process_file: " + home.log("pdu.smsc") + "\n" +
        "session_update_pdu: at 2026-01-31_10:00:00 trn 1 x_n 5000 medians -1 -1 -1 -1 -1 -1\n"
        "session_update_pdu: stats before 2026-01-31\n"
        "session_update_pdu: at 2026-01-31_10:00:01 trn 2 x_n 25000 medians -1 -1 -1 -1 -1 -1\n"
        "session_close: connector smsc instance 1\n"
        "statistics_report_latency: For all hours, a total of 2 incoming roundtrips, slow 0.000000 "
        "really slow 0.000000 left 5000 mean 11181 right 25000\n" +
        ratios + "smooth_report: adjustments for incoming traffic, with base level 8.53\n" + hours + factors +
        "lfa_connector_remove_session: connector `smsc' clears instance 1\n"
        "zuv_close_sessions: closing sessions on 1 connectors\n"
        "smooth_report: adjustments for total incoming traffic, with base level 8.52\n" +
        hours + factors +
        "zuv_report: Total stats for connector `smsc'\n"
        "Roundtrip count for hour 10: 2\n" +
        ratios +
        "statistics_report_latency: Total incoming roundtrips on connector smsc: 2, slow 0.000000 "
        "really slow 0.000000 left 5000 mean 11181 right 25000\n";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST_F(ZuvlfaTest, PairingByTransactionNumber)
{
    pdulog_run_t r = run_log({
        submit("10:00:00.000000", 1, true, 5),
        submit("10:00:00.010000", 1, true, 5),  // replaces the first
        submit_resp("10:00:00.035000", 1, false, 5),
        submit_resp("10:00:00.040000", 1, false, 9),  // no request
        pdulog_smpp(D + "10:00:00.050000", "smsc", 1, true, 4, "SUBMIT_SM", 0, 0, 0, {}),
        pdulog_line(D + "10:00:00.060000", "(smsc,1) Read op:0x00000004 (SUBMIT_SM) status:0 datalen:4"),
        pdulog_smpp(D + "10:00:00.070000", "smsc", 1, true, 0x15, "ENQUIRE_LINK", 0, 6, 0),
        pdulog_smpp(D + "10:00:00.080000", "smsc", 1, false, 0x80000015, "ENQUIRE_LINK_RESP", 0, 6, 0),
        // Gateway-written request, answered by the peer.
        submit("10:00:01.000000", 1, false, 7),
        submit_resp("10:00:01.002000", 1, true, 7),
        // Instance "010" is instance 8.
        pdulog_line(D + "10:00:02.000000", "(smsc,010) Read op:0x00000004 (SUBMIT_SM) status:0 trn:3 datalen:1"),
        submit_resp("10:00:02.000100", 8, false, 3),
    });
    EXPECT_EQ(lines_with(r.out, " x_n "),
              (std::vector<std::string>{
                  "session_update_pdu: at 2026-01-31_10:00:00 trn 5 x_n 25000 medians -1 -1 -1 -1 -1 -1",
                  "session_update_pdu: at 2026-01-31_10:00:01 trn 7 x_n 2000 medians -1 -1 -1 -1 -1 -1",
                  "session_update_pdu: at 2026-01-31_10:00:02 trn 3 x_n 100 medians -1 -1 -1 -1 -1 -1"}));
    EXPECT_EQ(lines_with(r.out, "session_close:"),
              (std::vector<std::string>{"session_close: connector smsc instance 1",
                                        "session_close: connector smsc instance 8"}));
    EXPECT_EQ(lines_with(r.out, "Total incoming").size(), 1u);
    EXPECT_EQ(lines_with(r.out, "Total outgoing").size(), 1u);
}

TEST_F(ZuvlfaTest, BindResponseClearsWaitingRequests)
{
    pdulog_run_t r = run_log({
        submit("10:00:00.000000", 1, true, 2),
        pdulog_smpp(D + "10:00:00.100000", "smsc", 1, true, 9, "BIND_TRANSCEIVER", 0, 1, 3, {{"SYSTEMID", "a"}}),
        pdulog_smpp(D + "10:00:00.200000", "smsc", 1, false, 0x80000009, "BIND_TRANSCEIVER_RESP", 0, 1, 3),
        submit_resp("10:00:00.300000", 1, false, 2),
    });
    EXPECT_EQ(lines_with(r.out, " x_n ").size(), 1u);
    EXPECT_EQ(lines_with(r.out, " x_n 100000 ").size(), 1u);
}

// Round trips that are no round trips never reach the statistics.
TEST_F(ZuvlfaTest, ImpossibleRoundTripsAndUnreadableTimesAreSkipped)
{
    pdulog_run_t r = run_log({
        submit("10:00:01.000000", 1, true, 1), submit_resp("10:00:00.000000", 1, false, 1),  // before its request
        submit("10:00:00.000000", 1, true, 2),
        submit_resp("10:50:00.000000", 1, false, 2),  // 3000 s: beyond 32-bit microseconds
        pdulog_smpp("1999-01-31 10:00:00.000000", "smsc", 1, true, 4, "SUBMIT_SM", 0, 3, 1),
        submit_resp("10:00:00.000000", 1, false, 3), submit("11:00:00.000000", 1, true, 4),
        pdulog_smpp("1999-01-31 11:00:00.000000", "smsc", 1, false, 0x80000004, "SUBMIT_SM_RESP", 0, 4, 1),
        submit_resp("11:00:00.500000", 1, false, 4),  // the request still waits
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_with(r.out, " x_n "),
              (std::vector<std::string>{
                  "session_update_pdu: at 2026-01-31_11:00:00 trn 4 x_n 500000 medians -1 -1 -1 -1 -1 -1"}));
    EXPECT_EQ(lines_with(r.out, "Total incoming roundtrips on connector smsc: 1,").size(), 1u);
}

// Local times across the switch to summer time: the converter decides
// whether daylight saving applies.
TEST_F(ZuvlfaTest, DaylightSavingSwitch)
{
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    pdulog_run_t r = run_log({
        pdulog_smpp("2026-03-29 01:59:59.990000", "smsc", 1, true, 4, "SUBMIT_SM", 0, 1, 1),
        pdulog_smpp("2026-03-29 03:00:00.010000", "smsc", 1, false, 0x80000004, "SUBMIT_SM_RESP", 0, 1, 1),
        pdulog_smpp("2026-07-01 12:00:00.000000", "smsc", 1, true, 4, "SUBMIT_SM", 0, 2, 1),
        pdulog_smpp("2026-07-01 12:00:00.030000", "smsc", 1, false, 0x80000004, "SUBMIT_SM_RESP", 0, 2, 1),
    });
    EXPECT_EQ(lines_with(r.out, " x_n "),
              (std::vector<std::string>{
                  "session_update_pdu: at 2026-03-29_03:00:00 trn 1 x_n 20000 medians -1 -1 -1 -1 -1 -1",
                  "session_update_pdu: at 2026-07-01_12:00:00 trn 2 x_n 30000 medians -1 -1 -1 -1 -1 -1"}));
    EXPECT_EQ(lines_with(r.out, "Roundtrip count for hour 03: 1").size(), 1u);
}

TEST_F(ZuvlfaTest, LargeInstanceNumbers)
{
    pdulog_run_t r = run_log({
        submit("10:00:00.000000", 1000, true, 1),
        submit_resp("10:00:00.001000", 1000, false, 1),
        submit("10:00:00.000000", 2147483647, true, 1),
        submit("10:00:00.000000", 99999999999L, true, 1),
        submit_resp("10:00:00.001000", 99999999999L, false, 1),
        pdulog_line(D + "10:00:00.000000", "(smsc,1000000000000000000000000000) Read op:1 (X) trn:1"),
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_with(r.out, " x_n ").size(), 1u);
    EXPECT_EQ(lines_with(r.out, "session_close:"),
              (std::vector<std::string>{"session_close: connector smsc instance 1000",
                                        "session_close: connector smsc instance 2147483647"}));
}

// Waiting requests are bounded: the one that waited longest gives way.
TEST_F(ZuvlfaTest, WaitingRequestsAreBounded)
{
    std::vector<std::string> lines;
    for (int trn = 0; trn < 70000; trn++)
        lines.push_back(submit("10:00:00.000000", 1, true, trn));
    lines.push_back(submit_resp("10:00:00.001000", 1, false, 0));
    lines.push_back(submit_resp("10:00:00.002000", 1, false, 69999));
    pdulog_run_t r = run_log(lines);
    EXPECT_EQ(lines_with(r.out, " x_n "),
              (std::vector<std::string>{
                  "session_update_pdu: at 2026-01-31_10:00:00 trn 69999 x_n 2000 medians -1 -1 -1 -1 -1 -1"}));
}

TEST_F(ZuvlfaTest, RotatedCopiesWithEqualTimesReadOldestFirst)
{
    pdulog_write(home.log("pdu.a.2"), {submit("10:00:00.000000", 1, true, 1)}, 1000);
    pdulog_write(home.log("pdu.a.1"),
                 {submit_resp("10:00:00.004000", 1, false, 1), submit("10:00:01.000000", 1, true, 2)}, 1000);
    pdulog_write(home.log("pdu.a"), {submit_resp("10:00:01.006000", 1, false, 2)}, 1000);
    pdulog_run_t r = run({"-c", "a"});
    EXPECT_EQ(lines_with(r.out, "process_file:"),
              (std::vector<std::string>{"process_file: " + home.log("pdu.a.2"), "process_file: " + home.log("pdu.a.1"),
                                        "process_file: " + home.log("pdu.a")}));
    EXPECT_EQ(lines_with(r.out, " x_n ").size(), 2u);
    EXPECT_EQ(lines_with(r.out, " x_n 6000 ").size(), 1u);
}

TEST_F(ZuvlfaTest, OptionsAreEchoed)
{
    pdulog_write(home.log("pdu.smsc"), {submit("10:00:00.000000", 1, true, 1)}, 1000);
    pdulog_run_t r = run({"-c", "smsc", "-t", "1.5", "-s", "op", "-k", "DESTADDR=1", "-k", "broken", "-e", "x", "-z"});
    EXPECT_EQ(r.status, 0);
    const std::string prog = bin("zuvlfa");
    EXPECT_EQ(r.out.substr(0, r.out.find("process_file")),
              prog + ": will examine connector `smsc'\n" + prog + ": will use tolerance 1.50\n" + prog +
                  ": will split on key `op'\n" + prog + ": will only examine entries where key `DESTADDR' is `1'\n" +
                  prog + ": the -k parameter must be 'key=value'\n");
    EXPECT_NE(r.err.find(prog + ": unknown option key `e'\n"), std::string::npos);
    EXPECT_NE(r.err.find(prog + ": unknown option key `?'\n"), std::string::npos);
}

TEST_F(ZuvlfaTest, FilterAndSplit)
{
    std::vector<std::string> lines = {
        submit("10:00:00.000000", 1, true, 1, {{"DESTADDR", "1"}}),
        submit_resp("10:00:00.001000", 1, false, 1),
        submit("10:00:00.000000", 1, true, 2, {{"DESTADDR", "2"}}),  // dropped by the filter
        submit_resp("10:00:00.002000", 1, false, 2),
        submit("10:00:00.000000", 1, true, 3),  // no DESTADDR: takes part
        submit_resp("10:00:00.003000", 1, false, 3),
        pdulog_smpp(D + "10:00:00.000000", "smsc", 1, true, 0x103, "DATA_SM", 0, 4, 1),
        pdulog_smpp(D + "10:00:00.004000", "smsc", 1, false, 0x80000103, "DATA_SM_RESP", 0, 4, 1),
    };
    pdulog_run_t r = run_log(lines, {"-k", "DESTADDR=1"});
    EXPECT_EQ(lines_with(r.out, " x_n ").size(), 3u);
    EXPECT_EQ(lines_with(r.out, " x_n 2000 ").size(), 0u);
    // A filter on a field read into a fixed slot filters nothing.
    r = run_log(lines, {"-k", "trn=1"});
    EXPECT_EQ(lines_with(r.out, " x_n ").size(), 4u);

    r = run_log(lines, {"-s", "op"});
    // The final report, in the order of the names.
    EXPECT_EQ(lines_with(r.out.substr(r.out.find("zuv_report:")), "keyed_list_report_latency: key value"),
              (std::vector<std::string>{"keyed_list_report_latency: key value `DATA_SM'",
                                        "keyed_list_report_latency: key value `SUBMIT_SM'"}));
    EXPECT_EQ(lines_with(r.out, "Total incoming roundtrips on connector smsc: 3,").size(), 1u);
}

// Split values wait with their requests while the table of waiting requests
// grows and shifts its entries back as responses come in any order (the
// numbers, apart by multiples of any table size, share one home slot); a
// request that replaces one with the same number brings its own value, and
// one without a value leaves none behind for the next in its slot.
TEST_F(ZuvlfaTest, SplitValuesStayWithTheirRequests)
{
    constexpr int N = 300;
    auto trn_of = [](int m) { return m * 65536; };
    auto value_of = [](int m) { return m % 10 == 9 ? std::string() : "v" + std::to_string(m % 4); };
    std::vector<std::string> lines = {submit("10:00:00.000000", 1, true, trn_of(5), {{"DESTADDR", "replaced"}})};
    for (int m = 0; m < N; m++) {
        std::string v = value_of(m);
        lines.push_back(v.empty() ? submit("10:00:00.000000", 1, true, trn_of(m))
                                  : submit("10:00:00.000000", 1, true, trn_of(m), {{"DESTADDR", v}}));
    }
    std::map<std::string, int> want;
    for (int i = 0; i < N; i++) {
        int m = (i * 7 + 3) % N;  // every request once, out of order
        lines.push_back(submit_resp("10:00:00.001000", 1, false, trn_of(m)));
        want[value_of(m)]++;
    }
    pdulog_run_t r = run_log(lines, {"-s", "DESTADDR"});
    std::vector<std::string> expected;
    for (const auto &[value, n] : want) {
        if (!value.empty())
            expected.push_back("keyed_list_report_latency: key value `" + value + "'");
        expected.push_back(
            "statistics_report_latency: Total incoming roundtrips on connector smsc: " + std::to_string(n) + ",");
    }
    std::vector<std::string> got;
    std::istringstream in(r.out.substr(r.out.find("zuv_report:")));
    for (std::string l; std::getline(in, l);) {
        if (l.find("key value `") != std::string::npos)
            got.push_back(l);
        else if (l.find("Total incoming roundtrips") != std::string::npos)
            got.push_back(l.substr(0, l.find(',') + 1));
    }
    EXPECT_EQ(got, expected);
}

TEST_F(ZuvlfaTest, DisconnectStartsAFreshSession)
{
    pdulog_run_t r = run_log({
        submit("10:00:00.000000", 1, true, 1),
        pdulog_disconnected(D + "10:00:00.500000", "smsc", 1, "peer"),
        submit_resp("10:00:00.600000", 1, false, 1),  // its request went with the session
        submit("10:00:01.000000", 1, true, 2),
        submit_resp("10:00:01.001000", 1, false, 2),
    });
    EXPECT_EQ(lines_with(r.out, " x_n ").size(), 1u);
    EXPECT_EQ(lines_with(r.out, "clears instance 1").size(), 2u);
}

// A rotated copy that cannot be read, between two that can, is named on
// standard error and fails the run; the report is the one of the other
// files' lines, a round trip across the copy included.
TEST_F(ZuvlfaTest, UnreadableCopyIsNamedAndTheOtherFilesCount)
{
    write_around_copy();
    pdulog_run_t before = run({});
    ASSERT_EQ(before.status, 0);
    ASSERT_EQ(lines_with(before.out, " x_n ").size(), 3u);
    const std::string copy = home.log("pdu.smsc.1");
    // /proc/self/mem opens, and its first page cannot be read.
    ASSERT_EQ(symlink("/proc/self/mem", copy.c_str()), 0);
    const std::string err = "zuvlfa: could not read file `" + copy + "': Input/output error\n";
    pdulog_run_t r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, before.out);
    EXPECT_EQ(r.err, err);
    // Each copy its own source: the same.
    r = run({"-c", "smsc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_with(r.out, " x_n "), lines_with(before.out, " x_n "));
    EXPECT_EQ(r.err, err);
}

// A rotated copy that is there and cannot be opened, between two that can,
// is named on standard error and fails the run; the report is the one of
// the other files' lines, as when the copy is missing. Each copy its own
// source, the search for copies goes on past it to the older ones, and past
// a base file that cannot be opened.
class ZuvlfaUnopenable : public ZuvlfaTest, public testing::WithParamInterface<unopenable_case_t> {};

TEST_P(ZuvlfaUnopenable, FileIsNamedAndTheOtherFilesCount)
{
    const unopenable_case_t &c = GetParam();
    if (std::string why = pdulog_cannot_meet(c, bin("zuvlfa"), home.dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    write_around_copy();
    const pdulog_run_t missing = run({});
    ASSERT_EQ(lines_with(missing.out, " x_n ").size(), 3u);
    const std::string copy = home.log("pdu.smsc.1");
    ASSERT_TRUE(make_unopenable(copy, c.how, {submit("10:00:01.500000", 1, true, 9)}));
    const std::string err = "zuvlfa: could not open file `" + copy + "': " + c.error + "\n";
    pdulog_run_t r = pdulog_run_meeting(c, bin("zuvlfa"), {}, home.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, missing.out);
    EXPECT_EQ(r.err, err);
    r = pdulog_run_meeting(c, bin("zuvlfa"), {"-c", "smsc"}, home.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_with(r.out, " x_n "), lines_with(missing.out, " x_n "));
    EXPECT_EQ(r.err, err);
    ASSERT_EQ(unlink(copy.c_str()), 0);

    // The base file: the copies still count, the first of them as well.
    const std::string base = home.log("pdu.smsc");
    ASSERT_EQ(rename(base.c_str(), copy.c_str()), 0);
    const pdulog_run_t copies = run({home.log("pdu.smsc.2"), copy});
    ASSERT_EQ(copies.status, 0);
    ASSERT_TRUE(make_unopenable(base, c.how, {submit("10:00:01.500000", 1, true, 9)}));
    r = pdulog_run_meeting(c, bin("zuvlfa"), {"-c", "smsc"}, home.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_with(r.out, " x_n "), lines_with(copies.out, " x_n "));
    EXPECT_EQ(lines_with(r.out, " x_n ").size(), 3u);
    EXPECT_EQ(r.err, "zuvlfa: could not open file `" + base + "': " + c.error + "\n");
    ASSERT_EQ(unlink(base.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZuvlfaUnopenable, testing::ValuesIn(unopenable_cases), pdulog_case_name());

// A log folder that cannot be looked in: its scan is named with its cause
// and fails the run; a connector's base file in it is named once, not with
// every copy looked for, unless the folder is simply not there.
class ZuvlfaUnreachableFolder : public ZuvlfaTest, public testing::WithParamInterface<unreachable_folder_case_t> {};

TEST_P(ZuvlfaUnreachableFolder, NamedOnceWithItsCause)
{
    const unreachable_folder_case_t &c = GetParam();
    if (std::string why = pdulog_cannot_meet(c, bin("zuvlfa"), home.dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    write_around_copy();
    ASSERT_TRUE(make_unreachable_folder(home.dir, c.how));
    const std::string base = home.log("pdu.smsc");
    const bool missing = c.how == unreachable_folder_t::MISSING;
    const std::string closing = "zuv_close_sessions: closing sessions on 0 connectors\n";
    pdulog_check_runs(
        c, bin("zuvlfa"), home.dir,
        {
            {{}, closing, "zuvlfa.cpp:scan: can not open directory `" + home.dir + "/log/': " + c.error + "\n"},
            {{"-c", "smsc"},
             bin("zuvlfa") + ": will examine connector `smsc'\n" +
                 std::string(missing ? "" : "process_file: " + base + "\n") + closing,
             missing ? "" : "zuvlfa: could not open file `" + base + "': " + c.error + "\n"},
        });
    ASSERT_TRUE(undo_unreachable_folder(home.dir, c.how));
}

INSTANTIATE_TEST_SUITE_P(Cases, ZuvlfaUnreachableFolder, testing::ValuesIn(unreachable_folder_cases),
                         pdulog_case_name());

// Standard input closed at the start, a log named so that it reaches it
// reads as the closed descriptor: named, and the run fails; a connector's
// copies beside such a base file are read. /dev/null is an empty log, and
// with standard input open (/dev/null here) every name reads it.
TEST_F(ZuvlfaTest, ClosedStandardInputNamedAsALog)
{
    write_around_copy();
    const std::string base = home.log("pdu.smsc");
    ASSERT_EQ(rename(base.c_str(), home.log("pdu.smsc.1").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/fd/0", base.c_str()), 0);
    const std::vector<std::string> round_trips = lines_with(run({"-c", "smsc"}).out, " x_n ");
    ASSERT_EQ(round_trips.size(), 3u);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> round_trips;
        std::string named;  // the file named when standard input is closed
    } cases[] = {
        {{"/dev/stdin"}, {}, "/dev/stdin"},
        {{"/dev/fd/0"}, {}, "/dev/fd/0"},
        {{"-c", "smsc"}, round_trips, base},
        {{"/dev/null"}, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        pdulog_run_t r = pdulog_run_redirected(bin("zuvlfa"), c.args, home.dir, "<&-");
        EXPECT_EQ(r.status, c.named.empty() ? 0 : 1);
        EXPECT_EQ(lines_with(r.out, " x_n "), c.round_trips);
        EXPECT_EQ(r.err, c.named.empty() ? "" : "zuvlfa: could not open file `" + c.named + "': Bad file descriptor\n");
        r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(lines_with(r.out, " x_n "), c.round_trips);
        EXPECT_EQ(r.err, "");
    }
    // Logs are opened on a worker thread: the first thread's own folder
    // reaches the same descriptor 0.
    pdulog_run_t r =
        pdulog_run("/bin/sh", {"-c", "exec \"$0\" /proc/$$/task/$$/fd/0 <&-", bin("zuvlfa")}, home.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_with(r.out, " x_n "), std::vector<std::string>{});
    EXPECT_TRUE(std::regex_match(r.err, std::regex("zuvlfa: could not open file `/proc/([0-9]+)/task/\\1/fd/0': "
                                                   "Bad file descriptor\n")))
        << r.err;
}

// Standard output on a full disk, or closed from the start: the loss is
// named once on standard error and fails the run, whether it shows before
// the report is written behind (the options' echo) or only there.
TEST_F(ZuvlfaTest, OutputThatCannotBeWritten)
{
    pdulog_write(home.log("pdu.smsc"),
                 {submit("10:00:00.000000", 1, true, 1), submit_resp("10:00:00.004000", 1, false, 1)}, 1000);
    const std::pair<const char *, const char *> losses[] = {{">/dev/full", "No space left on device"},
                                                            {">&-", "Bad file descriptor"}};
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"-c", "smsc"}}) {
        for (const auto &[redirection, cause] : losses) {
            SCOPED_TRACE(std::to_string(args.size()) + " " + redirection);
            pdulog_run_t r = pdulog_run_redirected(bin("zuvlfa"), args, home.dir, redirection);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("zuvlfa: write error: ") + cause + "\n");
        }
        EXPECT_EQ(run(args).status, 0);
    }
}

TEST(Zuvlfa, NoLogsAtAll)
{
    pdulog_home_t home;
    pdulog_run_t r = pdulog_run(bin("zuvlfa"), {}, home.dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "zuv_close_sessions: closing sessions on 0 connectors\n");
}

}  // namespace
