// OIS encoder and parameter-table decoder on byte strings.
#include <gtest/gtest.h>

#include <string>

#include "ois.h"
#include "testutil.h"

namespace {

// Turns two-digit hex pairs into raw bytes and skips spaces, so "0A FF" gives the bytes 0x0A and
// 0xFF. Adjacent literals such as "15 00" "02" join into "15 0002", which still parses pair by
// pair. Because the loop needs i + 1 < size, a lone trailing digit is dropped.
std::string hex(const std::string &text)
{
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

// Builds the string from vbuf_length rather than from a terminator, so embedded NUL bytes survive
// the comparison; the validity-period tests depend on this.
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }

// Starts v over with vbuf_init and appends s with its full size, NULs included, so v holds exactly
// s afterwards.
void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// Pairs ois_op_init in the constructor with ois_op_clear in the destructor, and copying is deleted
// so each record is cleared once. operator-> reaches the fields, and .op is passed where a pointer
// is needed.
struct Op {
    ois_op_t op;
    Op() { ois_op_init(&op); }
    ~Op() { ois_op_clear(&op); }
    Op(const Op &) = delete;
    Op &operator=(const Op &) = delete;
    ois_op_t *operator->() { return &op; }
};

// Besides returning the bytes, ois_encode_pdu writes the body length into op->header.datalen,
// which several tests check after calling this.
std::string encode(ois_op_t *op)
{
    Buf out;
    ois_encode_pdu(op, &out.v);
    return out.str();
}

// Parses a whole PDU into op as the reader would: 0 or negative.
int decode(const std::string &pdu, ois_op_t *op)
{
    // Fails with -1 before ois_parse_header can read past a buffer shorter than a header.
    if (pdu.size() < OIS_HEADER_LEN)
        return -1;
    int rc = ois_parse_header(&op->header, nullptr, reinterpret_cast<const unsigned char *>(pdu.data()));
    if (rc < 0)
        return rc;
    set(&op->data, pdu.substr(OIS_HEADER_LEN));
    // Everything after the header becomes the body, whatever length the header states. A negative
    // result passes through unchanged, and any other result becomes 0.
    rc = ois_parse_data(nullptr, op, vbuf_notnull(&op->data));
    return rc < 0 ? rc : 0;
}

// A submit with only its code set still encodes every field from its initial value: the 10-byte
// header and a 21-byte body. Byte 8 of the header is 0x15, which is 21.
TEST(OisEncode, SubmitWithInitialValues)
{
    Op op;
    op->header.zuv_op = OIS_SUBMITSM;
    std::string pdu = encode(&op.op);
    EXPECT_EQ(pdu, hex("00 00 00 00 00 00 00 00 15 00"
                       "02 00 00 00 00 00 00 00 FF 02 00 00 00 00 FF FF FF FF 00 FF FF"));
    EXPECT_EQ(op->header.datalen, 21);
}

// Multi-byte values go out low byte first, so trn 0x01020304 appears as 04 03 02 01 and sme_ref_no
// 0x0A0B0C0D as 0D 0C 0B 0A. sub_logical_sme_number 0x12345 is kept as its low two bytes, 45 23.
TEST(OisEncode, SubmitFields)
{
    Op op;
    op->header.zuv_op = OIS_SUBMITSM;
    op->header.trn = 0x01020304;
    set(&op->msisdn, "4917");
    op->dest_addr_ton = HUX_ADDRTON_INTERNATIONAL;
    op->dest_addr_npi = 1;
    op->dup_msg_behavior = 1;
    op->sme_ref_no = 0x0A0B0C0D;
    op->priority = 0;
    set(&op->orig_addr, "AB");
    op->orig_addr_ton = HUX_ADDRTON_ALPHANUMERIC;
    op->orig_addr_npi = 0;
    op->vp_type = 2;
    op->vp_relative = 167;
    op->dcs = 0;
    op->status_report_request = 1;
    op->protocol_id = 0;
    op->submission_options = 0x102;
    op->sm_text_size_c = 2;
    set(&op->sm_text, "Hi");
    op->sub_logical_sme_number = 0x12345;
    EXPECT_EQ(encode(&op.op), hex("04 03 02 01 00 00 00 00 1E 00"
                                  "06 90 01 34 39 31 37 01 0D 0C 0B 0A 00 04 D0 00 41 42 02 A7 00 01 00 02 02 02 48 69"
                                  "45 23"));
    // The extended submit ends with the four-byte indicator instead.
    op->header.zuv_op = OIS_EXTSUBMITSM;
    op->optional_field_ind = 7;
    std::string ext = encode(&op.op);
    EXPECT_EQ(ext.substr(ext.size() - 4), hex("07 00 00 00"));
    // The 30-byte plain body loses the 2-byte trailing field and gains the 4-byte indicator: 30 -
    // 2 + 4 = 32.
    EXPECT_EQ(op->header.datalen, 32);
}

// The address length byte counts the address bytes plus 2 and is capped at 255. A 253-byte address
// gives 255, and longer ones are cut to 253 bytes. The text length byte is the text size capped at
// 255, and an empty address still gives 2.
TEST(OisEncode, AddressAndTextLimits)
{
    struct Case {
        size_t addr;
        size_t text;
        int lenbyte;
        int textbyte;
    } cases[] = {{253, 255, 255, 255}, {254, 256, 255, 255}, {1000, 1000, 255, 255}, {0, 0, 2, 0}};
    for (const auto &c : cases) {
        Op op;
        op->header.zuv_op = OIS_SUBMITSM;
        set(&op->msisdn, std::string(c.addr, '1'));
        set(&op->sm_text, std::string(c.text, 't'));
        std::string body = encode(&op.op).substr(OIS_HEADER_LEN);
        EXPECT_EQ(static_cast<unsigned char>(body[0]), c.lenbyte) << c.addr;
        // The length byte and the bytes it counts, then the fixed-width fields up to the text
        // length byte. With an empty address, lenbyte is 2 and textat is 3 + 15 = 18. The body is
        // then 18 + 1 + 0 + 2 = 21, as in the first test.
        size_t textat = (c.lenbyte + 1) + 1 + 4 + 1 + 3 + 1 + 5;
        EXPECT_EQ(static_cast<unsigned char>(body[textat]), c.textbyte) << c.text;
        EXPECT_EQ(body.size(), textat + 1 + c.textbyte + 2) << c.addr;
    }
}

// Each time is cut or NUL-padded to exactly 14 bytes. A 10-byte accept time gets 4 NULs, and an
// empty invoke time gets 14. A 17-byte one keeps its first 14, and "x" gets 13 NULs.
TEST(OisEncode, DeliverTimesAreExactly14Bytes)
{
    struct Case {
        std::string accept;
        std::string invoke;
        std::string tail;
    } cases[] = {
        {"20260131120000", "20260131120001", "2026013112000020260131120001"},
        {"2026013112", "", "2026013112" + std::string(4 + 14, '\0')},
        {"20260131120000999", "x", "20260131120000x" + std::string(13, '\0')},
    };
    for (const auto &c : cases) {
        Op op;
        op->header.zuv_op = OIS_DELIVERSM;
        op->header.result = 0;
        op->header.operation = OIS_DELIVERSM;
        set(&op->msisdn, "1");
        op->smsc_ref_no = 5;
        set(&op->orig_addr, "2");
        op->dcs = 8;
        op->protocol_id = 0;
        op->additional_info = 0;
        op->sm_text_size_c = 1;
        set(&op->sm_text, "x");
        set(&op->accept_time, c.accept);
        set(&op->invoke_time, c.invoke);
        std::string body = encode(&op.op).substr(OIS_HEADER_LEN);
        // Only the two time fields differ between cases; the bytes in front of them are the same
        // each time.
        EXPECT_EQ(body, hex("03 00 00 31 05 00 00 00 03 00 00 32 08 00 00 01 01 78") + c.tail) << c.accept;
    }
}

// A user name over 16 bytes is cut to 16 and encodes like one of exactly 16, behind a length byte
// of 0x10. The password follows with no length of its own.
TEST(OisEncode, LoginAndResponses)
{
    Op op;
    op->header.zuv_op = OIS_LOGIN;
    op->header.operation = OIS_LOGIN;
    set(&op->username, std::string(20, 'u'));
    set(&op->password, "secret");
    EXPECT_EQ(encode(&op.op).substr(OIS_HEADER_LEN), hex("10") + std::string(16, 'u') + "secret");
    set(&op->username, std::string(16, 'u'));
    EXPECT_EQ(encode(&op.op).substr(OIS_HEADER_LEN), hex("10") + std::string(16, 'u') + "secret");
    // A password the 16-bit body length cannot count is cut where it still can.
    set(&op->username, "u");
    set(&op->password, std::string(70000, 'p'));
    // With a 70000-byte password the body stops at 0xFFFF = 65535 bytes, the most the 16-bit
    // length can carry.
    EXPECT_EQ(encode(&op.op).size(), static_cast<size_t>(OIS_HEADER_LEN + 0xFFFF));
    EXPECT_EQ(op->header.datalen, 0xFFFF);

    struct Case {
        int zuv_op;
        int result;
        std::string body;
    } cases[] = {
        {OIS_SUBMITSM_RESP, 0, "00 09 00 00 00 3230323630313331313230303030"},
        {OIS_SUBMITSM_RESP, 3, "03"},
        {OIS_EXTSUBMITSM_RESP, 0, "00 09 00 00 00 3230323630313331313230303030"},
        {OIS_DELIVERSM_RESP, 0, "00"},
        {OIS_DELIVERSM_RESP, -1, "FF"},
        {OIS_LOGIN_RESP, 1, "01"},
        {OIS_LOGIN_RESP, -1, ""},
        {OIS_DELETESM, 0, ""},
        {-1, 0, ""},
        {300, 0, ""},
    };
    for (const auto &c : cases) {
        Op r;
        r->header.zuv_op = c.zuv_op;
        // The int8_t cast makes -1 the byte FF, as the deliver response case shows.
        r->result = static_cast<int8_t>(c.result);
        r->smsc_ref_no = 9;
        set(&r->accept_time, "2026013112000099");
        // For a submit response, result 0 adds the reference as 4 bytes and the 16-byte accept
        // time cut to 14; a nonzero result sends the result byte alone. A login response with -1,
        // a delete, and codes -1 and 300 give an empty body.
        EXPECT_EQ(encode(&r.op).substr(OIS_HEADER_LEN), hex(c.body)) << c.zuv_op << " " << c.result;
    }
}

// Bytes 4 and 5 carry header.result and header.operation as set, and bytes 8 and 9 the body length
// of 1, low byte first.
TEST(OisEncode, HeaderBytes)
{
    Op op;
    op->header.trn = 0xFFFFFFFF;
    op->header.result = 1;
    op->header.operation = 9;
    op->header.zuv_op = OIS_DELIVERSM_RESP;
    op->result = 0;
    EXPECT_EQ(encode(&op.op), hex("FF FF FF FF 01 09 00 00 01 00 00"));
}

// ---- decoding ----

TEST(OisDecode, SubmitRoundTrip)
{
    // Fields with a slot of their own come back in the slot. Those without one, such as the
    // reference, duplicate behaviour and sub logical number, appear only in the option set, so the
    // getint default of -1 would mean missing.
    Op op;
    op->header.zuv_op = OIS_SUBMITSM;
    op->header.trn = 77;
    set(&op->msisdn, "4917");
    op->dest_addr_ton = HUX_ADDRTON_INTERNATIONAL;
    op->dest_addr_npi = 1;
    op->dup_msg_behavior = 2;
    op->sme_ref_no = 1234;
    op->priority = 1;
    set(&op->orig_addr, "Shop");
    op->orig_addr_ton = HUX_ADDRTON_ALPHANUMERIC;
    op->orig_addr_npi = 0;
    op->vp_type = 2;
    op->vp_relative = 167;
    op->dcs = 4;
    op->status_report_request = 1;
    op->protocol_id = 0;
    op->submission_options = 3;
    op->sm_text_size_c = 5;
    set(&op->sm_text, "hello");
    op->sub_logical_sme_number = 6;
    std::string pdu = encode(&op.op);
    Op in;
    ASSERT_EQ(decode(pdu, &in.op), 0);
    EXPECT_EQ(in->header.trn, 77u);
    EXPECT_EQ(in->header.zuv_op, OIS_SUBMITSM);
    EXPECT_EQ(str(&in->msisdn), "4917");
    EXPECT_EQ(in->dest_addr_ton, 1);
    EXPECT_EQ(in->dest_addr_npi, 1);
    EXPECT_EQ(str(&in->orig_addr), "Shop");
    EXPECT_EQ(in->orig_addr_ton, 5);
    EXPECT_EQ(in->orig_addr_npi, 0);
    EXPECT_EQ(in->priority, 1);
    EXPECT_EQ(in->vp_type, 2);
    EXPECT_EQ(in->vp_relative, 167);
    EXPECT_EQ(in->dcs, 4);
    EXPECT_EQ(in->status_report_request, 1);
    EXPECT_EQ(in->submission_options, 3);
    EXPECT_EQ(in->sm_text_size_c, 5);
    EXPECT_EQ(str(&in->sm_text), "hello");
    // Fields without a slot of their own wait in the option set.
    EXPECT_EQ(hux_oh_getint(&in->oh, OIS_KEY_SMEREFNO, -1), 1234);
    EXPECT_EQ(hux_oh_getint(&in->oh, OIS_KEY_DUPMSGBEHAVIOR, -1), 2);
    EXPECT_EQ(hux_oh_getint(&in->oh, OIS_KEY_SUBLOGICALSMENUMBER, -1), 6);
}

// Decoding puts the times into the option set and leaves the accept_time slot empty, although the
// encoder writes its times from the slots.
TEST(OisDecode, DeliverLoginAndResponses)
{
    Op in;
    std::string deliver = hex("01 00 00 00 00 09 00 00 2E 00"
                              "03 90 01 31 05 00 00 00 03 00 00 32 08 00 00 01 01 78") +
                          "20260131120000" + "20260131120001";
    ASSERT_EQ(decode(deliver, &in.op), 0);
    EXPECT_EQ(str(&in->msisdn), "1");
    EXPECT_EQ(in->dest_addr_ton, 1);
    EXPECT_EQ(in->dest_addr_npi, 1);
    EXPECT_EQ(in->smsc_ref_no, 5u);
    EXPECT_EQ(in->dcs, 8);
    EXPECT_EQ(in->additional_info, 0);
    EXPECT_EQ(str(&in->sm_text), "x");
    EXPECT_STREQ(hux_oh_get(&in->oh, OIS_KEY_ACCEPTTIME), "20260131120000");
    EXPECT_STREQ(hux_oh_get(&in->oh, OIS_KEY_INVOKETIME), "20260131120001");
    EXPECT_EQ(str(&in->accept_time), "");

    Op login;
    // The name length byte 03 takes "abc", and the rest of the body becomes the password.
    ASSERT_EQ(decode(hex("02 00 00 00 00 0D 00 00 0A 00 03") + "abcsecret", &login.op), 0);
    EXPECT_EQ(str(&login->username), "abc");
    EXPECT_EQ(str(&login->password), "secret");

    Op resp;
    // Header byte 4 set to 01 with operation 00 gives SUBMITSM_RESP. Result 0 is followed by the
    // reference and the accept time, which goes into the option set.
    ASSERT_EQ(decode(hex("03 00 00 00 01 00 00 00 13 00 00 09 00 00 00") + "20260131120000", &resp.op), 0);
    EXPECT_EQ(resp->header.zuv_op, OIS_SUBMITSM_RESP);
    EXPECT_EQ(resp->result, 0);
    EXPECT_EQ(resp->smsc_ref_no, 9u);
    EXPECT_STREQ(hux_oh_get(&resp->oh, OIS_KEY_ACCEPTTIME), "20260131120000");
    Op failed;
    // A nonzero result byte makes the body that byte alone.
    ASSERT_EQ(decode(hex("03 00 00 00 01 0F 00 00 01 00 05"), &failed.op), 0);
    EXPECT_EQ(failed->header.zuv_op, OIS_EXTSUBMITSM_RESP);
    EXPECT_EQ(failed->result, 5);
    Op empty;
    // An empty response body leaves result at -1, the value it has after init.
    ASSERT_EQ(decode(hex("03 00 00 00 01 09 00 00 00 00"), &empty.op), 0);
    EXPECT_EQ(empty->result, -1);
    Op lresp;
    ASSERT_EQ(decode(hex("03 00 00 00 01 0D 00 00 01 00 00"), &lresp.op), 0);
    EXPECT_EQ(lresp->result, 0);
}

TEST(OisDecode, ValidityPeriodKinds)
{
    // Header byte 8 is 00 in this prefix, so each case writes its body size there. Only that one
    // byte is set, so the body must stay under 256 bytes.
    std::string head = hex("00 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 01 02 00 00");
    std::string tail = hex("00 00 00 00 00 00 00 00 00");
    Op abs;
    std::string pdu = head + hex("01") + "20260131120000" + tail;
    pdu[8] = static_cast<char>(pdu.size() - OIS_HEADER_LEN);
    // Type 1 is followed by 14 bytes, which are stored under OIS_KEY_VPABS; type 0 has no period
    // bytes at all.
    ASSERT_EQ(decode(pdu, &abs.op), 0);
    EXPECT_EQ(abs->vp_type, 1);
    EXPECT_STREQ(hux_oh_get(&abs->oh, OIS_KEY_VPABS), "20260131120000");
    Op none;
    pdu = head + hex("00") + tail;
    pdu[8] = static_cast<char>(pdu.size() - OIS_HEADER_LEN);
    ASSERT_EQ(decode(pdu, &none.op), 0);
    EXPECT_EQ(none->vp_type, 0);
}

// An absolute validity period is 14 bytes behind its type byte, as the
// reader takes it: a decoded submit encodes to the bytes it came from.
TEST(OisDecode, AbsoluteValidityRoundTrip)
{
    // Every field as its slot gives it back: addresses with TON 1, NPI 1.
    std::string head = hex("00 00 00 00 00 00 00 00 00 00 02 90 01 00 00 00 00 00 01 02 90 01 01");
    std::string tail = hex("00 01 00 00 02 02 48 69 FF FF");
    // Digits, digits with NUL padding, and all NULs must survive decode and encode byte for byte,
    // which needs the period stored with its length.
    const std::string cases[] = {"20260131120000", std::string("260131\0\0\0\0\0\0\0\0", 14), std::string(14, '\0')};
    for (const auto &vpabs : cases) {
        SCOPED_TRACE(vpabs.c_str());
        std::string pdu = head + vpabs + tail;
        pdu[8] = static_cast<char>(pdu.size() - OIS_HEADER_LEN);
        Op in;
        ASSERT_EQ(decode(pdu, &in.op), 0);
        EXPECT_EQ(in->vp_type, 1);
        EXPECT_EQ(str(hux_oh_get_vbuf(&in->oh, OIS_KEY_VPABS)), vpabs);
        EXPECT_EQ(str(&in->sm_text), "Hi");
        // The encoder takes the absolute period from the option set, so a decoded record
        // reproduces its PDU exactly.
        EXPECT_EQ(encode(&in.op), pdu);
    }
}

// From a record: the VPABS option cut or padded with NULs to 14 bytes.
TEST(OisEncode, AbsoluteValidityIs14Bytes)
{
    // A missing or empty option becomes 14 NULs, and a shorter one is padded. A 15-byte one loses
    // its last byte.
    struct Case {
        const char *what;
        bool set;
        std::string vpabs;
        std::string wire;
    } cases[] = {
        {"none", false, "", std::string(14, '\0')},
        {"empty", true, "", std::string(14, '\0')},
        {"short", true, "260131", std::string("260131\0\0\0\0\0\0\0\0", 14)},
        {"14", true, "20260131120000", "20260131120000"},
        {"15", true, "202601311200009", "20260131120000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Op op;
        op->header.zuv_op = OIS_SUBMITSM;
        op->vp_type = 1;
        if (c.set)
            hux_option_add2(&op->oh, OIS_KEY_VPABS, c.vpabs.data(), static_cast<int>(c.vpabs.size()));
        std::string body = encode(&op.op).substr(OIS_HEADER_LEN);
        // Both empty addresses, DUPMSGBEHAVIOR, SMEREFNO and PRIORITY come first.
        ASSERT_EQ(body.size(), 21u + 14u);
        // Byte 12 is the validity type, and the period fills bytes 13 to 26.
        EXPECT_EQ(body[12], 1);
        EXPECT_EQ(body.substr(13, 14), c.wire);
        EXPECT_EQ(op->header.datalen, 35);
    }
}

// With the prefix's length fields at zero, the text is read up to its first NUL, giving "abc", and
// the 28 bytes after it do not cause a failure. With no NUL before the end of the body, decode
// returns -1.
TEST(OisDecode, TextOfLengthZeroReadsToNul)
{
    std::string head = hex("00 00 00 00 00 09 00 00 00 00 02 00 00 00 00 00 00 02 00 00 00 00 00 00 00");
    Op found;
    std::string pdu = head + std::string("abc\0", 4) + std::string(28, 'T');
    pdu[8] = static_cast<char>(pdu.size() - OIS_HEADER_LEN);
    ASSERT_EQ(decode(pdu, &found.op), 0);
    EXPECT_EQ(str(&found->sm_text), "abc");
    Op missing;
    pdu = head + "abc";
    pdu[8] = static_cast<char>(pdu.size() - OIS_HEADER_LEN);
    EXPECT_EQ(decode(pdu, &missing.op), -1);
}

// Byte 5 is overwritten with each code, and result byte 0 keeps zuv_op equal to it. The FF FF FF
// body is ignored: the result is 0, no options are set and dcs stays 0.
TEST(OisDecode, NotDecoded)
{
    // An extended submit is taken without its body; so is any other code.
    for (int op : {int{OIS_EXTSUBMITSM}, int{OIS_DELETESM}, 12, 200}) {
        Op in;
        std::string pdu = hex("00 00 00 00 00 00 00 00 03 00 FF FF FF");
        pdu[5] = static_cast<char>(op);
        ASSERT_EQ(decode(pdu, &in.op), 0) << op;
        EXPECT_EQ(in->header.zuv_op, op);
        EXPECT_EQ(hux_oh_noptions(&in->oh), 0);
        EXPECT_EQ(in->dcs, 0);
    }
    Op big;
    // Result byte 1 with operation 0xFF gives zuv_op 355, which is 100 + 255, a code with no name.
    ASSERT_EQ(decode(hex("00 00 00 00 01 FF 00 00 00 00"), &big.op), 0);
    EXPECT_EQ(big->header.zuv_op, 355);
    EXPECT_STREQ(ois_opname(big->header.zuv_op), "UNKNOWN");
}

// Each case fails at its own check with -1, except the last one.
TEST(OisDecode, MalformedInput)
{
    struct Case {
        const char *what;
        std::string pdu;
        int rc;
    } cases[] = {
        {"result byte 2", hex("00 00 00 00 02 00 00 00 00 00"), -1},
        {"result byte FF", hex("00 00 00 00 FF 0D 00 00 00 00"), -1},
        {"address length 1", hex("00 00 00 00 00 00 00 00 02 00 01 00"), -1},
        {"address length 0", hex("00 00 00 00 00 00 00 00 01 00 00"), -1},
        {"address longer than the body", hex("00 00 00 00 00 00 00 00 03 00 05 90 01"), -1},
        {"empty submit", hex("00 00 00 00 00 00 00 00 00 00"), -1},
        {"short number", hex("00 00 00 00 00 00 00 00 05 00 02 00 00 00 01"), -1},
        {"login name longer than the body", hex("00 00 00 00 00 0D 00 00 03 00 05 61 62"), -1},
        {"login password short", hex("00 00 00 00 00 0D 00 00 05 00 01 61 62 63 64"), -1},
        {"submit response cut in the reference", hex("00 00 00 00 01 00 00 00 03 00 00 01 02"), -1},
        // A four-byte value read as negative is itself the failure result.
        {"deliver reference with its top bit set", hex("00 00 00 00 00 09 00 00 07 00 02 00 00 01 02 03 80"),
         static_cast<int>(0x80030201u)},
    };
    for (const auto &c : cases) {
        Op in;
        EXPECT_EQ(decode(c.pdu, &in.op), c.rc) << c.what;
    }
    // The negative reference is stored before the table gives up.
    Op in;
    // The zero-digit address is read, then the four bytes 01 02 03 80 become 0x80030201. That
    // value is stored in smsc_ref_no and, read as an int, is negative, so it is returned as the
    // failure.
    EXPECT_LT(decode(hex("00 00 00 00 00 09 00 00 07 00 02 00 00 01 02 03 80"), &in.op), 0);
    EXPECT_EQ(in->smsc_ref_no, 0x80030201u);
    EXPECT_EQ(str(&in->msisdn), "");
}

// An address or a fixed-length text that ends with the body is read; one
// byte more fails and stores nothing of it.
TEST(OisDecode, FieldsAtTheEndOfTheBody)
{
    // The submit keeps an address that ended exactly at the body's end even though its next field
    // then fails. A login password is read as exactly 6 bytes: 6 bytes succeed, and 5 fail and
    // leave the password empty.
    struct Case {
        const char *what;
        int zuv_op;
        std::string body;
        int rc;
        std::string msisdn, password;
    } cases[] = {
        // The address is read, then the submit's next field is missing.
        {"address ends with the body", OIS_SUBMITSM, hex("03 90 01 41"), -1, "A", ""},
        {"address one byte past it", OIS_SUBMITSM, hex("03 90 01"), -1, "", ""},
        {"password of 6 bytes", OIS_LOGIN, hex("01 61 62 63 64 65 66 67"), 0, "", "bcdefg"},
        {"password of 5 bytes", OIS_LOGIN, hex("01 61 62 63 64 65 66"), -1, "", ""},
    };
    for (const auto &c : cases) {
        std::string pdu = hex("00 00 00 00 00 00 00 00 00 00") + c.body;
        pdu[5] = static_cast<char>(c.zuv_op);
        pdu[8] = static_cast<char>(c.body.size());
        Op in;
        EXPECT_EQ(decode(pdu, &in.op), c.rc) << c.what;
        EXPECT_EQ(str(&in->msisdn), c.msisdn) << c.what;
        EXPECT_EQ(str(&in->password), c.password) << c.what;
    }
    // The address row alone: its bytes up to the end of the body decode.
    const ois_param_t table[] = {{OIS_KEY_MSISDN, OIS_TYPE_ADDRESS, 0}, {-1, 0, 0}};
    // ois_parse_params returns the 4 bytes it consumed. When the address runs one byte short, it
    // returns -1 and leaves both msisdn and its TON untouched.
    for (const auto &[body, rc] : {std::pair{hex("03 90 01 41"), 4}, std::pair{hex("03 90 01"), -1}}) {
        Op in;
        EXPECT_EQ(ois_parse_params(table, &in.op, body.data(), static_cast<int>(body.size())), rc) << body.size();
        EXPECT_EQ(str(&in->msisdn), rc > 0 ? "A" : "") << body.size();
        EXPECT_EQ(in->dest_addr_ton, rc > 0 ? HUX_ADDRTON_INTERNATIONAL : HUX_ADDRTON_NOT_SET) << body.size();
    }
}

TEST(OisDecode, AddressRowOnlyForTheTwoAddresses)
{
    // An ADDRESS row under any key but the two address keys makes the parse fail. The same bytes
    // under a NUMBER row of width 3 give 0, not a failure.
    const ois_param_t table[] = {{OIS_KEY_SMTEXT, OIS_TYPE_ADDRESS, 0}, {-1, 0, 0}};
    Op in;
    std::string body = hex("03 00 00 41");
    EXPECT_EQ(ois_parse_params(table, &in.op, body.data(), static_cast<int>(body.size())), -1);
    const ois_param_t numbers[] = {{OIS_KEY_DCS, OIS_TYPE_NUMBER, 3}, {-1, 0, 0}};
    EXPECT_EQ(ois_parse_params(numbers, &in.op, body.data(), static_cast<int>(body.size())), 0);
}

// The named codes are 0 to 16 and 100 to 116 with holes such as 12 and 112. Field names run from 1
// to 68, and anything outside gives a null pointer.
TEST(OisNames, AnyCodeAnyKey)
{
    EXPECT_STREQ(ois_opname(0), "SUBMITSM");
    EXPECT_STREQ(ois_opname(16), "EXTSTATUSREPORT");
    EXPECT_STREQ(ois_opname(12), "UNKNOWN");
    EXPECT_STREQ(ois_opname(17), "UNKNOWN");
    EXPECT_STREQ(ois_opname(99), "UNKNOWN");
    EXPECT_STREQ(ois_opname(100), "SUBMITSM_RESP");
    EXPECT_STREQ(ois_opname(112), "UNKNOWN");
    EXPECT_STREQ(ois_opname(113), "LOGIN_RESP");
    EXPECT_STREQ(ois_opname(116), "EXTSTATUSREPORT_RESP");
    EXPECT_STREQ(ois_opname(117), "UNKNOWN");
    EXPECT_STREQ(ois_opname(-1), "UNKNOWN");
    EXPECT_STREQ(ois_opname(355), "UNKNOWN");
    EXPECT_EQ(ois_fieldname(0), nullptr);
    EXPECT_STREQ(ois_fieldname(1), "ACCEPTTIME");
    EXPECT_STREQ(ois_fieldname(40), "SMTEXT");
    EXPECT_STREQ(ois_fieldname(68), "DESTADDRNPI");
    EXPECT_EQ(ois_fieldname(69), nullptr);
    EXPECT_EQ(ois_fieldname(-5), nullptr);
}

// Clearing twice in a row must be harmless, and a re-init after clearing restores zuv_op -1 and an
// empty text.
TEST(OisRecord, ClearReleasesAndMayRepeat)
{
    ois_op_t op;
    ois_op_init(&op);
    set(&op.sm_text, std::string(2000, 't'));
    set(&op.username, std::string(100, 'u'));
    hux_option_addint(&op.oh, OIS_KEY_SMEREFNO, 3);
    ois_op_clear(&op);
    ois_op_clear(&op);
    ois_op_init(&op);
    EXPECT_EQ(op.header.zuv_op, -1);
    EXPECT_EQ(vbuf_length(&op.sm_text), 0);
    ois_op_clear(&op);
}

}  // namespace
