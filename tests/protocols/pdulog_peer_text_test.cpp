// A peer's text on a PDU log line of SMPP, UCP, CIMD2 and OIS records: a
// control byte in a field or a text option must neither end the line nor
// start one of its own, and the items behind it stay on the line.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cimd2type.h"
#include "ois.h"
#include "pduconnection.h"
#include "smpp.h"
#include "testhooks.h"
#include "ucp.h"

namespace {

// Resets the buffer and copies the string with its explicit length, so an embedded NUL (the NUL
// poison) lands inside the field instead of ending it.
void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// Passes the length with the bytes, so NUL and control bytes reach the option value unchanged.
void add(hux_oh_t *oh, int key, const std::string &s)
{
    hux_option_add2(oh, key, s.data(), static_cast<int>(s.size()));
}

// One record per call, `value` placed in the field or option under test.
void smpp_field(connectorchild_t *cc, const std::string &value)
{
    // A SUBMIT_SM whose DESTADDR carries the poisoned value, with SOURCEADDR and SHORTMESSAGE
    // behind it, so the test can check that the items after the poison stay on the same line; the
    // log shows the short message as hex, "Hi" as 4869.
    smpp_op_t op;
    smpp_op_init(&op);
    op.header.command_id = SMPP_SUBMIT_SM;
    set(&op.destaddr, value);
    set(&op.sourceaddr, "123");
    set(&op.shortmessage, "Hi");
    smpp_pdudump(cc, nullptr, &op, 1);
    smpp_op_destroy(&op);
}

void smpp_option(connectorchild_t *cc, const std::string &value)
{
    smpp_op_t op;
    smpp_op_init(&op);
    // A QUERY_SM_RESP whose FINALDATE option is poisoned; the unnamed tag 0x1400 behind it is
    // logged as "?5120:7A", that is its key in decimal (0x1400 = 5120) and "z" in hex.
    op.header.command_id = SMPP_QUERY_SM_RESP;
    add(&op.oh, SMPP_FIELD_FINAL_DATE, value);
    hux_option_add(&op.oh, 0x1400, "z");
    set(&op.shortmessage, "Hi");
    smpp_pdudump(cc, nullptr, &op, 1);
    smpp_op_destroy(&op);
}

// Sets the header and MSG common to every UCP record, then lets `fill` add the item under test,
// writes exactly one record to the log and frees the op.
void ucp_record(connectorchild_t *cc, const std::function<void(ucp_op_t *)> &fill)
{
    ucp_op_t op;
    ucp_op_init(&op);
    op.header.trn = 1;
    op.header.o_r = 'O';
    op.header.operation = 52;
    set(&op.field_msg, "Hi");
    fill(&op);
    ucp_pdudump(cc, &op, 1);
    ucp_op_destroy(&op);
}

void ucp_field(connectorchild_t *cc, const std::string &value)
{
    ucp_record(cc, [&](ucp_op_t *op) {
        set(&op->field_oadc, value);
        set(&op->field_scts, "0102");
    });
}

// OTON carries the poison and ONPI "5" follows it, which the line must show as " ONPI:5" right
// behind the value.
void ucp_option(connectorchild_t *cc, const std::string &value)
{
    ucp_record(cc, [&](ucp_op_t *op) {
        add(&op->oh, UCP_FIELD_OTON, value);
        hux_option_add(&op->oh, UCP_FIELD_ONPI, "5");
    });
}

// The header is set before `fill` runs, so the lambda adds only the fields and options under test.
void cimd2_record(connectorchild_t *cc, const std::function<void(cimd2_op_t *)> &fill)
{
    cimd2_op_t op;
    cimd2_op_init(&op);
    op.header = {1, CIMD2_OP_DELIVER_MESSAGE};
    fill(&op);
    cimd2_pdudump(cc, &op, 1);
    cimd2_op_clear(&op);
}

void cimd2_field(connectorchild_t *cc, const std::string &value)
{
    cimd2_record(cc, [&](cimd2_op_t *op) {
        set(&op->field_origaddr, value);
        set(&op->field_scts, "SC");
        // The option is added after the fields; the expected line lists it after SCTS.
        hux_option_add(&op->oh, CIMD2_FIELD_MESSAGECOUNT, "3");
    });
}

void cimd2_option(connectorchild_t *cc, const std::string &value)
{
    cimd2_record(cc, [&](cimd2_op_t *op) {
        add(&op->oh, CIMD2_FIELD_ORIGVISITEDMSCADDR, value);
        // Key 999 has no name, so the line shows it as "?999:" followed by "z" in hex (7A).
        hux_option_add(&op->oh, 999, "z");
    });
}

// A named OIS parameter that the record has no field for.
constexpr int OIS_KEY_IMSI = 59;

void ois_record(connectorchild_t *cc, const std::function<void(ois_op_t *)> &fill)
{
    ois_op_t op;
    ois_op_init(&op);
    op.header.zuv_op = OIS_DELIVERSM;
    fill(&op);
    ois_pdudump(cc, &op, 1);
    ois_op_clear(&op);
}

void ois_field(connectorchild_t *cc, const std::string &value)
{
    ois_record(cc, [&](ois_op_t *op) {
        set(&op->msisdn, value);
        set(&op->orig_addr, "Shop");
        set(&op->sm_text, "Hi");
    });
}

void ois_option(connectorchild_t *cc, const std::string &value)
{
    ois_record(cc, [&](ois_op_t *op) {
        add(&op->oh, OIS_KEY_IMSI, value);
        // Key 99 has no name; it appears as "?99:78", with "x" in hex.
        hux_option_add(&op->oh, 99, "x");
    });
}

// The fixture's log holds every record of the test, so `seen` remembers how many bytes earlier
// calls have already returned.
struct PeerText : testhooks::PduConnection {
    size_t seen = 0;

    // Everything written since the last call, as it stands in the file.
    std::string fresh()
    {
        // The whole log text is reread on each call and only the part past `seen` is returned;
        // std::string::substr throws if the text is ever shorter than `seen`.
        std::string all = pdulog->text("smsc");
        std::string out = all.substr(seen);
        seen = all.size();
        return out;
    }
};

// Each of the 8 places is written with each of the 6 poisons (48 records), always as "12" + poison
// + "34", and each record must come out as exactly one line with no control byte before its final
// newline.
TEST_F(PeerText, ControlBytesStayOnOneLine)
{
    struct Place {
        const char *name;
        void (*write)(connectorchild_t *, const std::string &);
        std::string item;   // the poisoned item's name and ":"
        std::string after;  // what the line holds behind its value
    } places[] = {
        {"SMPP DESTADDR", smpp_field, " DESTADDR:", " SOURCEADDR:123 SHORTMESSAGE:4869\n"},
        {"SMPP option FINALDATE", smpp_option, " FINALDATE:", " ?5120:7A SHORTMESSAGE:4869\n"},
        {"UCP OADC", ucp_field, " OADC:", " SCTS:0102 MSG:Hi\n"},
        {"UCP option OTON", ucp_option, " OTON:", " ONPI:5 MSG:Hi\n"},
        {"CIMD2 ORIGADDR", cimd2_field, " ORIGADDR:", " SCTS:SC MESSAGECOUNT:3\n"},
        {"CIMD2 option ORIGVISITEDMSCADDR", cimd2_option, " ORIGVISITEDMSCADDR:", " ?999:7A\n"},
        {"OIS MSISDN", ois_field, " MSISDN:", " ORIGADDR:Shop SMTEXT:4869\n"},
        {"OIS option IMSI", ois_option, " IMSI:", " ?99:78\n"},
    };
    // A complete log-line lookalike; wrapped in LFs, raw output would make it appear as a line of
    // its own, so it must show up as "?" + forged + "?" inside the value.
    const std::string forged = "2026-01-31 10:00:00.000000 INFO     (smsc,1) Read op:0x00000004 (SUBMIT_SM) "
                               "status:0 trn:9 datalen:0 DESTADDR:999";
    // `in` holds the bytes written and `shown` how they must appear: LF, CR, ESC and DEL each
    // become "?", NUL leaves no trace, and the printable "[2J" after ESC stays as it is.
    struct Poison {
        const char *name;
        std::string in;
        std::string shown;
    } poisons[] = {
        {"LF", "\n", "?"},          {"CR", "\r", "?"},    {"NUL", std::string(1, '\0'), ""},
        {"ESC", "\x1b[2J", "?[2J"}, {"DEL", "\x7f", "?"}, {"forged line", "\n" + forged + "\n", "?" + forged + "?"},
    };
    for (const auto &place : places) {
        for (const auto &poison : poisons) {
            SCOPED_TRACE(std::string(place.name) + ", " + poison.name);
            place.write(cc, "12" + poison.in + "34");
            std::string line = fresh();
            ASSERT_FALSE(line.empty());
            // The first newline must be the last byte, so there is exactly one and it ends the
            // line.
            EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
            // The loop bound `i + 1 < size` leaves out the trailing newline; bytes above 0x7F pass
            // this check because they are read as unsigned.
            for (size_t i = 0; i + 1 < line.size(); i++) {
                auto b = static_cast<unsigned char>(line[i]);
                EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "byte " << int(b) << " at " << i << " in " << line;
            }
            // `after` ends with "\n", so a match pins down the whole tail of the line from the
            // item's name to its end.
            EXPECT_NE(line.find(place.item + "12" + poison.shown + "34" + place.after), std::string::npos) << line;
        }
    }
}

}  // namespace
