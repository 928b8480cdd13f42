// Raw pass-through between two connections of one server: a peer and a fake
// message centre, both relaying. Requests travel as raw queue entries with a
// new sequence number; responses come back with the one they went out with.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "connector.h"
#include "serverhooks.h"
#include "smpp_server_harness.h"
#include "smpp_server_pdus.h"
#include "smpp-drv.h"
#include "tcutil.h"
#include "testhooks.h"

using namespace smpptest;

namespace {

// The peer session connects before the centre, so connection(0) is the peer and connection(1) is
// the centre; swapping the two creations would swap them.
class SmppRaw : public ::testing::TestWithParam<smpp_read_mode_t> {
protected:
    void SetUp() override
    {
        testhooks::reset();
        testhooks::state().working_state = true;
        server = std::make_unique<smpp_harness_t>(GetParam());
        // Instance 1 is what a relayed entry later carries as HUX_KEY_INSTANCE.
        testhooks::state().proxy_target = server->connector();
        testhooks::state().proxy_instance = 1;
        peer = std::make_unique<session_t>(server->port());
        peer_cc = server->connection(0);
        centre = std::make_unique<session_t>(server->port());
        centre_cc = server->connection(1);
        ASSERT_NE(peer_cc, nullptr);
        ASSERT_NE(centre_cc, nullptr);
        // Both connections relay; the centre's side is bound already.
        for (connectorchild_t *cc : {peer_cc, centre_cc}) {
            cc->proxy_state = static_cast<proxy_state_t>(1);
            cc_setproxyflag(cc, 0x8);
        }
        // The guard holds threadlock only until SetUp returns.
        mutex_guard_t guard(&centre_cc->threadlock);
        centre_cc->threadstate = KLVTHREADSTATE_BOUND;
    }
    void TearDown() override
    {
        // Both clients close before the server is destroyed, and only then are the hooks cleared.
        peer.reset();
        centre.reset();
        server.reset();
        testhooks::reset();
    }

    // Waits for a hook's kept entry.
    QE *take(const std::string &hook)
    {
        QE *qe = nullptr;
        eventually([&] { return (qe = testhooks::take(hook)) != nullptr; });
        return qe;
    }

    // Binds the peer through the relay: the relay accepts.
    void bind_peer()
    {
        // Taken before the send, because the send's post-increment moves peer->trn past this
        // bind's number.
        const uint32_t trn = peer->trn;
        ASSERT_TRUE(peer->client.send(smpp_pdu(SMPP_BIND_TRANSCEIVER, 0, peer->trn++, bind_body("esme", "pw"))));
        eventually([] { return !testhooks::kept("proxy_login").empty(); });
        auto logins = testhooks::kept("proxy_login");
        ASSERT_FALSE(logins.empty());
        // The hook records the bind's sequence number and a post callback, which writes the
        // relay's answer.
        ASSERT_EQ(logins[0].trn, static_cast<int>(trn));
        ASSERT_NE(logins[0].post, nullptr);
        QE *qe = testhooks::take("proxy_login");
        ASSERT_NE(qe, nullptr);
        // Not bound before the relay's answer is written.
        EXPECT_NE(cc_getstate(peer_cc), KLVTHREADSTATE_BOUND);
        // The answer is written with the recorded sequence number, which the peer's response must
        // echo.
        logins[0].post(peer_cc, qe, logins[0].trn);
        std::string r = peer->client.read_pdu();
        ASSERT_EQ(smpp_pdu_word(r, 1), SMPP_BIND_TRANSCEIVER_RESP);
        ASSERT_EQ(smpp_pdu_word(r, 2), 0u);
        ASSERT_EQ(smpp_pdu_word(r, 3), trn);
        EXPECT_EQ(cc_getstate(peer_cc), KLVTHREADSTATE_BOUND);
    }

    // Forwards a raw entry to the centre as the client half would.
    void forward(QE *qe)
    {
        // A thread context on the centre's connection, the one smpp_send_raw writes to.
        connectorthread_t ct;
        ct_init(&ct, centre_cc, 0);
        qepdu_t *qepdu = qepdu_create();
        qepdu->qe = qe;
        // The call takes ownership of the entry and nulls the pointer, so the qepdu_free that
        // follows gets null. The QE itself stays with the caller.
        EXPECT_EQ(smpp_send_raw(&ct, &qepdu, 1), 1);
        EXPECT_EQ(qepdu, nullptr);
        qepdu_free(qepdu);
        ct_destroy(&ct);
    }

    int mapped()
    {
        mutex_guard_t guard(&centre_cc->proxyinfo->lock);
        // Counts the centre's open sequence-number mappings under the lock. It is 1 while a
        // request waits for its response and 0 once the response went back.
        return static_cast<int>(tcmaprnum(centre_cc->proxyinfo->trnmap));
    }

    std::unique_ptr<smpp_harness_t> server;
    std::unique_ptr<session_t> peer, centre;
    connectorchild_t *peer_cc = nullptr, *centre_cc = nullptr;
};

TEST_P(SmppRaw, EnquireLinkIsAnsweredLocally)
{
    std::string r = peer->request(SMPP_ENQUIRE_LINK);
    EXPECT_EQ(smpp_pdu_word(r, 1), SMPP_ENQUIRE_LINK_RESP);
    EXPECT_EQ(smpp_pdu_word(r, 2), 0u);
    // This is the session's first request, so the answer echoes 1.
    EXPECT_EQ(smpp_pdu_word(r, 3), 1u);
    EXPECT_TRUE(testhooks::calls("connector_addqe_and_log").empty());
}

TEST_P(SmppRaw, UnboundPeerGetsNothingRelayed)
{
    std::string r = peer->request(SMPP_SUBMIT_SM, submit_body(sm_fields_t{}));
    EXPECT_EQ(smpp_pdu_word(r, 1), SMPP_SUBMIT_SM_RESP);
    // 0x04 is refused for the unbound peer, and nothing is queued or routed.
    EXPECT_EQ(smpp_pdu_word(r, 2), 0x04u);
    EXPECT_TRUE(testhooks::calls("connector_addqe_and_log").empty());
    EXPECT_TRUE(testhooks::calls("proxy_nextroutingtarget").empty());
}

TEST_P(SmppRaw, SubmitTravelsWithANewSequenceNumberAndItsResponseComesBack)
{
    bind_peer();
    sm_fields_t m;
    m.registered_delivery = 0x11;
    m.message = "relayed";
    const std::string body = submit_body(m);
    // Sent with sequence number 7 by hand, so the number the response must come back with is
    // known.
    ASSERT_TRUE(peer->client.send(smpp_pdu(SMPP_SUBMIT_SM, 0, 7, body)));
    auto queued = [] { return testhooks::kept("connector_addqe_and_log"); };
    eventually([&] { return !queued().empty(); });
    auto entries = queued();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].flag, 1025);
    QE *qe = testhooks::take("connector_addqe_and_log");
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_MSGTYPE, 0), HUX_MSGTYPE_RAW);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_DLR, 0), 0x11);
    // 4 is submit_sm's command id.
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_SMSCOP, 0), 4);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_INSTANCE, -1), 1);

    forward(qe);
    qe_free0(qe);
    std::string out = centre->client.read_pdu();
    ASSERT_EQ(smpp_pdu_word(out, 1), SMPP_SUBMIT_SM);
    // Only the sequence number changes on the way; the body is forwarded byte for byte.
    EXPECT_EQ(out.substr(16), body);
    const uint32_t sent_as = smpp_pdu_word(out, 3);
    EXPECT_NE(sent_as, 7u);
    EXPECT_EQ(mapped(), 1);

    // The centre answers with the number it saw. The server maps it back to 7 for the peer and
    // drops the mapping.
    ASSERT_TRUE(centre->client.send(smpp_pdu(SMPP_SUBMIT_SM_RESP, 0, sent_as, cstr("MC1"))));
    std::string back = peer->client.read_pdu();
    EXPECT_EQ(smpp_pdu_word(back, 1), SMPP_SUBMIT_SM_RESP);
    EXPECT_EQ(smpp_pdu_word(back, 3), 7u);
    EXPECT_EQ(body_text(back), "MC1");
    EXPECT_EQ(mapped(), 0);
    // Only the request asked the gateway for a target.
    EXPECT_EQ(testhooks::calls("proxy_nextroutingtarget").size(), 1u);

    // A response the map does not know is routed by the gateway.
    testhooks::state().proxy_instance = 0;
    ASSERT_TRUE(centre->client.send(smpp_pdu(SMPP_SUBMIT_SM_RESP, 0, 999, cstr("MC2"))));
    back = peer->client.read_pdu();
    EXPECT_EQ(smpp_pdu_word(back, 3), 999u);
    EXPECT_EQ(body_text(back), "MC2");
    EXPECT_EQ(testhooks::calls("proxy_nextroutingtarget").size(), 2u);
}

TEST_P(SmppRaw, BindResponsesOfTheCentre)
{
    struct {
        uint32_t status;
        const char *recorded;  // fatal, then STATUS
    } cases[] = {{0x0E, "1 14"}, {0x0D, "0 13"}, {0x0F, "1 15"}, {0x53, "1 83"}, {0, "0 0"}};
    {
        mutex_guard_t guard(&centre_cc->threadlock);
        centre_cc->threadstate = KLVTHREADSTATE_CONNECTED;
    }
    for (auto &k : cases) {
        // Reset per case, so the replies seen belong to this response only and must number exactly
        // one.
        testhooks::reset();
        testhooks::state().working_state = true;
        ASSERT_TRUE(centre->client.send(smpp_pdu(SMPP_BIND_TRANSCEIVER_RESP, k.status, 1, cstr("mc"))));
        // The enquire_link's answer shows the response was taken.
        std::string r = centre->request(SMPP_ENQUIRE_LINK);
        ASSERT_EQ(smpp_pdu_word(r, 1), SMPP_ENQUIRE_LINK_RESP);
        auto replies = testhooks::calls("proxy_login_reply");
        ASSERT_EQ(replies.size(), 1u) << k.status;
        EXPECT_EQ(replies[0].args, k.recorded);
        // Only an accepting response binds.
        EXPECT_EQ(cc_getstate(centre_cc) == KLVTHREADSTATE_BOUND, k.status == 0) << k.status;
    }
}

TEST_P(SmppRaw, RefusedRelayBindLeavesThePeerUnbound)
{
    ASSERT_TRUE(peer->client.send(smpp_pdu(SMPP_BIND_TRANSCEIVER, 0, 3, bind_body("esme", "pw"))));
    eventually([] { return !testhooks::kept("proxy_login").empty(); });
    auto logins = testhooks::kept("proxy_login");
    ASSERT_EQ(logins.size(), 1u);
    QE *qe = testhooks::take("proxy_login");
    // The relay's answer carries the centre's refusal.
    smpp_header_t header{0, SMPP_BIND_TRANSCEIVER_RESP, 0x0E, 3};
    smpp_set_pdu_header(&header, qe);
    logins[0].post(peer_cc, qe, 3);
    std::string r = peer->client.read_pdu();
    EXPECT_EQ(smpp_pdu_word(r, 2), 0x0Eu);
    // A refused bind response is the 16-byte header alone, with no system_id.
    EXPECT_EQ(r.size(), 16u);
    EXPECT_NE(cc_getstate(peer_cc), KLVTHREADSTATE_BOUND);
    r = peer->request(SMPP_SUBMIT_SM, submit_body(sm_fields_t{}));
    // After the refusal the peer is treated as never bound and gets 0x04 again.
    EXPECT_EQ(smpp_pdu_word(r, 2), 0x04u);
}

TEST_P(SmppRaw, ARelayedBindIsNotForwarded)
{
    // The relay answers binds itself: the client half takes the entry and
    // sends nothing, so the centre's next PDU is the enquire_link's answer.
    QE *qe = qe_create();
    smpp_header_t header{0, SMPP_BIND_TRANSCEIVER, 0, 5};
    smpp_set_pdu_header(&header, qe);
    connectorthread_t ct;
    ct_init(&ct, centre_cc, 0);
    // smpp_login returns 0 and marks the entry for after-send handling without writing anything to
    // the centre.
    EXPECT_EQ(smpp_login(&ct, qe), 0);
    EXPECT_EQ(qe->op_after_unlock, QE_OP_AFTER_SEND);
    ct_destroy(&ct);
    qe_free0(qe);
    // The first PDU the centre reads must be this answer, proving no bind went out before it.
    std::string r = centre->request(SMPP_ENQUIRE_LINK);
    EXPECT_EQ(smpp_pdu_word(r, 1), SMPP_ENQUIRE_LINK_RESP);
}

INSTANTIATE_TEST_SUITE_P(Modes, SmppRaw, ::testing::Values(smpp_read_mode_t::blocking, smpp_read_mode_t::polling),
                         [](const ::testing::TestParamInfo<smpp_read_mode_t> &info) {
                             return smpp_read_mode_name(info.param);
                         });

}  // namespace
