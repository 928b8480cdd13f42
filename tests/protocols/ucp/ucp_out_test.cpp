// Outgoing UCP: the frames each builder puts on the wire (byte for byte, and
// through Kannel's independent decoder decode_emimsg), the operation chosen
// for a message, refusals, TRN handling and the XSer and validity helpers.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "charset.h"
#include "ctwire.h"
#include "testutil.h"
#include "ucp-drv.h"
#include "udh.h"

namespace {

class UtcZone : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
const auto *utc_env = ::testing::AddGlobalTestEnvironment(new UtcZone);

// Checks the framing of one frame (STX, LEN, checksum, ETX) and returns the
// text between STX and the checksum; "" with a failure when it is broken.
std::string body_of(const std::string &frame)
{
    // Eighteen bytes is the shortest frame this helper accepts. Returning early keeps the substr
    // calls below from throwing on a short or empty reply, and the EXPECT above has already
    // recorded the failure.
    EXPECT_GE(frame.size(), 18u);
    if (frame.size() < 18)
        return "";
    EXPECT_EQ(frame.front(), '\x02');
    EXPECT_EQ(frame.back(), '\x03');
    // Drops the STX at the front and the two checksum characters and ETX at the end. For a frame
    // of n bytes, text holds bytes 1 to n-4, the same span the checksum is summed over.
    std::string text = frame.substr(1, frame.size() - 4);
    // LEN is the five digits after "TR/" and counts everything except STX and ETX. For the
    // "01/00077/..." golden, the 75-character body plus two checksum characters gives 77.
    EXPECT_EQ(std::stoi(frame.substr(4, 5)), static_cast<int>(frame.size() - 2)) << frame;
    // The checksum is the byte sum of the text, modulo 256, written as two upper-case hex digits
    // and compared with the two characters before ETX.
    unsigned sum = 0;
    for (unsigned char ch : text)
        sum += ch;
    char cs[3];
    snprintf(cs, sizeof cs, "%02X", sum & 0xFF);
    EXPECT_EQ(frame.substr(frame.size() - 3, 2), cs) << frame;
    return text;
}

// decode_emimsg's report of the frame (without STX and ETX), or "" when the
// tool is missing.
std::string emi_decode(const std::string &frame)
{
    // An absent tool yields "", which every caller treats as "skip the decoder check", so the
    // byte-for-byte checks still run without it.
    if (access("/usr/bin/decode_emimsg", X_OK) != 0)
        return "";
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    // The child sends both stdout and stderr into the pipe, so error reports such as "Invalid EMI
    // packet" are captured too. It passes the frame without STX and ETX as one argument. If execl
    // fails it leaves with _exit(127), so it never runs the test binary's exit handlers.
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        std::string arg = frame.substr(1, frame.size() - 2);
        execl("/usr/bin/decode_emimsg", "decode_emimsg", arg.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent must close its write end, or read below would never see end-of-file and would
    // block after the child exits.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child. Its exit status is not looked at: only the text it printed decides the
    // checks.
    waitpid(pid, &status, 0);
    return out;
}

// The frame as decode_emimsg reads it: a valid packet of operation ot. The
// tool knows operations 01, 31, 5x but 56-58, and 60; the others are checked
// byte for byte only.
void expect_decodes(const std::string &frame, int ot)
{
    if (ot == 3 || ot == 30 || (ot >= 56 && ot <= 58))
        return;
    std::string out = emi_decode(frame);
    if (out.empty())
        return;
    // Two checks: the packet was not refused, and the "OPERATION\t<ot>" line names the expected
    // operation, e.g. "OPERATION\t51" for a submit.
    EXPECT_EQ(out.find("Invalid EMI packet"), std::string::npos) << frame << "\n" << out;
    char want[32];
    snprintf(want, sizeof want, "OPERATION\t%d", ot);
    EXPECT_NE(out.find(want), std::string::npos) << frame << "\n" << out;
}

// The value decode_emimsg shows for one field ("E50_NPID" and the like).
std::string emi_field(const std::string &decoded, const std::string &name)
{
    // Searching with a leading newline matches the name only at the start of a line. The value
    // runs from the first tab up to the next newline. "?" makes a missing field show up plainly in
    // the EXPECT_EQ failure.
    size_t at = decoded.find("\n" + name);
    if (at == std::string::npos)
        return "?";
    size_t tab = decoded.find('\t', at);
    size_t end = decoded.find('\n', tab);
    return decoded.substr(tab + 1, end - tab - 1);
}

// Test harness for one outgoing UCP connector: the wire w and its connector, the connector thread
// ct, and a queue entry qe that starts with source "SRC" and destination "4912345". Cases add
// their own options to qe or to the connector before calling record or send.
struct Out {
    CtWire w{PROTOCOL_UCP, 0};
    connectorthread_t ct;
    QE *qe = qe_create();
    bool ct_ready = false;

    explicit Out(int type = CONNECTOR_TYPE_OUT, int flags = 0, int flags2 = 0)
    {
        // The connector fields are set before ucp_func_setup and ct_init run, so both see the type
        // and flags a case asks for. LoginKeepAliveAndResults relies on ucp_func_setup having
        // installed ucp_login.
        w.c->type = type;
        w.c->smscop = HUX_SMSCOP_SEND;
        w.c->force_dcs = -1;
        w.c->force_dcs_text = -1;
        w.c->flags = flags;
        w.c->flags2 = flags2;
        ucp_func_setup(w.c);
        ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
        qe_option_add(qe, HUX_KEY_SOURCEADDR, "SRC");
        qe_option_add(qe, HUX_KEY_DESTADDR, "4912345");
    }
    ~Out()
    {
        ct_destroy(&ct);
        qe_free0(qe);
    }
    // Builds a record from the entry's options as they are at call time, so CHARCODE and DLR must
    // be added to qe before this is called. The caller owns the returned record.
    qepdu_t *record(const std::string &text, const char *src = "SRC", const char *dst = "4912345")
    {
        qepdu_t *q = qepdu_create();
        q->qe = qe;
        q->seqno = 1;
        q->charcode = qe_option_getint(qe, HUX_KEY_CHARCODE, 0);
        vbuf_append2(&q->msg, text.data(), static_cast<int>(text.size()));
        vbuf_append(&q->sourceaddr, src);
        vbuf_append(&q->destaddr, dst);
        q->dlr = qe_option_getint(qe, HUX_KEY_DLR, 0);
        return q;
    }
    // Sends through ucp_send; the frame written ("" when none), r in *rc.
    std::string send(const std::string &text, int *rc = nullptr, const char *src = "SRC", const char *dst = "4912345")
    {
        qepdu_t *q = record(text, src, dst);
        // ucp_send takes the record by address and may take it over, leaving q null
        // (RefusalsKeepTheMessageWithTheCaller checks this). The free below releases only what is
        // still with the caller.
        int r = ucp_send(&ct, &q);
        qepdu_free(q);
        if (rc != nullptr)
            *rc = r;
        // Waits longer when ucp_send returned 0, because a frame is then expected. Otherwise it
        // waits only briefly, to confirm that nothing was written.
        return w.received(r == 0 ? 2000 : 100);
    }
};

// Golden frames of the message builders, the TRN 01 of a fresh connection.
struct Golden {
    const char *name;
    void (*setup)(Out &o);
    const char *text;
    int ot;
    const char *body;  // the frame without STX, checksum and ETX
};
// Lets gtest print a parameter by its name instead of dumping the struct's bytes.
void PrintTo(const Golden &g, std::ostream *os) { *os << g.name; }

// Every body starts with TRN 01 because each case uses a fresh Out. A message text appears
// hex-coded after its MT field, e.g. "3//68656C6C6F" for "hello". LEN changes with every byte the
// options add.
const Golden goldens[] = {
    {"submit_plain", [](Out &) {}, "hello", 51,
     "01/00077/O/51/4912345/SRC//////1///////////3//68656C6C6F//////////020100///"},
    // MCLS is written for every class given, 0 included; the DCS service
    // codes the class too, class 1 being the default coding.
    {"submit_msgclass_0", [](Out &o) { qe_option_add(o.qe, HUX_KEY_MSGCLASS, "0"); }, "x", 51,
     "01/00070/O/51/4912345/SRC//////1///////////3//78////0//////0201F0///"},
    {"submit_msgclass_1", [](Out &o) { qe_option_add(o.qe, HUX_KEY_MSGCLASS, "1"); }, "x", 51,
     "01/00070/O/51/4912345/SRC//////1///////////3//78////1//////020100///"},
    {"submit_msgclass_2", [](Out &o) { qe_option_add(o.qe, HUX_KEY_MSGCLASS, "2"); }, "x", 51,
     "01/00070/O/51/4912345/SRC//////1///////////3//78////2//////0201F2///"},
    {"submit_dlrpid_short_padded",
     [](Out &o) {
         // The one-digit DLRPID comes out padded to "0005" in NPID. With this DLR value, NRq is 1
         // and NT is 1.
         qe_option_add(o.qe, HUX_KEY_DLRPID, "5");
         qe_option_addint(o.qe, HUX_KEY_DLR, 0x10);
     },
     "x", 51, "01/00075/O/51/4912345/SRC//1//1/0005/1///////////3//78//////////020100///"},
    {"submit_dlrpid_long_unchanged", [](Out &o) { qe_option_add(o.qe, HUX_KEY_DLRPID, "12345"); }, "x", 51,
     "01/00074/O/51/4912345/SRC/////12345/1///////////3//78//////////020100///"},
    {"submit_nadc_from_ip_url",
     [](Out &o) {
         // The dotted address becomes NAdC as four three-digit groups followed by the port: 010
         // 001 002 003 and then 8080. With this DLR value, NT is 2. The next two cases show that a
         // five-digit port or a host name leaves NAdC empty.
         qe_option_add(o.qe, HUX_KEY_DLRADDRESS, "http://10.1.2.3:8080/x");
         qe_option_addint(o.qe, HUX_KEY_DLR, 0x08);
     },
     "x", 51, "01/00087/O/51/4912345/SRC//1/0100010020038080/2//1///////////3//78//////////020100///"},
    {"submit_nadc_five_digit_port_left_empty",
     [](Out &o) { qe_option_add(o.qe, HUX_KEY_DLRADDRESS, "http://10.1.2.3:12345/x"); }, "x", 51,
     "01/00069/O/51/4912345/SRC//////1///////////3//78//////////020100///"},
    {"submit_nadc_host_name_left_empty",
     [](Out &o) { qe_option_add(o.qe, HUX_KEY_DLRADDRESS, "http://example.org:8080/"); }, "x", 51,
     "01/00069/O/51/4912345/SRC//////1///////////3//78//////////020100///"},
    {"submit_deferred",
     [](Out &o) {
         qe_option_addint(o.qe, HUX_KEY_DELTIME, 1700000000);  // 14 Nov 2023 22:13 UTC
         // LRQ 0 empties LRq, so eight empty fields follow OADC before DD=1 and the DDT in
         // DDMMYYhhmm form.
         qe_option_addint(o.qe, HUX_KEY_UCP_LRQ, 0);
     },
     "x", 51, "01/00079/O/51/4912345/SRC/////////1/1411232213///////3//78//////////020100///"},
    {"submit_ucs2_mt4_nb", [](Out &o) { qe_option_addint(o.qe, HUX_KEY_CHARCODE, CHARSET_UCS2); }, "", 51, nullptr},
    {"submit_numeric_digits_unchanged", [](Out &o) { qe_option_addint(o.qe, HUX_KEY_CHARCODE, CHARSET_NUMERIC); },
     "1234", 51, "01/00071/O/51/4912345/SRC//////1///////////2//1234//////////020100///"},
    {"submit_numeric_with_letter_as_text", [](Out &o) { qe_option_addint(o.qe, HUX_KEY_CHARCODE, CHARSET_NUMERIC); },
     "12a", 51, "01/00073/O/51/4912345/SRC//////1///////////3//313261//////////020100///"},
    {"submit_billing_cut_to_20",
     [](Out &o) { qe_option_add(o.qe, HUX_KEY_BILLINGID, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"); }, "x", 51,
     "01/00113/O/51/4912345/SRC//////1///////////3//78//////////0201000C144142434445464748494A4B4C4D4E4F5051525354///"},
    {"submit_transaction_mode_and_extra",
     [](Out &o) {
         // Message mode 2 adds XSer service 0D with one byte 01. The extra bytes are then appended
         // as they are, hex-coded, as 0E0161.
         qe_option_addint(o.qe, HUX_KEY_MESSAGEMODE, 2);
         qe_option_add2(o.qe, HUX_KEY_XSER_EXTRA, "\x0e\x01\x61", 3);
     },
     "x", 51, "01/00081/O/51/4912345/SRC//////1///////////3//78//////////0201000D01010E0161///"},
    {"call_input_01", [](Out &o) { qe_option_addint(o.qe, HUX_KEY_SMSCOP, 3); }, "hi", 1,
     "01/00036/O/01/4912345/SRC//3/6869/"},
    {"call_input_ucs2_is_mt3",
     [](Out &o) {
         // Call input ignores the UCS2 charcode: the text stays MT 3 with the same hex as the
         // plain call_input_01 case.
         qe_option_addint(o.qe, HUX_KEY_SMSCOP, 3);
         qe_option_addint(o.qe, HUX_KEY_CHARCODE, CHARSET_UCS2);
     },
     "hi", 1, "01/00036/O/01/4912345/SRC//3/6869/"},
    {"call_input_supp_03", [](Out &o) { qe_option_addint(o.qe, HUX_KEY_SMSCOP, 4); }, "hi", 3,
     "01/00048/O/03/4912345/SRC//0///////////3/6869/"},
    {"sms_msg_transfer_30", [](Out &o) { qe_option_addint(o.qe, HUX_KEY_SMSCOP, 5); }, "hi", 30,
     "01/00040/O/30/4912345/SRC////////6869/"},
    {"delete_56", [](Out &o) { qe_option_addint(o.qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_DELETE); }, "", 56,
     "01/00059/O/56/4912345/SRC////////////////////////////////"},
    {"inquiry_response_57", [](Out &o) { qe_option_addint(o.qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_QUERY_RESP); }, "OK", 57,
     "01/00064/O/57/4912345/SRC/////////////////3//4F4B/////////////"},
    {"delete_response_58", [](Out &o) { qe_option_addint(o.qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_DELETE_RESP); }, "OK", 58,
     "01/00064/O/58/4912345/SRC/////////////////3//4F4B/////////////"},
};

class UcpGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(UcpGolden, FrameBytesAndIndependentDecoder)
{
    const Golden &g = GetParam();
    Out o;
    g.setup(o);
    std::string text = g.text;
    // A string literal would stop at the first NUL, so the ten UCS2 bytes are assigned with an
    // explicit length.
    if (std::string(g.name) == "submit_ucs2_mt4_nb")
        text.assign("\0a\0b\0c\0d\0e", 10);
    int rc = -9;
    std::string frame = o.send(text, &rc);
    ASSERT_EQ(rc, 0);
    std::string body = body_of(frame);
    if (g.body != nullptr)
        EXPECT_EQ(body, g.body);
    else
        EXPECT_NE(body.find("/4/0080/00610062006300640065/"), std::string::npos) << body;
    expect_decodes(frame, g.ot);
}

INSTANTIATE_TEST_SUITE_P(Builders, UcpGolden, ::testing::ValuesIn(goldens),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UcpOut, DecoderAgreesOnFields)
{
    Out o;
    qe_option_add(o.qe, HUX_KEY_DLRPID, "5");
    qe_option_addint(o.qe, HUX_KEY_DLR, 1);
    std::string frame = o.send("hello");
    std::string d = emi_decode(frame);
    if (d.empty())
        GTEST_SKIP() << "decode_emimsg is not installed (Debian package kannel)";
    EXPECT_EQ(emi_field(d, "E50_ADC"), "4912345");
    EXPECT_EQ(emi_field(d, "E50_OADC"), "SRC");
    EXPECT_EQ(emi_field(d, "E50_NRQ"), "1");
    EXPECT_EQ(emi_field(d, "E50_NT"), "3");
    EXPECT_EQ(emi_field(d, "E50_NPID"), "0005");
    EXPECT_EQ(emi_field(d, "E50_AMSG"), "hello");
    EXPECT_EQ(emi_field(d, "E50_XSER"), "020100");
    // A frame whose checksum is one off is refused by the decoder.
    std::string bad = frame;
    // Flips the second checksum digit between '0' and '1', so the changed character always differs
    // from the original.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    EXPECT_NE(emi_decode(bad).find("Invalid EMI packet"), std::string::npos);
}

TEST(UcpOut, DeliveryFromServingConnector)
{
    struct {
        const char *msgclass;  // nullptr: none given
        const char *len;
        const char *tail;
    } cases[] = {
        {nullptr, "00082", "////3//6869//////////020100///"},
        {"0", "00083", "////3//6869////0//////0201F0///"},
        {"2", "00083", "////3//6869////2//////0201F2///"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.msgclass != nullptr ? k.msgclass : "none");
        // A CONNECTOR_TYPE_IN connector builds operation 52. A given class adds one MCLS digit,
        // which is why LEN grows from 00082 to 00083, and the class also changes the DCS service
        // to 0201F0 or 0201F2.
        Out o(CONNECTOR_TYPE_IN);
        if (k.msgclass != nullptr)
            qe_option_add(o.qe, HUX_KEY_MSGCLASS, k.msgclass);
        std::string frame = o.send("hi");
        std::string body = body_of(frame);
        // OADC the plain source, SCTS the current time with seconds.
        ASSERT_EQ(body.substr(0, 38), std::string("01/") + k.len + "/O/52/4912345/SRC/////////////");
        // The twelve characters at offset 38 are the SCTS, which follows the clock and so is only
        // checked to be all digits. Everything after it is compared exactly.
        EXPECT_EQ(body.substr(38, 12).find_first_not_of("0123456789"), std::string::npos) << body;
        EXPECT_EQ(body.substr(50), k.tail);
        expect_decodes(frame, 52);
    }
}

TEST(UcpOut, NotificationStatusTable)
{
    struct {
        int status;
        const char *dst_rsn;
    } cases[] = {
        {HUX_STATUS_DELIVERED, "/0/000/"},
        {HUX_STATUS_FAILED, "/2/108/"},
        {HUX_STATUS_QUEUED, "/1/107/"},
        {HUX_STATUS_UNKNOWN, "/2/108/"},
    };
    for (auto &k : cases) {
        Out o(CONNECTOR_TYPE_IN);
        qe_option_addint(o.qe, HUX_KEY_MSGTYPE, HUX_MSGTYPE_DLR);
        qe_option_addint(o.qe, HUX_KEY_STATUS, k.status);
        qe_option_add(o.qe, HUX_KEY_MESSAGEIDIN, "141123221300");
        // DONETS is 100 seconds after 1700000000 (22:13:20 in UTC), so the expected DSCTS reads
        // 22:15:00.
        qe_option_addint(o.qe, HUX_KEY_DONETS, 1700000100);
        std::string frame = o.send("");
        std::string body = body_of(frame);
        // LEN depends on the notification, so the prefix is compared against the frame's own LEN
        // field, and only the TRN and "/O/53/" are really checked here.
        EXPECT_EQ(body.substr(0, 14), "01/" + body.substr(3, 5) + "/O/53/") << k.status;
        // ADC "0" for an alphanumeric source, OADC the destination, SCTS the
        // reference, DSCTS the DONETS time, then the notification text.
        EXPECT_NE(body.find("/O/53/0/4912345/////////////141123221300" + std::string(k.dst_rsn) +
                            "141123221500/3//4D657373616765"),
                  std::string::npos)
            << body;
        expect_decodes(frame, 53);
    }
}

TEST(UcpOut, LoginKeepAliveAndResults)
{
    Out o;
    ASSERT_EQ(o.w.c->func_login, ucp_login);
    connector_option_add(o.w.c, HUX_KEY_USERNAME, "user1");
    connector_option_add(o.w.c, HUX_KEY_PASSWORD, "pw");
    ASSERT_EQ(ucp_login(&o.ct, nullptr), 0);
    std::string frame = o.w.received();
    // The login goes out with TRN 01 and the keep-alive with 02, showing that TRNs advance across
    // operations on one connection.
    EXPECT_EQ(body_of(frame), "01/00042/O/60/user1///1/7077//0100//////");
    expect_decodes(frame, 60);

    ASSERT_EQ(ucp_op_mt_alert(&o.ct), 0);
    frame = o.w.received();
    EXPECT_EQ(body_of(frame), "02/00027/O/31/user1/0539/");
    expect_decodes(frame, 31);

    // A result frame reuses the TRN it answers, 07 here, and is written with R in place of O.
    push_reply(o.w.cc, 7, 51);
    frame = o.w.received();
    EXPECT_EQ(body_of(frame), "07/00021/R/51/A//:/");
    expect_decodes(frame, 51);

    ucp_op_t nack;
    ucp_op_init(&nack);
    nack.header = ucp_header_t{8, 0, 'R', 60};
    ucp_set_response_error(&nack, 7, slice_t{13, "Access denied"});
    ucp_set_response_error_int(&nack, 4, 99);  // SM already set: kept
    ASSERT_EQ(ucp_push_record(&o.ct, &nack, nullptr, 0), 0);
    ucp_op_destroy(&nack);
    frame = o.w.received();
    EXPECT_EQ(body_of(frame), "08/00035/R/60/N/04/Access denied/");
    expect_decodes(frame, 60);
}

TEST(UcpOut, LoginWithoutPasswordBindsAtOnce)
{
    Out o;
    connector_option_add(o.w.c, HUX_KEY_USERNAME, "user1");
    EXPECT_EQ(ucp_login(&o.ct, nullptr), 0);
    EXPECT_EQ(o.w.received(200), "");
    EXPECT_EQ(cc_getstate(o.w.cc), KLVTHREADSTATE_BOUND);
}

TEST(UcpOut, RefusalsKeepTheMessageWithTheCaller)
{
    struct {
        const char *src, *dst, *text;
        int flags;
        int want;
    } cases[] = {
        {"SRC", "49/12", "x", 0, UCP_SEND_BAD_DEST},
        {"SRC", "49\x03", "x", 0, UCP_SEND_BAD_DEST},
        {"S\x02", "4912345", "x", 0, UCP_SEND_BAD_SOURCE},
        {"S/C", "4912345", "x", 0, UCP_SEND_BAD_SOURCE},
        {"SRC", "4912345", "", UCP_FLAGS_REFUSE_EMPTY, UCP_SEND_EMPTY},
        // The codec refuses a "/" in a text field: the push fails.
        {"SRC", "4912345", "x", -1, UCP_SEND_PUSH_FAILED},
    };
    for (auto &k : cases) {
        // A negative flags value marks the case that needs no connector flags. It stands instead
        // for a reply path containing "/", which the codec refuses.
        Out o(CONNECTOR_TYPE_OUT, k.flags > 0 ? k.flags : 0);
        if (k.flags < 0)
            qe_option_add(o.qe, HUX_KEY_REPLYPATH, "a/b");
        qepdu_t *q = o.record(k.text, k.src, k.dst);
        int r = ucp_send(&o.ct, &q);
        EXPECT_EQ(r, k.want) << k.src << " " << k.dst;
        // Kept on 8, 9 and 11; gone after a push (failed or not).
        if (r == UCP_SEND_PUSH_FAILED)
            EXPECT_EQ(q, nullptr);
        else
            EXPECT_NE(q, nullptr);
        qepdu_free(q);
        EXPECT_EQ(o.w.received(100), "");
        // A refused push leaves no TRN busy behind it.
        for (int i = 0; o.w.cc->trndata != nullptr && i < 100; i++)
            EXPECT_EQ(o.w.cc->trndata->busy[i], 0) << i;
    }
    // On any other connector an empty message is sent with an empty MSG.
    Out o;
    std::string body = body_of(o.send(""));
    EXPECT_NE(body.find("/3///"), std::string::npos) << body;
}

TEST(UcpOut, OperationChoice)
{
    struct {
        int type, msgtype, smscop, want;
    } cases[] = {
        {CONNECTOR_TYPE_OUT, -1, -1, 51}, {CONNECTOR_TYPE_IN, -1, -1, 52},  {CONNECTOR_TYPE_OUT, 5, 3, 53},
        {CONNECTOR_TYPE_OUT, 5, 2, 53},   {CONNECTOR_TYPE_OUT, 15, 3, 57},  {CONNECTOR_TYPE_OUT, 16, -1, 58},
        {CONNECTOR_TYPE_OUT, 14, 3, 56},  {CONNECTOR_TYPE_OUT, -1, 2, 52},  {CONNECTOR_TYPE_OUT, -1, 6, 56},
        {CONNECTOR_TYPE_OUT, -1, 12, 57}, {CONNECTOR_TYPE_OUT, -1, 13, 58}, {CONNECTOR_TYPE_OUT, -1, 8, 51},
    };
    // Rows with a message type and SMSCOP 3 still give that message type's operation, so the
    // message type is decided before SMSCOP. SMSCOP alone picks 52, 56, 57 or 58, and falls back
    // to 51 for 8.
    for (auto &k : cases) {
        Out o(k.type);
        if (k.msgtype >= 0)
            qe_option_addint(o.qe, HUX_KEY_MSGTYPE, k.msgtype);
        if (k.smscop >= 0)
            qe_option_addint(o.qe, HUX_KEY_SMSCOP, k.smscop);
        EXPECT_EQ(ucp_choose_operation(o.w.c, o.qe), k.want) << k.type << " " << k.msgtype << " " << k.smscop;
    }
}

TEST(UcpOut, NoDeferredDeliveryWhenFlaggedOrAbsent)
{
    // DD and DDT stay empty in both situations: when UCP_FLAGS_NO_DEFERRED is set even though
    // DELTIME is given, and when the flag is off but no DELTIME is given.
    for (int flags : {UCP_FLAGS_NO_DEFERRED, 0}) {
        Out o(CONNECTOR_TYPE_OUT, flags);
        if (flags != 0)
            qe_option_addint(o.qe, HUX_KEY_DELTIME, 1700000000);
        ucp_op_t op;
        ucp_op_init(&op);
        ucp_adddefdelivery(&o.ct, &op, o.qe);
        EXPECT_EQ(op.field_dd, 0);
        EXPECT_EQ(vbuf_length(&op.field_ddt), 0);
        ucp_op_destroy(&op);
    }
}

TEST(UcpOut, BillingWithPartNumbers)
{
    // With UCP_FLAGS_BILLING_PARTS, the billing id is cut to 16 bytes so that the part count and
    // part number fit. The length becomes 0x14 = 20 = 16 + 2 + 2, PDUSEQMAX 150 is capped to 99,
    // and seqno 7 is written as "07".
    Out o(CONNECTOR_TYPE_OUT, UCP_FLAGS_BILLING_PARTS);
    qe_option_add(o.qe, HUX_KEY_BILLINGID, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    qe_option_addint(o.qe, HUX_KEY_PDUSEQMAX, 150);
    qepdu_t *q = o.record("x");
    q->seqno = 7;
    vbuf_t x;
    vbuf_init0(&x);
    ucp_xser_append(&o.ct, &x, q);
    // 16 bytes, then "99" parts (capped) and part "07", as ASCII hex.
    EXPECT_EQ(std::string(vbuf_notnull(&x)), "0201000C144142434445464748494A4B4C4D4E4F5039393037");
    vbuf_freeptr(&x);
    qepdu_free(q);
}

TEST(UcpOut, UdhServiceAndServiceLengthBound)
{
    Out o;
    qepdu_t *q = o.record("x");
    q->udh = udh_create(0);
    q->udh->destport = 5000;
    q->udh->sourceport = 0;
    vbuf_t x;
    vbuf_init0(&x);
    ucp_xser_append(&o.ct, &x, q);
    // Only the start is checked: a UDH with a destination port makes 01 the first XSer service,
    // with a length of 07.
    EXPECT_EQ(std::string(vbuf_notnull(&x)).substr(0, 4), "0107") << vbuf_notnull(&x);
    vbuf_freeptr(&x);
    qepdu_free(q);

    for (int n : {255, 256}) {
        vbuf_t data, out;
        vbuf_init0(&data);
        vbuf_init0(&out);
        for (int i = 0; i < n; i++)
            vbuf_appendbyte(&data, 'A');
        ucp_xser_addhex(&out, 0x0E, &data);
        // A service length must fit in one byte. With 255 bytes, the output is type and length (4
        // hex characters) plus 510 hex characters. With 256 bytes, nothing is appended at all.
        EXPECT_EQ(vbuf_length(&out), n == 255 ? 4 + 2 * 255 : 0) << n;
        vbuf_freeptr(&data);
        vbuf_freeptr(&out);
    }
}

TEST(UcpOut, ValidityRoundsUpToMinutesIn64Bits)
{
    struct {
        int secs;
        const char *want;
    } cases[] = {
        {60, "1411232214"},       // 22:13:20 + 1 min
        {61, "1411232215"},       // rounded up to 2 min
        {0, "1411232213"},        // now
        {INT_MAX, "0312910128"},  // no wrap to the past: 68 years on
    };
    for (auto &k : cases) {
        vbuf_t v;
        vbuf_init0(&v);
        // The base time is 20 seconds past the minute. The seconds are rounded up to whole minutes
        // and added, and the sum is formed in 64 bits, so INT_MAX lands far in the future instead
        // of wrapping.
        ucp_calcvp(&v, 1700000000, k.secs);
        EXPECT_STREQ(vbuf_notnull(&v), k.want) << k.secs;
        vbuf_freeptr(&v);
    }
}

TEST(UcpOut, MapsFromHux)
{
    // The status maps to 0 for delivered, 1 for the pending states, and 2 for failure, expiry,
    // unknown and any out-of-range value such as 99.
    EXPECT_EQ(ucp_statusfromhux(HUX_STATUS_DELIVERED), 0);
    for (auto s : {HUX_STATUS_INPROCESS, HUX_STATUS_QUEUED, HUX_STATUS_RELAYED})
        EXPECT_EQ(ucp_statusfromhux(s), 1);
    for (auto s : {HUX_STATUS_FAILED, HUX_STATUS_EXPIRED, HUX_STATUS_UNKNOWN, static_cast<hux_status_t>(99)})
        EXPECT_EQ(ucp_statusfromhux(s), 2);
    // TON 1 and 5 map to OTOA strings, and TON 2 maps to an empty slice with length 0.
    EXPECT_EQ(std::string(ucp_ton2otoa(1).ptr, ucp_ton2otoa(1).len), "1139");
    EXPECT_EQ(std::string(ucp_ton2otoa(5).ptr, ucp_ton2otoa(5).len), "5039");
    EXPECT_EQ(ucp_ton2otoa(2).len, 0u);
}

// ---- TRN table ----

TEST(UcpTrn, HandsOutOneToNinetyNineThenWraps)
{
    struct {
        int start;
        int first;
    } cases[] = {{0, 1}, {98, 98}, {99, 99}, {100, 1}, {-5, 1}};
    // Out-of-range starting values (0, 100 and -5) restart at 1, while 98 and 99 are handed out as
    // they are. The next TRN after 99 is 1, and ucp_last_trn reports the latest one handed out.
    for (auto &k : cases) {
        Out o;
        o.w.cc->trn = k.start;
        int first = ucp_trninc(&o.ct);
        EXPECT_EQ(first, k.first) << k.start;
        int second = ucp_trninc(&o.ct);
        EXPECT_EQ(second, first == 99 ? 1 : first + 1);
        EXPECT_EQ(ucp_last_trn(o.w.cc), second);
    }
}

TEST(UcpTrn, ClearOutsideTableAndTwice)
{
    Out o;
    // There is no TRN table before the first ucp_trninc. That first call creates it, which is why
    // busy[1] can be read afterwards.
    EXPECT_EQ(ucp_find_free_trn(o.w.cc), -1);  // no table yet
    ucp_clear_trn(o.w.cc, 5);                  // no table: nothing
    EXPECT_EQ(ucp_trninc(&o.ct), 1);
    // Values outside 1 to 99, such as 150 and -1, are ignored, so busy[1] is still set.
    ucp_clear_trn(o.w.cc, 150);
    ucp_clear_trn(o.w.cc, -1);
    EXPECT_EQ(o.w.cc->trndata->busy[1], 1);
    ucp_clear_trn(o.w.cc, 1);
    ucp_clear_trn(o.w.cc, 1);  // logged, stays free
    EXPECT_EQ(o.w.cc->trndata->busy[1], 0);
}

TEST(UcpTrn, AllBusyWaitsUntilAnotherThreadFreesOne)
{
    Out o;
    // Takes every TRN from 1 to 99, so the next ucp_trninc has nothing free and has to wait.
    for (int i = 1; i <= 99; i++)
        ASSERT_EQ(ucp_trninc(&o.ct), i);
    EXPECT_EQ(ucp_find_free_trn(o.w.cc), -1);
    // Freed once the taker pauses (a TRN freed before it looks would be
    // taken at once, however late this thread gets there).
    const pid_t taker = gettid();
    auto pausing = [](const ThreadLook &look) { return look.call == SYS_select || look.call == SYS_pselect6; };
    // The helper calls blocked_count_once_asleep with a predicate that matches select or pselect6,
    // and only then frees TRN 42.
    std::thread t([&] {
        EXPECT_GE(blocked_count_once_asleep(getpid(), taker, pausing), 0);
        ucp_clear_trn(o.w.cc, 42);
    });
    struct timespec a {
    }, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    // The waiting ucp_trninc returns exactly the TRN that was freed. The at-least-one-second gap
    // measured around it shows that the call waited rather than finding 42 free at once.
    EXPECT_EQ(ucp_trninc(&o.ct), 42);
    clock_gettime(CLOCK_MONOTONIC, &b);
    t.join();
    EXPECT_GE(b.tv_sec - a.tv_sec, 1);
}

}  // namespace
