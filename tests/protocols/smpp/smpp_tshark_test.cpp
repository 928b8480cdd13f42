// Our SMPP PDUs as an independent dissector (tshark) sees them: the expected
// fields and no malformed-packet note.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "smpp.h"
#include "testutil.h"
#include "tshark_dissect.h"

namespace {

// The port the frames are dissected on, passed to tshark_dissect with the protocol name.
constexpr int PORT = 2775;

// Fills a vbuf from a string with its exact length, so embedded NULs such as the one after A1B2
// are kept.
void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// Encodes one PDU through the library's encoder: header fields first, then fill sets body and TLV
// fields; encoding must return 0, and the op is destroyed before the bytes are returned.
std::string smpp(uint32_t command_id, int trn, const std::function<void(smpp_op_t *)> &fill, int status = 0)
{
    smpp_op_t op;
    smpp_op_init(&op);
    op.header.command_id = command_id;
    op.header.command_status = status;
    op.header.trn = trn;
    fill(&op);
    // Buf owns the output vbuf v that the encoder writes into.
    Buf out;
    EXPECT_EQ(smpp_op_encode(&op, &out.v, 34), 0);
    smpp_op_destroy(&op);
    return out.str();
}

// Fill for PDUs with an empty body.
void nothing(smpp_op_t *) {}

// Bytes as tshark shows them: "70:70:70".
std::string shown_bytes(const std::string &bytes)
{
    // Lowercase digits, as tshark prints bytes: a byte 0x4A comes out "4a".
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        // Colon only between bytes, so an empty string gives an empty result.
        if (!s.empty())
            s += ':';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// One frame and the values tshark must show for it.
struct Expect {
    const char *name;
    // Encoded PDU bytes, sent as one segment.
    std::string frame;
    std::map<std::string, std::string> fields;  // field -> first value shown
};

// Collects only fields whose name begins with smpp, for failure messages.
std::string all_fields(const tshark_packet_t &p)
{
    std::string s;
    for (const auto &f : p.fields)
        if (f.name.rfind("smpp", 0) == 0)
            s += "\n  " + f.name + " = " + f.show;
    return s;
}

TEST(Tshark, SmppPdus)
{
    // A non-empty reason means tshark cannot run here, and the test is skipped instead of failed.
    std::string missing = tshark_missing();
    if (!missing.empty())
        GTEST_SKIP() << "tshark is not available: " << missing;

    const std::string receipt =
        "id:A1B2 sub:001 dlvrd:001 submit date:2601311200 done date:2601311201 stat:DELIVRD err:000";
    // 160 characters: sm_length must report 160 and the message is shown in full.
    const std::string text(160, 'm');
    std::vector<Expect> cases = {
        {"bind_transceiver",
         smpp(SMPP_BIND_TRANSCEIVER, 1,
              [](smpp_op_t *op) {
                  set(&op->system_id, "esme01");
                  set(&op->password, "secret");
                  set(&op->system_type, "VMS");
                  // tshark shows 0x34 in decimal, 52.
                  op->interface_version = 0x34;
                  // International TON and ISDN NPI both show as 0x01.
                  op->addr_ton = HUX_ADDRTON_INTERNATIONAL;
                  op->addr_npi = HUX_ADDRNPI_ISDN;
                  set(&op->address_range, "^49");
              }),
         {{"smpp.command_id", "0x00000009"},
          {"smpp.sequence_number", "1"},
          {"smpp.system_id", "esme01"},
          {"smpp.password", "secret"},
          {"smpp.system_type", "VMS"},
          {"smpp.interface_version", "52"},
          {"smpp.addr_ton", "0x01"},
          {"smpp.addr_npi", "0x01"},
          {"smpp.address_range", "^49"}}},
        {"bind_transceiver_resp",
         smpp(SMPP_BIND_TRANSCEIVER_RESP, 1,
              [](smpp_op_t *op) {
                  set(&op->system_id, "SMSC");
                  op->sc_interface_version = 0x34;
              }),
         {{"smpp.command_id", "0x80000009"},
          {"smpp.command_status", "0x00000000"},
          {"smpp.system_id", "SMSC"},
          {"smpp.opt_param_tag", "0x0210"},
          {"smpp.SC_interface_version", "52"}}},
        {"submit_sm with TLVs",
         smpp(SMPP_SUBMIT_SM, 77,
              [&text](smpp_op_t *op) {
                  set(&op->service_type, "CMT");
                  // Alphanumeric TON shows as 0x05, unknown NPI as 0x00.
                  op->sourceaddrton = HUX_ADDRTON_ALPHANUMERIC;
                  op->sourceaddrnpi = HUX_ADDRNPI_UNKNOWN;
                  set(&op->sourceaddr, "Shop");
                  op->destaddrton = HUX_ADDRTON_INTERNATIONAL;
                  op->destaddrnpi = HUX_ADDRNPI_ISDN;
                  set(&op->destaddr, "4915112345678");
                  op->esm_class = 0;
                  op->priority_flag = 1;
                  op->registered_delivery = 1;
                  op->data_coding = 0;
                  set(&op->shortmessage, text);
                  // Worked hex: 513 shows as 0x0201, port 9200 as 0x23f0, 2948 as 0x0b84; the SAR
                  // reference 0x1234 shows in decimal as 4660.
                  op->user_message_reference = 513;
                  op->sourceport = 9200;
                  op->destport = 2948;
                  op->sar_msg_ref_num = 0x1234;
                  op->sar_total_segments = 3;
                  op->sar_segment_seqnum = 2;
              }),
         {{"smpp.command_id", "0x00000004"},
          {"smpp.sequence_number", "77"},
          {"smpp.service_type", "CMT"},
          {"smpp.source_addr_ton", "0x05"},
          {"smpp.source_addr_npi", "0x00"},
          {"smpp.source_addr", "Shop"},
          {"smpp.dest_addr_ton", "0x01"},
          {"smpp.dest_addr_npi", "0x01"},
          {"smpp.destination_addr", "4915112345678"},
          {"smpp.priority_flag", "0x01"},
          {"smpp.regdel.receipt", "0x01"},
          {"smpp.sm_length", "160"},
          {"smpp.message", shown_bytes(text)},
          {"smpp.user_message_reference", "0x0201"},
          {"smpp.source_port", "0x23f0"},
          {"smpp.destination_port", "0x0b84"},
          {"smpp.sar_msg_ref_num", "4660"},
          {"smpp.sar_total_segments", "3"},
          {"smpp.sar_segment_seqnum", "2"}}},
        {"submit_sm_resp",
         smpp(SMPP_SUBMIT_SM_RESP, 77, [](smpp_op_t *op) { set(&op->messageid, "A1B2"); }),
         {{"smpp.command_id", "0x80000004"}, {"smpp.message_id", "A1B2"}}},
        {"deliver_sm receipt",
         smpp(SMPP_DELIVER_SM, 5,
              [&receipt](smpp_op_t *op) {
                  op->sourceaddrton = HUX_ADDRTON_INTERNATIONAL;
                  op->sourceaddrnpi = HUX_ADDRNPI_ISDN;
                  set(&op->sourceaddr, "4915112345678");
                  op->destaddrton = HUX_ADDRTON_ALPHANUMERIC;
                  op->destaddrnpi = HUX_ADDRNPI_UNKNOWN;
                  set(&op->destaddr, "Shop");
                  // esm_class 4 is a delivery receipt: tshark shows message type 0x01.
                  op->esm_class = 4;
                  op->registered_delivery = 0;
                  op->data_coding = 0;
                  set(&op->shortmessage, receipt);
                  // Set through message_state2, tshark shows it as smpp.message_state 2;
                  // receipted_message_id carries its NUL in 5 bytes and shows as A1B2;
                  // network_error_code bytes 03 00 01 show as type 3, code 0x0001.
                  op->message_state2 = 2;
                  set(&op->receipted_message_id, std::string("A1B2\0", 5));
                  set(&op->network_error_code, std::string("\x03\x00\x01", 3));
              }),
         {{"smpp.command_id", "0x00000005"},
          {"smpp.source_addr", "4915112345678"},
          {"smpp.destination_addr", "Shop"},
          {"smpp.esm.submit.msg_type", "0x01"},
          {"smpp.sm_length", std::to_string(receipt.size())},
          {"smpp.message", shown_bytes(receipt)},
          {"smpp.message_state", "2"},
          {"smpp.receipted_message_id", "A1B2"},
          {"smpp.network_error.type", "3"},
          {"smpp.network_error.code", "0x0001"}}},
        {"deliver_sm_resp", smpp(SMPP_DELIVER_SM_RESP, 5, nothing), {{"smpp.command_id", "0x80000005"}}},
        {"query_sm",
         smpp(SMPP_QUERY_SM, 11,
              [](smpp_op_t *op) {
                  set(&op->messageid, "A1B2");
                  op->sourceaddrton = HUX_ADDRTON_INTERNATIONAL;
                  op->sourceaddrnpi = HUX_ADDRNPI_ISDN;
                  set(&op->sourceaddr, "4917");
              }),
         {{"smpp.command_id", "0x00000003"},
          {"smpp.message_id", "A1B2"},
          {"smpp.source_addr_ton", "0x01"},
          {"smpp.source_addr_npi", "0x01"},
          {"smpp.source_addr", "4917"}}},
        {"query_sm_resp",
         smpp(SMPP_QUERY_SM_RESP, 11,
              [](smpp_op_t *op) {
                  set(&op->messageid, "A1B2");
                  op->message_state = 2;
                  // Shown in decimal as 69.
                  op->error_code = 0x45;
              }),
         {{"smpp.command_id", "0x80000003"},
          {"smpp.message_id", "A1B2"},
          {"smpp.message_state", "2"},
          {"smpp.error_code", "69"}}},
        {"data_sm",
         smpp(SMPP_DATA_SM, 21,
              [](smpp_op_t *op) {
                  set(&op->service_type, "WAP");
                  op->sourceaddrton = HUX_ADDRTON_INTERNATIONAL;
                  op->sourceaddrnpi = HUX_ADDRNPI_ISDN;
                  set(&op->sourceaddr, "4917");
                  op->destaddrton = HUX_ADDRTON_INTERNATIONAL;
                  op->destaddrnpi = HUX_ADDRNPI_ISDN;
                  set(&op->destaddr, "4918");
                  // The 300-byte text goes in message_payload and is checked byte for byte.
                  op->registered_delivery = 1;
                  op->data_coding = 4;
                  set(&op->message_payload, std::string(300, 'p'));
                  op->destport = 2948;
                  op->source_network_type = 1;
                  // source_network_type shows as 0x01 and qos_time_to_live as 3600.
                  op->qos_time_to_live = 3600;
              }),
         {{"smpp.command_id", "0x00000103"},
          {"smpp.service_type", "WAP"},
          {"smpp.source_addr", "4917"},
          {"smpp.destination_addr", "4918"},
          {"smpp.regdel.receipt", "0x01"},
          {"smpp.data_coding", "0x04"},
          {"smpp.message_payload", shown_bytes(std::string(300, 'p'))},
          {"smpp.destination_port", "0x0b84"},
          {"smpp.source_network_type", "0x01"},
          {"smpp.qos_time_to_live", "3600"}}},
        {"data_sm_resp",
         smpp(SMPP_DATA_SM_RESP, 21, [](smpp_op_t *op) { set(&op->messageid, "M9"); }),
         {{"smpp.command_id", "0x80000103"}, {"smpp.message_id", "M9"}}},
        {"enquire_link",
         smpp(SMPP_ENQUIRE_LINK, 99, nothing),
         {{"smpp.command_id", "0x00000015"}, {"smpp.command_length", "16"}, {"smpp.sequence_number", "99"}}},
        {"enquire_link_resp", smpp(SMPP_ENQUIRE_LINK_RESP, 99, nothing), {{"smpp.command_id", "0x80000015"}}},
        {"unbind", smpp(SMPP_UNBIND, 100, nothing), {{"smpp.command_id", "0x00000006"}}},
        {"unbind_resp", smpp(SMPP_UNBIND_RESP, 100, nothing), {{"smpp.command_id", "0x80000006"}}},
        {"generic_nack",
         smpp(SMPP_GENERIC_NACK, 101, nothing, 3),
         {{"smpp.command_id", "0x80000000"}, {"smpp.command_status", "0x00000003"}, {"smpp.sequence_number", "101"}}},
    };

    // All frames are dissected in one tshark run, in order.
    std::vector<std::string> frames;
    for (const auto &c : cases)
        frames.push_back(c.frame);
    tshark_result_t r = tshark_dissect(frames, PORT, "smpp");
    // An empty error means tshark ran and its output was read.
    ASSERT_EQ(r.error, "");
    // Packet i is matched with case i, so the counts must agree first.
    ASSERT_EQ(r.packets.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const tshark_packet_t &p = r.packets[i];
        const auto &c = cases[i];
        EXPECT_TRUE(p.has_protocol("smpp")) << c.name;
        // The smpp fields are printed on failure to show how tshark read the frame.
        EXPECT_FALSE(p.malformed) << c.name << all_fields(p);
        // Any expert note fails the case; the first one is printed.
        EXPECT_TRUE(p.expert.empty()) << c.name << ": " << (p.expert.empty() ? "" : p.expert[0]);
        // One PDU per segment, its whole length accounted for.
        EXPECT_EQ(p.value("smpp.command_length"), std::to_string(c.frame.size())) << c.name;
        // Each expected field must be present, and its first shown value must equal the expected
        // text.
        for (const auto &[field, value] : c.fields) {
            EXPECT_TRUE(p.has(field)) << c.name << ": no " << field << all_fields(p);
            EXPECT_EQ(p.value(field), value) << c.name << ": " << field;
        }
    }
}

}  // namespace
