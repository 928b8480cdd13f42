// Delivery receipt texts of SMPP: the eight written layouts, the parser of
// received texts (normal and fixed-width forms), the status maps and where a
// message body goes (short_message or message_payload).
#include <gtest/gtest.h>

#include <string>

#include "ctwire.h"
#include "smpp-drv.h"
#include "testutil.h"

namespace {

// Builds the string from the buffer's pointer and length rather than stopping at a NUL, so binary
// bodies such as the UDH bytes below compare in full.
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }

// Holds everything smpp_build_message needs: a client connector thread on the CtWire's child
// connector, a queue entry and the PDU wrapper that points at it. The build writes its result into
// `op`.
struct Msg {
    CtWire w;
    connectorthread_t ct;
    // Members are built in declaration order, so `w` exists before the constructor body passes
    // `w.cc` to ct_init.
    QE *qe = qe_create();
    qepdu_t *qepdu = qepdu_create();
    smpp_op_t op;
    Msg()
    {
        ct_init(&ct, w.cc, CT_FLAGS_CLIENT);
        qepdu->qe = qe;
        smpp_op_init(&op);
    }
    // Frees in the reverse order of creation: the op first, then the PDU wrapper before the queue
    // entry it points to, then the thread.
    ~Msg()
    {
        smpp_op_destroy(&op);
        qepdu_free(qepdu);
        qe_free0(qe);
        ct_destroy(&ct);
    }
    // The second flag word defaults to 0, so a one-argument call also clears any bits left in
    // connector_flags[1].
    void flags(int f1, int f2 = 0)
    {
        ct.connector_flags[0] = f1;
        ct.connector_flags[1] = f2;
    }
};

// Turns a calendar time in the current TZ into epoch seconds. tm_isdst = -1 lets mktime choose
// summer or winter time. Example: 2025-12-31 15:30:00 under UTC0 gives 1767195000, the sdate the
// parse table expects.
time_t local_time(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

TEST(SmppDlrText, EightFormatsInTwoZones)
{
    const char *want[] = {
        "id:12345 sub:001 dlvrd:001 submit date:2512311530 done date:2512311530 stat:DELIVRD err:000 text:Hello",
        "id:12345 submit date:2512311530 done date:2512311530 stat:DELIVRD err:000",
        "id:12345 submit date:2512311530 done date:2512311530 stat:DELIVRD err:000 text:Hello",
        "id:12345 submit date:2512311530 done date:2512311530 stat:DELIVRD",
        "id:12345 submit date:2512311530 done date:2512311530 stat:DELIVRD text:Hello",
        "id:12345 sub:001 dlvrd:001 done date:2512311530 stat:DELIVRD err:000",
        "id:12345 sub:001 dlvrd:001 done date:2512311530 stat:DELIVRD err:000 text:Hello",
        "id:12345 submit date:20251231153045 done date:20251231153045 stat:DELIVRD err:000",
        "",
    };
    // The clock value and the written dates both follow the zone, so each zone expects the same
    // strings. The 10-digit dates drop the 45 seconds, while format 7 keeps them in its 14-digit
    // form.
    for (const char *zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        SavedZone saved;
        SavedZone::set(zone);
        for (int format = 0; format <= 8; format++) {
            // A fresh Msg for each round, so options and built text from the previous format
            // cannot leak into the next one.
            Msg m;
            m.w.c->dlr_text_format = format;
            qe_option_add(m.qe, HUX_KEY_MESSAGEIDIN, "12345");
            qe_option_addtime(m.qe, HUX_KEY_STARTSECS, local_time(2025, 12, 31, 15, 30, 45));
            qe_option_addint(m.qe, HUX_KEY_STATUS, HUX_STATUS_DELIVERED);
            qe_option_add(m.qe, HUX_KEY_SMPP_DLR_TEXT, "Hello");
            smpp_build_message(&m.ct, &m.op, m.qepdu, SMPP_BUILD_DLR);
            EXPECT_EQ(str(&m.op.shortmessage), want[format]) << zone << " format " << format;
        }
    }
}

TEST(SmppDlrText, ErrorDigitsHexIdAndTextCut)
{
    SavedZone saved;
    SavedZone::set("UTC0");
    struct {
        int f1, f2;
        const char *id;
        std::string want;
    } cases[] = {
        {0, 0, "12345", "id:12345 submit date:2512311530 done date:2512311530 stat:UNDELIV err:011"},
        {0, 0x2, "12345", "id:12345 submit date:2512311530 done date:2512311530 stat:UNDELIV err:00b"},
        {0x400000, 0, "0x1F", "id:1F submit date:2512311530 done date:2512311530 stat:UNDELIV err:011"},
        {0x400000, 0, "255", "id:FF submit date:2512311530 done date:2512311530 stat:UNDELIV err:011"},
    };
    // Error 11 is written as "011" by default and as "00b" when bit 0x2 is set in the second flag
    // word. Bit 0x400000 in the first word writes the id in hex, so "0x1F" loses its prefix and
    // decimal "255" becomes "FF".
    for (auto &k : cases) {
        Msg m;
        m.w.c->dlr_text_format = 1;
        m.flags(k.f1, k.f2);
        qe_option_add(m.qe, HUX_KEY_MESSAGEIDIN, k.id);
        qe_option_addtime(m.qe, HUX_KEY_STARTSECS, local_time(2025, 12, 31, 15, 30, 45));
        qe_option_addint(m.qe, HUX_KEY_STATUS, HUX_STATUS_FAILED);
        qe_option_addint(m.qe, HUX_KEY_MESSAGE_ERROR, 11);
        smpp_build_message(&m.ct, &m.op, m.qepdu, SMPP_BUILD_DLR);
        EXPECT_EQ(str(&m.op.shortmessage), k.want);
    }
    // The text part keeps at most 20 bytes.
    Msg m;
    // Format 4 ends in " text:", so the cut is visible. Of the 26 letters only "a" through "t"
    // remain.
    m.w.c->dlr_text_format = 4;
    qe_option_add(m.qe, HUX_KEY_MESSAGEIDIN, "1");
    qe_option_add(m.qe, HUX_KEY_SMPP_DLR_TEXT, "abcdefghijklmnopqrstuvwxyz");
    smpp_build_message(&m.ct, &m.op, m.qepdu, SMPP_BUILD_DLR);
    EXPECT_NE(str(&m.op.shortmessage).find(" text:abcdefghijklmnopqrst"), std::string::npos);
    EXPECT_EQ(str(&m.op.shortmessage).find("uvwxyz"), std::string::npos);
}

TEST(SmppBody, PayloadAt254And255)
{
    // A 6-byte header plus 248 text bytes makes 254, which still fits short_message. One byte
    // more, 255, moves the whole body into message_payload. The return value is header plus text
    // in both cases.
    for (int textlen : {248, 249}) {
        Msg m;
        m.qepdu->udh = udh_create(0);
        m.qepdu->udh->concatref = 1;
        m.qepdu->udh->concatmax = 2;
        m.qepdu->udh->concatseq = 1;  // 6-byte header
        std::string text(static_cast<size_t>(textlen), 't');
        vbuf_append2(&m.qepdu->msg, text.data(), textlen);
        int len = smpp_build_message(&m.ct, &m.op, m.qepdu, 0);
        EXPECT_EQ(len, 6 + textlen);
        if (textlen == 248) {
            EXPECT_EQ(vbuf_length(&m.op.shortmessage), 254);
            EXPECT_EQ(vbuf_length(&m.op.message_payload), 0);
            // The short_message starts with the concatenation header. Its last three bytes carry
            // the ref, total and sequence set above.
            EXPECT_EQ(str(&m.op.shortmessage).substr(0, 6), std::string("\x05\x00\x03\x01\x02\x01", 6));
        } else {
            EXPECT_EQ(vbuf_length(&m.op.shortmessage), 0);
            EXPECT_EQ(vbuf_length(&m.op.message_payload), 255);
        }
    }
    // The flag forces the payload; with bit 0x8 the header stays out.
    Msg m;
    vbuf_append(&m.qepdu->msg, "hi");
    m.qepdu->udh = udh_create(0);
    m.qepdu->udh->concatref = 1;
    m.qepdu->udh->concatmax = 2;
    m.qepdu->udh->concatseq = 1;
    // With bit 0x8 in the first flag word the UDH is left out, so only the two text bytes are
    // counted and written.
    m.flags(0x8);
    EXPECT_EQ(smpp_build_message(&m.ct, &m.op, m.qepdu, SMPP_BUILD_PAYLOAD), 2);
    EXPECT_EQ(str(&m.op.message_payload), "hi");
}

// Owns the receipt text so that `info.mess` can point into it. `text` is declared after `info` but
// is still initialised before the constructor body sets the slice. The fixed-width parser runs
// only when the normal parser returns 0.
struct Parsed {
    dlrinfo_t info;
    std::string text;
    int normal;
    explicit Parsed(std::string t) : text(std::move(t))
    {
        dlrinfo_init(&info);
        info.mess = slice_t{static_cast<uint32_t>(text.size()), text.data()};
        normal = smpp_handle_dlr_body_normal(nullptr, &info);
        if (normal == 0)
            smpp_handle_dlr_body_comverse(nullptr, &info);
    }
    ~Parsed() { dlrinfo_destroy(&info); }
    // Maps an unset slice (null pointer) to an empty string, so unset groups compare equal to "".
    std::string s(slice_t v) const { return v.ptr == nullptr ? "" : std::string(v.ptr, v.len); }
};

TEST(SmppDlrParse, Table)
{
    SavedZone saved;
    SavedZone::set("UTC0");
    struct {
        const char *text;
        int normal;
        const char *keyword;
        int status;
        const char *err, *infotext, *mcc;
        time_t sdate;
    } cases[] = {
        {"id:ABC submit date:2512311530 done date:2512311531 stat:DELIVRD err:000 Text:hi", 1, "ABC", 1, "000", "hi",
         "", 1767195000},
        {"id:ABC stat:DELIVRD", 0, "", 0, "", "", "", 0},
        {"id:X sub:001 dlvrd:001 submit date:2512311530 done date:2512311530 stat:ACCEPTD err:0", 1, "X", 10, "0", "",
         "", 1767195000},
        {"id:X done date:2512311530 stat:XYZ", 0, "X", 0, "", "", "", 0},
        {"id:X done date:2512311530 stat:UNKNOWN", 1, "X", 3, "", "", "", 0},
        {"id: done date: stat:", 1, "", 0, "", "", "", 0},
        {"id:7 Submit date:20251231153000 done date:20251231153000 stat:EXPIRED err:001 MCC:262 MNC:01 IMSI:1 "
         "text:x y",
         1, "7", 5, "001", "x y", "262", 1767195000},
        {"id:9 submit date:bad done date:2512311530 stat:FAILED", 1, "9", 3, "", "", "", -1},
        // Fixed width: id, submitted, delivered, submit date, done date, word, error.
        {"123456789000100125123115302512311531DELIVRD000trailing", 0, "1234567890", 1, "", "", "", 1767195000},
    };
    for (auto &k : cases) {
        Parsed p(k.text);
        EXPECT_EQ(p.normal, k.normal) << k.text;
        EXPECT_EQ(std::string(vbuf_notnull(&p.info.keyword)), k.keyword) << k.text;
        EXPECT_EQ(p.info.status, k.status) << k.text;
        EXPECT_EQ(p.s(p.info.err), k.err) << k.text;
        EXPECT_EQ(p.s(p.info.infotext), k.infotext) << k.text;
        EXPECT_EQ(p.s(p.info.mcc), k.mcc) << k.text;
        EXPECT_EQ(p.info.sdate, k.sdate) << k.text;
    }
}

TEST(SmppDlrParse, UnsetGroupsAreNeverSliced)
{
    // No submit date, no error, no text: every optional group unset.
    Parsed p("id:Q done date:2512311530 stat:DELIVRD");
    // The normal parser accepts a receipt with only id, done date and stat. The missing groups
    // come back with length 0 instead of a slice into the text.
    EXPECT_EQ(p.normal, 1);
    EXPECT_EQ(p.info.err.len, 0u);
    EXPECT_EQ(p.info.infotext.len, 0u);
    EXPECT_EQ(p.info.mnc.len, 0u);
    EXPECT_EQ(p.info.sdate, 0);
}

TEST(SmppStatusMaps, Table)
{
    struct {
        int hux, state;
        const char *word;
    } rows[] = {{1, 2, "DELIVRD"}, {2, 1, "UNKNOWN"}, {3, 5, "UNDELIV"}, {4, 4, "DELETED"},  {5, 3, "EXPIRED"},
                {6, 8, "REJECTD"}, {7, 4, "DELETED"}, {8, 1, "UNKNOWN"}, {10, 1, "BUFFERD"}, {11, 7, "UNKNOWN"}};
    for (auto &r : rows) {
        EXPECT_EQ(smpp_statusfromhux(r.hux), r.state) << r.hux;
        EXPECT_STREQ(smpp_statustextfromhux(r.hux), r.word) << r.hux;
    }
    // back[s] is the internal status for SMPP state s. The maps are not mutual inverses. States 0
    // and 9 give 11, and 5 and 7 both give 3. Status 10 maps to state 1, which comes back as 2.
    // Status 11 maps to state 7, which comes back as 3.
    int back[] = {11, 2, 1, 5, 4, 3, 10, 3, 6, 11};
    for (int s = 0; s <= 9; s++)
        EXPECT_EQ(smpp_statustohux(s), back[s]) << s;
}

}  // namespace
