// The program's set-up: connectors from server.cfg, the server's
// environment, the merge of log files by time stamp, the option line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "dynconf3.h"
#include "program.h"
#include "url.h"
#include "wiretest.h"
#include "zuvdir.h"

namespace {

// Each test runs in a fresh temporary directory that is both the global zuvdir and the ZUVDIR
// variable, with the program's report stream written to memory, and the globals the program keeps
// between calls reset to a known start.
struct Program : ::testing::Test {
    // mkdtemp replaces the trailing XXXXXX in place, so this must be a writable array; 32 bytes
    // hold the 17 characters and the terminating NUL.
    char dir[32] = "/tmp/wtprogXXXXXX";
    // open_memstream fills runlog and runlog_len; they hold the text written so far only after a
    // fflush or the fclose in TearDown.
    char *runlog = nullptr;
    size_t runlog_len = 0;
    // The previous zuvdir, put back in TearDown, because zuvdir is pointed at this fixture's own
    // dir array, which does not outlive the test.
    char *saved_zuvdir = nullptr;

    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        // Whatever the program reports through prlog_stream lands in runlog, where tests look for
        // their expected lines.
        prlog_stream = open_memstream(&runlog, &runlog_len);
        verbosity = 0;
        all_ok = 1;
        // all_ok is the run's verdict and starts as passing; replay_previous_time starts at -1 so
        // no earlier test's time stamp carries over.
        replay_previous_time = -1;
        map = tcmapnew();
        entry_init();
        hux_init_options();
        dynconf3_init();
        // Given a function that frees each connector, so pbuf_free_ptr in TearDown releases the
        // connectors parsed from server.cfg as well.
        pdu_connectors = pbuf_create(4, 4, [](void *p) { pdu_connector_free(static_cast<pdu_connector_t *>(p)); });
        files = pbuf_create(4, 4, [](void *p) { file_free(static_cast<file_t *>(p)); });
        vbuf_init0(&logdir);
        saved_zuvdir = zuvdir;
        zuvdir = dir;
        setenv("ZUVDIR", dir, 1);
    }
    void TearDown() override
    {
        // The files are freed before the connectors that their connector field points at.
        pbuf_free_ptr(&files);
        pbuf_free_ptr(&pdu_connectors);
        dynconf3_destroy();
        vbuf_freeptr(&logdir);
        tcmapdel(map);
        map = nullptr;
        // fclose also completes the memory buffer, which is then released by free.
        fclose(prlog_stream);
        prlog_stream = nullptr;
        free(runlog);
        zuvdir = saved_zuvdir;
        unsetenv("ZUVDIR");
        // Removes the directory with every file the test wrote; an EXPECT, so a failure here is
        // reported without cutting TearDown short.
        EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
    }
    // Writes or overwrites dir/name; the stream is a temporary, closed at the end of the
    // statement, so the file is complete before the next line runs. The parent directory must
    // already exist, which is why logs/ is made first.
    void write(const std::string &name, const std::string &text)
    {
        std::ofstream(std::string(dir) + "/" + name) << text;
    }
};

TEST_F(Program, ConnectorsFromServerCfg)
{
    // Six connectors: smsc, sms-out and si are kept, web is dropped without a message, both is
    // rejected for its TYPE and nowhere for its missing ADDRESS. si is kept though it has no
    // ADDRESS.
    write("server.cfg", "CONNECTOR smsc <\nPROTOCOL=SMPP\nADDRESS=0.0.0.0:2775\n>\n"
                        "CONNECTOR sms-out <\nPROTOCOL=UCP\nTYPE=OUTGOING\nADDRESS=10.1.1.1:5000\n>\n"
                        "CONNECTOR web <\nPROTOCOL=HTTP\nADDRESS=127.0.0.1:80\n>\n"
                        "CONNECTOR both <\nPROTOCOL=SMPP\nTYPE=BOTH\nADDRESS=127.0.0.1:81\n>\n"
                        "CONNECTOR nowhere <\nPROTOCOL=CIMD2\n>\n"
                        "CONNECTOR si <\nPROTOCOL=SMSCI\nTYPE=OUTGOING\n>\n");
    // stderr is captured because the rejections are reported there, not in the run log.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(parse_server_config_files());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("connector both has unknown TYPE `BOTH'"), std::string::npos) << err;
    EXPECT_NE(err.find("connector nowhere has no ADDRESS"), std::string::npos) << err;
    // Three: smsc, sms-out and si.
    ASSERT_EQ(pbuf_size(pdu_connectors), 3);
    auto *smsc = pdu_connector_find(slice_t{4, "smsc"});
    ASSERT_NE(smsc, nullptr);
    EXPECT_EQ(smsc->protocol, PROTOCOL_SMPP);
    EXPECT_EQ(smsc->type, C_TYPE_INCOMING);
    EXPECT_STREQ(vbuf_notnull(&smsc->host), "127.0.0.1");
    auto *out = pdu_connector_find(slice_t{7, "sms-out"});
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->type, C_TYPE_OUTGOING);
    auto *si = pdu_connector_find(slice_t{2, "si"});
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(si->subprotocol, SUBPROTOCOL_SMSCI);
    // The HTTP connector is not among the connectors at all.
    EXPECT_EQ(pdu_connector_find(slice_t{3, "web"}), nullptr);

    // The server's environment: the listener's address, ZUVDIR, ZUV_ only.
    out->redirected_to_wiretest = 1;
    // Opens a listener for the outgoing connector; its url then carries the port it listens on,
    // which is read back below.
    open_incoming_port(out);
    ASSERT_NE(out->listener, nullptr);
    std::string port = vbuf_notnull(&out->url->port);
    // Writable char arrays, since envp is an array of char pointers. Of the three, only the ZUV_
    // variable is passed on.
    char a[] = "ZUV_GENERAL__X=1", b[] = "ZUVLOGDIR=/elsewhere", c[] = "PATH=/bin";
    char *envp[] = {a, b, c, nullptr};
    auto env = zuvd_environment(envp);
    ASSERT_EQ(env.size(), 3u);
    // The connector's address comes first, with the dash in sms-out written as _DASH_, then
    // ZUVDIR, then the inherited ZUV_ variables.
    EXPECT_EQ(env[0], "ZUV_CONNECTOR_sms_DASH_out__ADDRESS=127.0.0.1:" + port);
    EXPECT_EQ(env[1], std::string("ZUVDIR=") + dir);
    EXPECT_EQ(env[2], "ZUV_GENERAL__X=1");

    // Log files: pdu.web is read, but for no connector.
    mkdir((std::string(dir) + "/logs").c_str(), 0700);
    // pdu.web and pdu.smsc are taken as log files, while other is not, which gives the count of 2
    // below.
    write("logs/pdu.web", "x\n");
    write("logs/pdu.smsc", "x\n");
    write("logs/other", "x\n");
    vbuf_append(&logdir, (std::string(dir) + "/logs").c_str());
    ASSERT_TRUE(identify_log_files());
    ASSERT_EQ(pbuf_size(files), 2);
    // The order of files is not checked, so each one is matched by its path.
    for (int i = 0; i < 2; i++) {
        auto *file = static_cast<file_t *>(pbuf_getat(files, i));
        bool web = strstr(vbuf_notnull(&file->path), "pdu.web") != nullptr;
        EXPECT_EQ(file->connector, web ? nullptr : smsc);
    }
    // The flag was not set on smsc in this test before its log file was found.
    EXPECT_TRUE(smsc->redirected_to_wiretest);
}

// A log of a connector that does not take part (no ADDRESS, an unknown
// TYPE, a protocol not replayed) tells so once, on its first line; its
// other lines pass quietly, and the run's verdict stays as it is.
TEST_F(Program, LogOfAConnectorLeftOutIsReportedOnce)
{
    // Only smsc takes part; web, both and nowhere each stand for one way of being left out.
    write("server.cfg", "CONNECTOR smsc <\nPROTOCOL=SMPP\nADDRESS=127.0.0.1:2775\n>\n"
                        "CONNECTOR web <\nPROTOCOL=HTTP\nADDRESS=127.0.0.1:80\n>\n"
                        "CONNECTOR both <\nPROTOCOL=SMPP\nTYPE=BOTH\nADDRESS=127.0.0.1:81\n>\n"
                        "CONNECTOR nowhere <\nPROTOCOL=CIMD2\n>\n");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(parse_server_config_files());
    testing::internal::GetCapturedStderr();
    mkdir((std::string(dir) + "/logs").c_str(), 0700);
    // The stamp lacks its last digit, so appending 1 to 4 gives microseconds in order.
    const std::string t = "2024-05-01 10:00:00.00000";
    for (std::string name : {"web", "both", "nowhere"}) {
        // The first line of pdu.both does not parse, so the report can only name the connector
        // from the file name.
        std::string first = name == "both" ? "garbage" : t + "1 INFO (" + name + ",1) Incoming";
        write("logs/pdu." + name, first + "\n" + t + "2 INFO (" + name + ",1) Read op:1 (LOGIN) trn:1\n" + t +
                                      "3 INFO (" + name + ",1) Disconnected\n");
    }
    // A second file for nowhere, with instance 2, is reported on its own: the report comes once
    // per file, not once per connector.
    write("logs/pdu.nowhere.1", t + "4 INFO (nowhere,2) Incoming\n");
    vbuf_append(&logdir, (std::string(dir) + "/logs").c_str());
    ASSERT_TRUE(identify_log_files());
    // Four: the three pdu.<name> files and pdu.nowhere.1.
    ASSERT_EQ(pbuf_size(files), 4);
    // A run made only of left-out logs still ends with 0.
    EXPECT_EQ(main_loop(), 0);
    fflush(prlog_stream);
    std::string log(runlog, runlog_len);
    for (const std::string first : {t + "1 INFO (web,1) Incoming", std::string("garbage"),
                                    t + "1 INFO (nowhere,1) Incoming", t + "4 INFO (nowhere,2) Incoming"}) {
        // The connector name is the text between "(" and ","; for "(web,1)" that is web. The
        // garbage line has none, so it comes from the file pdu.both.
        std::string name =
            first == "garbage" ? "both" : first.substr(first.find('(') + 1, first.find(',') - first.find('(') - 1);
        std::string want = "*** Entry `" + first + "' has no connector, and we cannot find connector `" + name + "'\n";
        EXPECT_NE(log.find(want), std::string::npos) << want << log;
    }
    // Exactly four report lines, one per file; the second and third lines of each file add
    // nothing.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
    EXPECT_EQ(all_ok.load(), 1);
}

TEST_F(Program, MergeByTimeStampWithATie)
{
    mkdir((std::string(dir) + "/logs").c_str(), 0700);
    write("logs/a", "2024-05-01 10:00:00.000002 INFO (x,1) Ignore\n2024-05-01 10:00:00.000005 INFO (x,1) Ignore\n");
    write("logs/b", "2024-05-01 10:00:00.000001 INFO (x,2) Ignore\n\n2024-05-01 10:00:00.000005 INFO (x,2) Ignore\n");
    write("logs/c", "2024-05-01 10:00:00.000003 INFO (x,3) Ignore\n");
    // The length covers dir plus the five characters of "/logs"; ptr is set once that string
    // exists, and it must stay alive while the files use the slice.
    slice_t d{static_cast<uint32_t>(strlen(dir) + 5), nullptr};
    std::string logs = std::string(dir) + "/logs";
    d.ptr = logs.c_str();
    for (const char *n : {"a", "b", "c"})
        pbuf_append(files, file_create(d, n));
    std::vector<std::string> order;
    // Each pass offers every file to file_update, which leaves in candidate the entry to take
    // next; nullptr means every file is used up.
    for (;;) {
        entry_t *candidate = nullptr;
        for (int i = 0; i < pbuf_size(files); i++)
            file_update(static_cast<file_t *>(pbuf_getat(files, i)), &candidate);
        if (candidate == nullptr)
            break;
        // Skipping 27 characters drops the stamp "2024-05-01 10:00:00.000002 ": 10 for the date, a
        // blank, 15 for the time and a blank.
        order.push_back(vbuf_notnull(&candidate->line) + 27);
        // The chosen file's pending line is emptied before its entry is freed; the loop relies on
        // this to move that file on to its next line.
        vbuf_init(&candidate->file->next_line);
        entry_free(candidate);
    }
    // Stamps 1 (b), 2 (a), 3 (c), 5 (a) and 5 (b): at the tie, file a, added first, comes before
    // b, and the blank line in b yields no entry.
    EXPECT_EQ(order, (std::vector<std::string>{"INFO (x,2) Ignore", "INFO (x,1) Ignore", "INFO (x,3) Ignore",
                                               "INFO (x,1) Ignore", "INFO (x,2) Ignore"}));
}

TEST_F(Program, OptionsAndTheServersLogDirectory)
{
    // result is what get_options returns: 0 for help, a log directory that does not exist or a
    // word left over, and 1 only for a usable command line.
    struct Case {
        std::vector<std::string> args;
        int result;
    } cases[] = {
        {{"wiretest"}, 0},
        {{"wiretest", "-h"}, 0},
        {{"wiretest", "--logdir", "/nonexistent/dir"}, 0},
        {{"wiretest", "--logdir", "/tmp", "extra"}, 0},
        {{"wiretest", "-v", "-v", "--logdir", "/tmp", "--zuvd", "/x/zuvd"}, 1},
    };
    for (auto &c : cases) {
        std::vector<char *> argv;
        for (auto &a : c.args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // logdir and verbosity are reset for each case, so the checks after the loop see only the
        // last case's effect.
        vbuf_init(&logdir);
        verbosity = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_options(static_cast<int>(c.args.size()), argv.data()), c.result) << c.args.size();
        testing::internal::GetCapturedStderr();
    }
    // Two -v options give verbosity 2.
    EXPECT_EQ(verbosity, 2);
    EXPECT_STREQ(zuvd_binary, "/x/zuvd");
    EXPECT_FALSE(logdir_is_servers());
    mkdir((std::string(dir) + "/log").c_str(), 0700);
    vbuf_init(&logdir);
    // ZUVDIR/./log/ is still recognised as the server's log directory despite the "./" and the
    // trailing slash.
    vbuf_append(&logdir, (std::string(dir) + "/./log/").c_str());
    EXPECT_TRUE(logdir_is_servers());
}

// The last step before exit: output that did not all reach standard output
// fails a run that passed, with the line on standard error; a status that
// already tells a failure (1, 2, 128 + a signal) stays.
TEST_F(Program, OutputThatDidNotArriveFailsAPassingRun)
{
    // The line written to stderr when stdout ends in ENOSPC, which is what /dev/full gives on
    // every write.
    const std::string full = "wiretest: write error: No space left on device\n";
    struct Case {
        const char *out;
        int result;
        int status;
        std::string err;
    } cases[] = {
        {"/dev/full", 0, 1, full},
        {"/dev/full", 2, 2, full},
        {"/dev/full", 143, 143, full},
        {"/dev/null", 0, 0, ""},
    };
    std::string errpath = std::string(dir) + "/stderr";
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.out) + " " + std::to_string(c.result));
        // Flushing before fork keeps the parent's buffered output from being written a second time
        // by the child.
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Writing to /dev/full fails while /dev/null takes everything, so only the first three
            // cases have output that did not arrive.
            dup2(open(c.out, O_WRONLY), STDOUT_FILENO);
            dup2(open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
            // Without a newline this text stays in the stdio buffer, so the failure shows up only
            // when wiretest_output_status flushes it.
            printf("kept in the buffer until the close");
            // _exit skips the stdio flush at exit, so the status and stderr come only from
            // wiretest_output_status.
            _exit(wiretest_output_status(c.result));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // 0 becomes 1 on a failed write, while 2 and 143 come through unchanged.
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::stringstream err;
        err << std::ifstream(errpath).rdbuf();
        EXPECT_EQ(err.str(), c.err);
    }
}

}  // namespace
