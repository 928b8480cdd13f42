// zuvclient and zuvstat with standard output on a full disk, on a file, closed
// and on a pipe that nobody reads, against the scripted HUX stand-in. Output
// that cannot be written fails a run and is named on standard error; a run
// that failed already keeps its own status. What the server receives is the
// same wherever the output goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "huxstandin.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

std::string bin_dir()
{
    const char *env = getenv("ZUV_BIN_DIR");
    return env != nullptr && *env != 0 ? env : ZUV_BIN_DIR;
}

struct Outcome {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string err;
    std::vector<std::string> frames;  // the bytes of each frame the server received
};

// Runs the program with input on standard input and standard output on
// out_fd, or with descriptor closed (when not -1) closed; collects standard
// error.
Outcome run(const std::string &program, const std::vector<std::string> &args, const std::string &input,
            const fs::path &home, int out_fd, int closed)
{
    Outcome o;
    std::vector<std::string> words{bin_dir() + "/" + program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int in[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return o;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out_fd, 1);
        dup2(err[1], 2);
        if (closed >= 0)
            close(closed);
        signal(SIGPIPE, SIG_DFL);  // as a shell starts it
        setenv("ZUVDIR", home.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    // Small inputs: the pipe takes them whole before the program reads.
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) != 0) {
        if (n > 0)
            o.err.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(err[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return o;
}

// A home of its own for each run, whose client.cfg points at a fresh
// stand-in serving the script.
Outcome run_against(const std::string &script, const std::string &program, const std::vector<std::string> &args,
                    const std::string &input, int out_fd, int closed = -1)
{
    Outcome o;
    huxstandin::Standin standin;
    std::string error;
    if (!standin.load_script(script, &error) || !standin.start()) {
        o.err = "stand-in: " + error;
        return o;
    }
    char tmpl[] = "/tmp/adminoutputXXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return o;
    const fs::path home = tmpl;
    std::ofstream(home / "client.cfg") << "HOST=127.0.0.1\nPORT=" << standin.port() << "\nUSERNAME=u\nPASSWORD=p\n";
    o = run(program, args, input, home, out_fd, closed);
    // The program has ended, so each connection it opened ends soon.
    standin.wait_ended_connections(standin.connections(), 30000);
    standin.stop();
    for (const huxstandin::Frame &f : standin.frames())
        o.frames.push_back(f.bytes);
    fs::remove_all(home);
    return o;
}

const std::string ADMIN = "reply\n040:0\n105:1\n";
const std::string GREET = "Zuvanta client\nType \"help\" for more information\nAdministrator: NO\n";

// A report longer than the stream's buffer: writing fails while it prints.
std::string long_report_script()
{
    std::string s = ADMIN + "reply\n";
    for (int i = 0; i < 400; i++)
        s += "059:connector-" + std::to_string(i) + "\n";
    return s;
}

struct Case {
    const char *name;
    const char *program;
    std::vector<std::string> args;
    std::string input;
    std::string script;
    int status;        // with the output written
    int full_status;   // with the output on a full disk
    std::string tail;  // how the written output ends
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case kCases[] = {
    {"zuvstat_report",
     "zuvstat",
     {},
     "",
     ADMIN + "reply\n059:c\n",
     0,
     1,
     "Administrator: YES\n"
     "NA INDEX TYPE PROTO INST USED STATE   QSIZE  AVG 1M  AVG 5M AVG 15M\n"
     "c      0    0    0      0 \n"},
    {"zuvstat_long_report", "zuvstat", {}, "", long_report_script(), 0, 1, "connector-399    399    0    0      0 \n"},
    {"zuvstat_help",
     "zuvstat",
     {"--help"},
     "",
     ADMIN,
     0,
     1,
     "--client|-c <name>    Show only connections by the given client\n"},
    {"zuvstat_format_refused",
     "zuvstat",
     {"--format", "3"},
     "",
     ADMIN,
     1,
     1,
     "The --format option value must be 1 or 2.\n"},
    // A failed start-up is a failure already: its status stays.
    {"zuvstat_logon_refused", "zuvstat", {}, "", "reply\n040:3\n", 5, 5, "Authentication failed.\n"},
    {"zuvclient_session",
     "zuvclient",
     {},
     "send 1 x\n",
     "reply\n040:0\nreply\n001:m\n040:0\n",
     0,
     1,
     GREET + "Sent message ok, id=m\nBye...\n"},
    {"zuvclient_help", "zuvclient", {"-h"}, "", ADMIN, 0, 1, "--password <password> Password for authentication\n"},
    {"zuvclient_invalid_option",
     "zuvclient",
     {"--bogus"},
     "",
     ADMIN,
     4,
     4,
     "Run \"zuvclient --help\" for more information on options.\nWrong arguments\n"},
    {"zuvclient_logon_refused", "zuvclient", {}, "", "reply\n040:3\n", 5, 5, "Authentication failed.\n"},
    // A missing option value ends the program before the session.
    {"zuvstat_value_missing", "zuvstat", {"--entry"}, "", ADMIN, 1, 1, "Option --entry requires an argument.\n"},
    {"zuvclient_value_missing", "zuvclient", {"--port"}, "", ADMIN, 1, 1, "Option --port requires an argument.\n"},
};

class AdminOutputCases : public ::testing::TestWithParam<Case> {};

TEST_P(AdminOutputCases, LostOutputFailsWrittenOutputDoesNot)
{
    const Case &c = GetParam();

    char name[] = "/tmp/adminoutputXXXXXX";
    int fd = mkostemp(name, O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Outcome written = run_against(c.script, c.program, c.args, c.input, fd);
    close(fd);
    const std::string out = read_file(name);
    unlink(name);
    EXPECT_EQ(c.status, written.status);
    EXPECT_EQ("", written.err);
    ASSERT_GE(out.size(), c.tail.size()) << out;
    EXPECT_EQ(c.tail, out.substr(out.size() - c.tail.size()));

    fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Outcome full = run_against(c.script, c.program, c.args, c.input, fd);
    close(fd);
    EXPECT_EQ(c.full_status, full.status);
    EXPECT_EQ(std::string(c.program) + ": write error: No space left on device\n", full.err);
    EXPECT_EQ(written.frames, full.frames);

    // Closed from the start: as unwritable as a full disk, and no socket
    // takes its place to carry the output to the server.
    Outcome closed = run_against(c.script, c.program, c.args, c.input, -1, STDOUT_FILENO);
    EXPECT_EQ(c.full_status, closed.status);
    EXPECT_EQ(std::string(c.program) + ": write error: Bad file descriptor\n", closed.err);
    EXPECT_EQ(written.frames, closed.frames);
}

INSTANTIATE_TEST_SUITE_P(Runs, AdminOutputCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A reader that went away ends the program by SIGPIPE, as before: no line,
// no exit status of its own.
TEST(AdminOutput, ClosedPipeStillEndsBySignal)
{
    for (const char *program : {"zuvstat", "zuvclient"}) {
        SCOPED_TRACE(program);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        close(out[0]);
        Outcome o = run_against(ADMIN + "reply\n059:c\n", program, {}, "", out[1]);
        close(out[1]);
        EXPECT_EQ(128 + SIGPIPE, o.status);
        EXPECT_EQ("", o.err);
    }
}

}  // namespace
