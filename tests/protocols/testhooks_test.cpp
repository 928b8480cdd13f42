// The hooks double replaces the suite's hooks it programs and leaves the rest.
#include <gtest/gtest.h>

#include "connector.h"
#include "serverhooks.h"
#include "testhooks.h"
#include "vbuftype.h"

TEST(TestHooks, ProgrammedHookAnswersFromState)
{
    testhooks::reset();
    EXPECT_EQ(connector_logpdu(nullptr), 0);
    testhooks::state().logpdu_gate = 1;
    EXPECT_EQ(connector_logpdu(nullptr), 1);
}

TEST(TestHooks, RecordsCallsInOrder)
{
    testhooks::reset();
    vbuf_t cmd, pdu;
    vbuf_init0(&cmd);
    vbuf_init0(&pdu);
    vbuf_append(&cmd, "submit_sm");
    vbuf_append(&pdu, "00");
    connector_logpdu_db(nullptr, 1, 7, 0, &cmd, &pdu);
    auto calls = testhooks::calls("connector_logpdu_db");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, "1 7 0 submit_sm 00");
    vbuf_freeptr(&cmd);
    vbuf_freeptr(&pdu);
}

TEST(TestHooks, UnprogrammedHooksKeepTheSuiteBehaviour)
{
    // The suite's access hooks fail closed; the double does not change that.
    EXPECT_EQ(cc_check_credits(nullptr), 16);
    EXPECT_EQ(qe_parsedcs(nullptr, 8), 8);
}
