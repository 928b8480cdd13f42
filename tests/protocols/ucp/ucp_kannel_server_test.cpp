// Kannel's EMI client against our UCP server role: Kannel logs on (60),
// sends a message from a curl sendsms (51) with a report request, keeps the
// connection alive (31); a wrong password is answered NACK 07 and the
// connection rests one second. The gateway behind the server is the hooks
// double; Kannel runs through tests/support/kannel.py.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kannel_run.h"
#include "testhooks.h"
#include "testutil.h"
#include "ucp-drv.h"

namespace {

using clock_type = std::chrono::steady_clock;

// One listening socket; each accepted connection is served by the UCP
// server role on its own thread until stop is set.
struct UcpServer {
    int lsock = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::atomic<long> refused_rest_ms{-1};
    std::thread t;
    connector_t *c = nullptr;

    UcpServer()
    {
        lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lsock, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(lsock, 4);
        socklen_t l = sizeof a;
        getsockname(lsock, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
        c = connector_create(slice_t{3, "emi"});
        c->protocol = PROTOCOL_UCP;
        c->type = CONNECTOR_TYPE_IN;
        ucp_func_setup(c);
        t = std::thread([this] { run(); });
    }
    void run()
    {
        while (!stop) {
            struct timeval tv {
                0, 100000
            };
            setsockopt(lsock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            int s = accept4(lsock, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0)
                continue;
            connections++;
            connectorchild_t *cc = connector_createchild(c);
            fd_fb_create(cc->FD, s);
            connectorthread_t ct;
            ct_init(&ct, cc, 0);
            while (!stop) {
                auto before = clock_type::now();
                int r = ucp_ct_read_some(&ct);
                if (r == 0) {
                    // A refused log-on is answered, then the connection rests.
                    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - before).count();
                    if (ms >= 900)
                        refused_rest_ms = ms;
                    continue;
                }
                if (r == -2 || fb_is_closed(cc->FD))
                    break;
                usleep(2000);
            }
            ct_destroy(&ct);
            fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
        }
    }
    ~UcpServer()
    {
        stop = true;
        t.join();
        close(lsock);
        connector_free(c);
    }
};

std::string smsc_text(int port, const char *password)
{
    return "smsc = emi\nsmsc-id = zuv\nhost = 127.0.0.1\nport = " + std::to_string(port) +
           "\nsmsc-username = kuser\nsmsc-password = " + password + "\nkeepalive = 2\nidle-timeout = 2\n";
}

bool kannel_missing() { return access("/usr/sbin/bearerbox", X_OK) != 0 || access("/usr/bin/curl", X_OK) != 0; }

class UcpKannelServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kannel_missing())
            GTEST_SKIP() << "Kannel or curl is not installed (Debian packages kannel, curl)";
        testhooks::reset();
        testhooks::state().accounts["kuser"] = "kpass";
        testhooks::state().credit_answer = 0;
    }
    void TearDown() override { testhooks::reset(); }
};

TEST_F(UcpKannelServer, LogOnSendsmsAndKeepAlive)
{
    UcpServer server;
    KannelRun k;
    ASSERT_TRUE(k.start(smsc_text(server.port, "kpass"))) << k.ready;
    // Log-on accepted: Kannel says the connection is up.
    ASSERT_TRUE(k.wait_file("bearerbox.log", "/R/60/A")) << k.file("bearerbox.log");

    EXPECT_EQ(k.sendsms("to=4912345&text=hello%20server&from=4711&dlr-mask=31&dlr-url=http%3A%2F%2F127.0.0.1%2F"), 202);
    QE *qe = nullptr;
    eventually([&] { return (qe = testhooks::take("connector_handle_received")) != nullptr || k.ended(); });
    ASSERT_NE(qe, nullptr) << k.file("bearerbox.log") << k.file("ended");
    EXPECT_EQ(std::string(qe_option_get(qe, HUX_KEY_DESTADDR)), "4912345");
    EXPECT_EQ(std::string(qe_option_get(qe, HUX_KEY_SOURCEADDR)), "4711");
    int len = 0;
    const char *msg = qe_get_message(qe, &len, nullptr);
    EXPECT_EQ(std::string(msg != nullptr ? msg : "", static_cast<size_t>(len)), "hello server");
    EXPECT_GT(qe_option_getint(qe, HUX_KEY_DLR, 0), 0);
    qe_free0(qe);
    // Kannel read the ACK of its submit and logged the message as sent.
    EXPECT_TRUE(k.wait_file("access.log", "Sent SMS")) << k.file("access.log");

    // Idle, Kannel keeps the connection alive with 31; each is ACKed.
    EXPECT_TRUE(k.wait_file("bearerbox.log", "/R/31/A")) << k.file("bearerbox.log");
    EXPECT_EQ(server.connections.load(), 1);
}

TEST_F(UcpKannelServer, WrongPasswordNackSevenThenRest)
{
    UcpServer server;
    KannelRun k;
    ASSERT_TRUE(k.start(smsc_text(server.port, "wrong"))) << k.ready;
    ASSERT_TRUE(k.wait_file("bearerbox.log", "/R/60/N/07//")) << k.file("bearerbox.log");
    EXPECT_TRUE(k.wait_file("bearerbox.log", "error:7 (Authentication failure)")) << k.file("bearerbox.log");
    // The rest is measured once the server's reader comes back from it.
    eventually([&] { return server.refused_rest_ms >= 0; });
    EXPECT_GE(server.refused_rest_ms.load(), 900);
    for (auto &kept : testhooks::kept("connector_handle_received"))
        EXPECT_EQ(kept.qe, nullptr);
}

}  // namespace
