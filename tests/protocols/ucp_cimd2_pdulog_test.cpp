// PDU log lines of UCP and CIMD2 records, written through the recording
// hooks double with the gate open, and passwords kept out of debug lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cimd2type.h"
#include "connector.h"
#include "log.h"
#include "pdulog.h"
#include "pduconnection.h"
#include "testhooks.h"
#include "testutil.h"
#include "ucp-drv.h"
#include "ucp.h"
#include "zuvdir.h"

namespace {

// ETX ends the body that parse() builds; STX starts each buffer that the debug lines show.
const std::string STX = "\x02";
const std::string ETX = "\x03";

// The fixture comes from the PDU connection double; only the lines logged under "smsc" are read.
struct PduLines : testhooks::PduConnection {
    std::vector<std::string> bodies() const { return pdulog->bodies("smsc"); }
    // Records a failure unless exactly one line was logged, then returns the last line, or an
    // empty string when none exists.
    std::string only_body() const
    {
        auto b = bodies();
        EXPECT_EQ(b.size(), 1u);
        return b.empty() ? "" : b.back();
    }
    std::string debug_log() const { return pdulog->debug(); }
};

// Owns one ucp_op_t, initialised on construction and destroyed on destruction. Copying is deleted,
// so each op is destroyed exactly once.
struct Ucp {
    ucp_op_t op;
    Ucp() { ucp_op_init(&op); }
    ~Ucp() { ucp_op_destroy(&op); }
    Ucp(const Ucp &) = delete;
    Ucp &operator=(const Ucp &) = delete;
    ucp_op_t *operator->() { return &op; }
    // Parses a frame's header and body (no STX, no checksum needed).
    int parse(const std::string &head, const std::string &data, const connectorchild_t *conn = nullptr)
    {
        int rc = ucp_parse_header(conn, head.data(), &op);
        if (rc != 0)
            return rc;
        // Two digits and ETX are appended so that the body ends the way a frame's data does. The
        // size passed to the parser includes them.
        std::string body = data + "00" + ETX;
        return ucp_parse_data(conn, &op, body.data(), static_cast<int>(body.size()));
    }
};

// Owns one cimd2_op_t the same way Ucp does: initialised on construction, cleared on destruction,
// not copyable.
struct Cimd2 {
    cimd2_op_t op;
    Cimd2() { cimd2_op_init(&op); }
    ~Cimd2() { cimd2_op_clear(&op); }
    Cimd2(const Cimd2 &) = delete;
    Cimd2 &operator=(const Cimd2 &) = delete;
    cimd2_op_t *operator->() { return &op; }
};

// Initialises v and then appends the bytes of s with their explicit length.
void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// ---------------------------------------------------------------- UCP

TEST_F(PduLines, UcpAckOfASubmitAsDocumented)
{
    // datalen 20 is the length of "A//123:010203040506/". 16 more characters for the 14 header
    // characters and 2 checksum digits give the 00036 in the header.
    Ucp u;
    ASSERT_EQ(u.parse("01/00036/R/51/", "A//123:010203040506/"), 0);
    ucp_pdudump(cc, &u.op, 1);
    EXPECT_EQ(only_body(),
              "(smsc,1) Read op:51 (SUBMIT_SHORT_MESSAGE_RESP) trn:1 ACK:A datalen:20 ADC:123 SCTS:010203040506");
}

TEST_F(PduLines, UcpLines)
{
    // incoming 1 logs Read and 0 logs Write. A NACK shows only EC and SM, with SM in hex, so "x y"
    // gives 782079.
    struct Case {
        const char *name;
        std::string head, data;
        int incoming;
        std::string expect;
    } cases[] = {
        {"NACK prints EC and SM only, SM in hex", "03/00025/R/51/", "N/02/x y/", 1,
         "(smsc,1) Read op:51 (SUBMIT_SHORT_MESSAGE_RESP) trn:3 NACK:N datalen:9 EC:2 SM:782079"},
        {"NACK with EC 0 and no SM", "03/00019/R/52/", "N///", 0,
         "(smsc,1) Write op:52 (DELIVERY_SHORT_MESSAGE_RESP) trn:3 NACK:N datalen:4"},
        {"other result character: neither ACK nor NACK, all fields but EC and SM", "04/00026/R/51/", "X/05/text/", 1,
         "(smsc,1) Read op:51 (SUBMIT_SHORT_MESSAGE_RESP) trn:4 datalen:10"},
        {"operation type without a name", "05/00016/O/50/", std::string(33, '/'), 1,
         "(smsc,1) Read op:50 (UNKNOWN) trn:5 datalen:33"},
        {"call input: values unchanged, blanks included", "06/00016/O/01/", "0612345678/4711//3/Hello world/", 1,
         "(smsc,1) Read op:1 (CALL_INPUT) trn:6 datalen:31 MT:3 ADC:0612345678 OADC:4711 MSG:Hello world"},
        {"5x: integers by threshold, texts, option set, message last", "07/00016/O/52/",
         "ADC/OADC/AC/1/NADC/3/NPID/0/LRAD/LPID/2/DDT/VP/RPID/SCTS/0/RSN/DSCTS/0/NB/MSG/MMS/1/DCS/0/RPI/CPG/RPLY/"
         "OTOA/HPLMN/XSER///",
         1,
         "(smsc,1) Read op:52 (DELIVERY_SHORT_MESSAGE) trn:7 datalen:121 DD:2 DST:0 LRQ:0 MCLS:0 NT:3 NRQ:1 PR:1 "
         "AC:AC ADC:ADC DDT:DDT DSCTS:DSCTS HPLMN:HPLMN LPID:LPID LRAD:LRAD NADC:NADC NPID:NPID OADC:OADC OTOA:OTOA "
         "RPID:RPID RSN:RSN SCTS:SCTS VP:VP XSER:XSER MMS:MMS MSG:MSG"},
        {"ACK of a submit with MVP", "08/00016/R/51/", "A/0101/123:0102/", 1,
         "(smsc,1) Read op:51 (SUBMIT_SHORT_MESSAGE_RESP) trn:8 ACK:A datalen:16 ADC:123 MVP:0101 SCTS:0102"},
        {"ACK of mt alert: the SM slot is not printed", "09/00016/R/31/", "A/0000/", 1,
         "(smsc,1) Read op:31 (MT_ALERT_RESP) trn:9 ACK:A datalen:7"},
    };
    for (const auto &c : cases) {
        Ucp u;
        std::string head = c.head;
        // Writes the five-digit length, data plus 16, over header positions 3 to 7. For "N/02/x
        // y/" (9 bytes) that is 00025. snprintf's terminating NUL lands on position 8.
        snprintf(head.data() + 3, 6, "%05zu", c.data.size() + 16);
        // Puts back the slash that the NUL from snprintf overwrote.
        head[8] = '/';
        ASSERT_EQ(u.parse(head, c.data), 0) << c.name;
        ucp_pdudump(cc, &u.op, c.incoming);
        auto b = bodies();
        ASSERT_FALSE(b.empty()) << c.name;
        EXPECT_EQ(b.back(), c.expect) << c.name;
    }
}

TEST_F(PduLines, UcpWrittenRecordAndUnnamedOption)
{
    Ucp u;
    // Transaction 2, an operation (O) of type 51. Nothing is parsed, so the fields are set by
    // hand.
    u->header = {2, 0, 'O', 51};
    set(&u->field_adc, "0612345678");
    set(&u->field_msg, "48656C6C6F");
    u->field_mt = 3;
    hux_option_add(&u->oh, 77, "a b");  // a number without a name: "?" and hex
    Buf frame;
    // The record is dumped after ucp_op_encode, and the expected datalen:54 is that of the encoded
    // record.
    ASSERT_EQ(ucp_op_encode(&u.op, &frame.v, 0), 0);
    ucp_pdudump(cc, &u.op, 0);
    EXPECT_EQ(only_body(), "(smsc,1) Write op:51 (SUBMIT_SHORT_MESSAGE) trn:2 datalen:54 MT:3 ADC:0612345678 "
                           "?77:612062 MSG:48656C6C6F");
}

TEST_F(PduLines, UcpPasswordsMasked)
{
    // 34 bytes of data, so the header length is 34 + 16 = 50.
    const std::string data = "4711/6/5/1/secret/newpw/0100//////";
    char head[32];
    snprintf(head, sizeof head, "01/%05zu/O/60/", data.size() + 16);
    {
        Ucp u;
        ASSERT_EQ(u.parse(head, data), 0);
        ucp_pdudump(cc, &u.op, 1);
        // Both PWD and NPWD print as "*" while passwords are hidden.
        EXPECT_EQ(only_body(), "(smsc,1) Read op:60 (SESSION_MANAGEMENT) trn:1 datalen:34 STYP:1 OADC:4711 PWD:* "
                               "OTON:6 ONPI:5 NPWD:* VERS:0100");
    }
    // With hide_passwords off, the same record prints both passwords as read.
    hide_passwords = 0;
    Ucp u;
    ASSERT_EQ(u.parse(head, data), 0);
    ucp_pdudump(cc, &u.op, 1);
    EXPECT_EQ(bodies().back(), "(smsc,1) Read op:60 (SESSION_MANAGEMENT) trn:1 datalen:34 STYP:1 OADC:4711 "
                               "PWD:secret OTON:6 ONPI:5 NPWD:newpw VERS:0100");
}

TEST_F(PduLines, UcpGateAndDatabaseRecord)
{
    Ucp u;
    ASSERT_EQ(u.parse("01/00036/R/51/", "N/07/x/"), 0);
    // With the gate at 0, nothing reaches either the log lines or the database hook.
    testhooks::state().logpdu_gate = 0;
    ucp_pdudump(cc, &u.op, 1);
    EXPECT_TRUE(bodies().empty());
    EXPECT_TRUE(testhooks::calls("connector_logpdu_db").empty());

    // With only PDULOG_DB set, the record goes to the database hook and no line is logged.
    testhooks::state().logpdu_gate = PDULOG_DB;
    ucp_pdudump(cc, &u.op, 1);
    EXPECT_TRUE(bodies().empty());
    auto calls = testhooks::calls("connector_logpdu_db");
    ASSERT_EQ(calls.size(), 1u);
    // The arguments are direction (1 = read), transaction 1, EC 7, operation 51 and the name, then
    // the fields as in a log line.
    EXPECT_EQ(calls[0].args, "1 1 7 51 (SUBMIT_SHORT_MESSAGE_RESP) datalen:7 EC:7 SM:78");

    Ucp ack;
    ASSERT_EQ(ack.parse("02/00036/R/52/", "A//1:2/"), 0);
    ack->field_ec = 9;  // an ACK hands over 0
    ucp_pdudump(cc, &ack.op, 0);
    calls = testhooks::calls("connector_logpdu_db");
    ASSERT_EQ(calls.size(), 2u);
    // An ACK passes 0 in the EC position even though field_ec is 9. The direction is 0 because it
    // is written.
    EXPECT_EQ(calls[1].args, "0 2 0 52 (DELIVERY_SHORT_MESSAGE_RESP) datalen:7 ADC:1 SCTS:2");
}

TEST_F(PduLines, UcpDebugLinesMaskPasswords)
{
    thread_loglevel = LOG_LEVEL_DEBUG2;
    const std::string data = "4711/6/5/1/secret/newpw/0100//////";
    char head[32];
    snprintf(head, sizeof head, "01/%05zu/O/60/", data.size() + 16);
    Ucp u;
    ASSERT_EQ(u.parse(head, data, cc), 0);
    Buf frame;
    u->header.trn = 2;
    set(&u->data, data);
    ASSERT_EQ(ucp_build_record(cc, &frame.v, &u->header, &u->data), 0);
    // Only the debug output masks the passwords; the built record sent on the wire keeps them.
    ASSERT_NE(frame.str().find("secret/newpw"), std::string::npos);  // the wire keeps them

    std::string debug = debug_log();
    EXPECT_EQ(debug.find("secret"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("newpw"), std::string::npos) << debug;
    // The parse line shows the body with each password replaced by "*", so its shown length is
    // shorter than the logged len 34.
    EXPECT_NE(debug.find("ucp_parse_data: (smsc,1) operation=60 o_r=O len 34 body `4711/6/5/1/*/*/0100//////'"),
              std::string::npos)
        << debug;
    // The header reads 02 because the transaction was changed to 2 before building, and 00050
    // counts the real passwords, not the masks.
    EXPECT_NE(debug.find("ucp_build_record: (smsc,1) buf=<" + STX + "02/00050/O/60/4711/6/5/1/*/*/0100//////"),
              std::string::npos)
        << debug;

    hide_passwords = 0;
    Ucp clear;
    ASSERT_EQ(clear.parse(head, data, cc), 0);
    EXPECT_NE(debug_log().find("body `4711/6/5/1/secret/newpw/0100//////'"), std::string::npos);
}

TEST_F(PduLines, UcpLogOnFrameLineMasksPassword)
{
    thread_loglevel = LOG_LEVEL_DEBUG2;
    c->protocol = PROTOCOL_UCP;
    ucp_func_setup(c);
    connector_option_add(c, HUX_KEY_USERNAME, "4711");
    connector_option_add(c, HUX_KEY_PASSWORD, "secret");
    connectorthread_t ct;
    ct_init(&ct, cc, 0);
    (void)ucp_login(&ct, nullptr);  // no socket here: only the lines count
    ct_destroy(&ct);
    std::string debug = debug_log();
    EXPECT_EQ(debug.find("736563726574"), std::string::npos) << debug;
    // The header's 00049 counts the real record: "4711///1/", 12 hex digits of the password and
    // "//0100//////" make 33 bytes, plus 16. The line shows "*" in the password's place.
    EXPECT_NE(debug.find("ucp_push_record: (smsc,1) buf=<" + STX + "01/00049/O/60/4711///1/*//0100//////"),
              std::string::npos)
        << debug;
}

// ---------------------------------------------------------------- CIMD2

TEST_F(PduLines, Cimd2Lines)
{
    // fill sets the fields of each case on a fresh op. incoming 1 logs Read and 0 logs Write.
    struct Case {
        const char *name;
        std::function<void(cimd2_op_t *)> fill;
        int incoming;
        std::string expect;
    } cases[] = {
        {"nothing to show: the line ends after the header",
         [](cimd2_op_t *op) {
             // With no fields set, the line ends right after the transaction.
             op->header = {1, CIMD2_OP_ALIVE};
         },
         0, "(smsc,1) Write op:40 (ALIVE) trn:1"},
        {"error code in the header",
         [](cimd2_op_t *op) {
             op->header = {2, CIMD2_OP_SUBMIT_MESSAGE_RESP};
             op->field_errorcode = 0;
             set(&op->field_destaddr, "123");
         },
         1, "(smsc,1) Read op:53 (SUBMIT_MESSAGE_RESP) trn:2 ERRORCODE:0 DESTADDR:123"},
        {"unknown operation",
         [](cimd2_op_t *op) {
             // Operation number 7 has no name, so it is logged as UNKNOWN.
             op->header = {3, static_cast<cimd2_op_no_t>(7)};
         },
         1, "(smsc,1) Read op:7 (UNKNOWN) trn:3"},
        {"every field in its order",
         [](cimd2_op_t *op) {
             op->header = {4, CIMD2_OP_SUBMIT_MESSAGE};
             op->field_cancelmode = 0;
             op->field_dcs = 8;
             op->field_deltimerel = 0;
             op->field_dlrmode = 0;
             op->field_priority = 1;
             op->field_protocolid = 0;
             op->field_replypath = 1;
             op->field_service_description = 0;
             op->field_statuscode = 0;
             op->field_statuserrorcode = 0;
             // Integer fields print only past a per-field threshold. CANCELMODE:0 and the other
             // zero fields here appear, while DCS, PRIORITY, REPLYPATH and STATUSREPORTREQ at 0 do
             // not (see the last case).
             op->field_status_report_req = 14;
             op->field_tariff_class = 0;
             op->field_vprel = 0;
             set(&op->field_deltimeabs, "DTA");
             set(&op->field_destaddr, "DA");
             set(&op->field_dischargetime, "DT");
             set(&op->field_errortext, "ET");
             set(&op->field_origaddr, "OA");
             set(&op->field_origaddr_alphanum, "OAA");
             set(&op->field_password, "pw");
             set(&op->field_scts, "SC");
             set(&op->field_udh, "0500");
             set(&op->field_userdata, "Hi you");
             set(&op->field_userdata_binary, "AB");
             set(&op->field_useridentity, "UI");
             set(&op->field_vpabs, "VA");
             // Option 66 has a name, MESSAGECOUNT, and prints its value as is. Option 999 prints
             // as ?999 with its value in hex. USERDATA is printed in hex and PASSWORD as "*".
             hux_option_add(&op->oh, 66, "3");
             hux_option_add(&op->oh, 999, "z");
         },
         1,
         "(smsc,1) Read op:3 (SUBMIT_MESSAGE) trn:4 CANCELMODE:0 DCS:8 DELTIMEREL:0 DLRMODE:0 PRIORITY:1 "
         "PROTOCOLID:0 REPLYPATH:1 SERVICEDESCRIPTION:0 STATUSCODE:0 STATUSERRORCODE:0 STATUSREPORTREQ:14 "
         "TARIFFCLASS:0 VPREL:0 DELTIMEABS:DTA DESTADDR:DA DISCHARGETIME:DT ERRORTEXT:ET ORIGADDR:OA "
         "ORIGADDRALPHANUM:OAA PASSWORD:* SCTS:SC UDH:0500 USERDATA:486920796F75 USERDATABINARY:AB USERIDENTITY:UI "
         "VPABS:VA MESSAGECOUNT:3 ?999:7A"},
        {"option set alone: no blank before it",
         [](cimd2_op_t *op) {
             op->header = {5, CIMD2_OP_DELIVERY_REQUEST_RESP};
             hux_option_add(&op->oh, 66, "3");
         },
         1, "(smsc,1) Read op:55 (DELIVERY_REQUEST_RESP) trn:5 MESSAGECOUNT:3"},
        {"thresholds not passed",
         [](cimd2_op_t *op) {
             op->header = {6, CIMD2_OP_SUBMIT_MESSAGE};
             op->field_dcs = 0;
             op->field_priority = 0;
             op->field_replypath = 0;
             op->field_status_report_req = 0;
         },
         0, "(smsc,1) Write op:3 (SUBMIT_MESSAGE) trn:6"},
    };
    // Each case gets its own Cimd2, and only the last logged line is compared.
    for (const auto &c : cases) {
        Cimd2 m;
        c.fill(&m.op);
        cimd2_pdudump(cc, &m.op, c.incoming);
        auto b = bodies();
        ASSERT_FALSE(b.empty()) << c.name;
        EXPECT_EQ(b.back(), c.expect) << c.name;
    }
}

// A parameter 199 as read holds the peer's bytes, not the option set's
// custom layout: it prints as every other parameter without a name, in
// hexadecimal, whether or not its value holds "=".
TEST_F(PduLines, Cimd2UnknownParameter199)
{
    struct Case {
        const char *name;
        std::string data;
        std::string expect;
    } cases[] = {
        {"name=value", "199:a=b\t3A", "(smsc,1) Read op:20 (DELIVER_MESSAGE) trn:1 ?199:613D62"},
        {"no equals sign", "199:abc\t3A", "(smsc,1) Read op:20 (DELIVER_MESSAGE) trn:1 ?199:616263"},
        {"among other parameters", "021:123\t199:a=b\t066:3\t999:z\t3A",
         "(smsc,1) Read op:20 (DELIVER_MESSAGE) trn:1 DESTADDR:123 ?199:613D62 MESSAGECOUNT:3 ?999:7A"},
        {"empty", "199:\t021:1\t3A", "(smsc,1) Read op:20 (DELIVER_MESSAGE) trn:1 DESTADDR:1 ?199:"},
    };
    // The raw parameter text is set as the op's data and parsed with cimd2_parse_data. Each string
    // ends with a tab and the two-character trailer "3A".
    for (const auto &c : cases) {
        Cimd2 m;
        m->header = {1, CIMD2_OP_DELIVER_MESSAGE};
        set(&m->data, c.data);
        ASSERT_EQ(cimd2_parse_data(cc, &m.op), 0) << c.name;
        cimd2_pdudump(cc, &m.op, 1);
        auto b = bodies();
        ASSERT_FALSE(b.empty()) << c.name;
        EXPECT_EQ(b.back(), c.expect) << c.name;
    }
}

TEST_F(PduLines, Cimd2PasswordClearWhenNotHidden)
{
    // With hiding off, the password is printed as set.
    hide_passwords = 0;
    Cimd2 m;
    m->header = {1, CIMD2_OP_LOGIN};
    set(&m->field_useridentity, "user");
    set(&m->field_password, "pw");
    cimd2_pdudump(cc, &m.op, 0);
    EXPECT_EQ(only_body(), "(smsc,1) Write op:1 (LOGIN) trn:1 PASSWORD:pw USERIDENTITY:user");
}

TEST_F(PduLines, Cimd2GateAndDatabaseRecord)
{
    Cimd2 m;
    m->header = {9, CIMD2_OP_SUBMIT_MESSAGE_RESP};
    m->field_errorcode = 11;
    testhooks::state().logpdu_gate = 0;
    cimd2_pdudump(cc, &m.op, 1);
    // With the gate at 0, no hook call of any kind is recorded.
    EXPECT_TRUE(testhooks::calls().empty());
    testhooks::state().logpdu_gate = PDULOG_DB;
    cimd2_pdudump(cc, &m.op, 1);
    EXPECT_TRUE(bodies().empty());
    auto calls = testhooks::calls("connector_logpdu_db");
    ASSERT_EQ(calls.size(), 1u);
    // The database record ends with a blank, because no field follows the operation name.
    EXPECT_EQ(calls[0].args, "1 9 11 53 (SUBMIT_MESSAGE_RESP) ");
}

TEST_F(PduLines, Cimd2DebugLinesMaskThePassword)
{
    thread_loglevel = LOG_LEVEL_DEBUG2;
    {
        Cimd2 m;
        set(&m->data, "010:user\t011:secret\t3A");
        ASSERT_EQ(cimd2_parse_data(cc, &m.op), 0);
        // Masking touches only the log lines; the parsed field keeps the password.
        EXPECT_EQ(std::string(m->field_password.ptr, m->field_password.len), "secret");
    }
    {
        Cimd2 m;
        set(&m->data, "0011:secret2\t010:x\tZZ");
        // The parameter number "0011" makes parsing fail with -1. The error line must still mask
        // the password.
        ASSERT_EQ(cimd2_parse_data(cc, &m.op), -1);
    }
    std::string debug = debug_log();
    EXPECT_EQ(debug.find("secret"), std::string::npos) << debug;
    // 22 is the length of the real data "010:user\t011:secret\t3A", although the line shows "*" in
    // the password's place.
    EXPECT_NE(debug.find("cimd2_parse_data: (smsc,1) parsing 22 bytes: `010:user\t011:*\t3A'"), std::string::npos)
        << debug;
    EXPECT_NE(debug.find("cimd2_parse_data: (smsc,1) parse error at position 19 in `0011:*\t010:x\tZZ'"),
              std::string::npos)
        << debug;

    // With hiding off, the parse line shows the password as received.
    hide_passwords = 0;
    Cimd2 m;
    set(&m->data, "011:visible\t3A");
    ASSERT_EQ(cimd2_parse_data(cc, &m.op), 0);
    EXPECT_NE(debug_log().find("`011:visible\t3A'"), std::string::npos);
}

}  // namespace
