// The shared PDU line: the gate decides between nothing, the line and the
// database record.
#include <gtest/gtest.h>

#include <string>

#include "connector.h"
#include "pdulog.h"
#include "testhooks.h"
#include "testutil.h"

namespace {

// The hook recorder is reset before and after each test so recorded calls and the gate answer
// never leak into the next one.
struct PduLog : ::testing::Test {
    connector_t *c = nullptr;
    connectorchild_t *cc = nullptr;
    void SetUp() override
    {
        testhooks::reset();
        slice_t name{4, "smsc"};
        c = connector_create(name);
        cc = connector_createchild(c);
    }
    void TearDown() override
    {
        connector_free(c);
        testhooks::reset();
    }
};

// The database path hands the three numbers, the op text and the field text to
// connector_logpdu_db; the header part is not among the recorded arguments.
TEST_F(PduLog, DatabaseBitHandsOpAndFieldParts)
{
    pdulog_parts_t parts;
    vbuf_append(&parts.op, "51 (SUBMIT_SHORT_MESSAGE)");
    vbuf_append(&parts.header, "trn:1");
    vbuf_append(&parts.fields, "datalen:20 ADC:123");
    pdulog_emit(cc, PDULOG_DB, 1, 1, 0, &parts);
    auto calls = testhooks::calls("connector_logpdu_db");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, "1 1 0 51 (SUBMIT_SHORT_MESSAGE) datalen:20 ADC:123");
}

// After a reset the gate answers 0, so nothing is logged; it then returns whatever the hook state
// holds, here the line and database bits together, equal to 3.
TEST_F(PduLog, GateAnswersFromTheHook)
{
    EXPECT_EQ(pdulog_gate(cc), 0);
    testhooks::state().logpdu_gate = PDULOG_LINE | PDULOG_DB;
    EXPECT_EQ(pdulog_gate(cc), 3);
}

// Ten thousand bytes exceed the parts' inline room, and the buffer must grow to hold them all.
TEST_F(PduLog, PartsGrowPastTheirInlineRoom)
{
    pdulog_parts_t parts;
    std::string big(10000, 'A');
    vbuf_append(&parts.fields, big.c_str());
    EXPECT_EQ(vbuf_length(&parts.fields), 10000);
}

// A peer's text fit for one line: NUL dropped, every other byte below the
// blank and DEL shown as "?", all else as it was; what lies before `from`
// is not touched.
TEST(PduLogCleanText, ControlBytesOnly)
{
    struct Case {
        const char *name;
        std::string in;
        std::string out;
    } cases[] = {
        {"empty", "", ""},
        {"clean text unchanged", "id with blanks:~!", "id with blanks:~!"},
        {"NUL dropped", std::string("a\0b\0", 4), "ab"},
        {"NUL alone", std::string(1, '\0'), ""},
        {"line feed", "a\nb", "a?b"},
        {"CR", "a\rb", "a?b"},
        {"ESC", "\x1b[2J", "?[2J"},
        {"0x01", "\x01", "?"},
        {"0x1F", "\x1f", "?"},
        {"blank", " ", " "},
        {"0x7E", "~", "~"},
        {"DEL", "\x7f", "?"},
        {"0x80 and 0xFF", "\x80\xff", "\x80\xff"},
        {"UTF-8", "M\xc3\xbcller", "M\xc3\xbcller"},
    };
    // The "x\n" prefix with from set to 2 checks that a line feed before from is left alone while
    // the same byte after it would become "?".
    for (const auto &c : cases) {
        Buf b;
        vbuf_append(&b.v, "x\n");
        vbuf_append2(&b.v, c.in.data(), static_cast<int>(c.in.size()));
        pdulog_clean_text(&b.v, 2);
        EXPECT_EQ(b.str(), "x\n" + c.out) << c.name;
        // After bytes are dropped, the buffer must still end in a NUL at its new length.
        EXPECT_EQ(b.v.ptr[b.v.len], 0) << c.name;
    }
    // Every byte from 0x01 to 0x1F between two letters must become exactly one "?", with cleaning
    // from offset 0.
    for (int byte = 1; byte < 0x20; byte++) {
        Buf b;
        vbuf_append(&b.v, "a");
        vbuf_appendbyte(&b.v, static_cast<char>(byte));
        vbuf_append(&b.v, "b");
        pdulog_clean_text(&b.v, 0);
        EXPECT_EQ(b.str(), "a?b") << "byte " << byte;
    }
}

}  // namespace
