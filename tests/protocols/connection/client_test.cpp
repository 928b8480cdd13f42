// Client session: "client.cfg", the start-up codes and messages, and whole
// sessions against the scripted HUX stand-in over loopback TCP.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cimd2type.h"
#include "client.h"
#include "clientengines.h"
#include "huxio.h"
#include "huxstandin.h"
#include "log.h"
#include "pbuf.h"
#include "testutil.h"
#include "ucp-drv.h"
#include "zuvdir.h"

namespace fs = std::filesystem;

// The program hook: each test decides what the command line does.
static std::function<int(int, char **)> g_options;
// Counts calls to the hook, so a test can prove start-up stopped before reading the command line.
static int g_options_calls = 0;

// The hook client_init calls, defined by the test instead of a program. Without a lambda it
// returns 0. On a successful start-up its value becomes client_init's result: a hook returning 7
// makes init() return 7.
int get_options(int argc, char **argv)
{
    g_options_calls++;
    return g_options ? g_options(argc, argv) : 0;
}

namespace {

const std::string STX = "\x02";
const std::string ETX = "\x03";

// A HUX frame as these tests expect it: STX, the three-digit operation, a line feed, one line per
// field each ending in a line feed, then ETX.
std::string frame(const std::string &op, const std::string &lines) { return STX + op + "\n" + lines + ETX; }

std::vector<std::string> captured_log() { return captured_log_lines(); }

class ClientTest : public ::testing::Test {
protected:
    fs::path home;
    huxstandin::Standin standin;
    std::string out;  // what the start-up printed

    // Each test gets an empty temporary directory as ZUVDIR, where client_init looks for
    // client.cfg. The hook, its call count and the global quiet flag are reset because they
    // outlive a test.
    void SetUp() override
    {
        register_client_engines();
        char tmpl[] = "/tmp/clienttestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        setenv("ZUVDIR", tmpl, 1);
        g_options = nullptr;
        g_options_calls = 0;
        quiet = 0;
    }

    void TearDown() override
    {
        standin.stop();
        g_options = nullptr;
        quiet = 0;
        unsetenv("ZUVDIR");
        fs::remove_all(home);
    }

    void write_cfg(const std::string &text) { std::ofstream(home / "client.cfg") << text; }

    // client.cfg pointing at the stand-in, with credentials.
    void cfg_for_standin(const std::string &extra = "")
    {
        ASSERT_TRUE(standin.start());
        write_cfg("HOST=127.0.0.1\nPORT=" + std::to_string(standin.port()) + "\nUSERNAME=user\nPASSWORD=secret\n" +
                  extra);
    }

    // Start-up messages go to stdout, so they are captured into out for the test to compare.
    int init(int *isadmin = nullptr)
    {
        char arg0[] = "prog";
        char *argv[] = {arg0, nullptr};
        testing::internal::CaptureStdout();
        int rc = client_init(1, argv, isadmin);
        out = testing::internal::GetCapturedStdout();
        return rc;
    }

    // The reference a program takes after a successful start-up.
    ZUVSocket *take_socket() { return fd_fb_get(client_cc->FD); }

    std::vector<std::string> frames_bytes() const
    {
        std::vector<std::string> v;
        for (const auto &f : standin.frames())
            v.push_back(f.bytes);
        return v;
    }
};

// Log-on carries the user in 022 and the password in 023; log-off (003) carries no field.
const std::string LOGON = frame("001", "022:user\n023:secret\n");
const std::string LOGOFF = frame("003", "");

struct LogonCase {
    const char *name;
    // In the rows' replies 040 is the return code and 105 sets isadmin.
    std::vector<std::string> reply;  // empty: the stand-in closes instead
    int quiet;
    int rc;
    const char *printed;
    int isadmin;  // -1: left untouched
};

// CTest names carry the printed parameter: its name, not its bytes.
void PrintTo(const LogonCase &c, std::ostream *os) { *os << c.name; }

class ClientLogonTable : public ClientTest, public ::testing::WithParamInterface<LogonCase> {};

TEST_P(ClientLogonTable, ReplyDecidesTheStartUp)
{
    const LogonCase &c = GetParam();
    if (c.reply.empty())
        standin.close();
    else
        standin.reply(c.reply);
    cfg_for_standin();
    // The hook returns 7, so an accepted log-on makes init() return 7, while a refused one gives
    // -5 whatever the hook returns; quiet 1 silences the refusal message.
    g_options = [&](int, char **) {
        quiet = c.quiet;
        return 7;
    };
    // isadmin starts at -1: a dropped connection leaves it untouched, while any reply sets it, to
    // 1 for 105:3 or 105:1 and to 0 without 105.
    int isadmin = -1;
    EXPECT_EQ(init(&isadmin), c.rc);
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(isadmin, c.isadmin);
    ASSERT_TRUE(standin.wait_frames(1, 30000));
    EXPECT_EQ(frames_bytes()[0], LOGON);

    // Only a successful start-up hands out a socket; after a failure client_exit gets nullptr.
    ZUVSocket *fb = c.rc >= 0 ? take_socket() : nullptr;
    EXPECT_EQ(client_exit(fb), 0);
    // A session that stood logs off; a failed one is only closed.
    ASSERT_TRUE(standin.wait_ended_connections(1, 30000));
    std::vector<std::string> expect{LOGON};
    if (c.rc >= 0)
        expect.push_back(LOGOFF);
    EXPECT_EQ(frames_bytes(), expect);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ClientLogonTable,
    ::testing::Values(LogonCase{"Accepted", {"040:0", "105:3"}, 0, 7, "", 1},
                      LogonCase{"AcceptedNotAdmin", {"040:0"}, 0, 7, "", 0},
                      LogonCase{"AuthenticationFailed", {"040:3"}, 0, -5, "Authentication failed.\n", 0},
                      LogonCase{"NoAccess", {"040:10", "105:1"}, 0, -5, "No access to server.\n", 1},
                      LogonCase{"NoCredits", {"040:16"}, 0, -5, "Not enough credits.\n", 0},
                      LogonCase{"OtherCode", {"040:4"}, 0, -5, "Unknown error.\n", 0},
                      LogonCase{"NoRetcodeCountsAsTwo", {"105:1"}, 0, -5, "Unknown error.\n", 1},
                      LogonCase{"QuietRefusal", {"040:3"}, 1, -5, "", 0},
                      LogonCase{"ConnectionDropped", {}, 0, -5, "No response from server.\n", -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ClientTest, GarbledReplyIsNoResponse)
{
    // Bytes ending in ETX that do not form a frame are treated like a dropped connection: -5 and
    // "No response from server."
    standin.raw("not a frame\x03");
    cfg_for_standin();
    EXPECT_EQ(init(), -5);
    EXPECT_EQ(out, "No response from server.\n");
    client_exit(nullptr);
}

TEST_F(ClientTest, LogOnOneOperationLogOff)
{
    // The second reply answers the sent message: 001 carries the identifier read back below, 040
    // the code.
    standin.reply({"040:0"}).reply({"001:abc123", "040:0"});
    cfg_for_standin();
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(out, "");

    ZUVSocket *fb = take_socket();
    hux_oh_t oh;
    hux_oh_init(&oh, 2);
    hux_option_add(&oh, HUX_KEY_MESSAGE, "Hi");
    ASSERT_EQ(hux_send_operation(fb, HUX_OP_SENDMESSAGE, &oh), 0);
    hux_oh_destroy(&oh);
    hux_oh_init(&oh, 2);
    EXPECT_EQ(hux_read_operation(fb, &oh), 102);
    EXPECT_STREQ(hux_oh_get(&oh, 1), "abc123");
    hux_oh_destroy(&oh);

    EXPECT_EQ(client_exit(fb), 0);
    ASSERT_TRUE(standin.wait_ended_connections(1, 30000));
    // The message "Hi" travels as 002 with its bytes in hex, 016:4869; after exit the globals
    // connectors, client_cc and zuvdir are all null again.
    EXPECT_EQ(frames_bytes(), (std::vector<std::string>{LOGON, frame("002", "016:4869\n"), LOGOFF}));
    EXPECT_EQ(connectors, nullptr);
    EXPECT_EQ(client_cc, nullptr);
    EXPECT_EQ(zuvdir, nullptr);
}

TEST_F(ClientTest, ConnectorAndConnectionAsTheProgramsExpectThem)
{
    cfg_for_standin();
    // After a successful start-up the one connector in connectors is the global connector, tied to
    // client_cc; no connector thread exists yet.
    ASSERT_EQ(init(), 0);
    ASSERT_NE(connectors, nullptr);
    ASSERT_EQ(pbuf_size(connectors), 1);
    ASSERT_EQ(pbuf_getat(connectors, 0), connector);
    EXPECT_STREQ(connector->name, "client");
    EXPECT_EQ(connector->protocol, PROTOCOL_HUX);
    EXPECT_EQ(connector->default_charcode_text_out, 3);
    EXPECT_EQ(connector->addressinfo[0][0][1].ton, 0);
    EXPECT_EQ(connector->addressinfo[0][0][1].npi, 0);
    EXPECT_EQ(connector->addressinfo[0][1][1].ton, 1);
    EXPECT_EQ(connector->addressinfo[0][1][1].npi, 1);
    EXPECT_EQ(connector->flags2, 0);
    ASSERT_NE(client_cc, nullptr);
    EXPECT_EQ(client_cc->connector, connector);
    EXPECT_EQ(client_cc->threadstate, KLVTHREADSTATE_NULL);
    EXPECT_EQ(client_ct, nullptr);
    EXPECT_EQ(std::string(zuvdir), home.string());
    client_exit(take_socket());
}

TEST_F(ClientTest, CommandLineOverridesTheFile)
{
    ASSERT_TRUE(standin.start());
    write_cfg("HOST=127.0.0.1\nPORT=1\nPORT=" + std::to_string(standin.port()) + "\nUSERNAME=fileuser\n");
    // The hook runs after the file is read, so its username replaces the file's; an empty password
    // counts as given.
    g_options = [](int, char **) {
        free(client_username);
        client_username = strdup("cmduser");
        client_password = strdup("");  // empty but set passes
        return 0;
    };
    ASSERT_EQ(init(), 0);
    ASSERT_TRUE(standin.wait_frames(1, 30000));
    EXPECT_EQ(frames_bytes()[0], frame("001", "022:cmduser\n023:\n"));
    client_exit(take_socket());
}

TEST_F(ClientTest, UnwritableLogOnFrameFailsSilently)
{
    cfg_for_standin();
    g_options = [](int, char **) {
        free(client_password);
        client_password = strdup("line\nbreak");  // cannot travel in a frame
        return 0;
    };
    EXPECT_EQ(init(), -5);
    EXPECT_EQ(out, "");
    client_exit(nullptr);
    ASSERT_TRUE(standin.wait_ended_connections(1, 30000));
    EXPECT_TRUE(standin.frames().empty());
}

struct SettingsCase {
    const char *name;
    const char *cfg;
    int rc;
    const char *printed;
};

void PrintTo(const SettingsCase &c, std::ostream *os) { *os << c.name; }

class ClientSettingsTable : public ClientTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(ClientSettingsTable, MissingSettingsStopBeforeConnecting)
{
    // Settings are checked before connecting: host first, then port (both -2), then username and
    // password together (-1). Keys match case exactly, so host= and password= are unknown.
    const SettingsCase &c = GetParam();
    write_cfg(c.cfg);
    EXPECT_EQ(init(), c.rc);
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(connectors, nullptr);
    client_exit(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cfg, ClientSettingsTable,
    ::testing::Values(
        SettingsCase{"NoHost", "PORT=1\nUSERNAME=u\nPASSWORD=p\n", -2, "Server host missing.\n"},
        SettingsCase{"EmptyHost", "HOST=\nPORT=1\nUSERNAME=u\nPASSWORD=p\n", -2, "Server host missing.\n"},
        SettingsCase{"NoPort", "HOST=h\nUSERNAME=u\nPASSWORD=p\n", -2, "Server port missing.\n"},
        SettingsCase{"HostCheckedFirst", "", -2, "Server host missing.\n"},
        SettingsCase{"NoUser", "HOST=h\nPORT=1\nPASSWORD=p\n", -1, "Username and password must be specified.\n"},
        SettingsCase{"NoPassword", "HOST=h\nPORT=1\nUSERNAME=u\n", -1, "Username and password must be specified.\n"},
        SettingsCase{"LowerCaseKeysAreUnknown", "host=h\nHOST=h\nPORT=1\npassword=p\nUSERNAME=u\n", -1,
                     "Username and password must be specified.\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ClientTest, MissingConfigFileFailsBeforeTheCommandLine)
{
    // Capturing the log shows the one line for the missing file; the hook count of 0 shows
    // start-up never reached the command line.
    logserver_alloc();
    log_capture();
    EXPECT_EQ(init(), -4);
    EXPECT_EQ(out, "");
    EXPECT_EQ(g_options_calls, 0);
    EXPECT_EQ(captured_log(),
              std::vector<std::string>{"client_config_read: could not open file `" + home.string() + "/client.cfg'\n"});
    client_exit(nullptr);
    logserver_free();
}

TEST_F(ClientTest, RefusedCommandLine)
{
    write_cfg("HOST=h\n");
    // A hook returning -1 makes start-up return -4 and print "Wrong arguments", unless quiet is
    // set.
    g_options = [](int, char **) { return -1; };
    EXPECT_EQ(init(), -4);
    EXPECT_EQ(out, "Wrong arguments\n");
    client_exit(nullptr);
    quiet = 1;
    EXPECT_EQ(init(), -4);
    EXPECT_EQ(out, "");
    client_exit(nullptr);
}

TEST_F(ClientTest, RefusedConnectionSaysBothMessages)
{
    RefusingPort refusing;
    write_cfg("HOST=127.0.0.1\nPORT=" + std::to_string(refusing.port()) + "\nUSERNAME=u\nPASSWORD=p\n");
    // A refused connection returns -3 and prints the errno together with a second hint line.
    EXPECT_EQ(init(), -3);
    EXPECT_EQ(out, "Could not connect to server, errno=" + std::to_string(ECONNREFUSED) +
                       ".\nIs it running and does it have a connector for me?\n");
    EXPECT_EQ(connectors, nullptr);
    client_exit(nullptr);
}

TEST_F(ClientTest, OtherConnectionFailureSaysOnlyTheFirst)
{
    // An unknown service name fails in the resolver, without a system error.
    write_cfg("HOST=127.0.0.1\nPORT=no-such-service-here\nUSERNAME=u\nPASSWORD=p\n");
    EXPECT_EQ(init(), -3);
    // A name that cannot be resolved gives -3 with errno 0 and no hint line.
    EXPECT_EQ(out, "Could not connect to server, errno=0.\n");
    client_exit(nullptr);
}

struct ProtocolCase {
    const char *name;
    protocol_t protocol;
    int rc;
    const char *printed;
    int flags2;
};

void PrintTo(const ProtocolCase &c, std::ostream *os) { *os << c.name; }

class ClientProtocolTable : public ClientTest, public ::testing::WithParamInterface<ProtocolCase> {};

// Protocols without a log-on (or without an engine) never write to the
// server, at the start or at the end.
TEST_P(ClientProtocolTable, NoHuxMeansNoFrames)
{
    const ProtocolCase &c = GetParam();
    cfg_for_standin();
    // The hook picks the protocol and returns 3, which becomes init's result; OIS prints "Protocol
    // not supported." twice, MM1 and EAIF print nothing, and none gets send or log-on hooks.
    g_options = [&](int, char **) {
        client_protocol = c.protocol;
        return 3;
    };
    EXPECT_EQ(init(), c.rc);
    EXPECT_EQ(out, c.printed);
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->protocol, c.protocol);
    EXPECT_EQ(connector->flags2, c.flags2);
    EXPECT_EQ(connector->func_send, nullptr);
    EXPECT_EQ(connector->func_login, nullptr);
    EXPECT_EQ(client_ct, nullptr);
    client_exit(c.rc >= 0 ? take_socket() : nullptr);
    ASSERT_TRUE(standin.wait_ended_connections(1, 30000));
    EXPECT_TRUE(standin.frames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, ClientProtocolTable,
    ::testing::Values(ProtocolCase{"Ois", PROTOCOL_OIS, 3, "Protocol not supported.\nProtocol not supported.\n", 0},
                      ProtocolCase{"Mm1", PROTOCOL_MM1, 3, "", 0}, ProtocolCase{"Eaif", PROTOCOL_EAIF, 3, "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// UCP installs its hooks but logs on to nothing: the session writes no
// frame, at the start or at the end.
TEST_F(ClientTest, UcpInstallsHooksWithoutLogOn)
{
    cfg_for_standin();
    g_options = [&](int, char **) {
        client_protocol = PROTOCOL_UCP;
        return 3;
    };
    // UCP gets send, log-on, keep-alive and clear hooks but no log-off hook.
    EXPECT_EQ(init(), 3);
    EXPECT_EQ(out, "");
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->func_send, ucp_send);
    EXPECT_EQ(connector->func_login, ucp_login);
    EXPECT_EQ(connector->func_keepalive, ucp_op_mt_alert);
    EXPECT_EQ(connector->func_clear_trn, ucp_clear_trn);
    EXPECT_EQ(connector->func_logout, nullptr);
    EXPECT_EQ(client_ct, nullptr);
    client_exit(take_socket());
    ASSERT_TRUE(standin.wait_ended_connections(1, 30000));
    EXPECT_TRUE(standin.frames().empty());
}

// CIMD2 gets its hooks and the relative-validity bit, and logs on with
// nothing: neither the start nor the end writes a frame.
TEST_F(ClientTest, Cimd2InstallsItsHooksWithoutLogOn)
{
    cfg_for_standin();
    g_options = [&](int, char **) {
        client_protocol = PROTOCOL_CIMD2;
        return 3;
    };
    EXPECT_EQ(init(), 3);
    EXPECT_EQ(out, "");
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->flags2, 0x08);
    EXPECT_EQ(connector->func_send, &cimd2_send);
    EXPECT_EQ(connector->func_login, &cimd2_op_login);
    EXPECT_EQ(connector->func_logout, &cimd2_op_logout);
    EXPECT_EQ(connector->func_keepalive, &cimd2_op_keepalive);
    EXPECT_EQ(connector->func_pollreceive, &cimd2_op_pollreceive);
    EXPECT_EQ(connector->func_readoperation, &cimd2_readop);
    EXPECT_EQ(client_ct, nullptr);
    client_exit(take_socket());
    ASSERT_TRUE(standin.wait_ended_connections(1, 30000));
    EXPECT_TRUE(standin.frames().empty());
}

// ---- client.cfg on its own ----

class ClientConfigTest : public ClientTest {
protected:
    std::string path;
    std::string zuvdir_text;

    // zuvdir is set to a string owned by the fixture, so TearDown clears it before that string
    // goes away; the log is captured to check what client_config_read reports.
    void SetUp() override
    {
        ClientTest::SetUp();
        zuvdir_text = home.string();
        zuvdir = zuvdir_text.data();
        path = home.string() + "/client.cfg";
        logserver_alloc();
        log_capture();
    }

    // The values client_config_read allocates are freed and reset, so the next test starts from
    // empty settings.
    void TearDown() override
    {
        logserver_free();
        zuvdir = nullptr;
        free(client_username);
        client_username = nullptr;
        free(client_password);
        client_password = nullptr;
        vbuf_freeptr(&client_host);
        vbuf_init0(&client_host);
        vbuf_freeptr(&client_port);
        vbuf_init0(&client_port);
        ClientTest::TearDown();
    }

    // A buffer with length 0 may have no storage, so an empty string is used in that case.
    static std::string text(const vbuf_t &v) { return std::string(v.len ? v.ptr : "", v.len); }
};

TEST_F(ClientConfigTest, LinesKeysAndValues)
{
    std::string longpw(5000, 'x');
    // In the file below a key is split at the first '=' and taken as written, so "HOST " with its
    // blank is unknown and "h=1 \r" keeps its blank and CR. A '#' inside a value is kept; a later
    // line overrides an earlier one. The lines P, A= and the empty line leave no log entry; a
    // 5000-byte value and a last line without a line feed are read whole.
    write_cfg("# HOST=commented\n"
              "P\n"
              "HOST = spaced\n"
              "PORT=1\n"
              "PORT=2#3\n"
              "HOST=h=1 \r\n"
              "no equals here\n"
              "\n"
              "A=\n"
              "USERNAME=u\n"
              "SECRETKEY=" +
              longpw +
              "\n"
              "PASSWORD=" +
              longpw);  // last line without a line feed
    ASSERT_EQ(client_config_read(), 0);
    EXPECT_EQ(text(client_host), "h=1 \r");
    EXPECT_EQ(text(client_port), "2#3");
    EXPECT_STREQ(client_username, "u");
    EXPECT_EQ(std::string(client_password), longpw);
    // Unknown keys are logged by the key alone: the value may be a secret.
    EXPECT_EQ(captured_log(), (std::vector<std::string>{"Unknown keyword in file " + path + " line 3: HOST \n",
                                                        "missing '=' in file `" + path + "' line 7\n",
                                                        "Unknown keyword in file " + path + " line 11: SECRETKEY\n"}));
}

TEST_F(ClientConfigTest, UnreadableFile)
{
    EXPECT_EQ(client_config_read(), -1);
    EXPECT_EQ(captured_log(), std::vector<std::string>{"client_config_read: could not open file `" + path + "'\n"});
}

TEST_F(ClientConfigTest, NulBytesDoNotEndTheFile)
{
    // A NUL does not end the file: PORT on the line after the NUL bytes is still read, while
    // USERNAME compares as "c" up to its NUL.
    const char data[] = "X=a\0b\nUSERNAME=c\0d\nPORT=9\n";
    write_cfg(std::string(data, sizeof data - 1));
    ASSERT_EQ(client_config_read(), 0);
    EXPECT_STREQ(client_username, "c");
    EXPECT_EQ(text(client_port), "9");
}

}  // namespace
