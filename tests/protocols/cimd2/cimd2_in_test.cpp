// Incoming CIMD2 with the suite's hooks: what the dispatcher answers to each
// request on a connection that is not bound and on one that is, and what it
// does with responses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cimd2type.h"
#include "cimd2wire.h"
#include "connectorthread.h"
#include "ctwire.h"
#include "deadline.h"
#include "testutil.h"

namespace {

std::string frame(const std::string &text) { return cimd2_frame(text); }

struct In {
    CtWire w;
    connectorthread_t ct;
    explicit In(int type = CONNECTOR_TYPE_IN) : w(PROTOCOL_CIMD2, 34)
    {
        w.c->type = type;
        cimd2_func_setup(w.c);
        ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
    }
    ~In() { ct_destroy(&ct); }
    void bind()
    {
        mutex_lock(&w.cc->threadlock);
        w.cc->threadstate = KLVTHREADSTATE_BOUND;
        mutex_unlock(&w.cc->threadlock);
    }
    // The peer's frame read and dispatched: what the driver wrote back.
    std::string exchange(const std::string &text, int wait_ms = 2000)
    {
        w.send(frame(text));
        deadline_t d;
        deadline_init(50, &d);
        EXPECT_EQ(w.c->func_readoperation(&ct, &d), 0);
        return w.received(wait_ms);
    }
};

struct DispatchCase {
    const char *name;
    bool bound;
    std::string request;  // between STX and the checksum
    std::string answer;   // likewise; "" for no answer at all
};

void PrintTo(const DispatchCase &c, std::ostream *os) { *os << c.name; }

class Cimd2Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Cimd2Dispatch, Answers)
{
    const DispatchCase &c = GetParam();
    In in;
    if (c.bound)
        in.bind();
    std::string got = in.exchange(c.request, c.answer.empty() ? 200 : 2000);
    EXPECT_EQ(got, c.answer.empty() ? "" : frame(c.answer));
}

INSTANTIATE_TEST_SUITE_P(
    Suite, Cimd2Dispatch,
    ::testing::Values(
        DispatchCase{"unbound_submit", false, "03:001\t021:4912345\t033:hi\t",
                     "53:001\t900:1\t901:Bound as TX, won't accept incoming messages.\t"},
        DispatchCase{"unbound_deliver", false, "20:003\t021:4912345\t033:hi\t",
                     "70:003\t900:1\t901:Bound as TX, won't accept incoming messages.\t"},
        DispatchCase{"unbound_enquire", false, "04:005\t021:4912345\t", "54:005\t900:1\t901:Not logged in.\t"},
        // The codec writes no parameters for these responses: the refusal
        // is answered bare.
        DispatchCase{"unbound_status_report", false, "23:007\t061:4\t", "73:007\t"},
        DispatchCase{"unbound_unknown_request", false, "09:009\t", "59:009\t"},
        DispatchCase{"alive_gets_a_bare_90", false, "40:011\t", "90:011\t"},
        DispatchCase{"logout_answered", false, "02:013\t", "52:013\t"},
        DispatchCase{"bound_alive", true, "40:255\t", "90:255\t"},
        DispatchCase{"bound_unknown_request_bare", true, "09:015\t", "59:015\t"},
        // Request 48 is answered with 98, the general error response, which
        // carries the refusal's code and text; 49 with 99, a NACK, bare.
        DispatchCase{"unbound_request_48_gets_98_with_its_error", false, "48:045\t",
                     "98:045\t900:1\t901:Not logged in.\t"},
        DispatchCase{"bound_request_48_gets_a_bare_98", true, "48:047\t", "98:047\t"},
        DispatchCase{"unbound_request_49_gets_a_bare_nack", false, "49:049\t", "99:049\t"},
        DispatchCase{"submit_without_credit", true, "03:017\t021:4912345\t033:hi\t",
                     "53:017\t900:9\t901:Not enough credits\t"},
        DispatchCase{"enquire_without_destination", true, "04:019\t060:260101120000\t",
                     "54:019\t900:400\t901:Destination address missing\t"},
        DispatchCase{"enquire_without_scts", true, "04:021\t021:4912345\t",
                     "54:021\t900:401\t901:Message ID missing\t"},
        DispatchCase{"enquire_unknown_message", true, "04:023\t021:4912345\t060:260101120000\t",
                     "54:023\t900:7\t901:Can't find message\t"},
        DispatchCase{"delivery_request_mode_0_counts", true, "05:025\t068:0\t", "55:025\t066:0\t"},
        DispatchCase{"delivery_request_mode_3", true, "05:027\t068:3\t", "55:027\t066:0\t900:501\t901:Invalid mode\t"},
        DispatchCase{"cancel_mode_3", true, "06:029\t059:3\t021:4912345\t", "56:029\t900:602\t901:Invalid mode\t"},
        DispatchCase{"cancel_mode_2_without_scts", true, "06:031\t059:2\t021:4912345\t",
                     "56:031\t900:600\t901:Service center time stamp missing\t"},
        DispatchCase{"cancel_mode_0_without_destination", true, "06:033\t059:0\t",
                     "56:033\t900:601\t901:Destination address missing\t"},
        DispatchCase{"cancel_mode_0", true, "06:035\t059:0\t021:4912345\t", "56:035\t"},
        DispatchCase{"cancel_mode_1", true, "06:037\t059:1\t", "56:037\t"},
        DispatchCase{"status_report_taken", true, "23:039\t021:4912345\t060:260101120000\t061:4\t", "73:039\t"},
        DispatchCase{"login_response_on_serving_connector", false, "51:041\t", ""},
        DispatchCase{"submit_response_not_answered", true, "53:043\t900:0\t", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A DELIVERY_REQUEST without a mode is mode 1: connection flag 1.
TEST(Cimd2In, DeliveryRequestDefaultsToMode1)
{
    In in;
    in.bind();
    EXPECT_EQ(in.exchange("05:001\t"), frame("55:001\t066:0\t"));
    EXPECT_EQ(cc_getflags(in.w.cc) & 3, 1);
    EXPECT_EQ(in.exchange("05:003\t068:2\t"), frame("55:003\t066:0\t"));
    EXPECT_EQ(cc_getflags(in.w.cc) & 3, 3);
}

// The suite refuses every log-in: error 100, and the connection stays
// unbound.
TEST(Cimd2In, RefusedLoginLeavesTheConnectionUnbound)
{
    In in;
    EXPECT_EQ(in.exchange("01:001\t010:user\t011:secret\t"), frame("51:001\t900:100\t901:Invalid login\t"));
    EXPECT_EQ(in.exchange("03:003\t021:1\t"),
              frame("53:003\t900:1\t901:Bound as TX, won't accept incoming messages.\t"));
}

// Our own LOGIN_RESP without error binds a client connection; with an error
// it does not.
TEST(Cimd2In, LoginResponseBindsClientConnection)
{
    In refused(CONNECTOR_TYPE_OUT);
    EXPECT_EQ(refused.exchange("51:001\t900:100\t", 200), "");
    EXPECT_NE(cc_getstate(refused.w.cc), KLVTHREADSTATE_BOUND);

    In in(CONNECTOR_TYPE_OUT);
    EXPECT_EQ(in.exchange("51:001\t", 200), "");
    EXPECT_EQ(cc_getstate(in.w.cc), KLVTHREADSTATE_BOUND);
    // Now a message gets past the bind check to the credit check.
    EXPECT_EQ(in.exchange("20:003\t021:1\t033:x\t"), frame("70:003\t900:9\t901:Not enough credits\t"));
    // LOGOUT_RESP returns it to connected and asks for the close.
    EXPECT_EQ(in.exchange("52:005\t", 200), "");
    EXPECT_EQ(cc_getstate(in.w.cc), KLVTHREADSTATE_CONNECTED);
    EXPECT_TRUE(cc_getflags(in.w.cc) & CC_FLAG_ABORT);
}

TEST(Cimd2In, LogoutRecordsItsPacketNumber)
{
    In in;
    EXPECT_EQ(in.exchange("02:077\t"), frame("52:077\t"));
    EXPECT_EQ(in.w.cc->unbindreceived, 77);
}

// Under SMSCI an error text holding a line end still goes out, blanked.
TEST(Cimd2In, SmsciAnswersInItsOwnFraming)
{
    In in;
    in.w.c->subprotocol = SUBPROTOCOL_SMSCI;
    in.w.send("<4:12\t021:4912345\t\r\n");
    deadline_t d;
    deadline_init(50, &d);
    EXPECT_EQ(cimd2_readop(&in.ct, &d), 0);
    EXPECT_EQ(in.w.received(), "<54:12\t900:1\t901:Not logged in.\t\r\n");
}

TEST(Cimd2In, ReadFailureIsReturned)
{
    In in;
    in.w.close_peer();
    deadline_t d;
    deadline_init(10, &d);
    EXPECT_LT(cimd2_readop(&in.ct, &d), 0);
}

}  // namespace
