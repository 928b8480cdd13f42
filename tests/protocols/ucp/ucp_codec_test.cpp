// UCP frames: golden bytes of the encoder, the parser on good, odd and
// malformed frames, and the record's life cycle.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "testutil.h"
#include "ucp.h"

namespace {

// STX and ETX wrap every frame built here. The parser helpers hand the parser everything after
// STX, checksum and ETX included.
const std::string STX = "\x02";
const std::string ETX = "\x03";

// Owns one record. The constructor initialises it, the destructor destroys it, and operator->
// gives field access as op->field_x. Copying is deleted so that only one owner destroys a record's
// storage, which can sit on the heap once a field grows.
struct Op {
    ucp_op_t op;
    Op() { ucp_op_init(&op); }
    ~Op() { ucp_op_destroy(&op); }
    Op(const Op &) = delete;
    Op &operator=(const Op &) = delete;
    ucp_op_t *operator->() { return &op; }
};

// Initialises the buffer, then appends with an explicit length, so embedded NUL, STX or ETX bytes
// in s reach the record unchanged; the refusal cases depend on this.
void set(vbuf_t *v, const std::string &s)
{
    vbuf_init(v);
    vbuf_append2(v, s.data(), static_cast<int>(s.size()));
}

// Copies exactly vbuf_length bytes from vbuf_notnull, so an empty field reads as "" and embedded
// bytes are kept.
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), vbuf_length(v)); }

// Gives the encoded frame, or the marker "<refused>" when ucp_op_encode returns non-zero, so a
// golden comparison fails visibly instead of comparing a partial buffer.
std::string encode(ucp_op_t *op, int is_response)
{
    Buf out;
    return ucp_op_encode(op, &out.v, is_response) == 0 ? out.str() : "<refused>";
}

// STX, header and field data as given, the checksum, ETX.
std::string frame(const std::string &head_and_data, const std::string &checksum)
{
    // The result is LEN + 2 bytes long, because LEN counts header, field data and checksum but not
    // STX or ETX. For example, "01/00025/O/31/123/0539/" + "8C" is 25 bytes and the frame is 27.
    return STX + head_and_data + checksum + ETX;
}

// A whole frame, STX to ETX, through the parser as the reader hands it over.
int parse_frame(const std::string &f, ucp_op_t *op)
{
    // -99 marks a frame too short to hold STX and a header, a value kept apart from the parser's
    // own -1 and -2.
    if (f.size() < 1 + UCP_HEADER_LEN)
        return -99;
    // The header starts right after STX; a non-zero code stops here so that the field data of a
    // bad header is never read.
    int rc = ucp_parse_header(nullptr, f.data() + 1, op);
    if (rc != 0)
        return rc;
    // Field data, checksum and ETX go in together. For the 27-byte mt alert frame that is 27 - 1 -
    // 14 = 12 bytes: "123/0539/", "8C" and ETX.
    return ucp_parse_data(nullptr, op, f.data() + 1 + UCP_HEADER_LEN, static_cast<int>(f.size()) - 1 - UCP_HEADER_LEN);
}

// Sets TRN, O/R and OT only. LEN is never set here, because the encoder computes it and stores the
// field-data length in header.datalen.
void header(ucp_op_t *op, int trn, char o_r, int ot)
{
    op->header.trn = trn;
    op->header.o_r = o_r;
    op->header.operation = ot;
}

// ---------------------------------------------------------------- encoding

TEST(UcpEncode, GoldenFrames)
{
    // fill programs a fresh record, is_response picks result encoding over operation encoding, and
    // expect is the whole frame with its checksum.
    struct Case {
        const char *name;
        std::function<void(ucp_op_t *)> fill;
        int is_response;
        std::string expect;
    } cases[] = {
        {"mt alert (the documented example)",
         [](ucp_op_t *op) {
             // LEN 00025 = 14 header bytes + 9 bytes of "123/0539/" + 2 checksum bytes.
             header(op, 1, 'O', 31);
             set(&op->field_adc, "123");
             set(&op->field_npid, "0539");
         },
         0, frame("01/00025/O/31/123/0539/", "8C")},
        {"session management, every slot empty, STYP 0", [](ucp_op_t *op) { header(op, 0, 'O', 60); }, 0,
         frame("00/00029/O/60////0/////////", "30")},
        {"session management",
         [](ucp_op_t *op) {
             // OT 60 writes 12 slots: OADC, OTON, ONPI, STYP, PWD, NPWD, VERS, LADC, LTON, LNPI,
             // OPID and RES1, with NPWD and the L fields left empty here.
             header(op, 10, 'O', 60);
             set(&op->field_oadc, "4711");
             set(&op->field_oton, "6");
             set(&op->field_onpi, "5");
             // STYP is written whatever its value: 0 in the empty record above, 1 here, and -7 in
             // the thresholds test.
             op->field_styp = 1;
             set(&op->field_pwd, "secret");
             set(&op->field_vers, "0100");
             // OPID is written as two digits, "05". At its initial -1 the slot stays empty, as in
             // the all-empty case above, where only STYP's 0 appears.
             op->field_opid = 5;
         },
         0, frame("10/73960/N/38/7709/1/2/8/hazala//0610////59//", "16")},
        {"ACK of a delivery with SM",
         [](ucp_op_t *op) {
             // OT 52 ACK uses the long form: the flag, an empty MVP slot, then an SM built as
             // ADC:SCTS.
             header(op, 2, 'R', 52);
             op->a_or_n = 'A';
             set(&op->field_adc, "123");
             set(&op->field_scts, "010203040506");
         },
         1, frame("02/00036/R/52/A//123:010203040506/", "C3")},
        {"NACK with error code",
         [](ucp_op_t *op) {
             // EC above 0 is written as two digits, "02", between the flag and SM.
             header(op, 3, 'R', 51);
             op->a_or_n = 'N';
             op->field_ec = 2;
             set(&op->field_sm, "x");
         },
         1, frame("03/00023/R/51/N/02/x/", "81")},
        {"NACK with error code 0",
         [](ucp_op_t *op) {
             // EC left at its initial 0 leaves the EC slot empty, so the frame shrinks to "N//x/".
             header(op, 3, 'R', 51);
             op->a_or_n = 'N';
             set(&op->field_sm, "x");
         },
         1, frame("03/00021/R/51/N//x/", "1D")},
        {"result saying neither ACK nor NACK goes out as NACK",
         [](ucp_op_t *op) {
             // a_or_n left at 0 is written as 'N', giving the same bytes as the explicit NACK
             // above.
             header(op, 3, 'R', 51);
             set(&op->field_sm, "x");
         },
         1, frame("03/00021/R/51/N//x/", "1D")},
        {"ACK of call input: short form with SM",
         [](ucp_op_t *op) {
             // OT 01 uses the short ACK form: the flag followed directly by ADC:SCTS, with no MVP
             // slot.
             header(op, 8, 'R', 1);
             op->a_or_n = 'A';
             set(&op->field_adc, "123");
             set(&op->field_scts, "010203040506");
         },
         1, frame("08/00035/R/01/A/123:010203040506/", "93")},
        {"ACK of mt alert",
         [](ucp_op_t *op) {
             // For OT 31 the ACK carries an empty SM, and the ADC set here does not reach the
             // frame.
             header(op, 8, 'R', 31);
             op->a_or_n = 'A';
             set(&op->field_adc, "ignored");
         },
         1, frame("08/00019/R/31/A//", "73")},
        {"ACK of session management",
         [](ucp_op_t *op) {
             // OT 60 is acknowledged the same way as OT 31: flag plus one empty field.
             header(op, 8, 'R', 60);
             op->a_or_n = 'A';
         },
         1, frame("08/00019/R/60/A//", "75")},
        {"ACK of message transfer: long form with SM",
         [](ucp_op_t *op) {
             // OT 30 uses the long form like OT 52, so an empty MVP slot precedes ADC:SCTS.
             header(op, 8, 'R', 30);
             op->a_or_n = 'A';
             set(&op->field_adc, "123");
             set(&op->field_scts, "0102");
         },
         1, frame("08/00028/R/30/A//123:0102/", "34")},
        {"ACK of a notification: long form without SM",
         [](ucp_op_t *op) {
             // OT 53 writes the flag and two empty slots. ADC is not combined into SM here, unlike
             // OT 52 and OT 30.
             header(op, 8, 'R', 53);
             op->a_or_n = 'A';
             set(&op->field_adc, "123");
         },
         1, frame("08/00020/R/53/A///", "9E")},
        {"call input",
         [](ucp_op_t *op) {
             // OT 01 writes ADC, OADC, AC, MT and MSG. MT is written because it is 0 or more.
             header(op, 4, 'O', 1);
             set(&op->field_adc, "0612345678");
             set(&op->field_oadc, "4711");
             set(&op->field_ac, "AC1");
             op->field_mt = 3;
             set(&op->field_msg, "hello");
         },
         0, frame("04/00044/O/01/0612345678/4711/AC1/3/hello/", "86")},
        {"call input supplementary: fixed fields after AC",
         [](ucp_op_t *op) {
             // OT 03 writes 16 slots: ADC, OADC, AC, a fixed "0", eight empty slots, then DD, DDT,
             // MT and MSG.
             header(op, 5, 'O', 3);
             set(&op->field_adc, "0612345678");
             set(&op->field_oadc, "4711");
             // DD is written from 1 upward; its initial 0 would leave the slot empty.
             op->field_dd = 2;
             set(&op->field_ddt, "010203040506");
             op->field_mt = 3;
             set(&op->field_msg, "4F4B");
         },
         0, frame("05/00065/O/03/0612345678/4711//0/////////2/010203040506/3/4F4B/", "6F")},
        {"message transfer",
         [](ucp_op_t *op) {
             // OT 30 writes ten slots: ADC, OADC, AC, NRQ, NADC, NPID, DD, DDT, VP and MSG. NRQ
             // and DD appear because they are 1.
             header(op, 6, 'O', 30);
             set(&op->field_adc, "0612345678");
             set(&op->field_oadc, "4711");
             set(&op->field_ac, "AC");
             op->field_nrq = 1;
             set(&op->field_nadc, "0699");
             set(&op->field_npid, "0539");
             op->field_dd = 1;
             set(&op->field_ddt, "0102030405");
             set(&op->field_vp, "0203040506");
             set(&op->field_msg, "4D5347");
         },
         0, frame("06/00078/O/30/0612345678/4711/AC/1/0699/0539/1/0102030405/0203040506/4D5347/", "3D")},
        {"submit with every 5x slot the encoder writes",
         [](ucp_op_t *op) {
             // The 5x list has 33 slots. HPLMN is set but comes out empty, NB is padded to "0001",
             // and the empty slots include MMS, DCS, CPG, RPLY and the reserved fields.
             header(op, 7, 'O', 51);
             set(&op->field_adc, "0612345678");
             set(&op->field_oadc, "4711");
             set(&op->field_ac, "AC");
             op->field_nrq = 1;
             set(&op->field_nadc, "0699");
             op->field_nt = 3;
             set(&op->field_npid, "0539");
             op->field_lrq = 1;
             set(&op->field_lrad, "LRAD");
             set(&op->field_lpid, "LPID");
             op->field_dd = 1;
             set(&op->field_ddt, "0102030405");
             set(&op->field_vp, "0203040506");
             set(&op->field_rpid, "RPID");
             set(&op->field_scts, "010203040506");
             // DST is written from 0, unlike NRQ, NT, LRQ, DD and PR, which need 1.
             op->field_dst = 0;
             set(&op->field_rsn, "107");
             set(&op->field_dscts, "020304050607");
             op->field_mt = 3;
             // NB is written as four digits, so 1 becomes "0001".
             op->field_nb = 1;
             set(&op->field_msg, "4D5347");
             op->field_pr = 3;
             op->field_mcls = 1;
             set(&op->field_rpi, "RPI");
             set(&op->field_otoa, "5039");
             set(&op->field_hplmn, "never written");
             set(&op->field_xser, "");
         },
         0,
         frame("07/00157/O/51/0612345678/4711/AC/1/0699/3/0539/1/LRAD/LPID/1/0102030405/0203040506/RPID/"
               "010203040506/0/107/020304050607/3/0001/4D5347//3//1/RPI///5039/////",
               "E3")},
        {"operation type without an encoder: empty field data", [](ucp_op_t *op) { header(op, 9, 'O', 2); }, 0,
         frame("09/00016/O/02/", "CD")},
    };
    // Each case gets a fresh record so that no field leaks from one case into the next.
    for (auto &c : cases) {
        Op op;
        c.fill(&op.op);
        EXPECT_EQ(encode(&op.op, c.is_response), c.expect) << c.name;
        // datalen is the frame minus 18 bytes: STX, the 14-byte header, the checksum and ETX.
        EXPECT_EQ(op->header.datalen, c.expect.size() - 18) << c.name;
    }
}

// ucp_op_clear resets MT but sets NB to 0 rather than -1, so a cleared 5x record still writes
// "0000" in slot 20 while its other 32 slots are empty.
TEST(UcpEncode, ClearedRecordWritesNbZeros)
{
    Op op;
    set(&op->field_adc, "123");
    op->field_mt = 3;
    ucp_op_clear(&op.op);
    // The header is set after the clear, since the clear leaves the header as it was.
    header(&op.op, 99, 'O', 51);
    // LEN 00053 = 14 header bytes + 37 data bytes (19 slashes, "0000/", 13 slashes) + 2 checksum
    // bytes.
    EXPECT_EQ(encode(&op.op, 0), frame("99/00053/O/51/" + std::string(19, '/') + "0000/" + std::string(13, '/'), "AA"));
}

TEST(UcpEncode, ThresholdsOfIntegerFields)
{
    // MT and DST are written from 0, NRQ, NT, LRQ, DD and PR from 1, NB and
    // OPID zero-padded, EC only above 0.
    Op op;
    header(&op.op, 1, 'O', 1);
    op->field_mt = 0;
    // Offset 15 skips STX and the header, so the six bytes are ADC, OADC and AC empty, MT "0", and
    // the slash closing MT.
    EXPECT_EQ(encode(&op.op, 0).substr(15, 6), "///0//");
    op->field_mt = -1;
    // MT at -1 leaves all five OT 01 slots empty.
    EXPECT_EQ(encode(&op.op, 0).substr(15, 5), "/////");

    Op bind;
    header(&bind.op, 1, 'O', 60);
    bind->field_opid = 0;
    bind->field_styp = -7;
    // OPID 0 still gives "00", and STYP -7 is written as is.
    EXPECT_EQ(encode(&bind.op, 0).substr(15), "///-7///////00//BF" + ETX);
}

TEST(UcpEncode, RefusesWhatTheWireCannotCarry)
{
    struct Case {
        const char *name;
        std::function<void(ucp_op_t *)> fill;
        int is_response;
    } cases[] = {
        {"slash in ADC", [](ucp_op_t *op) { set(&op->field_adc, "12/3"); }, 0},
        {"NUL in MSG", [](ucp_op_t *op) { set(&op->field_msg, std::string("a\0b", 3)); }, 0},
        {"STX in OADC", [](ucp_op_t *op) { set(&op->field_oadc, "a\x02"); }, 0},
        {"ETX in AC", [](ucp_op_t *op) { set(&op->field_ac, "\x03"); }, 0},
        {"slash in a 5x slot",
         [](ucp_op_t *op) {
             op->header.operation = 51;
             set(&op->field_xser, "01/02");
         },
         0},
        {"slash in the password",
         [](ucp_op_t *op) {
             op->header.operation = 60;
             set(&op->field_pwd, "pa/ss");
         },
         0},
        {"slash in an ACK's ADC",
         [](ucp_op_t *op) {
             op->header.o_r = 'R';
             op->a_or_n = 'A';
             set(&op->field_adc, "1/2");
         },
         1},
        {"ETX in an ACK's SCTS",
         [](ucp_op_t *op) {
             op->header.o_r = 'R';
             op->a_or_n = 'A';
             set(&op->field_scts, "01\x03");
         },
         1},
        {"slash in a NACK's SM",
         [](ucp_op_t *op) {
             op->a_or_n = 'N';
             set(&op->field_sm, "a/b");
         },
         1},
        {"slash as the ACK/NACK character", [](ucp_op_t *op) { op->a_or_n = '/'; }, 1},
        {"TRN -1", [](ucp_op_t *op) { op->header.trn = -1; }, 0},
        {"TRN 100", [](ucp_op_t *op) { op->header.trn = 100; }, 0},
        {"OT 100", [](ucp_op_t *op) { op->header.operation = 100; }, 0},
        {"OT -1", [](ucp_op_t *op) { op->header.operation = -1; }, 0},
        {"O/R not printable", [](ucp_op_t *op) { op->header.o_r = 0; }, 0},
        {"field data of 65520 bytes", [](ucp_op_t *op) { set(&op->field_msg, std::string(65515, 'M')); }, 0},
    };
    // Every case starts from OT 01, TRN 1, operation form, and fill changes only what it tests.
    for (auto &c : cases) {
        Op op;
        header(&op.op, 1, 'O', 1);
        c.fill(&op.op);
        Buf out;
        // Pre-filling the buffer shows that a refusal appends nothing and truncates nothing.
        vbuf_append(&out.v, "kept");
        // The 65515-byte MSG case fails because four empty slots, the message and its slash make
        // 65520 data bytes, so LEN would be 14 + 65520 + 2 = 65536, which needs more than 16 bits.
        EXPECT_EQ(ucp_op_encode(&op.op, &out.v, c.is_response), -1) << c.name;
        EXPECT_EQ(out.str(), "kept") << c.name;
    }
}

TEST(UcpEncode, BoundsThatStillFit)
{
    Op op;
    // TRN 99 and OT 99 are the largest two-digit values. OT 99 has no field list here, so LEN is
    // 14 + 2 = 16.
    header(&op.op, 99, 'O', 99);
    EXPECT_EQ(encode(&op.op, 0), frame("99/00016/O/99/", "E6"));
    header(&op.op, 0, 'R', 0);
    // Any flag other than 'A' takes the NACK layout, flag, EC and SM, all empty here except the
    // flag.
    op->a_or_n = 'X';  // any other character is written unchanged
    EXPECT_EQ(encode(&op.op, 1), frame("00/00020/R/00/X///", "A5"));

    // 65519 bytes of field data: LEN 65535, the largest there is.
    Op big;
    header(&big.op, 1, 'O', 1);
    set(&big->field_msg, std::string(65514, 'M'));
    std::string f = encode(&big.op, 0);
    // The two extra bytes are STX and ETX, which LEN does not count.
    ASSERT_EQ(f.size(), 65535u + 2);
    EXPECT_EQ(f.substr(0, 15), STX + "01/65535/O/01/");
    EXPECT_EQ(f.substr(f.size() - 3), "22" + ETX);
    EXPECT_EQ(big->header.datalen, 65519);
}

TEST(UcpEncode, RecordSaysNackOnceItWentOut)
{
    Op op;
    header(&op.op, 1, 'R', 51);
    // The encoder writes 'N' back into a record whose flag was 0, so the caller sees what went
    // out.
    ASSERT_NE(encode(&op.op, 1), "<refused>");
    EXPECT_EQ(op->a_or_n, 'N');
}

// ---------------------------------------------------------------- parsing

TEST(UcpParseHeader, MalformedHeaders)
{
    // 0 means the header was accepted and -2 means it was malformed. Any LEN outside 16 to 65535
    // and any misplaced separator are rejected.
    struct Case {
        std::string header;
        int expect;
    } cases[] = {
        {"01/00016/R/31/", 0},
        {"01/65535/O/51/", 0},
        {"01/00015/O/51/", -2},  // shorter than a frame with empty field data
        {"01/65536/O/51/", -2},  // more than 16 bits
        {"01/70000/O/51/", -2},  // first digit above 6
        {"01/0001a/O/51/", -2},
        {"01/ 0016/O/51/", -2},
        {"01-00016/O/51/", -2},
        {"01/00016-O/51/", -2},
        {"01/00016/O-51/", -2},
        {std::string("01/00016/O/5\x01/", 14), -2},
        {std::string("\x7f"
                     "1/00016/O/51/",
                     14),
         -2},
        {std::string("01/00016/O/51\0", 14), -2},
        {"01/00016/O/51X", 0},  // the byte after OT is not looked at
    };
    // A fresh record for each header keeps an earlier accepted header from affecting a later case.
    for (const auto &c : cases) {
        Op op;
        EXPECT_EQ(ucp_parse_header(nullptr, c.header.data(), &op.op), c.expect) << c.header;
    }
}

TEST(UcpParseHeader, NumbersFromAnyPrintableBytes)
{
    // TRN and OT are two bytes minus '0' each, whatever the bytes: no table
    // is indexed with them.
    Op op;
    // 'a' - '0' is 49 and 'b' - '0' is 50, so TRN is 540; OT "xy" gives 72 * 10 + 73 = 793.
    ASSERT_EQ(ucp_parse_header(nullptr, "ab/00016/O/xy/", &op.op), 0);
    EXPECT_EQ(op->header.trn, ('a' - '0') * 10 + ('b' - '0'));
    EXPECT_EQ(op->header.operation, ('x' - '0') * 10 + ('y' - '0'));
    EXPECT_STREQ(ucp_opname(op->header.operation), "UNKNOWN");
    // A space is -16 after subtracting '0', and "!!" gives -15 * 10 + -15 = -165, so TRN and OT
    // can be negative.
    ASSERT_EQ(ucp_parse_header(nullptr, "  /00016/O/!!/", &op.op), 0);
    EXPECT_EQ(op->header.operation, ('!' - '0') * 11);
    EXPECT_STREQ(ucp_opname(op->header.operation), "UNKNOWN");
    // OT -165 has no field list, so parsing the data fails with -1.
    EXPECT_EQ(ucp_parse_data(nullptr, &op.op, "1/2/", 4), -1);
}

TEST(UcpParse, AckOfADeliveryIsSplitBack)
{
    Op op;
    // LEN 36 = 14 + 20 data bytes + 2, and datalen below is those 20 bytes,
    // "A//123:010203040506/".
    ASSERT_EQ(parse_frame(frame("02/00036/R/52/A//123:010203040506/", "C3"), &op.op), 0);
    EXPECT_EQ(op->a_or_n, 'A');
    EXPECT_EQ(str(&op->field_mvp), "");
    EXPECT_EQ(str(&op->field_adc), "123");
    EXPECT_EQ(str(&op->field_scts), "010203040506");
    EXPECT_EQ(op->header.datalen, 20);
    EXPECT_EQ(op->header.o_r, 'R');
    EXPECT_EQ(op->header.trn, 2);
}

TEST(UcpParse, Results)
{
    struct Case {
        const char *name;
        int ot;
        std::string data;
        int expect;
        char a_or_n;
        int ec;
        std::string sm, adc, scts, mvp;
    } cases[] = {
        {"NACK", 51, "N/02/x/", 0, 'N', 2, "x", "", "", ""},
        {"other first character reads as NACK", 51, "X/05/text/", 0, 'X', 5, "text", "", "", ""},
        {"NACK without error code", 51, "N//x/", 0, 'N', 0, "x", "", "", ""},
        {"NACK cut short", 51, "N/", -1, 'N', 0, "", "", "", ""},
        {"ACK of call input", 1, "A/123:0102/", 0, 'A', 0, "", "123", "0102", ""},
        {"ACK of call input without colon", 1, "A/1230102/", 0, 'A', 0, "", "", "", ""},
        {"ACK of submit with MVP", 51, "A/0101/123:0102/", 0, 'A', 0, "", "123", "0102", "0101"},
        {"SM split at the first colon", 52, "A//1:2:3/", 0, 'A', 0, "", "1", "2:3", ""},
        {"ACK of mt alert reads SM", 31, "A/0000/", 0, 'A', 0, "0000", "", "", ""},
        {"ACK of session management reads SM", 60, "A/BIND OK/", 0, 'A', 0, "BIND OK", "", "", ""},
        {"ACK of provisioning reads SM", 61, "A/done/", 0, 'A', 0, "done", "", "", ""},
        {"ACK of a notification stops after the flag", 53, "A//ignored/", 0, 'A', 0, "", "", "", ""},
        {"ACK of mt alert without SM field", 31, "A", -1, 'A', 0, "", "", "", ""},
        {"empty field data: flag missing", 31, "", -1, 0, 0, "", "", "", ""},
    };
    for (const auto &c : cases) {
        Op op;
        char head[32];
        // LEN is set to the data length + 16, the 14-byte header and the checksum, so each frame
        // is well formed however long its data is; the checksum is always "00".
        snprintf(head, sizeof head, "01/%05zu/R/%02d/", c.data.size() + 16, c.ot);
        std::string f = STX + head + c.data + "00" + ETX;
        EXPECT_EQ(parse_frame(f, &op.op), c.expect) << c.name;
        EXPECT_EQ(op->a_or_n, c.a_or_n) << c.name;
        EXPECT_EQ(op->field_ec, c.ec) << c.name;
        EXPECT_EQ(str(&op->field_sm), c.sm) << c.name;
        EXPECT_EQ(str(&op->field_adc), c.adc) << c.name;
        EXPECT_EQ(str(&op->field_scts), c.scts) << c.name;
        EXPECT_EQ(str(&op->field_mvp), c.mvp) << c.name;
        // datalen follows the header's LEN, so it matches the data size even where parsing the
        // fields returns -1.
        EXPECT_EQ(op->header.datalen, c.data.size()) << c.name;
    }
}

TEST(UcpParse, ChecksumAndEtxAreNotVerified)
{
    const std::string good = "01/00025/O/31/123/0539/";
    // These frames carry a wrong checksum, a wrong final byte in place of ETX, and no ETX at all;
    // all three parse to the same fields.
    for (const std::string &f : {STX + good + "00" + ETX, STX + good + "8C" + "X", STX + good + "8C"}) {
        Op op;
        ASSERT_EQ(parse_frame(f, &op.op), 0);
        EXPECT_EQ(str(&op->field_adc), "123");
        EXPECT_EQ(str(&op->field_npid), "0539");
    }
}

TEST(UcpParse, FiveXOperationKeepsWhatItReads)
{
    Op op;
    std::string data = "ADC/OADC/AC/1/NADC/3/NPID/1/LRAD/LPID/2/DDT/VP/RPID/SCTS/0/RSN/DSCTS/4/NB/MSG/MMS/3/DCS/1/"
                       "RPI/CPG/RPLY/OTOA/HPLMN/XSER/R1/R2/";
    char head[32];
    // LEN follows the data: the data length + 16 for the header and the checksum.
    snprintf(head, sizeof head, "01/%05zu/O/51/", data.size() + 16);
    ASSERT_EQ(parse_frame(STX + head + data + "00" + ETX, &op.op), 0);
    EXPECT_EQ(str(&op->field_adc), "ADC");
    EXPECT_EQ(str(&op->field_oadc), "OADC");
    EXPECT_EQ(str(&op->field_ac), "AC");
    EXPECT_EQ(op->field_nrq, 1);
    EXPECT_EQ(str(&op->field_nadc), "NADC");
    EXPECT_EQ(op->field_nt, 3);
    EXPECT_EQ(str(&op->field_npid), "NPID");
    EXPECT_EQ(op->field_lrq, 1);
    EXPECT_EQ(str(&op->field_lrad), "LRAD");
    EXPECT_EQ(str(&op->field_lpid), "LPID");
    EXPECT_EQ(op->field_dd, 2);
    EXPECT_EQ(str(&op->field_ddt), "DDT");
    EXPECT_EQ(str(&op->field_vp), "VP");
    EXPECT_EQ(str(&op->field_rpid), "RPID");
    EXPECT_EQ(str(&op->field_scts), "SCTS");
    EXPECT_EQ(op->field_dst, 0);
    EXPECT_EQ(str(&op->field_rsn), "RSN");
    EXPECT_EQ(str(&op->field_dscts), "DSCTS");
    EXPECT_EQ(op->field_mt, 4);
    // NB's slot keeps its initial -1, because a received NB is not stored.
    EXPECT_EQ(op->field_nb, -1);  // NB is dropped
    EXPECT_EQ(str(&op->field_msg), "MSG");
    EXPECT_EQ(op->field_pr, 3);
    EXPECT_EQ(op->field_mcls, 1);
    EXPECT_EQ(str(&op->field_rpi), "");  // dropped, like DCS, CPG, RPLY and the reserved fields
    EXPECT_EQ(str(&op->field_otoa), "OTOA");
    EXPECT_EQ(str(&op->field_hplmn), "HPLMN");
    EXPECT_EQ(str(&op->field_xser), "XSER");
    // Only MMS has no slot: it goes into the option set under its number.
    ASSERT_EQ(hux_oh_noptions(&op->oh), 1);
    EXPECT_STREQ(hux_oh_get(&op->oh, UCP_FIELD_MMS), "MMS");
}

TEST(UcpParse, SessionManagementAndOtherOperations)
{
    Op op;
    std::string data = "4711/6/5/1/secret/newpw/0100/LADC/LTON/LNPI/05/RES1/";
    char head[32];
    snprintf(head, sizeof head, "01/%05zu/O/60/", data.size() + 16);
    ASSERT_EQ(parse_frame(STX + head + data + "00" + ETX, &op.op), 0);
    EXPECT_EQ(str(&op->field_oadc), "4711");
    EXPECT_EQ(op->field_styp, 1);
    EXPECT_EQ(str(&op->field_pwd), "secret");
    // The received "05" is in the option set under key 44 below, not in this slot.
    EXPECT_EQ(op->field_opid, -1);  // a received OPID goes to the option set
    const std::pair<int, const char *> in_oh[] = {{35, "6"},    {36, "5"},    {39, "newpw"}, {40, "0100"}, {41, "LADC"},
                                                  {42, "LTON"}, {43, "LNPI"}, {44, "05"},    {45, "RES1"}};
    // Keys 35 to 45 cover OTON through RES1, which this operation stores in the option set even
    // where the record has a slot, as VERS and OPID do.
    for (auto [key, value] : in_oh)
        EXPECT_STREQ(hux_oh_get(&op->oh, key), value) << key;
    EXPECT_EQ(str(&op->field_vers), "");

    struct Case {
        int ot;
        std::string data;
        int expect;
    } cases[] = {
        {1, "ADC/OADC/AC/3/MSG/", 0},
        {1, "ADC/OADC/AC/3/MSG", 0},                 // last "/" may be left out
        {1, "ADC/OADC/AC/3/MSG/extra/more/", 0},     // beyond the list: ignored
        {1, "ADC/OADC/AC/3", -1},                    // fewer fields than the list
        {3, "A/O/C/0/////////1/DDT/2/M/", 0},        // 16 fields
        {30, "A/O/C/1/skip/NPID/1/DDT/VP/MSG/", 0},  // NADC position skipped
        {31, "A/NPID/", 0},
        {50, std::string(33, '/'), 0},  // 50 and 59 read with the 5x list
        {59, std::string(33, '/'), 0},
        {51, std::string(32, '/') + "x", 0},  // the last field may end without "/"
        {51, std::string(32, '/'), -1},       // but an empty last field is missing
        {2, "A/B/", -1},                      // no field list
        {61, "A/B/", -1},
        {99, "", -1},
    };
    // The head buffer from above is reused; each case writes a fresh header into it with LEN from
    // its own data.
    for (const auto &c : cases) {
        Op o;
        snprintf(head, sizeof head, "01/%05zu/O/%02d/", c.data.size() + 16, c.ot);
        EXPECT_EQ(parse_frame(STX + head + c.data + "00" + ETX, &o.op), c.expect) << c.ot << " " << c.data;
    }
}

TEST(UcpParse, FieldStoring)
{
    struct Case {
        std::string mt;
        int expect;
    } numbers[] = {
        {"3", 3},
        {" 7", 7},
        {"+5", 5},
        {"-2", -2},
        {"abc", 0},
        {"12abc", 12},
        {"0x10", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
        {"99999999999999999999", INT_MAX},
    };
    // Digits are read as decimal with optional leading space and sign, stop at the first
    // non-digit, and clamp at INT_MAX and INT_MIN, so "0x10" gives 0 and "12abc" gives 12.
    for (const auto &c : numbers) {
        Op op;
        std::string data = "A/O/C/" + c.mt + "/M/";
        // The header's LEN of 16 need not match the length handed to ucp_parse_data; the field
        // reading uses the given length.
        ASSERT_EQ(ucp_parse_header(nullptr, "01/00016/O/01/", &op.op), 0);
        // The length covers the data plus "00" and ETX.
        ASSERT_EQ(ucp_parse_data(nullptr, &op.op, (data + "00" + ETX).data(), static_cast<int>(data.size()) + 3), 0);
        EXPECT_EQ(op->field_mt, c.expect) << c.mt;
    }

    // An empty field leaves the slot as it was; a NUL ends a field.
    Op op;
    set(&op->field_adc, "before");
    // ADC "before" and MT 9 show which slots the parse leaves untouched.
    op->field_mt = 9;
    ASSERT_EQ(ucp_parse_header(nullptr, "01/00016/O/01/", &op.op), 0);
    // The 15 bytes are an empty ADC, "O", a NUL, "AC/C//M/", "00" and ETX.
    std::string data("/O\0AC/C//M/00\x03", 15);
    ASSERT_EQ(ucp_parse_data(nullptr, &op.op, data.data(), static_cast<int>(data.size())), 0);
    EXPECT_EQ(str(&op->field_adc), "before");
    EXPECT_EQ(op->field_mt, 9);
    EXPECT_EQ(str(&op->field_oadc), "O");
    // After the NUL the pointer stays on it: the remaining fields read empty.
    EXPECT_EQ(str(&op->field_ac), "");
    EXPECT_EQ(str(&op->field_msg), "");
}

TEST(UcpParse, ShortOrMissingBodies)
{
    Op op;
    ASSERT_EQ(ucp_parse_header(nullptr, "01/00016/R/31/", &op.op), 0);
    // Three bytes are just checksum and ETX: no flag is present, so -1, with datalen 0.
    EXPECT_EQ(ucp_parse_data(nullptr, &op.op, "00\x03", 3), -1);
    EXPECT_EQ(op->header.datalen, 0);
    EXPECT_EQ(ucp_parse_data(nullptr, &op.op, "\x03", 1), -1);
    EXPECT_EQ(ucp_parse_data(nullptr, &op.op, "", 0), -1);
    // A null data pointer, a negative length and a null record each give -1 before anything is
    // read.
    EXPECT_EQ(ucp_parse_data(nullptr, &op.op, nullptr, 10), -1);
    EXPECT_EQ(ucp_parse_data(nullptr, &op.op, "A//", -5), -1);
    EXPECT_EQ(ucp_parse_data(nullptr, nullptr, "A//00", 5), -1);
    // Two bytes are the checksum alone.
    EXPECT_EQ(ucp_parse_data(nullptr, &op.op, "A/", 2), -1);
    // "A//" followed by a checksum gives the flag and an empty SM, which is enough for OT 31.
    EXPECT_EQ(ucp_parse_data(nullptr, &op.op, "A//00", 5), 0);
}

TEST(UcpParse, GetfieldAtTheEnd)
{
    Op op;
    const char *text = "abc";
    const char *p = text + 3;
    // At the end, -1 comes back and the pointer does not move.
    EXPECT_EQ(ucp_getfield(&p, text + 3, &op.op, UCP_FIELD_ADC), -1);
    EXPECT_EQ(p, text + 3);
    p = text;
    // Field number 0 consumes the field, up to the end even without a closing slash, but stores it
    // nowhere.
    EXPECT_EQ(ucp_getfield(&p, text + 3, &op.op, 0), 0);  // a skipped position stores nothing
    EXPECT_EQ(p, text + 3);
    EXPECT_EQ(str(&op->field_adc), "");
    p = text;
    // 77 has no record slot and no field name, so the value goes into the option set under 77.
    EXPECT_EQ(ucp_getfield(&p, text + 3, &op.op, 77), 0);  // no slot and no name: option set
    EXPECT_STREQ(hux_oh_get(&op->oh, 77), "abc");
}

// ---------------------------------------------------------------- record and names

TEST(UcpRecord, InitClearDestroy)
{
    Op op;
    EXPECT_EQ(op->a_or_n, 0);
    EXPECT_EQ(op->field_dst, -1);
    EXPECT_EQ(op->field_lrq, -1);
    EXPECT_EQ(op->field_mcls, -1);
    EXPECT_EQ(op->field_mt, -1);
    EXPECT_EQ(op->field_nb, -1);
    EXPECT_EQ(op->field_nt, -1);
    EXPECT_EQ(op->field_opid, -1);
    // DD, EC, NRQ, PR and STYP start at 0, so their sum is 0; the fields checked above start at
    // -1.
    EXPECT_EQ(op->field_dd + op->field_ec + op->field_nrq + op->field_pr + op->field_styp, 0);
    // MSG and the data buffer start on storage inside the record, so short values need no heap.
    EXPECT_EQ(op->field_msg.ptr, op->msg_buf);
    EXPECT_EQ(op->data.ptr, op->data_buf);

    header(&op.op, 12, 'R', 52);
    op->a_or_n = 'A';
    op->field_dst = 4;
    op->field_ec = 7;
    hux_option_add(&op->oh, 22, "mms");
    set(&op->field_msg, std::string(2000, 'x'));  // onto the heap
    set(&op->field_adc, "123");
    char *msgstore = op->field_msg.ptr;
    // The clear resets flag, fields and options, except that NB becomes 0 instead of -1.
    ucp_op_clear(&op.op);
    EXPECT_EQ(op->a_or_n, 0);
    EXPECT_EQ(op->field_nb, 0);
    EXPECT_EQ(op->field_dst, -1);
    EXPECT_EQ(op->field_ec, 0);
    EXPECT_EQ(hux_oh_noptions(&op->oh), 0);
    EXPECT_EQ(str(&op->field_msg), "");
    EXPECT_EQ(str(&op->field_adc), "");
    // The heap storage for the 2000-byte MSG survives the clear, so a later message of that size
    // needs no new allocation.
    EXPECT_EQ(op->field_msg.ptr, msgstore);  // storage kept for reuse
    EXPECT_EQ(op->header.trn, 12);           // the header is left as it was
    EXPECT_EQ(op->header.operation, 52);

    ucp_op_destroy(&op.op);
    // A second destroy and a null record are tolerated, which lets Op's destructor run after an
    // explicit destroy.
    ucp_op_destroy(&op.op);  // and once more by Op's destructor: frees nothing twice
    ucp_op_destroy(nullptr);
}

TEST(UcpNames, OperationAndFieldNames)
{
    const std::pair<int, const char *> ops[] = {
        {1, "CALL_INPUT"},
        {2, "CALL_INPUT_MULTI"},
        {3, "CALL_INPUT_SUPP"},
        {30, "SMS_MSG_TRANSFER"},
        {31, "MT_ALERT"},
        {51, "SUBMIT_SHORT_MESSAGE"},
        {52, "DELIVERY_SHORT_MESSAGE"},
        {53, "DELIVERY_NOTIFICATION"},
        {54, "MODIFY_SHORT_MESSAGE"},
        {55, "INQUIRY_MESSAGE"},
        {56, "DELETE_MESSAGE"},
        {57, "RESPONSE_INQUIRY_MESSAGE"},
        {58, "RESPONSE_DELETE_MESSAGE"},
        {60, "SESSION_MANAGEMENT"},
        {61, "PROVISIONING_ACTIONS"},
        {95, "SUBSCRIBER_INFO"},
        {96, "CHARGING_INFORMATION"},
        {99, "PROTOCOL_VERSION"},
        {0, "UNKNOWN"},
        {50, "UNKNOWN"},
        {59, "UNKNOWN"},
        {-480, "UNKNOWN"},
        {INT_MIN, "UNKNOWN"},
        {INT_MAX, "UNKNOWN"},
    };
    // Numbers without a name, negative or extreme ones included, give "UNKNOWN", never null.
    for (auto [op, name] : ops)
        EXPECT_STREQ(ucp_opname(op), name) << op;

    const std::pair<int, const char *> fields[] = {
        {1, "ADC"},   {20, "NB"},    {31, "XSER"},  {38, "PWD"},   {39, "NPWD"},  {46, "RES2"},
        {0, nullptr}, {47, nullptr}, {98, nullptr}, {99, nullptr}, {-1, nullptr}, {INT_MIN, nullptr},
    };
    // ucp_fieldname gives null for numbers without a name, such as 0, 47, 98, -1 and INT_MIN, so
    // null is compared as a pointer and names as strings.
    for (auto [field, name] : fields) {
        if (name == nullptr)
            EXPECT_EQ(ucp_fieldname(field), nullptr) << field;
        else
            EXPECT_STREQ(ucp_fieldname(field), name) << field;
    }
}

}  // namespace
