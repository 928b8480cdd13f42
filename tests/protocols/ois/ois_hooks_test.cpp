// The OIS driver's server role against the recording hooks double: log-in
// required by a connector with a user name, messages into queue entries,
// the checks on a received DELIVERSM's text, and responses handed on.
#include <gtest/gtest.h>

#include <string>

#include "connectorthread.h"
#include "ctwire.h"
#include "deadline.h"
#include "gsmchar.h"
#include "ois.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// Same hex form as in the driver tests: two uppercase digits per byte, high nibble first.
std::string hex(const std::string &b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Ten byte header: trn in byte 0, result in byte 4, operation in byte 5, body length little-endian
// in bytes 8 and 9.
std::string header(int trn, int result, int op, size_t len)
{
    std::string h(10, '\0');
    h[0] = static_cast<char>(trn);
    h[4] = static_cast<char>(result);
    h[5] = static_cast<char>(op);
    h[8] = static_cast<char>(len & 0xFF);
    h[9] = static_cast<char>(len >> 8);
    return h;
}

// The length byte counts the 0x91 and 0x01 bytes plus the digits, so "49" gives "\x04\x91\x01"
// followed by "49".
std::string address(const std::string &digits)
{
    return std::string(1, static_cast<char>(digits.size() + 2)) + "\x91\x01" + digits;
}

// Same layout as the driver tests' submit body; the text length fills both size bytes, so texts
// must stay under 256 bytes.
std::string submit(int trn, const std::string &text, int options = 0x08)
{
    std::string body = address("49") + "\x02" + std::string("\x01\x00\x00\x00", 4) + std::string(1, '\0') +
                       address("47") + std::string(1, '\0') + std::string(1, '\0') + std::string(1, '\0') +
                       std::string(1, '\0') + std::string(1, static_cast<char>(options)) +
                       std::string(1, static_cast<char>(text.size())) + std::string(1, static_cast<char>(text.size())) +
                       text + std::string(2, '\0');
    return header(trn, 0, OIS_SUBMITSM, body.size()) + body;
}

// A DELIVERSM with a septet count and packed text as given.
std::string deliver(int trn, int septets, const std::string &packed, int info = 1)
{
    std::string body = address("49") + std::string("\x07\x00\x00\x00", 4) + address("47") + std::string(1, '\0') +
                       std::string(1, '\0') + std::string(1, static_cast<char>(info)) +
                       std::string(1, static_cast<char>(septets)) + std::string(1, static_cast<char>(packed.size())) +
                       packed + std::string(28, '0');
    return header(trn, 0, OIS_DELIVERSM, body.size()) + body;
}

// The buffer holds ceil(7n / 8) octets plus one spare (7 septets: 56 / 8 + 1 = 8) and is then cut
// to the length gsm_encode2 reports.
std::string pack(const std::string &septets)
{
    std::string out((7 * septets.size() + 7) / 8 + 1, '\0');
    int n = gsm_encode2(septets.data(), out.data(), static_cast<int>(septets.size()), 0);
    out.resize(static_cast<size_t>(n));
    return out;
}

// A serving fixture against the hooks double: SetUp installs the account user with password secret
// and a credit answer of 0, and both SetUp and TearDown reset the double so calls recorded in one
// test never reach the next.
struct OisCentre : ::testing::Test {
    CtWire w{PROTOCOL_OIS, 34};
    connectorthread_t ct;
    void SetUp() override
    {
        testhooks::reset();
        testhooks::state().accounts["user"] = "secret";
        testhooks::state().credit_answer = 0;
        w.c->type = CONNECTOR_TYPE_IN;
        ois_func_setup(w.c);
        ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
    }
    void TearDown() override
    {
        ct_destroy(&ct);
        testhooks::reset();
    }
    // Writes one PDU as the peer, runs ois_readop once and returns the driver's answer in hex.
    std::string exchange(const std::string &pdu, int wait_ms = 2000)
    {
        w.send(pdu);
        deadline_t d;
        deadline_init(50, &d);
        EXPECT_EQ(ois_readop(&ct, &d), 0);
        return hex(w.received(wait_ms));
    }
    // Takes the entry handed to connector_handle_received, returns its options as text and frees
    // it; an empty string means nothing was handed on.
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

// Expected hex of a response: result byte 1, the given operation, and the body.
std::string resp_hex(int trn, int op, const std::string &body) { return hex(header(trn, 1, op, body.size()) + body); }

TEST_F(OisCentre, SubmitAccepted)
{
    std::string got = exchange(submit(1, "hi"));
    std::string options = taken();
    // The entry's options hold both the text and the destination.
    EXPECT_NE(options.find("16=hi\n"), std::string::npos) << options;
    EXPECT_NE(options.find("8=49\n"), std::string::npos) << options;
    // Result 0, the entry's numeric id, a time of zeros.
    ASSERT_EQ(got.size(), 2u * (10 + 1 + 4 + 14));
    EXPECT_EQ(got.substr(0, 20), resp_hex(1, 0, std::string(19, '\0')).substr(0, 20));
    // Hex digits 20 and 21 are byte 10, the result.
    EXPECT_EQ(got.substr(20, 2), "00");
    EXPECT_EQ(got.substr(30), hex("00000000000000"));
}

// With a USERNAME on the connector, messages wait for an accepted log-in.
TEST_F(OisCentre, LoginRequiredWithAUserName)
{
    connector_option_add(w.c, HUX_KEY_USERNAME, "user");
    // Before log-in, a submit and a deliver are both answered with result 1 and nothing is handed
    // on.
    EXPECT_EQ(exchange(submit(1, "hi")), resp_hex(1, 0, "\x01"));
    EXPECT_EQ(exchange(deliver(2, 2, pack("hi"))), resp_hex(2, 9, "\x01"));
    EXPECT_EQ(taken(), "");
    std::string bad = std::string("\x04user", 5) + "wrong!";
    EXPECT_EQ(exchange(header(3, 0, OIS_LOGIN, bad.size()) + bad), resp_hex(3, 13, "\x01"));
    // A wrong password leaves the connection idle, not bound.
    EXPECT_EQ(cc_getstate(w.cc), KLVTHREADSTATE_IDLE);
    std::string good = std::string("\x04user", 5) + "secret";
    EXPECT_EQ(exchange(header(4, 0, OIS_LOGIN, good.size()) + good), resp_hex(4, 13, std::string(1, '\0')));
    EXPECT_EQ(exchange(submit(5, "hi")).substr(20, 2), "00");
    EXPECT_NE(taken(), "");
    // EXTSUBMITSM stays unserved.
    std::string ext = submit(6, "hi");
    // Byte 5 is the operation byte.
    ext[5] = OIS_EXTSUBMITSM;
    EXPECT_EQ(exchange(ext + std::string(2, '\0')), resp_hex(6, 15, "\x01"));
}

// A DELIVERSM's septet count must fit its octets (bound: octets x 8 / 7),
// and its header its text; otherwise result 3.
TEST_F(OisCentre, DeliverTextChecks)
{
    const std::string text = pack("abcdefg");  // 7 septets in 7 octets: room for 8
    const struct {
        const char *name;
        std::string pdu;
        int result;
        const char *message;
    } rows[] = {
        {"count at the bound", deliver(1, 8, text), 0, "abcdefg"},
        {"count one past", deliver(2, 9, text), 3, nullptr},
        {"count 255", deliver(3, 255, text), 3, nullptr},
        {"escaped text", deliver(4, 3, pack("\\^x")), 0, "^x"},
        {"header longer than text", deliver(5, 3, pack(std::string("\x05\x00\x03", 3)), 3), 3, nullptr},
        {"header taken", deliver(6, 7, pack(std::string("\x05\x00\x03\x07\x02\x01", 6) + "A"), 3), 0, "A"},
    };
    // The rows share one connection. 7 octets allow 7 x 8 / 7 = 8 septets, so 8 passes and 9
    // fails; "\\^x" decodes to "^x". With info byte 3 the first text byte is a header length, 5,
    // which needs five more bytes: row 5 has two, row 6 has five and leaves "A".
    for (const auto &r : rows) {
        std::string got = exchange(r.pdu);
        EXPECT_EQ(got.substr(20, 2), r.result == 0 ? "00" : "03") << r.name;
        std::string options = taken();
        // A refused row must hand nothing on.
        if (r.message != nullptr)
            EXPECT_NE(options.find(std::string("16=") + r.message), std::string::npos) << r.name << options;
        else
            EXPECT_EQ(options, "") << r.name;
    }
}

TEST_F(OisCentre, ResponsesHandedOn)
{
    // A response gets no answer but goes to connector_handle_response, where its operation shows
    // as 109, the response code for operation 9.
    EXPECT_EQ(exchange(header(9, 1, OIS_DELIVERSM, 1) + "\x05", 200), "");
    auto r = testhooks::calls("connector_handle_response");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].args, "9 109 5 0 5 0");
    // LOGIN_RESP on a serving connector: a connect error.
    EXPECT_EQ(exchange(header(10, 1, OIS_LOGIN, 1) + std::string(1, '\0'), 200), "");
    EXPECT_EQ(testhooks::calls("connector_connect_error").size(), 1u);
}

}  // namespace
