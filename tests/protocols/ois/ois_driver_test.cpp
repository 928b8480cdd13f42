// The OIS driver with the suite's hooks: text escaping (table and round
// trip), the PDUs the builders write, log-in, the send hook's refusals, and
// what the dispatcher answers.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "connectorthread.h"
#include "ctwire.h"
#include "deadline.h"
#include "ois.h"
#include "testutil.h"
#include "udh.h"

namespace {

// Writes each byte as two uppercase hex digits, high nibble first, so "\x5C" gives "5C"; PDUs are
// compared in this form so a mismatch shows every byte, NULs included.
std::string hex(const std::string &b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Copies the input into one buffer, escapes it through ois_encode_message into a second, and
// returns that buffer's bytes by its length, so NUL bytes in the result survive; both buffers are
// freed before returning.
std::string encoded(const std::string &in)
{
    vbuf_t a, b;
    vbuf_init0(&a);
    vbuf_init0(&b);
    vbuf_append2(&a, in.data(), static_cast<int>(in.size()));
    ois_encode_message(&b, &a);
    std::string out(vbuf_notnull(&b), static_cast<size_t>(vbuf_length(&b)));
    vbuf_freeptr(&a);
    vbuf_freeptr(&b);
    return out;
}

// Decodes in the string's own storage and cuts the string to the length ois_decode_message
// returns; taking the string by value leaves the caller's copy untouched.
std::string decoded(std::string in)
{
    int n = ois_decode_message(in.data(), static_cast<int>(in.size()));
    in.resize(static_cast<size_t>(n));
    return in;
}

// Each row is checked both ways. The rows show the scheme: bytes below 0x20 become a caret plus
// the byte + 0x40 (0x1F gives "^_"), 0x80 to 0x9F become a tilde plus the byte - 0x40, 0xA0 to
// 0xFE become a grave accent plus the byte - 0x80 (0xC8 - 0x80 = 0x48, "H"), 0x7F and 0xFF take
// "^~" and "~~", and the four escape bytes themselves get a backslash.
TEST(OisText, EscapeTable)
{
    const struct {
        std::string in, out;
    } rows[] = {
        {std::string(1, '\0'), "^@"},
        {"\x1F", "^_"},
        {" ", " "},
        {"\\", "\\\\"},
        {"^", "\\^"},
        {"`", "\\`"},
        {"~", "\\~"},
        {"}", "}"},
        {"\x7F", "^~"},
        {"\x80", "~@"},
        {"\x9F", "~_"},
        {"\xA0", "` "},
        {"\xC8", "`H"},  // 200: grave accent and 72
        {"\xFE", "`~"},
        {"\xFF", "~~"},
        {"Hi^", "Hi\\^"},
    };
    for (const auto &r : rows) {
        // Inputs may be unprintable, so a failed encode shows them in hex; the escaped forms in
        // the table are printable and are shown as they are.
        EXPECT_EQ(encoded(r.in), r.out) << hex(r.in);
        EXPECT_EQ(decoded(r.out), r.in) << r.out;
    }
}

TEST(OisText, DecodeEdges)
{
    EXPECT_EQ(decoded("~~"), "\xFF");
    EXPECT_EQ(decoded("^@"), std::string(1, '\0'));
    EXPECT_EQ(decoded("^~"), "\x7F");
    // An escape byte at the very end stands for itself.
    EXPECT_EQ(decoded("ab^"), "ab^");
    EXPECT_EQ(decoded("~"), "~");
    EXPECT_EQ(decoded("\\"), "\\");
    EXPECT_EQ(decoded("`"), "`");
    EXPECT_EQ(decoded(""), "");
    // A null buffer yields length 0 even when a nonzero length is passed.
    EXPECT_EQ(ois_decode_message(nullptr, 3), 0);
}

// decode(encode(x)) == x: every byte alone, and random buffers.
TEST(OisText, RoundTrip)
{
    // All 256 single byte values, which covers each escape class in the table above.
    for (int b = 0; b < 256; b++) {
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(decoded(encoded(one)), one) << b;
    }
    // The fixed seed gives the same buffers on every run, so a failing one can be reproduced from
    // its hex; lengths run from 0 to 299.
    std::mt19937 rng(17);
    for (int i = 0; i < 500; i++) {
        std::string s(rng() % 300, '\0');
        for (auto &c : s)
            c = static_cast<char>(rng());
        // ASSERT stops at the first mismatch, so one failing buffer is reported instead of
        // hundreds.
        ASSERT_EQ(decoded(encoded(s)), s) << hex(s);
    }
}

// An OIS connector behind a CtWire, outbound unless told otherwise. One queue entry is made per
// Drv and shared by every record it builds, so options added to qe apply to each later send.
struct Drv {
    CtWire w;
    connectorthread_t ct;
    QE *qe = qe_create();
    explicit Drv(int type = CONNECTOR_TYPE_OUT) : w(PROTOCOL_OIS, 34)
    {
        w.c->type = type;
        w.c->smscop = HUX_SMSCOP_SEND;
        w.c->force_dcs = -1;
        w.c->force_dcs_text = -1;
        // Installs the OIS driver's functions on the connector, among them the func_readoperation
        // that Served calls.
        ois_func_setup(w.c);
        ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
    }
    ~Drv()
    {
        ct_destroy(&ct);
        qe_free0(qe);
    }
    // A record bound to the shared qe, from 4711 to 4912345; its dlr comes from the entry's
    // option, 0 when the option is absent.
    qepdu_t *record(const std::string &text)
    {
        qepdu_t *q = qepdu_create();
        q->qe = qe;
        vbuf_append2(&q->msg, text.data(), static_cast<int>(text.size()));
        vbuf_append(&q->sourceaddr, "4711");
        vbuf_append(&q->destaddr, "4912345");
        q->dlr = qe_option_getint(qe, HUX_KEY_DLR, 0);
        return q;
    }
    // Sends one record and returns the bytes that reached the wire, in hex. On success ois_send
    // must take the record and null the caller's pointer; on refusal the record is still the
    // caller's and is freed here. A refusal expects nothing on the wire, so only a short wait is
    // spent.
    std::string send(const std::string &text, int *rc = nullptr)
    {
        qepdu_t *q = record(text);
        int r = ois_send(&ct, &q);
        if (r == 0) {
            EXPECT_EQ(q, nullptr);
        }
        qepdu_free(q);
        if (rc != nullptr)
            *rc = r;
        return hex(w.received(r == 0 ? 2000 : 100));
    }
};

const std::string HEAD_REQ = "00000000";  // trn 0 (little-endian)

TEST(OisDriver, SubmitGoldenPdu)
{
    Drv d;
    // header: trn 0, request, op 0, 2 zero bytes, length 34; msisdn (len 9,
    // TON byte 0x80, NPI 0), dup 2, sme_ref_no, priority 1 (not high),
    // origin, vp_type 0, dcs 0, srr 0, pid 0, options 0x08, size 2, text,
    // sub_logical 0.
    std::string pdu = d.send("hi");
    // The reference written is the entry's id cut to 31 bits, laid out low byte first like the
    // other multibyte fields, so id 0x01020304 shows as "04030201".
    uint32_t id = static_cast<uint32_t>(qe_id_i(d.qe) & 0x7FFFFFFF);
    char idhex[9];
    snprintf(idhex, sizeof idhex, "%02X%02X%02X%02X", id & 0xFF, (id >> 8) & 0xFF, (id >> 16) & 0xFF, id >> 24);
    // Byte count: 10 (msisdn) + 1 + 4 + 1 + 7 (origin) + 4 + 1 + 1 + 3 (size byte and "hi") + 2 =
    // 34, the 0x22 of the length field; each address length byte counts its two type bytes plus
    // the digits, 2 + 7 = 9 for 4912345.
    EXPECT_EQ(pdu, HEAD_REQ + "0000" + "0000" + "2200" + "0980003439313233343502" + idhex + "01" + "06800034373131" +
                       "00000000" + "08" + "02" + "026869" + "0000");
}

TEST(OisDriver, DeliverEscapesAndPacks)
{
    Drv d(CONNECTOR_TYPE_IN);
    std::string pdu = d.send("^");
    // The caret goes out as backslash and caret (2 septets), packed into 2
    // octets: 0x5C | 0x5E << 7.
    uint32_t id = static_cast<uint32_t>(qe_id_i(d.qe) & 0x7FFFFFFF);
    char idhex[9];
    snprintf(idhex, sizeof idhex, "%02X%02X%02X%02X", id & 0xFF, (id >> 8) & 0xFF, (id >> 16) & 0xFF, id >> 24);
    // A deliver carries the entry's id right after the destination address, with no dup byte
    // between them.
    EXPECT_NE(pdu.find("09800034393132333435" + std::string(idhex)), std::string::npos) << pdu;
    EXPECT_EQ(pdu.substr(0, 8), HEAD_REQ);
    // Header bytes 4 and 5: result 0 and operation 9, the deliver.
    EXPECT_EQ(pdu.substr(8, 4), "0009");
    // Origin, two zero bytes, the info byte 1, the septet count 2, the octet count 2 and the
    // packed text.
    EXPECT_NE(pdu.find("0680003437313100"
                       "00"
                       "01"
                       "02"
                       "025C2F"),
              std::string::npos)
        << pdu;
    // The two times, 14 bytes each, go out as ASCII '0' characters (hex 30) and fill the last 28
    // bytes.
    EXPECT_EQ(pdu.substr(pdu.size() - 56), hex("00000000000000") + hex("00000000000000"));
}

TEST(OisDriver, ExtSubmitBySmscop2)
{
    Drv d;
    qe_option_add(d.qe, HUX_KEY_SMSCOP, "2");
    std::string pdu = d.send("hi");
    // Operation 0x0F, the extended submit, picked by the SMSCOP option on the entry although the
    // connector's own smscop is the plain send.
    EXPECT_EQ(pdu.substr(8, 4), "000F");
    // optional_field_ind: four zero bytes at the end.
    EXPECT_EQ(pdu.substr(pdu.size() - 14), "026869"
                                           "00000000");
}

// SMSCOP 3 is no OIS operation: -1 and the record stays with the caller;
// an empty message: 11, likewise.
TEST(OisDriver, RefusalsKeepTheRecord)
{
    Drv d;
    qe_option_add(d.qe, HUX_KEY_SMSCOP, "3");
    qepdu_t *q = d.record("hi");
    EXPECT_EQ(ois_send(&d.ct, &q), -1);
    EXPECT_NE(q, nullptr);
    qepdu_free(q);
    Drv e;
    q = e.record("");
    EXPECT_EQ(ois_send(&e.ct, &q), OIS_REFUSED_MESSAGE);
    EXPECT_NE(q, nullptr);
    qepdu_free(q);
    EXPECT_EQ(e.w.received(100), "");
    // Neither refusal used up a transaction number.
    EXPECT_EQ(e.w.cc->trn, 0);
}

TEST(OisDriver, LoginPasswordSixBytes)
{
    const struct {
        const char *password, *wire;
    } rows[] = {{"secret12", "secret"}, {"ab", "ab    "}, {"sixsix", "sixsix"}, {"", "      "}};
    for (const auto &r : rows) {
        Drv d;
        connector_option_add(d.w.c, HUX_KEY_USERNAME, "user");
        connector_option_add(d.w.c, HUX_KEY_PASSWORD, r.password);
        EXPECT_EQ(ois_login(&d.ct, nullptr), 0);
        // Header: trn 0, operation 0x0D, length 0x0B = 1 length byte + 4 for "user" + 6 password
        // bytes; the password is cut or padded with spaces to exactly six.
        EXPECT_EQ(d.w.received(), std::string("\0\0\0\0\0\x0D\0\0\x0B\0\x04user", 15) + r.wire) << r.password;
    }
    // Without a user name: bound at once, nothing sent.
    Drv d;
    EXPECT_EQ(ois_login(&d.ct, nullptr), 0);
    EXPECT_EQ(d.w.received(100), "");
    EXPECT_EQ(cc_getstate(d.w.cc), KLVTHREADSTATE_BOUND);
}

// The serving side: an inbound Drv whose peer writes one PDU, after which the driver's read
// operation runs once through the function ois_func_setup installed, and whatever the driver wrote
// back is returned in hex.
struct Served {
    Drv d{CONNECTOR_TYPE_IN};
    std::string exchange(const std::string &pdu, int wait_ms = 2000)
    {
        d.w.send(pdu);
        deadline_t dl;
        deadline_init(50, &dl);
        EXPECT_EQ(d.w.c->func_readoperation(&d.ct, &dl), 0);
        return hex(d.w.received(wait_ms));
    }
};

// Ten byte header as the driver writes it: trn in byte 0 only (so values up to 255 here), result
// in byte 4, operation in byte 5, body length little-endian in bytes 8 and 9, every other byte
// zero.
std::string header(int trn, int result, int op, size_t len)
{
    std::string h(10, '\0');
    h[0] = static_cast<char>(trn);
    h[4] = static_cast<char>(result);
    h[5] = static_cast<char>(op);
    h[8] = static_cast<char>(len & 0xFF);
    h[9] = static_cast<char>(len >> 8);
    return h;
}

// A SUBMITSM body laid out like the golden PDU: address 49, dup 2, reference 1, priority 0, origin
// 47, four zero bytes, options 8, two size bytes of 2, "hi", two zero bytes. The explicit 27 = 5 +
// 1 + 4 + 1 + 5 + 4 + 1 + 2 + 2 + 2 is needed because the literal holds NULs.
std::string submit_body()
{
    return std::string("\x04\x91\x01"
                       "49"
                       "\x02"
                       "\x01\x00\x00\x00"
                       "\x00"
                       "\x04\x91\x01"
                       "47"
                       "\x00"
                       "\x00"
                       "\x00"
                       "\x00"
                       "\x08"
                       "\x02"
                       "\x02"
                       "hi"
                       "\x00\x00",
                       27);
}

// With the suite's hooks every message is refused (no credit) and every
// log-in too; responses are not answered.
TEST(OisDispatch, SuiteRefusesAndAnswers)
{
    Served s;
    std::string body = submit_body();
    // Answer to trn 5: result 1, operation 0 (the submit's own code), length 1 and a one byte body
    // holding 1.
    EXPECT_EQ(s.exchange(header(5, 0, 0, body.size()) + body), "05000000"
                                                               "0100"
                                                               "0000"
                                                               "0100"
                                                               "01");
    std::string login = std::string("\x04user", 5) + "secret";
    EXPECT_EQ(s.exchange(header(6, 0, 13, login.size()) + login), "06000000"
                                                                  "010D"
                                                                  "0000"
                                                                  "0100"
                                                                  "01");
    // A PDU with result byte 1 is a response and gets no answer, so only a short wait is spent on
    // it.
    EXPECT_EQ(s.exchange(header(7, 1, 9, 1) + std::string(1, '\0'), 200), "");
    // An operation the driver does not serve: result 1.
    EXPECT_EQ(s.exchange(header(8, 0, 15, body.size() + 2) + body + std::string(2, '\0')), "08000000"
                                                                                           "010F"
                                                                                           "0000"
                                                                                           "0100"
                                                                                           "01");
}

}  // namespace
