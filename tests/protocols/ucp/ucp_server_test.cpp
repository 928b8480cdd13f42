// UCP server role behind the hooks double: log-on, received messages into
// queue entries, notifications, refusals, inquiries and deletions with
// answers collected from another thread, and modifications.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ctwire.h"
#include "testhooks.h"
#include "testutil.h"
#include "ucp-drv.h"
#include "ucp_testwire.h"

namespace {

// Forwards to ucp_test_frame, passing the transaction number, the O/R character, the operation
// type and the slash-separated field data unchanged.
std::string frame(int trn, char o_r, int ot, const std::string &data) { return ucp_test_frame(trn, o_r, ot, data); }

// Splits the bytes read back from the wire into single frames using ucp_test_frames_in. The tests
// index the result and compare substrings of each frame.
std::vector<std::string> frames_in(const std::string &bytes) { return ucp_test_frames_in(bytes); }

// Writes each byte as two upper-case hex digits, high nibble first, so "hi" becomes "6869". The
// tests encode message text and the log-on password this way.
std::string hex(const std::string &s)
{
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// 5x field data: ADC, OADC, then the named fields by position (1-based).
std::string op5x(const std::string &adc, const std::string &oadc, std::vector<std::pair<int, std::string>> fields)
{
    // Slot 0 stays empty so that indices match the 1-based field numbers. Each position in fields
    // must be 1 to 33, since the vector holds only indices 0 to 33.
    std::vector<std::string> f(34);
    f[1] = adc;
    f[2] = oadc;
    for (auto &[pos, v] : fields)
        f[pos] = v;
    std::string out;
    // All 33 fields are written, each followed by "/", empty ones included, so op5x with no named
    // fields gives ADC/OADC/ followed by 31 slashes. A named field at position 1 or 2 overrides
    // adc or oadc.
    for (int i = 1; i <= 33; i++)
        out += f[i] + "/";
    return out;
}

// The entries the gateway took over, without the empty hand-offs of
// operations that carry no message.
std::vector<testhooks::kept_t> taken_over()
{
    std::vector<testhooks::kept_t> out;
    for (auto &k : testhooks::kept("connector_handle_received"))
        if (k.qe != nullptr)
            out.push_back(k);
    return out;
}

// The first entry the gateway took over (the caller frees it), or NULL.
QE *take_entry()
{
    // The loop runs while a record with a non-null entry remains. If take yields NULL for an empty
    // hand-off, that result is passed over and the check runs again.
    while (!taken_over().empty()) {
        QE *qe = testhooks::take("connector_handle_received");
        if (qe != nullptr)
            return qe;
    }
    return nullptr;
}

// Before each test, the hooks double is reset with one account and a credit answer of 0. An
// inbound UCP connector is set up on a CtWire, and the connector thread state ct is initialised on
// its child connection.
class UcpServer : public ::testing::Test {
protected:
    CtWire *w = nullptr;
    connectorthread_t ct;

    void SetUp() override
    {
        testhooks::reset();
        // These are the only credentials the hooks know, and logon() sends exactly these.
        testhooks::state().accounts["user"] = "secret";
        // A credit answer of 0 lets submits through the credit check. SubmitRefusals sets 16 to
        // get a refusal instead.
        testhooks::state().credit_answer = 0;
        w = new CtWire(PROTOCOL_UCP, 0);
        // The connector is marked inbound before ucp_func_setup and ct_init run on it.
        w->c->type = CONNECTOR_TYPE_IN;
        ucp_func_setup(w->c);
        ct_init(&ct, w->cc, 0);
    }
    void TearDown() override
    {
        // ct is destroyed before the wire it was initialised on is deleted.
        ct_destroy(&ct);
        delete w;
        testhooks::reset();
    }
    // Sends frames and runs the reader until it has handled them; the
    // frames written back.
    std::vector<std::string> exchange(const std::string &bytes, int n)
    {
        w->send(bytes);
        int done = 0;
        for (int i = 0; i < 3000 && done < n; i++) {
            int r = ucp_ct_read_some(&ct);
            if (r == 0)
                done++;
            else
                usleep(1000);
        }
        EXPECT_EQ(done, n);
        return frames_in(w->received(300));
    }
    void logon()
    {
        // Sends operation 60 with the account name and the hex-encoded password. The answer must
        // be a bare ACK, and the connection must end up bound.
        auto got = exchange(frame(1, 'O', 60, "user///1/" + hex("secret") + "//0100//////"), 1);
        ASSERT_EQ(got.size(), 1u);
        // substr(9) skips the nine-character "TRN/LENGTH/" prefix, such as "01/00019/". What
        // remains is the O/R flag, the operation type and the result fields with the checksum.
        ASSERT_EQ(got[0].substr(9), "R/60/A//");
        ASSERT_EQ(cc_getstate(w->cc), KLVTHREADSTATE_BOUND);
    }
};

TEST_F(UcpServer, LogOnThenSubmitBecomesAnEntry)
{
    logon();
    // NRQ 1, NADC, NT 3 (report value 1), NPID, MT 3 "hello", XSER DCS 0.
    auto got = exchange(frame(2, 'O', 51,
                              op5x("4912345", "4711",
                                   {{4, "1"},
                                    {5, "0100010020038080"},
                                    {6, "3"},
                                    {7, "0539"},
                                    {19, "3"},
                                    {21, hex("hello")},
                                    {31, "020100"}})),
                        1);
    ASSERT_EQ(got.size(), 1u);
    // ACK with ADC ":" the message reference (SCTS) it was given.
    EXPECT_EQ(got[0].substr(0, 25), "02/00040/R/51/A//4912345:") << got[0];
    QE *qe = take_entry();
    ASSERT_NE(qe, nullptr);
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_DESTADDR), "4912345");
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_SOURCEADDR), "4711");
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_MESSAGE), "hello");
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_DLR, 0), 1);
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_DLRPID), "0539");
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_DLRADDRESS), "0100010020038080");
    // The 12-character length agrees with the ACK: the 25 characters compared above, plus 12 of
    // reference, a slash and two checksum digits, make the 00040 in its header.
    EXPECT_EQ(qe_option_get_slice(qe, HUX_KEY_MESSAGEIDIN).len, 12u);
    qe_free0(qe);
}

// The report request: NT as given, the connector's default NT only when NT
// is 0; without NT (or with NRQ other than 1) no report is asked for.
TEST_F(UcpServer, ReportRequestTakesTheDefaultTypeOnlyForNtZero)
{
    // With default NT 2, NT 0 yields DLR 8. NT 3 and NT 1 give 1 and 16 whatever the default.
    w->c->ucp_default_nt = 2;
    logon();
    struct {
        const char *name;
        const char *nrq, *nt;
        int want;  // DLR of the entry, -1: none
    } cases[] = {
        {"nt3", "1", "3", 1},  {"nt0_takes_default", "1", "0", 8}, {"nt_absent", "1", "", -1}, {"nrq0", "0", "3", -1},
        {"nt1", "1", "1", 16},
    };
    // Each case sends a fresh transaction number. Because the hooks are reset per case, take_entry
    // sees only this case's entry.
    int trn = 2;
    for (auto &k : cases) {
        // reset clears the answers, so the credit answer is set again. The connection is expected
        // to stay bound, since it logged on before the loop.
        testhooks::reset();
        testhooks::state().credit_answer = 0;
        auto got = exchange(
            frame(trn++, 'O', 51, op5x("4912345", "4711", {{4, k.nrq}, {6, k.nt}, {19, "3"}, {21, hex("hi")}})), 1);
        ASSERT_EQ(got.size(), 1u) << k.name;
        QE *qe = take_entry();
        ASSERT_NE(qe, nullptr) << k.name;
        // The default of -1 tells an absent DLR option apart from any real value.
        EXPECT_EQ(qe_option_getint(qe, HUX_KEY_DLR, -1), k.want) << k.name;
        qe_free0(qe);
    }
}

// The log-on gate: a connection that has not logged on, and one of a
// transmit-only connector (mode 1), refuse messages before anything handles
// them, though the hooks here would accept them; a bound receiver, with the
// same hooks, takes them.
struct GateCase {
    const char *name;
    int mode;
    bool logon;
    int ot;
    const char *answer;  // nullptr: an ACK and one entry
};
// Gives each parameter its name in gtest messages instead of a byte dump.
void PrintTo(const GateCase &g, std::ostream *os) { *os << g.name; }

class UcpGate : public UcpServer, public ::testing::WithParamInterface<GateCase> {};

TEST_P(UcpGate, SubmitReachesTheHandlerOnlyWhenBoundAndReceiving)
{
    const GateCase &k = GetParam();
    // The mode is set before the optional log-on, so a transmit-only connector is already
    // transmit-only when it binds.
    w->c->mode = k.mode;
    if (k.logon)
        logon();
    // The reset after log-on means the calls checked below are only those made for the submit.
    testhooks::reset();
    testhooks::state().credit_answer = 0;
    auto got = exchange(frame(2, 'O', k.ot, op5x("4912345", "4711", {{19, "3"}, {21, hex("hello")}})), 1);
    ASSERT_EQ(got.size(), 1u);
    if (k.answer == nullptr) {
        // substr(9, 6) is, for example, "R/51/A". Only the ACK character is checked, not the
        // fields after it.
        EXPECT_EQ(got[0].substr(9, 6), "R/" + std::to_string(k.ot) + "/A") << got[0];
        EXPECT_EQ(taken_over().size(), 1u);
        EXPECT_EQ(testhooks::calls("connector_createqe").size(), 1u);
        QE *qe = take_entry();
        qe_free0(qe);
        return;
    }
    EXPECT_EQ(got[0].substr(9), k.answer);
    EXPECT_TRUE(taken_over().empty());
    EXPECT_TRUE(testhooks::calls("cc_check_credits").empty());
    // A refused message must be stopped before the credit check and before entry creation, so
    // neither hook may have been called.
    EXPECT_TRUE(testhooks::calls("connector_createqe").empty());
}

// The lambda names each instance after its name field, giving test names such as
// LogOn/UcpGate.SubmitReachesTheHandlerOnlyWhenBoundAndReceiving/no_logon_51.
INSTANTIATE_TEST_SUITE_P(LogOn, UcpGate,
                         ::testing::Values(GateCase{"no_logon_51", 0, false, 51, "R/51/N/04//"},
                                           GateCase{"no_logon_52", 0, false, 52, "R/52/N/04//"},
                                           GateCase{"transmit_only_51", 1, true, 51, "R/51/N/04//"},
                                           GateCase{"transmit_only_52", 1, true, 52, "R/52/N/04//"},
                                           GateCase{"bound_receiver_51", 0, true, 51, nullptr},
                                           GateCase{"bound_receiver_52", 0, true, 52, nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(UcpServer, SubmitRefusals)
{
    logon();
    // Only bad_xser carries an error text. A gateway refusal puts the received answer, 11, into
    // the NACK's text field, while the other refusals leave it empty.
    struct {
        const char *name;
        std::string data;
        int credit, received;
        const char *answer;
    } cases[] = {
        {"bad_xser", op5x("4912345", "4711", {{19, "3"}, {21, hex("x")}, {31, "0E05AA"}}), 0, 0,
         "R/51/N/04/Invalid message rejected/"},
        {"alnum_oadc_odd", op5x("4912345", "0A5", {{19, "3"}, {21, hex("x")}, {29, "5039"}}), 0, 0, "R/51/N/04//"},
        {"alnum_oadc_not_hex", op5x("4912345", "0AZZ", {{19, "3"}, {21, hex("x")}, {29, "5039"}}), 0, 0, "R/51/N/04//"},
        {"alnum_oadc_one_digit", op5x("4912345", "0", {{19, "3"}, {21, hex("x")}, {29, "5039"}}), 0, 0, "R/51/N/04//"},
        {"no_credit", op5x("4912345", "4711", {{19, "3"}, {21, hex("x")}}), 16, 0, "R/51/N/04//"},
        {"gateway_refuses", op5x("4912345", "4711", {{19, "3"}, {21, hex("x")}}), 0, 11, "R/51/N/04/11/"},
    };
    for (auto &k : cases) {
        // Both answers are set in every case, because nothing resets them between cases.
        testhooks::state().credit_answer = k.credit;
        testhooks::state().received_answer = k.received;
        auto got = exchange(frame(3, 'O', 51, k.data), 1);
        ASSERT_EQ(got.size(), 1u) << k.name;
        EXPECT_EQ(got[0].substr(9), k.answer) << k.name;
        // No refusal may leave an entry behind.
        EXPECT_EQ(take_entry(), nullptr) << k.name;
    }
}

TEST_F(UcpServer, AlphanumericSenderDecoded)
{
    logon();
    // "ABCDE": 5 GSM characters, 35 bits in 5 octets; 10 semi-octets.
    auto got =
        exchange(frame(4, 'O', 51, op5x("4912345", "0A41E19058340A", {{19, "3"}, {21, hex("x")}, {29, "5039"}})), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(9, 6), "R/51/A");
    QE *qe = take_entry();
    ASSERT_NE(qe, nullptr);
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_SOURCEADDR), "ABCDE");
    qe_free0(qe);
}

TEST_F(UcpServer, NotificationToReceiptHandling)
{
    logon();
    auto got = exchange(frame(5, 'O', 53,
                              op5x("4711", "4912345",
                                   {{15, "141123221300"},
                                    {16, "0"},
                                    {17, "000"},
                                    {18, "141123221500"},
                                    {19, "3"},
                                    {21, hex("delivered")}})),
                        1);
    ASSERT_EQ(got.size(), 1u);
    // The notification is acknowledged with every ACK field empty.
    EXPECT_EQ(got[0].substr(9), "R/53/A///");
    auto calls = testhooks::calls("dlr_extract_and_send");
    ASSERT_EQ(calls.size(), 1u);
    // The recorded arguments start with ADC and OADC in the frame's order. DST 0 from field 16
    // shows as status=1, and the SCTS of field 15 as the keyword.
    EXPECT_EQ(calls[0].args.substr(0, 42), "4711 4912345 status=1 keyword=141123221300");
}

TEST_F(UcpServer, DynamicReportRouteNeedsRealOctets)
{
    // This is the route name the connector hands to entries whose NADC yields a report address.
    vbuf_append(&w->c->dynamic_dlr_route, "dlrroute");
    logon();
    struct {
        const char *nadc;
        const char *address;
    } cases[] = {{"0100010020038080", "10.1.2.3:8080"}, {"0100010022568080", nullptr}};
    for (auto &k : cases) {
        // The MSG field "78" is given already hex-encoded, equal to hex("x"). Both cases reuse
        // transaction 6.
        auto got = exchange(
            frame(6, 'O', 51,
                  op5x("4912345", "4711", {{4, "1"}, {5, k.nadc}, {6, "1"}, {7, "0539"}, {19, "3"}, {21, "78"}})),
            1);
        ASSERT_EQ(got.size(), 1u);
        QE *qe = take_entry();
        ASSERT_NE(qe, nullptr);
        if (k.address != nullptr) {
            EXPECT_STREQ(qe_option_get(qe, HUX_KEY_DLRADDRESS), k.address);
            EXPECT_STREQ(qe_option_get(qe, HUX_KEY_ROUTEDLR), "dlrroute");
        } else {
            EXPECT_EQ(qe_option_get_slice(qe, HUX_KEY_DLRADDRESS).len, 0u) << k.nadc;
            EXPECT_EQ(qe_option_get_slice(qe, HUX_KEY_ROUTEDLR).len, 0u) << k.nadc;
        }
        qe_free0(qe);
    }
}

// Inquiries and deletions: local answers at once, forwarded ones collected
// from another thread, then the bare ACK.
TEST_F(UcpServer, InquiryLocalAndNone)
{
    logon();
    // One locally stored entry, "77", is listed after the address in the answer text.
    testhooks::state().kwstore_entries.push_back({"77", "ref1", "out1", 0});
    auto got = exchange(frame(7, 'O', 55, op5x("4912345", "4711", {})), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(9), "R/55/A///");
    auto routed = testhooks::calls("connector_routeto");
    ASSERT_EQ(routed.size(), 1u);
    // The answer reaches the sender as a message routed through connector_routeto; the ACK itself
    // carries no fields.
    EXPECT_NE(routed[0].args.find("16=BUFFERED MESSAGES FOR 4912345:77\n"), std::string::npos) << routed[0].args;

    // With nothing stored, the answer text ends right after the address.
    testhooks::state().kwstore_entries.clear();
    got = exchange(frame(8, 'O', 55, op5x("4912345", "4711", {})), 1);
    ASSERT_EQ(got.size(), 1u);
    routed = testhooks::calls("connector_routeto");
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_NE(routed[1].args.find("16=BUFFERED MESSAGES FOR 4912345\n"), std::string::npos) << routed[1].args;
}

TEST_F(UcpServer, InquiryAnswersCollectedFromAnotherThread)
{
    logon();
    testhooks::state().kwstore_forwarded.push_back({"other", "ref-a", "", "m1"});
    testhooks::state().kwstore_forwarded.push_back({"other", "ref-b", "", "m2"});
    auto got = exchange(frame(9, 'O', 55, op5x("4912345", "4711", {})), 1);
    // No frame comes back until both forwarded inquiries have been answered.
    EXPECT_TRUE(got.empty());  // answered later
    auto asked = taken_over();
    ASSERT_EQ(asked.size(), 2u);
    // The thread is joined before the wire is read, so both answers have been handled by then.
    std::thread t([&] {
        handle_query_response(w->cc, asked[0].qe, HUX_STATUS_QUEUED);
        handle_query_response(w->cc, asked[1].qe, HUX_STATUS_FAILED);
    });
    t.join();
    got = frames_in(w->received(500));
    ASSERT_EQ(got.size(), 1u);
    // The full frame is the nine-character prefix, "R/55/A///" (nine characters) and two checksum
    // digits: 20, as its header says.
    EXPECT_EQ(got[0], "09/00020/R/55/A///");
    auto routed = testhooks::calls("connector_routeto");
    ASSERT_EQ(routed.size(), 1u);
    // Only the answer reported QUEUED (m1) is listed. The FAILED one (m2) adds nothing, and only
    // one message is routed.
    EXPECT_NE(routed[0].args.find("16=BUFFERED MESSAGES FOR 4912345:m1\n"), std::string::npos) << routed[0].args;
}

TEST_F(UcpServer, DeleteTwoIdsFoundHereAndNowhere)
{
    logon();
    testhooks::state().kwstore_entries.push_back({"77", "id1", "out1", 0});
    // The MSG holds ids separated by blanks. Each id is looked up on its own: id1 is found locally
    // and id2 nowhere, giving one routed message each, in order.
    auto got = exchange(frame(10, 'O', 56, op5x("4912345", "4711", {{21, hex("id1 id2")}})), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(9), "R/56/A///");
    auto routed = testhooks::calls("connector_routeto");
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_NE(routed[0].args.find("16=MESSAGE DELETED 4912345:id1\n"), std::string::npos) << routed[0].args;
    EXPECT_NE(routed[1].args.find("16=MESSAGE NOT DELETED 4912345:id2\n"), std::string::npos) << routed[1].args;
    // Each lookup records OADC, ADC, the id and then 1.
    auto q = testhooks::calls("kwstore_query");
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].args, "4711 4912345 id1 1");
    EXPECT_EQ(q[1].args, "4711 4912345 id2 1");
}

TEST_F(UcpServer, DeleteForwardedAnswersFromAnotherThread)
{
    vbuf_t dummy;
    vbuf_init0(&dummy);
    // ct is rebuilt after the flag changes; the one from SetUp was initialised before the flag was
    // set.
    w->c->flags2 = UCP_FLAGS2_TEMPLATES;
    ct_destroy(&ct);
    ct_init(&ct, w->cc, 0);
    logon();
    testhooks::state().kwstore_forwarded.push_back({"other", "r1", "id1", "m1"});
    testhooks::state().kwstore_forwarded.push_back({"other", "r2", "id1", "m2"});
    auto got = exchange(frame(11, 'O', 56, op5x("4912345", "4711", {{21, hex("id1")}})), 1);
    EXPECT_TRUE(got.empty());
    auto asked = taken_over();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(qe_option_getint(asked[0].qe, HUX_KEY_MSGTYPE, 0), HUX_MSGTYPE_DELETE);
    // The deletion asked of the other side carries the forwarded reference r1, not the id from the
    // MSG.
    EXPECT_STREQ(qe_option_get(asked[0].qe, HUX_KEY_MESSAGEID), "r1");
    std::thread t([&] {
        // Response 0 produces a "has been deleted" text and response 5 a "deletion failed" text.
        // The single ACK is written once both are in.
        asked[0].qe->post_response(w->cc, asked[0].qe, 0);
        asked[1].qe->post_response(w->cc, asked[1].qe, 5);
    });
    t.join();
    got = frames_in(w->received(500));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "11/00020/R/56/A///");
    auto routed = testhooks::calls("connector_routeto");
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_NE(routed[0].args.find("16=Message for 4912345 with timestamp m1 has been deleted\n"), std::string::npos)
        << routed[0].args;
    EXPECT_NE(routed[1].args.find("16=Message for 4912345 with timestamp m2 deletion failed\n"), std::string::npos)
        << routed[1].args;
    vbuf_freeptr(&dummy);
}

TEST_F(UcpServer, ModifyNeedsReferenceAndMatchingLrq)
{
    logon();
    // All three malformed or unmatched modifications are refused with error 27, and each reuses
    // transaction 12.
    struct {
        const char *name;
        std::string data;
        const char *answer;
    } cases[] = {
        {"no_scts", op5x("4912345", "4711", {{19, "3"}, {21, "78"}}), "R/54/N/27//"},
        {"lrq1_without_lrad", op5x("4912345", "4711", {{8, "1"}, {10, "0539"}, {15, "141123221300"}}), "R/54/N/27//"},
        {"not_found_anywhere", op5x("4912345", "4711", {{15, "141123221300"}}), "R/54/N/27//"},
    };
    for (auto &k : cases) {
        auto got = exchange(frame(12, 'O', 54, k.data), 1);
        ASSERT_EQ(got.size(), 1u) << k.name;
        EXPECT_EQ(got[0].substr(9), k.answer) << k.name;
    }
    // A held message gets the new text and goes back to its queue.
    testhooks::state().held["141123221300"] = {{HUX_KEY_MESSAGE, "old"}};
    auto got =
        exchange(frame(13, 'O', 54, op5x("4912345", "4711", {{15, "141123221300"}, {19, "3"}, {21, hex("new")}})), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(9), "R/54/A///");
    // The modified entry comes back through connector_addqe, not through
    // connector_handle_received.
    QE *qe = testhooks::take("connector_addqe");
    ASSERT_NE(qe, nullptr);
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_MESSAGE), "new");
    qe_free0(qe);
}

}  // namespace
