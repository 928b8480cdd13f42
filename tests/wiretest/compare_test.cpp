// Verdicts of the per-protocol comparison, as the run log shows them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "entry.h"
#include "wiretest.h"

namespace {

// Each test gets a fresh run log held in memory, a fresh global map, an "smsc" connector with its
// instance 1, and an entry bound to both as a write. The "smsc,1" in every expected log line comes
// from these two. The slice length 4 is the length of "smsc".
struct Compare : ::testing::Test {
    char *runlog = nullptr;
    size_t runlog_len = 0;
    pdu_connector_t *smsc = nullptr;
    instance_t *in = nullptr;
    entry_t *e = nullptr;

    void SetUp() override
    {
        // The log goes to a memory buffer, so a test can compare it byte for byte. Verbosity 0
        // leaves only the "***" lines, and all_ok starts at 1 because a failed comparison clears
        // it.
        prlog_stream = open_memstream(&runlog, &runlog_len);
        verbosity = 0;
        all_ok = 1;
        map = tcmapnew();
        smsc = pdu_connector_create(slice_t{4, "smsc"});
        in = pdu_connector_get_instance(smsc, 1);
        e = entry_create(nullptr);
        e->instance = in;
        e->connector = smsc;
        e->operation = ENTRY_WRITE;
    }
    void TearDown() override
    {
        // The entry is freed before the connector its instance belongs to. The map is nulled so
        // nothing uses a deleted map. The stream is closed before runlog is freed because
        // open_memstream writes its final buffer on fclose and leaves freeing it to the caller.
        entry_free(e);
        pdu_connector_free(smsc);
        tcmapdel(map);
        map = nullptr;
        fclose(prlog_stream);
        prlog_stream = nullptr;
        free(runlog);
    }
    std::string log()
    {
        // open_memstream updates runlog and runlog_len only on fflush or fclose, so without this
        // the string would miss the latest lines.
        fflush(prlog_stream);
        return std::string(runlog, runlog_len);
    }
};

TEST_F(Compare, SmppStatusStopsTheComparison)
{
    // A nonzero status in the reply (0x45 against the 0 expected) is the only line logged. The
    // message ids "other" and "" also differ but go unreported, so the comparison ends at the
    // status.
    e->smpp_op.header = {0, SMPP_SUBMIT_SM_RESP, 0, 7};
    vbuf_append(&e->smpp_op.messageid, "other");
    in->smpp_op.header = {0, SMPP_SUBMIT_SM_RESP, 0x45, 7};
    entry_compare_options_smpp(e, in);
    EXPECT_EQ(log(), "*** entry_compare_options_smpp: smsc,1 expected status 0x00 got 0x45\n");
    EXPECT_EQ(all_ok.load(), 0);
}

TEST_F(Compare, SmppMacroStoredAndSequenceNumberIgnored)
{
    e->smpp_op.header = {10, SMPP_SUBMIT_SM_RESP, 0, 7};
    // "$ID" as the expected id accepts any received id and stores it in the map under "ID" (key
    // length 2). Sequence numbers 7 and 99 differ, yet the log stays empty and all_ok stays 1.
    vbuf_append(&e->smpp_op.messageid, "$ID");
    in->smpp_op.header = {10, SMPP_SUBMIT_SM_RESP, 0, 99};
    vbuf_append(&in->smpp_op.messageid, "0A1B2C3D4");
    entry_compare_options_smpp(e, in);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(all_ok.load(), 1);
    int len = 0;
    EXPECT_NE(tcmapget(map, "ID", 2, &len), nullptr);
}

TEST_F(Compare, SmppOtherDestinationAddressFails)
{
    // Both sides get the same header, source address and esm_class, so the destination address is
    // the only difference. It is logged by string_is_ok and followed by the summary line.
    for (smpp_op_t *op : {&e->smpp_op, &in->smpp_op}) {
        op->header = {24, SMPP_DELIVER_SM, 0, 3};
        vbuf_append(&op->sourceaddr, "123");
        op->esm_class = 0;
    }
    vbuf_append(&e->smpp_op.destaddr, "4912345");
    vbuf_append(&in->smpp_op.destaddr, "4999999");
    entry_compare_options_smpp(e, in);
    EXPECT_EQ(log(),
              "*** string_is_ok: smsc,1 expected destaddr to be `4912345' (length 7) but got `4999999' (length 7)\n"
              "*** entry_compare_options_smpp: smsc,1 did not get all options correct for operation 0x05\n");
    EXPECT_EQ(all_ok.load(), 0);
}

TEST_F(Compare, SmppLengthOnlyClearsAllOk)
{
    // The two sides differ only in datalen (10 against 11). That one line is logged with the
    // response id and trn, and it alone is enough to clear all_ok.
    e->smpp_op.header = {10, SMPP_SUBMIT_SM_RESP, 0, 7};
    in->smpp_op.header = {11, SMPP_SUBMIT_SM_RESP, 0, 7};
    entry_compare_options_smpp(e, in);
    EXPECT_EQ(log(),
              "*** entry_compare_options_smpp: smsc,1 incoming response 0x80000004 with trn 7 expected datalen 10 "
              "got 11\n");
    EXPECT_EQ(all_ok.load(), 0);
}

// The log's form of bytes, by the project's own writer.
std::string hex(const std::string &text)
{
    // Builds the hex form with the same vbuf_appendhex2 the log writer uses, copies it out and
    // frees the buffer. An expected receipt written with it matches how the expected side is
    // stored.
    vbuf_t v;
    vbuf_init0(&v);
    vbuf_appendhex2(&v, text.data(), static_cast<int>(text.size()));
    std::string out(vbuf_notnull(&v), vbuf_length(&v));
    vbuf_freeptr(&v);
    return out;
}

// A delivery receipt with id, sub, dlvrd, two dates, stat, err and text parts. The cases below
// change one or two parts of it at a time.
constexpr const char *receipt =
    "id:0A1B sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 stat:DELIVRD err:000 text:Hello";

// ok is both what entry_compare_smpp_message must return and what all_ok must hold after the full
// comparison. runlog holds only the lines from the message comparison itself.
struct ReceiptCase {
    const char *name;
    int esm_class;
    std::string expected;  // as the log holds it
    std::string received;  // as the wire carries it
    bool payload;          // both texts in message_payload
    bool ok;
    std::string runlog;  // level-0 lines of the message comparison
};

TEST_F(Compare, SmppReceiptsComparedByTheirParts)
{
    const std::string r = receipt;
    // With esm_class 4, 8, 0x10 or 0x20 the texts are compared as receipts, part by part:
    // differing dates pass, while a changed stat, id, err or text is logged by its part name. A
    // bare "*" expects any text that is not empty. A received text that is no receipt, or an
    // expected one that is not hex, fails without a log line.
    const ReceiptCase cases[] = {
        {"same receipt", 4, hex(r), r, false, true, ""},
        {"dates are the server's", 4, hex(r),
         "id:0A1B sub:001 dlvrd:001 submit date:2612312359 done date:2612312359 stat:DELIVRD err:000 text:Hello", false,
         true, ""},
        {"payload", 0x20, hex(r), r, true, true, ""},
        {"stat", 4, hex(r),
         "id:0A1B sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 stat:UNDELIV err:000 text:Hello", false,
         false, "*** entry_compare_smpp_message: statustext entry `DELIVRD' instance `UNDELIV'\n"},
        {"id", 4, hex(r),
         "id:0A1C sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 stat:DELIVRD err:000 text:Hello", false,
         false, "*** entry_compare_smpp_message: kw entry `0A1B' instance `0A1C'\n"},
        {"err and text", 8, hex(r),
         "id:0A1B sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 stat:DELIVRD err:001 text:Hullo", false,
         false,
         "*** entry_compare_smpp_message: err entry `000' instance `001'\n"
         "*** entry_compare_smpp_message: infotext entry `Hello' instance `Hullo'\n"},
        {"no err in the received", 0x10, hex(r),
         "id:0A1B sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 stat:DELIVRD text:Hello", false, false,
         "*** entry_compare_smpp_message: err entry `000' instance `'\n"},
        {"star takes any text", 4, "*", "anything", false, true, ""},
        {"star wants a text", 4, "*", "", false, false, ""},
        {"received is no receipt", 4, hex(r), "Hello", false, false, ""},
        {"expected is no receipt", 4, hex("Hello"), r, false, false, ""},
        {"expected not hex", 4, r, r, false, false, ""},
        // Without one of the bits 0x3C the texts are plain expected values.
        {"plain text", 0, hex("Hello"), "Hello", false, true, ""},
        {"UDH bit only", 0x40, hex(r), r, false, true, ""},
        {"bit 0x02", 0x02, "Hello", "Hullo", false, false,
         "*** string_is_ok: smsc,1 expected shortmessage to be `Hello' (length 5) but got `Hullo' (length 5)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Calling TearDown then SetUp gives each case a fresh log, map, all_ok and entry. The
        // framework's own SetUp before the loop and its TearDown after it keep the calls balanced.
        TearDown();
        SetUp();
        for (smpp_op_t *op : {&e->smpp_op, &in->smpp_op}) {
            op->header = {0, SMPP_DELIVER_SM, 0, 7};
            op->esm_class = c.esm_class;
        }
        // A payload case puts both texts in message_payload instead of shortmessage, on both sides
        // alike.
        vbuf_t *want = c.payload ? &e->smpp_op.message_payload : &e->smpp_op.shortmessage;
        vbuf_t *got = c.payload ? &in->smpp_op.message_payload : &in->smpp_op.shortmessage;
        vbuf_append2(want, c.expected.data(), static_cast<int>(c.expected.size()));
        vbuf_append2(got, c.received.data(), static_cast<int>(c.received.size()));
        // The log is read right after the message comparison, so it holds only that comparison's
        // lines. The options comparison that follows is checked only through all_ok.
        EXPECT_EQ(entry_compare_smpp_message(e, in), c.ok ? 1 : 0);
        EXPECT_EQ(log(), c.runlog);
        entry_compare_options_smpp(e, in);
        EXPECT_EQ(all_ok.load(), c.ok ? 1 : 0);
    }
}

TEST_F(Compare, SmppChangedReceiptStatFailsTheVerdict)
{
    std::string changed = receipt;
    changed.replace(changed.find("DELIVRD"), 7, "EXPIRED");
    for (smpp_op_t *op : {&e->smpp_op, &in->smpp_op}) {
        op->header = {0, SMPP_DELIVER_SM, 0, 7};
        op->esm_class = 4;
    }
    std::string h = hex(receipt);
    vbuf_append2(&e->smpp_op.shortmessage, h.data(), static_cast<int>(h.size()));
    vbuf_append2(&in->smpp_op.shortmessage, changed.data(), static_cast<int>(changed.size()));
    // At verbosity 2 two lines without "***" come first: the expected body decoded from hex and
    // the received body. They are followed by the stat mismatch and the summary.
    verbosity = 2;
    entry_compare_options_smpp(e, in);
    EXPECT_EQ(log(), std::string("entry_compare_smpp_message: expected dlr body hex decoded: `") + receipt + "'\n" +
                         "entry_compare_smpp_message: got dlr body: `" + changed + "'\n" +
                         "*** entry_compare_smpp_message: statustext entry `DELIVRD' instance `EXPIRED'\n"
                         "*** entry_compare_options_smpp: smsc,1 did not get all options correct for operation 0x05\n");
    EXPECT_EQ(all_ok.load(), 0);
}

TEST_F(Compare, HuxOptionCountAndSystemType)
{
    // Both sides carry options 40 and 1 with equal values. Option 35 differs ("one" against "two")
    // yet nothing is logged, so its value is not compared.
    e->oh = hux_options_alloc(4);
    in->parsed_hux_oh = hux_options_alloc(4);
    in->parsed_operation = 2;
    for (auto *oh : {e->oh, in->parsed_hux_oh}) {
        hux_option_add(oh, 40, "0");
        hux_option_add(oh, 1, "abc");
    }
    hux_option_add(e->oh, 35, "one");
    hux_option_add(in->parsed_hux_oh, 35, "two");
    entry_compare_option_hux(e, in);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(all_ok.load(), 1);
    // A fourth option on the received side makes the counts 3 against 4. The summary line ends in
    // text after "(", so only the prefix is checked: rfind from position 0 finds it only at the
    // start.
    hux_option_add(in->parsed_hux_oh, 8, "123");
    entry_compare_option_hux(e, in);
    EXPECT_EQ(log().rfind("*** entry_compare_hux_options: wanted 3 options but got 4\n"
                          "*** entry_compare_option_hux: smsc,1 did not get all options correct for operation 2 (",
                          0),
              0u)
        << log();
    EXPECT_EQ(all_ok.load(), 0);
}

TEST_F(Compare, UcpAckAgainstNack)
{
    // The headers match; only the expected nack 'N' against the received ack 'A' is logged, with
    // the operation number 51.
    e->ucp_op.header = {1, 0, 'R', 51};
    e->ucp_op.a_or_n = 'N';
    in->ucp_op.header = {1, 0, 'R', 51};
    in->ucp_op.a_or_n = 'A';
    entry_compare_options_ucp(e, in);
    EXPECT_EQ(log(), "*** entry_compare_options_ucp: smsc,1 expected ack/nack N got A for operation 51\n");
}

TEST_F(Compare, Cimd2OtherTransactionNumber)
{
    // The trn line is the only one logged. The destination address set only on the received side
    // is not reported, so a trn mismatch ends the comparison.
    e->cimd2_op.header = {3, CIMD2_OP_SUBMIT_MESSAGE_RESP};
    in->cimd2_op.header = {5, CIMD2_OP_SUBMIT_MESSAGE_RESP};
    vbuf_append(&in->cimd2_op.field_destaddr, "1");
    entry_compare_options_cimd2(e, in);
    EXPECT_EQ(log(), "*** entry_compare_options_cimd2: smsc,1 expected trn 3 got 5\n");
}

TEST_F(Compare, Cimd2FieldsAreAllReported)
{
    e->cimd2_op.header = {3, CIMD2_OP_SUBMIT_MESSAGE_RESP};
    in->cimd2_op.header = {3, CIMD2_OP_SUBMIT_MESSAGE_RESP};
    // The received side never sets a status code and is logged as -1. Both differing fields are
    // reported before the summary, so the comparison goes on past the first mismatch.
    e->cimd2_op.field_statuscode = 4;
    vbuf_append(&e->cimd2_op.field_destaddr, "12");
    vbuf_append(&in->cimd2_op.field_destaddr, "13");
    e->cimd2_op.field_messagecount = 9;  // never on a log line: not compared
    entry_compare_options_cimd2(e, in);
    EXPECT_EQ(log(), "*** entry_compare_options_cimd2: smsc,1 expected status code to be 4 but got -1\n"
                     "*** string_is_ok: smsc,1 expected destaddr to be `12' (length 2) but got `13' (length 2)\n"
                     "*** entry_compare_options_cimd2: smsc,1 did not get all options correct for operation 53\n");
}

TEST_F(Compare, OisResultAgainstOperation)
{
    // A result expected and an operation received give a single line.
    e->ois_op.header.result = 1;
    in->ois_op.header.result = 0;
    entry_compare_options_ois(e, in);
    EXPECT_EQ(log(), "*** entry_compare_options_ois: smsc,1 expected a result but got an operation\n");
}

}  // namespace
