// zuvsink with several listener threads: concurrent SMPP clients, each must
// get its own replies, and clients that leave early must not hurt the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zuvsink_testkit.h"

using namespace zuvsink_testkit;

namespace {

std::string bind_pdu(uint32_t seq) { return pdu(9, seq, std::string("sys\0pw\0\0\x34\0\0\0", 12)); }

std::string submit(uint32_t seq, int regdlr)
{
    return pdu(4, seq,
               std::string("\0\1\1"
                           "4912345\0\1\1"
                           "4967890\0\0\0\0\0\0",
                           26) +
                   char(regdlr) + std::string("\0\0\0\5hello", 9));
}

constexpr uint32_t BIND_RESP = 0x80000009, SUBMIT_RESP = 0x80000004, UNBIND_RESP = 0x80000006, DATA_SM = 0x103;

struct Conn : Socket {
    using Socket::Socket;
    bool send(const std::string &s) { return send_all(s); }
    // One PDU, "" when none came within ms.
    std::string pdu(int ms = HANG_GUARD_MS) { return read_pdu(fd, ms); }
    // True when the server closed the connection within ms.
    bool closed(int ms = HANG_GUARD_MS)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char c;
        return recv(fd, &c, 1, 0) <= 0;
    }
};

// How a client leaves.
enum Ending { UNBIND, CLOSE_AFTER_READING, CLOSE_UNREAD, HALF_HEADER };

struct ClientResult {
    std::vector<std::string> errors;
    std::vector<std::string> ids;  // message ids of the submit responses
};

// One client: bind, a few submits (registered_delivery 1 except every third),
// every reply read and checked, then the given ending. Sequence numbers are
// unique per client, so a reply that reaches the wrong connection shows.
ClientResult run_client(int port, int client, Ending ending)
{
    ClientResult r;
    auto fail = [&](const std::string &what) { r.errors.push_back("client " + std::to_string(client) + ": " + what); };
    Conn conn(port);
    if (conn.fd < 0) {
        fail("no connection");
        return r;
    }
    const uint32_t base = 1000 * static_cast<uint32_t>(client + 1);
    // Up to three other clients may hold the listeners for a while.
    if (!conn.send(bind_pdu(base)))
        return fail("bind not sent"), r;
    std::string resp = conn.pdu();
    if (resp.size() != 17 || be32(resp, 4) != BIND_RESP || be32(resp, 12) != base)
        return fail("bad bind response, " + std::to_string(resp.size()) + " bytes"), r;

    const int nsubmits = 3 + client % 3;
    std::string batch;
    int nreceipts = 0;
    for (int i = 1; i <= nsubmits; i++) {
        batch += submit(base + i, i % 3 != 0);
        nreceipts += i % 3 != 0;
    }
    if (!conn.send(batch))
        return fail("submits not sent"), r;
    if (ending == CLOSE_UNREAD)
        return r;

    // Responses and receipts due in the same second may come in any order.
    std::map<uint32_t, int> responses;
    std::set<uint32_t> receipt_seqs;
    std::set<std::string> receipt_ids;
    for (int i = 0; i < nsubmits + nreceipts; i++) {
        std::string p = conn.pdu();
        if (p.empty())
            return fail("only " + std::to_string(i) + " replies"), r;
        if (be32(p, 4) == SUBMIT_RESP && be32(p, 8) == 0 && p.size() == 50) {
            responses[be32(p, 12)]++;
            r.ids.push_back(p.substr(16, 33));
        } else if (be32(p, 4) == DATA_SM) {
            receipt_seqs.insert(be32(p, 12));
            size_t at = p.find("id:");
            if (at != std::string::npos)
                receipt_ids.insert(p.substr(at + 3, 33));
        } else {
            fail("unexpected PDU, command " + std::to_string(be32(p, 4)));
        }
    }
    for (int i = 1; i <= nsubmits; i++)
        if (responses[base + i] != 1)
            fail("submit " + std::to_string(base + i) + " got " + std::to_string(responses[base + i]) + " responses");
    if (responses.size() != static_cast<size_t>(nsubmits))
        fail("responses to unknown sequence numbers");
    // Receipts are numbered by the connection from 1.
    std::set<uint32_t> want_seqs;
    for (int i = 1; i <= nreceipts; i++)
        want_seqs.insert(static_cast<uint32_t>(i));
    if (receipt_seqs != want_seqs)
        fail("receipt sequence numbers");
    for (const auto &id : receipt_ids)
        if (std::find(r.ids.begin(), r.ids.end(), id) == r.ids.end())
            fail("receipt for an id this connection was not given");
    if (receipt_ids.size() != static_cast<size_t>(nreceipts))
        fail("receipt ids");

    switch (ending) {
    case UNBIND: {
        conn.send(pdu(6, base + 99));
        std::string u = conn.pdu();
        if (u.size() != 16 || be32(u, 4) != UNBIND_RESP || be32(u, 12) != base + 99)
            fail("bad unbind response");
        if (!conn.closed())
            fail("still open after unbind");
        break;
    }
    case HALF_HEADER: conn.send(std::string("\0\0\0\x10\0\0", 6)); break;
    default: break;
    }
    // Nothing was left over for this connection.
    if (ending != UNBIND && !conn.pdu(200).empty())
        fail("a reply too many");
    return r;
}

// Eight clients at once against four listeners.
void round_of_clients(int port, std::set<std::string> &all_ids)
{
    const Ending endings[] = {UNBIND, CLOSE_AFTER_READING, CLOSE_UNREAD, HALF_HEADER,
                              UNBIND, CLOSE_UNREAD,        UNBIND,       CLOSE_AFTER_READING};
    std::vector<ClientResult> results(8);
    std::vector<std::thread> threads;
    for (int c = 0; c < 8; c++)
        threads.emplace_back([&, c] { results[c] = run_client(port, c, endings[c]); });
    for (auto &t : threads)
        t.join();
    for (const auto &r : results) {
        for (const auto &e : r.errors)
            ADD_FAILURE() << e;
        for (const auto &id : r.ids)
            EXPECT_TRUE(all_ids.insert(id).second) << "message id given twice: " << id;
    }
}

TEST(ZuvsinkThreads, ConcurrentSmppClients)
{
    Sink sink({"--protocol", "smpp", "--threads", "4", "--dlr"});
    std::set<std::string> ids;
    round_of_clients(sink.port, ids);
    ASSERT_TRUE(sink.running());
    // The listeners are all back for a second round.
    round_of_clients(sink.port, ids);
    ASSERT_TRUE(sink.running());

    Conn conn(sink.port);
    ASSERT_TRUE(conn.send("exit" + std::string(12, '\0')));
    EXPECT_EQ(sink.wait_exit(HANG_GUARD_MS), 0);
}

}  // namespace
