// Incoming CIMD2 against the recording hooks double: log-in, messages into
// queue entries with their options, every refusal of the message path, status
// reports and cancellations reaching the gateway, and the validity a client
// submit carries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include "cimd2type.h"
#include "cimd2wire.h"
#include "connectorthread.h"
#include "ctwire.h"
#include "deadline.h"
#include "prototime.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

std::string frame(const std::string &text) { return cimd2_frame(text); }

struct Centre : ::testing::Test {
    CtWire w{PROTOCOL_CIMD2, 34};
    connectorthread_t ct;
    void SetUp() override
    {
        testhooks::reset();
        testhooks::state().accounts["user"] = "secret";
        testhooks::state().credit_answer = 0;
        w.c->type = CONNECTOR_TYPE_IN;
        cimd2_func_setup(w.c);
        ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
    }
    void TearDown() override
    {
        ct_destroy(&ct);
        testhooks::reset();
    }
    std::string exchange(const std::string &text, int wait_ms = 2000)
    {
        w.send(frame(text));
        deadline_t d;
        deadline_init(50, &d);
        EXPECT_EQ(cimd2_readop(&ct, &d), 0);
        return w.received(wait_ms);
    }
    // The same through cimd2_process with a profiling text.
    std::string dispatch(const std::string &text, vbuf_t *proftext)
    {
        w.send(frame(text));
        deadline_t d;
        deadline_init(50, &d);
        cimd2_op_t op;
        cimd2_op_init(&op);
        EXPECT_EQ(cimd2_read_operation(w.cc, &op, &d), 0);
        cimd2_process(&ct, &op, proftext);
        cimd2_op_clear(&op);
        return w.received(200);
    }
    void login() { ASSERT_EQ(exchange("01:001\t010:user\t011:secret\t"), frame("51:001\t")); }
    // The options of the one entry the gateway took over, "" when none.
    std::string taken()
    {
        QE *qe = testhooks::take("connector_handle_received");
        if (qe == nullptr)
            return "";
        std::string text = testhooks::options_text(qe);
        qe_free0(qe);
        return text;
    }
};

TEST_F(Centre, AcceptedLoginBindsTheConnection)
{
    login();
    EXPECT_EQ(cc_getstate(w.cc), KLVTHREADSTATE_BOUND);
    EXPECT_EQ(w.cc->bindtype, BINDTYPE_TRX);
    auto events = testhooks::calls("csm_handle_event");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].args, std::to_string(CSM_EVENT_GOT_BIND_REQUEST));
    EXPECT_EQ(events[1].args, std::to_string(CSM_EVENT_BIND_RESPONSE_SENT));
    // A wrong password is refused even for a known user.
    testhooks::state().accounts["user"] = "other";
    EXPECT_EQ(exchange("01:003\t010:user\t011:secret\t"), frame("51:003\t900:100\t901:Invalid login\t"));
}

// Any refusal of the account check, negative ones included, is error 100
// and leaves the connection unbound.
TEST_F(Centre, RefusedLoginLeavesTheConnectionUnbound)
{
    for (int refusal : {1, -1, INT_MIN}) {
        testhooks::reset();
        testhooks::state().login_refused = refusal;
        EXPECT_EQ(exchange("01:003\t010:nobody\t011:secret\t"), frame("51:003\t900:100\t901:Invalid login\t"))
            << refusal;
        EXPECT_NE(cc_getstate(w.cc), KLVTHREADSTATE_BOUND) << refusal;
        EXPECT_TRUE(testhooks::calls("csm_handle_event").empty()) << refusal;
        EXPECT_EQ(exchange("04:005\t021:4912345\t060:260101120000\t"), frame("54:005\t900:1\t901:Not logged in.\t"))
            << refusal;
        EXPECT_TRUE(testhooks::calls("kwstore_query").empty()) << refusal;
    }
}

// A refused log-in is answered at once and leaves the connection as it was:
// the peer may log in again on it.
TEST_F(Centre, RefusedLoginAnsweredAtOnceAndMayBeRetried)
{
    cc_setstate(w.cc, KLVTHREADSTATE_CONNECTED);
    // At once: the reading thread never sleeps on the way (a rest would),
    // however long a loaded machine keeps it from running.
    const long before = look_at_thread(getpid(), gettid()).blocked;
    w.send(frame("01:001\t010:user\t011:wrong\t"));
    deadline_t d;
    deadline_init(50, &d);
    EXPECT_EQ(cimd2_readop(&ct, &d), 0);
    EXPECT_EQ(look_at_thread(getpid(), gettid()).blocked, before);
    EXPECT_EQ(w.received(), frame("51:001\t900:100\t901:Invalid login\t"));
    EXPECT_EQ(cc_getstate(w.cc), KLVTHREADSTATE_CONNECTED);
    for (const auto &call : testhooks::calls("cc_setstate"))
        EXPECT_NE(call.args, std::to_string(KLVTHREADSTATE_IDLE));
    login();
    EXPECT_EQ(cc_getstate(w.cc), KLVTHREADSTATE_BOUND);
}

// Every operation the dispatcher handles goes to the gateway once, with the
// entry a message made or with none; the profiling text then names the id
// the gateway gave ("" for none).
TEST_F(Centre, EveryOperationHandedToTheGatewayOnce)
{
    const struct {
        const char *name;
        std::string request;
        int calls;  // 0: the dispatch ends before the hand-off
        bool entry;
        std::string profiled;
    } rows[] = {
        {"log-in", "01:001\t010:user\t011:secret\t", 1, false, " for user with message "},
        {"alive", "40:003\t", 1, false, " with message "},
        {"unhandled number", "09:005\t", 1, false, " with message "},
        {"delivery request", "05:007\t068:0\t", 1, false, " with message "},
        {"status enquiry", "04:009\t021:4912345\t060:260101120000\t", 1, false, " with message "},
        {"submit", "03:011\t021:4912345\t033:hi\t", 1, true, " with message 1"},
        {"log-out", "02:013\t", 1, false, " with message "},
        {"response", "53:015\t060:260101120000\t", 1, false, " with message "},
        {"log-in response on a serving connector", "51:017\t", 0, false, ""},
    };
    for (const auto &r : rows) {
        const size_t before = testhooks::calls("connector_handle_received").size();
        vbuf_t profiled;
        vbuf_init0(&profiled);
        dispatch(r.request, &profiled);
        EXPECT_EQ(std::string(vbuf_notnull(&profiled), vbuf_length(&profiled)), r.profiled) << r.name;
        vbuf_freeptr(&profiled);
        auto calls = testhooks::calls("connector_handle_received");
        EXPECT_EQ(calls.size() - before, static_cast<size_t>(r.calls)) << r.name;
        if (calls.size() - before != 1)
            continue;
        QE *qe = testhooks::take("connector_handle_received");
        EXPECT_EQ(qe != nullptr, r.entry) << r.name;
        if (r.entry) {
            EXPECT_NE(calls.back().args.find("8=4912345\n"), std::string::npos) << r.name << ": " << calls.back().args;
        } else {
            EXPECT_EQ(calls.back().args, "") << r.name;
        }
        qe_free0(qe);
    }
}

// The gateway may refuse an operation that made no entry: error 9, after
// any text the handler gave.
TEST_F(Centre, GatewayRefusalWithoutAnEntry)
{
    testhooks::state().received_answer = 20;
    EXPECT_EQ(exchange("01:001\t010:user\t011:secret\t"), frame("51:001\t900:9\t901:Message rejected.\t"));
    EXPECT_EQ(exchange("05:003\t068:3\t"), frame("55:003\t066:0\t900:9\t901:Invalid mode\t"));
    EXPECT_EQ(testhooks::calls("connector_handle_received").size(), 2u);
}

// The value of option key in an options text, "" when absent.
std::string option_of(const std::string &options, int key)
{
    std::string head = std::to_string(key) + "=";
    size_t at = options.rfind("\n" + head);
    size_t start = options.compare(0, head.size(), head) == 0 ? head.size()
                   : at == std::string::npos                  ? std::string::npos
                                                              : at + 1 + head.size();
    if (start == std::string::npos)
        return "";
    return options.substr(start, options.find('\n', start) - start);
}

TEST_F(Centre, SubmitBecomesAnEntry)
{
    login();
    std::string got =
        exchange("03:003\t021:4912345\t023:4711\t033:hi there\t056:63\t052:65\t055:1\t064:3\t065:7\t067:2\t");
    std::string options = taken();
    // The answer names the message by destination and time stamp, which the
    // entry keeps as MESSAGEIDIN.
    const std::string scts = option_of(options, HUX_KEY_MESSAGEIDIN);
    EXPECT_EQ(scts.size(), 12u) << options;
    EXPECT_EQ(got, frame("53:003\t021:4912345\t060:" + scts + "\t"));
    for (const std::string want :
         {"2=4711", "8=4912345", "16=hi there", "19=3", "43=65", "31=1", "33=3", "32=1", "136=7"})
        EXPECT_NE(options.find(want + "\n"), std::string::npos) << want << " in\n" << options;
    auto vp = testhooks::calls("connector_checkvp");
    ASSERT_EQ(vp.size(), 1u);
    EXPECT_EQ(vp[0].args, std::to_string(INT_MIN));
}

TEST_F(Centre, SubmitDetails)
{
    login();
    // Report request 62, relative validity, binary text, a header.
    exchange("03:005\t021:49\t056:62\t050:1\t034:4869\t032:050003070201\t");
    std::string options = taken();
    EXPECT_NE(options.find("19=1\n"), std::string::npos) << options;
    EXPECT_NE(options.find("16=Hi\n"), std::string::npos) << options;
    auto vp = testhooks::calls("connector_checkvp");
    ASSERT_EQ(vp.size(), 1u);
    EXPECT_EQ(vp[0].args, "600");
    // An alphanumeric source and a DELIVER_MESSAGE's time stamp.
    exchange("20:007\t021:49\t027:Shop\t060:260101120000\t033:x\t");
    options = taken();
    EXPECT_NE(options.find("2=Shop\n"), std::string::npos) << options;
    EXPECT_NE(options.find("163=260101120000\n"), std::string::npos) << options;
}

struct Refusal {
    const char *name;
    std::function<void()> program;
    std::string request;
    bool named;         // the answer names the message (021, 060) before the error
    std::string error;  // "900:..\t901:..\t"
};

TEST_F(Centre, MessageRefusals)
{
    login();
    const Refusal rows[] = {
        {"destination", [] { testhooks::state().setaddresses_answer = 8; }, "03:011\t021:x\t033:a\t", false,
         "900:300\t901:Incorrect destination address\t"},
        {"source", [] { testhooks::state().setaddresses_answer = 9; }, "03:013\t021:x\t033:a\t", false,
         "900:306\t901:Incorrect originator address\t"},
        {"other address error", [] { testhooks::state().setaddresses_answer = 5; }, "03:015\t021:x\t033:a\t", false,
         "900:9\t901:Address error\t"},
        {"header", [] {}, "03:017\t021:x\t032:0500\t033:a\t", true, "900:8\t901:Inconsistent UDH values\t"},
        {"plugin positive", [] { testhooks::state().plugin_answer = 5; }, "03:019\t021:x\t033:a\t", true,
         "900:5\t901:Message rejected by a plugin\t"},
        {"plugin negative", [] { testhooks::state().plugin_answer = -1; }, "03:021\t021:x\t033:a\t", true,
         "900:9\t901:Message rejected by a plugin\t"},
        {"no credit", [] { testhooks::state().credit_answer = 16; }, "03:023\t021:x\t033:a\t", false,
         "900:9\t901:Not enough credits\t"},
        {"transmit-only connector", [this] { w.c->mode = 1; }, "03:027\t021:x\t033:a\t", false,
         "900:1\t901:Bound as TX, won't accept incoming messages.\t"},
    };
    for (const auto &r : rows) {
        testhooks::state().setaddresses_answer = 0;
        testhooks::state().plugin_answer = 0;
        testhooks::state().credit_answer = 0;
        w.c->mode = 0;
        r.program();
        std::string got = exchange(r.request);
        const std::string head = "\x02"
                                 "53:" +
                                 r.request.substr(3, 4);
        EXPECT_EQ(got.substr(0, head.size()), head) << r.name;
        EXPECT_EQ(got.find(head + "021:x\t060:") == 0, r.named) << r.name << ": " << got;
        EXPECT_EQ(got.substr(got.size() - 3 - r.error.size(), r.error.size()), r.error) << r.name << ": " << got;
        EXPECT_EQ(testhooks::take("connector_handle_received"), nullptr) << r.name;
    }
}

// The gateway's refusal: its status text comes first; a TAB in it goes out
// as a blank.
TEST_F(Centre, GatewayRefusal)
{
    login();
    testhooks::state().received_answer = 20;
    testhooks::state().received_text = "No\troute";
    std::string got = exchange("03:025\t021:x\t033:a\t");
    EXPECT_EQ(got.substr(0, 18), "\x02"
                                 "53:025\t021:x\t060:")
        << got;
    EXPECT_NE(got.find("\t900:9\t901:No route\t"), std::string::npos) << got;
    EXPECT_EQ(testhooks::take("connector_handle_received"), nullptr);
}

TEST_F(Centre, EmptyMessageRefusedWithTheFlag)
{
    w.c->flags = 0x08000000;
    ct_destroy(&ct);
    ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
    login();
    std::string refused = exchange("03:003\t021:49\t");
    const std::string head = "\x02"
                             "53:003\t021:49\t060:";
    EXPECT_EQ(refused.substr(0, head.size()), head) << refused;
    EXPECT_NE(refused.find("\t900:8\t901:Empty message not allowed\t"), std::string::npos) << refused;
    EXPECT_EQ(testhooks::take("connector_handle_received"), nullptr);
    std::string got = exchange("03:005\t021:49\t033:x\t");
    std::string options = taken();
    EXPECT_EQ(got, frame("53:005\t021:49\t060:" + option_of(options, HUX_KEY_MESSAGEIDIN) + "\t"));
}

TEST_F(Centre, StatusReportReachesTheGateway)
{
    login();
    EXPECT_EQ(exchange("23:003\t021:4912345\t023:4711\t060:260101120000\t061:4\t062:0\t063:260101120500\t"),
              frame("73:003\t"));
    auto calls = testhooks::calls("dlr_extract_and_send");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, "4711 4912345 status=1 keyword=260101120000 network_error=-1");
}

// When a message left: 2026-01-01 12:05:00 local time.
time_t noon_past_five() { return calc_parsetime("260101120500", PROTOCOL_CIMD2); }

struct EnquiryCase {
    const char *name;
    std::function<void()> program;
    std::string answer;     // parameters of the 54 after its header
    std::string route_log;  // the id the route log is asked for ("": not asked)
};

// The status enquiry answered from what the keyword store holds: a message
// kept here, one passed on (its own reference, the route log's status, when
// it left), or nothing.
TEST_F(Centre, StatusEnquiryAnswers)
{
    login();
    const std::string ask = "021:4912345\t060:260101120000\t";
    const EnquiryCase rows[] = {
        {"stored keyword",
         [] {
             testhooks::state().kwstore_entries.push_back({"q1", "260101120000", "", 1});
         },
         "021:4912345\t060:260101120000\t061:1\t", ""},
        {"stored keyword before a forwarded one",
         [] {
             testhooks::state().kwstore_entries.push_back({"q1", "260101120000", "", 1});
             testhooks::state().kwstore_forwarded.push_back({"other", "r1", "260101120000", "m1", "260101115959", 1});
         },
         "021:4912345\t060:260101120000\t061:1\t", ""},
        {"forwarded, time not known",
         [] {
             testhooks::state().kwstore_forwarded.push_back({"other", "r1", "260101120000", "m1", "260101115959"});
         },
         "021:4912345\t060:260101115959\t061:1\t", "260101115959"},
        {"forwarded with its time",
         [] {
             testhooks::state().kwstore_forwarded.push_back(
                 {"other", "r1", "260101120000", "m1", "260101115959", noon_past_five()});
         },
         "021:4912345\t060:260101115959\t061:1\t063:260101120500\t", "260101115959"},
        {"route log says delivered",
         [] {
             testhooks::state().kwstore_forwarded.push_back({"other", "r1", "260101120000", "m1", "260101115959"});
             testhooks::state().routelog["260101115959"] = HUX_STATUS_DELIVERED;
         },
         "021:4912345\t060:260101115959\t061:4\t", "260101115959"},
        {"route log says failed, with the time",
         [] {
             testhooks::state().kwstore_forwarded.push_back(
                 {"other", "r1", "260101120000", "m1", "260101115959", noon_past_five()});
             testhooks::state().routelog["260101115959"] = HUX_STATUS_FAILED;
         },
         "021:4912345\t060:260101115959\t061:3\t063:260101120500\t", "260101115959"},
        {"route log holds another message",
         [] {
             testhooks::state().kwstore_forwarded.push_back({"other", "r1", "260101120000", "m1", "260101115959"});
             testhooks::state().routelog["m1"] = HUX_STATUS_DELIVERED;
         },
         "021:4912345\t060:260101115959\t061:1\t", "260101115959"},
        {"the first of two forwarded",
         [] {
             testhooks::state().kwstore_forwarded.push_back({"a", "r1", "260101120000", "m1", "260101115958"});
             testhooks::state().kwstore_forwarded.push_back(
                 {"second-connector", "reference-there", "260101120000", "message-id-here", "reference-of-peer"});
         },
         "021:4912345\t060:260101115958\t061:1\t", "260101115958"},
        {"none found",
         [] {
             testhooks::state().kwstore_forwarded.push_back({"other", "r1", "260101110000", "m1", "260101115959"});
         },
         "900:7\t901:Can't find message\t", ""},
    };
    int trn = 3;
    for (const auto &r : rows) {
        testhooks::state().kwstore_entries.clear();
        testhooks::state().kwstore_forwarded.clear();
        testhooks::state().routelog.clear();
        r.program();
        const size_t asked_before = testhooks::calls("routelog_find").size();
        char head[8];
        snprintf(head, sizeof head, "%03d\t", trn);
        EXPECT_EQ(exchange("04:" + std::string(head) + ask), frame("54:" + std::string(head) + r.answer)) << r.name;
        auto queries = testhooks::calls("kwstore_query");
        ASSERT_FALSE(queries.empty());
        EXPECT_EQ(queries.back().args, " 4912345 260101120000 0") << r.name;
        auto found = testhooks::calls("routelog_find");
        EXPECT_EQ(found.size() - asked_before, r.route_log.empty() ? 0u : 1u) << r.name;
        if (!r.route_log.empty() && found.size() > asked_before) {
            EXPECT_EQ(found.back().args, r.route_log) << r.name;
        }
        trn += 2;
    }
}

TEST_F(Centre, CancelAndDeliveryRequests)
{
    login();
    testhooks::state().deleted_count = 2;
    testhooks::state().forwarded_count = 1;
    EXPECT_EQ(exchange("06:003\t059:2\t021:4912345\t060:260101120000\t"), frame("56:003\t"));
    auto deleted = testhooks::calls("dlr_delete_qe");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].args, " 4912345 260101120000");
    auto forwarded = testhooks::calls("dlr_forward_cancel");
    ASSERT_EQ(forwarded.size(), 2u);
    EXPECT_EQ(forwarded[0].args, "1");
}

TEST_F(Centre, ResponsesHandedToTheGateway)
{
    // On a serving connector a LOGIN_RESP is an error, not answered.
    EXPECT_EQ(exchange("51:007\t", 200), "");
    auto e = testhooks::calls("connector_connect_error");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].args, std::to_string(CONNECTOR_EVENT_LOGIN) + " 0 1");
    EXPECT_TRUE(testhooks::calls("connector_handle_response").empty());

    w.c->type = CONNECTOR_TYPE_OUT;
    EXPECT_EQ(exchange("51:001\t", 200), "");
    EXPECT_EQ(testhooks::calls("connector_log").size(), 1u);
    EXPECT_EQ(cc_getstate(w.cc), KLVTHREADSTATE_BOUND);
    EXPECT_EQ(exchange("53:003\t060:260101120000\t", 200), "");
    auto r = testhooks::calls("connector_handle_response");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].args, "3 3 0 260101120000 0 0");
    // LOGOUT_RESP: handed on as such; the connection is to close.
    EXPECT_EQ(exchange("52:005\t", 200), "");
    r = testhooks::calls("connector_handle_response");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].args, "5 2 0  0 1");
    EXPECT_EQ(cc_getstate(w.cc), KLVTHREADSTATE_CONNECTED);
}

// The client's submit: with a validity of 600 s from the connector and the
// relative-form bit the client session sets, 050 and no 051.
TEST_F(Centre, ClientSubmitCarriesRelativeValidity)
{
    testhooks::state().cimd2_vp = 600;
    w.c->type = CONNECTOR_TYPE_OUT;
    w.c->flags2 = 0x08;
    w.c->force_dcs = -1;
    ct_destroy(&ct);
    ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
    QE *qe = qe_create();
    qepdu_t *q = qepdu_create();
    q->qe = qe;
    vbuf_append(&q->msg, "x");
    vbuf_append(&q->destaddr, "49");
    EXPECT_EQ(cimd2_send(&ct, &q), 0);
    EXPECT_EQ(w.received(), frame("03:000\t021:49\t030:0\t033:x\t050:1\t"));
    // Without the bit: an absolute time instead.
    w.c->flags2 = 0;
    ct_destroy(&ct);
    ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
    q = qepdu_create();
    q->qe = qe;
    vbuf_append(&q->msg, "x");
    vbuf_append(&q->destaddr, "49");
    EXPECT_EQ(cimd2_send(&ct, &q), 0);
    std::string f = w.received();
    EXPECT_NE(f.find("\t051:"), std::string::npos) << f;
    EXPECT_EQ(f.find("\t050:"), std::string::npos) << f;
    qe_free0(qe);
}

// A source the gateway calls alphanumeric goes out as 027, held to the bound
// of any address: a byte below 0x20 refuses the submit before it takes a
// packet number, a blank goes out.
TEST_F(Centre, ClientSubmitAlphanumericSourceAtTheBound)
{
    testhooks::state().addrton[0] = HUX_ADDRTON_ALPHANUMERIC;
    w.c->type = CONNECTOR_TYPE_OUT;
    w.c->force_dcs = -1;
    ct_destroy(&ct);
    ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
    const struct {
        std::string source;
        int rc;
        std::string frame;
    } rows[] = {
        {"Sh\x1Fop", CIMD2_REFUSED_SOURCEADDR, ""},
        {"Sh op", 0, frame("03:000\t021:49\t027:Sh op\t030:0\t033:x\t")},
    };
    QE *qe = qe_create();
    for (const auto &r : rows) {
        qepdu_t *q = qepdu_create();
        q->qe = qe;
        vbuf_append(&q->msg, "x");
        vbuf_append(&q->destaddr, "49");
        vbuf_append(&q->sourceaddr, r.source.c_str());
        EXPECT_EQ(cimd2_send(&ct, &q), r.rc) << r.source;
        qepdu_free(q);
        EXPECT_EQ(w.received(r.rc == 0 ? 2000 : 100), r.frame) << r.source;
    }
    qe_free0(qe);
}

}  // namespace
