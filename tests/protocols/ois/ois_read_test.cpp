// Reading OIS PDUs from a connection: frames in pieces, a peer that closes,
// and headers the reader refuses.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "connector.h"
#include "ois.h"
#include "testutil.h"

namespace {

// The bytes of a vbuf by its length, NULs kept.
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }

// One end of a socket pair feeds the connector child's FD and the test writes on peer. Copying is
// deleted because the writer thread holds this.
struct Wire {
    connector_t *c;
    connectorchild_t *cc;
    int peer = -1;
    ois_op_t op;
    std::thread writer;

    Wire()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            abort();
        c = connector_create(slice_t{3, "ois"});
        cc = connector_createchild(c);
        fd_fb_create(cc->FD, sv[0]);
        peer = sv[1];
        ois_op_init(&op);
    }
    ~Wire()
    {
        // The writer is joined first so it never writes to a closed peer.
        if (writer.joinable())
            writer.join();
        ois_op_clear(&op);
        fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
        connector_free(c);
        close(peer);
    }
    Wire(const Wire &) = delete;
    Wire &operator=(const Wire &) = delete;

    void send(const std::string &bytes) const
    {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Writes the bytes after a delay on a separate thread, so a read already waiting must pick up
    // the rest; an earlier writer is joined before a new one starts.
    void send_later(std::string bytes, int ms)
    {
        if (writer.joinable())
            writer.join();
        writer = std::thread([this, bytes = std::move(bytes), ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            send(bytes);
        });
    }
    int read(int tenths = 50)
    {
        // Each read starts from an empty op, so fields left from an earlier frame cannot pass a
        // check.
        ois_op_clear(&op);
        ois_op_init(&op);
        deadline_t deadline;
        deadline_init(tenths, &deadline);
        return ois_read_operation(cc, &op, &deadline);
    }
};

// Encodes a deliver with ois_encode_pdu, so the tests read back a frame in the driver's own
// format.
std::string deliver_pdu()
{
    ois_op_t op;
    ois_op_init(&op);
    op.header.zuv_op = OIS_DELIVERSM;
    op.header.operation = OIS_DELIVERSM;
    op.header.trn = 31;
    vbuf_append(&op.msisdn, "4917");
    op.dest_addr_ton = HUX_ADDRTON_INTERNATIONAL;
    op.dest_addr_npi = 1;
    op.smsc_ref_no = 99;
    vbuf_append(&op.orig_addr, "1000");
    op.dcs = 0;
    op.protocol_id = 0;
    op.additional_info = 0;
    op.sm_text_size_c = 5;
    vbuf_append(&op.sm_text, "hello");
    vbuf_append(&op.accept_time, "20260131120000");
    vbuf_append(&op.invoke_time, "20260131120001");
    Buf out;
    ois_encode_pdu(&op, &out.v);
    ois_op_clear(&op);
    return out.str();
}

void expect_deliver(const ois_op_t &op)
{
    EXPECT_EQ(op.header.zuv_op, OIS_DELIVERSM);
    EXPECT_EQ(op.header.trn, 31u);
    EXPECT_EQ(str(&op.msisdn), "4917");
    EXPECT_EQ(op.dest_addr_ton, 1);
    EXPECT_EQ(op.smsc_ref_no, 99u);
    EXPECT_EQ(str(&op.orig_addr), "1000");
    EXPECT_EQ(str(&op.sm_text), "hello");
    // The invoke time is checked as an option in oh, where the reader keeps it.
    EXPECT_STREQ(hux_oh_get(&op.oh, OIS_KEY_INVOKETIME), "20260131120001");
}

TEST(OisRead, FrameSplitAtEveryByte)
{
    std::string pdu = deliver_pdu();
    Wire w;
    // Every split from 1 byte up to all but the last, on one connection: each frame must be read
    // whole, and nothing left over from one frame may spoil the next.
    for (size_t k = 1; k < pdu.size(); k++) {
        w.send(pdu.substr(0, k));
        w.send_later(pdu.substr(k), 2);
        ASSERT_EQ(w.read(), 0) << "split at " << k;
        expect_deliver(w.op);
    }
}

TEST(OisRead, CloseAtEveryByte)
{
    std::string pdu = deliver_pdu();
    for (size_t k = 0; k < pdu.size(); k++) {
        Wire w;
        w.send(pdu.substr(0, k));
        // Closing the write side gives the reader end of stream after the first k bytes.
        shutdown(w.peer, SHUT_WR);
        // No byte: the closed peer; part of a header: a short read; part of a body: closed.
        int expected = k == 0 ? -2 : k < OIS_HEADER_LEN ? -1 : -2;
        EXPECT_EQ(w.read(), expected) << "closed after " << k;
    }
}

TEST(OisRead, NothingBeforeTheDeadline)
{
    Wire w;
    // Nothing arrives before a short deadline, which gives -1, and the connection still reads the
    // next frame.
    EXPECT_EQ(w.read(2), -1);
    w.send(deliver_pdu());
    EXPECT_EQ(w.read(), 0);
    expect_deliver(w.op);
}

TEST(OisRead, RefusedHeadersAndBodies)
{
    struct Case {
        const char *what;
        std::string pdu;
        int rc;
    } cases[] = {
        {"result byte 2", std::string("\1\0\0\0\2\0\0\0\0\0", 10), -1},
        {"address length byte 1", std::string("\1\0\0\0\0\0\0\0\2\0\1\0", 12), -1},
        {"login response", std::string("\1\0\0\0\1\x0D\0\0\1\0\0", 11), 0},
    };
    // A result byte of 2 and an address length byte of 1 are refused with -1; a login response
    // with result 1 is read.
    for (const auto &c : cases) {
        Wire w;
        w.send(c.pdu);
        EXPECT_EQ(w.read(), c.rc) << c.what;
    }
}

}  // namespace
