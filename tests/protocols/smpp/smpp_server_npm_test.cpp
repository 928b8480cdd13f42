// The npm "smpp" client against the SMPP server on loopback, with both
// readers: binds, a session of every request it can send, and eight
// sessions at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "connector.h"
#include "smpp_server_harness.h"
#include "smpp-drv.h"
#include "testhooks.h"

namespace {

// Fixed when the tests are built; both the node script and the package directory are found under
// it.
const std::string source_dir = ZUV_SOURCE_DIR;

// Runs a scenario of the script; its lines by step name ("" when node or the
// package is missing).
std::map<std::string, std::string> run_node(const std::string &scenario, int port, const std::string &extra = "")
{
    // NODE_PATH makes the script find the package under tests/node_modules. The arguments are the
    // scenario, the port and any extra words. 2>&1 sends node's own errors into the same stream,
    // so they are parsed into keys too.
    std::string cmd = "NODE_PATH='" + source_dir + "/tests/node_modules' node '" + source_dir +
                      "/tests/protocols/smpp/smpp_server_npm.js' " + scenario + " " + std::to_string(port) + " " +
                      extra + " 2>&1";
    std::map<std::string, std::string> out;
    // When popen fails the map is empty, so every looked-up key reads as "" and each expectation
    // on it fails.
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char line[4096];
    // Each line is a step name, a space, then its result. For example "submit_udh 0 4711" gives
    // key "submit_udh" and value "0 4711". A line without a space becomes a key with value "". A
    // repeated step name keeps its last value. A line longer than the 4096-byte buffer arrives in
    // pieces, and each piece is parsed as a line of its own.
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string text(line);
        // Strips both LF and CR, so a CRLF line end leaves no '\r' in the value.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        auto blank = text.find(' ');
        out[text.substr(0, blank)] = blank == std::string::npos ? "" : text.substr(blank + 1);
    }
    // Set after the loop, so it replaces any "exit" line the script printed. The value is pclose's
    // raw wait status, which is "0" only when node exited normally with code 0.
    out["exit"] = std::to_string(pclose(p));
    return out;
}

// True when node is not on PATH or the package directory is absent; each test uses it to skip.
bool peer_missing()
{
    return std::system("command -v node >/dev/null 2>&1") != 0 ||
           !std::filesystem::exists(source_dir + "/tests/node_modules/smpp");
}

// Every test of this suite runs once per read mode, as instantiated at the end of the file.
class SmppNpm : public ::testing::TestWithParam<smpp_read_mode_t> {
protected:
    void SetUp() override
    {
        if (peer_missing())
            GTEST_SKIP() << "npm package smpp missing (tests/setup.sh installs it): skipped";
        // Reset comes first so that accounts and answers left by an earlier test do not leak in
        // before this test's own state is set.
        testhooks::reset();
        testhooks::state().working_state = true;
        testhooks::state().accounts["esme"] = "secret";
        testhooks::state().credit_answer = 0;
    }
    void TearDown() override { testhooks::reset(); }
};

TEST_P(SmppNpm, Binds)
{
    smpp_harness_t server(GetParam(), [](connector_t *c) {
        c->interfaceversion = 34;
        c->flags2 |= 0x40000;
        connector_option_add(c, HUX_KEY_USERNAME, "gateway");
    });
    auto out = run_node("binds", server.port());
    EXPECT_EQ(out["bind"], "0 gateway");
    // These are the SMPP 3.4 status codes. A second bind gets 5 (already bound), a bad password
    // gets 14, and an unsupported interface version gets 13.
    EXPECT_EQ(out["second_bind"], "5");
    EXPECT_EQ(out["wrong_password"], "14");
    EXPECT_EQ(out["version_0x50"], "13");
    EXPECT_EQ(out["exit"], "0");
}

TEST_P(SmppNpm, EveryRequestOfASession)
{
    // The two submits are expected to get 4711 and 4712 in turn.
    testhooks::state().next_id = 4711;
    testhooks::state().routelog["17"] = 2;
    testhooks::state().held["77"] = {{HUX_KEY_MESSAGE, "old"}};
    smpp_harness_t server(GetParam());
    auto out = run_node("session", server.port());
    // 4 is the status for a request on a connection not yet bound.
    EXPECT_EQ(out["submit_before_bind"], "4");
    EXPECT_EQ(out["bind"], "0");
    EXPECT_EQ(out["submit_udh"], "0 4711");
    EXPECT_EQ(out["submit_tlvs"], "0 4712");
    EXPECT_EQ(out["receipt"], "0");
    EXPECT_EQ(out["query"], "0 17 " + std::to_string(smpp_statusfromhux(2)));
    EXPECT_EQ(out["cancel"], "0");
    EXPECT_EQ(out["replace"], "0");
    EXPECT_EQ(out["enquire_link"], "0");
    EXPECT_EQ(out["unbind"], "0");
    EXPECT_EQ(out["exit"], "0");

    // The submits arrived as the recorded options: the header cut off the
    // text and kept, the TLVs as their options.
    auto received = testhooks::calls("connector_handle_received");
    // One call per submit; index 0 is the submit with the header, index 1 the submit with TLVs.
    ASSERT_EQ(received.size(), 2u);
    const std::string &opts = received[0].args;
    for (const char *want : {"2=4912345\n", "8=4967890\n", "16=second part\n", "19=1\n"})
        EXPECT_NE(opts.find(want), std::string::npos) << want << " in\n" << opts;
    // The value holds a NUL byte, so it is built with an explicit length; a C string would end at
    // the 0x00.
    EXPECT_NE(opts.find(std::string("210=") + std::string("\x05\x00\x03\x2A\x02\x01", 6) + "\n"), std::string::npos)
        << opts;
    auto entries = testhooks::kept("connector_handle_received");
    ASSERT_EQ(entries.size(), 2u);
    QE *tlvs = entries[1].qe;
    EXPECT_STREQ(qe_option_get(tlvs, HUX_KEY_MESSAGE), "with options");
    // Each option is read with a default of -1, so an option that is absent fails against its
    // expected number.
    const std::pair<int, int> numbers[] = {
        {HUX_KEY_SOURCEPORT, 80},  {HUX_KEY_DESTPORT, 8080}, {HUX_KEY_CONCATSMSREF, 9}, {HUX_KEY_CONCATSMSMAX, 2},
        {HUX_KEY_CONCATSMSSEQ, 1}, {HUX_KEY_MSGCLASS, 1},    {HUX_KEY_MMS, 1}};
    for (auto &[key, value] : numbers)
        EXPECT_EQ(qe_option_getint(tlvs, key, -1), value) << key;
    auto receipts = testhooks::calls("dlr_extract_and_send");
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].args, "4912345 4967890 status=1 keyword=123 network_error=-1");
    // One cancel deletes one entry; the replace adds one entry whose text has become "replaced".
    EXPECT_EQ(testhooks::calls("dlr_delete_qe").size(), 1u);
    ASSERT_EQ(testhooks::kept("connector_addqe").size(), 1u);
    EXPECT_STREQ(qe_option_get(testhooks::kept("connector_addqe")[0].qe, HUX_KEY_MESSAGE), "replaced");
}

TEST_P(SmppNpm, EightSessionsAtOnce)
{
    smpp_harness_t server(GetParam());
    // The expected 400 equals 8 × 50, the two numbers passed to the script; server.accepted()
    // counts the 8 connections.
    auto out = run_node("storm", server.port(), "8 50");
    EXPECT_EQ(out["accepted"], "400");
    EXPECT_EQ(out["exit"], "0");
    EXPECT_EQ(server.accepted(), 8);
}

// A refused data_sm_resp as the encoder writes it, read by the npm peer:
// message_id first, then the status text's TLV.
TEST(SmppNpmDecode, RefusedDataResponse)
{
    if (peer_missing())
        GTEST_SKIP() << "npm package smpp missing (tests/setup.sh installs it): skipped";
    smpp_op_t op;
    smpp_op_init(&op);
    op.header.command_id = SMPP_DATA_SM_RESP;
    // The script prints statuses in decimal, so 0x45 is expected as 69.
    op.header.command_status = 0x45;
    op.header.trn = 9;
    vbuf_append(&op.additional_status_info_text, "busy");
    vbuf_t wire;
    vbuf_init0(&wire);
    ASSERT_EQ(smpp_op_encode(&op, &wire, 34), 0);
    vbuf_t text;
    vbuf_init0(&text);
    vbuf_appendhex2(&text, wire.ptr, static_cast<int>(wire.len));
    std::string hex = vbuf_notnull(&text);
    vbuf_freeptr(&text);
    vbuf_freeptr(&wire);
    smpp_op_destroy(&op);
    // Port 0 is passed because no server takes part; the script only decodes the hex it is given.
    auto out = run_node("decode", 0, hex);
    EXPECT_EQ(out["command"], "data_sm_resp 69");
    EXPECT_EQ(out["message_id"], "\"\"");
    EXPECT_EQ(out["additional_status_info_text"], "\"busy\"");
    EXPECT_EQ(out["exit"], "0");
}

// The name generator makes each test's name carry its mode, blocking or polling.
INSTANTIATE_TEST_SUITE_P(Modes, SmppNpm, ::testing::Values(smpp_read_mode_t::blocking, smpp_read_mode_t::polling),
                         [](const ::testing::TestParamInfo<smpp_read_mode_t> &info) {
                             return smpp_read_mode_name(info.param);
                         });

}  // namespace
