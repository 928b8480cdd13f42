// CIMD2 frames, plain and SMSCI: golden bytes of the encoder, the parameter
// parser on good, odd and malformed input, and the record's life cycle.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "cimd2type.h"
#include "testutil.h"

namespace {

// STX and ETX bracket every plain frame in the expectations. SMSCI frames instead open with '<'
// and end in TAB CR LF, with no checksum.
const std::string STX = "\x02";
const std::string ETX = "\x03";

// Owns one record for a test's scope: init on construction and clear on destruction. Copying is
// deleted so each record is cleared by exactly one owner. operator-> lets tests write op->field_x.
struct Op {
    cimd2_op_t op;
    Op() { cimd2_op_init(&op); }
    ~Op() { cimd2_op_clear(&op); }
    Op(const Op &) = delete;
    Op &operator=(const Op &) = delete;
    cimd2_op_t *operator->() { return &op; }
};

// Initialises the buffer and then appends s with its explicit length. Embedded TAB, STX, ETX or CR
// bytes therefore reach the record as they are.
void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// Copies exactly vbuf_length bytes, so control bytes in the value survive into the comparison.
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), vbuf_length(v)); }

// Encodes into a fresh buffer. A nonzero return becomes the marker "<refused>", so refusals
// compare as plain strings in the tables.
std::string encode(const cimd2_op_t *op, subprotocol_t sub = SUBPROTOCOL_DEFAULT)
{
    Buf out;
    return cimd2_encode_pdu(op, &out.v, sub) == 0 ? out.str() : "<refused>";
}

// Sets only the operation and packet number. Every other field keeps its initialised value, and
// those values decide which parameters the encoder writes.
void header(cimd2_op_t *op, int operation, int trn)
{
    op->header.operation = static_cast<cimd2_op_no_t>(operation);
    op->header.trn = trn;
}

// The parameter part as the reader hands it over, parsed for a connection
// of the given framing.
struct Parsed {
    connector_t *c;
    connectorchild_t *cc;
    Op op;
    int rc;
    // Builds a connector named smsc with the wanted subprotocol, because the parser takes its
    // framing from the connector child. It then parses data as the parameter part. rc keeps the
    // parser's result, and op keeps whatever was stored for the test to inspect.
    Parsed(const std::string &data, subprotocol_t sub = SUBPROTOCOL_DEFAULT)
    {
        c = connector_create(slice_t{4, "smsc"});
        c->subprotocol = sub;
        cc = connector_createchild(c);
        vbuf_append2(&op->data, data.data(), static_cast<int>(data.size()));
        rc = cimd2_parse_data(cc, &op.op);
    }
    // Only the connector c is freed here; cc gets no call of its own.
    ~Parsed() { connector_free(c); }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
};

// ---------------------------------------------------------------- encoding

TEST(Cimd2Encode, GoldenFrames)
{
    // Each case fills a fresh record through fill and compares the whole frame, checksum and
    // trailing ETX included.
    struct Case {
        const char *name;
        std::function<void(cimd2_op_t *)> fill;
        std::string expect;
    } cases[] = {
        {"alive (the documented bytes)", [](cimd2_op_t *op) { header(op, CIMD2_OP_ALIVE, 1); },
         bytes({0x02, 0x34, 0x30, 0x3A, 0x30, 0x30, 0x31, 0x09, 0x33, 0x41, 0x03})},
        {"delivery request",
         [](cimd2_op_t *op) {
             header(op, CIMD2_OP_DELIVERY_REQUEST, 3);
             op->field_dlrmode = 1;
         },
         STX + "05:003\t068:1\t4F" + ETX},
        {"status report writes status codes still at -1",
         [](cimd2_op_t *op) {
             // Both status codes are left at their initial -1 and still appear as 061:-1 and
             // 062:-1. This operation writes them whether or not they were set.
             header(op, CIMD2_OP_DELIVER_STATUS_REPORT, 7);
             set(&op->field_destaddr, "123");
             set(&op->field_scts, "260101120000");
         },
         STX + "23:007\t021:123\t060:260101120000\t061:-1\t062:-1\t44" + ETX},
        {"submit with nothing set: DCS only", [](cimd2_op_t *op) { header(op, CIMD2_OP_SUBMIT_MESSAGE, 1); },
         STX + "03:001\t030:0\t3F" + ETX},
        {"submit with every parameter, in writing order",
         [](cimd2_op_t *op) {
             // Every submit parameter is set. The frame lists them in ascending parameter number,
             // from 021 to 067, with the 3-digit zero padding applied to each number.
             header(op, CIMD2_OP_SUBMIT_MESSAGE, 2);
             set(&op->field_destaddr, "4790000001");
             set(&op->field_origaddr, "4711");
             set(&op->field_origaddr_alphanum, "Alpha");
             op->field_dcs = 8;
             set(&op->field_udh, "050003010201");
             set(&op->field_userdata, "Hi there");
             set(&op->field_userdata_binary, "0102");
             op->field_vprel = 167;
             set(&op->field_vpabs, "260101120000");
             // Protocol id 0 is written as 052:0. The nothing-set submit above writes no 052, so
             // only its initial value counts as absent.
             op->field_protocolid = 0;
             op->field_deltimerel = 10;
             set(&op->field_deltimeabs, "260102120000");
             op->field_replypath = 1;
             op->field_status_report_req = 14;
             op->field_tariff_class = 3;
             op->field_service_description = 0;
             op->field_priority = 2;
             op->field_errorcode = 5;  // not a submit parameter
         },
         STX +
             "03:002\t021:4790000001\t023:4711\t027:Alpha\t030:8\t032:050003010201\t033:Hi there\t034:0102\t050:167\t"
             "051:260101120000\t052:0\t053:10\t054:260102120000\t055:1\t056:14\t064:3\t065:0\t067:2\t8A" +
             ETX},
        {"login",
         [](cimd2_op_t *op) {
             // User identity and password go out as 010 and 011, in that order.
             header(op, CIMD2_OP_LOGIN, 1);
             set(&op->field_useridentity, "user");
             set(&op->field_password, "secret");
         },
         STX + "01:001\t010:user\t011:secret\t25" + ETX},
        {"packet number past three digits is written whole",
         [](cimd2_op_t *op) { header(op, CIMD2_OP_SUBMIT_MESSAGE, 1000); }, STX + "03:1000\t030:0\t6F" + ETX},
        {"login response",
         [](cimd2_op_t *op) {
             header(op, CIMD2_OP_LOGIN_RESP, 1);
             // Error code 0 is written as 900:0, so only the initial -1 leaves the code out.
             op->field_errorcode = 0;
             set(&op->field_errortext, "ok");
         },
         STX + "51:001\t900:0\t901:ok\t" + "FF" + ETX},
        {"submit response",
         [](cimd2_op_t *op) {
             // Destination address and timestamp only: 021 then 060.
             header(op, CIMD2_OP_SUBMIT_MESSAGE_RESP, 2);
             set(&op->field_destaddr, "4790000001");
             set(&op->field_scts, "260101120000");
         },
         STX + "53:002\t021:4790000001\t060:260101120000\t30" + ETX},
        {"enquire response",
         [](cimd2_op_t *op) {
             header(op, CIMD2_OP_ENQUIRE_MESSAGE_STATUS_RESP, 3);
             set(&op->field_destaddr, "1");
             set(&op->field_scts, "2");
             op->field_statuscode = 4;
             // A status error code of 0 is written as 062:0, not skipped.
             op->field_statuserrorcode = 0;
             set(&op->field_dischargetime, "3");
             op->field_errorcode = 11;
             set(&op->field_errortext, "bad");
         },
         STX + "54:003\t021:1\t060:2\t061:4\t062:0\t063:3\t900:11\t901:bad\tBD" + ETX},
        {"delivery request response writes the message count always",
         [](cimd2_op_t *op) { header(op, CIMD2_OP_DELIVERY_REQUEST_RESP, 4); }, STX + "55:004\t066:0\t52" + ETX},
        {"cancel response",
         [](cimd2_op_t *op) {
             header(op, CIMD2_OP_CANCEL_MESSAGE_RESP, 5);
             // Only the error code is written, as 900:6; no error text was set, so 901 is absent.
             op->field_errorcode = 6;
         },
         STX + "56:005\t900:6\t57" + ETX},
        {"deliver response without error", [](cimd2_op_t *op) { header(op, CIMD2_OP_DELIVER_MESSAGE_RESP, 6); },
         STX + "70:006\t42" + ETX},
        {"logout response has no parameters",
         [](cimd2_op_t *op) {
             header(op, CIMD2_OP_LOGOUT_RESP, 7);
             // The error code and destination address are set, but the frame holds only the header
             // and checksum. This operation writes no parameters at all.
             op->field_errorcode = 1;
             set(&op->field_destaddr, "123");
         },
         STX + "52:007\t43" + ETX},
        {"deliver message",
         [](cimd2_op_t *op) {
             // Unlike submit, this order is not ascending: 060 comes before 032, and 052 and then
             // 030 close the list. DCS is written as 030:0 without being set.
             header(op, CIMD2_OP_DELIVER_MESSAGE, 8);
             set(&op->field_destaddr, "123");
             set(&op->field_origaddr, "456");
             set(&op->field_origaddr_alphanum, "Alpha");
             set(&op->field_scts, "260101120000");
             set(&op->field_udh, "0500");
             set(&op->field_userdata, "Hi");
             set(&op->field_userdata_binary, "AB");
             op->field_protocolid = 0;
         },
         STX + "20:008\t021:123\t023:456\t027:Alpha\t060:260101120000\t032:0500\t033:Hi\t034:AB\t052:0\t030:0\t9E" +
             ETX},
        {"cancel message",
         [](cimd2_op_t *op) {
             // Here 060 is written before 021, the reverse of the enquire below. The cancel mode
             // follows as 059.
             header(op, CIMD2_OP_CANCEL_MESSAGE, 9);
             set(&op->field_destaddr, "123");
             set(&op->field_scts, "260101120000");
             op->field_cancelmode = 1;
         },
         STX + "06:009\t060:260101120000\t021:123\t059:1\tE8" + ETX},
        {"enquire message status",
         [](cimd2_op_t *op) {
             header(op, CIMD2_OP_ENQUIRE_MESSAGE_STATUS, 10);
             set(&op->field_destaddr, "123");
             set(&op->field_scts, "260101120000");
         },
         STX + "04:010\t021:123\t060:260101120000\tCC" + ETX},
    };
    // A new Op for each case, so no field set in one case reaches the next.
    for (auto &c : cases) {
        Op op;
        c.fill(&op.op);
        EXPECT_EQ(encode(&op.op), c.expect) << c.name;
    }
}

TEST(Cimd2Encode, SmsciFraming)
{
    // Under SMSCI the alive frame is given byte by byte; it has no checksum and no STX/ETX.
    Op alive;
    header(&alive.op, CIMD2_OP_ALIVE, 1);
    EXPECT_EQ(encode(&alive.op, SUBPROTOCOL_SMSCI), bytes({0x3C, 0x34, 0x30, 0x3A, 0x31, 0x09, 0x0D, 0x0A}));

    Op submit;
    header(&submit.op, CIMD2_OP_SUBMIT_MESSAGE, 17);
    set(&submit->field_destaddr, "123");
    // The operation 03 is written as 3 and the packet number 17 without zero padding. The frame
    // ends TAB CR LF.
    EXPECT_EQ(encode(&submit.op, SUBPROTOCOL_SMSCI), "<3:17\t021:123\t030:0\t\r\n");
}

// The general error response is there to carry an error code and text: a
// peer that reads it without a code takes it for success. A NACK has none.
// Each frame reads back to the error it was written with.
TEST(Cimd2Encode, GeneralErrorResponseCarriesItsError)
{
    // code_read and text_read are what cimd2_parse_data stores when the frame's own parameter part
    // is parsed back.
    struct Case {
        const char *name;
        int operation;
        int trn;
        int code;
        std::string text;
        subprotocol_t sub;
        std::string expect;
        int code_read;  // what the frame reads back to
        std::string text_read;
    } cases[] = {
        {"code and text", CIMD2_OP_GENERAL_ERROR_RESPONSE, 5, 2, "x", SUBPROTOCOL_DEFAULT,
         STX + "98:005\t900:2\t901:x\tAE" + ETX, 2, "x"},
        {"code and text under SMSCI", CIMD2_OP_GENERAL_ERROR_RESPONSE, 5, 2, "x", SUBPROTOCOL_SMSCI,
         "<98:5\t900:2\t901:x\t\r\n", 2, "x"},
        {"no error: the header alone", CIMD2_OP_GENERAL_ERROR_RESPONSE, 6, -1, "", SUBPROTOCOL_DEFAULT,
         STX + "98:006\t4C" + ETX, -1, ""},
        {"code 0 is written", CIMD2_OP_GENERAL_ERROR_RESPONSE, 8, 0, "", SUBPROTOCOL_DEFAULT,
         STX + "98:008\t900:0\t5A" + ETX, 0, ""},
        {"text without a code", CIMD2_OP_GENERAL_ERROR_RESPONSE, 9, -1, "x", SUBPROTOCOL_DEFAULT,
         STX + "98:009\t901:x\tA4" + ETX, -1, "x"},
        {"a NACK stays bare", CIMD2_OP_NACK, 7, 2, "x", SUBPROTOCOL_DEFAULT, STX + "99:007\t4E" + ETX, -1, ""},
    };
    for (const auto &c : cases) {
        Op op;
        header(&op.op, c.operation, c.trn);
        op->field_errorcode = c.code;
        // Error text is set only when non-empty, so the empty cases leave the text field as
        // initialised.
        if (!c.text.empty())
            set(&op->field_errortext, c.text);
        std::string frame = encode(&op.op, c.sub);
        EXPECT_EQ(frame, c.expect) << c.name;
        // The parameter part as the reader hands it over: after the header's
        // TAB, up to ETX (CR under SMSCI).
        size_t tab = frame.find('\t');
        // For STX "98:005\t900:2\t901:x\tAE" ETX, tab is at index 7 and end is the ETX index. The
        // substring is "900:2\t901:x\tAE", checksum included, which the parser accepts. Under
        // SMSCI, end drops CR LF instead.
        size_t end = c.sub == SUBPROTOCOL_SMSCI ? frame.size() - 2 : frame.size() - 1;
        ASSERT_NE(tab, std::string::npos) << c.name;
        Parsed back(frame.substr(tab + 1, end - tab - 1), c.sub);
        // The bare NACK reads back to -1 and empty text, because its frame carries neither
        // parameter.
        EXPECT_EQ(back.rc, 0) << c.name;
        EXPECT_EQ(back.op->field_errorcode, c.code_read) << c.name;
        EXPECT_EQ(str(&back.op->field_errortext), c.text_read) << c.name;
    }
}

// An error text that holds a frame's delimiter is refused as in the other
// responses that carry one; the driver blanks it before the encoder sees it.
TEST(Cimd2Encode, GeneralErrorResponseTextMustFit)
{
    Op op;
    header(&op.op, CIMD2_OP_GENERAL_ERROR_RESPONSE, 1);
    op->field_errorcode = 1;
    set(&op->field_errortext, "a\tb");
    EXPECT_EQ(encode(&op.op), "<refused>");
    // cimd2_op_fits gives 0 for a record the encoder would refuse.
    EXPECT_EQ(cimd2_op_fits(&op.op, SUBPROTOCOL_DEFAULT), 0);
    // Replaces the TAB with a blank, after which the text fits and would encode.
    cimd2_op_blank_unsendable(&op.op, SUBPROTOCOL_DEFAULT);
    EXPECT_EQ(str(&op->field_errortext), "a b");
}

TEST(Cimd2Encode, ChecksumStartsAtTheFramesStx)
{
    Op op;
    header(&op.op, CIMD2_OP_ALIVE, 1);
    Buf out;
    // The buffer already holds other bytes before the frame.
    vbuf_append(&out.v, "earlier");
    ASSERT_EQ(cimd2_encode_pdu(&op.op, &out.v, SUBPROTOCOL_DEFAULT), 0);
    // The appended frame equals the standalone alive frame. The checksum is therefore taken only
    // from this frame's STX onward, not over the bytes already in the buffer.
    EXPECT_EQ(out.str(), "earlier" + STX + "40:001\t3A" + ETX);
}

TEST(Cimd2Encode, RefusesWhatTheWireCannotCarry)
{
    // Plain framing refuses TAB, STX and ETX in a value but lets CR LF, ':' and '<' through. SMSCI
    // also refuses CR and LF, yet allows '<'.
    struct Case {
        const char *name;
        subprotocol_t sub;
        std::string value;
        bool refused;
    } cases[] = {
        {"TAB", SUBPROTOCOL_DEFAULT, "a\tb", true},
        {"STX", SUBPROTOCOL_DEFAULT, "a\x02", true},
        {"ETX", SUBPROTOCOL_DEFAULT, "\x03", true},
        {"CR in plain", SUBPROTOCOL_DEFAULT, "line\r\nnext", false},
        {"colon and angle bracket", SUBPROTOCOL_DEFAULT, "a:b<c", false},
        {"TAB under SMSCI", SUBPROTOCOL_SMSCI, "a\tb", true},
        {"ETX under SMSCI", SUBPROTOCOL_SMSCI, "\x03", true},
        {"CR under SMSCI", SUBPROTOCOL_SMSCI, "a\rb", true},
        {"LF under SMSCI", SUBPROTOCOL_SMSCI, "a\nb", true},
        {"angle bracket under SMSCI", SUBPROTOCOL_SMSCI, "<b", false},
    };
    for (const auto &c : cases) {
        Op op;
        header(&op.op, CIMD2_OP_SUBMIT_MESSAGE, 1);
        set(&op->field_userdata, c.value);
        Buf out;
        vbuf_append(&out.v, "kept");
        int rc = cimd2_encode_pdu(&op.op, &out.v, c.sub);
        if (c.refused) {
            EXPECT_EQ(rc, -1) << c.name;
            // On refusal the buffer holds exactly its earlier "kept", so a failed encode appends
            // nothing.
            EXPECT_EQ(out.str(), "kept") << c.name;
        } else {
            EXPECT_EQ(rc, 0) << c.name;
            // An accepted value appears unchanged somewhere in the frame.
            EXPECT_NE(out.str().find(c.value), std::string::npos) << c.name;
        }
    }
    // Only the values the operation writes count.
    Op alive;
    header(&alive.op, CIMD2_OP_ALIVE, 1);
    set(&alive->field_userdata, "a\tb");
    // ALIVE writes no user data, so the TAB in it causes no refusal.
    EXPECT_EQ(encode(&alive.op), STX + "40:001\t3A" + ETX);
    Op login;
    header(&login.op, CIMD2_OP_LOGIN, 1);
    set(&login->field_password, "pw\x03");
    // LOGIN writes the password, so its ETX refuses the whole frame.
    EXPECT_EQ(encode(&login.op), "<refused>");
}

TEST(Cimd2Encode, ParameterWriters)
{
    Buf b;
    // The parameter number is zero-padded to three digits, so 21 is written as 021.
    cimd2_add_field2(&b.v, 21, "123", 3);
    // A null value, or a zero length on the next line, writes nothing at all, not even the number.
    cimd2_add_field2(&b.v, 23, nullptr, 3);
    cimd2_add_field2(&b.v, 23, "x", 0);
    // A null buffer writes nothing as well.
    cimd2_add_field_vbuf(&b.v, 27, nullptr);
    // Bytes become two upper-case hex digits each: 0x01 and 0xab give 01AB. A null pointer on the
    // next line writes nothing.
    cimd2_add_hexfield(&b.v, 34, "\x01\xab", 2);
    cimd2_add_hexfield(&b.v, 34, nullptr, 2);
    // The plain integer writer puts out -1 as it is.
    cimd2_add_fieldint(&b.v, 61, -1);
    // The _above writer writes only values greater than its threshold. So -1 above -1 is dropped,
    // while 0 above -1 becomes 050:0.
    cimd2_add_fieldint_above(&b.v, 50, -1, -1);
    cimd2_add_fieldint_above(&b.v, 50, 0, -1);
    // Numbers longer than three digits are written whole, as 1000:7.
    cimd2_add_fieldint(&b.v, 1000, 7);
    EXPECT_EQ(b.str(), "021:123\t034:01AB\t061:-1\t050:0\t1000:7\t");
}

// ---------------------------------------------------------------- parsing

TEST(Cimd2Parse, ParameterParts)
{
    // The checksum is never verified: wrong, lower-case and all-digit checksums are all accepted.
    // An empty value followed by the all-digit checksum 45 fails in plain framing but passes under
    // SMSCI. A parameter number may have up to six digits; seven fail. Once in the checksum state,
    // the rest of the data is swallowed without error.
    struct Case {
        const char *name;
        std::string data;
        subprotocol_t sub;
        int expect;
    } cases[] = {
        {"only a checksum", "3A", SUBPROTOCOL_DEFAULT, 0},
        {"only an all-digit checksum", "45", SUBPROTOCOL_DEFAULT, 0},
        {"empty", "", SUBPROTOCOL_DEFAULT, 0},
        {"empty value and an all-digit checksum", "010:\t45", SUBPROTOCOL_DEFAULT, -1},
        {"the same under SMSCI", "010:\t45", SUBPROTOCOL_SMSCI, 0},
        {"parameter and hex checksum", "021:123\t3A", SUBPROTOCOL_DEFAULT, 0},
        {"parameter and digit checksum", "021:123\t45", SUBPROTOCOL_DEFAULT, 0},
        {"wrong checksum is accepted", "021:123\t00", SUBPROTOCOL_DEFAULT, 0},
        {"lower-case checksum", "021:123\tab", SUBPROTOCOL_DEFAULT, 0},
        {"last parameter without TAB", "021:123", SUBPROTOCOL_SMSCI, 0},
        {"last parameter empty without TAB", "021:", SUBPROTOCOL_SMSCI, -1},
        {"letter beyond F for a number", "0G1:x\t3A", SUBPROTOCOL_DEFAULT, -1},
        {"blank in a number", "02 1:x\t3A", SUBPROTOCOL_DEFAULT, -1},
        {"six-digit parameter number", "000021:x\t3A", SUBPROTOCOL_DEFAULT, 0},
        {"seven-digit parameter number", "0000021:x\t3A", SUBPROTOCOL_DEFAULT, -1},
        {"endless digits", std::string(100, '9') + ":x\t", SUBPROTOCOL_DEFAULT, -1},
        {"checksum state swallows the rest", "021:1\tAxyz\t\x01", SUBPROTOCOL_DEFAULT, 0},
    };
    // A separate connector and record for each case.
    for (const auto &c : cases) {
        Parsed p(c.data, c.sub);
        EXPECT_EQ(p.rc, c.expect) << c.name;
    }
}

TEST(Cimd2Parse, WhereValuesGo)
{
    // Includes a non-numeric 052:x, an eleven-digit 062, unknown numbers 500 and 999999, ':nokey'
    // with no number, and repeats of 021 and 066.
    Parsed p("010:user\t011:pw\t021:123\t023:456\t027:Al pha\t030:8\t032:0500\t033:text:with:colons\t034:AB\t"
             "050:167\t051:abs\t052:x\t053:-3\t054:dabs\t055:1\t056:14\t059:2\t060:scts\t061:4\t062:99999999999\t"
             "063:dt\t064:5\t065:6\t066:3\t067:2\t068:1\t900:12\t901:err\t500:g\t999999:max\t:nokey\t"
             "021:again\t066:4\t3A");
    ASSERT_EQ(p.rc, 0);
    const cimd2_op_t &op = p.op.op;
    EXPECT_EQ(str(&op.field_useridentity), "user");
    EXPECT_EQ(str(&op.field_password), "pw");
    EXPECT_EQ(str(&op.field_destaddr), "again");  // repeated: the last wins
    EXPECT_EQ(str(&op.field_origaddr), "456");
    EXPECT_EQ(str(&op.field_origaddr_alphanum), "Al pha");
    EXPECT_EQ(op.field_dcs, 8);
    EXPECT_EQ(str(&op.field_udh), "0500");
    EXPECT_EQ(str(&op.field_userdata), "text:with:colons");
    EXPECT_EQ(str(&op.field_userdata_binary), "AB");
    EXPECT_EQ(op.field_vprel, 167);
    EXPECT_EQ(str(&op.field_vpabs), "abs");
    EXPECT_EQ(op.field_protocolid, 0);  // not a number
    EXPECT_EQ(op.field_deltimerel, -3);
    EXPECT_EQ(str(&op.field_deltimeabs), "dabs");
    EXPECT_EQ(op.field_replypath, 1);
    EXPECT_EQ(op.field_status_report_req, 14);
    EXPECT_EQ(op.field_cancelmode, 2);
    EXPECT_EQ(str(&op.field_scts), "scts");
    EXPECT_EQ(op.field_statuscode, 4);
    EXPECT_EQ(op.field_statuserrorcode, INT_MAX);  // held at the int range
    EXPECT_EQ(str(&op.field_dischargetime), "dt");
    EXPECT_EQ(op.field_tariff_class, 5);
    EXPECT_EQ(op.field_service_description, 6);
    EXPECT_EQ(op.field_messagecount, 0);  // a received 066 goes to the option set
    EXPECT_EQ(op.field_priority, 2);
    EXPECT_EQ(op.field_dlrmode, 1);
    EXPECT_EQ(op.field_errorcode, 12);
    EXPECT_EQ(str(&op.field_errortext), "err");
    pbuf_t counts;
    pbuf_init(&counts, 0, 0, PBUF_NOFREE);
    // Collects every value stored under 66 into counts, in the order they arrived.
    hux_option_getpbuf(&op.oh, 66, &counts);
    ASSERT_EQ(pbuf_size(&counts), 2);  // each occurrence is kept
    EXPECT_EQ(str(static_cast<vbuf_t *>(pbuf_getat(&counts, 0))), "3");
    EXPECT_EQ(str(static_cast<vbuf_t *>(pbuf_getat(&counts, 1))), "4");
    pbuf_destroy(&counts);
    // Numbers with no record field are kept in the option set under their number. 500 is among
    // them even though it has a parameter name.
    EXPECT_STREQ(hux_oh_get(&op.oh, 500), "g");
    EXPECT_STREQ(hux_oh_get(&op.oh, 999999), "max");
    // The four options are 500, 999999 and 066 twice.
    EXPECT_EQ(hux_oh_noptions(&op.oh), 4);  // key 0 is not kept
}

// A parameter without a field keeps its bytes as they came under any number:
// 199 is also the number of the option set's custom option, whose
// name=value layout must not be applied to (or demanded of) a peer's value.
TEST(Cimd2Parse, UnknownParameterKeepsItsBytes)
{
    struct Case {
        const char *name;
        std::string data;
        // An empty value is still stored, and each occurrence is a separate entry in arrival
        // order.
        std::vector<std::string> values;  // under 199, in order
    } cases[] = {
        {"name=value", "199:a=b\t3A", {"a=b"}},
        {"no equals sign", "199:abc\t3A", {"abc"}},
        {"equals sign first", "199:=v\t3A", {"=v"}},
        {"empty", "199:\t021:1\t3A", {""}},
        {"each occurrence", "199:a=b\t199:abc\t3A", {"a=b", "abc"}},
    };
    for (const auto &c : cases) {
        Parsed p(c.data);
        ASSERT_EQ(p.rc, 0) << c.name;
        pbuf_t got;
        pbuf_init(&got, 0, 0, PBUF_NOFREE);
        // Gathers every value stored under 199.
        hux_option_getpbuf(&p.op->oh, 199, &got);
        std::vector<std::string> values;
        for (int i = 0; i < pbuf_size(&got); i++)
            values.push_back(str(static_cast<vbuf_t *>(pbuf_getat(&got, i))));
        pbuf_destroy(&got);
        EXPECT_EQ(values, c.values) << c.name;
    }
}

TEST(Cimd2Parse, StoredBeforeAFailureStays)
{
    // Parsing stops at the malformed number 02x with -1.
    Parsed p("021:123\t02x:y\t3A");
    EXPECT_EQ(p.rc, -1);
    // Nothing is rolled back: the value of 021 stored before the failure stays in the record.
    EXPECT_EQ(str(&p.op->field_destaddr), "123");
}

// A parameter's text as the reader stored it: the last occurrence, a number
// written with leading zeros, an empty value, the last one without its TAB,
// nothing read past a parse error or inside the checksum.
TEST(Cimd2Parse, ParameterText)
{
    struct Case {
        const char *name;
        std::string data;
        subprotocol_t sub;
        int key;
        const char *text;  // nullptr: not found
    } cases[] = {
        {"a word", "021:1\t900:abc\t3A", SUBPROTOCOL_DEFAULT, 900, "abc"},
        {"the last wins", "900:abc\t900:0\t3A", SUBPROTOCOL_DEFAULT, 900, "0"},
        {"empty", "021:1\t900:\t3A", SUBPROTOCOL_DEFAULT, 900, ""},
        {"leading zeros in the number", "000900:7\t3A", SUBPROTOCOL_DEFAULT, 900, "7"},
        {"absent", "021:1\t901:x\t3A", SUBPROTOCOL_DEFAULT, 900, nullptr},
        {"only a checksum", "90", SUBPROTOCOL_DEFAULT, 900, nullptr},
        {"last without TAB", "900:12", SUBPROTOCOL_SMSCI, 900, "12"},
        {"after a parse error", "021:1\t02x:y\t900:5\t", SUBPROTOCOL_DEFAULT, 900, nullptr},
        {"inside the checksum", "021:1\tA900:5\t", SUBPROTOCOL_DEFAULT, 900, nullptr},
    };
    for (const auto &c : cases) {
        Parsed p(c.data, c.sub);
        // Zero-initialised so a miss leaves an empty slice to check against.
        slice_t text{};
        // A miss is reported when the key is absent or comes after a parse error. It is also
        // reported when the key sits after the checksum's first byte: once 'A' starts the checksum
        // state, 900:5 is no longer read as a parameter. Only the checksum "90" is not taken as a
        // key either.
        bool found = cimd2_param_text(&p.op.op, c.key, &text);
        EXPECT_EQ(found, c.text != nullptr) << c.name;
        if (found && c.text != nullptr)
            EXPECT_EQ(std::string(text.ptr, text.len), c.text) << c.name;
    }
}

TEST(Cimd2ParseHeader, PlainAndSmsci)
{
    // Plain headers are fixed width: two digits, one separator byte that is not checked, and three
    // digits. Six bytes are needed and five fail. Each byte counts as its value minus '0', so "a0"
    // gives 49 × 10 = 490. SMSCI headers are variable numbers split by ':'. There a missing packet
    // number gives 0, one byte fails, non-digits give 0, and overflow clamps to INT_MAX or
    // INT_MIN.
    struct Case {
        const char *name;
        std::string text;
        subprotocol_t sub;
        int expect, op, trn;
    } cases[] = {
        {"plain", "03:017\t", SUBPROTOCOL_DEFAULT, 0, 3, 17},
        {"plain, six bytes", "53:255", SUBPROTOCOL_DEFAULT, 0, 53, 255},
        {"plain, five bytes", "53:25", SUBPROTOCOL_DEFAULT, -1, 0, 0},
        {"plain separator not looked at", "40x001", SUBPROTOCOL_DEFAULT, 0, 40, 1},
        {"plain non-digits count as their value", "a0:0b0", SUBPROTOCOL_DEFAULT, 0, ('a' - '0') * 10, ('b' - '0') * 10},
        {"smsci", "3:17", SUBPROTOCOL_SMSCI, 0, 3, 17},
        {"smsci without packet number", "40", SUBPROTOCOL_SMSCI, 0, 40, 0},
        {"smsci one byte", "4", SUBPROTOCOL_SMSCI, -1, 0, 0},
        {"smsci numbers held at the int range", "99999999999:-99999999999", SUBPROTOCOL_SMSCI, 0, INT_MAX, INT_MIN},
        {"smsci no digits", "x:y", SUBPROTOCOL_SMSCI, 0, 0, 0},
    };
    for (const auto &c : cases) {
        connector_t *conn = connector_create(slice_t{4, "smsc"});
        conn->subprotocol = c.sub;
        connectorchild_t *cc = connector_createchild(conn);
        Op op;
        // A failed parse leaves operation and packet number at 0.
        EXPECT_EQ(cimd2_parse_header(cc, &op.op, c.text.data(), static_cast<int>(c.text.size())), c.expect) << c.name;
        EXPECT_EQ(op->header.operation, c.op) << c.name;
        EXPECT_EQ(op->header.trn, c.trn) << c.name;
        // Both sides go through the same name table, so out-of-range operations such as 490 still
        // compare equal as "UNKNOWN".
        EXPECT_STREQ(cimd2_opname(op->header.operation), cimd2_opname(c.op)) << c.name;
        connector_free(conn);
    }
}

// ---------------------------------------------------------------- record and names

TEST(Cimd2Record, InitAndRelease)
{
    Op op;
    // Cancel mode, error code, status code and relative validity start at -1, the value the
    // encoders treat as unset.
    EXPECT_EQ(op->field_cancelmode, -1);
    EXPECT_EQ(op->field_errorcode, -1);
    EXPECT_EQ(op->field_statuscode, -1);
    EXPECT_EQ(op->field_vprel, -1);
    // DCS, message count, priority, reply path and status report request all start at 0, so their
    // sum is 0.
    EXPECT_EQ(op->field_dcs + op->field_messagecount + op->field_priority + op->field_replypath +
                  op->field_status_report_req,
              0);
    // Both buffers begin in the record's own inline storage.
    EXPECT_EQ(op->field_userdata.ptr, op->userdata_buf);
    EXPECT_EQ(op->data.ptr, op->data_buf);

    set(&op->field_userdata, std::string(5000, 'u'));
    set(&op->data, std::string(5000, 'd'));
    // Large values and an option are stored before clearing, so the clear has them all to release.
    hux_option_add(&op->oh, 66, "3");
    cimd2_op_clear(&op.op);
    // After clear, user data is empty and the option set holds no option.
    EXPECT_EQ(str(&op->field_userdata), "");
    EXPECT_EQ(hux_oh_noptions(&op->oh), 0);
    cimd2_op_clear(&op.op);  // a second release frees nothing twice
    cimd2_op_init(&op.op);   // and the record is initialised again for use

    cimd2_op_t *p = &op.op;
    // Clears through a pointer and sets the caller's pointer to null.
    cimd2_op_clear_ptr(&p);
    EXPECT_EQ(p, nullptr);
    // Calling it again with the now-null pointer, or with a null address, is accepted.
    cimd2_op_clear_ptr(&p);
    cimd2_op_clear_ptr(nullptr);
    // The Op destructor clears once more, so the record is initialised again first.
    cimd2_op_init(&op.op);
}

TEST(Cimd2Names, OperationAndParameterNames)
{
    // Gaps between defined operations (7, 57), 0, negatives and INT_MAX all name as "UNKNOWN".
    const std::pair<int, const char *> ops[] = {
        {1, "LOGIN"},
        {3, "SUBMIT_MESSAGE"},
        {23, "DELIVER_STATUS_REPORT"},
        {53, "SUBMIT_MESSAGE_RESP"},
        {73, "DELIVER_STATUS_REPORT_RESPONSE"},
        {90, "ALIVE_RESPONSE"},
        {98, "GENERAL_ERROR_RESPONSE"},
        {99, "NACK"},
        {0, "UNKNOWN"},
        {7, "UNKNOWN"},
        {57, "UNKNOWN"},
        {-5, "UNKNOWN"},
        {INT_MAX, "UNKNOWN"},
    };
    for (auto [op, name] : ops)
        EXPECT_STREQ(cimd2_opname(op), name) << op;
    // For parameters an unknown number gives nullptr rather than a placeholder name, unlike
    // operations.
    const std::pair<int, const char *> fields[] = {
        {10, "USERIDENTITY"},   {11, "PASSWORD"},     {27, "ORIGADDRALPHANUM"},
        {34, "USERDATABINARY"}, {66, "MESSAGECOUNT"}, {68, "DLRMODE"},
        {500, "GETPARAMETER"},  {501, "MCTIME"},      {900, "ERRORCODE"},
        {901, "ERRORTEXT"},     {0, nullptr},         {12, nullptr},
        {999999, nullptr},      {-1, nullptr},
    };
    for (auto [field, name] : fields) {
        if (name == nullptr)
            EXPECT_EQ(cimd2_fieldname(field), nullptr) << field;
        else
            EXPECT_STREQ(cimd2_fieldname(field), name) << field;
    }
}

}  // namespace
