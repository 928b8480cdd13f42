// zuvpdu run as a program on fixture logs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const auto &l : lines)
        out += l + "\n";
    return out;
}

const char usage[] = "usage: zuvpdu [-c/--client username] [-n/--suffix max_suffix_no] { -f/--file pdu.file OR "
                     "connector_name }\n";

// Two sessions that bind as alpha (instances 1 and 1000) and one as beta
// (instance 2), interleaved, spanning the rotated copy and the base file.
class ZuvpduTest : public testing::Test {
protected:
    pdulog_home_t home;
    std::string ts1 = "2026-01-31 10:00:00.000000", ts2 = "2026-01-31 11:00:00.000000";
    std::string in1 = pdulog_incoming(ts1, "smsc", 1, "10.0.0.1", 4001, "ok");
    std::string in2 = pdulog_incoming(ts1, "smsc", 2, "10.0.0.2", 4002, "ok");
    std::string in1000 = pdulog_incoming(ts1, "smsc", 1000, "10.0.0.3", 4003, "ok");
    std::string bind1 = pdulog_smpp(ts1, "smsc", 1, true, 9, "BIND_TRANSCEIVER", 0, 1, 30,
                                    {{"INTERFACEVERSION", "52"}, {"PASSWORD", "*"}, {"SYSTEMID", "alpha"}});
    std::string bind2 =
        pdulog_smpp(ts1, "smsc", 2, true, 2, "BIND_TRANSMITTER", 0, 1, 30, {{"PASSWORD", "*"}, {"SYSTEMID", "beta"}});
    std::string bind1000 = pdulog_smpp(ts1, "smsc", 1000, true, 1, "BIND_RECEIVER", 0, 1, 30, {{"SYSTEMID", "alpha"}});
    std::string resp1 =
        pdulog_smpp(ts1, "smsc", 1, false, 0x80000009, "BIND_TRANSCEIVER_RESP", 0, 1, 4, {{"SYSTEMID", "gw"}});
    std::string resp2 =
        pdulog_smpp(ts1, "smsc", 2, false, 0x80000002, "BIND_TRANSMITTER_RESP", 0, 1, 4, {{"SYSTEMID", "gw"}});
    std::string conn = pdulog_connected(ts1, "smsc", 7, "peer", 2775);
    std::string sub1 = pdulog_smpp(ts1, "smsc", 1, true, 4, "SUBMIT_SM", 0, 2, 40, {{"DESTADDR", "111"}});
    std::string sub2 = pdulog_smpp(ts1, "smsc", 2, true, 4, "SUBMIT_SM", 0, 2, 40, {{"DESTADDR", "222"}});
    std::string garbage = "this line is no PDU log line";
    std::string huge = pdulog_smpp(ts1, "smsc", 99999999999L, true, 4, "SUBMIT_SM", 0, 9, 40, {});
    std::string sresp1 =
        pdulog_smpp(ts2, "smsc", 1, false, 0x80000004, "SUBMIT_SM_RESP", 0, 2, 9, {{"MESSAGEID", "m1"}});
    std::string sresp2 =
        pdulog_smpp(ts2, "smsc", 2, false, 0x80000004, "SUBMIT_SM_RESP", 0, 2, 9, {{"MESSAGEID", "m2"}});
    std::string sub1000 = pdulog_smpp(ts2, "smsc", 1000, true, 4, "SUBMIT_SM", 0, 2, 40, {});
    std::string disc1 = pdulog_disconnected(ts2, "smsc", 1, "10.0.0.1:4001");
    std::string disc2 = pdulog_disconnected(ts2, "smsc", 2, "10.0.0.2:4002");
    std::string after1 = pdulog_smpp(ts2, "smsc", 1, true, 4, "SUBMIT_SM", 0, 3, 40, {});

    void SetUp() override
    {
        pdulog_write(home.log("pdu.smsc.1"),
                     {in1, in2, conn, bind1, bind2, resp1, resp2, in1000, bind1000, sub1, garbage, "", sub2, huge},
                     1000);
        pdulog_write(home.log("pdu.smsc"), {sresp1, sresp2, sub1000, disc1, disc2, after1}, 2000);
        pdulog_write(home.log("pdu.other"), {pdulog_smpp(ts1, "other", 1, true, 4, "SUBMIT_SM", 0, 1, 1)}, 1500);
    }
    pdulog_run_t run(const std::vector<std::string> &args) { return pdulog_run(bin("zuvpdu"), args, home.dir); }
};

TEST_F(ZuvpduTest, AllLinesOfAConnector)
{
    // Connection lines are never printed without -c; lines after a line that
    // is no PDU line still count; an instance beyond an int is no session.
    const std::string expected =
        joined({bind1, bind2, resp1, resp2, bind1000, sub1, sub2, sresp1, sresp2, sub1000, disc1, disc2, after1});
    pdulog_run_t r = run({"smsc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST_F(ZuvpduTest, SessionsOfOneClient)
{
    // The session continues in the next file and ends with its disconnect;
    // beta's session, its bind included, stays out.
    pdulog_run_t r = run({"-c", "alpha", "smsc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, joined({in1, bind1, resp1, in1000, bind1000, sub1, sresp1, sub1000, disc1}));
    r = run({"--client", "beta", "smsc"});
    EXPECT_EQ(r.out, joined({in2, bind2, resp2, sub2, sresp2, disc2}));
    EXPECT_EQ(run({"-c", "nobody", "smsc"}).out, "");
}

TEST_F(ZuvpduTest, NamedFilesAndSuffixes)
{
    const std::string base = home.log("pdu.smsc");
    pdulog_run_t by_name = run({"-c", "alpha", "smsc"});
    EXPECT_EQ(run({"-c", "alpha", "-f", base}).out, by_name.out);
    EXPECT_EQ(run({"-c", "alpha", "--file", base}).out, by_name.out);
    // -n applies to the files named after it.
    EXPECT_EQ(run({"-n", "0", "-f", base}).out, joined({sresp1, sresp2, sub1000, disc1, disc2, after1}));
    EXPECT_EQ(run({"-f", base, "-n", "0"}).out, run({"smsc"}).out);
    EXPECT_EQ(run({"--suffix", "0", "smsc"}).out, joined({sresp1, sresp2, sub1000, disc1, disc2, after1}));
    // A named file is not looked for in the home directory.
    EXPECT_EQ(run({"-f", "pdu.smsc"}).out, "");
}

TEST_F(ZuvpduTest, UsageAndExitStatus)
{
    pdulog_run_t r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
    r = run({"-h", "smsc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
    r = run({"--help"});
    EXPECT_EQ(r.err, usage);
    // --after and --before are accepted and ignored; an unknown option is
    // reported by the option parser and the run goes on.
    r = run({"--after", "x", "--before", "y", "-q", "smsc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, run({"smsc"}).out);
    EXPECT_NE(r.err.find("invalid option"), std::string::npos);
    // A connector without a log: nothing, and still status 0.
    r = run({"none"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// A rotated copy that cannot be read, between two that can, is named on
// standard error and fails the run; every line of the other files is
// printed as before, the sessions that go on across it included. A
// directory in its place is a copy without lines.
TEST_F(ZuvpduTest, UnreadableCopyIsNamedAndTheOtherFilesRead)
{
    const std::string all = run({"smsc"}).out;
    const std::string alpha = run({"-c", "alpha", "smsc"}).out;
    ASSERT_EQ(rename(home.log("pdu.smsc.1").c_str(), home.log("pdu.smsc.3").c_str()), 0);
    const std::string copy = home.log("pdu.smsc.2");
    // /proc/self/mem opens, and its first page cannot be read.
    ASSERT_EQ(symlink("/proc/self/mem", copy.c_str()), 0);
    const std::string err = "zuvpdu: could not read file `" + copy + "': Input/output error\n";
    struct {
        std::vector<std::string> args;
        const std::string &out;
    } cases[] = {
        {{"smsc"}, all},
        {{"-c", "alpha", "smsc"}, alpha},
        {{"-c", "alpha", "-f", home.log("pdu.smsc")}, alpha},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        pdulog_run_t r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, err);
    }
    ASSERT_EQ(unlink(copy.c_str()), 0);
    ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
    pdulog_run_t r = run({"smsc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, all);
    EXPECT_EQ(r.err, "");
}

// A log file that is there and cannot be opened, whether a rotated copy
// between two that can or the base file, is named on standard error and
// fails the run; the other files are read as before, and the copies that
// the rotation looks for and does not find are no loss.
class ZuvpduUnopenable : public ZuvpduTest, public testing::WithParamInterface<unopenable_case_t> {};

TEST_P(ZuvpduUnopenable, FileIsNamedAndTheOtherFilesRead)
{
    const unopenable_case_t &c = GetParam();
    if (std::string why = pdulog_cannot_meet(c, bin("zuvpdu"), home.dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(rename(home.log("pdu.smsc.1").c_str(), home.log("pdu.smsc.3").c_str()), 0);
    const std::string all = run({"smsc"}).out;
    const std::string copies = run({"-n", "0", "-f", home.log("pdu.smsc.3")}).out;
    const std::string base = home.log("pdu.smsc");
    ASSERT_EQ(rename(base.c_str(), (base + ".kept").c_str()), 0);
    for (bool in_place_of_base : {false, true}) {
        SCOPED_TRACE(in_place_of_base ? "as the base file" : "as a copy");
        const std::string path = in_place_of_base ? base : base + ".2";
        if (!in_place_of_base) {
            ASSERT_EQ(link((base + ".kept").c_str(), base.c_str()), 0);
        }
        ASSERT_TRUE(make_unopenable(path, c.how, {sub1}));
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"smsc"}, std::vector<std::string>{"-f", base}}) {
            pdulog_run_t r = pdulog_run_meeting(c, bin("zuvpdu"), args, home.dir);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, in_place_of_base ? copies : all);
            EXPECT_EQ(r.err, "zuvpdu: could not open file `" + path + "': " + c.error + "\n");
        }
        ASSERT_EQ(unlink(base.c_str()), 0);
        if (!in_place_of_base) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZuvpduUnopenable, testing::ValuesIn(unopenable_cases), pdulog_case_name());

// A log folder that cannot be looked in: listing it for a connector is named
// with its cause and fails the run; a log named in it is named once, not
// with every rotated copy looked for there, unless the folder is simply not
// there, as a missing file.
class ZuvpduUnreachableFolder : public ZuvpduTest, public testing::WithParamInterface<unreachable_folder_case_t> {};

TEST_P(ZuvpduUnreachableFolder, NamedOnceWithItsCause)
{
    const unreachable_folder_case_t &c = GetParam();
    if (std::string why = pdulog_cannot_meet(c, bin("zuvpdu"), home.dir); !why.empty()) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(make_unreachable_folder(home.dir, c.how));
    const std::string dir = home.dir + "/log/", base = home.log("pdu.smsc");
    const bool missing = c.how == unreachable_folder_t::MISSING;
    const std::string unlisted = "zuvpdu.cpp:scan: can not open directory `" + dir + "': " + c.error + "\n";
    const std::string named = missing ? "" : "zuvpdu: could not open file `" + base + "': " + c.error + "\n";
    pdulog_check_runs(c, bin("zuvpdu"), home.dir,
                      {
                          {{"smsc"}, "", unlisted},
                          {{"-c", "alpha", "smsc"}, "", unlisted},
                          {{"-f", base}, "", named},
                          {{"-n", "100", "-f", base}, "", named},
                      });
    ASSERT_TRUE(undo_unreachable_folder(home.dir, c.how));
}

INSTANTIATE_TEST_SUITE_P(Cases, ZuvpduUnreachableFolder, testing::ValuesIn(unreachable_folder_cases),
                         pdulog_case_name());

// A log named behind a file, as if it were a folder: named once.
TEST_F(ZuvpduTest, LogBehindAFileIsNamedOnce)
{
    const std::string path = home.log("pdu.smsc") + "/pdu.x";
    pdulog_run_t r = run({"-f", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zuvpdu: could not open file `" + path + "': Not a directory\n");
}

// Standard input closed at the start, a name that reaches it reads as the
// closed descriptor: named, and the run fails; its copies are read. /dev/null
// is an empty file, and with standard input open (/dev/null here) every name
// reads it.
TEST_F(ZuvpduTest, ClosedStandardInputNamedAsALog)
{
    const std::string link = home.log("pdu.in");
    ASSERT_EQ(symlink("/dev/stdin", link.c_str()), 0);
    pdulog_write(home.log("pdu.in.1"), {sub1}, 1000);
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string named;  // the file named when standard input is closed
    } cases[] = {
        {{"-f", "/dev/stdin"}, "", "/dev/stdin"},
        {{"-f", "/dev/fd/0"}, "", "/dev/fd/0"},
        {{"-f", "/proc/self/fd/0"}, "", "/proc/self/fd/0"},
        {{"in"}, sub1 + "\n", link},
        {{"-f", link}, sub1 + "\n", link},
        {{"-f", "/dev/null"}, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        pdulog_run_t r = pdulog_run_redirected(bin("zuvpdu"), c.args, home.dir, "<&-");
        EXPECT_EQ(r.status, c.named.empty() ? 0 : 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.named.empty() ? "" : "zuvpdu: could not open file `" + c.named + "': Bad file descriptor\n");
        r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// Standard output on a full disk, or closed from the start: the loss is
// named on standard error and fails the run, for output that fits the output
// buffer and for output that fills it many times over.
TEST_F(ZuvpduTest, OutputThatCannotBeWritten)
{
    std::vector<std::string> many(20000, sub1);
    pdulog_write(home.log("big"), many, 1000);
    const std::pair<const char *, const char *> losses[] = {{">/dev/full", "No space left on device"},
                                                            {">&-", "Bad file descriptor"}};
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"smsc"}, std::vector<std::string>{"-n", "0", "-f", home.log("big")}}) {
        for (const auto &[redirection, cause] : losses) {
            SCOPED_TRACE(args.back() + " " + redirection);
            pdulog_run_t r = pdulog_run_redirected(bin("zuvpdu"), args, home.dir, redirection);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, std::string("zuvpdu: write error: ") + cause + "\n");
        }
        // The same run with somewhere to write succeeds.
        EXPECT_EQ(run(args).status, 0);
    }
}

TEST(Zuvpdu, MissingLogDirectory)
{
    pdulog_home_t home;
    std::string dir = home.dir + "/nohome";
    pdulog_run_t r = pdulog_run(bin("zuvpdu"), {"smsc"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zuvpdu.cpp:scan: can not open directory `" + dir + "/log/': No such file or directory\n");
}

}  // namespace
