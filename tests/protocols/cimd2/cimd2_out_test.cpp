// Outgoing CIMD2: the frame each builder writes, packet numbering, the
// operation chosen for a message, refusals, and the frames as an independent
// dissector (tshark) reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cimd2type.h"
#include "cimd2wire.h"
#include "connectorthread.h"
#include "ctwire.h"
#include "testutil.h"
#include "tshark_dissect.h"
#include "udh.h"

namespace {

// Expected frames come from cimd2_frame applied to the body alone, so each golden row names only
// the fields; the STX at the front is visible in the report test, where the raw bytes are compared
// by prefix.
std::string frame(const std::string &text) { return cimd2_frame(text); }

// Test fixture for one CIMD2 wire connection, a client connector thread on it, and one queue
// entry. Every record built here points at that entry, so options added to qe before a send shape
// the frame. The constructor's connector settings are the defaults the golden frames assume.
struct Out {
    CtWire w;
    connectorthread_t ct;
    QE *qe = qe_create();
    // The default flags2 of 0x08 is the value the client start-up gives a CIMD2 connector, as the
    // client tests check.
    explicit Out(int type = CONNECTOR_TYPE_OUT, subprotocol_t sub = SUBPROTOCOL_DEFAULT, int flags2 = 0x08,
                 int flags = 0)
        : w(PROTOCOL_CIMD2, 34)
    {
        w.c->type = type;
        w.c->subprotocol = sub;
        w.c->smscop = HUX_SMSCOP_SEND;
        w.c->force_dcs = -1;
        w.c->force_dcs_text = -1;
        w.c->flags = flags;
        w.c->flags2 = flags2;
        // Packet numbering starts at 1, so the first frame of a fresh fixture carries 001, as in
        // SUBMIT_HEAD; each later operation takes the next odd number (003, 005, 007 in
        // SessionOperations).
        w.cc->trn = 1;
        cimd2_func_setup(w.c);
        ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
    }
    // The thread is destroyed before the queue entry it served; records built by record() are
    // freed inside send, never here.
    ~Out()
    {
        ct_destroy(&ct);
        qe_free0(qe);
    }
    // The record copies DLR and CHARCODE from the queue entry when it is made, so those options
    // must be added before record or send(text) is called. The default addresses 4912345 and 4711
    // are the 021 and 023 fields of SUBMIT_HEAD.
    qepdu_t *record(const std::string &text, const std::string &dest = "4912345", const std::string &src = "4711")
    {
        qepdu_t *q = qepdu_create();
        q->qe = qe;
        vbuf_append2(&q->msg, text.data(), static_cast<int>(text.size()));
        vbuf_append2(&q->sourceaddr, src.data(), static_cast<int>(src.size()));
        vbuf_append2(&q->destaddr, dest.data(), static_cast<int>(dest.size()));
        q->dlr = qe_option_getint(qe, HUX_KEY_DLR, 0);
        q->charcode = qe_option_getint(qe, HUX_KEY_CHARCODE, 0);
        return q;
    }
    // Sends through the send hook: what was written ("" when nothing), r in *rc.
    std::string send(qepdu_t *q, int *rc = nullptr)
    {
        int r = cimd2_send(&ct, &q);
        EXPECT_EQ(q, nullptr);  // the hook always takes the record
        qepdu_free(q);
        if (rc != nullptr)
            *rc = r;
        // A successful send waits up to 2000 for the frame; a refusal writes nothing, so a short
        // wait of 100 still catches a stray frame without slowing the test.
        return w.received(r == 0 ? 2000 : 100);
    }
    std::string send(const std::string &text, int *rc = nullptr) { return send(record(text), rc); }
};

// One row per builder: options put on the queue entry, the message text, the connector type (OUT
// submits, IN delivers) and the expected frame body.
struct BuilderCase {
    const char *name;
    std::map<int, std::string> options;  // queue entry options
    std::string text;
    int connectortype;
    std::string body;  // the frame between STX and the checksum
};

// Failure output and test names show the row's name instead of dumping its strings.
void PrintTo(const BuilderCase &c, std::ostream *os) { *os << c.name; }

class Cimd2Builders : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(Cimd2Builders, GoldenFrame)
{
    const BuilderCase &c = GetParam();
    Out o(c.connectortype);
    for (const auto &[key, value] : c.options)
        qe_option_add(o.qe, key, value.c_str());
    // rc starts away from 0 so the check on 0 proves send stored the hook's result.
    int rc = -9;
    std::string written = o.send(c.text, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(written, frame(c.body));
}

// Operation 03 with packet 001, then destination (021) and source (023) from record's defaults.
const std::string SUBMIT_HEAD = "03:001\t021:4912345\t023:4711\t";

// The rows show how options pick fields: CHARCODE 4 gives 030:8 and CHARCODE 2 gives 030:245, both
// with the bytes as hex in 034 instead of text in 033; DLR 3 asks 056:63, DLR 1 asks 056:62, DLR 0
// asks nothing. Cancel mode is 1 without destination, 0 with destination only, 2 with destination
// and MESSAGEIDIN, unless CANCELMODE is given. Enquiry comes from SMSCOP 8 or MSGTYPE 13. Empty
// text adds no 033.
INSTANTIATE_TEST_SUITE_P(
    Frames, Cimd2Builders,
    ::testing::Values(
        BuilderCase{"submit", {}, "hi", CONNECTOR_TYPE_OUT, SUBMIT_HEAD + "030:0\t033:hi\t"},
        // A TAB (and STX, ETX) in the text goes out as a blank.
        BuilderCase{"submit_tab_blanked",
                    {},
                    "a\tb\x02"
                    "c\x03",
                    CONNECTOR_TYPE_OUT,
                    SUBMIT_HEAD + "030:0\t033:a b c \t"},
        BuilderCase{"submit_ucs2_binary",
                    {{HUX_KEY_CHARCODE, "4"}},
                    std::string("\0A\0B", 4),
                    CONNECTOR_TYPE_OUT,
                    SUBMIT_HEAD + "030:8\t034:00410042\t"},
        BuilderCase{"submit_8bit_binary",
                    {{HUX_KEY_CHARCODE, "2"}},
                    "\xFF\x01",
                    CONNECTOR_TYPE_OUT,
                    SUBMIT_HEAD + "030:245\t034:FF01\t"},
        BuilderCase{"report_request_any_failure",
                    {{HUX_KEY_DLR, "3"}},
                    "x",
                    CONNECTOR_TYPE_OUT,
                    SUBMIT_HEAD + "030:0\t033:x\t056:63\t"},
        BuilderCase{"report_request_delivered",
                    {{HUX_KEY_DLR, "1"}},
                    "x",
                    CONNECTOR_TYPE_OUT,
                    SUBMIT_HEAD + "030:0\t033:x\t056:62\t"},
        BuilderCase{"no_report_request", {{HUX_KEY_DLR, "0"}}, "x", CONNECTOR_TYPE_OUT, SUBMIT_HEAD + "030:0\t033:x\t"},
        BuilderCase{"submit_options",
                    {{HUX_KEY_PROTOCOLID, "65"},
                     {HUX_KEY_REPLYPATH, "1"},
                     {HUX_KEY_TARIFFCLASS, "0"},
                     {HUX_KEY_SERVICEDESCRIPTION, "7"},
                     {HUX_KEY_PRIORITY, "1"}},
                    "x",
                    CONNECTOR_TYPE_OUT,
                    SUBMIT_HEAD + "030:0\t033:x\t052:65\t055:1\t064:0\t065:7\t067:1\t"},
        BuilderCase{
            "cancel_without_destination_mode_1", {{HUX_KEY_SMSCOP, "6"}}, "", CONNECTOR_TYPE_OUT, "06:001\t059:1\t"},
        BuilderCase{"cancel_destination_only_mode_0",
                    {{HUX_KEY_SMSCOP, "6"}, {HUX_KEY_DESTADDR, "4912345"}},
                    "",
                    CONNECTOR_TYPE_OUT,
                    "06:001\t021:4912345\t059:0\t"},
        BuilderCase{"cancel_destination_and_scts_mode_2",
                    {{HUX_KEY_SMSCOP, "6"}, {HUX_KEY_DESTADDR, "4912345"}, {HUX_KEY_MESSAGEIDIN, "260101120000"}},
                    "",
                    CONNECTOR_TYPE_OUT,
                    "06:001\t060:260101120000\t021:4912345\t059:2\t"},
        BuilderCase{"cancel_mode_given",
                    {{HUX_KEY_SMSCOP, "6"}, {HUX_KEY_CANCELMODE, "1"}, {HUX_KEY_DESTADDR, "49"}},
                    "",
                    CONNECTOR_TYPE_OUT,
                    "06:001\t021:49\t059:1\t"},
        BuilderCase{"enquire_by_smscop",
                    {{HUX_KEY_SMSCOP, "8"}, {HUX_KEY_DESTADDR, "4912345"}, {HUX_KEY_MESSAGEIDIN, "260101120000"}},
                    "",
                    CONNECTOR_TYPE_OUT,
                    "04:001\t021:4912345\t060:260101120000\t"},
        BuilderCase{"enquire_by_msgtype",
                    {{HUX_KEY_MSGTYPE, "13"}, {HUX_KEY_DESTADDR, "49"}},
                    "",
                    CONNECTOR_TYPE_OUT,
                    "04:001\t021:49\t"}),
    [](const auto &info) { return std::string(info.param.name); });

// A report without STATUS carries status 0 and error 20; the discharge time
// is now when neither DONETS nor SUBMITTS is set.
TEST(Cimd2Out, StatusReportDefaults)
{
    Out o;
    // MSGTYPE 5 selects the status report, operation 23.
    qe_option_add(o.qe, HUX_KEY_MSGTYPE, "5");
    qe_option_add(o.qe, HUX_KEY_MESSAGEIDIN, "260101120000");
    std::string f = o.send("");
    ASSERT_GE(f.size(), 10u);
    // Only the head up to 063: is compared, since with no DONETS or SUBMITTS the discharge time is
    // the current time and changes from run to run.
    const std::string head = "\x02"
                             "23:001\t021:4912345\t060:260101120000\t061:0\t062:20\t063:";
    EXPECT_EQ(f.substr(0, head.size()), head);
    Out delivered;
    qe_option_add(delivered.qe, HUX_KEY_MSGTYPE, "5");
    // With the status given, the report carries 061:4 and error 062:0 instead of the defaults 0
    // and 20.
    qe_option_addint(delivered.qe, HUX_KEY_STATUS, HUX_STATUS_DELIVERED);
    std::string g = delivered.send("");
    EXPECT_NE(g.find("\t061:4\t062:0\t"), std::string::npos) << g;
}

// On a serving connector a message goes out as DELIVER_MESSAGE with the
// entry's start time as SCTS.
TEST(Cimd2Out, DeliverOnServingConnector)
{
    // A serving (IN) connector turns the same message into operation 20.
    Out o(CONNECTOR_TYPE_IN);
    const time_t start = 1767268800;  // 2026-01-01 12:00:00 UTC
    qe_option_replacetime(o.qe, HUX_KEY_STARTSECS, start);
    struct tm tm;
    // The SCTS field is written in local time, so the expected value is formatted from the same
    // instant through localtime_r and the test passes in any time zone; twelve digits and the NUL
    // fit in scts.
    localtime_r(&start, &tm);
    char scts[16];
    strftime(scts, sizeof scts, "%y%m%d%H%M%S", &tm);
    // Here the text (033) comes before the data coding (030), the reverse of the submit order.
    EXPECT_EQ(o.send("x"), frame(std::string("20:001\t021:4912345\t023:4711\t060:") + scts + "\t033:x\t030:0\t"));
}

TEST(Cimd2Out, StatusMaps)
{
    // Mapping to CIMD is many to one: 2 and 10 both give 1, and every status not listed (0, 6, 8,
    // 11, -1, 99) gives 0.
    const std::pair<int, int> from[] = {{1, 4}, {2, 1}, {10, 1}, {3, 3},  {4, 8},  {5, 2}, {7, 9},
                                        {0, 0}, {6, 0}, {8, 0},  {11, 0}, {-1, 0}, {99, 0}};
    for (auto [hux, cimd] : from)
        EXPECT_EQ(cimd2_statusfromhux(hux), cimd) << hux;
    // The reverse map sends every unlisted code to 11, so the two maps are no round trip: 10 maps
    // to 1, and 1 maps back to 2.
    const std::pair<int, int> to[] = {{1, 2}, {2, 5},  {3, 3},  {4, 1},  {7, 7},   {8, 4},
                                      {9, 4}, {0, 11}, {5, 11}, {6, 11}, {10, 11}, {-1, 11}};
    for (auto [cimd, hux] : to)
        EXPECT_EQ(cimd2_statustohux(cimd), hux) << cimd;
}

// Packet numbers step by 2 and wrap at 256; under SMSCI they go on.
TEST(Cimd2Out, PacketNumbers)
{
    Out o;
    // Starting at 253 shows the wrap: 253, 255, then 255 + 2 = 257 wraps to 001, staying odd and
    // never reaching 000.
    o.w.cc->trn = 253;
    EXPECT_EQ(o.send("a"), frame("03:253\t021:4912345\t023:4711\t030:0\t033:a\t"));
    EXPECT_EQ(o.send("b"), frame("03:255\t021:4912345\t023:4711\t030:0\t033:b\t"));
    EXPECT_EQ(o.send("c"), frame("03:001\t021:4912345\t023:4711\t030:0\t033:c\t"));

    // Under SMSCI the frame is "<" and the operation digit, an unpadded number, the fields and CR
    // LF, with no STX or checksum; numbers pass 255 to 257 without wrapping.
    Out s(CONNECTOR_TYPE_OUT, SUBPROTOCOL_SMSCI);
    s.w.cc->trn = 255;
    EXPECT_EQ(s.send("a"), "<3:255\t021:4912345\t023:4711\t030:0\t033:a\t\r\n");
    EXPECT_EQ(s.send("b"), "<3:257\t021:4912345\t023:4711\t030:0\t033:b\t\r\n");
}

// Refusals take no packet number and write nothing.
TEST(Cimd2Out, RefusalsUseNoNumber)
{
    // The flags value 0x08000000 makes an empty text a refusal.
    Out o(CONNECTOR_TYPE_OUT, SUBPROTOCOL_DEFAULT, 0x08, 0x08000000);
    int rc = 0;
    // Each refusal has its own code: empty text 11, a TAB in the destination 8, an ETX in the
    // source 9.
    EXPECT_EQ(o.send("", &rc), "");
    EXPECT_EQ(rc, 11);
    EXPECT_EQ(o.send(o.record("x", "49\t1"), &rc), "");
    EXPECT_EQ(rc, 8);
    EXPECT_EQ(o.send(o.record("x", "49", "47\x03"), &rc), "");
    EXPECT_EQ(rc, 9);
    // After three refusals the counter still holds 1, so the first frame that does go out carries
    // 001.
    EXPECT_EQ(o.w.cc->trn, 1);
    EXPECT_EQ(o.send("ok"), frame(SUBMIT_HEAD + "030:0\t033:ok\t"));
    // A header alone is not empty; without the flag an empty text goes out.
    Out plain;
    EXPECT_EQ(plain.send(""), frame(SUBMIT_HEAD + "030:0\t"));
}

// A byte below 0x20 in an address refuses the message or status report
// before the wire; a blank, the first byte past them, goes out as it is.
TEST(Cimd2Out, ControlBytesInAnAddressAtTheBound)
{
    // Each row names the byte at the edge: 0x1F is refused with the code for its address, 0x20 (a
    // blank) is carried unchanged in the named field.
    const struct {
        const char *name;
        bool report;  // a status report, not a message
        std::string dest, source;
        int rc;
        std::string field;  // carried by the frame when sent
    } rows[] = {
        {"submit destination 0x1F", false, "49\x1F", "4711", CIMD2_REFUSED_DESTADDR, ""},
        {"submit destination 0x20", false, "49 1", "4711", 0, "\t021:49 1\t"},
        {"submit source 0x1F", false, "49", "47\x1F", CIMD2_REFUSED_SOURCEADDR, ""},
        {"submit source 0x20", false, "49", "47 1", 0, "\t023:47 1\t"},
        {"report destination 0x1F", true, "49\x1F", "4711", CIMD2_REFUSED_DESTADDR, ""},
        {"report destination 0x20", true, "49 1", "4711", 0, "\t021:49 1\t"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // A new fixture per row keeps the packet counter at 1, which the refusal branch relies on.
        Out o;
        if (r.report)
            qe_option_add(o.qe, HUX_KEY_MSGTYPE, "5");
        int rc = -9;
        std::string f = o.send(o.record("x", r.dest, r.source), &rc);
        EXPECT_EQ(rc, r.rc);
        if (r.rc != 0) {
            EXPECT_EQ(f, "");
            EXPECT_EQ(o.w.cc->trn, 1);
        } else {
            // The first three bytes tell a submit (STX then 03) from a status report (STX then
            // 23).
            EXPECT_EQ(f.substr(0, 3), std::string("\x02") + (r.report ? "23" : "03")) << f;
            EXPECT_NE(f.find(r.field), std::string::npos) << f;
        }
    }
}

// Under SMSCI CR and LF also become blanks in a text, and refuse an address.
TEST(Cimd2Out, SmsciBlanksLineEnds)
{
    Out s(CONNECTOR_TYPE_OUT, SUBPROTOCOL_SMSCI);
    s.w.cc->trn = 1;
    // CR and LF each become one blank, so "a\r\nb" is sent as "a  b" with two blanks.
    EXPECT_EQ(s.send("a\r\nb"), "<3:1\t021:4912345\t023:4711\t030:0\t033:a  b\t\r\n");
    int rc = 0;
    // A LF in the destination refuses it with code 8, the same code a TAB earns in the default
    // subprotocol.
    EXPECT_EQ(s.send(s.record("x", "49\n"), &rc), "");
    EXPECT_EQ(rc, 8);
}

TEST(Cimd2Out, UdhGoesOutAsHex)
{
    Out o;
    qepdu_t *q = o.record("x");
    int len = 6;
    // The six header bytes come back in field 032 as upper-case hex, written before the text field
    // 033.
    const unsigned char udh[] = {5, 0, 3, 7, 2, 1};
    q->udh = udh_parse(nullptr, udh, &len, 6);
    ASSERT_NE(q->udh, nullptr);
    EXPECT_EQ(o.send(q), frame(SUBMIT_HEAD + "030:0\t032:050003070201\t033:x\t"));
}

TEST(Cimd2Out, SessionOperations)
{
    Out o;
    connector_option_add(o.w.c, HUX_KEY_USERNAME, "user");
    connector_option_add(o.w.c, HUX_KEY_PASSWORD, "secret");
    // Each session operation takes the next odd number: log-on 001 with user (010) and password
    // (011), keep-alive 40 with 003, poll 05 with 005 and 068:1, log-off 02 with 007.
    EXPECT_EQ(cimd2_op_login(&o.ct, nullptr), 0);
    EXPECT_EQ(o.w.received(), frame("01:001\t010:user\t011:secret\t"));
    EXPECT_EQ(cimd2_op_keepalive(&o.ct), 0);
    EXPECT_EQ(o.w.received(), frame("40:003\t"));
    cimd2_op_pollreceive(&o.ct, nullptr);
    EXPECT_EQ(o.w.received(), frame("05:005\t068:1\t"));
    EXPECT_EQ(cimd2_op_logout(&o.ct), 0);
    EXPECT_EQ(o.w.received(), frame("02:007\t"));
    // A password the frame cannot carry sends nothing.
    Out bad;
    connector_option_add(bad.w.c, HUX_KEY_PASSWORD, "se\tcret");
    // A TAB in the password makes log-on return -1 before writing, and the counter stays at 1, as
    // with message refusals.
    EXPECT_EQ(cimd2_op_login(&bad.ct, nullptr), -1);
    EXPECT_EQ(bad.w.received(100), "");
    EXPECT_EQ(bad.w.cc->trn, 1);
}

TEST(Cimd2Out, WriteFailureIsReturned)
{
    Out o;
    // With the peer closed the write fails: send returns a negative value and the connection gets
    // CC_FLAG_ERROR.
    o.w.close_peer();
    int rc = 0;
    o.send("x", &rc);
    EXPECT_LT(rc, 0);
    EXPECT_TRUE(cc_getflags(o.w.cc) & CC_FLAG_ERROR);
}

TEST(Cimd2Out, SelectOperation)
{
    struct {
        int smscop, msgtype, type, op;
    } rows[] = {
        {8, 1, 2, 4}, {1, 13, 2, 4}, {6, 5, 1, 6}, {1, 5, 1, 23}, {1, 1, 1, 20}, {1, 1, 2, 3}, {2, 1, 2, 3},
    };
    for (const auto &r : rows)
        EXPECT_EQ(cimd2_select_send_opno(r.smscop, r.msgtype, r.type), r.op) << r.smscop << " " << r.msgtype;
}

// Every builder's frame read by tshark's CIMD dissector: fields as written,
// no malformed packet, no expert note (the checksum is right).
TEST(Cimd2Out, TsharkReadsEveryBuilder)
{
    // The test is skipped, not failed, when tshark is not available, with its reason in the
    // message.
    std::string missing = tshark_missing();
    if (!missing.empty())
        GTEST_SKIP() << "tshark is not available: " << missing;
    Out o;
    connector_option_add(o.w.c, HUX_KEY_USERNAME, "user");
    connector_option_add(o.w.c, HUX_KEY_PASSWORD, "secret");
    // frames and want run in parallel: entry i of want lists the dissector fields expected for
    // frame i.
    std::vector<std::string> frames;
    std::vector<std::map<std::string, std::string>> want;
    cimd2_op_login(&o.ct, nullptr);
    frames.push_back(o.w.received());
    want.push_back({{"cimd.opcode", "1"}, {"cimd.ui", "user"}, {"cimd.passwd", "secret"}});
    qe_option_add(o.qe, HUX_KEY_DLR, "1");
    // The expected user data "Hello there" shows the TAB blanked on the way out.
    frames.push_back(o.send("Hello\tthere"));
    want.push_back({{"cimd.opcode", "3"},
                    {"cimd.pnumber", "3"},
                    {"cimd.da", "4912345"},
                    {"cimd.oa", "4711"},
                    {"cimd.ud", "Hello there"},
                    {"cimd.srr", "62"}});
    Out u;
    qe_option_add(u.qe, HUX_KEY_CHARCODE, "4");
    // Each fixture gets its own starting number, and the rows for u, c and r check the packet
    // number or fields carried.
    u.w.cc->trn = 5;
    frames.push_back(u.send(std::string("\0A", 2)));
    want.push_back({{"cimd.opcode", "3"}, {"cimd.pnumber", "5"}, {"cimd.udb", "0041"}});
    Out c;
    qe_option_add(c.qe, HUX_KEY_SMSCOP, "6");
    c.w.cc->trn = 7;
    frames.push_back(c.send(""));
    want.push_back({{"cimd.opcode", "6"}, {"cimd.cm", "1"}});
    Out d(CONNECTOR_TYPE_IN);
    d.w.cc->trn = 9;
    frames.push_back(d.send("Reply"));
    want.push_back({{"cimd.opcode", "20"}, {"cimd.da", "4912345"}, {"cimd.ud", "Reply"}});
    Out r;
    qe_option_add(r.qe, HUX_KEY_MSGTYPE, "5");
    qe_option_add(r.qe, HUX_KEY_MESSAGEIDIN, "260101120000");
    qe_option_addint(r.qe, HUX_KEY_STATUS, HUX_STATUS_DELIVERED);
    r.w.cc->trn = 11;
    frames.push_back(r.send(""));
    want.push_back({{"cimd.opcode", "23"}, {"cimd.scts", "260101120000"}, {"cimd.stcode", "4"}});
    cimd2_op_keepalive(&o.ct);
    frames.push_back(o.w.received());
    want.push_back({{"cimd.opcode", "40"}});
    cimd2_op_pollreceive(&o.ct, nullptr);
    frames.push_back(o.w.received());
    want.push_back({{"cimd.opcode", "5"}, {"cimd.drmode", "1"}});
    cimd2_op_logout(&o.ct);
    frames.push_back(o.w.received());
    want.push_back({{"cimd.opcode", "2"}});

    tshark_result_t res = tshark_dissect(frames, 5001, "cimd");
    ASSERT_EQ(res.error, "");
    // The packet count must match before the loop, so that indexing want by packet is sound.
    ASSERT_EQ(res.packets.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        const tshark_packet_t &p = res.packets[i];
        EXPECT_TRUE(p.has_protocol("cimd")) << i;
        EXPECT_FALSE(p.malformed) << i;
        EXPECT_TRUE(p.expert.empty()) << i << ": " << (p.expert.empty() ? "" : p.expert[0]);
        for (const auto &[field, value] : want[i])
            EXPECT_EQ(p.value(field), value) << i << ": " << field;
    }
}

}  // namespace
