// Outgoing SMPP: the bytes each builder puts on the wire, the operation the
// session chooses for a message, refusals and write failures. The hooks
// double answers as the suite's hooks unless a test programs it.
#include <gtest/gtest.h>

#include <string>

#include "ctwire.h"
#include "smpp-drv.h"
#include "tcdriver.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// Writes each byte as two uppercase hex digits, high nibble first, so goldens compare as text:
// byte 0x4A gives "4A", and "" gives "".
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

// A fixture for one SMPP connector over a CtWire. Constructing it sets the connector's type and
// operation, turns both forced data codings off (-1), installs the SMPP functions, starts ct as a
// client on the wire's child, and gives the entry source "SRC" and destination "4912345". Tests
// that change connector fields afterwards destroy and re-init ct the same way.
struct Out {
    CtWire w;
    connectorthread_t ct;
    // Every record() points at this one entry, so options a test adds to qe after construction
    // reach every later send of this Out.
    QE *qe = qe_create();
    explicit Out(int version = 34, int type = CONNECTOR_TYPE_OUT) : w(PROTOCOL_SMPP, version)
    {
        w.c->type = type;
        w.c->smscop = HUX_SMSCOP_SEND;
        w.c->force_dcs = -1;
        w.c->force_dcs_text = -1;
        smpp_func_setup(w.c);
        ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
        qe_option_add(qe, HUX_KEY_SOURCEADDR, "SRC");
        qe_option_add(qe, HUX_KEY_DESTADDR, "4912345");
    }
    ~Out()
    {
        ct_destroy(&ct);
        qe_free0(qe);
    }
    // Builds a message with text as its body and the same addresses as the entry, and dlr from the
    // entry's HUX_KEY_DLR option (0 when absent). The caller frees it with qepdu_free; q->qe only
    // borrows the fixture's entry.
    qepdu_t *record(const std::string &text)
    {
        qepdu_t *q = qepdu_create();
        q->qe = qe;
        vbuf_append2(&q->msg, text.data(), static_cast<int>(text.size()));
        vbuf_append(&q->sourceaddr, "SRC");
        vbuf_append(&q->destaddr, "4912345");
        q->dlr = qe_option_getint(qe, HUX_KEY_DLR, 0);
        return q;
    }
    // Sends and returns the PDU written (or "" when none), r in *rc.
    std::string send(const std::string &text, int *rc = nullptr)
    {
        qepdu_t *q = record(text);
        // q is passed by address, and whatever pointer q holds after the call is the one freed.
        int r = smpp_send(&ct, &q);
        qepdu_free(q);
        if (rc != nullptr)
            *rc = r;
        // Only a zero result reads the wire, with a limit of 300; any other result returns ""
        // without reading, so a refusal leaves nothing to compare.
        return r == 0 ? w.received(300) : std::string();
    }
};

// Copies by length, so NUL bytes inside the buffer are kept.
std::string text(const vbuf_t *v) { return std::string(vbuf_notnull(v), vbuf_length(v)); }

uint32_t command_of(const std::string &pdu)
{
    // Reads command_id, bytes 4 to 7 of the SMPP header, big-endian; "00000004" there gives
    // SMPP_SUBMIT_SM. Anything under 8 bytes, such as the "" of a refused send, gives 0.
    return pdu.size() >= 8 ? (uint8_t(pdu[4]) << 24 | uint8_t(pdu[5]) << 16 | uint8_t(pdu[6]) << 8 | uint8_t(pdu[7]))
                           : 0;
}

// The leading length 0x33 is 51: the 16-byte header, 26 bytes of body up to sm_length, 2 bytes of
// text and a 6-byte TLV.
TEST(SmppOut, SubmitGoldenBytes)
{
    Out o;
    std::string pdu = o.send("hi");
    // header, service_type "", 0/0 "SRC", 0/0 "4912345" (the suite's address
    // hooks give 0), esm 0, pid 0, prio 0, no times, regdel 0, rip 0, dcs 0,
    // default id 0, sm_length 2 "hi", user_message_reference 0 (the entry's
    // numeric id).
    EXPECT_EQ(hex(pdu), "00000033000000040000000000000000000000535243000000343931323334350000000000000000000002"
                        "6869020400020000");
}

// Columns are interface version, smscop, message mode and message type, with -1 meaning the option
// is not added. The table pins that version 33 falls back to submit_sm where 34 chooses data_sm,
// and that message types 13, 14 and 17 choose the operation even when smscop asks otherwise.
TEST(SmppOut, OperationChoice)
{
    struct {
        int version, smscop, msgmode, msgtype;
        uint32_t want;  // 0: refused with -1
    } cases[] = {
        {34, 1, -1, -1, SMPP_SUBMIT_SM}, {34, 2, -1, -1, SMPP_DATA_SM},    {33, 2, -1, -1, SMPP_SUBMIT_SM},
        {34, 1, 2, -1, SMPP_DATA_SM},    {33, 1, 2, -1, SMPP_SUBMIT_SM},   {34, 2, -1, 13, SMPP_QUERY_SM},
        {34, 8, -1, -1, SMPP_QUERY_SM},  {34, 6, -1, -1, SMPP_CANCEL_SM},  {34, 7, -1, -1, SMPP_REPLACE_SM},
        {34, 1, -1, 14, SMPP_CANCEL_SM}, {34, 1, -1, 17, SMPP_REPLACE_SM}, {34, 5, -1, -1, 0},
    };
    for (auto &k : cases) {
        // A fresh Out per row, so options added for one row never reach the next.
        Out o(k.version);
        qe_option_addint(o.qe, HUX_KEY_SMSCOP, k.smscop);
        if (k.msgmode >= 0)
            qe_option_addint(o.qe, HUX_KEY_MESSAGEMODE, k.msgmode);
        if (k.msgtype >= 0)
            qe_option_addint(o.qe, HUX_KEY_MSGTYPE, k.msgtype);
        int rc = 0;
        std::string pdu = o.send("x", &rc);
        if (k.want == 0) {
            EXPECT_EQ(rc, -1);
        } else {
            EXPECT_EQ(rc, 0);
            // The streamed values name the failing row.
            EXPECT_EQ(command_of(pdu), k.want) << k.version << " " << k.smscop << " " << k.msgmode << " " << k.msgtype;
        }
    }
    // A deliver_sm for a connector that serves its peer.
    Out in(34, CONNECTOR_TYPE_IN);
    // Same entry and operation as the first row, but the connector's type alone turns submit_sm
    // into deliver_sm.
    EXPECT_EQ(command_of(in.send("x")), SMPP_DELIVER_SM);
}

TEST(SmppOut, ReceiptAsDeliverAndRefusedAsOldSubmit)
{
    Out o(34, CONNECTOR_TYPE_IN);
    qe_option_addint(o.qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_DLR);
    qe_option_addint(o.qe, HUX_KEY_STATUS, HUX_STATUS_DELIVERED);
    qe_option_add(o.qe, HUX_KEY_MESSAGEIDIN, "ID7");
    std::string pdu = o.send("x");
    // Skips the 16-byte header, so offsets below count from service_type.
    std::string body = pdu.substr(16);
    // Swapped: the destination goes out as the source.
    EXPECT_EQ(body.substr(0, 17), std::string("\0\0\0"
                                              "4912345\0"
                                              "\0\0"
                                              "SRC\0",
                                              17));
    // Offset 17 is esm_class: service_type 1 byte, then ton, npi and "4912345\0" make 11, then
    // ton, npi and "SRC\0" make 17.
    EXPECT_EQ(uint8_t(body[17]), 0x04);                                                // esm_class
    // TLV 0x0427 with length 1 and value 2; found anywhere in the body since the order of TLVs is
    // not pinned.
    EXPECT_NE(body.find(std::string("\x04\x27\x00\x01\x02", 5)), std::string::npos);   // message_state
    EXPECT_NE(body.find(std::string("\x00\x1E\x00\x04ID7\0", 8)), std::string::npos);  // receipted_message_id
    // Offset 22 follows esm_class, protocol_id, priority and the two empty times at 18 to 21.
    EXPECT_EQ(uint8_t(body[22]), 0);                                                   // registered_delivery

    // A receipt at version 33 is refused before anything is written, with SMPP_REFUSED_VERSION
    // rather than -1.
    Out old(33);
    qe_option_addint(old.qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_DLR);
    int rc = 0;
    EXPECT_EQ(old.send("x", &rc), "");
    EXPECT_EQ(rc, SMPP_REFUSED_VERSION);
}

// A receipt carries network_error_code (type 3, then the code in two bytes)
// only for a code from 1 up: NETWORK_ERROR, else MESSAGE_ERROR.
TEST(SmppOut, ReceiptNetworkErrorCode)
{
    // The deliver_sm after its length, up to receipted_message_id "ID7".
    const std::string receipt = "00000005000000000000000000000034393132333435000000535243000400000000000000005F"
                                "69643A494437207375623A30303120646C7672643A303031207375626D697420646174653A37"
                                "30303130313030303020646F6E6520646174653A3730303130313030303020737461743A4445"
                                "4C49565244206572723A30303020746578743A"
                                "0204000200000427000102001E000449443700";
    // The lengths differ by 7: 0x9D is 157 and 0xA4 is 164, the TLV's tag, length and three value
    // bytes.
    const struct {
        const char *name;
        int key;  // 0: neither option
        int code;
        const char *length;
        const char *tlv;
    } rows[] = {
        {"none", 0, 0, "0000009D", ""},
        {"zero", HUX_KEY_NETWORK_ERROR, 0, "0000009D", ""},
        {"one", HUX_KEY_NETWORK_ERROR, 1, "000000A4", "04230003030001"},
        {"network error", HUX_KEY_NETWORK_ERROR, 0x102, "000000A4", "04230003030102"},
        {"message error", HUX_KEY_MESSAGE_ERROR, 0x102, "000000A4", "04230003030102"},
    };
    for (const auto &r : rows) {
        Out o(34, CONNECTOR_TYPE_IN);
        qe_option_addint(o.qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_DLR);
        qe_option_addint(o.qe, HUX_KEY_STATUS, HUX_STATUS_DELIVERED);
        qe_option_add(o.qe, HUX_KEY_MESSAGEIDIN, "ID7");
        if (r.key != 0)
            qe_option_addint(o.qe, r.key, r.code);
        // The body before the TLV is the same in every row, so only the length and the trailing
        // TLV vary; the "message error" row shows the second option yields the very same bytes.
        EXPECT_EQ(hex(o.send("x")), r.length + receipt + r.tlv) << r.name;
    }
}

TEST(SmppOut, PayloadNeedRefusedAtOldVersionAndPastTlvRoom)
{
    struct {
        int version;
        int len;
        int want;
    } cases[] = {{33, 254, 0}, {33, 255, 11}, {34, 255, 0}, {34, 65535, 0}, {34, 65536, 11}};
    // Version 33 accepts 254 bytes and refuses 255 with 11; version 34 accepts up to 65535, the
    // most a two-byte TLV length holds, and refuses 65536.
    for (auto &k : cases) {
        Out o(k.version);
        int rc = -9;
        std::string pdu = o.send(std::string(static_cast<size_t>(k.len), 'a'), &rc);
        EXPECT_EQ(rc, k.want) << k.version << " " << k.len;
        if (k.want == 0) {
            // An accepted send writes the whole text plus header and fields, so the PDU is always
            // longer than the text.
            EXPECT_GT(pdu.size(), static_cast<size_t>(k.len));
        }
    }
}

TEST(SmppOut, RegisteredDeliveryAndSubunit)
{
    struct {
        int dlr, version, want;
    } cases[] = {{0x1, 34, 1}, {0x8, 34, 2}, {0x10, 50, 3}, {0x10, 34, 0}, {0x3, 34, 0x11}, {0, 34, 0}};
    // The second case per row always gives 0; the first maps the dlr mask, where 0x10 gives 3 at
    // version 50 but 0 at 34, and 0x3 gives 0x11.
    for (auto &k : cases) {
        CtWire w(PROTOCOL_SMPP, k.version);
        EXPECT_EQ(smpp_dlrvalue(w.cc, k.dlr, SMPP_SUBMIT_SM, false), k.want) << k.dlr;
        EXPECT_EQ(smpp_dlrvalue(w.cc, k.dlr, SMPP_SUBMIT_SM, true), 0);
    }
    struct {
        int msgclass, want;
    } sub[] = {{0, 1}, {2, 3}, {1, 0}, {-1, 0}};
    // Message class 0 gives subunit 1, class 2 gives 3, class 1 and no class at all give 0.
    for (auto &k : sub) {
        QE *qe = qe_create();
        if (k.msgclass >= 0)
            qe_option_addint(qe, HUX_KEY_MSGCLASS, k.msgclass);
        EXPECT_EQ(smpp_get_dest_addr_subunit(qe), k.want);
        qe_free0(qe);
    }
}

TEST(SmppOut, CustomTlvs)
{
    Out o;
    // Custom TLVs go out only with this bit of the second flag word set, and ct is rebuilt so the
    // send sees it.
    o.w.c->flags2 = 0x1000000;
    ct_destroy(&o.ct);
    ct_init(&o.ct, o.w.cc, CT_FLAGS_CLIENT);
    qe_option_add(o.qe, HUX_KEY_SMPPOPTION, "0x1401:4142");
    qe_option_add(o.qe, HUX_KEY_SMPPOPTION, "0x0100:41");
    // 5121 is 0x1401 in decimal; its value "4" has an odd number of hex digits, and the check
    // below confirms no one-byte 0x1401 TLV appears.
    qe_option_add(o.qe, HUX_KEY_SMPPOPTION, "5121:4");  // odd hex: skipped
    std::string pdu = o.send("x");
    EXPECT_NE(pdu.find(std::string("\x14\x01\x00\x02"
                                   "AB",
                                   6)),
              std::string::npos);
    // The 0x0100 option must not reach the wire in any form.
    EXPECT_EQ(pdu.find(std::string("\x01\x00\x00\x01", 4)), std::string::npos);
    EXPECT_EQ(pdu.find(std::string("\x14\x01\x00\x01", 4)), std::string::npos);
}

// The per-connector TLVs, each as the whole PDU: the header's parts as TLVs
// instead of in the body, billing identification from version 50, and the
// network information under the connector's tags.
TEST(SmppOut, ConnectorTlvGoldens)
{
    struct Case {
        const char *name;
        int version;
        int flags, flags2;
        bool udh;
        const char *want;
    } cases[] = {
        // esm_class 0x40, the header in front of "hi".
        {"header in the body", 34, 0, 0, true,
         "0000003F000000040000000000000000"
         "0000005352430000003439313233343500"
         "400000000000000000"
         "0E0B050423F0005000030703026869"
         "020400020000"},
        // No UDHI; ports and segmentation after user_message_reference.
        {"header as TLVs", 34, 0x8, 0, true,
         "0000004F000000040000000000000000"
         "0000005352430000003439313233343500"
         "000000000000000000"
         "026869"
         "020400020000"
         "020A00020050020B000223F0020C00020007020E000103020F000102"},
        // The connector's prefix byte, then the id.
        {"billing id at 50", 50, 0, 0, false,
         "0000003B000000040000000000000000"
         "0000005352430000003439313233343500"
         "000000000000000000"
         "026869"
         "020400020000"
         "060B000401423432"},
        {"no billing id at 34", 34, 0, 0, false,
         "00000033000000040000000000000000"
         "0000005352430000003439313233343500"
         "000000000000000000"
         "026869"
         "020400020000"},
        // MNC, MCC, both together; MSC has no tag and IMSI no value.
        {"network information", 34, 0, 0x1000000, false,
         "00000049000000040000000000000000"
         "0000005352430000003439313233343500"
         "000000000000000000"
         "026869"
         "020400020000"
         "1401000230311402000332363214030005"
         "3031323632"},
        {"network information off", 34, 0, 0, false,
         "00000033000000040000000000000000"
         "0000005352430000003439313233343500"
         "000000000000000000"
         "026869"
         "020400020000"},
    };
    // Each case sets the same tags and options; only version, flag words and the header decide
    // which TLVs appear.
    for (const auto &k : cases) {
        Out o(k.version);
        o.w.c->flags = k.flags;
        o.w.c->flags2 = k.flags2;
        o.w.c->billing_prefix = 0x01;
        o.w.c->smpp_key_for_mnc = 0x1401;
        o.w.c->smpp_key_for_mcc = 0x1402;
        o.w.c->smpp_key_for_mncmcc = 0x1403;
        // The entry has an MSC value, so the goldens show that a zero tag alone keeps it off the
        // wire.
        o.w.c->smpp_key_for_msc = 0;  // no tag: not sent
        o.w.c->smpp_key_for_imsi = 0x1405;
        // Rebuilt after the connector fields change so the send uses them.
        ct_destroy(&o.ct);
        ct_init(&o.ct, o.w.cc, CT_FLAGS_CLIENT);
        qe_option_add(o.qe, HUX_KEY_BILLINGID, "B42");
        qe_option_add(o.qe, HUX_KEY_MNC, "01");
        qe_option_add(o.qe, HUX_KEY_MCC, "262");
        qe_option_add(o.qe, HUX_KEY_MSC, "4917");
        qe_option_add(o.qe, HUX_KEY_IMSI, "");  // empty: not sent
        qepdu_t *q = o.record("hi");
        // Concatenation part 2 of 3 with reference 7, and 16-bit ports 80 to 9200; 9200 is 0x23F0
        // and 80 is 0x0050, both visible in the first two goldens.
        if (k.udh) {
            q->udh = udh_create(0);
            q->udh->concatref = 7;
            q->udh->concatmax = 3;
            q->udh->concatseq = 2;
            q->udh->port_tag = UDH_PORTS16;
            q->udh->sourceport = 80;
            q->udh->destport = 9200;
        }
        // ASSERT stops the test if a case fails to send, since there would be nothing on the wire
        // to compare.
        ASSERT_EQ(smpp_send(&o.ct, &q), 0) << k.name;
        qepdu_free(q);
        EXPECT_EQ(hex(o.w.received(300)), k.want) << k.name;
    }
}

// MNC and MCC go out together only when the message has both: half a
// network code is not sent under the combined tag.
TEST(SmppOut, CombinedNetworkCodeNeedsBoth)
{
    const struct {
        const char *name;
        const char *mnc, *mcc;
        const char *want;
    } rows[] = {
        {"MNC only", "01", "",
         "00000039000000040000000000000000"
         "0000005352430000003439313233343500"
         "000000000000000000"
         "026869"
         "020400020000"
         "140100023031"},
        {"MCC only", "", "262",
         "0000003A000000040000000000000000"
         "0000005352430000003439313233343500"
         "000000000000000000"
         "026869"
         "020400020000"
         "14020003323632"},
    };
    for (const auto &r : rows) {
        Out o;
        o.w.c->flags2 = 0x1000000;
        o.w.c->smpp_key_for_mnc = 0x1401;
        o.w.c->smpp_key_for_mcc = 0x1402;
        o.w.c->smpp_key_for_mncmcc = 0x1403;
        ct_destroy(&o.ct);
        ct_init(&o.ct, o.w.cc, CT_FLAGS_CLIENT);
        // An empty column means the option is never added, so the other code is absent rather than
        // empty.
        if (*r.mnc != 0)
            qe_option_add(o.qe, HUX_KEY_MNC, r.mnc);
        if (*r.mcc != 0)
            qe_option_add(o.qe, HUX_KEY_MCC, r.mcc);
        EXPECT_EQ(hex(o.send("hi")), r.want) << r.name;
    }
}

// The address types come from the gateway per side: the source's from side
// 0, the destination's from side 1. An alphanumeric source is encoded only
// under bit 0x4000000 of the first flag word, its text kept readable.
TEST(SmppOut, AddressTypesPerSideAndAlphanumericSource)
{
    const struct {
        const char *name;
        int flags;
        int source_ton;
        std::string source;
        std::string readable;
    } rows[] = {
        {"alphanumeric, flag clear", 0, HUX_ADDRTON_ALPHANUMERIC, "Shop", ""},
        // Four septets packed into seven semi-octets.
        {"alphanumeric, flag set", 0x4000000, HUX_ADDRTON_ALPHANUMERIC, "0753F41B0E", "Shop"},
        {"international, flag set", 0x4000000, HUX_ADDRTON_INTERNATIONAL, "Shop", ""},
    };
    for (const auto &r : rows) {
        // Resets the hooks so the previous row's address types cannot leak into this one.
        testhooks::reset();
        testhooks::state().addrton[0] = r.source_ton;
        testhooks::state().addrnpi[0] = 9;
        testhooks::state().addrton[1] = 1;
        testhooks::state().addrnpi[1] = 1;
        Out o;
        o.w.c->flags = r.flags;
        qepdu_t *q = qepdu_create();
        q->qe = o.qe;
        vbuf_append(&q->sourceaddr, "Shop");
        vbuf_append(&q->destaddr, "4912345");
        smpp_op_t op;
        smpp_op_init(&op);
        // Fills op's address fields alone, without sending, so ton, npi and both texts can be
        // checked directly.
        smpp_add_addresses(&o.ct, &op, q, false);
        EXPECT_EQ(op.sourceaddrton, r.source_ton) << r.name;
        EXPECT_EQ(op.sourceaddrnpi, 9) << r.name;
        EXPECT_EQ(text(&op.sourceaddr), r.source) << r.name;
        EXPECT_EQ(text(&op.sourceaddr_readable), r.readable) << r.name;
        EXPECT_EQ(op.destaddrton, 1) << r.name;
        EXPECT_EQ(op.destaddrnpi, 1) << r.name;
        EXPECT_EQ(text(&op.destaddr), "4912345") << r.name;
        smpp_op_destroy(&op);
        qepdu_free(q);
    }
    // Leaves the hooks at their defaults for the tests that follow.
    testhooks::reset();
}

TEST(SmppOut, CancelWithHexMessageId)
{
    Out o;
    // With this bit of the first flag word set and ct rebuilt, the numeric message id "255" goes
    // out as "000000FF": eight uppercase hex digits, zero-padded.
    o.w.c->flags = 0x400000;
    ct_destroy(&o.ct);
    ct_init(&o.ct, o.w.cc, CT_FLAGS_CLIENT);
    qe_option_addint(o.qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_DELETE);
    qe_option_add(o.qe, HUX_KEY_MESSAGEID, "255");
    std::string pdu = o.send("x");
    EXPECT_EQ(command_of(pdu), SMPP_CANCEL_SM);
    // 19 bytes: empty service_type, the 9-byte id, ton, npi and "SRC\0", then ton, npi and an
    // empty destination.
    EXPECT_EQ(pdu.substr(16), std::string("\0"
                                          "000000FF\0"
                                          "\0\0SRC\0"
                                          "\0\0\0",
                                          19));
}

TEST(SmppSession, BindFieldsSequenceAndWriteFailure)
{
    // Version 34 binds as transceiver, 33 as transmitter; both take the same system_id and
    // password.
    for (int version : {34, 33}) {
        Out o(version);
        o.w.c->mode = 3;
        connector_option_add(o.w.c, HUX_KEY_USERNAME, "user");
        connector_option_add(o.w.c, HUX_KEY_PASSWORD, "pw");
        ASSERT_EQ(smpp_login(&o.ct, nullptr), 0);
        std::string pdu = o.w.received(300);
        EXPECT_EQ(command_of(pdu), version == 34 ? SMPP_BIND_TRANSCEIVER : SMPP_BIND_TRANSMITTER);
        // The bind is the first PDU of the session, so its sequence is 0.
        EXPECT_EQ(pdu.substr(12, 4), std::string(4, '\0'));  // sequence 0
        // system_id, password, empty system_type, the version byte, then addr_ton, addr_npi and an
        // empty address_range.
        EXPECT_EQ(pdu.substr(16),
                  std::string("user\0pw\0\0", 9) + char(version == 34 ? 0x34 : 0x33) + std::string("\0\0\0", 3));
        // Two pushes: consecutive sequence numbers.
        ASSERT_EQ(smpp_op_enquire_link(&o.ct), 0);
        ASSERT_EQ(smpp_op_unbind(&o.ct), 0);
        std::string two = o.w.received(300);
        // Two header-only PDUs of 16 bytes each; their sequences sit at offsets 12 and 28 and
        // follow the bind's 0 with 1 and 2.
        ASSERT_EQ(two.size(), 32u);
        EXPECT_EQ(two.substr(12, 4), std::string("\0\0\0\1", 4));
        EXPECT_EQ(two.substr(28, 4), std::string("\0\0\0\2", 4));
    }
    Out o;
    // With the peer gone the unbind's write fails, and the failure both returns below zero and
    // sets the child's error flag.
    o.w.close_peer();
    EXPECT_LT(smpp_op_unbind(&o.ct), 0);
    EXPECT_TRUE(cc_getflags(o.w.cc) & CC_FLAG_ERROR);
}

TEST(SmppSession, RetryHoldAndMap)
{
    CtWire w;
    smpp_func_setup(w.c);
    ASSERT_NE(w.c->ucp_to_smpp_map, nullptr);
    // The map exists only after smpp_func_setup; these two pairs are samples of it, and -1 would
    // mean a missing key.
    EXPECT_EQ(map_get(static_cast<map_t *>(w.c->ucp_to_smpp_map), 24, -1), 194);
    EXPECT_EQ(map_get(static_cast<map_t *>(w.c->ucp_to_smpp_map), 104, -1), 20);
    // A second argument of 0 leaves the hold at 0; with 1 the hold becomes one second and bit 0 of
    // retryflags is set.
    smpp_update_retries(w.cc, 0, 4, 88);
    EXPECT_EQ(w.cc->holddelay.tv_sec, 0);
    smpp_update_retries(w.cc, 1, 4, 88);
    EXPECT_EQ(w.cc->holddelay.tv_sec, 1);
    EXPECT_TRUE(w.cc->retryflags & 1);
    // Null input to either reader returns -1.
    EXPECT_EQ(smpp_readop(nullptr, nullptr), -1);
    EXPECT_EQ(smpp_ct_read_some(nullptr), -1);
    // Clearing the connector also sets the map pointer back to null.
    connector_clear(w.c, 0);
    EXPECT_EQ(w.c->ucp_to_smpp_map, nullptr);
}

}  // namespace
