// UCP server role with the suite's hooks (no log-on is ever accepted): the
// incremental reader over a socketpair (pieces, garbage, frames together,
// bad headers), the blocking reader, the answers given before a log-on, and
// the parsers and maps of received messages.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ctwire.h"
#include "deadline.h"
#include "testutil.h"
#include "ucp-drv.h"
#include "ucp_testwire.h"

namespace {

// Frames built here are read back by frames_in without their checksum, so an answer such as
// "01/00022/R/60/N/07//" shows 20 characters while its length field says 22, the two checksum
// characters included.
std::string frame(int trn, char o_r, int ot, const std::string &data) { return ucp_test_frame(trn, o_r, ot, data); }

std::vector<std::string> frames_in(const std::string &bytes) { return ucp_test_frames_in(bytes); }

// A UCP connector child on a CtWire, marked inbound before ucp_func_setup installs its hooks, with
// one connector thread set up on it; each case builds a fresh Server, so no state carries from one
// frame to the next.
struct Server {
    CtWire w{PROTOCOL_UCP, 0};
    connectorthread_t ct;
    Server()
    {
        w.c->type = CONNECTOR_TYPE_IN;
        ucp_func_setup(w.c);
        ct_init(&ct, w.cc, 0);
    }
    ~Server() { ct_destroy(&ct); }
    // Runs the incremental reader until it has handled want frames or the
    // input stays dry for a while.
    int pump(int want, int idle_ms = 1500)
    {
        // done counts calls that returned 0; every other return that is not -2 means nothing
        // finished yet, and the loop sleeps 1 ms and tries again.
        int done = 0;
        struct timespec last {};
        clock_gettime(CLOCK_MONOTONIC, &last);
        while (done < want) {
            int r = ucp_ct_read_some(&ct);
            struct timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // A handled frame restarts the idle clock, so idle_ms bounds the gap between frames,
            // not the whole run.
            if (r == 0) {
                done++;
                last = now;
            } else if (r == -2) {
                break;
            } else if ((now.tv_sec - last.tv_sec) * 1000 + (now.tv_nsec - last.tv_nsec) / 1000000 > idle_ms) {
                break;
            } else {
                usleep(1000);
            }
        }
        return done;
    }
};

// An operation 51 submit with TRN 3; in the reader cases it must be answered
// "03/00022/R/51/N/04//", since no log-on has happened.
const std::string SUBMIT = frame(3, 'O', 51, "4912345/SRC/////////////////////3//4142//////////////");

// Every operation but 31 is refused with NACK 04 before a log-on, while 31 gets an ACK; substr(9)
// skips the echoed TRN and the length field, "07/00022/".
TEST(UcpDispatch, BeforeLogOnOnlyKeepAliveIsServed)
{
    struct {
        int ot;
        std::string data;
        const char *answer;
    } cases[] = {
        {51, "4912345/SRC/////////////////////3//4142//////////////", "R/51/N/04//"},
        {52, "4912345/SRC/////////////////////3//4142//////////////", "R/52/N/04//"},
        {53, "4912345/SRC/////////////////0//////3//4142//////////////", "R/53/N/04//"},
        {54, "4912345/SRC/////////////////////3//4142//////////////", "R/54/N/04//"},
        {55, "4912345/SRC/////////////////////////////////", "R/55/N/04//"},
        {56, "4912345/SRC/////////////////////////////////", "R/56/N/04//"},
        {57, "4912345/SRC/////////////////////3//4142//////////////", "R/57/N/04//"},
        {58, "4912345/SRC/////////////////////3//4142//////////////", "R/58/N/04//"},
        {1, "4912345/SRC//3/4142/", "R/01/N/04//"},
        {31, "4912345/0539/", "R/31/A//"},
    };
    for (auto &k : cases) {
        Server s;
        s.w.send(frame(7, 'O', k.ot, k.data));
        ASSERT_EQ(s.pump(1), 1) << k.ot;
        auto got = frames_in(s.w.received());
        ASSERT_EQ(got.size(), 1u) << k.ot;
        EXPECT_EQ(got[0].substr(0, 3), "07/") << k.ot;
        EXPECT_EQ(got[0].substr(9), k.answer) << k.ot;
    }
}

// An operation 60 log-on is always refused here; with the session type field set to 1 the answer
// is NACK 07 and the reader comes back no sooner than one second later, and the child's state is
// not BOUND.
TEST(UcpDispatch, LogOnRefusedThenIdleAfterOneSecond)
{
    Server s;
    s.w.send(frame(1, 'O', 60, "user///1/736563726574//0100//////"));
    struct timespec a {
    }, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    ASSERT_EQ(s.pump(1), 1);
    clock_gettime(CLOCK_MONOTONIC, &b);
    auto got = frames_in(s.w.received());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "01/00022/R/60/N/07//");
    EXPECT_GE(b.tv_sec - a.tv_sec, 1);
    EXPECT_NE(cc_getstate(s.w.cc), KLVTHREADSTATE_BOUND);

    // Another session type is not supported.
    Server t;
    // Same log-on with session type 2, which is refused with NACK 03 instead.
    t.w.send(frame(2, 'O', 60, "user///2/736563726574//0100//////"));
    ASSERT_EQ(t.pump(1), 1);
    got = frames_in(t.w.received());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "02/00022/R/60/N/03//");
}

// Every case carries the same two frames and must yield the same two answers in order, however the
// bytes arrive or whatever comes before them.
TEST(UcpDispatch, ReaderTakesPiecesGarbageAndFramesTogether)
{
    std::string two = SUBMIT + frame(4, 'O', 31, "4912345/0539/");
    struct {
        const char *name;
        std::string bytes;
        size_t piece;
        int frames;
    } cases[] = {
        {"one_byte_pieces", two, 1, 2},
        {"seven_byte_pieces", two, 7, 2},
        {"together", two, 0, 2},
        {"garbage_before_stx", "garbage\x03//" + two, 0, 2},
        {"len_not_digits",
         "\x02"
         "05/000x5/O/31/" +
             two,
         0, 2},
        {"len_below_16",
         "\x02"
         "05/00015/O/31/" +
             two,
         0, 2},
    };
    // The junk cases put an STX and a header that must be rejected (length not all digits, or
    // below 16) before the real frames; the reader has to drop it and find the next STX.
    for (auto &k : cases) {
        Server s;
        std::vector<std::string> answers;
        if (k.piece == 0) {
            s.w.send(k.bytes);
            EXPECT_EQ(s.pump(k.frames), k.frames) << k.name;
        } else {
            // After each piece a short pump of at most 5 ms idle lets the reader take what it has;
            // its count is ignored because a frame may finish on any piece, and the last pump
            // waits up to 500 ms for the rest.
            for (size_t i = 0; i < k.bytes.size(); i += k.piece) {
                s.w.send(k.bytes.substr(i, k.piece));
                (void)s.pump(1, 5);
            }
            (void)s.pump(k.frames, 500);
        }
        // The answers on the wire, not the pump counts, decide the case.
        auto got = frames_in(s.w.received());
        ASSERT_EQ(got.size(), 2u) << k.name;
        EXPECT_EQ(got[0], "03/00022/R/51/N/04//") << k.name;
        EXPECT_EQ(got[1], "04/00019/R/31/A//") << k.name;
    }
}

TEST(UcpDispatch, BlockingReaderAnswersOneFrame)
{
    Server s;
    // Two bytes of junk before the frame must be skipped by the blocking reader too.
    s.w.send("xx" + frame(9, 'O', 31, "1/0539/"));
    deadline_t d;
    // The deadline bounds ucp_readop so a reader that never finds the frame fails instead of
    // hanging.
    deadline_init(20, &d);
    EXPECT_EQ(ucp_readop(&s.ct, &d), 0);
    auto got = frames_in(s.w.received());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "09/00019/R/31/A//");
}

TEST(UcpDispatch, HookTable)
{
    Server s;
    // The server role leaves func_logout and func_update_id unset.
    EXPECT_EQ(s.w.c->func_readoperation, ucp_readop);
    EXPECT_EQ(s.w.c->func_ct_read_some, ucp_ct_read_some);
    EXPECT_EQ(s.w.c->func_trninfo_init, ucp_trninfo_init);
    EXPECT_EQ(s.w.c->func_trninfo_free, ucp_trninfo_free);
    EXPECT_EQ(s.w.c->func_ct_init, ucp_ct_init);
    EXPECT_EQ(s.w.c->func_ct_reset, ucp_ct_reset);
    EXPECT_EQ(s.w.c->func_ct_cleanup, ucp_ct_cleanup);
    EXPECT_EQ(s.w.c->func_logout, nullptr);
    EXPECT_EQ(s.w.c->func_update_id, nullptr);
}

// ---- maps and parsers of received messages ----

TEST(UcpIn, Maps)
{
    EXPECT_EQ(ucp_statustohux(0), HUX_STATUS_DELIVERED);
    EXPECT_EQ(ucp_statustohux(1), HUX_STATUS_INPROCESS);
    EXPECT_EQ(ucp_statustohux(2), HUX_STATUS_FAILED);
    EXPECT_EQ(ucp_statustohux(3), HUX_STATUS_UNKNOWN);
    // Any status other than 0, 1 and 2, negative ones included, maps to UNKNOWN.
    EXPECT_EQ(ucp_statustohux(-1), HUX_STATUS_UNKNOWN);
    struct {
        int nt;
        dlrvalue_t want;
    } nts[] = {{0, 0}, {1, 16}, {2, 8}, {3, 1}, {4, 2}, {5, 18}, {7, 3}};
    for (auto &k : nts)
        EXPECT_EQ(ucp_nt_to_dlrvalue(k.nt), k.want) << k.nt;
    struct {
        const char *otoa;
        int ton, npi;
    } otoas[] = {{"5039", 5, 7}, {"1139", 1, 1}, {"", 0, 7}, {"1138", 0, 7}};
    for (auto &k : otoas) {
        hux_addrton_t ton{};
        // npi starts at 7, so cases that expect 7 pass whether the call writes it or leaves it.
        auto npi = static_cast<hux_addrnpi_t>(7);
        // "5039" gives TON 5 and NPI 7, "1139" gives 1 and 1; an empty value and "1138" both end
        // at TON 0.
        ucp_otoa2ton(k.otoa, &ton, &npi);
        EXPECT_EQ(ton, k.ton) << k.otoa;
        EXPECT_EQ(npi, k.npi) << k.otoa;
    }
}

TEST(UcpIn, AuthenticationCode)
{
    struct {
        const char *ac;
        // By these cases a code is kept only with 4 to 16 characters and not when it is all zeros;
        // 3 and 17 characters are dropped.
        bool kept;
    } cases[] = {{"0000", false},
                 {"1234", true},
                 {"123", false},
                 {"1234567890123456", true},
                 {"12345678901234567", false},
                 {"0000000000000000", false}};
    for (auto &k : cases) {
        QE *qe = qe_create();
        vbuf_t ac;
        vbuf_init0(&ac);
        vbuf_append(&ac, k.ac);
        ucp_set_ac_if_valid(qe, &ac);
        EXPECT_EQ(qe_option_get_slice(qe, HUX_KEY_AUTHCODE).len > 0, k.kept) << k.ac;
        vbuf_freeptr(&ac);
        qe_free0(qe);
    }
}

TEST(UcpIn, ValidityText)
{
    // TZ is set to UTC so the validity text is read in the same zone as the fixed current time.
    setenv("TZ", "UTC", 1);
    tzset();
    struct {
        const char *text;
        int want;
    } cases[] = {{"1411232215", 120},      {"1411232213", 0},       {"141123221", INT_MIN},
                 {"14112322150", INT_MIN}, {"14112322x5", INT_MIN}, {"", INT_MIN}};
    for (auto &k : cases) {
        vbuf_t v;
        vbuf_init0(&v);
        vbuf_append(&v, k.text);
        // 22:13 UTC on 14 Nov 2023 is 1699999980.
        EXPECT_EQ(ucp_parsevp(nullptr, &v, 1699999980), k.want) << k.text;
        vbuf_freeptr(&v);
    }
}

TEST(UcpIn, MessageClassFromMclsOnlyForAnEntryWithoutOne)
{
    struct {
        const char *name;
        int preset;  // -1: the entry has no class
        int mt, mcls;
        int want;  // -1: none
    } cases[] = {
        {"mt4_class2", -1, 4, 2, 2},        {"mt4_class0", -1, 4, 0, 0},     {"mt4_class1_is_default", -1, 4, 1, -1},
        {"mt4_no_mcls", -1, 4, -1, -1},     {"mt3_not_taken", -1, 3, 2, -1}, {"entry_keeps_class0", 0, 4, 2, 0},
        {"entry_keeps_class3", 3, 4, 2, 3},
    };
    // One wire serves every case; each case builds its own queue entry and operation.
    CtWire w(PROTOCOL_UCP, 0);
    for (auto &k : cases) {
        QE *qe = qe_create();
        if (k.preset >= 0)
            qe_option_addint(qe, HUX_KEY_MSGCLASS, k.preset);
        ucp_op_t op;
        ucp_op_init(&op);
        // Only MT 4 takes its class from MCLS; class 1 is not stored, and an entry that already
        // has a class keeps it whatever MCLS says.
        op.field_mt = k.mt;
        op.field_mcls = k.mcls;
        vbuf_append(&op.field_msg, "4142");
        EXPECT_EQ(ucp_parse_xser_and_msg(w.cc, qe, &op), 0) << k.name;
        EXPECT_EQ(qe_option_getint(qe, HUX_KEY_MSGCLASS, -1), k.want) << k.name;
        ucp_op_destroy(&op);
        qe_free0(qe);
    }
}

// XSER is hex of type, length and data triples: "0201F5" is type 02 with one data byte and raises
// the character-code flag, "0D0101" sets message mode 2, and type 0E is kept whole as XSER_EXTRA.
TEST(UcpIn, XserServices)
{
    struct {
        const char *name;
        const char *xser;
        int rc;
        int charcode_flag;
        const char *extra;  // hex of the kept XSER_EXTRA, or nullptr for none
        int msgmode;
    } cases[] = {
        {"dcs", "0201F5", 0, 1, nullptr, -1},
        {"transaction_mode", "0D0101", 0, 0, nullptr, 2},
        {"extra_kept_whole", "0E0161", 0, 0, "0E0161", -1},
        {"type5_skipped_then_next",
         "05020000"
         "0D0101",
         0, 0, nullptr, 2},
        {"dcs_length_zero_fails",
         "0200"
         "0D0101",
         -1, 0, nullptr, -1},
        {"dcs_long_moves_by_length",
         "02020000"
         "0D0101",
         0, 1, nullptr, 2},
        {"past_the_end_fails", "0E05AABB", -1, 0, nullptr, -1},
        {"two_bytes_left_ignored",
         "0D0101"
         "0E00",
         0, 0, nullptr, 2},
        {"odd_hex_is_nothing", "0D010", 0, 0, nullptr, -1},
    };
    for (auto &k : cases) {
        QE *qe = qe_create();
        // The preset 9 shows whether a parse touched the message mode: cases without a 0D service
        // expect -1, so the 9 does not survive.
        qe_option_addint(qe, HUX_KEY_MESSAGEMODE, 9);
        int flag = 0;
        // A length that runs past the end ("0E05AABB" claims five bytes but has two) or a DCS of
        // length zero fails with -1; an odd number of hex digits yields nothing and still returns
        // 0.
        int rc = ucp_xser_parse(nullptr, qe, k.xser, static_cast<int>(strlen(k.xser)), &flag);
        EXPECT_EQ(rc, k.rc) << k.name;
        if (rc == 0) {
            EXPECT_EQ(flag, k.charcode_flag) << k.name;
            EXPECT_EQ(qe_option_getint(qe, HUX_KEY_MESSAGEMODE, -1), k.msgmode) << k.name;
            slice_t x = qe_option_get_slice(qe, HUX_KEY_XSER_EXTRA);
            std::string hex;
            // The kept XSER_EXTRA bytes are printed as uppercase hex to be compared with the case.
            for (uint32_t i = 0; i < x.len; i++) {
                char b[3];
                snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(x.ptr[i]));
                hex += b;
            }
            EXPECT_EQ(hex, k.extra != nullptr ? k.extra : "") << k.name;
        }
        qe_free0(qe);
    }
    // The billing identifier is cut to 20 bytes.
    QE *qe = qe_create();
    // Type 0C with length 0x19, i.e. 25 data bytes, of which the billing identifier keeps 20; a
    // null flag pointer is accepted.
    std::string x = "0C19";
    for (int i = 0; i < 25; i++)
        x += "41";
    EXPECT_EQ(ucp_xser_parse(nullptr, qe, x.c_str(), static_cast<int>(x.size()), nullptr), 0);
    EXPECT_EQ(qe_option_get_slice(qe, HUX_KEY_BILLINGID).len, 20u);
    qe_free0(qe);
}

}  // namespace
