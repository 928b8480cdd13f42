// Kannel's CIMD2 client (bearerbox and smsbox, driven by
// tests/support/kannel_cimd2.py) against our CIMD2 server role with the hooks
// double: log-on accepted and refused, a sendsms message arriving as a queue
// entry, our DELIVER_MESSAGE and DELIVER_STATUS_REPORT decoded by Kannel,
// ALIVE and LOGOUT answered.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cimd2type.h"
#include "connectorthread.h"
#include "deadline.h"
#include "io.h"
#include "testhooks.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// tests/support/kannel_cimd2.py; "" when not there.
std::string driver_path()
{
    // ZUV_TEST_DIR fixes the tests directory at build time; an empty result lets SetUp skip the
    // test instead of failing it when the driver script is absent.
    fs::path p = fs::path(ZUV_TEST_DIR) / "support" / "kannel_cimd2.py";
    return fs::exists(p) ? p.string() : "";
}

// Our side: one listener, one connection at a time, served by the driver's
// reader; after an accepted log-in it delivers a message, and after each
// submit a status report for it.
struct Centre {
    // Bound to loopback on a port the kernel picks; it is closed only after the serving thread has
    // joined.
    int listener = -1;
    int port = 0;
    // Set only by the destructor; run() and serve() notice it within one poll (200 ms) or one read
    // deadline (5 ms).
    std::atomic<bool> stop{false};
    std::thread thread;
    // Guards ops and logins_refused, which the serving thread writes and the test thread reads
    // through refused() and seen().
    std::mutex lock;
    std::vector<int> ops;  // operations read, in order
    int logins_refused = 0;

    Centre()
    {
        // A zeroed address has port 0, so bind takes any free port; a failed bind or listen
        // aborts, since no test can run without the listener.
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 4) != 0)
            abort();
        socklen_t len = sizeof a;
        // getsockname reads back the chosen port, which is passed to the driver on its command
        // line.
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        // The thread starts last, so port is already set when the constructor returns.
        thread = std::thread([this] { run(); });
    }
    ~Centre()
    {
        // Stop first, then join, then close: run() never polls a listener that has already been
        // closed.
        stop = true;
        thread.join();
        close(listener);
    }
    int refused()
    {
        std::lock_guard<std::mutex> g(lock);
        return logins_refused;
    }
    std::vector<int> seen()
    {
        std::lock_guard<std::mutex> g(lock);
        return ops;
    }

    // The caller keeps the QE and frees it afterwards; the message goes out through cimd2_send as
    // the client role would send it.
    static void push(connectorthread_t *ct, QE *qe, const char *dest, const char *source, const char *text)
    {
        qepdu_t *q = qepdu_create();
        q->qe = qe;
        vbuf_append(&q->destaddr, dest);
        vbuf_append(&q->sourceaddr, source);
        vbuf_append(&q->msg, text);
        EXPECT_EQ(cimd2_send(ct, &q), 0);
    }

    void serve(int fd)
    {
        // Each accepted connection gets its own connector and child of type IN, so this side
        // answers as the centre.
        connector_t *c = connector_create(slice_t{6, "kannel"});
        c->protocol = PROTOCOL_CIMD2;
        c->type = CONNECTOR_TYPE_IN;
        c->force_dcs = -1;
        cimd2_func_setup(c);
        connectorchild_t *cc = connector_createchild(c);
        // The accepted descriptor is wrapped in the child's buffer and released at the end of
        // serve with fd_fb_release.
        fd_fb_create(cc->FD, fd);
        connectorthread_t ct;
        ct_init(&ct, cc, CT_FLAGS_CLIENT);
        bool delivered = false;
        while (!stop) {
            cimd2_op_t op;
            cimd2_op_init(&op);
            deadline_t d;
            deadline_init(5, &d);
            int rc = cimd2_read_operation(cc, &op, &d);
            if (rc == 0) {
                {
                    std::lock_guard<std::mutex> g(lock);
                    // Recorded before processing, so refused log-ins and responses also appear in
                    // ops.
                    ops.push_back(op.header.operation);
                }
                cimd2_process(&ct, &op, nullptr);
                // A log-in counts as refused when cimd2_process left the child unbound.
                if (op.header.operation == CIMD2_OP_LOGIN && cc_getstate(cc) != KLVTHREADSTATE_BOUND) {
                    std::lock_guard<std::mutex> g(lock);
                    logins_refused++;
                }
                // The delivered flag limits this to one DELIVER_MESSAGE per connection, sent after
                // the first accepted log-in; a repeated log-in sends no second one.
                if (op.header.operation == CIMD2_OP_LOGIN && cc_getstate(cc) == KLVTHREADSTATE_BOUND && !delivered) {
                    delivered = true;
                    QE *qe = qe_create();
                    push(&ct, qe, "12345", "4711", "hi from the centre");
                    qe_free0(qe);
                }
                // These are the entries the gateway took so far; the report is built from the
                // latest one.
                auto kept = testhooks::kept("connector_handle_received");
                if (op.header.operation == CIMD2_OP_SUBMIT_MESSAGE && !kept.empty()) {
                    // The report names the message as our answer did.
                    slice_t scts = qe_option_get_slice(kept.back().qe, HUX_KEY_MESSAGEIDIN);
                    QE *qe = qe_create();
                    qe_option_add(qe, HUX_KEY_MSGTYPE, "5");
                    qe_option_add_slice(qe, HUX_KEY_MESSAGEIDIN, scts);
                    qe_option_addint(qe, HUX_KEY_STATUS, HUX_STATUS_DELIVERED);
                    push(&ct, qe, vbuf_notnull(&op.field_destaddr), "", "");
                    qe_free0(qe);
                }
            }
            cimd2_op_clear(&op);
            // A result of -1 keeps the loop going; any other negative result ends this connection.
            if (rc < 0 && rc != -1)
                break;
            if (fb_is_closed(cc->FD))
                break;
        }
        ct_destroy(&ct);
        // The thread state is destroyed first, then the socket wrapper is released and the
        // connector freed.
        fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
        connector_free(c);
    }

    void run()
    {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // serve runs on this same thread, so a second client is accepted only after the first
            // connection has ended.
            if (fd >= 0)
                serve(fd);
        }
    }
};

// Runs the driver to its end: its event lines by name.
std::map<std::string, std::string> run_driver(const std::string &driver, int port, const char *password,
                                              const char *scenario, int *status)
{
    // The driver takes port, user, password and scenario, and writes one event per line as name,
    // TAB, value.
    std::string cmd = "python3 " + driver + " " + std::to_string(port) + " user " + password + " " + scenario;
    std::map<std::string, std::string> events;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        *status = -1;
        return events;
    }
    char line[4096];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        size_t tab = s.find('\t');
        // For example, "sent\t[to:4912345]" maps sent to "[to:4912345]"; a line without a TAB maps
        // to "", and a later line with the same name replaces the earlier one.
        events[s.substr(0, tab)] = tab == std::string::npos ? "" : s.substr(tab + 1);
    }
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return events;
}

class Cimd2Kannel : public ::testing::Test {
protected:
    std::string driver;
    void SetUp() override
    {
        driver = driver_path();
        if (driver.empty())
            GTEST_SKIP() << "tests/support/kannel_cimd2.py not found";
        // Both Kannel binaries must be installed and executable, or the test is skipped.
        if (access("/usr/sbin/bearerbox", X_OK) != 0 || access("/usr/sbin/smsbox", X_OK) != 0)
            GTEST_SKIP() << "kannel is not installed";
        testhooks::reset();
        // The hooks accept only user/secret with no credit refusal, so "secret" binds and "wrong"
        // is refused.
        testhooks::state().accounts["user"] = "secret";
        testhooks::state().credit_answer = 0;
    }
    void TearDown() override { testhooks::reset(); }
};

TEST_F(Cimd2Kannel, LogOnSubmitDeliverReportAliveLogout)
{
    Centre centre;
    int status = 0;
    auto ev = run_driver(driver, centre.port, "secret", "accepted", &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(ev["login"], "none");
    EXPECT_EQ(ev["sendsms"].substr(0, 3), "202") << ev["sendsms"];
    // Kannel saw our SUBMIT_MESSAGE_RESP (its time stamp as the message id),
    // decoded our DELIVER_MESSAGE and matched our report to its message.
    QE *qe = testhooks::take("connector_handle_received");
    ASSERT_NE(qe, nullptr);
    std::string options = testhooks::options_text(qe);
    // The time stamp the entry keeps must come back as Kannel's FID for the message it sent.
    slice_t scts = qe_option_get_slice(qe, HUX_KEY_MESSAGEIDIN);
    EXPECT_NE(ev["sent"].find("[FID:" + std::string(scts.ptr, scts.len) + "]"), std::string::npos) << ev["sent"];
    qe_free0(qe);
    EXPECT_NE(ev["sent"].find("[to:4912345]"), std::string::npos) << ev["sent"];
    EXPECT_NE(ev["received"].find("[from:4711] [to:12345]"), std::string::npos) << ev["received"];
    EXPECT_NE(ev["received"].find("[msg:18:hi from the centre]"), std::string::npos) << ev["received"];
    EXPECT_NE(ev["report"].find("[to:4912345]"), std::string::npos) << ev["report"];
    EXPECT_NE(ev["alive"], "none");
    EXPECT_NE(ev["alive_answered"], "none");
    EXPECT_TRUE(ev.count("stopped"));

    // The message as the gateway took it: destination, text, report request.
    EXPECT_NE(options.find("8=4912345\n"), std::string::npos) << options;
    EXPECT_NE(options.find("16=hello kannel\n"), std::string::npos) << options;
    EXPECT_NE(options.find("19=1\n"), std::string::npos) << options;
    // Every operation we read: log-in, submit, the answers to our two
    // operations, at least one ALIVE, the log-out at Kannel's shutdown.
    std::vector<int> ops;
    // The wait ends once the log-out has been read; an empty list also ends it, and the size check
    // below then fails.
    eventually([&] { return (ops = centre.seen()).empty() || ops.back() == CIMD2_OP_LOGOUT; });
    ASSERT_GE(ops.size(), 6u);
    EXPECT_EQ(ops.front(), CIMD2_OP_LOGIN);
    auto has = [&](int op) { return std::find(ops.begin(), ops.end(), op) != ops.end(); };
    EXPECT_TRUE(has(CIMD2_OP_SUBMIT_MESSAGE));
    EXPECT_TRUE(has(CIMD2_OP_DELIVER_MESSAGE_RESP));
    EXPECT_TRUE(has(CIMD2_OP_DELIVER_STATUS_REPORT_RESPONSE));
    EXPECT_TRUE(has(CIMD2_OP_ALIVE));
    EXPECT_EQ(ops.back(), CIMD2_OP_LOGOUT);
}

TEST_F(Cimd2Kannel, LogOnRefused)
{
    Centre centre;
    int status = 0;
    auto ev = run_driver(driver, centre.port, "wrong", "refused", &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(ev["refused"], "none");
    // At least one refused log-in is required, not exactly one.
    EXPECT_GE(centre.refused(), 1);
    // A refused client never gets a message through to the gateway.
    EXPECT_EQ(testhooks::take("connector_handle_received"), nullptr);
}

}  // namespace
