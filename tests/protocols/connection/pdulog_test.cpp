// The shared PDU line: the gate decides between nothing, the line and the
// database record.
#include <gtest/gtest.h>

#include "connector.h"
#include "pdulog.h"
#include "testhooks.h"

namespace {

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

TEST_F(PduLog, GateAnswersFromTheHook)
{
    EXPECT_EQ(pdulog_gate(cc), 0);
    testhooks::state().logpdu_gate = PDULOG_LINE | PDULOG_DB;
    EXPECT_EQ(pdulog_gate(cc), 3);
}

TEST_F(PduLog, PartsGrowPastTheirInlineRoom)
{
    pdulog_parts_t parts;
    std::string big(10000, 'A');
    vbuf_append(&parts.fields, big.c_str());
    EXPECT_EQ(vbuf_length(&parts.fields), 10000);
}

}  // namespace
