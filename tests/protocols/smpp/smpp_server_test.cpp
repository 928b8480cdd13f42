// The SMPP server side over loopback: binds checked through the access hooks,
// messages, receipts, queries, cancels and replaces handed to the gateway's
// hooks, unknown and oversized PDUs answered; every table runs with both
// readers (a thread per connection, and one poll loop).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <chrono>
#include <thread>

#include "connector.h"
#include "serverhooks.h"
#include "smpp_server_harness.h"
#include "smpp_server_pdus.h"
#include "smpp-drv.h"
#include "tcutil.h"
#include "testhooks.h"
#include "testutil.h"

using namespace smpptest;

namespace {

// Serves with the double's answers: one account, credit, a refreshed working
// record.
void program_server()
{
    // Starts from the double's reset state so calls and answers of an earlier test do not leak in;
    // credit_answer 0 lets submits through, unlike the 16 of the NoCredit case.
    testhooks::reset();
    testhooks::state().working_state = true;
    testhooks::state().accounts["esme"] = "secret";
    testhooks::state().credit_answer = 0;
}

// Recorded calls to the named hook, read at once without waiting.
size_t count(const std::string &hook) { return testhooks::calls(hook).size(); }

// Some hooks are called after the answer is written: waits for them.
size_t count_at_least(const std::string &hook, size_t want)
{
    // eventually retries the predicate; with want 0 it holds at once, so the returned count then
    // checks that the hook was never reached.
    eventually([&] { return count(hook) >= want; });
    return count(hook);
}

// Each test runs once per reader mode; SetUp programs the double before the test builds its
// harness, and TearDown resets it so no answer reaches the next test.
class SmppServer : public ::testing::TestWithParam<smpp_read_mode_t> {
protected:
    void SetUp() override { program_server(); }
    void TearDown() override { testhooks::reset(); }
};

std::string mode_name(const ::testing::TestParamInfo<smpp_read_mode_t> &info)
{
    return smpp_read_mode_name(info.param);
}

// ---- the dispatch table ----

struct dispatch_case_t {
    // Test-name suffix, also what PrintTo shows.
    const char *name;
    // Set on the listening connector by the harness callback; the table uses 1 and 2.
    int connector_type;
    uint32_t bind;  // 0: the peer does not bind
    // Sent as command_id right after the optional bind.
    uint32_t command;
    std::string body;
    uint32_t response;  // 0: nothing is answered
    // Expected command_status; not looked at when response is 0.
    uint32_t status;
    const char *hook;  // a hook the request must reach (or nullptr)
    // Exact number of calls the hook must reach; 0 means it must stay uncalled.
    size_t hook_calls;
    // Runs before the server is built, to program the double for this case.
    std::function<void()> prepare;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const dispatch_case_t &c, std::ostream *os) { *os << c.name; }

// Default fields, for cases where the content does not matter.
sm_fields_t plain() { return sm_fields_t{}; }

const std::vector<dispatch_case_t> &dispatch_cases()
{
    // A function-local static: built on first use, when the parameters are generated, and alive
    // for the rest of the program.
    static const std::vector<dispatch_case_t> cases = {
        // Nothing but a bind, unbind or generic_nack is served before a bind.
        {"UnboundSubmit", 1, 0, SMPP_SUBMIT_SM, submit_body(plain()), SMPP_SUBMIT_SM_RESP, 0x04, "connector_createqe",
         0, nullptr},
        {"UnboundDeliver", 1, 0, SMPP_DELIVER_SM, submit_body(plain()), SMPP_DELIVER_SM_RESP, 0x04,
         "connector_createqe", 0, nullptr},
        {"UnboundData", 1, 0, SMPP_DATA_SM, data_body(plain()), SMPP_DATA_SM_RESP, 0x04, "connector_createqe", 0,
         nullptr},
        {"UnboundQuery", 1, 0, SMPP_QUERY_SM, query_body("17"), SMPP_QUERY_SM_RESP, 0x04, "routelog_find", 0, nullptr},
        {"UnboundReplace", 1, 0, SMPP_REPLACE_SM, replace_body("77", "4912345", "new"), SMPP_REPLACE_SM_RESP, 0x04,
         "connector_find_qe", 0, nullptr},
        {"UnboundCancel", 1, 0, SMPP_CANCEL_SM, cancel_body("17", "", ""), SMPP_CANCEL_SM_RESP, 0x04, "dlr_delete_qe",
         0, nullptr},
        {"UnboundEnquireLink", 1, 0, SMPP_ENQUIRE_LINK, "", SMPP_ENQUIRE_LINK_RESP, 0x04, nullptr, 0, nullptr},
        {"UnboundUnbind", 1, 0, SMPP_UNBIND, "", SMPP_UNBIND_RESP, 0, "csm_handle_event", 1, nullptr},
        // Bound as transceiver.
        {"BoundSubmit", 1, SMPP_BIND_TRANSCEIVER, SMPP_SUBMIT_SM, submit_body(plain()), SMPP_SUBMIT_SM_RESP, 0,
         "connector_handle_received", 1, nullptr},
        {"BoundDeliver", 1, SMPP_BIND_TRANSCEIVER, SMPP_DELIVER_SM, submit_body(plain()), SMPP_DELIVER_SM_RESP, 0,
         "connector_handle_received", 1, nullptr},
        {"BoundData", 1, SMPP_BIND_TRANSCEIVER, SMPP_DATA_SM, data_body(plain()), SMPP_DATA_SM_RESP, 0,
         "connector_handle_received", 1, nullptr},
        {"NoCredit", 1, SMPP_BIND_TRANSCEIVER, SMPP_SUBMIT_SM, submit_body(plain()), SMPP_SUBMIT_SM_RESP, 0x08,
         "connector_createqe", 0, [] { testhooks::state().credit_answer = 16; }},
        {"QueryFound", 1, SMPP_BIND_TRANSCEIVER, SMPP_QUERY_SM, query_body("17"), SMPP_QUERY_SM_RESP, 0,
         "routelog_find", 1, [] { testhooks::state().routelog["17"] = 2; }},
        {"QueryNotNumeric", 1, SMPP_BIND_TRANSCEIVER, SMPP_QUERY_SM, query_body("abc"), SMPP_QUERY_SM_RESP, 0x0C,
         "routelog_find", 0, nullptr},
        {"CancelNamingNothing", 1, SMPP_BIND_TRANSCEIVER, SMPP_CANCEL_SM, cancel_body("", "", ""), SMPP_CANCEL_SM_RESP,
         0x11, "dlr_delete_qe", 0, nullptr},
        {"CancelMessage", 1, SMPP_BIND_TRANSCEIVER, SMPP_CANCEL_SM, cancel_body("17", "4912345", ""),
         SMPP_CANCEL_SM_RESP, 0, "dlr_forward_cancel", 1, nullptr},
        {"ReplaceUnknown", 1, SMPP_BIND_TRANSCEIVER, SMPP_REPLACE_SM, replace_body("78", "4912345", "new"),
         SMPP_REPLACE_SM_RESP, 0x0C, "connector_addqe", 0, nullptr},
        {"ReplaceHeld", 1, SMPP_BIND_TRANSCEIVER, SMPP_REPLACE_SM, replace_body("77", "4912345", "new", 1),
         SMPP_REPLACE_SM_RESP, 0, "connector_addqe", 1,
         [] {
             // The held entry that ReplaceHeld's replace_sm names; ReplaceUnknown names 78, held
             // nowhere, and gets 0x0C.
             testhooks::state().held["77"] = {{HUX_KEY_MESSAGE, "old"}};
         }},
        {"BoundEnquireLink", 1, SMPP_BIND_TRANSCEIVER, SMPP_ENQUIRE_LINK, "", SMPP_ENQUIRE_LINK_RESP, 0, nullptr, 0,
         nullptr},
        {"BoundUnbind", 1, SMPP_BIND_TRANSCEIVER, SMPP_UNBIND, "", SMPP_UNBIND_RESP, 0, "connector_log", 1, nullptr},
        {"UnknownRequest", 1, SMPP_BIND_TRANSCEIVER, 0x00000104, "", SMPP_GENERIC_NACK, 0x03, nullptr, 0, nullptr},
        {"GenericNackNotAnswered", 1, SMPP_BIND_TRANSCEIVER, SMPP_GENERIC_NACK, "", 0, 0, "connector_handle_response",
         1, nullptr},
        {"AlertNotificationNotAnswered", 1, SMPP_BIND_TRANSCEIVER, SMPP_ALERT_NOTIFICATION,
         byte(1) + byte(1) + cstr("123") + byte(1) + byte(1) + cstr("456"), 0, 0, nullptr, 0, nullptr},
        // A bind response to a connection that serves its peer is out of place.
        {"BindResponseOnServer", 1, 0, SMPP_BIND_TRANSCEIVER_RESP, cstr("x"), 0, 0, "connector_connect_error", 1,
         nullptr},
        // Bind types: on a connector of type 1 a receiver may not send, on one
        // of type 2 a transmitter may not.
        {"ReceiverSubmitIn", 1, SMPP_BIND_RECEIVER, SMPP_SUBMIT_SM, submit_body(plain()), SMPP_SUBMIT_SM_RESP, 0x04,
         "connector_createqe", 0, nullptr},
        {"TransmitterSubmitIn", 1, SMPP_BIND_TRANSMITTER, SMPP_SUBMIT_SM, submit_body(plain()), SMPP_SUBMIT_SM_RESP, 0,
         "connector_handle_received", 1, nullptr},
        {"ReceiverDeliverOut", 2, SMPP_BIND_RECEIVER, SMPP_DELIVER_SM, submit_body(plain()), SMPP_DELIVER_SM_RESP, 0,
         "connector_handle_received", 1, nullptr},
        {"TransmitterDeliverOut", 2, SMPP_BIND_TRANSMITTER, SMPP_DELIVER_SM, submit_body(plain()), SMPP_DELIVER_SM_RESP,
         0x04, "connector_createqe", 0, nullptr},
    };
    return cases;
}

// Crosses both reader modes with every row of the table.
class SmppDispatch : public ::testing::TestWithParam<std::tuple<smpp_read_mode_t, dispatch_case_t>> {
protected:
    void SetUp() override { program_server(); }
    void TearDown() override { testhooks::reset(); }
};

TEST_P(SmppDispatch, AnswersAndHookCalls)
{
    const auto &[mode, c] = GetParam();
    // prepare runs before the harness is constructed, so the server sees the programmed answers
    // from its first PDU.
    if (c.prepare)
        c.prepare();
    // Sets the connector type before any connection; with type 2, deliver_sm is served after a
    // receiver bind and refused with 0x04 after a transmitter bind.
    smpp_harness_t server(mode, [&](connector_t *connector) { connector->type = c.connector_type; });
    // One client session per case; its trn counter supplies the sequence numbers.
    session_t s(server.port());
    if (c.bind != 0) {
        // A refused bind would make every later status meaningless, so the case stops there.
        ASSERT_EQ(s.bind(c.bind), 0u);
    }
    // Kept before the post-increment so the response's sequence_number can be checked against it.
    const uint32_t trn = s.trn;
    ASSERT_TRUE(s.client.send(smpp_pdu(c.command, 0, s.trn++, c.body)));
    if (c.response == 0) {
        // Nothing comes back for it: the next answer is the enquire_link's.
        ASSERT_TRUE(s.client.send(smpp_pdu(SMPP_ENQUIRE_LINK, 0, 99, "")));
        std::string next = s.client.read_pdu();
        ASSERT_FALSE(next.empty());
        EXPECT_EQ(smpp_pdu_word(next, 3), 99u);
    } else {
        // An answered request must yield exactly one PDU that echoes the sent sequence.
        std::string r = s.client.read_pdu();
        ASSERT_FALSE(r.empty());
        // Header words in order: 0 command_length, 1 command_id, 2 command_status, 3
        // sequence_number.
        EXPECT_EQ(smpp_pdu_word(r, 1), c.response);
        EXPECT_EQ(smpp_pdu_word(r, 2), c.status);
        EXPECT_EQ(smpp_pdu_word(r, 3), trn);
        // command_length must cover the whole PDU read, header included.
        EXPECT_EQ(smpp_pdu_word(r, 0), r.size());
    }
    if (c.hook != nullptr) {
        // Checked after the answer, since some hooks run only once the response is written.
        EXPECT_EQ(count_at_least(c.hook, c.hook_calls), c.hook_calls) << c.hook;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SmppDispatch,
                         ::testing::Combine(::testing::Values(smpp_read_mode_t::blocking, smpp_read_mode_t::polling),
                                            ::testing::ValuesIn(dispatch_cases())),
                         [](const ::testing::TestParamInfo<std::tuple<smpp_read_mode_t, dispatch_case_t>> &info) {
                             // Joins the mode name and the case name with an underscore.
                             return smpp_read_mode_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ---- binds ----

TEST_P(SmppServer, BindChecksAccountVersionAndState)
{
    // Sets an interface version, a flags2 bit and a USERNAME option before any bind; the bind
    // response takes its system_id from USERNAME.
    smpp_harness_t server(GetParam(), [](connector_t *c) {
        c->interfaceversion = 34;
        c->flags2 |= 0x40000;
        connector_option_add(c, HUX_KEY_USERNAME, "gateway");
    });
    struct {
        const char *name, *user, *password;
        int version;
        uint32_t status;
    } cases[] = {
        {"right", "esme", "secret", 0x34, 0},
        {"wrong password", "esme", "secreT", 0x34, 0x0E},
        {"unknown user", "other", "secret", 0x34, 0x0E},
        {"version at the limit", "esme", "secret", 0x34, 0},
        {"version over the limit", "esme", "secret", 0x50, 0x0D},
    };
    // A new connection per case, so connection(0) is the right bind and connection(1) the wrong
    // password.
    for (auto &k : cases) {
        session_t s(server.port());
        // Only version 0x50 draws ESME_RBINDFAIL (0x0D); 0x34 is accepted.
        std::string r = s.request(SMPP_BIND_TRANSCEIVER, bind_body(k.user, k.password, k.version));
        ASSERT_FALSE(r.empty()) << k.name;
        EXPECT_EQ(smpp_pdu_word(r, 1), SMPP_BIND_TRANSCEIVER_RESP) << k.name;
        EXPECT_EQ(smpp_pdu_word(r, 2), k.status) << k.name;
        if (k.status == 0) {
            // system_id from the connector's USERNAME, then sc_interface_version.
            EXPECT_EQ(body_text(r), "gateway");
            // The 16-byte header plus 8 bytes for "gateway" and its NUL leave only the TLV: tag
            // 0x0210 holding 0x34.
            EXPECT_EQ(r.substr(16 + 8), tlv(0x0210, byte(0x34)));
            // A second bind on the bound connection.
            EXPECT_EQ(s.bind(SMPP_BIND_TRANSCEIVER), 0x05u) << k.name;
        } else {
            // A refused bind_resp is the bare 16-byte header, with no system_id.
            EXPECT_EQ(r.size(), 16u) << k.name;
        }
    }
    // A refused bind leaves the connection idle.
    connectorchild_t *refused = server.connection(1);
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(cc_isidle(refused));
    // The first case's connection is still reported bound.
    EXPECT_EQ(cc_getstate(server.connection(0)), KLVTHREADSTATE_BOUND);
}

TEST_P(SmppServer, OwnBindCountsOnlyOnAClientConnection)
{
    // A connection that sent a bind itself takes the first message as the
    // answer; one that serves its peer never binds that way.
    for (int type : {CONNECTOR_TYPE_OUT, CONNECTOR_TYPE_IN}) {
        // Each pass builds a new harness, so the double is reset and reprogrammed for it.
        testhooks::reset();
        program_server();
        smpp_harness_t server(GetParam(), [type](connector_t *c) { c->type = type; });
        session_t s(server.port());
        // The server side of this pass's only session.
        connectorchild_t *cc = server.connection(0);
        ASSERT_NE(cc, nullptr);
        // Marks the connection as if it had sent a bind itself, with no bind on the wire.
        cc->bind_op_sent = SMPP_BIND_TRANSCEIVER;
        std::string r = s.request(SMPP_DELIVER_SM, submit_body(plain()));
        // OUT: answered 0 and the connection becomes bound; IN: still unbound, so the deliver_sm
        // draws ESME_RINVBNDSTS.
        EXPECT_EQ(smpp_pdu_word(r, 2), type == CONNECTOR_TYPE_OUT ? 0u : 0x04u) << type;
        EXPECT_EQ(cc_getstate(cc) == KLVTHREADSTATE_BOUND, type == CONNECTOR_TYPE_OUT) << type;
    }
}

TEST_P(SmppServer, GatewayRefusalsBecomeStatuses)
{
    smpp_harness_t server(GetParam());
    session_t s(server.port());
    ASSERT_EQ(s.bind(SMPP_BIND_TRANSCEIVER), 0u);
    struct {
        int answer;
        uint32_t status;
    } cases[] = {{0, 0}, {11, 0x45}, {19, 0x62}, {20, 0x45}, {5, 0x14}};
    for (auto &k : cases) {
        // The double's received_answer decides the outcome: 0 is success, 11 and 20 give 0x45, 19
        // gives 0x62 and 5 gives 0x14.
        testhooks::state().received_answer = k.answer;
        // 0x1F as the message id; without the hex flag the response shows it in decimal, "31".
        testhooks::state().next_id = 0x1F;
        std::string r = s.request(SMPP_SUBMIT_SM, submit_body(plain()));
        EXPECT_EQ(smpp_pdu_word(r, 2), k.status) << k.answer;
        if (k.answer == 0) {
            EXPECT_EQ(body_text(r), "31");
        }
    }
    // The double's address and plug-in refusals.
    struct {
        int addresses, plugin;
        uint32_t status;
    } refusals[] = {{8, 0, 0x0B}, {9, 0, 0x0A}, {7, 0, 0x08}, {0, -1, 0x08}, {0, 0x61, 0x61}};
    // Back to acceptance, so only the address and plug-in answers decide in the second loop.
    testhooks::state().received_answer = 0;
    for (auto &k : refusals) {
        // Address answers 8, 9 and 7 come back as 0x0B, 0x0A and 0x08; a plug-in answer of -1 as
        // 0x08, while 0x61 is passed through as the status itself.
        testhooks::state().setaddresses_answer = k.addresses;
        testhooks::state().plugin_answer = k.plugin;
        std::string r = s.request(SMPP_SUBMIT_SM, submit_body(plain()));
        EXPECT_EQ(smpp_pdu_word(r, 2), k.status) << k.addresses << " " << k.plugin;
    }
}

TEST_P(SmppServer, HexIdsWithTheConnectorFlag)
{
    // With flags bit 0x400000 set the id goes out in hexadecimal: next_id 255 comes back as "FF".
    smpp_harness_t server(GetParam(), [](connector_t *c) { c->flags |= 0x400000; });
    session_t s(server.port());
    ASSERT_EQ(s.bind(SMPP_BIND_TRANSCEIVER), 0u);
    testhooks::state().next_id = 255;
    std::string r = s.request(SMPP_SUBMIT_SM, submit_body(plain()));
    EXPECT_EQ(body_text(r), "FF");
    // deliver_sm_resp carries no id.
    r = s.request(SMPP_DELIVER_SM, submit_body(plain()));
    // The 16-byte header plus one NUL byte for the empty message_id.
    EXPECT_EQ(smpp_pdu_word(r, 0), 17u);
}

// ---- incoming messages as queue entries ----

std::string option(QE *qe, int key)
{
    vbuf_t out;
    vbuf_init0(&out);
    qe_option_to_vbuf(qe, key, &out);
    std::string text(vbuf_notnull(&out), vbuf_length(&out));
    vbuf_freeptr(&out);
    if (text.empty()) {
        // Numbers with a place of their own in the entry.
        int n = qe_option_getint(qe, key, INT_MIN);
        // INT_MIN is the default meaning unset, so an int option really holding INT_MIN also reads
        // "<unset>", and an empty text option falls through to this integer lookup.
        return n == INT_MIN ? "<unset>" : std::to_string(n);
    }
    return text;
}

TEST_P(SmppServer, MessagesBecomeEntriesWithTheirOptions)
{
    smpp_harness_t server(GetParam(), [](connector_t *c) { c->flags2 |= 0x800000; });
    session_t s(server.port());
    ASSERT_EQ(s.bind(SMPP_BIND_TRANSCEIVER), 0u);
    struct row_t {
        const char *name;
        sm_fields_t m;
        std::vector<std::pair<int, std::string>> expect;
    };
    // Builds a field set from defaults with only the given changes.
    auto with = [](std::function<void(sm_fields_t &)> f) {
        sm_fields_t m;
        f(m);
        return m;
    };
    // Length given explicitly so the embedded NUL bytes stay in the string.
    const std::string udh = std::string("\x05\x00\x03\x2A\x02\x01", 6);
    std::vector<row_t> rows = {
        {"registered_delivery 0x11", with([](sm_fields_t &m) { m.registered_delivery = 0x11; }), {{HUX_KEY_DLR, "3"}}},
        {"registered_delivery 0x02", with([](sm_fields_t &m) { m.registered_delivery = 0x02; }), {{HUX_KEY_DLR, "8"}}},
        {"registered_delivery 0x13", with([](sm_fields_t &m) { m.registered_delivery = 0x13; }), {{HUX_KEY_DLR, "18"}}},
        {"addresses and text",
         with([](sm_fields_t &m) {
             m.source = "111";
             m.dest = "222";
             m.message = "text";
         }),
         {{HUX_KEY_SOURCEADDR, "111"}, {HUX_KEY_DESTADDR, "222"}, {HUX_KEY_MESSAGE, "text"}}},
        {"header cut off and kept",
         with([&](sm_fields_t &m) {
             // esm_class 0x40 marks the text as starting with a user data header; it is stored
             // apart and cut from the message.
             m.esm_class = 0x40;
             m.message = udh + "part";
         }),
         {{HUX_KEY_ORIGINAL_UDH, udh}, {HUX_KEY_MESSAGE, "part"}}},
        {"reply path, mode, service type, priority, protocol id",
         with([](sm_fields_t &m) {
             // 0x82: the 0x80 bit gives REPLYPATH 1 and the low bits message mode 2; protocol_id
             // 0x3F shows as decimal 63.
             m.esm_class = 0x82;
             m.service_type = "WAP";
             m.priority = 1;
             m.protocol_id = 0x3F;
         }),
         {{HUX_KEY_REPLYPATH, "1"},
          {HUX_KEY_MESSAGEMODE, "2"},
          {HUX_KEY_SERVICETYPE, "WAP"},
          {HUX_KEY_PRIORITY, "1"},
          {HUX_KEY_PROTOCOLID, "63"}}},
        {"segmentation, class, ports, billing, custom TLVs",
         with([](sm_fields_t &m) {
             // Worked values: 0x020C bytes 0,7 give reference 7; 0x020A bytes 0,80 give port 80;
             // 0x060B drops its leading byte, leaving "B42"; 0x0005 with 2 gives class 1; 0x1400,
             // 0xFFFF and 0x13FF probe the custom range.
             m.tlvs = tlv(0x020C, byte(0) + byte(7)) + tlv(0x020E, byte(3)) + tlv(0x020F, byte(2)) +
                      tlv(0x0005, byte(2)) + tlv(0x020A, byte(0) + byte(80)) +
                      tlv(0x060B, "\x01"
                                  "B42") +
                      tlv(0x1400, "ab") + tlv(0xFFFF, "\x01") + tlv(0x13FF, "no") + tlv(0x0426, byte(1));
         }),
         {{HUX_KEY_CONCATSMSREF, "7"},
          {HUX_KEY_CONCATSMSMAX, "3"},
          {HUX_KEY_CONCATSMSSEQ, "2"},
          {HUX_KEY_MSGCLASS, "1"},
          {HUX_KEY_SOURCEPORT, "80"},
          {HUX_KEY_BILLINGID, "B42"},
          {HUX_KEY_MMS, "1"}}},
    };
    for (auto &row : rows) {
        // Reset per row, so kept() holds only this row's entry and, after the loop, calls() only
        // the last row's, the TLV row.
        testhooks::reset();
        program_server();
        // The same bound session serves every row; only the double is reset between them.
        std::string r = s.request(SMPP_SUBMIT_SM, submit_body(row.m));
        ASSERT_EQ(smpp_pdu_word(r, 2), 0u) << row.name;
        // kept gives the entries passed to the hook, so their options can be read back.
        auto kept = testhooks::kept("connector_handle_received");
        ASSERT_EQ(kept.size(), 1u) << row.name;
        for (auto &[key, value] : row.expect)
            EXPECT_EQ(option(kept[0].qe, key), value) << row.name << " key " << key;
    }
    // Custom TLVs from 0x1400 to 0xFFFF only, each as one SMPPOPTION value.
    auto calls = testhooks::calls("connector_handle_received");
    ASSERT_EQ(calls.size(), 1u);
    // A custom TLV is its decimal tag, a colon and the value in hex: 0x1400 = 5120 with "ab" =
    // 6162, 0xFFFF = 65535 with 01.
    EXPECT_NE(calls[0].args.find("178=5120:6162\n"), std::string::npos) << calls[0].args;
    EXPECT_NE(calls[0].args.find("178=65535:01\n"), std::string::npos) << calls[0].args;
    // 0x13FF = 5119, just below the range, must not appear.
    EXPECT_EQ(calls[0].args.find("5119:"), std::string::npos) << calls[0].args;
}

TEST_P(SmppServer, BrokenHeaderAndEmptyMessage)
{
    smpp_harness_t server(GetParam(), [](connector_t *c) { c->flags |= 0x8000000; });
    session_t s(server.port());
    ASSERT_EQ(s.bind(SMPP_BIND_TRANSCEIVER), 0u);
    sm_fields_t broken;
    broken.esm_class = 0x40;
    broken.message = std::string("\x03\x00\x09\x01", 4) + "rest";  // element longer than the header
    EXPECT_EQ(smpp_pdu_word(s.request(SMPP_SUBMIT_SM, submit_body(broken)), 2), 0xC0u);
    sm_fields_t empty;
    empty.message = "";
    // An empty short_message is refused with 0x01 (ESME_RINVMSGLEN); like the broken header it
    // never reaches connector_handle_received.
    EXPECT_EQ(smpp_pdu_word(s.request(SMPP_SUBMIT_SM, submit_body(empty)), 2), 0x01u);
    EXPECT_EQ(count("connector_handle_received"), 0u);
}

TEST_P(SmppServer, ValidityThroughAPartnerAndTheDelayedResponse)
{
    smpp_harness_t server(GetParam());
    session_t s(server.port());
    ASSERT_EQ(s.bind(SMPP_BIND_TRANSCEIVER), 0u);
    // Taken now to attach a partner entry to this connection later.
    connectorchild_t *cc = server.connection(0);
    // Without a partner the connector's rule decides, with qos_time_to_live
    // when the text is not 16 characters.
    sm_fields_t m;
    // Relative format YYMMDDhhmmsstnnR: 00 years, 00 months, 01 day gives 86400 seconds.
    m.validity = "000001000000000R";
    ASSERT_EQ(smpp_pdu_word(s.request(SMPP_SUBMIT_SM, submit_body(m)), 2), 0u);
    // Only 15 characters, so qos_time_to_live decides: bytes 00 00 0E 10 are 3600.
    m.validity = "00000100000000R";
    m.tlvs = tlv(0x0017, byte(0) + byte(0) + byte(0x0E) + byte(0x10));
    ASSERT_EQ(smpp_pdu_word(s.request(SMPP_SUBMIT_SM, submit_body(m)), 2), 0u);
    // One connector_checkvp call per submit, its argument the validity in seconds.
    auto checks = testhooks::calls("connector_checkvp");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].args, "86400");
    EXPECT_EQ(checks[1].args, "3600");

    // The connection becomes its own partner: the response waits for the
    // gateway.
    {
        // Appended under the list's lock, making the connection its own partner.
        mutex_guard_t guard(&cc->proxyinfo->lock);
        auto *entry = proxyentryinfo_create(cc);
        pbuf_append(cc->proxyinfo->entries, entry);
    }
    // Back to the 16-character relative day with no TLV, so the VP must come from the text.
    m.validity = "000001000000000R";
    m.tlvs.clear();
    // Sequence kept for the delayed response, which must echo it.
    const uint32_t trn = s.trn;
    ASSERT_TRUE(s.client.send(smpp_pdu(SMPP_SUBMIT_SM, 0, s.trn++, submit_body(m))));
    auto kept = testhooks::kept("connector_handle_received");
    // The double was not reset in this test, so kept already holds the two earlier entries; the
    // wait is for the third.
    eventually([&] { return (kept = testhooks::kept("connector_handle_received")).size() >= 3; });
    ASSERT_EQ(kept.size(), 3u);
    // This submit's entry; its VP shows the partner path still reads the relative day as 86400.
    QE *qe = kept[2].qe;
    EXPECT_EQ(option(qe, HUX_KEY_VP), "86400");
    ASSERT_NE(qe->post_response, nullptr);
    // Calling post_response by hand with result 0 sends the withheld submit_sm_resp.
    qe->post_response(cc, qe, 0);
    // Only now does the response reach the client.
    std::string r = s.client.read_pdu();
    EXPECT_EQ(smpp_pdu_word(r, 1), SMPP_SUBMIT_SM_RESP);
    EXPECT_EQ(smpp_pdu_word(r, 2), 0u);
    EXPECT_EQ(smpp_pdu_word(r, 3), trn);
    // Its message_id is the entry's own id.
    EXPECT_EQ(body_text(r), qe_id_s(qe));
    // Both are cleared once the answer is sent.
    EXPECT_EQ(qe->post_response, nullptr);
    EXPECT_EQ(qe->proxydata, nullptr);
}

// ---- receipts ----

TEST_P(SmppServer, ReceiptsGoToTheStoreWithAddressesSwapped)
{
    smpp_harness_t server(GetParam());
    session_t s(server.port());
    ASSERT_EQ(s.bind(SMPP_BIND_TRANSCEIVER), 0u);
    struct {
        const char *name;
        std::string text, tlvs;
        const char *expect;  // nullptr: not stored
    } cases[] = {
        {"delivered",
         "id:123 sub:001 dlvrd:001 submit date:2612141200 done date:2612141201 stat:DELIVRD err:000 text:x", "",
         "4912345 4967890 status=1 keyword=123 network_error=-1"},
        {"message_state over the text",
         "id:124 sub:001 dlvrd:001 submit date:2612141200 done date:2612141201 stat:UNDELIV err:000 text:x",
         tlv(0x0427, byte(2)) + tlv(0x001E, cstr("ABC")) + tlv(0x0423, byte(3) + byte(0x01) + byte(0x02)),
         "4912345 4967890 status=1 keyword=ABC network_error=258"},
        {"unknown word", "id:125 sub:001 dlvrd:001 submit date:2612141200 done date:2612141201 stat:WHATEVR err:000",
         "", nullptr},
    };
    // Reset per case so the recorded calls belong to this receipt alone.
    for (auto &k : cases) {
        testhooks::reset();
        program_server();
        sm_fields_t m;
        // esm_class 0x04 marks a delivery receipt.
        m.esm_class = 0x04;
        m.source = "4967890";  // the receipt comes from the recipient
        m.dest = "4912345";
        m.message = k.text;
        m.tlvs = k.tlvs;
        std::string r = s.request(SMPP_DELIVER_SM, submit_body(m));
        EXPECT_EQ(smpp_pdu_word(r, 1), SMPP_DELIVER_SM_RESP) << k.name;
        EXPECT_EQ(smpp_pdu_word(r, 2), 0u) << k.name;
        // Args start with dest_addr, then source_addr, so the original sender comes first; DELIVRD
        // gives status=1 and the receipt id becomes keyword.
        auto stored = testhooks::calls("dlr_extract_and_send");
        if (k.expect == nullptr) {
            // An unknown stat word is still answered 0 but stored nowhere.
            EXPECT_TRUE(stored.empty()) << k.name;
        } else {
            ASSERT_EQ(stored.size(), 1u) << k.name;
            // In the second case the TLVs win over the text: message_state 2 gives status=1
            // despite UNDELIV, receipted_message_id gives keyword ABC, and network_error_code
            // bytes 03 01 02 give 0x0102 = 258; without that TLV network_error is -1.
            EXPECT_EQ(stored[0].args, k.expect) << k.name;
        }
        // None of the receipts becomes a queue entry.
        EXPECT_EQ(count("connector_createqe"), 0u) << k.name;
    }
}

TEST_P(SmppServer, DelayedReceiptResponseCarriesTheStatus)
{
    smpp_harness_t server(GetParam());
    session_t s(server.port());
    ASSERT_EQ(s.bind(SMPP_BIND_TRANSCEIVER), 0u);
    struct {
        int reply;
        uint32_t status;
    } cases[] = {{11, 0x0C}, {1, 0}};
    for (auto &k : cases) {
        // The store's reply sets the status: 11 comes back as 0x0C, 1 as 0.
        testhooks::state().dlr_reply = k.reply;
        sm_fields_t m;
        m.esm_class = 0x04;
        m.message = "id:9 sub:001 dlvrd:001 submit date:2612141200 done date:2612141201 stat:DELIVRD err:000";
        const uint32_t trn = s.trn;
        // Read under the sequence that was sent; the status comes from the store's reply rather
        // than a fixed 0.
        std::string r = s.request(SMPP_DELIVER_SM, submit_body(m));
        EXPECT_EQ(smpp_pdu_word(r, 1), SMPP_DELIVER_SM_RESP);
        EXPECT_EQ(smpp_pdu_word(r, 2), k.status) << k.reply;
        EXPECT_EQ(smpp_pdu_word(r, 3), trn);
        // Only the delayed answer went out.
        EXPECT_EQ(smpp_pdu_word(s.request(SMPP_ENQUIRE_LINK), 1), SMPP_ENQUIRE_LINK_RESP);
    }
}

// ---- crafted PDUs ----

TEST_P(SmppServer, CommandLengthBelowTheHeaderEndsTheConnection)
{
    smpp_harness_t server(GetParam());
    // A raw client with no bind, sending bytes exactly as given.
    smpp_raw_client_t c(server.port());
    std::string pdu = smpp_pdu(SMPP_ENQUIRE_LINK, 0, 5, "");
    // Byte 3 is the low byte of the big-endian command_length: 12, below the 16-byte header.
    pdu[3] = 12;
    ASSERT_TRUE(c.send(pdu));
    // No PDU is that short: both readers end the connection without taking
    // the next bytes as a header.
    EXPECT_TRUE(c.closed());
    // The server's side of connection 0 is seen closed too, not just the socket.
    ASSERT_TRUE(server.wait_closed(0));
}

TEST_P(SmppServer, OversizedBodyIsAnsweredAndNeverBuffered)
{
    smpp_harness_t server(GetParam());
    // A 100000-byte body is nacked 0x03 (ESME_RINVCMDID) for its unknown command, one byte more
    // gets 0x02 (ESME_RINVCMDLEN).
    for (int body : {100000, 100001}) {
        smpp_raw_client_t c(server.port());
        // 0x00000104 is the same unknown command as the UnknownRequest case.
        ASSERT_TRUE(c.send(smpp_pdu(0x00000104, 0, 7, std::string(static_cast<size_t>(body), 'x'))));
        std::string r = c.read_pdu();
        EXPECT_EQ(smpp_pdu_word(r, 1), SMPP_GENERIC_NACK) << body;
        EXPECT_EQ(smpp_pdu_word(r, 2), body > 100000 ? 2u : 3u) << body;
        EXPECT_EQ(smpp_pdu_word(r, 3), 7u) << body;
        // Only the poll loop closes the connection over the limit; every other combination stays
        // usable.
        if (body > 100000 && GetParam() == smpp_read_mode_t::polling) {
            EXPECT_TRUE(c.closed()) << body;
        } else {
            // Read away in step: the next request is answered.
            ASSERT_TRUE(c.send(smpp_pdu(SMPP_ENQUIRE_LINK, 0, 8, "")));
            r = c.read_pdu();
            EXPECT_EQ(smpp_pdu_word(r, 3), 8u) << body;
        }
    }
}

TEST_P(SmppServer, CommandIdOutOfRange)
{
    smpp_harness_t server(GetParam());
    // 0x1FF is nacked 0x03 by both readers; 0x200 and 0x300 close the connection under the poll
    // loop, while the thread reader nacks them.
    for (uint32_t command : {0x000001FFu, 0x00000200u, 0x00000300u}) {
        smpp_raw_client_t c(server.port());
        ASSERT_TRUE(c.send(smpp_pdu(command, 0, 3, "")));
        if (GetParam() == smpp_read_mode_t::polling && command > 0x1FF) {
            EXPECT_TRUE(c.closed()) << command;
            continue;
        }
        std::string r = c.read_pdu();
        EXPECT_EQ(smpp_pdu_word(r, 1), SMPP_GENERIC_NACK) << command;
        EXPECT_EQ(smpp_pdu_word(r, 2), 3u) << command;
    }
}

TEST_P(SmppServer, SplitAndBackToBackPdus)
{
    smpp_harness_t server(GetParam());
    smpp_raw_client_t c(server.port());
    // Three PDUs in one stream, so the reader must split them by command_length.
    std::string stream = smpp_pdu(SMPP_BIND_TRANSCEIVER, 0, 1, bind_body("esme", "secret")) +
                         smpp_pdu(SMPP_ENQUIRE_LINK, 0, 2, "") + smpp_pdu(SMPP_SUBMIT_SM, 0, 3, submit_body(plain()));
    // Byte by byte for the first PDU, the rest in one piece.
    for (size_t i = 0; i < 20; i++) {
        ASSERT_TRUE(c.send(stream.substr(i, 1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The rest of the bind plus both whole PDUs at once.
    ASSERT_TRUE(c.send(stream.substr(20)));
    // Answers come in order 1 to 3, all status 0, so the submit sent with the bind's tail is
    // served as bound.
    for (uint32_t trn = 1; trn <= 3; trn++) {
        std::string r = c.read_pdu();
        EXPECT_EQ(smpp_pdu_word(r, 3), trn);
        EXPECT_EQ(smpp_pdu_word(r, 2), 0u) << trn;
    }
}

TEST_P(SmppServer, UnbindResponseLeavesTheConnectionConnectedAndAborted)
{
    smpp_harness_t server(GetParam());
    smpp_raw_client_t c(server.port());
    // An unbind_resp the server never asked for, on an unbound connection.
    ASSERT_TRUE(c.send(smpp_pdu(SMPP_UNBIND_RESP, 0, 4, "")));
    EXPECT_TRUE(c.closed());
    ASSERT_TRUE(server.wait_closed(0));
    connectorchild_t *cc = server.connection(0);
    // The state stays at CONNECTED, with the ABORT flag marking the end.
    EXPECT_EQ(cc_getstate(cc), KLVTHREADSTATE_CONNECTED);
    EXPECT_TRUE(cc_getflags(cc) & CC_FLAG_ABORT);
}

INSTANTIATE_TEST_SUITE_P(Modes, SmppServer, ::testing::Values(smpp_read_mode_t::blocking, smpp_read_mode_t::polling),
                         mode_name);

// ---- pieces ----

TEST(SmppServerPieces, HexIdsToDecimal)
{
    // A bare connector and child are enough to get a connector thread for the conversion.
    connector_t *c = connector_create(slice_t{1, "x"});
    connectorchild_t *cc = connector_createchild(c);
    connectorthread_t ct;
    // ct_destroy undoes this at the end, before the connector is freed.
    ct_init(&ct, cc, 0);
    // 33 characters, one more than the 32 F's that are still converted.
    const std::string id33(33, 'A');
    struct {
        std::string in, out;
    } cases[] = {
        {"1F", "31"},
        {"FFFFFFFFFFFFFFFF", "18446744073709551615"},
        {"0000000000000000", "0"},
        {id33, id33},
        {std::string(32, 'F'), "340282366920938463463374607431768211455"},
        {"12G", "18"},
        {"FFFFFFFFFFFFFFFG", "FFFFFFFFFFFFFFFG"},  // 16 characters, one not hexadecimal
        {"", ""},
    };
    for (auto &k : cases) {
        vbuf_t id;
        vbuf_init0(&id);
        vbuf_append2(&id, k.in.data(), static_cast<int>(k.in.size()));
        // In place: 1F gives 31; 32 F's give 2^128-1; 33 characters stay as they are; 12G converts
        // its leading 12 to 18, while a 16-character id with a non-hex digit is left alone; empty
        // stays empty.
        smpp_hex_to_decimal(&ct, &id);
        EXPECT_EQ(std::string(vbuf_notnull(&id), vbuf_length(&id)), k.out) << k.in;
        vbuf_freeptr(&id);
    }
    ct_destroy(&ct);
    connector_free(c);
}

TEST(SmppServerPieces, ParseVpInBerlinAcrossBothChanges)
{
    SavedZone zone;
    // With the local zone set to Berlin, absolute times are checked on both of its clock-change
    // days.
    SavedZone::set("Europe/Berlin");
    const time_t march29 = 1774742400;    // 2026-03-29 00:00:00 UTC, the spring change at 01:00 UTC
    const time_t october25 = 1792886400;  // 2026-10-25 00:00:00 UTC, the autumn change at 01:00 UTC
    struct {
        const char *text;
        time_t now;
        int vp;
    } cases[] = {
        {"", march29, -1},
        {"00000100000000R", march29, 0},
        {"000001000000000R", march29, 86400},
        {"010000000000000R", march29, 32140800},
        {"660000000000000R", march29, 2121292800},
        {"670000000000000R", march29, INT_MAX},
        {"990000000000000R", march29, INT_MAX},
        // Absolute: the text's own zone, whatever the local rule says.
        {"260329020000000+", march29, 7200},
        {"260329030000004+", march29, 7200},
        {"260329000000008-", march29, 7200},
        {"261025020000000+", october25, 7200},
        {"261025030000004+", october25, 7200},
        {"261025030000008-", october25, 18000},
        {"260329000000000+", march29 + 60, -60},
        {"26032900000000x+", march29, 0},
    };
    // Worked: empty text gives -1 and a 15-character one 0; a relative year counts 32140800 s (372
    // days), so 66 years is 2121292800 and 67 would pass INT_MAX and is capped; absolute
    // 030000004+ is 03:00 minus 4 quarter hours, 02:00 in the text's zone, 7200 s after now, while
    // the autumn 030000008- adds 2 h to 05:00, 18000 s; 60 s in the past gives -60, a bad digit 0.
    for (auto &k : cases)
        EXPECT_EQ(smpp_parsevp(nullptr, k.text, k.now), k.vp) << k.text;
}

}  // namespace
