// With the suite's own server hooks the SMPP server side fails closed: every
// bind is refused, nothing else is served, no credit is granted.
#include <gtest/gtest.h>

#include "connector.h"
#include "serverhooks.h"
#include "smpp_server_harness.h"
#include "smpp_server_pdus.h"
#include "smpp-drv.h"

using namespace smpptest;

namespace {

// Parameterised by reader mode, so both tests' suite is registered once per reader and named by
// smpp_read_mode_name.
class SmppSuiteHooks : public ::testing::TestWithParam<smpp_read_mode_t> {};

TEST_P(SmppSuiteHooks, EveryBindIsRefusedAndNothingServed)
{
    smpp_harness_t server(GetParam());
    for (uint32_t bind : {SMPP_BIND_TRANSCEIVER, SMPP_BIND_TRANSMITTER, SMPP_BIND_RECEIVER}) {
        // A fresh session per bind type, so each bind is the first PDU on its connection.
        session_t s(server.port());
        // 0x0E is ESME_RINVPASWD: the account check refuses these credentials for all three bind
        // types.
        EXPECT_EQ(s.bind(bind, "esme", "secret"), 0x0Eu);
        for (uint32_t command : {SMPP_SUBMIT_SM, SMPP_DELIVER_SM, SMPP_ENQUIRE_LINK, SMPP_QUERY_SM}) {
            std::string body = command == SMPP_QUERY_SM       ? query_body("1")
                               : command == SMPP_ENQUIRE_LINK ? ""
                                                              : submit_body(sm_fields_t{});
            std::string r = s.request(command, body);
            // Even unbound, each request gets its own response type back, with ESME_RINVBNDSTS
            // (0x04) as status.
            EXPECT_EQ(smpp_pdu_word(r, 1), command | SMPP_RESP);
            EXPECT_EQ(smpp_pdu_word(r, 2), 0x04u) << command;
        }
    }
}

// 16 is also the answer the NoCredit dispatch case programs into the double, which the server
// turns into status 0x08.
TEST(SmppSuiteHooks, NoCreditWithoutTheCreditStore) { EXPECT_EQ(cc_check_credits(nullptr), 16); }

INSTANTIATE_TEST_SUITE_P(Modes, SmppSuiteHooks,
                         ::testing::Values(smpp_read_mode_t::blocking, smpp_read_mode_t::polling),
                         [](const ::testing::TestParamInfo<smpp_read_mode_t> &info) {
                             return smpp_read_mode_name(info.param);
                         });

}  // namespace
