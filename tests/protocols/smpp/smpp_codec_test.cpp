// SMPP encoders and body decoder on byte strings: exact wire bytes, what the
// wire cannot carry, and bodies that end early or lie about lengths.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "connector.h"
#include "smpp.h"
#include "testutil.h"

namespace {

// "00 0A ff" -> the three bytes.
std::string hex(const std::string &text)
{
    // Reads two hex digits per byte and skips spaces, so "00 0A ff" gives three bytes; a single
    // digit left at the end is dropped by the loop bound.
    std::string out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// Builds the string from the pointer and the length, so embedded NULs are kept and an empty buffer
// gives "".
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }

void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// Owns one smpp_op_t from init to destroy; copying is deleted so its buffers are destroyed exactly
// once, and operator-> reaches the fields.
struct Op {
    smpp_op_t op;
    Op() { smpp_op_init(&op); }
    ~Op() { smpp_op_destroy(&op); }
    Op(const Op &) = delete;
    Op &operator=(const Op &) = delete;
    smpp_op_t *operator->() { return &op; }
};

// A connection of interface version 34 (or as given) for the decoder.
struct Conn {
    connector_t *c;
    connectorchild_t *cc;
    explicit Conn(int version = 34)
    {
        // The slice length 4 matches the name "smsc".
        c = connector_create(slice_t{4, "smsc"});
        cc = connector_createchild(c);
        // The decoder reads this version from the child: the TLV tests show that at 33 no TLV is
        // decoded, while at 34 they are.
        cc->interfaceversion = version;
    }
    ~Conn() { connector_free(c); }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
};

// A failed encode is only a non-fatal EXPECT failure; whatever was written is still returned.
std::string encode(smpp_op_t *op, int version = 34)
{
    Buf out;
    EXPECT_EQ(smpp_op_encode(op, &out.v, version), 0);
    return out.str();
}

// Decodes a whole PDU (header and body) into op.
int decode(const std::string &pdu, smpp_op_t *op, const connectorchild_t *cc)
{
    // The header comes from the first 16 bytes and the rest goes to op->data, so `pdu` must hold
    // at least a full header.
    smpp_parse_header(reinterpret_cast<const unsigned char *>(pdu.data()), &op->header);
    set(&op->data, pdu.substr(SMPP_HEADER_LEN));
    return smpp_parse_data(cc, op);
}

// Fixed values keep the mandatory body predictable: ton/npi 1/1 become "01 01" in front of each
// address, and registered_delivery gives the single 01 near the end.
void fill_submit(smpp_op_t *op)
{
    op->header.command_id = SMPP_SUBMIT_SM;
    op->header.trn = 2;
    op->sourceaddrton = HUX_ADDRTON_INTERNATIONAL;
    op->sourceaddrnpi = HUX_ADDRNPI_ISDN;
    set(&op->sourceaddr, "123");
    op->destaddrton = HUX_ADDRTON_INTERNATIONAL;
    op->destaddrnpi = HUX_ADDRNPI_ISDN;
    set(&op->destaddr, "456");
    op->esm_class = 0;
    op->registered_delivery = 1;
    op->data_coding = 0;
    set(&op->shortmessage, "Hi");
}

TEST(SmppEncode, EnquireLinkIsTheHeaderAlone)
{
    Op op;
    op->header.command_id = SMPP_ENQUIRE_LINK;
    op->header.trn = 7;
    // Length 0x10 is the 16-byte header alone, 0x15 is the command id, and trn 7 is the last word.
    EXPECT_EQ(encode(&op.op), hex("00 00 00 10 00 00 00 15 00 00 00 00 00 00 00 07"));
}

TEST(SmppEncode, SubmitSmCarriesTlvsOnlyAboveVersion33)
{
    Op op;
    fill_submit(&op.op);
    op->sar_msg_ref_num = 5;
    // Bytes in order: empty service_type 00, source 01 01 "123\0", destination 01 01 "456\0", then
    // esm_class, protocol_id, priority, schedule and validity as 00, registered 01, replace,
    // data_coding and default id as 00, then length 02 and "Hi", 25 bytes in all.
    std::string mandatory = hex("00 01 01 31 32 33 00 01 01 34 35 36 00 00 00 00 00 00 01 00 00 00 02 48 69");
    // Tag 0x020C, length 2, value 5.
    std::string tlv = hex("02 0C 00 02 00 05");
    std::string v34 = encode(&op.op, 34);
    EXPECT_EQ(v34.substr(SMPP_HEADER_LEN), mandatory + tlv);
    // 0x2F = 47 = 16 header + 25 mandatory + 6 TLV bytes.
    EXPECT_EQ(v34.substr(0, 16), hex("00 00 00 2F 00 00 00 04 00 00 00 00 00 00 00 02"));
    EXPECT_EQ(encode(&op.op, 33).substr(SMPP_HEADER_LEN), mandatory);
    EXPECT_EQ(encode(&op.op, 50).substr(SMPP_HEADER_LEN), mandatory + tlv);
}

TEST(SmppEncode, DeliverSmWritesTimesEmptyAndReplaceAsZero)
{
    Op op;
    fill_submit(&op.op);
    op->header.command_id = SMPP_DELIVER_SM;
    set(&op->schedule_delivery_time, "000001000000000R");
    set(&op->validity_period, "000002000000000R");
    op->replace_if_present = 1;
    // Both times are set and replace_if_present is 1, yet the expected body is byte for byte the
    // submit body: 00 for each time and 00 for replace.
    EXPECT_EQ(encode(&op.op, 33).substr(SMPP_HEADER_LEN),
              hex("00 01 01 31 32 33 00 01 01 34 35 36 00 00 00 00 00 00 01 00 00 00 02 48 69"));
}

TEST(SmppEncode, UnsetNumbersGoOutAsFF)
{
    Op op;
    op->header.command_id = SMPP_BIND_TRANSCEIVER;
    set(&op->system_id, "id");
    set(&op->password, "pw");
    // "id\0" and "pw\0", an empty system_type 00, then interface_version, ton and npi, unset, as
    // FF FF FF, and an empty address_range 00.
    EXPECT_EQ(encode(&op.op).substr(SMPP_HEADER_LEN), hex("69 64 00 70 77 00 00 FF FF FF 00"));
}

TEST(SmppEncode, BindResponses)
{
    Op op;
    op->header.command_id = SMPP_BIND_TRANSMITTER_RESP;
    set(&op->system_id, "SMSC");
    op->sc_interface_version = 0x34;
    // At 0x34 the response carries TLV 0x0210 with length 1 and value 0x34 behind "SMSC\0"; at
    // 0x33 that TLV is left out.
    EXPECT_EQ(encode(&op.op).substr(SMPP_HEADER_LEN), hex("53 4D 53 43 00 02 10 00 01 34"));
    op->sc_interface_version = 0x33;
    EXPECT_EQ(encode(&op.op).substr(SMPP_HEADER_LEN), hex("53 4D 53 43 00"));
    op->header.command_status = 0x0D;
    // A nonzero status drops the whole body: the length falls back to 0x10 and the command id is
    // 0x80000002.
    EXPECT_EQ(encode(&op.op), hex("00 00 00 10 80 00 00 02 00 00 00 0D 00 00 00 00"));
}

TEST(SmppEncode, ResponseBodies)
{
    struct Case {
        uint32_t id;
        int status;
        std::string messageid;
        std::string info;
        std::string body;
    } cases[] = {
        {SMPP_SUBMIT_SM_RESP, 0x45, "", "", ""},
        {SMPP_SUBMIT_SM_RESP, 0, "", "", hex("00")},
        {SMPP_SUBMIT_SM_RESP, 0, "ab", "", hex("61 62 00")},
        {SMPP_DELIVER_SM_RESP, 0, "", "", hex("00")},
        {SMPP_DELIVER_SM_RESP, 8, "ab", "no", ""},
        {SMPP_DATA_SM_RESP, 0, "ab", "no", hex("61 62 00")},
        {SMPP_DATA_SM_RESP, 8, "ab", "", ""},
        // A refusal's text goes behind the message_id; trailing NULs of the
        // text go, exactly one comes back.
        {SMPP_DATA_SM_RESP, 8, "ab", std::string("bad\0\0", 5), hex("61 62 00 00 1D 00 04 62 61 64 00")},
        {SMPP_DATA_SM_RESP, 8, "", "bad", hex("00 00 1D 00 04 62 61 64 00")},
    };
    // Read together, the cases show that a nonzero status empties submit_sm_resp and
    // deliver_sm_resp, that an empty message_id at status 0 still gives one NUL, and that
    // data_sm_resp writes the status text only under a nonzero status; behind an empty message_id
    // it still puts its NUL: "00 00 1D 00 04 ...".
    for (const auto &c : cases) {
        Op op;
        op->header.command_id = c.id;
        op->header.command_status = c.status;
        set(&op->messageid, c.messageid);
        set(&op->additional_status_info_text, c.info);
        EXPECT_EQ(encode(&op.op).substr(SMPP_HEADER_LEN), c.body) << std::hex << c.id << " status " << c.status;
    }
}

// A data_sm_resp reads message_id first, then TLVs: a refusal's status text
// must come back from the codec's own reader.
TEST(SmppEncode, DataResponseReadsBack)
{
    struct Case {
        int status;
        std::string messageid;
        std::string info;
        std::string body;
        std::string read_messageid;
        std::string read_info;
    } cases[] = {
        {0x45, "", "busy", hex("00 00 1D 00 05 62 75 73 79 00"), "", std::string("busy\0", 5)},
        {0x45, "", "", "", "", ""},
        {0, "abc", "", hex("61 62 63 00"), "abc", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        Op op;
        op->header.command_id = SMPP_DATA_SM_RESP;
        op->header.command_status = c.status;
        set(&op->messageid, c.messageid);
        set(&op->additional_status_info_text, c.info);
        std::string pdu = encode(&op.op);
        EXPECT_EQ(pdu.substr(SMPP_HEADER_LEN), c.body);
        Conn conn(34);
        Op back;
        // The reader takes the header alone of a PDU without body.
        smpp_parse_header(reinterpret_cast<const unsigned char *>(pdu.data()), &back->header);
        // With an empty body no decode is run, so `back` keeps the empty fields that init gave it,
        // which the checks below expect.
        if (!c.body.empty())
            ASSERT_EQ(decode(pdu, &back.op, conn.cc), 0);
        EXPECT_EQ(back->header.command_status, c.status);
        EXPECT_EQ(str(&back->messageid), c.read_messageid);
        EXPECT_EQ(str(&back->additional_status_info_text), c.read_info);
        // The status text is read into its own field, so no entry is left in the option set.
        EXPECT_EQ(hux_oh_noptions(&back->oh), 0);
    }
}

TEST(SmppEncode, QueryAndItsResponse)
{
    Op op;
    op->header.command_id = SMPP_QUERY_SM;
    set(&op->messageid, "m1");
    op->sourceaddrton = HUX_ADDRTON_NATIONAL;
    op->sourceaddrnpi = HUX_ADDRNPI_ISDN;
    set(&op->sourceaddr, "9");
    // "m1\0", then ton 02 and npi 01, then "9\0"; no destination or message follows.
    EXPECT_EQ(encode(&op.op).substr(SMPP_HEADER_LEN), hex("6D 31 00 02 01 39 00"));
    op->header.command_id = SMPP_QUERY_SM_RESP;
    op->message_state = 2;
    op->error_code = 7;
    // The response writes message_id, an empty final_date 00, message_state 02 and error_code 07;
    // the source address is left out.
    EXPECT_EQ(encode(&op.op).substr(SMPP_HEADER_LEN), hex("6D 31 00 00 02 07"));
}

TEST(SmppEncode, ReplaceAndCancel)
{
    Op op;
    fill_submit(&op.op);
    set(&op->messageid, "m");
    set(&op->validity_period, "v");
    op->sm_default_msg_id = 9;
    op->header.command_id = SMPP_REPLACE_SM;
    // Replace writes message_id "m\0", the source address, an empty schedule 00, validity "v\0",
    // registered 01, a 00 byte, and length 02 with "Hi"; the destination is not written.
    EXPECT_EQ(encode(&op.op).substr(SMPP_HEADER_LEN), hex("6D 00 01 01 31 32 33 00 00 76 00 01 00 02 48 69"));
    op->header.command_id = SMPP_CANCEL_SM;
    set(&op->service_type, "S");
    // Cancel writes service_type "S\0", message_id "m\0" and both addresses, and no message.
    EXPECT_EQ(encode(&op.op).substr(SMPP_HEADER_LEN), hex("53 00 6D 00 01 01 31 32 33 00 01 01 34 35 36 00"));
}

TEST(SmppEncode, DataSmAlwaysWritesTlvsThenNetworkTypeAndTimeToLive)
{
    Op op;
    fill_submit(&op.op);
    op->header.command_id = SMPP_DATA_SM;
    set(&op->message_payload, "P");
    op->source_network_type = 1;
    op->qos_time_to_live = 0x01020304;
    std::string body = encode(&op.op, 33).substr(SMPP_HEADER_LEN);
    // Even at version 33 a data_sm writes TLVs: after the addresses come esm 00, registered 01 and
    // data_coding 00, then 0x0424 with the payload "P", 0x000E with 01 and 0x0017 with the 4-byte
    // value 01020304.
    EXPECT_EQ(body, hex("00 01 01 31 32 33 00 01 01 34 35 36 00 00 01 00"
                        "04 24 00 01 50 00 0E 00 01 01 00 17 00 04 01 02 03 04"));
    // -1 and INT_MIN mark these two as unset, so only the payload TLV remains.
    op->source_network_type = -1;
    op->qos_time_to_live = INT_MIN;
    EXPECT_EQ(encode(&op.op).substr(SMPP_HEADER_LEN), hex("00 01 01 31 32 33 00 01 01 34 35 36 00 00 01 00"
                                                          "04 24 00 01 50"));
}

TEST(SmppEncode, TlvBlockInItsOrder)
{
    Op op;
    op->user_message_reference = 1;
    op->sourceport = 2;
    op->destport = 3;
    op->sar_msg_ref_num = 4;
    op->sar_total_segments = 5;
    op->sar_segment_seqnum = 6;
    op->dest_addr_subunit = 7;
    // A value of 0 still counts as set here: 0x0426 goes out with length 1 and value 00.
    op->more_messages_to_send = 0;
    set(&op->source_sub_address, "s");
    set(&op->dest_sub_address, "d");
    set(&op->its_session_info, "i");
    op->message_state2 = 2;
    set(&op->receipted_message_id, "r");
    set(&op->network_error_code, std::string("\x03\x00\x01", 3));
    set(&op->billing_id, "b");
    Buf out;
    ASSERT_EQ(smpp_op_encode_optionals(&op.op, &out.v), 0);
    // Fifteen TLVs, each as a 2-byte tag, a 2-byte length and the value, in an order the encoder
    // fixes whatever order the fields were set in; network_error_code goes out as its 3 raw bytes.
    EXPECT_EQ(out.str(), hex("02 04 00 02 00 01 02 0A 00 02 00 02 02 0B 00 02 00 03 02 0C 00 02 00 04"
                             "02 0E 00 01 05 02 0F 00 01 06 00 05 00 01 07 04 26 00 01 00"
                             "02 02 00 01 73 02 03 00 01 64 13 83 00 01 69 04 27 00 01 02"
                             "00 1E 00 01 72 04 23 00 03 03 00 01 06 0B 00 01 62"));
}

// Only tags 1 to 0xFFFF go out: a decoded final_date (0x10033) stays home
// instead of leaving under its low 16 bits; 0x0501 is the one integer written.
TEST(SmppEncode, OptionSetEntries)
{
    Op op;
    hux_option_add(&op->oh, 0x1400, "xy");
    hux_option_addint(&op->oh, SMPP_TLV_USSD_SERVICE_OP, 3);
    hux_option_addint(&op->oh, 0x0600, 9);
    hux_option_add(&op->oh, SMPP_FIELD_FINAL_DATE, "261231");
    hux_option_add(&op->oh, 0x10000, "z");
    hux_option_add(&op->oh, 0xFFFF, "m");
    hux_option_add(&op->oh, 0x1401, "gone");
    hux_option_delete(&op->oh, 0x1401);
    Buf out;
    ASSERT_EQ(smpp_op_encode_optionals(&op.op, &out.v), 0);
    // Only 0x1400 ("xy"), 0x0501 (the int 3 as one byte) and 0xFFFF ("m") appear: the int under
    // 0x0600, final_date, 0x10000 and the deleted 0x1401 write nothing.
    EXPECT_EQ(out.str(), hex("14 00 00 02 78 79 05 01 00 01 03 FF FF 00 01 6D"));
}

TEST(SmppEncode, OtherCommandsSendTheirDataAsItStands)
{
    Op op;
    op->header.command_id = SMPP_UNBIND;
    EXPECT_EQ(encode(&op.op), hex("00 00 00 10 00 00 00 06 00 00 00 00 00 00 00 00"));
    op->header.command_id = SMPP_GENERIC_NACK;
    op->header.command_status = 3;
    set(&op->data, "xyz");
    // 0x13 = 16 + 3: the data bytes "xyz" go out behind the header as they stand, with the status
    // in the third word.
    EXPECT_EQ(encode(&op.op), hex("00 00 00 13 80 00 00 00 00 00 00 03 00 00 00 00 78 79 7A"));
}

// What the wire cannot carry is refused, and neither the body nor the output moves.
TEST(SmppEncode, RefusalsLeaveTheOutputUntouched)
{
    struct Case {
        const char *what;
        void (*fill)(smpp_op_t *);
        bool ok;
    } cases[] = {
        {"short message of 255", [](smpp_op_t *o) { set(&o->shortmessage, std::string(255, 'a')); }, true},
        {"short message of 256", [](smpp_op_t *o) { set(&o->shortmessage, std::string(256, 'a')); }, false},
        {"payload of 65535", [](smpp_op_t *o) { set(&o->message_payload, std::string(65535, 'a')); }, true},
        {"payload of 65536", [](smpp_op_t *o) { set(&o->message_payload, std::string(65536, 'a')); }, false},
        {"billing id of 65536", [](smpp_op_t *o) { set(&o->billing_id, std::string(65536, 'a')); }, false},
        {"option text of 65536",
         [](smpp_op_t *o) { hux_option_add2(&o->oh, 0x1400, std::string(65536, 'a').c_str(), 65536); }, false},
        {"NUL inside the source address",
         [](smpp_op_t *o) {
             set(&o->sourceaddr, std::string("12\0"
                                             "3",
                                             4));
         },
         false},
        {"NUL inside the service type", [](smpp_op_t *o) { set(&o->service_type, std::string("\0", 1)); }, false},
        {"NUL inside the validity period", [](smpp_op_t *o) { set(&o->validity_period, std::string("1\0", 2)); },
         false},
    };
    for (const auto &c : cases) {
        Op op;
        fill_submit(&op.op);
        c.fill(&op.op);
        set(&op->data, "before");
        Buf out;
        // The output already holds "kept", which shows that the encoder appends and that a refusal
        // adds nothing.
        vbuf_append(&out.v, "kept");
        EXPECT_EQ(smpp_op_encode(&op.op, &out.v, 34), c.ok ? 0 : -1) << c.what;
        if (!c.ok) {
            EXPECT_EQ(out.str(), "kept") << c.what;
            EXPECT_EQ(str(&op->data), "before") << c.what;
        }
    }
}

TEST(SmppEncode, RefusalsOfOtherBodies)
{
    Op op;
    op->header.command_id = SMPP_BIND_TRANSMITTER;
    set(&op->password, std::string("p\0w", 3));
    Buf out;
    // The password's inner NUL is refused by the whole encode and by the bind body writer alone.
    EXPECT_EQ(smpp_op_encode(&op.op, &out.v, 34), -1);
    EXPECT_EQ(smpp_op_encode_bind(&op.op), -1);
    op->header.command_id = SMPP_DATA_SM_RESP;
    op->header.command_status = 8;
    // The text plus its NUL must fit the TLV length: 65534 does, 65535 not.
    set(&op->additional_status_info_text, std::string(65534, 'e'));
    EXPECT_EQ(smpp_op_encode(&op.op, &out.v, 34), 0);
    set(&op->additional_status_info_text, std::string(65535, 'e'));
    EXPECT_EQ(smpp_op_encode_submit_and_data_response(&op.op), -1);
    op->header.command_id = SMPP_REPLACE_SM;
    set(&op->shortmessage, std::string(256, 'x'));
    // The replace body writer applies the same 255-byte limit to the short message.
    EXPECT_EQ(smpp_op_encode_replace(&op.op), -1);
}

TEST(SmppEncode, FieldWriters)
{
    Buf out;
    // Only the low byte goes out: 0x1234 becomes 34.
    smpp_add_field_byte(&out.v, 0x1234);
    Buf text;
    vbuf_append(&text.v, "ab");
    // A text field is written followed by a NUL, "61 62 00"; the short message writer puts a
    // length byte in front instead, "02 61 62".
    EXPECT_EQ(smpp_add_field_vbuf(&out.v, &text.v), 0);
    EXPECT_EQ(smpp_add_shortmessage(&out.v, &text.v), 0);
    uint16_t s = 0x0102;
    uint32_t i = 0x01020304;
    // Integers go out big-endian in the given width; a null pointer with count 3 and width 1
    // writes three zero bytes.
    smpp_add_field(&out.v, &s, 1, 2);
    smpp_add_field(&out.v, &i, 1, 4);
    smpp_add_field(&out.v, nullptr, 3, 1);
    // A TLV with no value writes nothing and still returns 0: the next bytes in the expected
    // output are the 0x020A TLV.
    EXPECT_EQ(smpp_encode_optional_field(&out.v, 0x0100, nullptr, 0, 4), 0);
    EXPECT_EQ(smpp_encode_optional_short(&out.v, 0x020A, 0x1F90), 0);
    EXPECT_EQ(smpp_encode_optional_vbuf(&out.v, 0x0202, &text.v), 0);
    EXPECT_EQ(out.str(), hex("34 61 62 00 02 61 62 01 02 01 02 03 04 00 00 00 02 0A 00 02 1F 90 02 02 00 02 61 62"));
    std::string big(65536, 'b');
    EXPECT_EQ(smpp_encode_optional_field(&out.v, 0x0424, big.data(), 65536, 1), -1);
    Buf nul;
    vbuf_append2(&nul.v, "a\0b", 3);
    EXPECT_EQ(smpp_add_field_vbuf(&out.v, &nul.v), -1);
    // 28 is the length of the expected output above, so both refusals appended nothing.
    EXPECT_EQ(out.str().size(), 28u);
}

TEST(SmppNames, OpnameTakesAnyId)
{
    EXPECT_STREQ(smpp_opname(SMPP_SUBMIT_SM), "SUBMIT_SM");
    EXPECT_STREQ(smpp_opname(SMPP_SUBMIT_SM_RESP), "SUBMIT_SM_RESP");
    EXPECT_STREQ(smpp_opname(SMPP_GENERIC_NACK), "GENERIC_NACK");
    EXPECT_STREQ(smpp_opname(SMPP_DATA_SM_RESP), "DATA_SM_RESP");
    // Ids without a name, including 0x80000022 with the response bit set, give "UNKNOWN".
    EXPECT_STREQ(smpp_opname(0), "UNKNOWN");
    EXPECT_STREQ(smpp_opname(0xFFFFFFFFu), "UNKNOWN");
    EXPECT_STREQ(smpp_opname(0x80000022u), "UNKNOWN");
    // hex2dec reads the hex digits as decimal ones (0x34 to 34); dec2hex does the reverse (50 to
    // 0x50).
    EXPECT_EQ(hex2dec(0x34), 34);
    EXPECT_EQ(dec2hex(50), 0x50);
}

TEST(SmppNames, MessageIsThePayloadWhenThereIsOne)
{
    Op op;
    set(&op->shortmessage, "short");
    slice_t m = smpp_op_message(&op.op);
    EXPECT_EQ(std::string(m.ptr, m.len), "short");
    set(&op->message_payload, "payload");
    // Once message_payload is non-empty it is returned in place of the short message.
    m = smpp_op_message(&op.op);
    EXPECT_EQ(std::string(m.ptr, m.len), "payload");
}

TEST(SmppRecord, ClearReturnsToInitialValuesAndKeepsTheHeader)
{
    Op op;
    fill_submit(&op.op);
    op->qos_time_to_live = 5;
    hux_option_add(&op->oh, 0x1400, "x");
    set(&op->message_payload, std::string(1000, 'p'));
    // After clear, the header keeps command id and trn, while the other fields go back to their
    // unset markers: INT_MIN, HUX_ADDRTON_NOT_SET and -1, with the buffers and the option set
    // emptied.
    smpp_op_clear(&op.op);
    EXPECT_EQ(op->header.command_id, SMPP_SUBMIT_SM);
    EXPECT_EQ(op->header.trn, 2);
    EXPECT_EQ(op->qos_time_to_live, INT_MIN);
    EXPECT_EQ(op->sourceaddrton, HUX_ADDRTON_NOT_SET);
    EXPECT_EQ(op->registered_delivery, -1);
    EXPECT_EQ(hux_oh_noptions(&op->oh), 0);
    EXPECT_EQ(vbuf_length(&op->sourceaddr), 0);
    EXPECT_EQ(vbuf_length(&op->message_payload), 0);
    // Reusable at once.
    fill_submit(&op.op);
    // 41 = 16 header + 25 mandatory bytes at version 33, the same as a fresh op.
    EXPECT_EQ(encode(&op.op, 33).size(), 41u);
}

// ---- decoding ----

TEST(SmppDecode, SubmitRoundTrip)
{
    Conn conn;
    Op op;
    fill_submit(&op.op);
    set(&op->service_type, "CMT");
    set(&op->validity_period, "000001000000000R");
    op->sar_msg_ref_num = 300;
    op->sar_total_segments = 2;
    op->sar_segment_seqnum = 1;
    op->sourceport = 9200;
    set(&op->message_payload, "payload");
    std::string pdu = encode(&op.op);
    Op in;
    ASSERT_EQ(decode(pdu, &in.op, conn.cc), 0);
    EXPECT_EQ(in->header.command_id, SMPP_SUBMIT_SM);
    // datalen is the body length, that is the total length minus the 16-byte header.
    EXPECT_EQ(in->header.datalen, static_cast<int>(pdu.size()) - 16);
    EXPECT_EQ(str(&in->service_type), "CMT");
    EXPECT_EQ(str(&in->sourceaddr), "123");
    EXPECT_EQ(str(&in->destaddr), "456");
    EXPECT_EQ(in->sourceaddrton, 1);
    EXPECT_EQ(in->destaddrnpi, 1);
    EXPECT_EQ(in->registered_delivery, 1);
    EXPECT_EQ(str(&in->validity_period), "000001000000000R");
    EXPECT_EQ(in->sm_length, 2);
    EXPECT_EQ(str(&in->shortmessage), "Hi");
    EXPECT_EQ(in->sar_msg_ref_num, 300);
    EXPECT_EQ(in->sar_total_segments, 2);
    EXPECT_EQ(in->sar_segment_seqnum, 1);
    EXPECT_EQ(in->sourceport, 9200);
    EXPECT_EQ(str(&in->message_payload), "payload");
    // Each known TLV lands in its own field, so the option set stays empty.
    EXPECT_EQ(hux_oh_noptions(&in->oh), 0);
    // Re-encoded it gives the same bytes.
    EXPECT_EQ(encode(&in.op), pdu);
}

TEST(SmppDecode, DeliverSmTimesAndDefaultIdAreDropped)
{
    Conn conn;
    // The wire holds schedule "1", validity "2" and default id 07, which the checks below expect
    // to come back empty and 0; the header length 0x26 = 16 + 22.
    std::string body = hex("00 00 00 61 00 01 01 62 00 04 00 00 31 00 32 00 01 00 00 07 01 5A");
    std::string pdu = hex("00 00 00 26 00 00 00 05 00 00 00 00 00 00 00 09") + body;
    Op in;
    ASSERT_EQ(decode(pdu, &in.op, conn.cc), 0);
    EXPECT_EQ(str(&in->sourceaddr), "a");
    EXPECT_EQ(str(&in->destaddr), "b");
    EXPECT_EQ(in->esm_class, 4);
    EXPECT_EQ(str(&in->schedule_delivery_time), "");
    EXPECT_EQ(str(&in->validity_period), "");
    EXPECT_EQ(in->sm_default_msg_id, 0);
    EXPECT_EQ(hux_oh_noptions(&in->oh), 0);
    EXPECT_EQ(str(&in->shortmessage), "Z");
}

TEST(SmppDecode, TlvsOnlyAboveVersion33)
{
    // The body is followed by 0x001E "ABC\0" and 0x0427 02; the NUL counted in the length does not
    // appear in the decoded receipted_message_id.
    std::string body = hex("00 00 00 61 00 00 00 62 00 04 00 00 00 00 00 00 00 00 01 5A"
                           "00 1E 00 04 41 42 43 00 04 27 00 01 02");
    std::string pdu = hex("00 00 00 31 00 00 00 05 00 00 00 00 00 00 00 01") + body;
    {
        Conn v33(33);
        Op in;
        ASSERT_EQ(decode(pdu, &in.op, v33.cc), 0);
        EXPECT_EQ(str(&in->receipted_message_id), "");
        EXPECT_EQ(in->message_state2, 0);
    }
    Conn v34(34);
    Op in;
    ASSERT_EQ(decode(pdu, &in.op, v34.cc), 0);
    EXPECT_EQ(str(&in->receipted_message_id), "ABC");
    EXPECT_EQ(in->message_state2, 2);
}

TEST(SmppDecode, QueryResponseFinalDateAndErrorCodeGoToTheOptionSet)
{
    Conn conn;
    std::string pdu = hex("00 00 00 25 80 00 00 03 00 00 00 00 00 00 00 04"
                          "6D 31 00 32 36 31 32 33 31 30 30 30 30 30 30 30 30 30 2B 00 02 08");
    Op in;
    ASSERT_EQ(decode(pdu, &in.op, conn.cc), 0);
    EXPECT_EQ(str(&in->messageid), "m1");
    EXPECT_EQ(in->message_state, 2);
    // final_date and error_code are stored in the option set, not in fields.
    EXPECT_STREQ(hux_oh_get(&in->oh, SMPP_FIELD_FINAL_DATE), "261231000000000+");
    EXPECT_EQ(hux_oh_getint(&in->oh, SMPP_FIELD_ERROR_CODE, -1), 8);
    // Sent on as a submit, the decoded mandatory fields never become TLVs.
    in->header.command_id = SMPP_SUBMIT_SM;
    Buf tlvs;
    ASSERT_EQ(smpp_op_encode_optionals(&in.op, &tlvs.v), 0);
    // Re-encoded as a submit, these option entries produce no TLV bytes at all.
    EXPECT_EQ(tlvs.str(), "");
}

TEST(SmppDecode, BindFieldsAndTheirSlots)
{
    Conn conn;
    std::string pdu = hex("00 00 00 1D 00 00 00 09 00 00 00 00 00 00 00 01"
                          "69 64 00 70 77 00 00 34 01 02 72 00");
    Op in;
    ASSERT_EQ(decode(pdu, &in.op, conn.cc), 0);
    EXPECT_EQ(str(&in->system_id), "id");
    EXPECT_EQ(str(&in->password), "pw");
    EXPECT_EQ(in->interface_version, 0x34);
    EXPECT_EQ(in->addr_ton, 1);
    EXPECT_EQ(in->addr_npi, 2);
    EXPECT_EQ(str(&in->address_range), "");
    // The address range goes to the option set under SMPP_FIELD_ADDRESS_RANGE and the field stays
    // empty.
    EXPECT_STREQ(hux_oh_get(&in->oh, SMPP_FIELD_ADDRESS_RANGE), "r");
}

TEST(SmppDecode, TlvKinds)
{
    Conn conn;
    std::string tlvs = hex("00 17 00 04 FF FF FF FE"  // qos_time_to_live, 4 bytes
                           "05 01 00 01 03"           // ussd_service_op: an int in the option set
                           "14 00 00 02 61 00"        // unknown tag: its bytes as text
                           "02 0B 00 03 1F 90 77"     // 2-byte TLV with a longer value: the first two count
                           "02 10 00 01 34");
    std::string pdu = hex("00 00 00 00 80 00 00 09 00 00 00 00 00 00 00 01") + hex("53 00") + tlvs;
    // The length is patched in after the TLVs are appended; writing only the lowest byte works
    // because these PDUs are under 256 bytes.
    pdu[3] = static_cast<char>(pdu.size());
    Op in;
    ASSERT_EQ(decode(pdu, &in.op, conn.cc), 0);
    EXPECT_EQ(str(&in->system_id), "S");
    // FF FF FF FE is read as a signed 32-bit value, -2.
    EXPECT_EQ(in->qos_time_to_live, -2);
    EXPECT_EQ(hux_oh_getint(&in->oh, SMPP_TLV_USSD_SERVICE_OP, -1), 3);
    int len = 0;
    const char *v = hux_oh_get2(&in->oh, 0x1400, &len);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, len), std::string("a\0", 2));
    // Only the first two of the 3 value bytes are used: 1F 90.
    EXPECT_EQ(in->destport, 0x1F90);
    EXPECT_EQ(in->sc_interface_version, 0x34);
}

// An unknown TLV keeps its bytes as they stand whatever its tag: 0x00C7 is
// also the number of the gateway's own custom option, whose name=value
// layout must not be applied to (or demanded of) bytes from the wire. The
// last PDU is the submit_sm a fuzzer found, whose 0x00C7 holds an "=".
TEST(SmppDecode, UnknownTlvKeepsItsBytesAndGoesOutAgain)
{
    const std::string submit = "00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 00"
                               "00 00 00 00 08 00 00 00 00 77 00 00 00 00 00 00 00";
    struct Case {
        const char *what;
        std::string tlvs;
        std::string value;  // of tag 0x00C7 after decoding
    } cases[] = {
        {"name=value", hex("00 C7 00 03 61 3D 62"), "a=b"},
        {"no equals sign", hex("00 C7 00 02 61 62"), "ab"},
        {"fuzzer's find",
         hex("04 00 00 00 00 00 00 00 00 00 00 00 00 08 00 00 00 00 00 00 00 C7 00 22 00 23 00 03 D4 D4 3D") +
             std::string(27, '\xD4') +
             // then a TLV whose length runs past the end
             std::string(32, '\xD4') + hex("03 00 B9"),
         hex("00 23 00 03 D4 D4 3D") + std::string(27, '\xD4')},
    };
    for (const auto &c : cases) {
        Conn conn;
        std::string pdu = hex(submit) + c.tlvs;
        pdu[3] = static_cast<char>(pdu.size());
        Op first;
        ASSERT_EQ(decode(pdu, &first.op, conn.cc), 0) << c.what;
        int len = 0;
        const char *v = hux_oh_get2(&first->oh, 0x00C7, &len);
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_EQ(std::string(v, static_cast<size_t>(len)), c.value) << c.what;
        std::string once = encode(&first.op);
        // The value goes out again under tag 00C7 with a 2-byte length of its size, high byte 00
        // since each value here is under 256 bytes.
        EXPECT_NE(once.find(hex("00 C7") + static_cast<char>(0) + static_cast<char>(c.value.size()) + c.value),
                  std::string::npos)
            << c.what;
        Op second;
        ASSERT_EQ(decode(once, &second.op, conn.cc), 0) << c.what;
        // Decoding the output and encoding it once more must give the same bytes.
        EXPECT_EQ(encode(&second.op), once) << c.what;
    }
}

// A TLV problem stops the walk but keeps the decode and what came before; a
// value that ends with the body is no problem.
TEST(SmppDecode, BrokenTlvsStopTheWalk)
{
    struct Case {
        const char *what;
        std::string tlvs;
        std::string payload = "";
    } cases[] = {
        {"length past the end", hex("02 0A 00 02 00 05 04 24 00 09 41")},
        {"length one byte past the end", hex("02 0A 00 02 00 05 04 24 00 02 41")},
        {"value ends with the body", hex("02 0A 00 02 00 05 04 24 00 01 41"), "A"},
        {"1-byte TLV without a value", hex("02 0A 00 02 00 05 02 0E 00 00 02 0F 00 01 03")},
        {"2-byte TLV with one byte", hex("02 0A 00 02 00 05 02 0B 00 01 07 02 0F 00 01 03")},
        {"three bytes left over", hex("02 0A 00 02 00 05 02 0F 00")},
    };
    for (const auto &c : cases) {
        Conn conn;
        // A deliver_sm_resp (0x80000005) whose empty message_id 00 is followed by the TLVs; the
        // first, 0x020A with value 5, is always well formed and must survive.
        std::string pdu = hex("00 00 00 00 80 00 00 05 00 00 00 00 00 00 00 01 00") + c.tlvs;
        pdu[3] = static_cast<char>(pdu.size());
        Op in;
        EXPECT_EQ(decode(pdu, &in.op, conn.cc), 0) << c.what;
        EXPECT_EQ(in->sourceport, 5) << c.what;
        // 0x020F comes after the break in every case, so it is never read and stays -1.
        EXPECT_EQ(in->sar_segment_seqnum, -1) << c.what;
        EXPECT_EQ(str(&in->message_payload), c.payload) << c.what;
    }
}

TEST(SmppDecode, MalformedBodiesFail)
{
    struct Case {
        const char *what;
        uint32_t id;
        std::string body;
        int rc;
    } cases[] = {
        {"empty body", SMPP_SUBMIT_SM, "", -1},
        {"ends inside the destination address", SMPP_DELIVER_SM, hex("00 00 00 61 00 01 01 62"), -1},
        {"ends before a one-byte field", SMPP_SUBMIT_SM, hex("00 00 00 61 00"), -1},
        {"short message longer than the rest", SMPP_SUBMIT_SM,
         hex("00 00 00 61 00 00 00 62 00 00 00 00 00 00 00 00 00 00 05 41 42"), -1},
        {"short message one byte past the rest", SMPP_SUBMIT_SM,
         hex("00 00 00 61 00 00 00 62 00 00 00 00 00 00 00 00 00 00 03 41 42"), -1},
        {"short message exactly the rest", SMPP_SUBMIT_SM,
         hex("00 00 00 61 00 00 00 62 00 00 00 00 00 00 00 00 00 00 02 41 42"), 0},
        {"message id without its NUL", SMPP_SUBMIT_SM_RESP, hex("41 42"), -1},
        {"bind cut after the password", SMPP_BIND_RECEIVER, hex("61 00 62 00"), -1},
        {"query response without error code", SMPP_QUERY_SM_RESP, hex("61 00 00 01"), -1},
        {"unknown command: nothing decoded", 0x1234, hex("FF FF"), 0},
        {"enquire link with a body: nothing decoded", SMPP_ENQUIRE_LINK, hex("41"), 0},
        {"submit_sm_resp reads one message id only", SMPP_SUBMIT_SM_RESP, hex("41 00 00 1E 00 01 42"), 0},
    };
    for (const auto &c : cases) {
        Conn conn;
        Op in;
        // Only the command id is set; parse_data works on op->data without a parsed header.
        in->header.command_id = c.id;
        set(&in->data, c.body);
        EXPECT_EQ(smpp_parse_data(conn.cc, &in.op), c.rc) << c.what;
        // No case may leave a receipted_message_id; in the last case the 0x001E TLV behind the
        // message_id is not read.
        EXPECT_EQ(str(&in->receipted_message_id), "") << c.what;
    }
}

TEST(SmppDecode, NoConnectionNoDecode)
{
    Op in;
    in->header.command_id = SMPP_SUBMIT_SM_RESP;
    set(&in->data, std::string("A\0", 2));
    // Without a connection the decode returns -1 and fills nothing.
    EXPECT_EQ(smpp_parse_data(nullptr, &in.op), -1);
    EXPECT_EQ(str(&in->messageid), "");
}

TEST(SmppDecode, HeaderFields)
{
    smpp_header_t h{};
    std::string bytes = hex("00 00 00 0C 80 00 00 04 FF FF FF FF 7F FF FF FF");
    smpp_parse_header(reinterpret_cast<const unsigned char *>(bytes.data()), &h);
    // Each word is read big-endian and signed: a length of 12 gives datalen 12 - 16 = -4, FFFFFFFF
    // gives -1 and 7FFFFFFF gives INT_MAX.
    EXPECT_EQ(h.datalen, -4);
    EXPECT_EQ(h.command_id, SMPP_SUBMIT_SM_RESP);
    EXPECT_EQ(h.command_status, -1);
    EXPECT_EQ(h.trn, INT_MAX);
}

}  // namespace
