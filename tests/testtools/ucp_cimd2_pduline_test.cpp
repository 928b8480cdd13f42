// UCP and CIMD2 PDU lines as the writers make them, read back by the line
// pattern and parameter scanner that zuvpdu and zuvlfa share, and the test
// line generator's UCP lines against the real writer's.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cimd2type.h"
#include "connector.h"
#include "pduline.h"
#include "pduconnection.h"
#include "pdulog.h"
#include "pdulog_gen.h"
#include "testhooks.h"
#include "ucp.h"

namespace {

using fields_t = std::vector<std::pair<std::string, std::string>>;

// result stays -1 until pduline_match runs; the string fields are filled only when it returns a
// non-negative result.
struct ReadBack {
    int result = -1;
    std::string timestamp, connector, instance, direction, op, opname;
    fields_t params;
};

// A group that did not match, with a null pointer, reads as an empty string.
std::string text(slice_t s) { return s.ptr != nullptr ? std::string(s.ptr, s.len) : std::string(); }

// pos is the scanner's cursor into the parameter group. Pairs are kept in the order the scanner
// yields them, duplicates included.
ReadBack read_back(const std::string &line)
{
    ReadBack r;
    pduline_t m;
    r.result = pduline_match(line.data(), line.size(), &m);
    if (r.result < 0)
        return r;
    r.timestamp = text(m.group[PDULINE_TIMESTAMP]);
    r.connector = text(m.group[PDULINE_CONNECTOR]);
    r.instance = text(m.group[PDULINE_INSTANCE]);
    r.direction = text(m.group[PDULINE_DIRECTION]);
    r.op = text(m.group[PDULINE_OP]);
    r.opname = text(m.group[PDULINE_OPNAME]);
    slice_t params = m.group[PDULINE_PARAMS];
    size_t pos = 0;
    slice_t key, value;
    while (params.ptr != nullptr && pduline_next_param(params.ptr, params.len, &pos, &key, &value))
        r.params.emplace_back(text(key), text(value));
    return r;
}

// The line pattern is compiled before the connection fixture is set up. If compiling fails, the
// ASSERT returns from SetUp early, so PduConnection::SetUp is skipped.
struct Lines : testhooks::PduConnection {
    void SetUp() override
    {
        int errorcode = 0;
        char errtext[256];
        long errpos = 0;
        ASSERT_EQ(pduline_compile(&errorcode, errtext, sizeof errtext, &errpos), 0);
        PduConnection::SetUp();
    }
    std::string last_line() const
    {
        // Returns the newest line logged for connector "smsc", or an empty string when none was
        // logged.
        auto lines = pdulog->lines("smsc");
        return lines.empty() ? "" : lines.back();
    }
};

// Pairs ucp_op_init with ucp_op_destroy. Copying is deleted so that no two objects destroy the
// same op.
struct Ucp {
    ucp_op_t op;
    Ucp() { ucp_op_init(&op); }
    ~Ucp() { ucp_op_destroy(&op); }
    Ucp(const Ucp &) = delete;
    Ucp &operator=(const Ucp &) = delete;
};

struct UcpCase {
    const char *name;
    std::string header;  // 14 bytes; LEN is not looked at past the parser
    std::string data;
    int incoming;
    fields_t params;  // what the readers see behind op and name
};

// Expected datalen is the length of the data part: "A//123:010203040506/" has 20 characters and
// "N/02/x/" has 7. Password values come back as "*", and the NACK text "x" comes back as its hex
// byte 78.
TEST_F(Lines, UcpLinesReadBackWithTheirFields)
{
    const UcpCase cases[] = {
        {"ACK of a submit (the documented line)",
         "01/00036/R/51/",
         "A//123:010203040506/",
         1,
         {{"trn", "1"}, {"ACK", "A"}, {"datalen", "20"}, {"ADC", "123"}, {"SCTS", "010203040506"}}},
        {"NACK",
         "02/00023/R/52/",
         "N/02/x/",
         0,
         {{"trn", "2"}, {"NACK", "N"}, {"datalen", "7"}, {"EC", "2"}, {"SM", "78"}}},
        {"submit",
         "03/00016/O/51/",
         "0612345678/4711//1////////////0///3//4869////1/////////",
         1,
         {{"trn", "3"},
          {"datalen", "55"},
          {"DST", "0"},
          {"MCLS", "1"},
          {"MT", "3"},
          {"NRQ", "1"},
          {"ADC", "0612345678"},
          {"OADC", "4711"},
          {"MSG", "4869"}}},
        {"session management with passwords",
         "04/00016/O/60/",
         "4711/6/5/1/secret/newpw/0100//////",
         1,
         {{"trn", "4"},
          {"datalen", "34"},
          {"STYP", "1"},
          {"OADC", "4711"},
          {"PWD", "*"},
          {"OTON", "6"},
          {"ONPI", "5"},
          {"NPWD", "*"},
          {"VERS", "0100"}}},
        {"operation without a name", "05/00016/O/59/", std::string(33, '/'), 1, {{"trn", "5"}, {"datalen", "33"}}},
    };
    for (const auto &c : cases) {
        Ucp u;
        ASSERT_EQ(ucp_parse_header(nullptr, c.header.data(), &u.op), 0) << c.name;
        // The parser is given the fields followed by "00" and a 0x03 byte, which mirrors the tail
        // of a full frame.
        std::string body = c.data + "00\x03";
        ASSERT_EQ(ucp_parse_data(nullptr, &u.op, body.data(), static_cast<int>(body.size())), 0) << c.name;
        ucp_pdudump(cc, &u.op, c.incoming);
        std::string line = last_line();

        ReadBack r = read_back(line);
        EXPECT_EQ(r.result, PDULINE_RESULT_PARAMS) << c.name;
        EXPECT_EQ(r.connector, "smsc") << c.name;
        EXPECT_EQ(r.instance, "1") << c.name;
        EXPECT_EQ(r.direction, c.incoming ? "Read" : "Write") << c.name;
        EXPECT_EQ(r.op, std::to_string(u.op.header.operation)) << c.name;
        std::string opname = ucp_opname(u.op.header.operation);
        bool result = u.op.header.o_r == 'R';
        // Responses carry the operation's name with "_RESP" appended.
        EXPECT_EQ(r.opname, opname + (result ? "_RESP" : "")) << c.name;
        EXPECT_EQ(r.params, c.params) << c.name;

        // The test generator writes the same bytes for the same PDU.
        fields_t fields(c.params.begin() + (u.op.a_or_n == 'A' || u.op.a_or_n == 'N' ? 3 : 2), c.params.end());
        EXPECT_EQ(pdulog_ucp(r.timestamp, "smsc", 1, c.incoming != 0, u.op.header.operation, opname, result,
                             u.op.a_or_n, u.op.header.trn, u.op.header.datalen, fields),
                  line)
            << c.name;
    }
}

TEST_F(Lines, UcpValueWithBlanksIsCutByTheReaders)
{
    // Values are written unchanged; readers that split at blanks see the
    // first word only and skip the rest.
    Ucp u;
    ASSERT_EQ(ucp_parse_header(nullptr, "06/00016/O/01/", &u.op), 0);
    std::string body = "0612345678/4711//3/Hello world/00\x03";
    ASSERT_EQ(ucp_parse_data(nullptr, &u.op, body.data(), static_cast<int>(body.size())), 0);
    ucp_pdudump(cc, &u.op, 1);
    std::string line = last_line();
    // The raw line carries the whole value, while the parameter scanner returns only the part
    // before the blank.
    EXPECT_NE(line.find(" MSG:Hello world"), std::string::npos);
    ReadBack r = read_back(line);
    ASSERT_FALSE(r.params.empty());
    EXPECT_EQ(r.params.back(), (std::pair<std::string, std::string>{"MSG", "Hello"}));
}

TEST_F(Lines, Cimd2LinesReadBackWithTheirFields)
{
    struct Case {
        const char *name;
        std::string data;  // parameter part as read
        int operation;
        int incoming;
        int expect_result;
        std::string opname;
        fields_t params;
    } cases[] = {
        {"alive: header only", "3A", CIMD2_OP_ALIVE, 0, PDULINE_RESULT_PARAMS, "ALIVE", {{"trn", "1"}}},
        {"submit response with error code",
         "021:4790000001\t060:260101120000\t900:0\t3A",
         CIMD2_OP_SUBMIT_MESSAGE_RESP,
         1,
         PDULINE_RESULT_PARAMS,
         "SUBMIT_MESSAGE_RESP",
         {{"trn", "1"}, {"ERRORCODE", "0"}, {"DESTADDR", "4790000001"}, {"SCTS", "260101120000"}}},
        {"submit",
         "021:4790000001\t030:8\t033:Hi\t056:14\t011:pw\t066:3\t3A",
         CIMD2_OP_SUBMIT_MESSAGE,
         1,
         PDULINE_RESULT_PARAMS,
         "SUBMIT_MESSAGE",
         {{"trn", "1"},
          {"DCS", "8"},
          {"STATUSREPORTREQ", "14"},
          {"DESTADDR", "4790000001"},
          {"PASSWORD", "*"},
          {"USERDATA", "4869"},
          {"MESSAGECOUNT", "3"}}},
    };
    for (const auto &c : cases) {
        cimd2_op_t op;
        cimd2_op_init(&op);
        // Sets transaction number 1 and the case's operation, which is why every case expects trn
        // 1.
        op.header = {1, static_cast<cimd2_op_no_t>(c.operation)};
        vbuf_append(&op.data, c.data.c_str());
        ASSERT_EQ(cimd2_parse_data(cc, &op), 0) << c.name;
        cimd2_pdudump(cc, &op, c.incoming);
        // The op is cleared before reading back, so the check relies only on the logged line.
        cimd2_op_clear(&op);
        ReadBack r = read_back(last_line());
        EXPECT_EQ(r.result, c.expect_result) << c.name;
        EXPECT_EQ(r.connector, "smsc") << c.name;
        EXPECT_EQ(r.instance, "1") << c.name;
        EXPECT_EQ(r.direction, c.incoming ? "Read" : "Write") << c.name;
        EXPECT_EQ(r.op, std::to_string(c.operation)) << c.name;
        EXPECT_EQ(r.opname, c.opname) << c.name;
        // The read-back order is not the order of the input fields. For example, 900 comes first
        // as ERRORCODE, and 033 "Hi" appears as USERDATA 4869.
        EXPECT_EQ(r.params, c.params) << c.name;
    }
}

}  // namespace
