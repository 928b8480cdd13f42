// zuvsink under load, as a process: a client that sends and never reads
// must not grow it, silent sessions must cost no wake-ups, and the read
// time-outs stay as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "sockbufs.h"
#include "testutil.h"
#include "zuvsink.h"
#include "zuvsink_testkit.h"

using namespace zuvsink_testkit;
using namespace std::chrono_literals;

namespace {

// A field of /proc/<pid>/status.
long status_value(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == field) {
            long v = 0;
            in >> v;
            return v;
        }
    }
    return 0;
}

// The times the threads of process pid went to sleep, taken once each sleeps.
long sleeps_of(pid_t pid)
{
    std::vector<long> counts = blocked_counts_once_asleep(pid, threads_of(pid));
    long sum = 0;
    for (long c : counts)
        sum += c;
    return counts.empty() ? -1 : sum;
}

const std::string BIND = pdu(9, 1, std::string("sys\0pw\0\0\x34\0\0\0", 12));
const std::string SUBMIT = pdu(4, 2,
                               std::string("\0\1\1"
                                           "4912345\0\1\1"
                                           "4967890\0\0\0\0\0\0\0\0\0\0\5hello",
                                           31));
// Its reply: the header and a message id of 33 characters with its NUL.
constexpr size_t REPLY_SIZE = 50;

struct Client : Socket {
    using Socket::Socket;
    bool bind() { return send_all(BIND) && read_pdu(fd, HANG_GUARD_MS).size() == 17; }
    // Sends up to n submits, never reading, until the socket has taken
    // nothing for `stall`; the number sent whole.
    long flood(long n, std::chrono::milliseconds stall)
    {
        std::string batch;
        for (int i = 0; i < 256; i++)
            batch += SUBMIT;
        size_t total = n * SUBMIT.size(), sent = 0;
        while (sent < total) {
            size_t off = sent % batch.size();
            ssize_t k =
                ::send(fd, batch.data() + off, std::min(batch.size() - off, total - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k > 0) {
                sent += static_cast<size_t>(k);
                continue;
            }
            if (k < 0 && errno != EAGAIN)
                break;
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(stall.count())) <= 0)
                break;
        }
        return static_cast<long>(sent / SUBMIT.size());
    }
    // The server reset or closed the connection within `limit`, unread
    // replies or not.
    bool dropped(std::chrono::milliseconds limit)
    {
        pollfd p = {fd, POLLRDHUP, 0};
        return poll(&p, 1, static_cast<int>(limit.count())) == 1 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP));
    }
};

// The server's environment for one test: AddressSanitizer keeps freed
// memory in quarantine (resident, up to 256 MB), which would hide whether
// memory is reused; the server of the memory test keeps none.
struct NoQuarantine {
    std::string saved;
    bool had;
    NoQuarantine()
    {
        const char *old = getenv("ASAN_OPTIONS");
        had = old != nullptr;
        saved = old ? old : "";
        setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
    }
    ~NoQuarantine()
    {
        if (had)
            setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
};

TEST(ZuvsinkLoad, NonReadingClientLeavesMemoryFlat)
{
    std::unique_ptr<Sink> started;
    {
        NoQuarantine env;
        started = std::make_unique<Sink>(std::vector<std::string>{"--protocol", "smpp"});
    }
    Sink &sink = *started;
    // The client's buffers are set; zuvsink's are the host's, so the flood is
    // sized from how far the host lets them grow: submits whose replies
    // outrun zuvsink's send buffer and the client's receive buffer stall the
    // writer, and as many more as outrun zuvsink's receive buffer and the
    // client's send buffer, past a full queue, stall the client.
    Client c(sink.port, sockbufs::SMALL_BUFFER);
    ASSERT_GE(c.fd, 0);
    std::string why;
    const size_t replies = sockbufs::outrun_program(static_cast<size_t>(sockbufs::receive_buffer(c.fd)), &why);
    const size_t submits =
        replies > 0 ? sockbufs::outrun_program_receiver(static_cast<size_t>(sockbufs::send_buffer(c.fd)), &why) : 0;
    if (submits == 0)
        GTEST_SKIP() << why;
    const long flood = static_cast<long>(replies / REPLY_SIZE + submits / SUBMIT.size()) + 2 * zuvsink::SINK_MAX_QUEUED;
    ASSERT_TRUE(c.bind());
    // Some traffic first, so that memory the allocator takes once counts as idle.
    std::string warm;
    for (int i = 0; i < 2 * zuvsink::SINK_MAX_QUEUED; i++)
        warm += SUBMIT;
    ASSERT_TRUE(c.send_all(warm));
    for (int i = 0; i < 2 * zuvsink::SINK_MAX_QUEUED; i++)
        ASSERT_EQ(read_pdu(c.fd, HANG_GUARD_MS).size(), REPLY_SIZE) << i;
    std::this_thread::sleep_for(300ms);
    long idle_kb = status_value(sink.pid, "VmRSS:");

    // No response read: the server stops reading once its queue is full, so
    // the client's sends stall before the end.
    long sent = c.flood(flood, 2s);
    long flooded_kb = status_value(sink.pid, "VmRSS:");
    EXPECT_LT(sent, flood);
    EXPECT_LT(flooded_kb - idle_kb, 8 * 1024) << "idle " << idle_kb << " kB, flooded " << flooded_kb << " kB, " << sent
                                              << " of " << flood << " submits taken";

    // A writer that gets nowhere for 5 s ends the connection, which then
    // closes as any other (5 s more for what is due). Its 5 s start only
    // once the server has worked through the flood, which under a thread
    // checker on a busy host took longer than 40 s: the bound is a hang guard.
    EXPECT_TRUE(c.dropped(300s));
    Client other(sink.port);
    EXPECT_TRUE(other.bind());
}

TEST(ZuvsinkLoad, SilentSessionsCostNoWakeUpsAndStayBound)
{
    const int n = 60;
    Sink sink({"--protocol", "smpp", "--threads", std::to_string(n + 1)});
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; i++) {
        clients.push_back(std::make_unique<Client>(sink.port));
        ASSERT_TRUE(clients.back()->bind()) << i;
    }
    auto bound = clock_type::now();
    // Wake-ups of all threads, counted from when each sleeps (a session
    // still on its way into its wait would count its sleep as one); the
    // main thread and the listener that waits to accept each look once a
    // second, the sessions not at all (they used to poll twice a second each).
    long before = sleeps_of(sink.pid);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(2500ms);
    long after = sleeps_of(sink.pid);
    ASSERT_GE(after, 0);
    EXPECT_LT(after - before, n) << after - before << " wake-ups in 2.5 s";

    // Silent beyond the 5-s read wait: an SMPP session stays bound.
    std::this_thread::sleep_until(bound + 6s);
    for (int i = 0; i < n; i++) {
        ASSERT_TRUE(clients[i]->send_all(pdu(0x15, 7)));
        std::string r = read_pdu(clients[i]->fd, HANG_GUARD_MS);
        ASSERT_EQ(r.size(), 16u) << i;
        EXPECT_EQ(be32(r, 4), 0x80000015u);
    }
}

// The read time-outs: UCP and CIMD2 wait 5 s for a frame; an SMPP header
// must be whole within its 5-s window.
TEST(ZuvsinkLoad, ReadTimeOutsEndSilentConnections)
{
    struct {
        const char *proto;
        std::string bytes;
        double at_least;  // seconds
    } cases[] = {
        {"ucp", "", 4.9},
        {"cimd2", "", 4.9},
        {"smpp", std::string("\0\0\0\x10\0\0\0\x15", 8), 0},
    };
    std::vector<std::unique_ptr<Sink>> sinks;
    for (const auto &c : cases)
        sinks.push_back(std::make_unique<Sink>(std::vector<std::string>{"--protocol", c.proto}));
    // The waits begin once the connection is accepted, after this.
    auto t0 = clock_type::now();
    std::vector<std::unique_ptr<Client>> clients;
    for (size_t i = 0; i < sinks.size(); i++) {
        clients.push_back(std::make_unique<Client>(sinks[i]->port));
        clients[i]->send_all(cases[i].bytes);
    }
    // When each connection ends, all watched at once.
    std::vector<double> ended(clients.size(), -1);
    for (int left = static_cast<int>(clients.size()); left > 0 && clock_type::now() < t0 + 20s;) {
        std::vector<pollfd> p;
        for (const auto &c : clients)
            p.push_back({c->fd, POLLRDHUP, 0});
        if (poll(p.data(), p.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < p.size(); i++) {
            if (ended[i] < 0 && (p[i].revents & (POLLERR | POLLHUP | POLLRDHUP))) {
                ended[i] = std::chrono::duration<double>(clock_type::now() - t0).count();
                left--;
            }
        }
    }
    for (size_t i = 0; i < clients.size(); i++) {
        EXPECT_GE(ended[i], cases[i].at_least) << cases[i].proto;
        EXPECT_LT(ended[i], 15.0) << cases[i].proto;
    }
}

}  // namespace
