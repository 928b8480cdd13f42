/*
 * Tests the logging layer end to end: each LogTest case gets a fresh temporary home that zuvdir
 * points at, starts the log server through start(), writes lines and then reads back the files
 * that appeared. Most expectations are whole-text regex matches built from kPrefix, the thread id
 * in hex between bars and a nine-character level name. TearDown frees the server first and then
 * resets every global switch a case may flip, so no setting carries into the next case. The cases
 * cover facility routing, level and callback filtering, ZUVLOGDIR handling, name containment,
 * capture, echo to stdout and per-thread levels.
 */
#include "log.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "logrotate.h"
#include "pbuf.h"
#include "testutil.h"
#include "vbuftype.h"
#include "zuvdir.h"

namespace fs = std::filesystem;

namespace {

// Renders the calling thread's pthread_t as uppercase hex in memory byte order, the form the log
// puts between bars. The value is copied into a zeroed 8-byte array, so a 64-bit pthread_t gives
// the 16 digits that the other regexes expect.
std::string thread_id_hex()
{
    pthread_t self = pthread_self();
    unsigned char bytes[8] = {};
    memcpy(bytes, &self, sizeof(self));
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        // Each byte is at most 0xFF, so two digits plus the terminator always fit in the
        // three-byte buffer.
        snprintf(two, sizeof(two), "%02X", b);
        hex += two;
    }
    return hex;
}

// A home directory of its own per test; logging set up with the given ZUVLOGDIR.
class LogTest : public ::testing::Test {
protected:
    fs::path home;
    // zuvdir is set to point into this string's buffer, so the string must stay unchanged while
    // the log server is running.
    std::string home_str;

    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not
        // a string literal.
        char tmpl[] = "/tmp/logtestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        home_str = home.string();
        zuvdir = home_str.data();
        // Clearing any inherited ZUVLOGDIR makes the log go to the default log directory under
        // home unless a case sets the variable itself.
        unsetenv("ZUVLOGDIR");
    }

    void TearDown() override
    {
        // The server is freed before zuvdir is cleared and before the directory is removed.
        logserver_free();
        zuvdir = nullptr;
        logstdout = 0;
        logyear = 1;
        debug_enabled = 0;
        thread_loglevel = LOG_LEVEL_INFO;
        profiling_enabled = 0;
        unsetenv("ZUVLOGDIR");
        fs::remove_all(home);
    }

    // The variable is set before logserver_alloc, and the overwrite flag of 1 replaces any earlier
    // value.
    void start(const char *logdir = nullptr)
    {
        if (logdir)
            setenv("ZUVLOGDIR", logdir, 1);
        logserver_alloc();
    }

    fs::path logdir() const { return home / "log"; }

    // Every regular file below the home directory, by relative path.
    std::vector<std::string> files() const
    {
        // The walk is recursive, so a file created anywhere under home is caught, not just in the
        // log directory. Sorting keeps the comparisons stable.
        std::vector<std::string> out;
        for (auto &e : fs::recursive_directory_iterator(home))
            if (e.is_regular_file())
                out.push_back(fs::relative(e.path(), home).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The prefix with the year (logyear 1): date, time with six fractional digits, then one space.
const std::string kPrefix = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )";

TEST_F(LogTest, NothingIsWrittenBeforeSetUpOrAfterFree)
{
    // No server is allocated yet, so both calls must leave the directory empty.
    xlog(LOG_LEVEL_FATAL, "before\n");
    xlog_cb2(nullptr, nullptr, "c1", LOG_FACILITY_PDU | LOG_LEVEL_INFO, "before\n");
    EXPECT_TRUE(files().empty());

    start();
    xlog(LOG_LEVEL_INFO, "during\n");
    logserver_free();
    xlog(LOG_LEVEL_FATAL, "after\n");
    xlog_group("g", "after\n");
    // Only the line written while the server was running created a file. The check below makes
    // sure nothing was appended after logserver_free.
    EXPECT_EQ(files(), std::vector<std::string>{"log/general"});
    EXPECT_EQ(read_file(logdir() / "general").find("after"), std::string::npos);
}

// Facility routing: file, thread id and level name per facility.
TEST_F(LogTest, FacilitiesRouteToTheirFilesWithTheirPrefix)
{
    start();
    // The profiling facility writes nothing unless this flag is on.
    profiling_enabled = 1;
    const std::string tid = "\\|" + thread_id_hex() + "\\| ";
    // The low nibble of flags is the level (as the levelname column shows: 4 INFO, 2 ERROR, 3
    // WARNING, 1 CRITICAL). The upper bits choose the facility. threadid false and an empty
    // levelname mark facilities whose lines leave out that part of the prefix.
    struct Case {
        int flags;
        const char *name;
        const char *file;
        bool threadid;
        const char *levelname;
    } cases[] = {
        {0x04, nullptr, "general", true, "INFO     "},
        {0x02, nullptr, "general", true, "ERROR    "},
        {0x64, nullptr, "general", true, "INFO     "},  // DLR
        {0x81, nullptr, "general", true, "CRITICAL "},  // SAT
        {0x74, nullptr, "profiling", true, ""},
        {0xB3, nullptr, "morvane", true, "WARNING  "},
        {0x14, "smsc1", "connector.smsc1", false, "INFO     "},
        {0x24, "cl", "torv.cl", true, ""},
        {0x44, "pl", "plugin.pl", false, "INFO     "},
        {0x54, "smsc1", "pdu.smsc1", false, "INFO     "},
        {0x94, "prof", "db.prof", true, ""},
        {0xA4, "svc", "service.svc", true, ""},
        {0xC4, "grp", "group.grp", true, ""},
        {0xD4, "thr", "throttle.thr", true, ""},
        {0xE4, "web", "http.web", true, ""},
    };
    for (const auto &c : cases) {
        fs::path file = logdir() / c.file;
        // Several facilities share general, so only the text appended by this case is checked.
        size_t before = fs::exists(file) ? read_file(file).size() : 0;
        if (c.name)
            xlog_cb2(nullptr, nullptr, c.name, c.flags, "line %d of %s\n", 7, "x");
        else
            xlog(c.flags, "line %d of %s\n", 7, "x");
        // regex_match must match the whole appended text, so each call has to add exactly one
        // complete line.
        std::regex want(kPrefix + (c.threadid ? tid : "") + c.levelname + "line 7 of x\n");
        std::string added = read_file(file).substr(before);
        EXPECT_TRUE(std::regex_match(added, want)) << "flags " << c.flags << ": " << added;
    }
}

TEST_F(LogTest, PduLineThroughVbufName)
{
    start();
    vbuf_t *name = vbuf_createbuf("smsc1");
    // A zeroed parameter set, so this call does no size rotation.
    rotate_params_t none{};
    xlog_cb3(nullptr, nullptr, name, &none, 0x54, "op:%s\n", "submit");
    vbuf_destroy(name);
    EXPECT_TRUE(std::regex_match(read_file(logdir() / "pdu.smsc1"), std::regex(kPrefix + "INFO     op:submit\n")));
}

TEST_F(LogTest, DroppedLinesWriteNothing)
{
    start();
    // The default thread level is INFO, so DEBUG and DEBUG2 lines are dropped, and profiling is
    // off by default.
    xlog(LOG_LEVEL_DEBUG, "debug %d\n", 1);
    xlog(LOG_LEVEL_DEBUG2, "debug2\n");
    xlog(LOG_FACILITY_DLR | LOG_LEVEL_DEBUG, "dlr\n");
    xlog(LOG_FACILITY_PROFILING | LOG_LEVEL_DEBUG, "profiling off\n");
    xlog_cb(nullptr, nullptr, nullptr, LOG_LEVEL_DEBUG, "no callback\n");
    // A callback that returns 0 refuses the line.
    xlog_cb2([](const void *, int) { return 0; }, nullptr, "c", 0x15, "refused\n");
    EXPECT_TRUE(files().empty());
    // Dropped debug lines must not switch debugging on.
    EXPECT_EQ(debug_enabled, 0);
}

TEST_F(LogTest, CallbackLetsALineThroughAboveTheThreadLevel)
{
    start();
    int seen_flags = -1;
    // The callback receives the object pointer and the line's flags. Returning 1 lets a DEBUG line
    // through even though the thread level is INFO.
    xlog_cb2(
        [](const void *obj, int flags) {
            *static_cast<int *>(const_cast<void *>(obj)) = flags;
            return 1;
        },
        &seen_flags, "c", 0x15, "passed\n");
    EXPECT_EQ(seen_flags, 0x15);
    EXPECT_TRUE(std::regex_match(read_file(logdir() / "connector.c"), std::regex(kPrefix + "DEBUG    passed\n")));
}

TEST_F(LogTest, DebugFileTakesEveryLevelOnceDebuggingIsOn)
{
    start();
    xlog(LOG_LEVEL_INFO, "first\n");
    // Raising the thread level to DEBUG2 opens the debug file. From then on it gets every level,
    // WARNING included, while general still takes only INFO and worse.
    thread_loglevel = LOG_LEVEL_DEBUG2;
    xlog(LOG_LEVEL_DEBUG, "detail\n");
    xlog(LOG_LEVEL_WARNING, "warn\n");
    std::string general = read_file(logdir() / "general");
    std::string debug = read_file(logdir() / "debug");
    EXPECT_NE(general.find("first"), std::string::npos);
    EXPECT_EQ(general.find("detail"), std::string::npos);
    EXPECT_NE(general.find("warn"), std::string::npos);
    // "first" was written before debugging was on, so it never reaches the debug file.
    EXPECT_EQ(debug.find("first"), std::string::npos);
    EXPECT_NE(debug.find("DEBUG    detail"), std::string::npos);
    EXPECT_NE(debug.find("WARNING  warn"), std::string::npos);
}

TEST_F(LogTest, LogDirectoryFollowsZuvlogdir)
{
    struct Case {
        const char *env;  // "" = unset
        std::string expect;
    } cases[] = {
        {"", "log/general"}, {"logs", "logs/general"}, {"abs", "abs/general"},  // made absolute below
    };
    for (auto &c : cases) {
        std::string env = c.env;
        if (env == "abs")
            env = (home / "abs").string();
        if (env.empty())
            start();
        else
            start(env.c_str());
        xlog(LOG_LEVEL_INFO, "x\n");
        EXPECT_TRUE(fs::exists(home / c.expect)) << c.expect;
        // The log directory is created with owner-only rwx permissions and nothing else.
        EXPECT_EQ(fs::status((home / c.expect).parent_path()).permissions(), fs::perms::owner_all);
        // The server is freed and the variable cleared between cases, so each allocation sees only
        // its own setting.
        logserver_free();
        unsetenv("ZUVLOGDIR");
    }
}

TEST_F(LogTest, UnusableLogDirectoryIsReportedAndLinesDropped)
{
    // A regular file named log makes it impossible to create the default directory.
    std::ofstream(home / "log") << "a file, not a directory";
    start();
    testing::internal::CaptureStderr();
    xlog(LOG_LEVEL_INFO, "x\n");
    xlog(LOG_LEVEL_INFO, "y\n");
    std::string err = testing::internal::GetCapturedStderr();
    // Two lines were written but the message appears once, so the failure is reported a single
    // time and not once per line.
    EXPECT_EQ(err, "log_getfilename: Can't create files in the log directory `" + (home / "log").string() + "'\n");
}

TEST_F(LogTest, NamesNeverLeaveTheLogDirectory)
{
    start();
    fs::create_directories(logdir() / "sub");
    const std::string longname(5000, 'n');
    // Path separators, "..", absolute paths and a 5000-character name are each tried through three
    // different entry points.
    const char *names[] = {"../escape", "a/b", "..", "sub/../../x", "/etc/x", longname.c_str()};
    for (const char *name : names) {
        xlog_cb2(nullptr, nullptr, name, 0x54, "x\n");
        xlog_group(name, "x\n");
        xlog_throttle(name, LOG_LEVEL_ERROR, "x\n");
    }
    EXPECT_TRUE(files().empty()) << files().front();
    // A plain name still works afterwards.
    xlog_cb2(nullptr, nullptr, "ok", 0x54, "x\n");
    // A refused name does not stop later writes with an acceptable name.
    EXPECT_EQ(files(), std::vector<std::string>{"log/pdu.ok"});
}

TEST_F(LogTest, PrefixWithoutYear)
{
    start();
    logyear = 0;
    char buf[64];
    time_t now = 0;
    // log_gettime fills buf and now and returns one more than the prefix length for the chosen
    // form.
    EXPECT_EQ(log_gettime(buf, &now), LOG_PREFIX_LEN_NOYEAR + 1);
    EXPECT_NE(now, 0);
    EXPECT_TRUE(std::regex_match(
        buf, std::regex(R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d{2}:\d{2}:\d{2}\.\d{6} )")))
        << buf;
    xlog(LOG_LEVEL_INFO, "short\n");
    std::string line = read_file(logdir() / "general");
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"([A-Z][a-z]{2} [ 123]\d \d{2}:\d{2}:\d{2}\.\d{6} \|[0-9A-F]{16}\| INFO     short\n)")))
        << line;

    logyear = 1;
    EXPECT_EQ(log_gettime(buf, &now), LOG_PREFIX_LEN_YEAR + 1);
    EXPECT_TRUE(std::regex_match(buf, std::regex(kPrefix)));
}

TEST_F(LogTest, LevelNamesAndLevelTexts)
{
    // Every level name is padded to nine characters, which is why the expected lines read "INFO
    // " and similar.
    for (const char *name : levelnames)
        EXPECT_EQ(strlen(name), 9u);
    struct {
        const char *text;
        int level;
    } cases[] = {{"DEBUG2", 6},   {"DEBUG", 5}, {"INFO", 4},  {"WARNING", 3}, {"ERROR", 2},
                 {"CRITICAL", 1}, {"FATAL", 3}, {"debug", 3}, {"", 3},        {nullptr, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(getloglevelfromstr(c.text), c.level) << (c.text ? c.text : "NULL");
}

TEST_F(LogTest, CaptureKeepsWarningsAndWorseWithoutPrefix)
{
    start();
    // While capture is on, WARNING and worse lines are kept without their prefix. INFO lines and
    // group lines are not kept.
    log_capture();
    xlog(LOG_LEVEL_WARNING, "warn %d\n", 1);
    xlog(LOG_LEVEL_INFO, "info\n");
    xlog(LOG_LEVEL_FATAL, "fatal\n");
    xlog_group("g", "group lines are not captured\n");
    // Fetching hands the buffer to the caller, who frees it, and ends capture: the ERROR line
    // after it is not kept and the next fetch returns null.
    pbuf_t *captured = log_get_captured();
    ASSERT_NE(captured, nullptr);
    ASSERT_EQ(pbuf_size(captured), 2);
    EXPECT_STREQ(static_cast<char *>(pbuf_getat(captured, 0)), "warn 1\n");
    EXPECT_STREQ(static_cast<char *>(pbuf_getat(captured, 1)), "fatal\n");
    pbuf_free(captured);
    xlog(LOG_LEVEL_ERROR, "after\n");
    EXPECT_EQ(log_get_captured(), nullptr);
}

TEST_F(LogTest, ThrottleHttpAndTorvChooseTheirFiles)
{
    start();
    // A plain level goes to the throttle's own file. Setting 0x20 sends the line to general with a
    // level name and no thread id.
    xlog_throttle("t1", LOG_LEVEL_INFO, "own\n");
    xlog_throttle("t1", 0x20 | LOG_LEVEL_WARNING, "general %d\n", 2);
    // Setting 0x10 on an http line sends it to general instead of http.h1.
    xlog_http("h1", LOG_LEVEL_DEBUG, "own\n");  // no level check
    xlog_http("h1", 0x10 | LOG_LEVEL_ERROR, "general\n");
    // Only loglevel and name are set, and loglevel is what filters torv lines: the INFO line is
    // dropped against WARNING.
    log_torv_client_t client;
    client.loglevel = LOG_LEVEL_WARNING;
    vbuf_init0(&client.name);
    vbuf_append(&client.name, "cl");
    xlog_torv(&client, LOG_LEVEL_INFO, "too detailed\n");
    xlog_torv(&client, LOG_LEVEL_ERROR, "torv\n");
    vbuf_freeptr(&client.name);

    const std::string tid = R"(\|[0-9A-F]{16}\| )";
    // Lines in the throttle, http and torv files carry a thread id and no level name.
    EXPECT_TRUE(std::regex_match(read_file(logdir() / "throttle.t1"), std::regex(kPrefix + tid + "own\n")));
    EXPECT_TRUE(std::regex_match(read_file(logdir() / "http.h1"), std::regex(kPrefix + tid + "own\n")));
    EXPECT_TRUE(std::regex_match(read_file(logdir() / "torv.cl"), std::regex(kPrefix + tid + "torv\n")));
    EXPECT_TRUE(std::regex_match(read_file(logdir() / "general"),
                                 std::regex(kPrefix + "WARNING  general 2\n" + kPrefix + "ERROR    general\n")))
        << read_file(logdir() / "general");
}

TEST_F(LogTest, LogstdoutEchoesWrittenLinesOnly)
{
    start();
    logstdout = 1;
    testing::internal::CaptureStdout();
    // Only lines that are actually written are echoed, so the dropped DEBUG line never reaches
    // stdout.
    xlog(LOG_LEVEL_INFO, "echo %s\n", "me");
    xlog(LOG_LEVEL_DEBUG, "dropped\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(out, std::regex(kPrefix + R"(\|[0-9A-F]{16}\| INFO     echo me\n)"))) << out;
}

TEST_F(LogTest, LongLinesAndPercentSignsSurvive)
{
    start();
    std::string big(5000, 'z');
    // A 5000-character argument is written in full, and %% in the format comes out as a single %.
    xlog(LOG_LEVEL_INFO, "%s|100%%\n", big.c_str());
    std::string fmt = "fmt " + std::string(3000, 'f') + " %d\n";
    // A 3000-character format string is expanded without being cut short.
    xlog(LOG_LEVEL_INFO, fmt.c_str(), 42);
    std::string got = read_file(logdir() / "general");
    EXPECT_NE(got.find(big + "|100%\n"), std::string::npos);
    EXPECT_NE(got.find(std::string(3000, 'f') + " 42\n"), std::string::npos);
}

TEST_F(LogTest, SetLevelsWithPlaceholderConfigurationKeepsDefaults)
{
    start();
    // The comment's claim is checked only in part: after both calls every level is still INFO.
    log_setlevels(nullptr, 1, 1);  // from the command line at start: ignored
    log_setlevels(nullptr, 0, 0);
    EXPECT_EQ(xloglevel, LOG_LEVEL_INFO);
    EXPECT_EQ(cc_loglevel, LOG_LEVEL_INFO);
    EXPECT_EQ(dlr_loglevel, LOG_LEVEL_INFO);
    EXPECT_EQ(sat_loglevel, LOG_LEVEL_INFO);
    EXPECT_EQ(thread_loglevel, LOG_LEVEL_INFO);
    // A null configuration leaves the year in the prefix on and flushing off.
    logserver_initvalues(nullptr);
    EXPECT_EQ(logyear, 1);
    EXPECT_EQ(flushlogs, 0);
}

TEST_F(LogTest, ThreadLevelIsPerThread)
{
    start();
    // thread_loglevel is per thread, so this change applies only to the test thread.
    thread_loglevel = LOG_LEVEL_DEBUG;
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void *) -> void * {
            // The new thread starts at the default INFO level, so its DEBUG line is dropped and
            // its INFO line is written.
            xlog(LOG_LEVEL_DEBUG, "other thread\n");  // its own level is 4
            xlog(LOG_LEVEL_INFO, "other info\n");
            return nullptr;
        },
        nullptr);
    pthread_join(t, nullptr);
    std::string general = read_file(logdir() / "general");
    EXPECT_EQ(general.find("other thread"), std::string::npos);
    EXPECT_NE(general.find("other info"), std::string::npos);
}

// A plain test with no fixture: the flag is already 1 before any setup.
TEST(LogGlobals, PasswordsHiddenFromTheStart) { EXPECT_EQ(hide_passwords, 1); }

}  // namespace
