// Reading SMPP PDUs from a connection: frames in pieces, a peer that closes
// or dawdles, and command lengths the reader must refuse yet stay in step.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "connector.h"
#include "log.h"
#include "smpp.h"
#include "testutil.h"
#include "zuvdir.h"

namespace {

std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

std::string header(uint32_t command_length, uint32_t id, uint32_t trn)
{
    return be32(command_length) + be32(id) + be32(0) + be32(trn);
}

std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }

// A connection of interface version 34 whose socket is one end of a
// socketpair; the test writes the other end.
struct Wire {
    connector_t *c;
    connectorchild_t *cc;
    int local = -1;  // the connection's end
    int peer = -1;
    smpp_op_t op;
    std::thread writer;

    Wire()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            abort();
        c = connector_create(slice_t{4, "smsc"});
        cc = connector_createchild(c);
        cc->interfaceversion = 34;
        fd_fb_create(cc->FD, sv[0]);
        local = sv[0];
        peer = sv[1];
        smpp_op_init(&op);
    }
    ~Wire()
    {
        shutdown(local, SHUT_RD);  // a writer still sending gives up
        if (writer.joinable())
            writer.join();
        smpp_op_destroy(&op);
        fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
        connector_free(c);
        if (peer >= 0)
            close(peer);
    }
    Wire(const Wire &) = delete;
    Wire &operator=(const Wire &) = delete;

    // Gives up when the connection's end no longer reads.
    void send(const std::string &bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    // Sends from a thread of its own, after a pause: the reader is already waiting.
    void send_later(std::string bytes, int ms)
    {
        if (writer.joinable())
            writer.join();
        writer = std::thread([this, bytes = std::move(bytes), ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            send(bytes);
        });
    }
    // Sends from a thread of its own once the reader (this thread) has
    // waited for input for ms, or before when that wait ended sooner: after
    // its wait however late either thread runs.
    void send_after_wait(std::string bytes, int ms)
    {
        if (writer.joinable())
            writer.join();
        const pid_t reader = gettid();
        writer = std::thread([this, reader, bytes = std::move(bytes), ms] {
            wait_out_a_wait(reader, std::chrono::milliseconds(ms), in_poll);
            send(bytes);
        });
    }
    int read(int tenths = 50)
    {
        smpp_op_clear(&op);
        deadline_t deadline;
        deadline_init(tenths, &deadline);
        return smpp_read_operation(cc, &op, &deadline);
    }
    bool aborted() const { return (cc->flags & CC_FLAG_ABORT) != 0; }
};

// A deliver_sm receipt with TLVs, as our encoder writes it.
std::string receipt_pdu()
{
    smpp_op_t op;
    smpp_op_init(&op);
    op.header.command_id = SMPP_DELIVER_SM;
    op.header.trn = 42;
    op.sourceaddrton = HUX_ADDRTON_INTERNATIONAL;
    op.sourceaddrnpi = HUX_ADDRNPI_ISDN;
    vbuf_append(&op.sourceaddr, "4912345");
    op.destaddrton = HUX_ADDRTON_UNKNOWN;
    op.destaddrnpi = HUX_ADDRNPI_UNKNOWN;
    vbuf_append(&op.destaddr, "1000");
    op.esm_class = 4;
    op.registered_delivery = 0;
    op.data_coding = 0;
    vbuf_append(&op.shortmessage, "id:abc stat:DELIVRD");
    vbuf_append2(&op.receipted_message_id, "abc", 4);
    op.message_state2 = 2;
    Buf out;
    smpp_op_encode(&op, &out.v, 34);
    smpp_op_destroy(&op);
    return out.str();
}

void expect_receipt(const smpp_op_t &op)
{
    EXPECT_EQ(op.header.command_id, SMPP_DELIVER_SM);
    EXPECT_EQ(op.header.trn, 42);
    EXPECT_EQ(str(&op.sourceaddr), "4912345");
    EXPECT_EQ(str(&op.destaddr), "1000");
    EXPECT_EQ(str(&op.shortmessage), "id:abc stat:DELIVRD");
    EXPECT_EQ(str(&op.receipted_message_id), "abc");
    EXPECT_EQ(op.message_state2, 2);
}

TEST(SmppRead, FrameSplitAtEveryByte)
{
    std::string pdu = receipt_pdu();
    Wire w;
    for (size_t k = 1; k < pdu.size(); k++) {
        w.send(pdu.substr(0, k));
        w.send_later(pdu.substr(k), 2);
        ASSERT_EQ(w.read(), 0) << "split at " << k;
        expect_receipt(w.op);
    }
}

TEST(SmppRead, CloseAtEveryByte)
{
    std::string pdu = receipt_pdu();
    for (size_t k = 0; k < pdu.size(); k++) {
        Wire w;
        w.send(pdu.substr(0, k));
        shutdown(w.peer, SHUT_WR);
        EXPECT_EQ(w.read(), -2) << "closed after " << k;
    }
}

TEST(SmppRead, NothingBeforeTheDeadline)
{
    Wire w;
    EXPECT_EQ(w.read(2), -1);
    // Then a PDU that arrives is read whole.
    w.send(receipt_pdu());
    EXPECT_EQ(w.read(), 0);
    expect_receipt(w.op);
}

TEST(SmppRead, BodyLaterThanOneSecond)
{
    Wire w;
    w.send(header(21, SMPP_SUBMIT_SM_RESP, 3));
    w.send_after_wait(std::string("abcd\0", 5), 1300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(w.read(), -2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(SmppRead, BodyThatDoesNotDecode)
{
    Wire w;
    w.send(header(20, SMPP_DELIVER_SM, 3) + std::string("\0\x01\x01"
                                                        "b",
                                                        4));
    EXPECT_EQ(w.read(), -1);
}

// Refused lengths keep the stream in step: a valid PDU behind them is read.
TEST(SmppRead, CommandLengthsAtTheLimits)
{
    struct Case {
        uint32_t command_length;
        int rc;
        bool aborted;
    } cases[] = {
        {16, 0, false},                // no body
        {100001, 0, false},            // body of 99985
        {100016, 0, false},            // body of 100000: the largest read
        {100017, 2, false},            // body of 100001: read away
        {12, 2, true},                 // no PDU is that short
        {0, 2, true},                  // nor this
        {0xFFFFFF + 16, 2, false},     // body of 0xFFFFFF: the longest read away
        {0xFFFFFF + 16 + 1, 2, true},  // one more: too long to read away, though all of it is there
    };
    for (const auto &c : cases) {
        Wire w;
        std::string body;
        if (c.command_length >= 16)
            body.assign(c.command_length - 16, 'x');
        std::string next = header(16, SMPP_ENQUIRE_LINK, 77);
        w.send_later(header(c.command_length, 0x1234, 5) + body + next, 0);
        EXPECT_EQ(w.read(), c.rc) << c.command_length;
        EXPECT_EQ(w.aborted(), c.aborted) << c.command_length;
        EXPECT_EQ(w.op.header.trn, 5) << c.command_length;
        EXPECT_EQ(w.op.header.command_id, c.rc == 2 ? 0u : 0x1234u) << c.command_length;
        if (c.aborted) {
            // The enquire_link behind is never taken as a PDU.
            EXPECT_EQ(w.read(), -2) << c.command_length;
            continue;
        }
        ASSERT_EQ(w.read(), 0) << c.command_length;
        EXPECT_EQ(w.op.header.command_id, SMPP_ENQUIRE_LINK) << c.command_length;
        EXPECT_EQ(w.op.header.trn, 77) << c.command_length;
    }
}

TEST(SmppRead, RefusedBodyThatNeverComesAbortsTheConnection)
{
    Wire w;
    w.send(header(100017 + 10, 0x1234, 5) + "partial");
    shutdown(w.peer, SHUT_WR);
    EXPECT_EQ(w.read(), 2);
    EXPECT_TRUE(w.aborted());
}

// Log lines are echoed on standard output while logstdout is set.
struct SmppReadLog : testing::Test {
    char dir[32] = "/tmp/smpplogXXXXXX";
    int saved_level = 0;
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("ZUVLOGDIR", dir, 1);
        logserver_alloc();
        saved_level = thread_loglevel;
        thread_loglevel = LOG_LEVEL_DEBUG2;
        xloglevel = LOG_LEVEL_DEBUG2;
    }
    void TearDown() override
    {
        thread_loglevel = saved_level;
        xloglevel = LOG_LEVEL_INFO;
        logstdout = 0;
        hide_passwords = 1;
        logserver_free();
        unsetenv("ZUVLOGDIR");
        std::string cmd = std::string("rm -rf '") + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    template <class F>
    std::string echoed(F f)
    {
        testing::internal::CaptureStdout();
        logstdout = 1;
        f();
        logstdout = 0;
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(SmppReadLog, BindPasswordIsMaskedInTheHexDump)
{
    std::string bind = header(28, SMPP_BIND_TRANSCEIVER, 1) + std::string("id\0pw\0\0\x34\x01\x01\0", 12);
    for (int hide : {1, 0}) {
        hide_passwords = static_cast<char>(hide);
        Wire w;
        w.send(bind);
        std::string out = echoed([&] { EXPECT_EQ(w.read(), 0); });
        EXPECT_EQ(str(&w.op.password), "pw");
        EXPECT_EQ(out.find("69 64 00 2A 2A 00 00 34") != std::string::npos, hide == 1) << out;
        EXPECT_EQ(out.find("69 64 00 70 77 00 00 34") != std::string::npos, hide == 0) << out;
    }
    std::string whole = echoed([&] { smpp_dump_pdu("sent", bind.data(), static_cast<int>(bind.size())); });
    EXPECT_NE(whole.find("70 77"), std::string::npos);
    hide_passwords = 1;
    whole = echoed([&] { smpp_dump_pdu("sent", bind.data(), static_cast<int>(bind.size())); });
    EXPECT_NE(whole.find("00 00 00 01 69 64 00 2A 2A 00"), std::string::npos) << whole;
}

TEST_F(SmppReadLog, ParseFailureIsLoggedAtError)
{
    Wire w;
    w.send(header(24, SMPP_DELIVER_SM, 9) + std::string("\0\0\0a\0\x01\x01"
                                                        "b",
                                                        8));
    std::string out = echoed([&] { EXPECT_EQ(w.read(), -1); });
    EXPECT_NE(out.find("smpp_read_operation: (smsc,"), std::string::npos) << out;
    EXPECT_NE(out.find("parse data failed for op 5 (DELIVER_SM) trn 9 ret -1"), std::string::npos) << out;
    EXPECT_NE(out.find("len=8 command_id=5 command_status=0 trn=9"), std::string::npos) << out;
}

}  // namespace
