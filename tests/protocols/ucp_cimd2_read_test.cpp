// UCP and CIMD2 frames read off a connection: frames split at every byte,
// a peer that closes at every byte, time-outs, caps and resynchronisation.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "cimd2type.h"
#include "connector.h"
#include "deadline.h"
#include "io.h"
#include "testutil.h"
#include "ucp.h"

namespace {

// One connection of connector "smsc" whose handle is one end of a socket
// pair; the test plays the peer on the other end.
struct Wire {
    // Connector made by connector_create in the constructor and freed by connector_free in the
    // destructor.
    connector_t *c = nullptr;
    // Child connection of c whose FD wraps sv[0]; the read functions under test receive it as
    // their connection.
    connectorchild_t *cc = nullptr;
    // The test's own end of the socket pair, closed by the destructor while it is 0 or above.
    int peer = -1;

    // The subprotocol goes to the connector before any read, so a CIMD2 read frames bytes the way
    // the matching encoder wrote them. A stream socket pair keeps no message boundaries, so a
    // frame can arrive in any number of pieces. A failed socketpair aborts the whole test binary.
    explicit Wire(subprotocol_t sub = SUBPROTOCOL_DEFAULT)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            abort();
        c = connector_create(slice_t{4, "smsc"});
        c->subprotocol = sub;
        cc = connector_createchild(c);
        fd_fb_create(cc->FD, sv[0]);
        peer = sv[1];
    }
    // The socket wrapper in cc->FD is released before connector_free(c), which frees the connector
    // that holds cc.
    ~Wire()
    {
        fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
        connector_free(c);
        if (peer >= 0)
            close(peer);
    }
    Wire(const Wire &) = delete;
    Wire &operator=(const Wire &) = delete;

    // An empty string writes nothing, so a split at 0 or at the frame's end sends the frame as one
    // piece. A short write fails the test; ASSERT_EQ returns from send only, not from the calling
    // test.
    void send(const std::string &bytes) const
    {
        if (!bytes.empty()) {
            ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
    }
    // SHUT_WR half-closes the stream: the reader still gets every byte already sent and then end
    // of stream. The descriptor stays open until the destructor.
    void hangup() const { shutdown(peer, SHUT_WR); }
};

// Writes a, then b a moment later from its own thread, so the reader meets
// the frame in two pieces.
struct SplitSender {
    // The lambda holds w by reference, so the Wire must outlive the SplitSender. The tests close
    // the sender's scope first.
    std::thread t;
    SplitSender(const Wire &w, std::string a, std::string b)
        : t([&w, a = std::move(a), b = std::move(b)] {
              w.send(a);
              // The pause lets the reader meet a before b arrives, so a read sees the frame in two
              // pieces.
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
              w.send(b);
          })
    {}
    // Joining here means that when a test's inner block ends, both pieces have been written and no
    // thread still touches the Wire.
    ~SplitSender() { t.join(); }
};

struct Ucp {
    ucp_op_t op;
    // Ties ucp_op_init and ucp_op_destroy to the scope; copies are deleted so no record is
    // destroyed twice.
    Ucp() { ucp_op_init(&op); }
    ~Ucp() { ucp_op_destroy(&op); }
    Ucp(const Ucp &) = delete;
    Ucp &operator=(const Ucp &) = delete;
};

struct Cimd2 {
    cimd2_op_t op;
    // Same pairing for a CIMD2 record with cimd2_op_init and cimd2_op_clear.
    Cimd2() { cimd2_op_init(&op); }
    ~Cimd2() { cimd2_op_clear(&op); }
    Cimd2(const Cimd2 &) = delete;
    Cimd2 &operator=(const Cimd2 &) = delete;
};

// Copies a vbuf into a std::string, using vbuf_notnull so that an empty buffer still gives a
// pointer.
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), vbuf_length(v)); }

// The default of 50 is the generous limit for reads meant to succeed; the time-out tests pass 2.
// In these tests 0 means a frame was read, -1 a time-out, end of stream or cap, and -2 a malformed
// header or no connection.
int read_ucp(const Wire &w, ucp_op_t *op, int tenths = 50)
{
    deadline_t d;
    deadline_init(tenths, &d);
    return ucp_read_operation(w.cc, op, &d);
}

int read_cimd2(const Wire &w, cimd2_op_t *op, int tenths = 50)
{
    deadline_t d;
    deadline_init(tenths, &d);
    return cimd2_read_operation(w.cc, op, &d);
}

// Builds the frame with the encoder itself, so the reads take back exactly what ucp_op_encode
// writes. The last argument 0 encodes it as an operation, not a result.
std::string ucp_submit_frame()
{
    Ucp u;
    u.op.header = {17, 0, 'O', 51};
    vbuf_append(&u.op.field_adc, "0612345678");
    vbuf_append(&u.op.field_oadc, "4711");
    u.op.field_mt = 3;
    vbuf_append(&u.op.field_msg, "48656C6C6F");
    Buf out;
    EXPECT_EQ(ucp_op_encode(&u.op, &out.v, 0), 0);
    return out.str();
}

// Checks every value ucp_submit_frame set; context names the split point or position in the stream
// for the failure message.
void expect_ucp_submit(const ucp_op_t &op, const std::string &context)
{
    EXPECT_EQ(op.header.trn, 17) << context;
    EXPECT_EQ(op.header.operation, 51) << context;
    EXPECT_EQ(op.header.o_r, 'O') << context;
    EXPECT_EQ(str(&op.field_adc), "0612345678") << context;
    EXPECT_EQ(str(&op.field_oadc), "4711") << context;
    EXPECT_EQ(op.field_mt, 3) << context;
    EXPECT_EQ(str(&op.field_msg), "48656C6C6F") << context;
}

// Encodes for the given subprotocol; only a Wire of the same subprotocol can read the frame back.
std::string cimd2_submit_frame(subprotocol_t sub)
{
    Cimd2 m;
    m.op.header = {5, CIMD2_OP_SUBMIT_MESSAGE};
    vbuf_append(&m.op.field_destaddr, "4790000001");
    vbuf_append(&m.op.field_userdata, "Hello world");
    m.op.field_status_report_req = 14;
    Buf out;
    EXPECT_EQ(cimd2_encode_pdu(&m.op, &out.v, sub), 0);
    return out.str();
}

// The builder leaves field_dcs unset, so reading it back as 0 checks that no stray value comes out
// of the frame.
void expect_cimd2_submit(const cimd2_op_t &op, const std::string &context)
{
    EXPECT_EQ(op.header.trn, 5) << context;
    EXPECT_EQ(op.header.operation, CIMD2_OP_SUBMIT_MESSAGE) << context;
    EXPECT_EQ(str(&op.field_destaddr), "4790000001") << context;
    EXPECT_EQ(str(&op.field_userdata), "Hello world") << context;
    EXPECT_EQ(op.field_status_report_req, 14) << context;
    EXPECT_EQ(op.field_dcs, 0) << context;
}

// ---------------------------------------------------------------- UCP

TEST(UcpRead, FrameSplitAtEveryByte)
{
    const std::string f = ucp_submit_frame();
    // k runs to f.size() inclusive: k of 0 and k of f.size() send the frame whole, every k between
    // sends it in two pieces.
    for (size_t k = 0; k <= f.size(); k++) {
        Wire w;
        Ucp u;
        {
            // The inner block joins the sender before the fields are checked and before the Wire
            // is destroyed.
            SplitSender s(w, f.substr(0, k), f.substr(k));
            ASSERT_EQ(read_ucp(w, &u.op), 0) << "split at " << k;
        }
        expect_ucp_submit(u.op, "split at " + std::to_string(k));
    }
}

TEST(UcpRead, PeerClosesAtEveryByte)
{
    const std::string f = ucp_submit_frame();
    // Every proper prefix, the empty one included, followed by end of stream must fail; only the
    // whole frame then end of stream reads as 0.
    for (size_t k = 0; k < f.size(); k++) {
        Wire w;
        Ucp u;
        w.send(f.substr(0, k));
        w.hangup();
        EXPECT_LT(read_ucp(w, &u.op), 0) << "closed after " << k;
    }
    Wire w;
    Ucp u;
    w.send(f);
    w.hangup();
    EXPECT_EQ(read_ucp(w, &u.op), 0);
}

TEST(UcpRead, SkipsToStxAndReadsFramesInStep)
{
    Wire w;
    const std::string f = ucp_submit_frame();
    std::string ack = "\x02"
                      "17/00020/R/51/A///5D\x03";
    // The reader must skip the text before the first STX, read the ACK as the second frame, and
    // skip the two stray ETX bytes before the third frame's STX.
    w.send("noise\r\n" + f + ack + "\x03\x03" + f);
    Ucp a, b, c;
    ASSERT_EQ(read_ucp(w, &a.op), 0);
    expect_ucp_submit(a.op, "first");
    ASSERT_EQ(read_ucp(w, &b.op), 0);
    EXPECT_EQ(b.op.a_or_n, 'A');
    EXPECT_EQ(b.op.header.o_r, 'R');
    ASSERT_EQ(read_ucp(w, &c.op), 0);
    expect_ucp_submit(c.op, "third");
}

TEST(UcpRead, MalformedHeaderThenNextFrame)
{
    Wire w;
    const std::string f = ucp_submit_frame();
    // A '-' where a '/' belongs makes the header malformed; the read fails with -2 and the next
    // read still finds the following frame.
    w.send("\x02"
           "17/00016-O/51/00\x03" +
           f);
    Ucp bad, good;
    EXPECT_EQ(read_ucp(w, &bad.op), -2);
    ASSERT_EQ(read_ucp(w, &good.op), 0);
    expect_ucp_submit(good.op, "after the bad header");
}

TEST(UcpRead, TimeOutsAndMissingHandle)
{
    {
        Wire w;
        Ucp u;
        // An empty socket with a deadline of 2 gives -1 instead of blocking.
        EXPECT_EQ(read_ucp(w, &u.op, 2), -1);  // nothing at all
    }
    {
        Wire w;
        Ucp u;
        // The header promises a body far longer than what follows, so the read must stop at the
        // deadline rather than wait for the rest.
        w.send("\x02"
               "01/65535/O/51/abc");  // a long body that never comes
        EXPECT_EQ(read_ucp(w, &u.op, 2), -1);
    }
    Ucp u;
    deadline_t d;
    deadline_init(2, &d);
    // Without a connection the read returns -2 before any wait.
    EXPECT_EQ(ucp_read_operation(nullptr, &u.op, &d), -2);
}

// ---------------------------------------------------------------- CIMD2

TEST(Cimd2Read, FrameSplitAtEveryByte)
{
    // Every case runs once per subprotocol, with Wire and encoder on the same one.
    for (subprotocol_t sub : {SUBPROTOCOL_DEFAULT, SUBPROTOCOL_SMSCI}) {
        const std::string f = cimd2_submit_frame(sub);
        for (size_t k = 0; k <= f.size(); k++) {
            Wire w(sub);
            Cimd2 m;
            // The context names both the subprotocol and the split point for failure messages.
            std::string context = "subprotocol " + std::to_string(sub) + " split at " + std::to_string(k);
            {
                SplitSender s(w, f.substr(0, k), f.substr(k));
                ASSERT_EQ(read_cimd2(w, &m.op), 0) << context;
            }
            expect_cimd2_submit(m.op, context);
        }
    }
}

TEST(Cimd2Read, PeerClosesAtEveryByte)
{
    for (subprotocol_t sub : {SUBPROTOCOL_DEFAULT, SUBPROTOCOL_SMSCI}) {
        const std::string f = cimd2_submit_frame(sub);
        // An SMSCI frame is whole at its CR; the LF is left for the next search.
        size_t whole = sub == SUBPROTOCOL_SMSCI ? f.size() - 1 : f.size();
        for (size_t k = 0; k <= f.size(); k++) {
            Wire w(sub);
            Cimd2 m;
            w.send(f.substr(0, k));
            w.hangup();
            int rc = read_cimd2(w, &m.op);
            if (k < whole)
                EXPECT_LT(rc, 0) << "subprotocol " << sub << " closed after " << k;
            else
                EXPECT_EQ(rc, 0) << "subprotocol " << sub << " closed after " << k;
        }
    }
}

TEST(Cimd2Read, SmsciFramesInStep)
{
    Wire w(SUBPROTOCOL_SMSCI);
    const std::string f = cimd2_submit_frame(SUBPROTOCOL_SMSCI);
    // Four SMSCI frames back to back: a submit, an alive with packet number 6, a second submit,
    // and one with an empty header whose parameter 021 carries "1". After each CR the LF is left
    // behind and skipped while the next '<' is sought.
    w.send(f + "<40:6\t\r\n" + f + "<\t021:1\r\n");
    Cimd2 a, b, c, d;
    ASSERT_EQ(read_cimd2(w, &a.op), 0);
    expect_cimd2_submit(a.op, "first");
    ASSERT_EQ(read_cimd2(w, &b.op), 0);
    EXPECT_EQ(b.op.header.operation, CIMD2_OP_ALIVE);
    EXPECT_EQ(b.op.header.trn, 6);
    ASSERT_EQ(read_cimd2(w, &c.op), 0);
    expect_cimd2_submit(c.op, "third");
    // An empty header is not parsed: operation and packet number stay 0.
    ASSERT_EQ(read_cimd2(w, &d.op), 0);
    EXPECT_EQ(d.op.header.operation, 0);
    EXPECT_EQ(str(&d.op.field_destaddr), "1");
}

TEST(Cimd2Read, PlainFramesInStep)
{
    Wire w;
    const std::string f = cimd2_submit_frame(SUBPROTOCOL_DEFAULT);
    // Bytes before the first STX and the CR LF after the first ETX must be skipped. The header
    // "90:002" reads as CIMD2_OP_ALIVE_RESPONSE with packet number 2.
    w.send("junk" + f + "\r\n" +
           "\x02"
           "90:002\t3A\x03" +
           f);
    Cimd2 a, b, c;
    ASSERT_EQ(read_cimd2(w, &a.op), 0);
    expect_cimd2_submit(a.op, "first");
    ASSERT_EQ(read_cimd2(w, &b.op), 0);
    EXPECT_EQ(b.op.header.operation, CIMD2_OP_ALIVE_RESPONSE);
    EXPECT_EQ(b.op.header.trn, 2);
    ASSERT_EQ(read_cimd2(w, &c.op), 0);
    expect_cimd2_submit(c.op, "third");
}

TEST(Cimd2Read, ParameterPartCappedAt64KiB)
{
    // 033:, the value, TAB, a checksum: exactly 65536 bytes before ETX.
    auto frame = [](size_t datalen) {
        // Worked sizes: 4 bytes of "033:", datalen - 7 bytes of value, 1 TAB and 2 checksum bytes
        // add up to datalen. With datalen CIMD2_MAX_DATA the user data read back is CIMD2_MAX_DATA
        // - 7 bytes long.
        std::string value(datalen - 4 - 1 - 2, 'x');
        return std::string("\x02"
                           "03:001\t") +
               "033:" + value + "\t3A\x03";
    };
    {
        Wire w;
        Cimd2 m;
        // Sent from a thread, so that a write that can block until the reader drains the socket
        // runs alongside the read.
        SplitSender s(w, frame(CIMD2_MAX_DATA), "");
        ASSERT_EQ(read_cimd2(w, &m.op), 0);
        EXPECT_EQ(vbuf_length(&m.op.field_userdata), CIMD2_MAX_DATA - 7);
    }
    {
        Wire w;
        Cimd2 m;
        SplitSender s(w, frame(CIMD2_MAX_DATA + 1), "");
        // One byte over the cap fails with -1 instead of being cut short.
        EXPECT_EQ(read_cimd2(w, &m.op), -1);
    }
    {
        // Without an end byte the read stops at the cap, not at the peer's leisure.
        Wire w;
        Cimd2 m;
        SplitSender s(w,
                      std::string("\x02"
                                  "03:001\t") +
                          std::string(70000, '1'),
                      "");
        EXPECT_EQ(read_cimd2(w, &m.op), -1);
        // However much the peer sends, the buffered data never grows past CIMD2_MAX_DATA.
        EXPECT_LE(vbuf_length(&m.op.data), CIMD2_MAX_DATA);
    }
}

TEST(Cimd2Read, SmsciHeaderCappedAt64Bytes)
{
    // header(len) is "3:", len - 4 zeros and "17", exactly len bytes. header(64) parses as
    // operation 3, packet number 17 despite the leading zeros; header(65) is one byte over and
    // fails.
    auto header = [](size_t len) { return "3:" + std::string(len - 4, '0') + "17"; };
    {
        Wire w(SUBPROTOCOL_SMSCI);
        Cimd2 m;
        w.send("<" + header(64) + "\t021:1\t\r\n");
        ASSERT_EQ(read_cimd2(w, &m.op), 0);
        EXPECT_EQ(m.op.header.operation, 3);
        EXPECT_EQ(m.op.header.trn, 17);
    }
    Wire w(SUBPROTOCOL_SMSCI);
    Cimd2 m;
    w.send("<" + header(65) + "\t021:1\t\r\n");
    EXPECT_EQ(read_cimd2(w, &m.op), -1);
}

TEST(Cimd2Read, TimeOutsAndShortHeaders)
{
    {
        Wire w;
        Cimd2 m;
        w.send("\x02"
               "03:0");
        // A plain frame cut off inside its header, then silence, ends in -1 at the deadline.
        EXPECT_EQ(read_cimd2(w, &m.op, 2), -1);
    }
    {
        Wire w(SUBPROTOCOL_SMSCI);
        Cimd2 m;
        w.send("<3\t021:1");  // no CR yet
        // Without a CR an SMSCI frame never ends, so the short deadline gives -1.
        EXPECT_EQ(read_cimd2(w, &m.op, 2), -1);
    }
    {
        // SMSCI header of one byte: too short to parse.
        Wire w(SUBPROTOCOL_SMSCI);
        Cimd2 m;
        w.send("<3\t021:1\r\n");
        // The CR is there, so this fails without waiting: a header of one byte cannot be parsed.
        EXPECT_EQ(read_cimd2(w, &m.op), -1);
    }
    Cimd2 m;
    deadline_t d;
    deadline_init(2, &d);
    // As with UCP, no connection gives -2.
    EXPECT_EQ(cimd2_read_operation(nullptr, &m.op, &d), -2);
}

}  // namespace
