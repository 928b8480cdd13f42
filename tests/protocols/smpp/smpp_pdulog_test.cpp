// SMPP PDU log lines through the recording hooks: the exact line in the
// connector's PDU log, read back by the PDU log readers, and the same bytes
// from the test line generator.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "connector.h"
#include "log.h"
#include "pdulog.h"
#include "pdulog_gen.h"
#include "pduline.h"
#include "smpp.h"
#include "testhooks.h"
#include "testutil.h"
#include "zuvdir.h"

namespace {

// Copies by length, so NUL bytes in s reach the field.
void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// Logging in a home directory of its own, a connector "smsc" with one
// connection, and the gate open for text lines.
struct SmppPduLog : testing::Test {
    // mkdtemp replaces the six X characters in place; 32 bytes hold the template and its NUL.
    char dir[32] = "/tmp/smpppduXXXXXX";
    connector_t *c = nullptr;
    connectorchild_t *cc = nullptr;
    smpp_op_t op;
    // Byte offset in pdu.smsc up to which lines have been handed out; lines() and raw() both read
    // and advance it.
    size_t seen = 0;
    // The global's prior value, put back in TearDown.
    char *saved_zuvdir = nullptr;

    // Points both ZUVLOGDIR and zuvdir at the fresh directory before the log server is allocated,
    // and opens the gate for text lines before any dump.
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("ZUVLOGDIR", dir, 1);
        saved_zuvdir = zuvdir;
        zuvdir = dir;
        logserver_alloc();
        testhooks::reset();
        testhooks::state().logpdu_gate = PDULOG_LINE;
        // Length 4 matches "smsc", which also names the file read back, pdu.smsc.
        c = connector_create(slice_t{4, "smsc"});
        cc = connector_createchild(c);
        smpp_op_init(&op);
    }
    // Undoes SetUp; hide_passwords goes back to 1 because a test turns it off, and the directory
    // removal must exit with 0.
    void TearDown() override
    {
        smpp_op_destroy(&op);
        connector_free(c);
        testhooks::reset();
        hide_passwords = 1;
        logserver_free();
        unsetenv("ZUVLOGDIR");
        zuvdir = saved_zuvdir;
        std::string cmd = std::string("rm -rf '") + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    // The lines written since the last call, without their line feeds.
    std::vector<std::string> lines()
    {
        // Flushed first so buffered lines are in the file before it is read.
        logserver_flush();
        std::string all = read_file(std::string(dir) + "/pdu.smsc");
        std::vector<std::string> out;
        // Only complete lines are returned; a tail without a line feed is left and seen stays
        // before it, so a later call picks it up whole.
        for (size_t at = seen; at < all.size();) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos)
                break;
            out.push_back(all.substr(at, end - at));
            at = end + 1;
            seen = at;
        }
        return out;
    }
    // The one line written, after its time stamp and level.
    std::string body()
    {
        auto written = lines();
        // A dump that writes no line or two lines fails here and gives "".
        EXPECT_EQ(written.size(), 1u);
        if (written.size() != 1)
            return "";
        // The first 26 characters are the time stamp, then 10 for the level, so the body starts at
        // 36.
        EXPECT_EQ(written[0].substr(26, 10), " INFO     ");
        return written[0].substr(36);
    }
    std::string name() const { return cc->nameno; }
    void expect_read_line(const std::string &tlvs, const std::string &tail);
    // Everything written since the last call, as it stands in the file.
    std::string raw()
    {
        logserver_flush();
        std::string all = read_file(std::string(dir) + "/pdu.smsc");
        std::string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }
};

void fill_submit(smpp_op_t *op)
{
    op->header.command_id = SMPP_SUBMIT_SM;
    op->header.trn = 2;
    // Set by hand rather than from an encoding; it is printed as given.
    op->header.datalen = 31;
    op->sourceaddrton = HUX_ADDRTON_INTERNATIONAL;
    op->sourceaddrnpi = HUX_ADDRNPI_ISDN;
    set(&op->sourceaddr, "123");
    op->destaddrton = HUX_ADDRTON_INTERNATIONAL;
    op->destaddrnpi = HUX_ADDRNPI_ISDN;
    set(&op->destaddr, "456");
    op->esm_class = 0;
    op->registered_delivery = 1;
    op->data_coding = 0;
    op->sar_msg_ref_num = 5;
    set(&op->shortmessage, "Hi");
}

// A deliver_sm carrying `tlvs` behind its short message "Hi", as the codec's
// reader leaves it in op.
void read_deliver(connectorchild_t *cc, smpp_op_t *op, const std::string &tlvs)
{
    smpp_op_t sent;
    smpp_op_init(&sent);
    fill_submit(&sent);
    sent.header.command_id = SMPP_DELIVER_SM;
    vbuf_t wire;
    vbuf_init0(&wire);
    // Encoded at version 33 before the raw TLV bytes are appended behind the short message.
    ASSERT_EQ(smpp_op_encode(&sent, &wire, 33), 0);
    vbuf_append2(&wire, tlvs.data(), static_cast<int>(tlvs.size()));
    smpp_op_destroy(&sent);
    // The fixture's op is reused across cases, so it is cleared before the parsed fields land in
    // it.
    smpp_op_clear(op);
    smpp_parse_header(reinterpret_cast<const unsigned char *>(wire.ptr), &op->header);
    // The encoded header's length predates the appended TLVs, so datalen is taken from the
    // buffer's real size instead.
    op->header.datalen = vbuf_length(&wire) - SMPP_HEADER_LEN;
    vbuf_append2(&op->data, wire.ptr + SMPP_HEADER_LEN, op->header.datalen);
    vbuf_freeptr(&wire);
    // The parse sees the connection at version 34 though the PDU was encoded at 33.
    cc->interfaceversion = 34;
    ASSERT_EQ(smpp_parse_data(cc, op), 0);
}

TEST_F(SmppPduLog, SubmitWritten)
{
    fill_submit(&op);
    // A null header makes the dump use op's own header; the last argument 0 prints "Write", 1
    // prints "Read".
    smpp_pdudump(cc, nullptr, &op, 0);
    EXPECT_EQ(body(), name() + " Write op:0x00000004 (SUBMIT_SM) status:0 trn:2 datalen:31 DATACODING:0 DESTADDRNPI:1 "
                               "DESTADDRTON:1 ESMCLASS:0 REGISTEREDDELIVERY:1 SARMSGREFNUM:5 SOURCEADDRNPI:1 "
                               "SOURCEADDRTON:1 DESTADDR:456 SOURCEADDR:123 SHORTMESSAGE:4869");
}

TEST_F(SmppPduLog, ReceiptReadWithTlvsAndOptions)
{
    op.header.command_id = SMPP_DELIVER_SM;
    op.header.trn = 7;
    op.header.datalen = 80;
    op.esm_class = 4;
    set(&op.sourceaddr, "4917");
    set(&op.receipted_message_id, std::string("A1B2\0", 5));
    set(&op.network_error_code, std::string("\x03\x00\x01", 3));
    op.message_state2 = 2;
    op.qos_time_to_live = 0;
    // The option set's entries are printed after the record's fields: known TLVs by name, 0x1400
    // as "?5120", its decimal number, with the value in hex.
    hux_option_addint(&op.oh, SMPP_TLV_USSD_SERVICE_OP, 3);
    hux_option_add(&op.oh, 0x1400, "ab");
    hux_option_add(&op.oh, SMPP_TLV_SOURCE_NETWORK_TYPE, "\x01");
    set(&op.shortmessage, "id:A1B2 stat:DELIVRD");
    smpp_pdudump(cc, &op.header, &op, 1);
    EXPECT_EQ(body(), name() + " Read op:0x00000005 (DELIVER_SM) status:0 trn:7 datalen:80 ESMCLASS:4 MESSAGESTATE2:2 "
                               "QOSTIMETOLIVE:0 NETWORKERRORCODE:030001 RECEIPTEDMESSAGEID:A1B2 SOURCEADDR:4917 "
                               "USSDSERVICEOP:3 ?5120:6162 SOURCENETWORKTYPE:01 "
                               "SHORTMESSAGE:69643A4131423220737461743A44454C49565244");
}

// The deliver_sm with `tlvs` read and logged: one whole line without a NUL,
// ending in `tail`.
void SmppPduLog::expect_read_line(const std::string &tlvs, const std::string &tail)
{
    // Labels each failure with the expected tail.
    SCOPED_TRACE(tail);
    read_deliver(cc, &op, tlvs);
    smpp_pdudump(cc, nullptr, &op, 1);
    std::string line = raw();
    EXPECT_EQ(line.find('\0'), std::string::npos) << line;
    // The only line feed is the last character, so the dump wrote exactly one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_NE(line.find(tail), std::string::npos) << line;
}

// An unknown TLV 0x00C7 shares its number with the option set's custom
// option; on the line it is an unnamed tag like any other, in hexadecimal.
TEST_F(SmppPduLog, Tag199IsAnUnnamedTag)
{
    // 0x00C7 is 199; like 5120 the number is printed in decimal and the value in hex, NUL bytes
    // included.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\x00\xC7\x00\x03\x41\x42\x43", 7), "?199:414243"},
        {std::string("\x00\xC7\x00\x02\x00\x41", 6), "?199:0041"},
        {std::string("\x00\xC7\x00\x03\x01\x00\x41", 7), "?199:010041"},
    };
    for (const auto &[tlv, item] : cases)
        expect_read_line(tlv, " SOURCEADDR:123 " + item + " SHORTMESSAGE:4869\n");
}

// Named TLVs read as text and printed as text lose their NUL bytes on the
// line and show other control bytes as "?", as the text fields do; values
// without them print unchanged.
TEST_F(SmppPduLog, NulBytesOfTextTlvsStayOffTheLine)
{
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\x04\x25\x00\x01\x00", 5), " DELIVERYFAILUREREASON: "},
        {std::string("\x04\x25\x00\x01\x03", 5), " DELIVERYFAILUREREASON:? "},
        {std::string("\x00\x07\x00\x03\x41\x00\x42", 7), " DESTBEARERTYPE:AB "},
        {std::string("\x00\x07\x00\x02\x41\x42", 6), " DESTBEARERTYPE:AB "},
        {std::string("\x03\x02\x00\x03\x00\x31\x00", 7), " CALLBACKNUMPRESIND:1 "},
    };
    // Each case adds TLV 0x1400 with value 0x7A, and its "?5120:7A" must still follow, showing the
    // line goes on past the named TLV.
    for (const auto &[tlv, item] : cases)
        expect_read_line(tlv + std::string("\x14\x00\x00\x01\x7A", 5),
                         " SOURCEADDR:123" + item + "?5120:7A SHORTMESSAGE:4869\n");
    // A text field of the record: a NUL inside would end the line no less
    // than one at its end.
    const std::pair<std::string, std::string> fields[] = {
        {std::string("\x00\x1E\x00\x05\x61\x62\x00\x63\x64", 9), "RECEIPTEDMESSAGEID:abcd"},
        {std::string("\x00\x1E\x00\x03\x61\x62\x00", 7), "RECEIPTEDMESSAGEID:ab"},
    };
    for (const auto &[tlv, item] : fields)
        expect_read_line(tlv, " DESTADDR:456 " + item + " SOURCEADDR:123 SHORTMESSAGE:4869\n");
}

TEST_F(SmppPduLog, HeaderOnly)
{
    // By the line below, the fields are datalen 5, command_id, status 0 and trn 9; op is null, so
    // only the header is printed.
    smpp_header_t h{5, SMPP_SUBMIT_SM_RESP, 0, 9};
    smpp_pdudump(cc, &h, nullptr, 1);
    EXPECT_EQ(body(), name() + " Read op:0x80000004 (SUBMIT_SM_RESP) status:0 trn:9 datalen:5");
    smpp_header_t unknown{0, 0xDEAD, -1, INT_MAX};
    smpp_pdudump(cc, &unknown, nullptr, 0);
    // An unknown id is printed as eight lowercase hex digits named UNKNOWN, and status and trn are
    // printed signed, so -1 and INT_MAX appear as such.
    EXPECT_EQ(body(), name() + " Write op:0x0000dead (UNKNOWN) status:-1 trn:2147483647 datalen:0");
}

TEST_F(SmppPduLog, BindPasswordAndMessageLeftOut)
{
    op.header.command_id = SMPP_BIND_TRANSCEIVER;
    op.header.trn = 1;
    op.header.datalen = 20;
    set(&op.system_id, "esme");
    set(&op.password, "secret");
    op.interface_version = 0x34;
    op.addr_ton = HUX_ADDRTON_UNKNOWN;
    op.addr_npi = HUX_ADDRNPI_UNKNOWN;
    std::string head = name() + " Write op:0x00000009 (BIND_TRANSCEIVER) status:0 trn:1 datalen:20 ADDRTON:0 ADDRNPI:0 "
                                "INTERFACEVERSION:52 ";
    smpp_pdudump(cc, nullptr, &op, 0);
    // With hide_passwords set, the password prints as "*".
    EXPECT_EQ(body(), head + "PASSWORD:* SYSTEMID:esme");
    hide_passwords = 0;
    smpp_pdudump(cc, nullptr, &op, 0);
    EXPECT_EQ(body(), head + "PASSWORD:secret SYSTEMID:esme");
    // An option under HUX_KEY_PASSWORD prints under the name QOSTIMETOLIVE and is masked the same
    // way once passwords are hidden again.
    hux_option_add(&op.oh, HUX_KEY_PASSWORD, "tlv23");
    hide_passwords = 1;
    smpp_pdudump(cc, nullptr, &op, 0);
    EXPECT_EQ(body(), head + "PASSWORD:* SYSTEMID:esme QOSTIMETOLIVE:*");

    smpp_op_clear(&op);
    fill_submit(&op);
    set(&op.message_payload, "long");
    // SMPP_PDUDUMP_NO_MESSAGE drops both the short message and the payload; with 0 the payload
    // prints before the short message.
    smpp_pdudump2(cc, nullptr, &op, 0, SMPP_PDUDUMP_NO_MESSAGE);
    std::string line = body();
    EXPECT_EQ(line.find("SHORTMESSAGE"), std::string::npos) << line;
    EXPECT_EQ(line.find("MESSAGEPAYLOAD"), std::string::npos) << line;
    smpp_pdudump2(cc, nullptr, &op, 0, 0);
    line = body();
    EXPECT_NE(line.find(" MESSAGEPAYLOAD:6C6F6E67 SHORTMESSAGE:4869"), std::string::npos) << line;
}

TEST_F(SmppPduLog, ValuesAreWrittenUnchanged)
{
    op.header.command_id = SMPP_SUBMIT_SM_RESP;
    set(&op.messageid, "id with blanks");
    smpp_pdudump(cc, nullptr, &op, 1);
    // Blanks in a value are written as they are, with no quoting or escaping.
    EXPECT_EQ(body(),
              name() + " Read op:0x80000004 (SUBMIT_SM_RESP) status:0 trn:0 datalen:0 MESSAGEID:id with blanks");
}

TEST_F(SmppPduLog, GateDecides)
{
    fill_submit(&op);
    // Gate 0 writes neither a file line nor a database call.
    testhooks::state().logpdu_gate = 0;
    smpp_pdudump(cc, nullptr, &op, 0);
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(testhooks::calls("connector_logpdu_db").empty());
    testhooks::state().logpdu_gate = PDULOG_DB;
    op.header.command_status = 8;
    smpp_pdudump(cc, nullptr, &op, 0);
    EXPECT_TRUE(lines().empty());
    auto calls = testhooks::calls("connector_logpdu_db");
    ASSERT_EQ(calls.size(), 1u);
    // The database call gets the header's numbers, including status 8 set just above, with no line
    // in the file.
    EXPECT_EQ(calls[0].args.substr(0, 39), "0 2 8 0x00000004 (SUBMIT_SM) datalen:31");
}

// Lines of every kind of PDU, read back by the readers of zuvpdu and zuvlfa,
// and written alike by the test line generator.
TEST_F(SmppPduLog, ReadersAndGeneratorAgree)
{
    struct Case {
        uint32_t id;
        int status;
        int trn;
        int incoming;
        void (*fill)(smpp_op_t *);
        // The fields the line carries after status, trn and datalen, in the order the dump writes
        // them.
        pdulog_fields_t fields;
    } cases[] = {
        {SMPP_SUBMIT_SM,
         0,
         2,
         0,
         fill_submit,
         {{"DATACODING", "0"},
          {"DESTADDRNPI", "1"},
          {"DESTADDRTON", "1"},
          {"ESMCLASS", "0"},
          {"REGISTEREDDELIVERY", "1"},
          {"SARMSGREFNUM", "5"},
          {"SOURCEADDRNPI", "1"},
          {"SOURCEADDRTON", "1"},
          {"DESTADDR", "456"},
          {"SOURCEADDR", "123"},
          {"SHORTMESSAGE", "4869"}}},
        {SMPP_SUBMIT_SM_RESP, 0, 2, 1, [](smpp_op_t *o) { set(&o->messageid, "A1B2"); }, {{"MESSAGEID", "A1B2"}}},
        {SMPP_BIND_TRANSCEIVER_RESP,
         0,
         1,
         1,
         [](smpp_op_t *o) {
             set(&o->system_id, "SMSC");
             o->sc_interface_version = 0x34;
         },
         {{"SCINTERFACEVERSION", "52"}, {"SYSTEMID", "SMSC"}}},
        {SMPP_BIND_TRANSCEIVER,
         0,
         1,
         0,
         [](smpp_op_t *o) {
             set(&o->system_id, "esme");
             set(&o->password, "pw");
         },
         {{"PASSWORD", "*"}, {"SYSTEMID", "esme"}}},
        {SMPP_ENQUIRE_LINK, 0, 3, 0, [](smpp_op_t *) {}, {}},
        {SMPP_GENERIC_NACK, 3, 4, 1, [](smpp_op_t *) {}, {}},
        {SMPP_QUERY_SM_RESP,
         0,
         6,
         1,
         [](smpp_op_t *o) {
             set(&o->messageid, "A1B2");
             o->message_state = 2;
             hux_option_add(&o->oh, SMPP_FIELD_FINAL_DATE, "260131120000000+");
             hux_option_addint(&o->oh, SMPP_FIELD_ERROR_CODE, 0);
         },
         {{"MESSAGESTATE", "2"}, {"MESSAGEID", "A1B2"}, {"FINALDATE", "260131120000000+"}, {"ERRORCODE", "0"}}},
    };
    for (const auto &c : cases) {
        smpp_op_clear(&op);
        // Header zeroed per case so datalen and other fields from the previous case cannot show
        // up.
        op.header = smpp_header_t{};
        c.fill(&op);
        op.header.command_id = c.id;
        op.header.command_status = c.status;
        op.header.trn = c.trn;
        Buf wire;
        ASSERT_EQ(smpp_op_encode(&op, &wire.v, 34), 0);
        // datalen is the encoded size minus the 16-byte header, the number a real PDU of these
        // fields would carry.
        op.header.datalen = vbuf_length(&wire.v) - 16;
        smpp_pdudump(cc, nullptr, &op, c.incoming);
        auto written = lines();
        ASSERT_EQ(written.size(), 1u);
        const std::string &line = written[0];

        pduline_t m;
        ASSERT_EQ(pduline_match(line.data(), line.size(), &m), PDULINE_RESULT_PARAMS) << line;
        auto group = [&](int g) { return std::string(m.group[g].ptr, m.group[g].len); };
        EXPECT_EQ(group(PDULINE_CONNECTOR), "smsc");
        // The instance is parsed in base 10 and must equal the child's.
        EXPECT_EQ(pduline_instance(m.group[PDULINE_INSTANCE], 10), cc->instance);
        EXPECT_EQ(group(PDULINE_DIRECTION), c.incoming ? "Read" : "Write");
        char id[16];
        // Lowercase, zero-padded to eight digits, as the dump writes it.
        snprintf(id, sizeof id, "0x%08x", c.id);
        EXPECT_EQ(group(PDULINE_OP), id);
        EXPECT_EQ(group(PDULINE_OPNAME), smpp_opname(c.id));
        // Every line starts with status, trn and datalen, and then the case's own fields.
        pdulog_fields_t expected = {{"status", std::to_string(c.status)},
                                    {"trn", std::to_string(c.trn)},
                                    {"datalen", std::to_string(op.header.datalen)}};
        expected.insert(expected.end(), c.fields.begin(), c.fields.end());
        pdulog_fields_t read;
        std::string params = group(PDULINE_PARAMS);
        size_t pos = 0;
        slice_t key;
        slice_t value;
        // Walks the parameters pair by pair, advancing pos, until none remain.
        while (pduline_next_param(params.data(), params.size(), &pos, &key, &value))
            read.emplace_back(std::string(key.ptr, key.len), std::string(value.ptr, value.len));
        EXPECT_EQ(read, expected) << line;

        // The generator gets the line's own 26-character time stamp, so its output can equal the
        // written line byte for byte.
        std::string generated = pdulog_smpp(line.substr(0, 26), "smsc", cc->instance, c.incoming != 0, c.id,
                                            smpp_opname(c.id), c.status, c.trn, op.header.datalen, c.fields);
        EXPECT_EQ(generated, line);
    }
}

}  // namespace
