// zuvstat against the scripted HUX stand-in: each case gives the command
// line, the stand-in's canned replies, the expected output (inline or a
// golden file), the exit status and the exact frames the stand-in received.
// Output is piped unless a case says otherwise, so no terminal width applies.
//
// ZUV_UPDATE_GOLDEN=1 rewrites the golden files from the current output.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client.h"
#include "huxio.h"
#include "huxstandin.h"
#include "sockbufs.h"
#include "version.h"
#include "zuvstat.h"

// The session's command-line hook, for the session's end run in-process;
// nothing here calls it.
int get_options(int, char **) { return 0; }

namespace {

std::string bin_dir()
{
    const char *env = getenv("ZUV_BIN_DIR");
    return env != nullptr && *env != 0 ? env : ZUV_BIN_DIR;
}

std::string golden_path(const std::string &name) { return std::string(ZUV_TEST_DIR) + "/admin/golden/" + name; }

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A frame as zuvstat writes it.
std::string F(int op, const std::vector<std::string> &lines = {})
{
    char head[8];
    snprintf(head, sizeof head, "\x02%03d\n", op);
    std::string s = head;
    for (const auto &l : lines)
        s += l + "\n";
    return s + "\x03";
}

const std::string LOGON = F(1, {"022:u", "023:p"});
const std::string LOGOFF = F(3);

// Log-on accepted for an administrator, then the report's reply.
const std::string ADMIN = "reply\n040:0\n105:1\n";

// Three connectors (with instances, without, with unset texts) and a fourth
// with nothing but a name; an unknown key in between is ignored.
const std::string CONNECTORS = ADMIN + R"(reply
040:0
059:smsc-one
087:2
084:8
085:2
175:1
120:4
083:24
086:12
204:500
088:1.5
089:0.25
090:0.1
097:ignored
091:0
083:8
022:alice
034:10.0.0.1
123:3
088:1.00
089:0.50
090:0.25
091:1
083:2
022:bob
123:2
190:proxy-a
059:web
087:1
084:2
085:0
120:10
083:4098
086:3
059:mail-out-long-name
087:9
084:3
085:1
120:1
083:4
091:0
083:3
123:1
034:192.168.1.20
059:x
)";

struct Result {
    std::string out;
    std::string err;
    int status = -1;
};

// A temporary home directory whose client.cfg points at the stand-in.
struct Home {
    std::string dir;
    explicit Home(int port)
    {
        char tmpl[] = "/tmp/zuvstat_test.XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream cfg(dir + "/client.cfg");
        cfg << "HOST=127.0.0.1\nPORT=" << port << "\nUSERNAME=u\nPASSWORD=p\n";
    }
    ~Home()
    {
        unlink((dir + "/client.cfg").c_str());
        rmdir(dir.c_str());
    }
};

struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit Argv(const std::vector<std::string> &args)
    {
        words.push_back(bin_dir() + "/zuvstat");
        words.insert(words.end(), args.begin(), args.end());
        for (auto &w : words)
            ptrs.push_back(w.data());
        ptrs.push_back(nullptr);
    }
};

std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            s.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EOF, or EIO on a pty whose child has gone
    }
    return s;
}

int wait_status(pid_t pid)
{
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Runs zuvstat with its standard output on a pipe.
Result run_piped(const Home &home, const std::vector<std::string> &args)
{
    Argv argv(args);
    std::string env_home = "ZUVDIR=" + home.dir;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        putenv(env_home.data());
        execv(argv.ptrs[0], argv.ptrs.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Result r;
    // Read stderr after stdout: zuvstat's diagnostics are small.
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    close(out[0]);
    close(err[0]);
    r.status = wait_status(pid);
    return r;
}

// Runs zuvstat on a terminal of the given size; the terminal's CR LF is
// given back as LF.
Result run_on_pty(const Home &home, const std::vector<std::string> &args, int cols)
{
    Argv argv(args);
    std::string env_home = "ZUVDIR=" + home.dir;
    struct winsize ws {};
    ws.ws_row = 40;
    ws.ws_col = static_cast<unsigned short>(cols);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        putenv(env_home.data());
        execv(argv.ptrs[0], argv.ptrs.data());
        _exit(127);
    }
    Result r;
    if (pid < 0)
        return r;
    std::string raw = drain(master);
    close(master);
    r.status = wait_status(pid);
    for (size_t i = 0; i < raw.size(); i++)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
            r.out += raw[i];
    return r;
}

void expect_golden(const std::string &name, const std::string &actual)
{
    const std::string path = golden_path(name);
    if (getenv("ZUV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream probe(path);
    ASSERT_TRUE(probe.good()) << "missing golden file " << path;
    EXPECT_EQ(read_file(path), actual) << "golden file " << path;
}

std::vector<std::string> received(const huxstandin::Standin &standin)
{
    std::vector<std::string> frames;
    for (const auto &f : standin.frames())
        frames.push_back(f.bytes);
    return frames;
}

struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string script;  // the stand-in's replies; unused past the log-on when zuvstat stops early
    const char *golden;  // file under golden/, or nullptr to compare with out
    std::string out;
    int status;
    std::vector<std::string> frames;
    // The least time the run takes: the program's own wait, where it lies
    // wholly inside the run; 0 when none.
    int min_seconds = 0;
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

const Case kCases[] = {
    // ---- connector report ----
    {"connectors_format1_detailed",
     {"-x"},
     CONNECTORS,
     "connectors_format1_detailed.out",
     "",
     0,
     {LOGON, F(6), LOGOFF}},
    {"connectors_format2", {"--format", "2"}, CONNECTORS, "connectors_format2.out", "", 0, {LOGON, F(6), LOGOFF}},
    {"connectors_client_selected",
     {"-c", "alice"},
     CONNECTORS,
     "connectors_client_alice.out",
     "",
     0,
     {LOGON, F(6), LOGOFF}},
    {"connectors_entry_sent",
     {"-e", "old", "--entry", "smsc-one"},
     ADMIN + "reply\n040:0\n059:smsc-one\n085:0\n",
     nullptr,
     "Administrator: YES\n"
     "NAME      INDEX TYPE PROTO INST USED STATE   QSIZE  AVG 1M  AVG 5M AVG 15M\n"
     "smsc-one      0    0    0      0 \n",
     0,
     {LOGON, F(6, {"059:smsc-one"}), LOGOFF}},
    // Without rates a row is inactive; the INDEX column still counts it.
    {"connectors_nz",
     {"--nz", "-x"},
     "reply\n040:0\n"
     R"(reply
059:idle
088:0.00
089:0.00
090:0.00
059:busy
085:2
088:0.004
089:0.006
091:0
088:0.001
091:1
088:2
089:0
090:0
059:norates
085:0
)",
     nullptr,
     "Administrator: NO\n"
     "NAME     INDEX TYPE PROTO INST USED STATE   QSIZE  AVG 1M  AVG 5M AVG 15M\n"
     "busy         1    2    0      0    0.00    0.01 \n"
     "Instance: 2, state: , mps: 2 0 0\n",
     0,
     {LOGON, F(6), LOGOFF}},
    // The second connector follows an instance: none of the first one's
    // type, protocol, state or queue limit may show in its row.
    {"connectors_fresh_row_after_instance",
     {},
     ADMIN + R"(reply
059:a
087:2
084:8
085:1
120:2
175:1
083:8
086:5
204:100
088:3
089:2
090:1
091:0
083:8
059:b
085:0
)",
     nullptr,
     "Administrator: YES\n"
     "NA INDEX TYPE PROTO INST USED STATE   QSIZE  AVG 1M  AVG 5M AVG 15M\n"
     "a      0 OUT  SMPP     1    2 BOUND   5/100    3.00    2.00    1.00\n"
     "b      1    0    0      0 \n",
     0,
     {LOGON, F(6), LOGOFF}},
    {"connectors_state_flags",
     {"-w"},
     ADMIN + "reply\n059:c1\n083:24\n059:c2\n083:4098\n059:c3\n083:4116\n",
     nullptr,
     "Administrator: YES\n"
     "NAM INDEX TYPE PROTO INST USED STATE   QSIZE  AVG 1M  AVG 5M AVG 15M\n"
     "c1      0    0    0 BOUND*      0 \n"
     "c2      1    0    0 IDLE!       0 \n"
     "c3      2    0    0 DEAD*!      0 \n",
     0,
     {LOGON, F(6), LOGOFF}},
    {"connectors_failed",
     {},
     ADMIN + "reply\n040:7\n059:ignored\n",
     nullptr,
     "Administrator: YES\nOperation failed, err 7.\n",
     0,
     {LOGON, F(6), LOGOFF}},
    // The server drops the connection instead of answering (the handle reads
    // a closed peer as -2).
    {"connectors_no_reply",
     {},
     ADMIN + "close\n",
     nullptr,
     "Administrator: YES\ngenerate_stats: hux_read_operation returned -2\n",
     0,
     {LOGON, F(6)}},
    // A reply that cannot be read leaves the stream out of step: no log-off.
    {"connectors_garbage_reply",
     {},
     ADMIN + "raw 41 42 43 03\n",
     nullptr,
     "Administrator: YES\ngenerate_stats: hux_read_operation returned -2\n",
     0,
     {LOGON, F(6)}},
    // A reply after 30 s (it comes once the program has ended) would pass
    // for the log-off's: none is written.
    {"connectors_reply_after_30s",
     {},
     ADMIN + "delay 600000\nreply\n040:0\n",
     nullptr,
     "Administrator: YES\ngenerate_stats: hux_read_operation returned -1\n",
     0,
     {LOGON, F(6)},
     30},
    // A reply after about 5 s, well inside the 30 s, is the report's.
    {"connectors_reply_after_5s",
     {},
     ADMIN + "delay 5000\nreply\n040:0\n059:smsc-one\n085:0\n",
     nullptr,
     "Administrator: YES\n"
     "NAME      INDEX TYPE PROTO INST USED STATE   QSIZE  AVG 1M  AVG 5M AVG 15M\n"
     "smsc-one      0    0    0      0 \n",
     0,
     {LOGON, F(6), LOGOFF}},
    // A name holding a line feed cannot be framed: nothing is sent.
    {"connectors_unsendable_entry",
     {"-e", "a\nb"},
     ADMIN,
     nullptr,
     "Administrator: YES\ngenerate_stats: hux_send_operation returned -1\n",
     0,
     {LOGON, LOGOFF}},

    // ---- command line and start-up ----
    {"format_refused", {"--format", "3"}, ADMIN, nullptr, "The --format option value must be 1 or 2.\n", 1, {}},
    {"invalid_option",
     {"-x", "--bogus"},
     ADMIN,
     nullptr,
     "Invalid option --bogus\nRun \"zuvstat --help\" for more information on options.\n"
     "Wrong arguments\n",
     4,
     {}},
    {"missing_value", {"--entry"}, ADMIN, nullptr, "Option --entry requires an argument.\n", 1, {}},
    // Words after the first non-option are not looked at.
    {"options_end_at_word",
     {"-w", "word", "--bogus"},
     ADMIN + "reply\n",
     nullptr,
     "Administrator: YES\n"
     "N INDEX TYPE PROTO INST USED STATE   QSIZE  AVG 1M  AVG 5M AVG 15M\n",
     0,
     {LOGON, F(6), LOGOFF}},
    // --debug only raises the log level: no log output is set up.
    {"debug_prints_nothing_more",
     {"--debug"},
     "reply\n040:0\n105:0\nreply\n059:c\n",
     nullptr,
     "Administrator: NO\n"
     "NA INDEX TYPE PROTO INST USED STATE   QSIZE  AVG 1M  AVG 5M AVG 15M\n"
     "c      0    0    0      0 \n",
     0,
     {LOGON, F(6), LOGOFF}},
    {"logon_refused", {}, "reply\n040:3\n", nullptr, "Authentication failed.\n", 5, {LOGON}},
    {"logon_unanswered", {}, "close\n", nullptr, "No response from server.\n", 5, {LOGON}},
    // The first report in priority order wins.
    {"db_before_plugin",
     {"--plugin", "--db", "--groups", "--morvane"},
     ADMIN + "reply\n040:0\n",
     nullptr,
     "Administrator: YES\nN INDEX TYPE       DBNAME   INST STATE\n",
     0,
     {LOGON, F(31), LOGOFF}},

    // ---- database profiles ----
    {"db_detailed",
     {"--db", "-x"},
     ADMIN + R"(reply
040:0
100:billing
087:postgresql
125:billingdb
085:2
120:4
083:1
091:0
083:1
091:1
083:2
100:archive-profile-long
087:mysql
125:archive_database
085:0
083:0
100:spare
083:9
)",
     "db_detailed.out",
     "",
     0,
     {LOGON, F(31), LOGOFF}},
    {"db_plain",
     {"-db"},
     ADMIN + "reply\n100:billing\n087:pg\n125:bdb\n085:1\n083:1\n091:0\n083:1\n100:next\n085:0\n",
     nullptr,
     "Administrator: YES\n"
     "NAME     INDEX TYPE       DBNAME   INST STATE\n"
     "billing      0 pg         bdb         1 BOUND  \n"
     "next         1                        0        \n",
     0,
     {LOGON, F(31), LOGOFF}},
    {"db_profile_not_found",
     {"--db", "-e", "nosuch"},
     ADMIN + "reply\n040:5\n",
     nullptr,
     "Administrator: YES\nDatabase profile `nosuch' not found\n",
     0,
     {LOGON, F(31, {"125:nosuch"}), LOGOFF}},
    {"db_failed_without_entry",
     {"--db"},
     ADMIN + "reply\n040:5\n",
     nullptr,
     "Administrator: YES\nOperation failed, err 5.\n",
     0,
     {LOGON, F(31), LOGOFF}},
    {"db_no_reply",
     {"--db"},
     ADMIN + "close\n",
     nullptr,
     "Administrator: YES\ngenerate_dbstats: hux_read_operation returned -2\n",
     0,
     {LOGON, F(31)}},

    // ---- plug-ins ----
    {"plugins_detailed",
     {"--plugin", "-x"},
     ADMIN + R"(reply
040:0
100:rating
085:2
086:7
088:0.5
089:1.25
090:2
091:0
082:client-a
091:1
085:99
100:lookup-service
085:0
086:0
100:nocounts
)",
     "plugins_detailed.out",
     "",
     0,
     {LOGON, F(36), LOGOFF}},
    {"plugins_plain",
     {"-plugin"},
     ADMIN + "reply\n100:ab\n085:1\n086:2\n091:0\n082:c\n",
     nullptr,
     "NAME  INST QSIZE  AVG 1M  AVG 5M AVG 15M\nab       1     2 \n",
     0,
     {LOGON, F(36), LOGOFF}},
    {"plugins_failed",
     {"--plugin"},
     ADMIN + "reply\n040:2\n",
     nullptr,
     "Operation failed, err 2.\n",
     0,
     {LOGON, F(36), LOGOFF}},
    {"plugins_no_reply",
     {"--plugin"},
     ADMIN + "close\n",
     nullptr,
     "generate_plugin_stats: hux_read_operation returned -2\n",
     0,
     {LOGON, F(36)}},

    // ---- connector groups ----
    {"groups",
     {"--groups"},
     ADMIN + R"(reply
040:0
100:balanced
087:0
091:0
082:a
032:2
091:1
082:b
032:1
091:2
082:c
032:heavy
100:failover-group
087:1
091:0
082:primary
032:5
091:1
082:backup
100:other
087:7
091:0
082:z
100:empty
)",
     "groups.out",
     "",
     0,
     {LOGON, F(37), LOGOFF}},
    {"groups_failed",
     {"-groups"},
     ADMIN + "reply\n040:1\n",
     nullptr,
     "Operation failed, err 1.\n",
     0,
     {LOGON, F(37), LOGOFF}},
    {"groups_no_reply",
     {"--groups"},
     ADMIN + "close\n",
     nullptr,
     "generate_group_stats: hux_read_operation returned -2\n",
     0,
     {LOGON, F(37)}},

    // ---- geo-redundancy ----
    {"morvane",
     {"--morvane"},
     ADMIN + R"(reply
040:0
001:1
224:https://node1.example:9443
085:6
001:2
224:https://node2.example:9443
083:CONNECTED
123:RSA
225:7200
001:3
224:https://n3:1
083:CONNECTED
123:AES
225:7201
001:4
224:https://n4:1
225:1
001:5
224:https://n5:1
225:2
001:6
224:https://n6:1
225:172801
001:7
224:https://n7:1
225:0
)",
     "morvane.out",
     "",
     0,
     {LOGON, F(38), LOGOFF}},
    {"morvane_one_peer_never_heard",
     {"-morvane"},
     ADMIN + "reply\n001:10\n224:own\n085:1\n001:11\n224:peer\n083:DOWN\n",
     nullptr,
     "Morvane running for node 10 on own with 1 peer.\n"
     "ID    URL   STATE        CRYPTO   DELAY\n"
     "11    peer  DOWN                  never\n",
     0,
     {LOGON, F(38), LOGOFF}},
    {"morvane_not_configured",
     {"--morvane"},
     ADMIN + "reply\n040:0\n",
     nullptr,
     "Morvane is not configured on this node.\n",
     0,
     {LOGON, F(38), LOGOFF}},
    {"morvane_failed",
     {"--morvane"},
     ADMIN + "reply\n040:4\n",
     nullptr,
     "Operation failed, err 4.\n",
     0,
     {LOGON, F(38), LOGOFF}},
    {"morvane_no_reply",
     {"--morvane"},
     ADMIN + "close\n",
     nullptr,
     "generate_morvane_stats: hux_read_operation returned -2\n",
     0,
     {LOGON, F(38)}},
};

class ZuvstatRun : public ::testing::TestWithParam<Case> {};

TEST_P(ZuvstatRun, OutputStatusAndFrames)
{
    const Case &c = GetParam();
    huxstandin::Standin standin;
    std::string error;
    ASSERT_TRUE(standin.load_script(c.script, &error)) << error;
    ASSERT_TRUE(standin.start());
    Home home(standin.port());

    const auto t0 = std::chrono::steady_clock::now();
    Result r = run_piped(home, c.args);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    // What the script holds back comes now: late whatever the load.
    standin.resume();
    EXPECT_GE(seconds, c.min_seconds);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    EXPECT_EQ("", r.err);
    if (c.golden != nullptr) {
        expect_golden(c.golden, r.out);
    } else {
        EXPECT_EQ(c.out, r.out);
    }

    if (standin.connections() > 0) {
        EXPECT_TRUE(standin.wait_ended_connections(1, 120000));
    }
    EXPECT_EQ(c.frames, received(standin));
}

INSTANTIATE_TEST_SUITE_P(Cases, ZuvstatRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// On a terminal the name column is the width less 66, kept between 14 and
// 30; --wide fits it to the longest name as without a terminal.
TEST(ZuvstatTerminal, NameColumnFollowsWidth)
{
    struct {
        int cols;
        std::vector<std::string> args;
        const char *golden;
    } widths[] = {
        {80, {"-x"}, "connectors_tty80.out"},
        {120, {"-x"}, "connectors_tty120.out"},
        {60, {"-x"}, "connectors_tty80.out"},
        {200, {"-x"}, "connectors_tty120.out"},
        {80, {"-x", "--wide"}, "connectors_format1_detailed.out"},
    };
    for (const auto &w : widths) {
        SCOPED_TRACE(w.cols);
        huxstandin::Standin standin;
        std::string error;
        ASSERT_TRUE(standin.load_script(CONNECTORS, &error)) << error;
        ASSERT_TRUE(standin.start());
        Home home(standin.port());
        Result r = run_on_pty(home, w.args, w.cols);
        EXPECT_EQ(0, r.status);
        expect_golden(w.golden, r.out);
    }
}

TEST(ZuvstatHelp, PrintsOptionsAndExitsZero)
{
    huxstandin::Standin standin;
    ASSERT_TRUE(standin.start());
    Home home(standin.port());
    for (const char *opt : {"--help", "-help", "-h"}) {
        Result r = run_piped(home, {"-x", opt, "--bogus"});
        EXPECT_EQ(0, r.status) << opt;
        const std::string tail = "Syntax:\nzuvstat [options]\n\nOptions:\n"
                                 "--host <host>         Server hostname/IP\n"
                                 "--port <port>         Server port\n"
                                 "--username <username> Username for authentication\n"
                                 "--password <password> Password for authentication\n"
                                 "--db                  Database connections\n"
                                 "--detailed|-x         Instance information (detailed)\n"
                                 "--plugin              Plugins\n"
                                 "--groups              Connector groups\n"
                                 "--wide                Wide display\n"
                                 "--entry|-e <name>     Show only the name connector or database profile\n"
                                 "--client|-c <name>    Show only connections by the given client\n";
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size())) << opt;
        EXPECT_NE(std::string::npos, r.out.find(ZUV_RELEASE)) << r.out;
    }
    EXPECT_EQ(0, standin.connections());
}

// Without client.cfg the start-up ends before the command line is read.
TEST(ZuvstatStartup, MissingConfigExitsFourSilently)
{
    Home home(0);
    unlink((home.dir + "/client.cfg").c_str());
    Result r = run_piped(home, {"--help"});
    EXPECT_EQ(4, r.status);
    EXPECT_EQ("", r.out);
}

// A port text that names no port connects nowhere: the stand-in listens on
// the port that 65536 and 131072 more would wrap to, and sees no connection;
// zuvstat fails as it does for a port text that is no number.
TEST(ZuvstatStartup, PortTextThatNamesNoPortConnectsNowhere)
{
    huxstandin::Standin standin;
    std::string error;
    ASSERT_TRUE(standin.load_script(CONNECTORS, &error)) << error;
    ASSERT_TRUE(standin.start());
    Home home(standin.port());
    Result abc = run_piped(home, {"--port", "abc"});
    EXPECT_EQ(3, abc.status);
    EXPECT_EQ("Could not connect to server, errno=0.\n", abc.out);
    for (int past : {65536, 131072}) {
        std::string text = std::to_string(standin.port() + past);
        Result r = run_piped(home, {"--port", text});
        EXPECT_EQ(abc.status, r.status) << text;
        EXPECT_EQ(abc.out, r.out) << text;
        EXPECT_EQ(abc.err, r.err) << text;
    }
    EXPECT_EQ(0, standin.connections());
}

// A server that stops reading after log-on cuts a request larger than the
// socket buffers short. Whatever followed would be read as the rest of it:
// the report fails at once, and the session's log-off puts nothing behind
// the half frame, also once the server reads again. Both buffers are set,
// so the request outruns them whatever the host's defaults.
TEST(ZuvstatLostConnection, NothingFollowsARequestCutShort)
{
    huxstandin::Standin standin;
    std::string error;
    ASSERT_TRUE(standin.load_script(ADMIN + "stall 300000\n", &error)) << error;
    standin.set_receive_buffer(sockbufs::SMALL_BUFFER);
    ASSERT_TRUE(standin.start());
    const std::string host = "127.0.0.1";
    FaxData *conn = hux_connect(slice_t{static_cast<uint32_t>(host.size()), host.data()}, standin.port());
    ASSERT_NE(conn, nullptr);
    auto *fb = static_cast<ZUVSocket *>(conn);
    const int sndbuf = sockbufs::set_send_buffer(fb->fd, sockbufs::SMALL_BUFFER);
    ASSERT_GT(sndbuf, 0);
    ASSERT_EQ(hux_logon(fb, "u", "p"), 0);
    ASSERT_EQ(hux_read_response(fb), 0);

    const std::string name(sockbufs::outrun(static_cast<size_t>(sndbuf + standin.receive_buffer())), 'n');
    selected_entry = strdup(name.c_str());
    const int limit = hux_write_limit;
    hux_write_limit = 3;
    testing::internal::CaptureStdout();
    generate_stats(fb);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Administrator: NO\ngenerate_stats: hux_send_operation returned -1\n");
    standin.resume();
    client_protocol = PROTOCOL_HUX;
    client_exit(fb);
    hux_write_limit = limit;
    free_char_ptr(&selected_entry);
    hux_close(conn);

    ASSERT_TRUE(standin.wait_ended_connections(1, 120000));
    std::vector<huxstandin::Frame> frames = standin.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, LOGON);
    const std::string whole = F(6, {"059:" + name});
    EXPECT_TRUE(huxstandin::cut_short_of(frames[1], whole)) << frames[1].bytes.size() << " of " << whole.size();
}

// A reply that did not come whole in time, or could not be read to its
// end, leaves the stream out of step: the report fails, and the session's
// log-off writes nothing (a late reply would otherwise pass for its answer).
TEST(ZuvstatLostConnection, NothingFollowsAReplyThatFailed)
{
    const struct {
        const char *name;
        std::string script;  // answers the report's request
        const char *out;
        bool late;  // part of the answer waits for the test's word (resume)
    } cases[] = {
        {"reply whole but late", "delay 600000\nreply\n040:0\n", "generate_stats: hux_read_operation returned -1\n",
         true},
        {"cut in an option line", "raw 02 31 30 36 0A 30\nthen 600000 35 39 3A 63 0A 03\n",
         "generate_stats: hux_read_operation returned -1\n", true},
        {"first byte not STX", "raw 41 42 43 03\n", "generate_stats: hux_read_operation returned -2\n", false},
        {"line without a usable key", "reply\nline abc:1\n059:c\n", "generate_stats: hux_read_operation returned -2\n",
         false},
    };
    // A session of the stand-in's script, logged on: its connection, or
    // nullptr.
    auto logged_on = [](huxstandin::Standin &standin, const std::string &script) -> FaxData * {
        std::string error;
        if (!standin.load_script(script, &error) || !standin.start())
            return nullptr;
        const std::string host = "127.0.0.1";
        FaxData *conn = hux_connect(slice_t{static_cast<uint32_t>(host.size()), host.data()}, standin.port());
        auto *fb = static_cast<ZUVSocket *>(conn);
        if (conn != nullptr && (hux_logon(fb, "u", "p") != 0 || hux_read_response(fb) != 0)) {
            hux_close(conn);
            return nullptr;
        }
        return conn;
    };
    const int limit = hux_read_limit;
    for (const auto &c : cases) {
        huxstandin::Standin standin;
        FaxData *conn = logged_on(standin, ADMIN + c.script);
        ASSERT_NE(conn, nullptr) << c.name;
        auto *fb = static_cast<ZUVSocket *>(conn);

        // Short where the answer comes only once the session has ended.
        hux_read_limit = c.late ? 20 : limit;
        testing::internal::CaptureStdout();
        generate_stats(fb);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Administrator: NO\n") + c.out) << c.name;
        client_protocol = PROTOCOL_HUX;
        client_exit(fb);
        hux_read_limit = limit;
        hux_close(conn);
        standin.resume();

        EXPECT_TRUE(standin.wait_ended_connections(1, 60000)) << c.name;
        std::vector<std::string> got;
        for (const auto &f : standin.frames())
            got.push_back(f.bytes);
        EXPECT_EQ(got, (std::vector<std::string>{LOGON, F(6)})) << c.name;
    }
}

TEST(ZuvstatDelay, TextByAge)
{
    struct {
        int32_t seconds;
        const char *text;
    } rows[] = {
        {-1, "never"},        {0, "now"},         {1, "1 second"},       {2, "2 seconds"},
        {120, "120 seconds"}, {121, "2 minutes"}, {7200, "120 minutes"}, {7201, "2 hours"},
        {172800, "48 hours"}, {172801, "2 days"}, {864000, "10 days"},
    };
    vbuf_t out;
    vbuf_init0(&out);
    for (const auto &row : rows) {
        morvane_delay_text(row.seconds, &out);
        EXPECT_STREQ(row.text, vbuf_notnull(&out)) << row.seconds;
    }
    vbuf_freeptr(&out);
}

TEST(ZuvstatRates, InactiveUnlessARateIsAboveThreshold)
{
    EXPECT_TRUE(is_inactive(nullptr, nullptr, nullptr));
    EXPECT_TRUE(is_inactive("0.005", "0.00", nullptr));
    EXPECT_FALSE(is_inactive(nullptr, nullptr, "0.0051"));
    EXPECT_FALSE(is_inactive("abc", "1", nullptr));
}

}  // namespace
