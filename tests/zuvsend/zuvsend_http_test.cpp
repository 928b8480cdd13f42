// zuvsend over MM1 and EAIF: the built program posts its message to Python's
// http.server (which records every byte) and to zuvsink's HTTP dialog, logs
// the answer's status and ends with status 101 whatever the answer is.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "../protocols/http/http_testkit.h"
#include "../testtools/zuvsink_testkit.h"

namespace {

namespace fs = std::filesystem;
using httpkit::escaped;
using httpkit::read_text;

// Port 0 lets bind choose a free port.
sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

struct Home {
    httpkit::scratch_dir_t dir;
    explicit Home(int port)
    {
        std::ofstream cfg(dir.path / "client.cfg");
        cfg << "HOST=127.0.0.1\nPORT=" << port << "\nUSERNAME=user\nPASSWORD=secret\n";
    }
    int zuvsend(const std::vector<std::string> &args, std::string *out)
    {
        // ZUVLOGDIR is removed and ZUVDIR set, so zuvsend's log goes under dir/log, where
        // general_log reads it.
        std::vector<std::string> argv = {"env", "-u", "ZUVLOGDIR", "ZUVDIR=" + dir.path.string(),
                                         std::string(ZUV_BIN_DIR) + "/zuvsend"};
        argv.insert(argv.end(), args.begin(), args.end());
        return httpkit::run(argv, out);
    }
    std::string general_log() const { return read_text(dir.path / "log" / "general"); }
};

// The POST zuvsend writes for a body, host and target.
std::string post(const std::string &target, const std::string &host, const std::string &body)
{
    std::string out =
        "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/vnd.wap.mms-message\r\n";
    // A Content-Length header only for a non-empty body; post("/p", "h", "x") gives one with the
    // value 1.
    if (!body.empty())
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// mode chooses the server's answer, status_logged is the status zuvsend must log for it, and files
// are written into the home directory before the run.
struct SendCase {
    const char *name;
    const char *mode;  // the server's canned answer
    std::vector<std::string> args;
    std::string request;  // as the server saw it
    int status_logged;
    std::vector<std::pair<std::string, std::string>> files{};
};

std::ostream &operator<<(std::ostream &os, const SendCase &c) { return os << c.name; }

class ZuvsendHttp : public ::testing::TestWithParam<SendCase> {};

TEST_P(ZuvsendHttp, PostsAndLogsTheAnswer)
{
    const SendCase &c = GetParam();
    if (!httpkit::have_program("python3"))
        GTEST_SKIP() << "python3 not found";
    httpkit::python_server_t server(c.mode);
    ASSERT_GT(server.port, 0) << server.log();
    Home home(server.port);
    for (auto &f : c.files)
        std::ofstream(home.dir.path / f.first, std::ios::binary) << f.second;
    std::vector<std::string> args;
    for (auto a : c.args) {
        // {DIR} stands for the home directory, known only once the test runs.
        size_t at = a.find("{DIR}");
        if (at != std::string::npos)
            a.replace(at, 5, home.dir.path.string());
        args.push_back(a);
    }
    std::string out;
    // 101 whatever the server answered, with the same line on stdout.
    EXPECT_EQ(home.zuvsend(args, &out), 101);
    EXPECT_EQ(out, "Unknown error, -1.\n");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << server.log();
    // Both are escaped, so a difference in binary or CR LF bytes shows up readably.
    EXPECT_EQ(escaped(requests[0]), escaped(c.request));
    std::string log = home.general_log();
    EXPECT_NE(log.find("sms_send_http: Got response status " + std::to_string(c.status_logged) + "\n"),
              std::string::npos)
        << log;
}

// The Host header leaves out the port, as in vas.example:8080, and the query stays in the target;
// a URL without a path posts to "/", and --hex turns 68656C6C6F00FF into "hello", NUL, 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Python, ZuvsendHttp,
    ::testing::Values(SendCase{"mm1_plain_answer",
                               "plain",
                               {"--protocol", "MM1", "--url", "http://mms.example/mm1?x=1", "4711", "hello"},
                               post("/mm1?x=1", "mms.example", "hello"),
                               200},
                      SendCase{"eaif_chunked_answer",
                               "chunked",
                               {"--protocol", "EAIF", "--url", "http://vas.example:8080/eaif", "4711", "hello world"},
                               post("/eaif", "vas.example", "hello world"),
                               200},
                      SendCase{"url_without_path",
                               "created",
                               {"--protocol", "MM1", "--url", "http://only.host", "4711", "x"},
                               post("/", "only.host", "x"),
                               201},
                      SendCase{"hex_message_is_decoded",
                               "plain",
                               {"--protocol", "MM1", "--hex", "--url", "http://h/p", "4711", "68656C6C6F00FF"},
                               post("/p", "h", std::string("hello\0\xFF", 7)),
                               200},
                      SendCase{"message_from_a_file",
                               "plain",
                               {"--protocol", "EAIF", "--url", "http://h/p", "--file", "{DIR}/body", "4711"},
                               post("/p", "h", std::string("multi\0part\r\n", 12)),
                               200,
                               {{"body", std::string("multi\0part\r\n", 12)}}}),
    [](const ::testing::TestParamInfo<SendCase> &info) { return std::string(info.param.name); });

TEST(ZuvsendHttpPlain, WithoutUrlNothingIsSent)
{
    if (!httpkit::have_program("python3"))
        GTEST_SKIP() << "python3 not found";
    httpkit::python_server_t server("plain");
    ASSERT_GT(server.port, 0) << server.log();
    Home home(server.port);
    std::string out;
    // Without --url nothing is sent and no response status is logged, yet the exit status is still
    // 101.
    EXPECT_EQ(home.zuvsend({"--protocol", "MM1", "4711", "hello"}, &out), 101);
    EXPECT_EQ(out, "Unknown error, -1.\n");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(home.general_log().find("Got response status"), std::string::npos);
}

TEST(ZuvsendHttpPlain, AnswerThatNeverComesWholeIsLogged)
{
    // A listener that accepts, reads and closes without answering.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), len), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // Reads back the port that bind chose.
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    std::string received;
    std::thread peer([&]() {
        int s = accept(listener, nullptr, nullptr);
        char buf[4096];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n > 0)
            received.assign(buf, static_cast<size_t>(n));
        // 44 bytes: a header promising 10 bytes of body, then only the 5 bytes of "short" before
        // the close.
        send(s, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", 44, MSG_NOSIGNAL);
        close(s);
    });
    Home home(ntohs(addr.sin_port));
    std::string out;
    EXPECT_EQ(home.zuvsend({"--protocol", "MM1", "--url", "http://h/p", "4711", "x"}, &out), 101);
    peer.join();
    close(listener);
    EXPECT_EQ(out, "Unknown error, -1.\n");
    EXPECT_EQ(received, post("/p", "h", "x"));
    // A body cut short is logged as status -2.
    EXPECT_NE(home.general_log().find("sms_send_http: Got response status -2\n"), std::string::npos)
        << home.general_log();
}

TEST(ZuvsendHttpPlain, ZuvsinkAsTheServer)
{
    // Ready once its own process listens: a port another test took
    // meanwhile is never taken for it.
    zuvsink_testkit::Sink sink({"--protocol", "http"});
    ASSERT_TRUE(sink.running());
    // Both protocols are sent to the same sink, each from its own home directory.
    for (const char *protocol : {"MM1", "EAIF"}) {
        Home home(sink.port);
        std::string out;
        EXPECT_EQ(home.zuvsend({"--protocol", protocol, "--url", "http://h/p", "4711", "hello"}, &out), 101);
        EXPECT_EQ(out, "Unknown error, -1.\n");
        EXPECT_NE(home.general_log().find("sms_send_http: Got response status 200\n"), std::string::npos)
            << home.general_log();
    }
}

}  // namespace
