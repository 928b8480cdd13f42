// The replay state machine against a scripted peer on the loopback address:
// dial, send, receive and compare, with time limits taken from the log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "entry.h"
#include "interrupt.h"
#include "loopback_peer.h"
#include "url.h"
#include "wiretest.h"

#include <nng/supplemental/util/platform.h>

namespace {

// Copies by length, so bytes after an embedded NUL are kept.
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }

// Encodes one SMPP PDU with the given command id, status, sequence number and message id, and
// returns its bytes; a failed encode is flagged by the EXPECT but still returns whatever was
// written.
std::string smpp_bytes(uint32_t id, int status, int trn, const std::string &messageid)
{
    smpp_op_t op;
    smpp_op_init(&op);
    op.header = {0, id, status, trn};
    vbuf_append(&op.messageid, messageid.c_str());
    vbuf_t wire;
    vbuf_init0(&wire);
    EXPECT_EQ(smpp_op_encode(&op, &wire, 34), 0);
    std::string out = str(&wire);
    vbuf_freeptr(&wire);
    smpp_op_destroy(&op);
    return out;
}

struct Replay : ::testing::Test {
    char *runlog = nullptr;
    size_t runlog_len = 0;
    pdu_connector_t *smsc = nullptr;

    void SetUp() override
    {
        prlog_stream = open_memstream(&runlog, &runlog_len);
        verbosity = 0;
        all_ok = 1;
        replay_previous_time = -1;
        map = tcmapnew();
        entry_init();
        pdu_connectors = pbuf_create(4, 4, PBUF_NOFREE);
        smsc = pdu_connector_create(slice_t{4, "smsc"});
        smsc->protocol = PROTOCOL_SMPP;
        smsc->type = C_TYPE_INCOMING;
        vbuf_append(&smsc->host, "127.0.0.1");
        pbuf_append(pdu_connectors, smsc);
    }
    void TearDown() override
    {
        // Freed here because pdu_connectors does not own it.
        pdu_connector_free(smsc);
        pbuf_free_ptr(&pdu_connectors);
        tcmapdel(map);
        map = nullptr;
        fclose(prlog_stream);
        prlog_stream = nullptr;
        free(runlog);
    }
    std::string log()
    {
        fflush(prlog_stream);
        return std::string(runlog, runlog_len);
    }
    // Dials for smsc then go to the scripted peer's port on the loopback address.
    void point_at(const loopback_peer_t &peer)
    {
        std::string address = "127.0.0.1:" + peer.port_text();
        smsc->url = url_create(address.c_str());
    }
    // Each line until it is consumed (bounded passes).
    void play(const std::vector<std::string> &lines)
    {
        // A fresh entry for each pass; entry_process returns nonzero once the line is consumed. A
        // line never consumed in 1000 passes fails the test, naming that line.
        for (const auto &l : lines) {
            int passes = 0;
            for (; passes < 1000; passes++) {
                entry_t *e = entry_create(nullptr);
                vbuf_append(&e->line, l.c_str());
                if (entry_process(e, map))
                    break;
            }
            ASSERT_LT(passes, 1000) << l;
        }
    }
};

// Two stamps 100 ms apart; the gap between lines is what the replay takes its time limits from.
const std::string T0 = "2024-05-01 10:00:00.000000 INFO (smsc,1) ";
const std::string T1 = "2024-05-01 10:00:00.100000 INFO (smsc,1) ";

TEST_F(Replay, SendAndReceiveInPieces)
{
    // The request goes out with sequence number 3; the peer answers with a SUBMIT_SM_RESP carrying
    // "0A1B2C" and then an ENQUIRE_LINK_RESP with sequence number 4.
    std::string request = smpp_bytes(SMPP_ENQUIRE_LINK, 0, 3, "");
    std::string resp = smpp_bytes(SMPP_SUBMIT_SM_RESP, 0, 3, "0A1B2C");
    std::string enq = smpp_bytes(SMPP_ENQUIRE_LINK_RESP, 0, 4, "");
    // The answer comes in pieces, and two PDUs in one piece.
    loopback_peer_t peer({peer_read(static_cast<int>(request.size())), peer_send(resp.substr(0, 5)), peer_wait(50),
                          peer_send(resp.substr(5) + enq), peer_wait(200)});
    ASSERT_TRUE(peer.listening());
    point_at(peer);
    // "Read" lines are sent to the peer and "Write" lines are expected from it. MESSAGEID:$ID
    // stores the received value in map under ID, which is checked at the end.
    play({T0 + "Incoming", T0 + "Read op:0x00000015 (ENQUIRE_LINK) status:0 trn:3 datalen:0",
          T1 + "Write op:0x80000004 (SUBMIT_SM_RESP) status:0 trn:3 datalen:7 MESSAGEID:$ID",
          T1 + "Write op:0x80000015 (ENQUIRE_LINK_RESP) status:0 trn:4 datalen:0", T1 + "Disconnected"});
    // The peer's script must finish within 120 seconds.
    ASSERT_TRUE(peer.wait_done(120000));  // ends once done: a loaded machine may lag
    EXPECT_EQ(peer.received(), request);
    // An empty run log means no line reported a mismatch.
    EXPECT_EQ(log(), "");
    EXPECT_EQ(all_ok.load(), 1);
    int len = 0;
    EXPECT_NE(tcmapget(map, "ID", 2, &len), nullptr);
}

TEST_F(Replay, StatusMismatch)
{
    // Status 0x45 where the log line says status 0.
    loopback_peer_t peer({peer_send(smpp_bytes(SMPP_SUBMIT_SM_RESP, 0x45, 3, "")), peer_wait(200)});
    point_at(peer);
    play({T0 + "Incoming", T1 + "Write op:0x80000004 (SUBMIT_SM_RESP) status:0 trn:3 datalen:7 MESSAGEID:$ID"});
    EXPECT_EQ(log(), "*** entry_compare_options_smpp: smsc,1 expected status 0x00 got 0x45\n");
    EXPECT_EQ(all_ok.load(), 0);
}

TEST_F(Replay, ClosingInsteadOfReplyingFails)
{
    // Only the first 10 bytes of the PDU, then a close, so no whole reply ever arrives.
    loopback_peer_t peer({peer_send(smpp_bytes(SMPP_SUBMIT_SM_RESP, 0, 3, "x").substr(0, 10)), peer_close()});
    point_at(peer);
    play({T0 + "Incoming", T1 + "Write op:0x80000004 (SUBMIT_SM_RESP) status:0 trn:3 datalen:2 MESSAGEID:x"});
    EXPECT_NE(log().find("*** instance_receive: smsc,1 no complete PDU"), std::string::npos) << log();
    EXPECT_EQ(all_ok.load(), 0);
}

TEST_F(Replay, FailedDialAndStreamlessLines)
{
    // A port held without a listener: the dial is refused, and no other
    // process can start listening there meanwhile.
    int held = socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 lets the system pick a free port, which getsockname reads back; without
    // listen, every connect to it is refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr *>(&a), &len), 0);
    smsc->url = url_create(("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str());
    // The Incoming dial failed, so the Read line finds the instance without a stream and reports
    // it.
    play({T0 + "Incoming", T0 + "Read op:0x00000015 (ENQUIRE_LINK) status:0 trn:3 datalen:0"});
    close(held);
    EXPECT_NE(log().find("*** instance_send: connector smsc instance 1 has no stream - typo in the input file?\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(all_ok.load(), 0);
}

TEST_F(Replay, EveryLineIsConsumed)
{
    // Bogus or malformed lines must still be consumed, or play fails on them.
    play({T0 + "Bogus", "not a line", T0 + "Write op:0x80000004 (SUBMIT_SM_RESP) status:0", T0 + "Disconnected",
          "2024-05-01 10:00:00.000000 INFO (smsc,70000) Incoming"});
    EXPECT_EQ(all_ok.load(), 0);  // only the instance number beyond the bound fails
    EXPECT_NE(log().find("out of range"), std::string::npos);
}

TEST_F(Replay, ConnectOnAConnectedInstanceStartsOver)
{
    // The peer only waits, so the second Incoming, which dials again, and the Disconnected must
    // pass without a report.
    loopback_peer_t first({peer_wait(100)});
    point_at(first);
    play({T0 + "Incoming", T0 + "Incoming", T0 + "Disconnected"});
    EXPECT_EQ(log(), "");
    EXPECT_EQ(all_ok.load(), 1);
}

TEST_F(Replay, AcceptWithoutListenerFails)
{
    // For an outgoing connector "Connected" means accepting on the listener, and none was opened.
    smsc->type = C_TYPE_OUTGOING;
    play({T0 + "Connected"});
    EXPECT_EQ(all_ok.load(), 0);
    EXPECT_EQ(log(), "*** instance_process_idle: smsc,1 has no listener to accept on\n");
}

TEST_F(Replay, AcceptFromTheListener)
{
    smsc->type = C_TYPE_OUTGOING;
    // Set before open_incoming_port, as in the program test, so that it opens a listener and
    // records its port in url.
    smsc->redirected_to_wiretest = 1;
    open_incoming_port(smsc);
    ASSERT_NE(smsc->listener, nullptr);
    ASSERT_NE(smsc->url, nullptr);
    std::string port = vbuf_notnull(&smsc->url->port);
    std::string request = smpp_bytes(SMPP_ENQUIRE_LINK, 0, 3, "");
    // Played before anyone dials in: the instance goes on to accept on the listener.
    play({T0 + "Connected"});
    // The server side dials in.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // The Write line is satisfied by the request sent from fd; Ignore consumes a line with no
    // traffic.
    play({T1 + "Write op:0x00000015 (ENQUIRE_LINK) status:0 trn:3 datalen:0", T1 + "Ignore"});
    close(fd);
    EXPECT_NE(smsc->listener, nullptr);  // a connected instance closes its own connection only
    // Only after a line for another instance, instance 2, is the listener gone.
    play({"2024-05-01 10:00:00.200000 INFO (smsc,2) Ignore"});
    EXPECT_EQ(smsc->listener, nullptr);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(all_ok.load(), 1);
}

// A signal while a send is under way, a frame larger than the socket buffers
// to a peer that reads nothing, ends the send without a failure line: an
// interrupted run passes no verdict on the line it was at.
TEST_F(Replay, ASignalDuringASendPrintsNoFailureLine)
{
    // Twice what the sender may buffer and the peer's first receive buffer.
    long wmem[3] = {}, rmem[3] = {};
    std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> wmem[0] >> wmem[1] >> wmem[2];
    std::ifstream("/proc/sys/net/ipv4/tcp_rmem") >> rmem[0] >> rmem[1] >> rmem[2];
    ASSERT_GT(wmem[2], 0);
    // Twice the largest send buffer plus the peer's default receive buffer, so the send cannot
    // complete into kernel buffers alone.
    std::string big(static_cast<size_t>(2 * (wmem[2] + rmem[1])), 'A');
    // The peer reads nothing for 600 seconds, so only the signal can end the send.
    loopback_peer_t peer({peer_wait(600000)});
    point_at(peer);
    // HUX, whose option 2 carries the large value added below.
    smsc->protocol = PROTOCOL_HUX;
    play({T0 + "Incoming"});
    // Five minutes on: the send's own time limit is far off.
    entry_t *e = entry_create(nullptr);
    vbuf_append(&e->line, "2024-05-01 10:05:00.000000 INFO (smsc,1) Read op:1 (SUBMIT)");
    // Only parsed, not processed: instance_process below is called directly so it can be timed.
    entry_parse(e, map);
    ASSERT_NE(e->oh, nullptr);
    vbuf_t value;
    vbuf_init0(&value);
    vbuf_append2(&value, big.data(), static_cast<int>(big.size()));
    hux_option_addbuf(e->oh, 2, &value);
    vbuf_freeptr(&value);
    // The handler is in place before the thread sends SIGTERM, 300 ms later, while the send is
    // blocked.
    interrupt_install();
    std::thread sender([] {
        nng_msleep(300);
        kill(getpid(), SIGTERM);
    });
    int64_t start = wiretest_now_ms();
    // The line still counts as consumed, and it ends well inside 300 seconds.
    EXPECT_EQ(instance_process(e->instance, e), 1);
    EXPECT_LT(wiretest_now_ms() - start, 300000);
    sender.join();
    interrupt_remove();
    entry_free(e);
    EXPECT_EQ(interrupt_signal(), SIGTERM);
    EXPECT_EQ(log(), "");
}

}  // namespace
