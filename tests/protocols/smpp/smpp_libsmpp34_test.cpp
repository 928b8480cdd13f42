// Our SMPP bytes against an independent SMPP 3.4 codec (libsmpp34), both
// ways: what we encode it unpacks to the same fields, and what it packs we
// decode to the same record and encode again to the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "connector.h"
#include "smpp.h"
#include "testutil.h"

extern "C" {
#include <smpp34.h>
#include <smpp34_structs.h>
// after the records it names
#include <smpp34_params.h>
}

namespace {

std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }
// Reads one of libsmpp34's NUL-terminated fixed-size record fields as a string.
std::string cstr(const uint8_t *p) { return reinterpret_cast<const char *>(p); }

// The buffer is initialised first and then given the bytes of `s`, NULs included, so strings like
// "A1B2\0" keep their terminator.
void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// Copies the terminating NUL as well. The caller must make sure the array holds s.size() + 1
// bytes.
void copy(uint8_t *dest, const std::string &s) { memcpy(dest, s.c_str(), s.size() + 1); }

// `op` is what our encoder writes for libsmpp34 to unpack. `in` is what we decode from libsmpp34's
// packed bytes. The child connector reports interface version 34 to smpp_parse_data.
struct Fixture : testing::Test {
    connector_t *c = nullptr;
    connectorchild_t *cc = nullptr;
    smpp_op_t op;
    smpp_op_t in;

    void SetUp() override
    {
        c = connector_create(slice_t{4, "smsc"});
        cc = connector_createchild(c);
        cc->interfaceversion = 34;
        smpp_op_init(&op);
        smpp_op_init(&in);
    }
    void TearDown() override
    {
        smpp_op_destroy(&op);
        smpp_op_destroy(&in);
        connector_free(c);
    }

    // Fails the test if our encoder reports an error, but still returns whatever bytes were
    // written.
    std::string ours(int version = 34)
    {
        Buf out;
        EXPECT_EQ(smpp_op_encode(&op, &out.v, version), 0);
        return out.str();
    }

    // libsmpp34's unpack of our bytes (0 on success).
    int theirs_unpack(uint32_t type, void *record, const std::string &bytes)
    {
        // The record type must match the PDU in `bytes`, or unpacking reports an error.
        int rc = smpp34_unpack(type, record, reinterpret_cast<const uint8_t *>(bytes.data()),
                               static_cast<int>(bytes.size()));
        EXPECT_EQ(rc, 0) << smpp34_strerror;
        return rc;
    }

    std::string theirs_pack(uint32_t type, void *record)
    {
        // 4096 bytes is enough for the largest PDU here, the 300-byte data_sm payload plus header
        // and TLVs.
        uint8_t buf[4096];
        int len = 0;
        int rc = smpp34_pack(type, buf, sizeof buf, &len, record);
        EXPECT_EQ(rc, 0) << smpp34_strerror;
        return std::string(reinterpret_cast<char *>(buf), static_cast<size_t>(len));
    }

    // Decodes their bytes into `in` and checks that encoding `in` gives them back.
    void decode_and_reencode(const std::string &bytes)
    {
        // The first 16 bytes are the SMPP header: length, command id, status and sequence number.
        ASSERT_GE(bytes.size(), 16u);
        smpp_parse_header(reinterpret_cast<const unsigned char *>(bytes.data()), &in.header);
        set(&in.data, bytes.substr(16));
        // Header-only PDUs have no body, so the body parse is skipped for them. An ASSERT failing
        // inside this helper ends only the helper, so callers then check `in` as far as it got.
        if (bytes.size() > 16)
            ASSERT_EQ(smpp_parse_data(cc, &in), 0);
        Buf again;
        ASSERT_EQ(smpp_op_encode(&in, &again.v, 34), 0);
        EXPECT_EQ(again.str(), bytes);
    }
};

// The tlv builders set the tag, the length and the matching union member. Which member libsmpp34
// packs is chosen by the length: 1, 2 or 4 bytes.
tlv_t tlv_u8(int tag, int v)
{
    tlv_t t{};
    t.tag = static_cast<uint16_t>(tag);
    t.length = 1;
    t.value.val08 = static_cast<uint8_t>(v);
    return t;
}

tlv_t tlv_u16(int tag, int v)
{
    tlv_t t{};
    t.tag = static_cast<uint16_t>(tag);
    t.length = 2;
    t.value.val16 = static_cast<uint16_t>(v);
    return t;
}

tlv_t tlv_u32(int tag, uint32_t v)
{
    tlv_t t{};
    t.tag = static_cast<uint16_t>(tag);
    t.length = 4;
    t.value.val32 = v;
    return t;
}

// The octet member must be large enough for `bytes`; this is not checked here.
tlv_t tlv_octets(int tag, const std::string &bytes)
{
    tlv_t t{};
    t.tag = static_cast<uint16_t>(tag);
    t.length = static_cast<uint16_t>(bytes.size());
    memcpy(t.value.octet, bytes.data(), bytes.size());
    return t;
}

// Puts copies of the TLVs into a record's list in this order (build_tlv
// adds at the front).
void add_tlvs(tlv_t **list, std::vector<tlv_t> tlvs)
{
    for (auto t = tlvs.rbegin(); t != tlvs.rend(); ++t)
        build_tlv(list, &*t);
}

// Finds a TLV in an unpacked list.
const tlv_t *find_tlv(const tlv_t *list, int tag)
{
    for (; list != nullptr; list = list->next)
        if (list->tag == tag)
            return list;
    return nullptr;
}

using Libsmpp34 = Fixture;

TEST_F(Libsmpp34, BindTransceiverBothWays)
{
    op.header.command_id = SMPP_BIND_TRANSCEIVER;
    op.header.trn = 1;
    set(&op.system_id, "esme01");
    set(&op.password, "secret");
    set(&op.system_type, "VMS");
    op.interface_version = 0x34;
    // The internal international/ISDN values reach libsmpp34 as ton 1 and npi 1, as checked below.
    op.addr_ton = HUX_ADDRTON_INTERNATIONAL;
    op.addr_npi = HUX_ADDRNPI_ISDN;
    set(&op.address_range, "^49");
    bind_transceiver_t b{};
    ASSERT_EQ(theirs_unpack(BIND_TRANSCEIVER, &b, ours()), 0);
    EXPECT_EQ(b.command_id, BIND_TRANSCEIVER);
    EXPECT_EQ(b.sequence_number, 1u);
    EXPECT_EQ(cstr(b.system_id), "esme01");
    EXPECT_EQ(cstr(b.password), "secret");
    EXPECT_EQ(cstr(b.system_type), "VMS");
    EXPECT_EQ(b.interface_version, 0x34);
    EXPECT_EQ(b.addr_ton, 1);
    EXPECT_EQ(b.addr_npi, 1);
    EXPECT_EQ(cstr(b.address_range), "^49");

    // Their bind: a decoded address_range waits in the option set and is
    // not written again, so the round trip holds for an empty range.
    bind_transceiver_t t{};
    t.command_id = BIND_TRANSCEIVER;
    t.sequence_number = 9;
    copy(t.system_id, "sys");
    copy(t.password, "pw");
    copy(t.system_type, "");
    t.interface_version = 0x34;
    t.addr_ton = 2;
    t.addr_npi = 8;
    copy(t.address_range, "");
    // Their ton 2 and npi 8 pass through our decoder unchanged and are written again byte for
    // byte.
    decode_and_reencode(theirs_pack(BIND_TRANSCEIVER, &t));
    EXPECT_EQ(str(&in.system_id), "sys");
    EXPECT_EQ(str(&in.password), "pw");
    EXPECT_EQ(in.interface_version, 0x34);
    EXPECT_EQ(in.addr_ton, 2);
    EXPECT_EQ(in.addr_npi, 8);
    EXPECT_EQ(in.header.trn, 9);
}

TEST_F(Libsmpp34, BindTransceiverRespBothWays)
{
    op.header.command_id = SMPP_BIND_TRANSCEIVER_RESP;
    op.header.trn = 1;
    set(&op.system_id, "SMSC");
    op.sc_interface_version = 0x34;
    bind_transceiver_resp_t r{};
    ASSERT_EQ(theirs_unpack(BIND_TRANSCEIVER_RESP, &r, ours()), 0);
    EXPECT_EQ(cstr(r.system_id), "SMSC");
    // We send sc_interface_version as a TLV, not as a body field, so it is looked up in their TLV
    // list.
    const tlv_t *t = find_tlv(r.tlv, TLVID_sc_interface_version);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->value.val08, 0x34);
    // Unpack allocates the TLV list; it is freed here before the record goes out of scope.
    destroy_tlv(r.tlv);

    bind_transceiver_resp_t p{};
    p.command_id = BIND_TRANSCEIVER_RESP;
    p.sequence_number = 4;
    copy(p.system_id, "center");
    // On the way back the TLV is read into the op field, which is what lets re-encoding reproduce
    // it.
    add_tlvs(&p.tlv, {tlv_u8(TLVID_sc_interface_version, 0x34)});
    std::string bytes = theirs_pack(BIND_TRANSCEIVER_RESP, &p);
    destroy_tlv(p.tlv);
    decode_and_reencode(bytes);
    EXPECT_EQ(str(&in.system_id), "center");
    EXPECT_EQ(in.sc_interface_version, 0x34);
}

TEST_F(Libsmpp34, SubmitSmWithTlvsBothWays)
{
    std::string text(160, 'm');
    op.header.command_id = SMPP_SUBMIT_SM;
    op.header.trn = 77;
    set(&op.service_type, "CMT");
    // Alphanumeric arrives as ton 5 on the wire. The 160-byte body fits short_message, so
    // sm_length is 160.
    op.sourceaddrton = HUX_ADDRTON_ALPHANUMERIC;
    op.sourceaddrnpi = HUX_ADDRNPI_UNKNOWN;
    set(&op.sourceaddr, "Shop");
    op.destaddrton = HUX_ADDRTON_INTERNATIONAL;
    op.destaddrnpi = HUX_ADDRNPI_ISDN;
    set(&op.destaddr, "4915112345678");
    op.esm_class = 0x40;
    op.protocol_id = 0;
    op.priority_flag = 1;
    set(&op.validity_period, "000001000000000R");
    op.registered_delivery = 1;
    op.data_coding = 0;
    set(&op.shortmessage, text);
    op.user_message_reference = 513;
    op.sourceport = 9200;
    op.sar_msg_ref_num = 0x1234;
    op.sar_total_segments = 3;
    op.sar_segment_seqnum = 2;
    submit_sm_t s{};
    ASSERT_EQ(theirs_unpack(SUBMIT_SM, &s, ours()), 0);
    EXPECT_EQ(s.sequence_number, 77u);
    EXPECT_EQ(cstr(s.service_type), "CMT");
    EXPECT_EQ(s.source_addr_ton, 5);
    EXPECT_EQ(cstr(s.source_addr), "Shop");
    EXPECT_EQ(s.dest_addr_ton, 1);
    EXPECT_EQ(s.dest_addr_npi, 1);
    EXPECT_EQ(cstr(s.destination_addr), "4915112345678");
    EXPECT_EQ(s.esm_class, 0x40);
    EXPECT_EQ(s.priority_flag, 1);
    EXPECT_EQ(cstr(s.validity_period), "000001000000000R");
    EXPECT_EQ(s.registered_delivery, 1);
    EXPECT_EQ(s.sm_length, 160);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s.short_message), s.sm_length), text);
    ASSERT_NE(find_tlv(s.tlv, TLVID_user_message_reference), nullptr);
    EXPECT_EQ(find_tlv(s.tlv, TLVID_user_message_reference)->value.val16, 513);
    EXPECT_EQ(find_tlv(s.tlv, TLVID_source_port)->value.val16, 9200);
    EXPECT_EQ(find_tlv(s.tlv, TLVID_sar_msg_ref_num)->value.val16, 0x1234);
    EXPECT_EQ(find_tlv(s.tlv, TLVID_sar_total_segments)->value.val08, 3);
    EXPECT_EQ(find_tlv(s.tlv, TLVID_sar_segment_seqnum)->value.val08, 2);
    destroy_tlv(s.tlv);

    submit_sm_t p{};
    p.command_id = SUBMIT_SM;
    p.sequence_number = 78;
    copy(p.service_type, "");
    p.source_addr_ton = 1;
    p.source_addr_npi = 1;
    copy(p.source_addr, "491700000");
    p.dest_addr_ton = 1;
    p.dest_addr_npi = 1;
    copy(p.destination_addr, "491711111");
    copy(p.schedule_delivery_time, "");
    copy(p.validity_period, "");
    p.registered_delivery = 1;
    // Coding 8 with "\0H\0i" checks that the body travels by sm_length and is not cut at its first
    // NUL.
    p.data_coding = 8;
    p.sm_length = 4;
    memcpy(p.short_message, "\x00H\x00i", 4);
    // In the order our encoder writes them, so the bytes can match.
    add_tlvs(&p.tlv, {tlv_u16(TLVID_destination_port, 2948), tlv_u16(TLVID_sar_msg_ref_num, 7),
                      tlv_u8(TLVID_sar_total_segments, 2), tlv_u8(TLVID_sar_segment_seqnum, 1)});
    std::string bytes = theirs_pack(SUBMIT_SM, &p);
    destroy_tlv(p.tlv);
    decode_and_reencode(bytes);
    EXPECT_EQ(str(&in.sourceaddr), "491700000");
    EXPECT_EQ(str(&in.destaddr), "491711111");
    EXPECT_EQ(in.data_coding, 8);
    EXPECT_EQ(str(&in.shortmessage), std::string("\0H\0i", 4));
    EXPECT_EQ(in.destport, 2948);
    EXPECT_EQ(in.sar_msg_ref_num, 7);
    EXPECT_EQ(in.sar_total_segments, 2);
    EXPECT_EQ(in.sar_segment_seqnum, 1);
}

TEST_F(Libsmpp34, DeliverSmReceiptBothWays)
{
    std::string receipt = "id:A1B2 sub:001 dlvrd:001 submit date:2601311200 done date:2601311201 stat:DELIVRD err:000";
    op.header.command_id = SMPP_DELIVER_SM;
    op.header.trn = 5;
    op.sourceaddrton = HUX_ADDRTON_INTERNATIONAL;
    op.sourceaddrnpi = HUX_ADDRNPI_ISDN;
    set(&op.sourceaddr, "4915112345678");
    op.destaddrton = HUX_ADDRTON_ALPHANUMERIC;
    op.destaddrnpi = HUX_ADDRNPI_UNKNOWN;
    set(&op.destaddr, "Shop");
    // esm_class 4 marks the message as a delivery receipt. message_state2 goes out as the
    // message_state TLV, and receipted_message_id keeps its trailing NUL.
    op.esm_class = 4;
    op.registered_delivery = 0;
    op.data_coding = 0;
    set(&op.shortmessage, receipt);
    op.message_state2 = 2;
    set(&op.receipted_message_id, std::string("A1B2\0", 5));
    set(&op.network_error_code, std::string("\x03\x00\x00", 3));
    deliver_sm_t d{};
    ASSERT_EQ(theirs_unpack(DELIVER_SM, &d, ours()), 0);
    EXPECT_EQ(cstr(d.source_addr), "4915112345678");
    EXPECT_EQ(cstr(d.destination_addr), "Shop");
    EXPECT_EQ(d.esm_class, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d.short_message), d.sm_length), receipt);
    ASSERT_NE(find_tlv(d.tlv, TLVID_message_state), nullptr);
    EXPECT_EQ(find_tlv(d.tlv, TLVID_message_state)->value.val08, 2);
    const tlv_t *id = find_tlv(d.tlv, TLVID_receipted_message_id);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(id->value.octet), id->length), std::string("A1B2\0", 5));
    const tlv_t *nec = find_tlv(d.tlv, TLVID_network_error_code);
    ASSERT_NE(nec, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(nec->value.octet), nec->length), std::string("\x03\0\0", 3));
    destroy_tlv(d.tlv);

    deliver_sm_t p{};
    p.command_id = DELIVER_SM;
    p.sequence_number = 6;
    copy(p.service_type, "");
    p.source_addr_ton = 1;
    p.source_addr_npi = 1;
    copy(p.source_addr, "4915112345678");
    p.dest_addr_ton = 0;
    p.dest_addr_npi = 0;
    copy(p.destination_addr, "1000");
    p.esm_class = 4;
    copy(p.schedule_delivery_time, "");
    copy(p.validity_period, "");
    p.sm_length = static_cast<uint8_t>(receipt.size());
    memcpy(p.short_message, receipt.data(), receipt.size());
    add_tlvs(&p.tlv, {tlv_u8(TLVID_message_state, 2), tlv_octets(TLVID_receipted_message_id, std::string("A1B2\0", 5)),
                      tlv_octets(TLVID_network_error_code, std::string("\x03\x00\x01", 3))});
    std::string bytes = theirs_pack(DELIVER_SM, &p);
    destroy_tlv(p.tlv);
    // Decoded by hand, without decode_and_reencode, because the re-encoded bytes are expected to
    // differ.
    smpp_parse_header(reinterpret_cast<const unsigned char *>(bytes.data()), &in.header);
    set(&in.data, bytes.substr(16));
    ASSERT_EQ(smpp_parse_data(cc, &in), 0);
    EXPECT_EQ(str(&in.sourceaddr), "4915112345678");
    EXPECT_EQ(str(&in.destaddr), "1000");
    EXPECT_EQ(in.esm_class, 4);
    EXPECT_EQ(str(&in.shortmessage), receipt);
    EXPECT_EQ(in.message_state2, 2);
    // The decoder drops the id's terminating NUL, so written again it goes
    // out without one: four bytes instead of five, all else the same.
    EXPECT_EQ(str(&in.receipted_message_id), "A1B2");
    EXPECT_EQ(str(&in.network_error_code), std::string("\x03\x00\x01", 3));
    Buf again;
    ASSERT_EQ(smpp_op_encode(&in, &again.v, 34), 0);
    std::string expected = bytes;
    // Finds the receipted_message_id TLV by its tag 0x001E and its old length 5. Its 9 bytes (4 of
    // tag and length, 5 of value) are replaced by 8 bytes: the length 4 and "A1B2".
    size_t at = expected.find(std::string("\x00\x1E\x00\x05", 4));
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 9,
                     std::string("\x00\x1E\x00\x04"
                                 "A1B2",
                                 8));
    // command_length is big-endian in the first four bytes, so losing one byte lowers its lowest
    // byte, index 3, by one.
    expected[3] = static_cast<char>(expected[3] - 1);
    EXPECT_EQ(again.str(), expected);
    // An id sent without its NUL makes the round trip exact.
    deliver_sm_t q{};
    // Starts from p's fixed fields but drops the pointer to p's TLV list, which was already
    // destroyed above.
    memcpy(&q, &p, sizeof q);
    q.tlv = nullptr;
    add_tlvs(&q.tlv, {tlv_u8(TLVID_message_state, 2), tlv_octets(TLVID_receipted_message_id, "A1B2")});
    bytes = theirs_pack(DELIVER_SM, &q);
    destroy_tlv(q.tlv);
    // `in` still holds the previous decode; clearing it keeps the old values out of the next
    // encode.
    smpp_op_clear(&in);
    decode_and_reencode(bytes);
}

TEST_F(Libsmpp34, QuerySmAndItsResponseBothWays)
{
    op.header.command_id = SMPP_QUERY_SM;
    op.header.trn = 11;
    set(&op.messageid, "A1B2");
    op.sourceaddrton = HUX_ADDRTON_INTERNATIONAL;
    op.sourceaddrnpi = HUX_ADDRNPI_ISDN;
    set(&op.sourceaddr, "4917");
    query_sm_t q{};
    ASSERT_EQ(theirs_unpack(QUERY_SM, &q, ours()), 0);
    EXPECT_EQ(cstr(q.message_id), "A1B2");
    EXPECT_EQ(q.source_addr_ton, 1);
    EXPECT_EQ(cstr(q.source_addr), "4917");

    query_sm_t pq{};
    pq.command_id = QUERY_SM;
    pq.sequence_number = 12;
    copy(pq.message_id, "xyz");
    pq.source_addr_ton = 0;
    pq.source_addr_npi = 0;
    copy(pq.source_addr, "");
    decode_and_reencode(theirs_pack(QUERY_SM, &pq));
    EXPECT_EQ(str(&in.messageid), "xyz");

    // `op` is reused for the response, so the query's fields are cleared before the response
    // fields are set.
    smpp_op_clear(&op);
    op.header.command_id = SMPP_QUERY_SM_RESP;
    op.header.trn = 11;
    set(&op.messageid, "A1B2");
    op.message_state = 2;
    op.error_code = 0x45;
    query_sm_resp_t r{};
    ASSERT_EQ(theirs_unpack(QUERY_SM_RESP, &r, ours()), 0);
    EXPECT_EQ(cstr(r.message_id), "A1B2");
    // We write an empty final_date, which libsmpp34 unpacks as "".
    EXPECT_EQ(cstr(r.final_date), "");
    EXPECT_EQ(r.message_state, 2);
    EXPECT_EQ(r.error_code, 0x45);

    // Decoded error codes and final dates live in the option set; only the
    // written-only slot goes out, so the bytes match for an empty date and
    // error code 0.
    query_sm_resp_t pr{};
    pr.command_id = QUERY_SM_RESP;
    pr.sequence_number = 13;
    copy(pr.message_id, "xyz");
    copy(pr.final_date, "");
    pr.message_state = 5;
    pr.error_code = 0;
    smpp_op_clear(&in);
    decode_and_reencode(theirs_pack(QUERY_SM_RESP, &pr));
    EXPECT_EQ(in.message_state, 5);
    EXPECT_EQ(hux_oh_getint(&in.oh, SMPP_FIELD_ERROR_CODE, -1), 0);
    // A non-empty date and a non-zero error code would not be written again, so this case checks
    // only the option set after decoding and does not re-encode.
    copy(pr.final_date, "260131120000000+");
    pr.error_code = 9;
    std::string bytes = theirs_pack(QUERY_SM_RESP, &pr);
    smpp_op_clear(&in);
    smpp_parse_header(reinterpret_cast<const unsigned char *>(bytes.data()), &in.header);
    set(&in.data, bytes.substr(16));
    ASSERT_EQ(smpp_parse_data(cc, &in), 0);
    EXPECT_STREQ(hux_oh_get(&in.oh, SMPP_FIELD_FINAL_DATE), "260131120000000+");
    EXPECT_EQ(hux_oh_getint(&in.oh, SMPP_FIELD_ERROR_CODE, -1), 9);
}

TEST_F(Libsmpp34, DataSmBothWays)
{
    op.header.command_id = SMPP_DATA_SM;
    op.header.trn = 21;
    set(&op.service_type, "WAP");
    op.sourceaddrton = HUX_ADDRTON_INTERNATIONAL;
    op.sourceaddrnpi = HUX_ADDRNPI_ISDN;
    set(&op.sourceaddr, "4917");
    op.destaddrton = HUX_ADDRTON_INTERNATIONAL;
    op.destaddrnpi = HUX_ADDRNPI_ISDN;
    set(&op.destaddr, "4918");
    op.esm_class = 0;
    op.registered_delivery = 1;
    op.data_coding = 4;
    set(&op.message_payload, std::string(300, 'p'));
    op.destport = 2948;
    op.source_network_type = 1;
    op.qos_time_to_live = 3600;
    data_sm_t d{};
    ASSERT_EQ(theirs_unpack(DATA_SM, &d, ours()), 0);
    EXPECT_EQ(cstr(d.service_type), "WAP");
    EXPECT_EQ(cstr(d.destination_addr), "4918");
    EXPECT_EQ(d.data_coding, 4);
    const tlv_t *payload = find_tlv(d.tlv, TLVID_message_payload);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(payload->value.octet), payload->length),
              std::string(300, 'p'));
    EXPECT_EQ(find_tlv(d.tlv, TLVID_destination_port)->value.val16, 2948);
    EXPECT_EQ(find_tlv(d.tlv, TLVID_source_network_type)->value.val08, 1);
    // qos_time_to_live is a 4-byte TLV, read through val32.
    EXPECT_EQ(find_tlv(d.tlv, TLVID_qos_time_to_live)->value.val32, 3600u);
    destroy_tlv(d.tlv);

    // source_network_type comes back through the option set, which writes
    // it after the slot TLVs and before the time to live.
    data_sm_t p{};
    p.command_id = DATA_SM;
    p.sequence_number = 22;
    copy(p.service_type, "");
    p.source_addr_ton = 1;
    p.source_addr_npi = 1;
    copy(p.source_addr, "4917");
    p.dest_addr_ton = 1;
    p.dest_addr_npi = 1;
    copy(p.destination_addr, "4918");
    p.registered_delivery = 1;
    add_tlvs(&p.tlv, {tlv_octets(TLVID_message_payload, "hello"), tlv_u16(TLVID_source_port, 1),
                      tlv_u8(TLVID_source_network_type, 2), tlv_u32(TLVID_qos_time_to_live, 60)});
    std::string bytes = theirs_pack(DATA_SM, &p);
    destroy_tlv(p.tlv);
    decode_and_reencode(bytes);
    EXPECT_EQ(str(&in.message_payload), "hello");
    EXPECT_EQ(in.sourceport, 1);
    EXPECT_EQ(in.qos_time_to_live, 60);
    // source_network_type is not a slot on the op. It is kept as a one-byte value in the option
    // set.
    EXPECT_EQ(hux_oh_get_slice(&in.oh, SMPP_TLV_SOURCE_NETWORK_TYPE).len, 1);
}

TEST_F(Libsmpp34, HeaderOnlyPdusBothWays)
{
    struct Case {
        uint32_t id;
        int status;
    } cases[] = {{SMPP_ENQUIRE_LINK, 0},
                 {SMPP_ENQUIRE_LINK_RESP, 0},
                 {SMPP_UNBIND, 0},
                 {SMPP_UNBIND_RESP, 0},
                 {SMPP_GENERIC_NACK, 3}};
    for (const auto &c : cases) {
        // Both records are reset in every round, so one PDU type's header cannot carry into the
        // next.
        smpp_op_clear(&op);
        op.header.command_id = c.id;
        op.header.command_status = c.status;
        op.header.trn = 99;
        // All four share the header-only layout.
        generic_nack_t g{};
        ASSERT_EQ(theirs_unpack(c.id, &g, ours()), 0) << std::hex << c.id;
        // 16 is the bare header, so no body or TLV was written.
        EXPECT_EQ(g.command_length, 16u);
        EXPECT_EQ(g.command_id, c.id);
        EXPECT_EQ(g.command_status, static_cast<uint32_t>(c.status));
        EXPECT_EQ(g.sequence_number, 99u);

        generic_nack_t p{};
        p.command_id = c.id;
        p.command_status = static_cast<uint32_t>(c.status);
        p.sequence_number = 100;
        smpp_op_clear(&in);
        decode_and_reencode(theirs_pack(c.id, &p));
        EXPECT_EQ(in.header.command_id, c.id);
        EXPECT_EQ(in.header.command_status, c.status);
        EXPECT_EQ(in.header.trn, 100);
        // datalen 0 shows the decoder saw no body, so decode_and_reencode skipped smpp_parse_data.
        EXPECT_EQ(in.header.datalen, 0);
    }
}

}  // namespace
