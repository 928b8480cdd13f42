// zuvclient as a program: commands piped into it against the scripted HUX
// stand-in; what it prints, its exit status and the exact frames the server
// received. Also the line parser in-process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "huxio.h"
#include "huxstandin.h"
#include "huxwire.h"
#include "sockbufs.h"
#include "zuvclient.h"

namespace fs = std::filesystem;

// The session's command-line hook; the shell's modules never call it here.
int get_options(int, char **) { return 0; }

namespace {

std::string bin_dir()
{
    const char *env = getenv("ZUV_BIN_DIR");
    return env != nullptr ? env : ZUV_BIN_DIR;
}

struct run_result_t {
    std::string out;
    int status = -1;  // exit status, or -1 when killed
};

// Runs the program with input on its standard input; kills it after
// timeout_s seconds.
run_result_t run_program(const std::string &path, const std::vector<std::string> &args, const std::string &input,
                         const std::string &zuvdir, int timeout_s = 60)
{
    run_result_t result;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        setenv("ZUVDIR", zuvdir.c_str(), 1);
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    // Small inputs: the pipe takes them whole before the program reads.
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    char buf[4096];
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        result.out.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

std::string F(const std::string &op, const std::string &lines = "") { return "\x02" + op + "\n" + lines + "\x03"; }

const std::string LOGON = F("001", "022:user\n023:secret\n");
const std::string LOGOFF = F("003");
const std::string OK = "reply\n040:0\n";  // log-on accepted, no administrator
const std::string GREET = "Zuvanta client\nType \"help\" for more information\nAdministrator: NO\n";
const std::string BYE = "Bye...\n";
const std::string BANNER_TEXT = "ZUVANTA 8.1.5.26437d/2026-10-30 (Linux 64-bit, x86)";
const std::string DASHES(BANNER_TEXT.size(), '-');

struct ShellCase {
    const char *name;
    std::vector<std::string> args;
    std::string input;   // lines piped in
    std::string script;  // the stand-in's script, log-on reply included
    std::string out;     // all of standard output
    int status;
    std::vector<std::string> frames;  // every frame the stand-in received
    // The least time the run takes: the program's own wait, where it lies
    // wholly inside the run; 0 when none.
    int min_seconds = 0;
};

const std::vector<ShellCase> cases = {
    {"EndOfInputLogsOff",
     {},
     "",
     "reply\n040:0\n105:1\n",
     "Zuvanta client\nType \"help\" for more information\nAdministrator: YES\nBye...\n",
     0,
     {LOGON, LOGOFF}},
    {"QuitStopsReading", {}, "quit\nhelp\n", OK, GREET + BYE, 0, {LOGON, LOGOFF}},
    {"EmptyBlankAndUnknownLines",
     {},
     "\n   \n\t\nfrobnicate now\n  Help  \n",
     OK,
     GREET + "Unknown command `frobnicate'\nUnknown command `Help'\n" + BYE,
     0,
     {LOGON, LOGOFF}},
    {"HelpInBothContexts",
     {},
     "help\nconnector smsc1\ndisplayentries 3\nhelp\n",
     OK + "reply\n040:0\n",
     GREET +
         "Contexts: top, connector\n"
         "General commands: send, query, delete, orphans, reload, refresh, top, reschedule\n"
         "Current context commands: connector\nVariables:\ndisplayentries 10\n"
         "displayentries is now 3\n"
         "Contexts: top, connector\n"
         "General commands: send, query, delete, orphans, reload, refresh, top, reschedule\n"
         "Current context commands: queue, deleteall, hold, top, move, forceclose\n"
         "Variables:\ndisplayentries 3\n" +
         BYE,
     0,
     {LOGON, F("006", "059:smsc1\n"), LOGOFF}},
    {"HelpTopics",
     {},
     "help send\nhelp reschedule\nhelp forceclose\nhelp queue\nhelp nothing\n",
     OK,
     GREET +
         "Syntax:\nsend <recipient> <message>\nor (if message contains space)\n"
         "send <recipient> \"<message>\"\n"
         "Set the delay until a message will be considered for transmission.\nSyntax:\n"
         "reschedule <messageid> <delay> (<connector>)\n"
         "If delay is 0, the message is sent as soon as possible.\n"
         "Otherwise it is sent after at least <delay> seconds..\n"
         "The connector name can be added for efficiency.\n"
         "Force close/bounce of current connector.\nSyntax:\nforceclose <mode> (<instance>)\n"
         "mode: 0 => clear, 1 => set and persist, 2 => bounce\n"
         "Only available in connector context.\n"
         "Display queue for current connector.\nAdmin can specify a username as argument.\n"
         "Only available in connector context.\n"
         "No help available on that topic\n" +
         BYE,
     0,
     {LOGON, LOGOFF}},
    {"SendQuotedMessageAndResults",
     {},
     "send 4912345 \"hello  world\"\nsend 1 x\nsend 2 y\nsend 3 z\nsend 4\n",
     OK + "reply\n001:msg-7\n040:0\nreply\n040:17\nreply\n001:x\nreply\n040:0\n",
     GREET +
         "Sent message ok, id=msg-7\nProblem sending message (17)\nProblem sending\n"
         "Sent message ok, id=\nsend requires two arguments (recipient and message)\n" +
         BYE,
     0,
     {LOGON, F("002", "008:4912345\n016:68656C6C6F2020776F726C64\n"), F("002", "008:1\n016:78\n"),
      F("002", "008:2\n016:79\n"), F("002", "008:3\n016:7A\n"), LOGOFF}},
    {"ParsingQuotesAndBlanks",
     {},
     "send 1 \"a\"b\nsend   2\t  a\"b\nsend 3 \"open quote\nsend 4 \"\"\n",
     OK,
     GREET +
         "Syntax error\nSent message ok, id=\nEnding \" is missing\nSent message ok, id=\n"
         "Sent message ok, id=\n" +
         BYE,
     0,
     {LOGON, F("002", "008:2\n016:612262\n"), F("002", "008:3\n016:6F70656E2071756F7465\n"), F("002", "008:4\n016:\n"),
      LOGOFF}},
    {"ControlBytesRefusedUnlessHexEncoded",
     {},
     "send 1\x03 x\nsend 1 a\x03\x02\rb\nconnector a\x02\nreschedule 5 1\r0\nhelp\n"
     "connector c\nforceclose 2 /a\rb\nforceclose \x03\nforceclose 2 7\x03\n",
     OK + "reply\n040:0\nreply\n040:0\nreply\n040:1\n",
     GREET +
         "Argument holds a control character that cannot be sent\n"
         "Sent message ok, id=\n"
         "Argument holds a control character that cannot be sent\n"
         "Argument holds a control character that cannot be sent\n"
         "Contexts: top, connector\n"
         "General commands: send, query, delete, orphans, reload, refresh, top, reschedule\n"
         "Current context commands: connector\nVariables:\ndisplayentries 10\n"
         "Argument holds a control character that cannot be sent\n"
         "Argument holds a control character that cannot be sent\n"
         "Close returned status 1\n" +
         BYE,
     0,
     {LOGON, F("002", "008:1\n016:6103020D62\n"), F("006", "059:c\n"), F("034", "059:c\n123:2\n091:7\n"), LOGOFF}},
    {"ConnectorContextChanges",
     {},
     "instances\nhold 1\nconnector\nconnector bad\nqueue\nconnector smsc1\ninstances\n"
     "connector smsc2\ntop\nmove x\n",
     OK + "reply\n040:7\nreply\n040:0\nreply\n",
     GREET +
         "Not available in this context\nNot available in this context\n"
         "Connector must be specified.\nInvalid connector bad\nNot available in this context\n"
         "Not available in this context\n" +
         BYE,
     0,
     {LOGON, F("006", "059:bad\n"), F("006", "059:smsc1\n"), F("006", "059:smsc2\n"), LOGOFF}},
    {"MissingReplyKeepsTheContext",
     {},
     "connector smsc1\nqueue\nquery 5\nrefresh\nsend 1 x\nreschedule 1 2\n",
     OK + "close\n",
     GREET +
         "Invalid connector smsc1\nConnection to server lost\nNot available in this context\n"
         "Unknown error (-1)\nProblem refreshing\nProblem sending\nReschedule returned status -1\n" +
         BYE,
     0,
     {LOGON, F("006", "059:smsc1\n")}},
    {"QueueListing",
     {},
     "connector smsc1\ndisplayentries 2\nqueue\nqueue bob\norphans\nroutelog al\ntop\norphans\n",
     OK + "reply\n040:0\n"
          "reply\n040:0\n086:5\n001:11\n008:4911\n014:0500\n115:h\n001:12\n007:odd\n"
          "001:13\n008:4913\n"
          "reply\n086:0\n"
          "reply\n040:10\n086:3\n"
          "reply\n001:21\n086:1\n"
          "reply\n086:1\n001:31\n",
     GREET +
         "displayentries is now 2\n"
         "Displayed entries: 2 out of 5\nID:11 DESTADDR:4911 \nID:12 ???:odd \n"
         "No entries in queue\n"
         "Operation failed with HUX status 10\n"
         "Displayed entries: 1 out of 1\nID:21 \n"
         "Displayed entries: 1 out of 1\nID:31 \n" +
         BYE,
     0,
     {LOGON, F("006", "059:smsc1\n"), F("008", "086:2\n059:smsc1\n"), F("008", "086:2\n059:smsc1\n022:bob\n"),
      F("009", "086:2\n059:smsc1\n"), F("014", "086:2\n059:smsc1\n022:al\n"), F("009", "086:2\n"), LOGOFF}},
    {"QueueWithoutReply",
     {},
     "orphans\n",
     OK + "close\n",
     GREET + "Failed\nConnection to server lost\n" + BYE,
     0,
     {LOGON, F("009", "086:10\n")}},
    {"DeleteResults",
     {},
     "delete 0x10\ndelete 010\ndelete 42\ndelete 43\ndelete 44\ndelete 45\ndelete 46\ndelete\n"
     "connector smsc1\ndeleteall\n",
     OK + "reply\n040:0\nreply\n040:2\nreply\n040:5\nreply\n040:7\nreply\n040:10\n"
          "reply\n040:99\nreply\n001:x\nreply\n040:0\nreply\n040:5\n",
     GREET +
         "Message deleted\nSyntax error\nCould not delete messages for connector 42\n"
         "No such message\nPermission denied\nUnknown error (99)\nUnknown error (-1)\n"
         "delete requires one argument (id)\nCould not delete messages for connector smsc1\n" +
         BYE,
     0,
     {LOGON, F("011", "001:16\n"), F("011", "001:8\n"), F("011", "001:42\n"), F("011", "001:43\n"),
      F("011", "001:44\n"), F("011", "001:45\n"), F("011", "001:46\n"), F("006", "059:smsc1\n"),
      F("011", "059:smsc1\n"), LOGOFF}},
    {"QueryResults",
     {},
     "query 7\nquery 8\nquery 9\nquery 10\nquery\n",
     OK + "reply\n040:0\n061:1\nreply\n040:0\nreply\n040:7\nreply\n040:10\n",
     GREET +
         "Message status: DELIVERED\nMessage status: UNKNOWN\nNo such message\n"
         "Permission denied\nquery requires one argument (id)\n" +
         BYE,
     0,
     {LOGON, F("010", "001:7\n"), F("010", "001:8\n"), F("010", "001:9\n"), F("010", "001:10\n"), LOGOFF}},
    {"RefreshAndReload",
     {},
     "refresh\nreload\nrefresh\n",
     OK + "reply\n040:0\n016:first line\n040:9\n016:second\nreply\n040:10\nreply\n016:m\n",
     GREET + "Server refreshed\nfirst line\nsecond\nPermission denied\nUnknown error (-1)\nm\n" + BYE,
     0,
     {LOGON, F("007"), F("032"), F("007"), LOGOFF}},
    {"Reschedule",
     {},
     "reschedule 1 0\nreschedule 2 60 smsc1\nreschedule 3 60\nreschedule 4 5\nreschedule 5\n",
     OK + "reply\n040:0\nreply\n040:7\nreply\n040:7\nreply\n040:3\n",
     GREET +
         "Message rescheduled\nMessage `2' not found on connector `smsc1'\n"
         "Message `3' not found\nReschedule returned status 3\n"
         "Usage: reschedule messageid delay [connector]\n" +
         BYE,
     0,
     {LOGON, F("035", "001:1\n020:0\n"), F("035", "001:2\n020:60\n059:smsc1\n"), F("035", "001:3\n020:60\n"),
      F("035", "001:4\n020:5\n"), LOGOFF}},
    {"Hold",
     {},
     "connector c1\nhold 1\nhold ?\nhold 0\nhold x\nhold\nhold 1\nhold 1\nhold 1\n",
     OK + "reply\n040:0\nreply\n061:1\nreply\n040:0\n061:0\nreply\n040:0\n"
          "reply\n040:2\nreply\n040:10\nreply\n040:4\n",
     GREET +
         "Connector on hold.\nConnector released.\nConnector released.\nUnknown status x.\n"
         "hold requires one argument (1/0/?)\nSyntax error\nPermission denied\n"
         "Unknown error (4)\n" +
         BYE,
     0,
     {LOGON, F("006", "059:c1\n"), F("027", "059:c1\n061:1\n"), F("027", "059:c1\n"), F("027", "059:c1\n061:0\n"),
      F("027", "059:c1\n061:1\n"), F("027", "059:c1\n061:1\n"), F("027", "059:c1\n061:1\n"), LOGOFF}},
    {"HoldWithoutReply",
     {},
     "connector c1\nhold ?\n",
     OK + "reply\n040:0\nclose\n",
     GREET + "Failed\nConnection to server lost\n" + BYE,
     0,
     {LOGON, F("006", "059:c1\n"), F("027", "059:c1\n")}},
    {"MoveAndForceclose",
     {},
     "connector c1\nmove c2\nmove c3\nmove\nforceclose 2 /alice\nforceclose 1 3\nforceclose 0\n"
     "forceclose\n",
     OK + "reply\n040:0\nreply\n040:5\n086:3\nreply\nreply\n040:0\nreply\n040:4\nreply\n",
     GREET +
         "Moved 3 messages\nMoved 0 messages\nUsage: move <destination connector>\n"
         "Close returned status 0\nClose returned status 4\nClose returned status -1\n"
         "Usage: forceclose <mode> (mode: 0 => clear, 1 => set and persist, 2 => bounce) "
         "(<instance>)\n" +
         BYE,
     0,
     {LOGON, F("006", "059:c1\n"), F("033", "059:c1\n060:c2\n"), F("033", "059:c1\n060:c3\n"),
      F("034", "059:c1\n123:2\n119:alice\n"), F("034", "059:c1\n123:1\n091:3\n"), F("034", "059:c1\n123:0\n"), LOGOFF}},
    {"MoveWithoutReply",
     {},
     "connector c1\nmove c2\n",
     OK + "reply\n040:0\nclose\n",
     GREET + "Failed\nConnection to server lost\n" + BYE,
     0,
     {LOGON, F("006", "059:c1\n"), F("033", "059:c1\n060:c2\n")}},
    {"OptionsOverrideTheFile",
     {"--username", "other", "-password", "pw", "rest", "--bogus"},
     "",
     OK,
     GREET + BYE,
     0,
     {F("001", "022:other\n023:pw\n"), LOGOFF}},
    {"InvalidOption",
     {"--bogus"},
     "help\n",
     OK,
     "Invalid option --bogus\nRun \"zuvclient --help\" for more information on options.\n"
     "Wrong arguments\n",
     4,
     {}},
    {"OptionWithoutValue", {"-port"}, "", OK, "Option -port requires an argument.\n", 1, {}},
    {"Help",
     {"-h"},
     "",
     OK,
     DASHES + "\n" + BANNER_TEXT + "\n" + DASHES + "\n" +
         "Syntax:\nzuvclient [options]\n\nOptions:\n"
         "--help                Display this help information\n"
         "--host <host>         Server hostname/IP\n"
         "--port <port>         Server port\n"
         "--username <username> Username for authentication\n"
         "--password <password> Password for authentication\n",
     0,
     {}},
    {"LogOnRefused", {}, "help\n", "reply\n040:3\n", "Authentication failed.\n", 5, {LOGON}},
    // A reply that comes after the 30 s, whole, would answer the next
    // command, and each later command would print the reply to the one
    // before it: the connection is lost instead, and nothing follows.
    // (Waits in these scripts last until the program has ended.)
    {"LateReplyEndsTheConnection",
     {},
     "send 4912345 first\nsend 4912346 second\nsend 4912347 third\nquit\n",
     OK + "delay 600000\nreply\n001:M2\n040:0\nreply\n001:M3\n040:0\n",
     GREET + "Problem sending\nConnection to server lost\nProblem sending\nProblem sending\n" + BYE,
     0,
     {LOGON, F("002", "008:4912345\n016:6669727374\n")},
     30},
    // A reply cut in an option line, its rest after the 30 s: the rest is
    // never read as the next command's reply, and the next command is not sent.
    {"CutReplyEndsTheConnection",
     {},
     "query 5\ndelete 7\n",
     OK + "raw 02 31 31 30 0A 30 34\nthen 600000 30 3A 30 0A 30 36 31 3A 31 0A 03\n",
     GREET + "Unknown error (-1)\nConnection to server lost\nUnknown error (-1)\n" + BYE,
     0,
     {LOGON, F("010", "001:5\n")},
     30},
    // A reply after about 5 s, well inside the 30 s, is the answer, and the
    // connection goes on.
    {"ReplyAfter5sIsTheAnswer",
     {},
     "send 4912345 first\nquery 5\n",
     OK + "delay 5000\nreply\n001:M1\n040:0\nreply\n040:0\n061:1\n",
     GREET + "Sent message ok, id=M1\nMessage status: DELIVERED\n" + BYE,
     0,
     {LOGON, F("002", "008:4912345\n016:6669727374\n"), F("010", "001:5\n"), LOGOFF}},
    // A reply that cannot be read, with far more behind its bad line than a
    // read takes: the loss is told by the command that met it, not by the
    // next one.
    {"UnreadableReplyWithALongRestEndsTheConnection",
     {},
     "send 4912345 first\nquery 5\n",
     OK + huxstandin::unreadable_reply("001:M1\n040:0\n") + "reply\n040:0\n061:1\n",
     GREET + "Problem sending\nConnection to server lost\nUnknown error (-1)\n" + BYE,
     0,
     {LOGON, F("002", "008:4912345\n016:6669727374\n")}},
    // A server that shuts only its sending side still reads: after the
    // lost connection is told, the log-off must not reach it.
    {"HalfClosedServerGetsNoLogOff",
     {},
     "query 5\nhelp delete\n",
     OK + "halfclose\n",
     GREET + "Unknown error (-1)\nConnection to server lost\nSyntax:\ndelete <message id>\n" + BYE,
     0,
     {LOGON, F("010", "001:5\n")}},
};

void PrintTo(const ShellCase &c, std::ostream *os) { *os << c.name; }

class ZuvclientShell : public ::testing::TestWithParam<ShellCase> {
protected:
    fs::path home;

    void SetUp() override
    {
        char tmpl[] = "/tmp/zuvclienttestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
    }
    void TearDown() override { fs::remove_all(home); }
};

TEST_P(ZuvclientShell, Session)
{
    const ShellCase &c = GetParam();
    huxstandin::Standin standin;
    std::string error;
    ASSERT_TRUE(standin.load_script(c.script, &error)) << error;
    ASSERT_TRUE(standin.start());
    std::ofstream(home / "client.cfg") << "HOST=127.0.0.1\nPORT=" << standin.port()
                                       << "\nUSERNAME=user\nPASSWORD=secret\n";

    auto t0 = std::chrono::steady_clock::now();
    run_result_t r = run_program(bin_dir() + "/zuvclient", c.args, c.input, home.string());
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    // What the script holds back comes now: after the program, so late
    // whatever the load.
    standin.resume();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_GE(seconds, c.min_seconds);

    if (!c.frames.empty()) {
        EXPECT_TRUE(standin.wait_ended_connections(1, 120000));
    }
    std::vector<std::string> got;
    for (const auto &f : standin.frames())
        got.push_back(f.bytes);
    EXPECT_EQ(got, c.frames);
    standin.stop();
}

INSTANTIATE_TEST_SUITE_P(Commands, ZuvclientShell, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The line parser on its own.
struct ParseCase {
    const char *line;
    int ret;
    const char *word;
    std::vector<std::string> args;
    const char *printed;
};

void PrintTo(const ParseCase &c, std::ostream *os) { *os << '"' << c.line << '"'; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, SplitsWordAndArguments)
{
    const ParseCase &c = GetParam();
    cmd_t cmd;
    xcmd_init(&cmd);
    // A previous line must leave nothing behind.
    ASSERT_EQ(parsecmd("old a b c d e f g h i j", &cmd), 0);
    testing::internal::CaptureStdout();
    int ret = parsecmd(c.line, &cmd);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(ret, c.ret);
    EXPECT_STREQ(vbuf_notnull(&cmd.cmd), c.word);
    std::vector<std::string> args;
    for (int i = 0; i < pbuf_size(&cmd.args); i++)
        args.emplace_back(static_cast<const char *>(pbuf_getat(&cmd.args, i)));
    EXPECT_EQ(args, c.args);
    xcmd_destroy(&cmd);
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseTable,
                         ::testing::Values(ParseCase{"", 0, "", {}, ""}, ParseCase{" \t \r", 0, "", {}, ""},
                                           ParseCase{"  queue  ", 0, "queue", {}, ""},
                                           ParseCase{"send  a   b ", 0, "send", {"a", "b"}, ""},
                                           ParseCase{"send a \"b  c\" d", 0, "send", {"a", "b  c", "d"}, ""},
                                           ParseCase{"send a\"b \"\"", 0, "send", {"a\"b", ""}, ""},
                                           ParseCase{"send \"a\"b c", -1, "send", {"a"}, "Syntax error\n"},
                                           ParseCase{"send a \"b c", 0, "send", {"a", "b c"}, "Ending \" is missing\n"},
                                           ParseCase{"send \"", 0, "send", {""}, "Ending \" is missing\n"},
                                           ParseCase{"\"x y\" z", 0, "\"x", {"y\"", "z"}, ""}));

// A server that stops reading after log-on cuts the frame of a long message
// short (larger than the socket buffers, it waits out the 30-s write limit).
// Whatever followed would be read as the rest of that frame: the shell says
// the connection is lost, and every later command fails as without a reply,
// sends nothing, and never succeeds, also once the server reads again. The
// server's receive buffer is set small; zuvclient's send buffer is its own,
// so the message outruns it as far as the host lets it grow.
TEST(ZuvclientLostConnection, NothingFollowsAFrameCutShort)
{
    huxstandin::Standin standin;
    std::string error;
    // Were anything written after the half frame, the next reply would answer it.
    ASSERT_TRUE(standin.load_script(OK + "stall 300000\nreply\n001:M1\n040:0\n", &error)) << error;
    standin.set_receive_buffer(sockbufs::SMALL_BUFFER);
    ASSERT_TRUE(standin.start());
    const size_t frame = sockbufs::outrun_program(static_cast<size_t>(standin.receive_buffer()), &error);
    if (frame == 0)
        GTEST_SKIP() << error;
    char tmpl[] = "/tmp/zuvclienttestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path home = tmpl;
    std::ofstream(home / "client.cfg") << "HOST=127.0.0.1\nPORT=" << standin.port()
                                       << "\nUSERNAME=user\nPASSWORD=secret\n";

    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    std::string path = bin_dir() + "/zuvclient";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        setenv("ZUVDIR", home.c_str(), 1);
        execl(path.c_str(), path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    std::string printed;
    // Standard output up to the first time it holds what, or its end.
    auto read_until = [&](const std::string &what) {
        char buf[4096];
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (what.empty() || printed.find(what) == std::string::npos) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{out[0], POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return false;
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                return what.empty();
            printed.append(buf, static_cast<size_t>(n));
        }
        return true;
    };
    auto type = [&](const std::string &lines) {
        EXPECT_EQ(write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    };

    // Hexadecimal digits double the text in the frame; the whole line is read
    // before the frame is written, so the pipe holds none of it.
    const std::string text(frame / 2, 'x');
    const auto typed = std::chrono::steady_clock::now();
    type("send 4912345 " + text + "\n");
    // Made while the write waits out its limit: it takes a while at this size.
    const std::string whole = F("002", "008:4912345\n016:" + huxstandin::to_hex(text) + "\n");
    EXPECT_TRUE(read_until("Problem sending\n")) << printed;
    // The write began after the line was typed and failed only once no byte
    // had gone out for the 30 s.
    EXPECT_GE(std::chrono::steady_clock::now() - typed, std::chrono::seconds(30));
    // The server reads again: the half frame arrives, then the stream's end.
    standin.resume();
    type("send 4912346 small\nconnector smsc1\nquery 5\nreschedule 1 2\nhelp delete\n");
    close(in[1]);
    EXPECT_TRUE(read_until("")) << printed;
    close(out[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
    EXPECT_EQ(printed, GREET +
                           "Problem sending\nConnection to server lost\n"
                           "Problem sending\nInvalid connector smsc1\nUnknown error (-1)\n"
                           "Reschedule returned status -1\nSyntax:\ndelete <message id>\n" +
                           BYE);

    ASSERT_TRUE(standin.wait_ended_connections(1, 120000));
    std::vector<huxstandin::Frame> frames = standin.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, LOGON);
    EXPECT_TRUE(huxstandin::cut_short_of(frames[1], whole)) << frames[1].bytes.size() << " of " << whole.size();
    standin.stop();
    fs::remove_all(home);
}

// The shell's connection on one end of a socket pair; the test plays the
// server on the other.
struct PairedShell {
    HuxWire wire;
    cmd_t cmd;

    PairedShell()
    {
        fb = wire.fb;
        connection_lost = 0;
        xcmd_init(&cmd);
    }
    ~PairedShell()
    {
        xcmd_destroy(&cmd);
        fb = nullptr;
        connection_lost = 0;
    }
    PairedShell(const PairedShell &) = delete;
    PairedShell &operator=(const PairedShell &) = delete;

    // Runs one command line: what it printed.
    std::string run(const char *line)
    {
        if (parsecmd(line, &cmd) != 0)
            return "<parse error>";
        testing::internal::CaptureStdout();
        EXPECT_EQ(execcmd(&cmd), 0) << line;
        return testing::internal::GetCapturedStdout();
    }
};

// A command whose frame could not be written reports its failure at once:
// no reply can come to a request the server never got. The connection is
// then lost, and said so after the command's own failure.
TEST(ZuvclientExchange, UnwritableFrameFailsAtOnce)
{
    const struct {
        const char *line;
        const char *out;
    } cases[] = {
        {"send 1 x", "Problem sending\nConnection to server lost\n"},
        {"query 5", "Unknown error (-1)\nConnection to server lost\n"},
        {"connector smsc1", "Invalid connector smsc1\nConnection to server lost\n"},
        {"delete 5", "Unknown error (-1)\nConnection to server lost\n"},
        {"reschedule 1 2", "Reschedule returned status -1\nConnection to server lost\n"},
    };
    signal(SIGPIPE, SIG_IGN);
    for (const auto &c : cases) {
        PairedShell shell;
        // Writes fail; the peer stays open and silent, so a read would wait.
        ASSERT_EQ(shutdown(fb->fd, SHUT_WR), 0);
        auto done = std::async(std::launch::async, [&shell, &c] { return shell.run(c.line); });
        // Far below the 30-s reply time-out, far above any load.
        bool prompt = done.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
        EXPECT_EQ(done.get(), c.out) << c.line;
        EXPECT_TRUE(prompt) << c.line << ": waited for the reply to a frame that was never sent";
    }
}

// A reply that did not come whole in time, or could not be read to its
// end, leaves the stream out of step: its rest, or the reply come late,
// would be taken for the answer to the next command. The connection is
// lost after the command that met it; the next command fails at once and
// sends nothing, so what comes late is never read. A frame read whole
// keeps the connection, whatever it holds.
TEST(ZuvclientExchange, ReplyThatFailedEndsTheConnection)
{
    const std::string QUERY = F("010", "001:5\n");
    const std::string DELETE = F("011", "001:7\n");
    const std::string HEADER = "\x02"
                               "110\n";
    const std::string LOST = "Unknown error (-1)\nConnection to server lost\n";
    const std::string FAILED = "Unknown error (-1)\n";
    const struct {
        const char *name;
        std::string first;  // on the wire before "query 5"
        bool hangup;        // the server then shuts its sending side, reading on
        std::string rest;   // written once "query 5" is over
        std::string query_out, delete_out;
        std::vector<std::string> received;
    } cases[] = {
        {"no reply, then a whole one late", "", false, F("110", "040:0\n061:1\n"), LOST, FAILED, {QUERY}},
        {"cut after the header", HEADER, false, "040:0\n\x03" + F("111", "040:0\n"), LOST, FAILED, {QUERY}},
        {"cut in an option line", HEADER + "04", false, "0:0\n\x03" + F("111", "040:0\n"), LOST, FAILED, {QUERY}},
        {"first byte not STX", "X" + F("110", "040:0\n061:1\n"), false, "", LOST, FAILED, {QUERY}},
        {"line without a usable key", F("110", "abc:1\n040:0\n"), false, F("111", "040:0\n"), LOST, FAILED, {QUERY}},
        {"server shut its sending side", "", true, "", LOST, FAILED, {QUERY}},
        {"whole frame without RETCODE",
         F("110", "061:1\n") + F("111", "040:0\n"),
         false,
         "",
         FAILED,
         "Message deleted\n",
         {QUERY, DELETE}},
    };
    signal(SIGPIPE, SIG_IGN);
    const int saved_limit = hux_read_limit;
    hux_read_limit = 3;
    for (const auto &c : cases) {
        PairedShell shell;
        shell.wire.offer(c.first);
        if (c.hangup)
            shell.wire.hangup();
        EXPECT_EQ(shell.run("query 5"), c.query_out) << c.name;
        shell.wire.offer(c.rest);
        EXPECT_EQ(shell.run("delete 7"), c.delete_out) << c.name;
        std::string want;
        for (const auto &f : c.received)
            want += f;
        EXPECT_EQ(shell.wire.received(), want) << c.name;
    }
    hux_read_limit = saved_limit;
}

}  // namespace
