// Our UCP and CIMD2 frames as an independent dissector (tshark) sees them:
// the expected fields, a valid checksum and no malformed-packet note.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cimd2type.h"
#include "testutil.h"
#include "tshark_dissect.h"
#include "ucp.h"

namespace {

// Port handed to tshark_dissect with the frames of each test.
constexpr int PORT = 5000;

// vbuf_init resets the field before the copy, and the explicit length makes the value exactly s.
void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// name labels failures; frame holds the encoded bytes; fields maps a tshark field name to the text
// tshark shows for it, quotes included, such as "'O'".
struct Expect {
    const char *name;
    std::string frame;
    std::map<std::string, std::string> fields;  // field -> first value shown
};

// A missing tshark skips the test instead of failing it. All frames go to tshark in one call, and
// packet i is matched to case i, so the packet count must equal the case count first. Each packet
// must carry proto, not be marked malformed and have no expert notes; the first note is printed on
// failure. Only the listed fields are compared, and any other field tshark shows is ignored.
void check(const std::vector<Expect> &cases, const std::string &decode_as, const std::string &proto)
{
    std::string missing = tshark_missing();
    if (!missing.empty())
        GTEST_SKIP() << "tshark is not available: " << missing;
    std::vector<std::string> frames;
    for (const auto &c : cases)
        frames.push_back(c.frame);
    tshark_result_t r = tshark_dissect(frames, PORT, decode_as);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.packets.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const tshark_packet_t &p = r.packets[i];
        const auto &c = cases[i];
        EXPECT_TRUE(p.has_protocol(proto)) << c.name;
        EXPECT_FALSE(p.malformed) << c.name;
        EXPECT_TRUE(p.expert.empty()) << c.name << ": " << (p.expert.empty() ? "" : p.expert[0]);
        for (const auto &[field, value] : c.fields) {
            EXPECT_TRUE(p.has(field)) << c.name << ": no " << field;
            EXPECT_EQ(p.value(field), value) << c.name << ": " << field;
        }
    }
}

// Fills a fresh record, encodes it as an operation (is_response 0) or as a result (1), and frees
// the record before returning the bytes.
std::string ucp(const std::function<void(ucp_op_t *)> &fill, int is_response)
{
    ucp_op_t op;
    ucp_op_init(&op);
    fill(&op);
    Buf out;
    EXPECT_EQ(ucp_op_encode(&op, &out.v, is_response), 0);
    ucp_op_destroy(&op);
    return out.str();
}

// Always encodes with SUBPROTOCOL_DEFAULT, the framing that the cimd dissection in these tests
// reads.
std::string cimd2(const std::function<void(cimd2_op_t *)> &fill)
{
    cimd2_op_t op;
    cimd2_op_init(&op);
    fill(&op);
    Buf out;
    EXPECT_EQ(cimd2_encode_pdu(&op, &out.v, SUBPROTOCOL_DEFAULT), 0);
    cimd2_op_clear(&op);
    return out.str();
}

TEST(Tshark, UcpFrames)
{
    std::vector<Expect> cases = {
        {"submit",
         ucp(
             [](ucp_op_t *op) {
                 // Besides the message this sets notification and message-class fields. tshark
                 // shows the hex message "48656C6C6F" as AMsg "Hello", and MT and MCLs as quoted
                 // characters.
                 op->header = {1, 0, 'O', 51};
                 set(&op->field_adc, "0612345678");
                 set(&op->field_oadc, "4711");
                 op->field_nrq = 1;
                 set(&op->field_nadc, "0699");
                 op->field_mt = 3;
                 set(&op->field_msg, "48656C6C6F");
                 op->field_mcls = 1;
             },
             0),
         {{"ucp.hdr.TRN", "1"},
          {"ucp.hdr.O_R", "'O'"},
          {"ucp.hdr.OT", "51"},
          {"ucp.parm.AdC", "0612345678"},
          {"ucp.parm.OAdC", "4711"},
          {"ucp.parm.NAdC", "0699"},
          {"ucp.parm.MT", "'3'"},
          {"ucp.parm.AMsg", "Hello"},
          {"ucp.parm.MCLs", "'1'"}}},
        {"cleared record as a delivery: NB 0000",
         ucp(
             [](ucp_op_t *op) {
                 // The record is cleared before only a few fields are set; tshark then shows NB as
                 // "0000" though no NB was set here.
                 ucp_op_clear(op);
                 op->header = {2, 0, 'O', 52};
                 set(&op->field_adc, "4711");
                 set(&op->field_oadc, "0612345678");
                 set(&op->field_scts, "010203040506");
             },
             0),
         {{"ucp.hdr.OT", "52"}, {"ucp.parm.AdC", "4711"}, {"ucp.parm.OAdC", "0612345678"}, {"ucp.parm.NB", "0000"}}},
        {"ACK of a submit",
         ucp(
             [](ucp_op_t *op) {
                 // Encoded as a result; tshark shows the SM field as the ADC and SCTS values
                 // joined by ':'.
                 op->header = {1, 0, 'R', 51};
                 op->a_or_n = 'A';
                 set(&op->field_adc, "0612345678");
                 set(&op->field_scts, "010203040506");
             },
             1),
         {{"ucp.hdr.O_R", "'R'"}, {"ucp.parm.ACK", "'A'"}, {"ucp.parm.SM", "0612345678:010203040506"}}},
        {"NACK",
         ucp(
             [](ucp_op_t *op) {
                 op->header = {3, 0, 'R', 51};
                 op->a_or_n = 'N';
                 // A negative result carries the error code and the SM text as set.
                 op->field_ec = 2;
                 set(&op->field_sm, "syntax");
             },
             1),
         {{"ucp.parm.ACK", "'N'"}, {"ucp.parm.EC", "2"}, {"ucp.parm.SM", "syntax"}}},
        {"result that said neither: NACK",
         ucp(
             [](ucp_op_t *op) {
                 // a_or_n is left unset, and tshark shows the result as a NACK, as the case name
                 // says.
                 op->header = {4, 0, 'R', 31};
             },
             1),
         {{"ucp.hdr.OT", "31"}, {"ucp.parm.ACK", "'N'"}}},
        {"session management",
         ucp(
             [](ucp_op_t *op) {
                 // Session management with address type and numbering plan, STYP, VERS and OPID.
                 // tshark names the STYP field STYP0, and PWD is not among the fields checked.
                 op->header = {5, 0, 'O', 60};
                 set(&op->field_oadc, "4711");
                 set(&op->field_oton, "6");
                 set(&op->field_onpi, "5");
                 op->field_styp = 1;
                 set(&op->field_pwd, "736563726574");
                 set(&op->field_vers, "0100");
                 op->field_opid = 0;
             },
             0),
         {{"ucp.hdr.OT", "60"},
          {"ucp.parm.OAdC", "4711"},
          {"ucp.parm.OTON", "'6'"},
          {"ucp.parm.ONPI", "'5'"},
          {"ucp.parm.STYP0", "'1'"},
          {"ucp.parm.VERS", "0100"},
          {"ucp.parm.OPID", "0"}}},
        {"ACK of session management",
         ucp(
             [](ucp_op_t *op) {
                 // A positive result that carries no other fields.
                 op->header = {5, 0, 'R', 60};
                 op->a_or_n = 'A';
             },
             1),
         {{"ucp.hdr.OT", "60"}, {"ucp.parm.ACK", "'A'"}}},
        {"mt alert",
         ucp(
             [](ucp_op_t *op) {
                 op->header = {6, 0, 'O', 31};
                 set(&op->field_adc, "0612345678");
                 set(&op->field_npid, "0539");
             },
             0),
         {{"ucp.hdr.OT", "31"}, {"ucp.parm.AdC", "0612345678"}, {"ucp.parm.PID", "539"}}},
        {"call input",
         ucp(
             [](ucp_op_t *op) {
                 op->header = {7, 0, 'O', 1};
                 set(&op->field_adc, "0612345678");
                 set(&op->field_oadc, "4711");
                 op->field_mt = 3;
                 set(&op->field_msg, "4869");
             },
             0),
         {{"ucp.hdr.OT", "1"}, {"ucp.parm.AdC", "0612345678"}, {"ucp.parm.OAdC", "4711"}, {"ucp.parm.AMsg", "Hi"}}},
    };
    check(cases, "ucp", "ucp");
}

TEST(Tshark, Cimd2Frames)
{
    std::vector<Expect> cases = {
        {"submit",
         cimd2([](cimd2_op_t *op) {
             // field_dcs is never set, and tshark shows the DCS as "0x00"; the validity period and
             // status report request come out as their numbers.
             op->header = {5, CIMD2_OP_SUBMIT_MESSAGE};
             set(&op->field_destaddr, "4790000001");
             set(&op->field_origaddr, "4711");
             set(&op->field_userdata, "Hello");
             op->field_status_report_req = 14;
             op->field_vprel = 167;
         }),
         {{"cimd.opcode", "3"},
          {"cimd.pnumber", "5"},
          {"cimd.da", "4790000001"},
          {"cimd.oa", "4711"},
          {"cimd.ud", "Hello"},
          {"cimd.dcs", "0x00"},
          {"cimd.vpr", "167"},
          {"cimd.srr", "14"}}},
        {"submit response",
         cimd2([](cimd2_op_t *op) {
             // Response opcodes are shown as numbers too: 53 for the submit response here, 51 for
             // the login response below.
             op->header = {5, CIMD2_OP_SUBMIT_MESSAGE_RESP};
             set(&op->field_destaddr, "4790000001");
             set(&op->field_scts, "260101120000");
         }),
         {{"cimd.opcode", "53"}, {"cimd.da", "4790000001"}, {"cimd.scts", "260101120000"}}},
        {"login",
         cimd2([](cimd2_op_t *op) {
             op->header = {1, CIMD2_OP_LOGIN};
             set(&op->field_useridentity, "user");
             set(&op->field_password, "secret");
         }),
         {{"cimd.opcode", "1"}, {"cimd.ui", "user"}, {"cimd.passwd", "secret"}}},
        {"login response with error",
         cimd2([](cimd2_op_t *op) {
             op->header = {1, CIMD2_OP_LOGIN_RESP};
             op->field_errorcode = 100;
             set(&op->field_errortext, "invalid login");
         }),
         {{"cimd.opcode", "51"}, {"cimd.errcode", "100"}, {"cimd.errtext", "invalid login"}}},
        {"alive",
         cimd2([](cimd2_op_t *op) {
             // Packet number 255 survives encoding and shows as "255".
             op->header = {255, CIMD2_OP_ALIVE};
         }),
         {{"cimd.opcode", "40"}, {"cimd.pnumber", "255"}}},
        {"deliver message",
         cimd2([](cimd2_op_t *op) {
             op->header = {2, CIMD2_OP_DELIVER_MESSAGE};
             set(&op->field_destaddr, "4711");
             set(&op->field_origaddr, "4790000001");
             set(&op->field_scts, "260101120000");
             set(&op->field_userdata, "Reply");
         }),
         {{"cimd.opcode", "20"}, {"cimd.da", "4711"}, {"cimd.oa", "4790000001"}, {"cimd.ud", "Reply"}}},
        {"status report",
         cimd2([](cimd2_op_t *op) {
             // Status code 4, error code 0 and the discharge time appear as set.
             op->header = {4, CIMD2_OP_DELIVER_STATUS_REPORT};
             set(&op->field_destaddr, "4790000001");
             set(&op->field_scts, "260101120000");
             op->field_statuscode = 4;
             op->field_statuserrorcode = 0;
             set(&op->field_dischargetime, "260101120500");
         }),
         {{"cimd.opcode", "23"}, {"cimd.stcode", "4"}, {"cimd.sterrcode", "0"}, {"cimd.dt", "260101120500"}}},
        {"delivery request",
         cimd2([](cimd2_op_t *op) {
             op->header = {3, CIMD2_OP_DELIVERY_REQUEST};
             // Only the header and delivery request mode are set.
             op->field_dlrmode = 2;
         }),
         {{"cimd.opcode", "5"}, {"cimd.drmode", "2"}}},
    };
    check(cases, "cimd", "cimd");
}

}  // namespace
