// The dialogs' field scanners and frame builders, and reply scheduling.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "list.h"
#include "util.h"
#include "zuvsink.h"

using namespace zuvsink;

namespace {

// The comma expression calls list_add_registrar during static initialisation, before any test body
// runs, and stores true so the call has a variable to initialise.
const bool registered = (list_add_registrar(LISTTYPE_AVL_QUILL, avl_quill_register), true);

// A buffer whose ptr is null reads as the empty string, so an unallocated vbuf_t and one holding
// no bytes compare alike.
std::string str(const vbuf_t *v) { return v->ptr ? std::string(v->ptr, v->len) : std::string(); }

// Owns one vbuf_t: vbuf_init0 on construction and vbuf_freeptr at scope end, so each loop pass
// starts with empty buffers and frees them even after a failed EXPECT.
struct Text {
    vbuf_t v;
    Text() { vbuf_init0(&v); }
    ~Text() { vbuf_freeptr(&v); }
    std::string s() const { return str(&v); }
};

struct BodyCase {
    const char *name;
    unsigned command;
    std::string body;
    // With -1 the three expected strings are not checked at all, so the cut cases list them only
    // for the reader.
    int expect;  // registered_delivery or -1
    const char *service, *source, *dest;
};

std::string B(const char *p, size_t n) { return std::string(p, n); }

TEST(ZuvsinkParse, SmppParseBody)
{
    // Service "svc", then ton/npi 1/1 before each of "src" and "dst", then five zero bytes; byte
    // 21 is registered_delivery, 1.
    const std::string submit = B("svc\0\1\1src\0\1\1dst\0\0\0\0\0\0\1", 22);
    // Empty service, ton/npi 0/0 before "a" and "b", then 0x40 at byte 9 and registered_delivery 1
    // at byte 10.
    const std::string data_sm = B("\0\0\0a\0\0\0b\0\x40\1", 11);
    // submit_multi: a distribution list, then an SME address.
    const std::string multi = B("\0\0\0s\0\2\2list\0\1\1\1d1\0\0\0\0\0\0\5", 24);
    // In the multi body, byte 5 is the destination count 2; the list name is skipped and the SME
    // address d1 is reported, with registered_delivery 5 in the last byte.
    const BodyCase cases[] = {
        {"submit_sm", 4, submit, 1, "svc", "src", "dst"},
        {"deliver_sm", 5, submit, 1, "svc", "src", "dst"},
        {"data_sm", 0x103, data_sm, 1, "", "a", "b"},
        {"submit_multi", 0x21, multi, 5, "", "s", "d1"},
        {"empty", 4, "", -1, "", "", ""},
        {"no NUL after service type", 4, "svc", -1, "", "", ""},
        {"cut before registered_delivery", 4, submit.substr(0, 21), -1, "svc", "src", "dst"},
        {"cut inside the source", 4, submit.substr(0, 8), -1, "svc", "", ""},
        {"list without end", 0x21, multi.substr(0, 11), -1, "", "s", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Text svc, src, dst;
        // Copied to the heap with no slack, so a scan past the end is caught.
        unsigned char *copy = static_cast<unsigned char *>(malloc(c.body.size() + 1));
        // Only the body bytes are written; the byte after them stays unset, so no terminating NUL
        // is supplied for the parser to stop on.
        memcpy(copy, c.body.data(), c.body.size());
        int rc = smpp_parse_body(c.command, copy, static_cast<int>(c.body.size()), &svc.v, &src.v, &dst.v);
        free(copy);
        EXPECT_EQ(rc, c.expect);
        if (c.expect >= 0) {
            EXPECT_EQ(svc.s(), c.service);
            EXPECT_EQ(src.s(), c.source);
            EXPECT_EQ(dst.s(), c.dest);
        }
    }
}

// A PDU of only a header leaves the body buffer unallocated.
TEST(ZuvsinkParse, SmppParseBodyWithoutStorage)
{
    Text svc, src, dst;
    // A null pointer with length 0 fails for both submit_sm and data_sm rather than being read.
    EXPECT_EQ(smpp_parse_body(4, nullptr, 0, &svc.v, &src.v, &dst.v), -1);
    EXPECT_EQ(smpp_parse_body(0x103, nullptr, 0, &svc.v, &src.v, &dst.v), -1);
}

TEST(ZuvsinkParse, SmppHeaderRejectsLengthsOutsideBounds)
{
    struct {
        uint32_t len;
        int datalen;
    } cases[] = {
        {16, 0},           {17, 1}, {SMPP_MAX_PDU, SMPP_MAX_PDU - 16}, {15, -1}, {0, -1}, {SMPP_MAX_PDU + 1, -1},
        {0xFFFFFFFFu, -1},
    };
    // datalen is the length minus 16 for 16..SMPP_MAX_PDU, -1 below or above; 0xFFFFFFFF must not
    // wrap into a small value. Command id and sequence are filled in even when the length is
    // rejected.
    for (auto c : cases) {
        // Zero-filled, so the status word at bytes 8..11 is 0.
        unsigned char raw[16] = {};
        write4(raw, c.len);
        write4(raw + 4, 0x80000004u);
        write4(raw + 12, 77);
        smpp_header_t *h = smpp_parse_header(raw);
        EXPECT_EQ(h->datalen, c.datalen) << c.len;
        EXPECT_EQ(h->command_id, 0x80000004u);
        EXPECT_EQ(h->trn, 77);
        delete h;
    }
}

TEST(ZuvsinkParse, SmppReceiptAndSatBodies)
{
    Text svc, a, b, out, sat;
    vbuf_append(&svc.v, "hlr");
    vbuf_append(&a.v, "111");
    vbuf_append(&b.v, "22");
    smpp_build_dlrbuf(&out.v, &svc.v, &a.v, &b.v);
    // Service, then ton/npi 0/0 and "111", ton/npi 0/0 and "22", then the byte 0x1c and two zeros:
    // 4+6+8 = 18 bytes.
    EXPECT_EQ(out.s(), B("hlr\0\0\0"
                         "111\0\0\0"
                         "22\0\x1c\0\0",
                         18));
    // No service is passed; the addresses swap, "22" becoming the source and "111" the
    // destination, closed by three zero bytes (15 in all).
    smpp_build_sat_reply(&sat.v, &a.v, &b.v);
    EXPECT_EQ(sat.s(), B("\0\0\0"
                         "22\0\0\0"
                         "111\0\0\0\0",
                         15));
}

TEST(ZuvsinkParse, UcpHeader)
{
    struct {
        const char *head;
        int ok, trn, len;
        char o_r;
        int op;
    } cases[] = {
        {"01/00042/O/51/", 1, 1, 42, 'O', 51},
        {"99/00016/R/60/", 1, 99, 16, 'R', 60},
        {"01/00015/O/51/", 0},  // shorter than header and checksum
        {"01/0004x/O/51/", 0},  // not a number
        {"01/-0042/O/51/", 0},
        {"01/00042xO/51/", 0},  // "/" missing at offset 8
        {"01x00042/O/51/", 0},
        {"01/00042/Ox51/", 0},
    };
    // 14 header characters plus two checksum characters make 16 the smallest length accepted;
    // separators are checked at offsets 2, 8 and 10.
    for (auto c : cases) {
        ucp_header_t h = {};
        EXPECT_EQ(ucp_parse_header(c.head, &h), c.ok) << c.head;
        if (c.ok) {
            EXPECT_EQ(h.trn, c.trn);
            EXPECT_EQ(h.datalen, c.len);
            EXPECT_EQ(h.o_r, c.o_r);
            EXPECT_EQ(h.operation, c.op);
        }
    }
}

TEST(ZuvsinkParse, UcpBodyAndSatData)
{
    struct {
        std::string data;
        int nrq;
    } cases[] = {
        {"4967890/4912345//1/", 1},
        {"4967890/4912345//0/", 0},
        {"a/b//", 0},
        {"a/b/", 0},
        {"", 0},
        {"//", 0},
        {"///9", 1},
    };
    for (const auto &c : cases) {
        char *copy = static_cast<char *>(malloc(c.data.size() + 1));
        memcpy(copy, c.data.data(), c.data.size());
        // The result is 1 only when the fourth '/'-separated field holds a nonzero number ("1" or
        // "9"); an empty or missing fourth field gives 0.
        EXPECT_EQ(ucp_parse_body(copy, static_cast<int>(c.data.size())), c.nrq) << c.data;
        free(copy);
    }
    Text sat, none;
    std::string msg = "4967890/4912345//1/////";
    // The first two fields are swapped and the rest of the expected text is fixed; input with no
    // '/' leaves the buffer empty.
    ucp_build_sat_buf(msg.data(), static_cast<int>(msg.size()), &sat.v);
    EXPECT_EQ(sat.s(), "4912345/4967890/////////////////3//5341542D7265706C79/////////////");
    ucp_build_sat_buf("nodelim", 7, &none.v);
    EXPECT_EQ(none.s(), "");
}

TEST(ZuvsinkParse, Cimd2Bodies)
{
    EXPECT_EQ(cimd2_parse_body("021:123\t056:1\t", 14), 1);
    EXPECT_EQ(cimd2_parse_body("056:0\t021:1\t", 12), 0);
    // A later 056 is read too, so "0" then "3" gives 1.
    EXPECT_EQ(cimd2_parse_body("056:0\t056:3\t", 12), 1);
    // 1056 is not 056: the code must start the field.
    EXPECT_EQ(cimd2_parse_body("1056:1\t", 7), 0);
    EXPECT_EQ(cimd2_parse_body("056:", 4), 0);
    // Values longer than any int: only whether the number is above 0 counts.
    const std::string longer[][2] = {
        {"056:99999999999999999999\t", "1"},
        {"056:00000000000000000000001", "1"},
        {"056:00000000000000000000000\t056:2147483648", "1"},
        {"056:0000000000000000000000", "0"},
    };
    // Each pair holds the body and the expected result as text, converted with std::stoi.
    for (const auto &c : longer)
        EXPECT_EQ(cimd2_parse_body(c[0].data(), static_cast<int>(c[0].size())), std::stoi(c[1])) << c[0];

    Text sat;
    const char body[] = "021:4967890\t023:4912345\t033:hi\tA5";
    // The third argument is written as three digits after "03:", and the 021 and 023 values swap
    // places.
    EXPECT_EQ(cimd2_build_sat_reply(body, sizeof(body) - 1, 7, &sat.v), 0);
    EXPECT_EQ(sat.s(), "03:007\t023:4967890\t021:4912345\t033:SAT reply\t");
    Text none;
    // Fails when an address is absent: the first body has no 023, the second no 021 and no tab
    // after its 023.
    EXPECT_EQ(cimd2_build_sat_reply("021:1\t033:x\t", 12, 3, &none.v), -1);
    EXPECT_EQ(cimd2_build_sat_reply("023:1", 5, 3, &none.v), -1);

    Text f;
    // An empty value adds nothing; a set one adds a three-digit code, a colon, the value and a
    // tab.
    cimd2_add_field(&f.v, 60, "");
    cimd2_add_field(&f.v, 61, "4");
    EXPECT_EQ(f.s(), "061:4\t");
}

TEST(ZuvsinkParse, DataCompareOrdersWithoutOverflow)
{
    data_t a = {MSG_DLR, 1, nullptr};
    data_t b = {MSG_NORMAL, 2, nullptr};
    data_t far_past = {MSG_NORMAL, LONG_MIN + 1, nullptr};
    data_t far_future = {MSG_NORMAL, LONG_MAX, nullptr};
    data_t a2 = {MSG_NORMAL, 1, nullptr};
    // Due time decides first; LONG_MIN+1 against LONG_MAX would overflow a subtraction, so the
    // order must come from comparisons.
    EXPECT_LT(data_compare(&a, &b), 0);
    EXPECT_GT(data_compare(&b, &a), 0);
    EXPECT_LT(data_compare(&far_past, &far_future), 0);
    EXPECT_GT(data_compare(&far_future, &far_past), 0);
    EXPECT_LT(data_compare(&a2, &a), 0);  // same second: response before receipt
    EXPECT_EQ(data_compare(&a, &a), 0);
    EXPECT_NE(data_compare(&a, &a2), 0);
    // Due together: the order the connection made them, wherever they lie.
    data_t made[2] = {{MSG_NODELAY, 0, nullptr, 2}, {MSG_NODELAY, 0, nullptr, 1}};
    EXPECT_GT(data_compare(&made[0], &made[1]), 0);
    EXPECT_LT(data_compare(&made[1], &made[0]), 0);
}

// Scheduling: each reply type's due time, receipt copies and dropping.
class ZuvsinkSchedule : public ::testing::Test {
protected:
    sink_t conn;
    void SetUp() override
    {
        // Resets the delay and drop settings the tests assign, and srandom(1) makes any random
        // choice repeatable; TearDown resets them again so they don't leak into later tests.
        set_defaults();
        srandom(1);
        sink_connection_init(&conn, nullptr, nullptr);
    }
    void TearDown() override
    {
        sink_connection_free(&conn);
        set_defaults();
    }
    std::vector<std::pair<time_t, int>> drain()
    {
        // Replies are taken off conn.replies in the order list_extractfirst yields them, each
        // recorded as (send_at, msgtype) and freed.
        sink_flush(&conn);
        std::vector<std::pair<time_t, int>> out;
        while (data_t *d = static_cast<data_t *>(list_extractfirst(conn.replies))) {
            out.push_back({d->send_at, d->msgtype});
            data_free(d);
        }
        return out;
    }
    void push(msgtype_t t) { writer_push(&conn, vbuf_createbuf("x"), t); }
};

TEST_F(ZuvsinkSchedule, DelaysByType)
{
    response_delay = 4;
    dlr_delay = 10;
    sat_delay = 3;
    // Between readings of the clock the replies are timed by (the full
    // monotonic one), however late this thread is or a second turns.
    struct timespec ts;
    time_t before = get_timing_secs(&ts);
    push(MSG_NODELAY);
    push(MSG_NORMAL);
    push(MSG_DLR);
    push(MSG_SATREPLY);
    time_t after = get_timing_secs(&ts);
    auto got = drain();
    ASSERT_EQ(got.size(), 4u);
    // The no-delay entry carries send_at 0 and comes out first.
    EXPECT_EQ(got[0].first, 0);
    for (const auto &[at, type] : got) {
        if (type == MSG_NORMAL) {
            EXPECT_GE(at, before + 0);
            EXPECT_LE(at, after + 3);
        }
        if (type == MSG_DLR) {
            EXPECT_GE(at, before + 8);
            EXPECT_LE(at, after + 17);
        }
        if (type == MSG_SATREPLY) {
            EXPECT_GE(at, before + 4);
            EXPECT_LE(at, after + 6);
        }
    }
}

TEST_F(ZuvsinkSchedule, ReceiptCopiesAndBeforeReply)
{
    dlr_delay = 10;
    dlr_multiply = 3;
    push(MSG_DLR);
    auto got = drain();
    ASSERT_EQ(got.size(), 3u);
    // With dlr_multiply 3 one receipt becomes three, spaced dlr_delay (10) seconds apart: offsets
    // 0, 10, 20.
    EXPECT_EQ(got[1].first - got[0].first, 10);
    EXPECT_EQ(got[2].first - got[0].first, 20);

    dlr_multiply = 1;
    dlr_delay = 5;
    dlr_before_reply = 1;
    time_t now = get_timing_secs();
    push(MSG_NORMAL);
    got = drain();
    ASSERT_EQ(got.size(), 1u);
    // With dlr_before_reply set, the response alone is held until at least dlr_delay (5) seconds
    // after now.
    EXPECT_GE(got[0].first - now, 5);
}

// Delays of decades from the command line: the sums are in time_t, not int.
TEST_F(ZuvsinkSchedule, LargeDelaysDoNotWrap)
{
    response_delay = INT_MAX;
    dlr_delay = INT_MAX;
    dlr_before_reply = 1;
    time_t now = get_timing_secs();
    push(MSG_NORMAL);
    push(MSG_DLR);
    auto got = drain();
    ASSERT_EQ(got.size(), 2u);
    for (const auto &g : got)
        EXPECT_GE(g.first - now, 2 * static_cast<time_t>(INT_MAX));
}

TEST_F(ZuvsinkSchedule, DropOnlyTouchesResponses)
{
    random_drop_response = 1;
    push(MSG_NORMAL);
    push(MSG_NORMAL);
    push(MSG_DLR);
    push(MSG_SATREPLY);
    push(MSG_NODELAY);
    auto got = drain();
    // random_drop_response 1 removes both MSG_NORMAL entries; the receipt, SAT reply and no-delay
    // entries remain.
    ASSERT_EQ(got.size(), 3u);
    for (const auto &g : got)
        EXPECT_NE(g.second, MSG_NORMAL);
}

}  // namespace
