/*
 * Checks the header parser and generator. udh_parse reads a length-prefixed byte header into a
 * udh_t's numeric fields and keeps unrecognised elements raw in its fields pbuf. udh_generate and
 * udh_generatehex write a record back out. The helpers wrap records in a unique_ptr whose deleter
 * destroys the fields and then the record. The parse helper passes a null record, so the parser
 * allocates. Tests cover defaults, valid and malformed input, truncation, parsing into an existing
 * record, the 256-byte limit on generation, deep copies, and the CDMA form, which has no length
 * byte.
 */
#include "udh.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vbuftype.h"

namespace {

// The owner's destructor lives with the connector records; tests release alike.
struct UdhDeleter {
    // Destroys the element pbuf first, then the record through log_free; the same deleter serves
    // records from create, parse and duplicate.
    void operator()(udh_t *udh) const
    {
        pbuf_destroy(&udh->fields);
        log_free(udh, "test");
    }
};
using UdhPtr = std::unique_ptr<udh_t, UdhDeleter>;

struct Buf {
    vbuf_t v;
    Buf() { vbuf_init0(&v); }
    ~Buf() { vbuf_freeptr(&v); }
    // Each byte goes through unsigned char so 0xF0 compares as 240, not as a negative char,
    // against the expected int lists.
    std::vector<int> bytes() const
    {
        std::vector<int> r;
        for (int i = 0; i < vbuf_length(&v); i++)
            r.push_back((unsigned char)vbuf_tostring(&v)[i]);
        return r;
    }
    std::string str() const { return std::string(vbuf_tostring(&v), vbuf_length(&v)); }
};

// Builds byte vectors from int literals; every literal in this file lies in 0..255.
std::vector<unsigned char> raw(std::initializer_list<int> l) { return std::vector<unsigned char>(l.begin(), l.end()); }

// xlen, when given, receives the header's total length including its length byte.
UdhPtr parse(const std::vector<unsigned char> &b, int *xlen = nullptr)
{
    return UdhPtr(udh_parse(nullptr, b.data(), xlen, (int)b.size()));
}

// The buffer is seeded with "stale", so an empty result shows the generator replaced the contents
// instead of appending.
std::vector<int> generate(const udh_t *udh)
{
    Buf out;
    vbuf_append(&out.v, "stale");
    udh_generate(udh, &out.v);
    return out.bytes();
}

// pbuf_getat returns an untyped pointer, so the element is cast to udhfield_t.
const udhfield_t *field(const udh_t *udh, int i) { return (const udhfield_t *)pbuf_getat(&udh->fields, i); }

std::string field_data(const udh_t *udh, int i)
{
    return std::string(vbuf_tostring(&field(udh, i)->data), vbuf_length(&field(udh, i)->data));
}

TEST(UdhCreate, Defaults)
{
    UdhPtr udh(udh_create(UDH_FLAG_FROM_OPTIONS));
    EXPECT_EQ(udh->concatref, -1);
    EXPECT_EQ(udh->concatmax, -1);
    EXPECT_EQ(udh->concatseq, -1);
    // port_tag defaults to 5, the same value the 16-bit port cases parse to; the other numbers use
    // -1 for unset.
    EXPECT_EQ(udh->port_tag, 5);
    EXPECT_EQ(udh->sourceport, -1);
    EXPECT_EQ(udh->destport, -1);
    EXPECT_EQ(udh->flags, UDH_FLAG_FROM_OPTIONS);
    EXPECT_EQ(udh->locking_table, 0);
    EXPECT_EQ(udh->shift_table, 0);
    EXPECT_EQ(pbuf_size(&udh->fields), 0);
    // With nothing set, generation writes nothing, not even a length byte, and udh_length is 0.
    EXPECT_TRUE(generate(udh.get()).empty());
    EXPECT_EQ(udh_length(udh.get()), 0);
}

// Headers that parse, with what they set and whether generating gives them back.
TEST(UdhParse, ValidHeaders)
{
    struct Case {
        const char *name;
        std::vector<unsigned char> in;
        // -1 marks an unset number. Traced for concat16: the reference takes two bytes, 0x01 0x2C,
        // which is 300. For ports16, 0x0B84 is the destination 2948 and 0x23F0 the source 9200.
        int ref, max, seq, tag, dst, src, locking, shift, nfields;
        // roundtrip is false where the input is not what the generator writes: an empty header,
        // reordered elements, or trailing bytes.
        bool roundtrip;
    } cases[] = {
        {"concat8", raw({0x05, 0x00, 0x03, 0x2A, 0x02, 0x01}), 42, 2, 1, 5, -1, -1, 0, 0, 0, true},
        {"concat16", raw({0x06, 0x08, 0x04, 0x01, 0x2C, 0x03, 0x02}), 300, 3, 2, 5, -1, -1, 0, 0, 0, true},
        {"ports16", raw({0x06, 0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0}), -1, -1, -1, 5, 2948, 9200, 0, 0, 0, true},
        {"ports8", raw({0x04, 0x04, 0x02, 0xF5, 0x10}), -1, -1, -1, 4, 245, 16, 0, 0, 0, true},
        {"national", raw({0x06, 0x24, 0x01, 0x02, 0x25, 0x01, 0x03}), -1, -1, -1, 5, -1, -1, 3, 2, 0, true},
        {"ports+concat", raw({0x0B, 0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0, 0x00, 0x03, 0x07, 0x03, 0x03}), 7, 3, 3, 5,
         2948, 9200, 0, 0, 0, true},
        {"other", raw({0x04, 0x0A, 0x02, 0xAB, 0xCD}), -1, -1, -1, 5, -1, -1, 0, 0, 1, true},
        {"empty element", raw({0x02, 0x70, 0x00}), -1, -1, -1, 5, -1, -1, 0, 0, 1, true},
        {"zero length", raw({0x00}), -1, -1, -1, 5, -1, -1, 0, 0, 0, false},
        // Concatenation elements not in their generating order.
        {"reordered", raw({0x0B, 0x00, 0x03, 0x07, 0x03, 0x03, 0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0}), 7, 3, 3, 5, 2948,
         9200, 0, 0, 0, false},
        // Trailing bytes after the header are not looked at.
        {"trailer", raw({0x05, 0x00, 0x03, 0x2A, 0x02, 0x02, 0x99, 0x98}), 42, 2, 2, 5, -1, -1, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int xlen = -1;
        UdhPtr udh = parse(c.in, &xlen);
        ASSERT_NE(udh, nullptr);
        // xlen is the length byte plus one; for concat8 that is 5 + 1 = 6.
        EXPECT_EQ(xlen, c.in[0] + 1);
        EXPECT_EQ(udh->concatref, c.ref);
        EXPECT_EQ(udh->concatmax, c.max);
        EXPECT_EQ(udh->concatseq, c.seq);
        EXPECT_EQ(udh->port_tag, c.tag);
        EXPECT_EQ(udh->destport, c.dst);
        EXPECT_EQ(udh->sourceport, c.src);
        EXPECT_EQ(udh->locking_table, c.locking);
        EXPECT_EQ(udh->shift_table, c.shift);
        EXPECT_EQ(pbuf_size(&udh->fields), c.nfields);
        // Parsed records carry no flags.
        EXPECT_EQ(udh->flags, 0);
        if (c.roundtrip) {
            EXPECT_EQ(generate(udh.get()), std::vector<int>(c.in.begin(), c.in.end()));
            EXPECT_EQ(udh_length(udh.get()), (int)c.in.size());
        }
    }
}

TEST(UdhParse, OtherElementsKeptRaw)
{
    // Unrecognised elements keep their type and data in input order; the NUL data byte of 0x22 is
    // kept as data.
    UdhPtr udh = parse(raw({0x07, 0x0A, 0x02, 0xAB, 0xCD, 0x22, 0x01, 0x00}));
    ASSERT_NE(udh, nullptr);
    ASSERT_EQ(pbuf_size(&udh->fields), 2);
    EXPECT_EQ(field(udh.get(), 0)->type, 0x0A);
    EXPECT_EQ(field_data(udh.get(), 0), "\xAB\xCD");
    EXPECT_EQ(field(udh.get(), 1)->type, 0x22);
    EXPECT_EQ(field_data(udh.get(), 1), std::string(1, '\0'));
}

TEST(UdhParse, RepeatableElementsAccumulateOthersReplace)
{
    // 0x0A appears twice, and both copies are kept in order.
    UdhPtr rep = parse(raw({0x06, 0x0A, 0x01, 0x01, 0x0A, 0x01, 0x02}));
    ASSERT_NE(rep, nullptr);
    ASSERT_EQ(pbuf_size(&rep->fields), 2);
    EXPECT_EQ(field_data(rep.get(), 0), "\x01");
    EXPECT_EQ(field_data(rep.get(), 1), "\x02");

    // 0x22 appears twice. The second copy replaces the first and lands after 0x0A, at the position
    // of its last occurrence.
    UdhPtr once = parse(raw({0x08, 0x22, 0x01, 0x01, 0x0A, 0x00, 0x22, 0x01, 0x02}));
    ASSERT_NE(once, nullptr);
    ASSERT_EQ(pbuf_size(&once->fields), 2);
    EXPECT_EQ(field(once.get(), 0)->type, 0x0A);
    EXPECT_EQ(field(once.get(), 1)->type, 0x22);
    EXPECT_EQ(field_data(once.get(), 1), "\x02");

    // Types that udh_repeatable accepts, then types it rejects.
    for (int t : {1, 7, 10, 15, 21, 23, 25, 33})
        EXPECT_TRUE(udh_repeatable(t)) << t;
    for (int t : {0, 2, 6, 8, 9, 22, 26, 32, 34, 0x70})
        EXPECT_FALSE(udh_repeatable(t)) << t;
}

TEST(UdhParse, MalformedHeadersFail)
{
    struct Case {
        const char *name;
        std::vector<unsigned char> in;
        int maxlen;  // -1: the vector's size
    } cases[] = {
        {"seq above count", raw({0x05, 0x00, 0x03, 0x2A, 0x01, 0x02}), -1},
        {"seq above count 16", raw({0x06, 0x08, 0x04, 0x01, 0x2C, 0x03, 0x04}), -1},
        {"element past header", raw({0x04, 0x00, 0x03, 0x2A, 0x02}), -1},
        {"other past header", raw({0x03, 0x70, 0x05, 0x01, 0x02, 0x03, 0x04}), -1},
        {"length beyond bytes", raw({0x05, 0x00, 0x03, 0x2A, 0x02}), -1},
        {"length beyond maxlen", raw({0x05, 0x00, 0x03, 0x2A, 0x02, 0x01}), 5},
        {"concat8 length 4", raw({0x06, 0x00, 0x04, 0x2A, 0x02, 0x01, 0x00}), -1},
        {"concat16 length 3", raw({0x05, 0x08, 0x03, 0x2A, 0x02, 0x01}), -1},
        {"ports8 length 4", raw({0x06, 0x04, 0x04, 0x0B, 0x84, 0x23, 0xF0}), -1},
        {"ports16 length 2", raw({0x04, 0x05, 0x02, 0x0B, 0x84}), -1},
        {"shift length 0", raw({0x02, 0x24, 0x00}), -1},
        {"locking length 2", raw({0x04, 0x25, 0x02, 0x01, 0x01}), -1},
        {"lone trailing byte", raw({0x03, 0x70, 0x00, 0x01}), -1},
        {"lone byte", raw({0x01, 0x70}), -1},
        {"maxlen 0", raw({0x00}), 0},
        {"negative maxlen", raw({0x00}), -3},
    };
    // Every failure returns nullptr and sets xlen to 0, so a caller never skips bytes of a
    // rejected header.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int xlen = -1;
        // maxlen can be smaller than the data, as in "length beyond maxlen" where 6 claimed bytes
        // exceed 5. It can also be 0 or negative, and both must fail.
        int maxlen = c.maxlen == -1 ? (int)c.in.size() : c.maxlen;
        EXPECT_EQ(udh_parse(nullptr, c.in.data(), &xlen, maxlen), nullptr);
        EXPECT_EQ(xlen, 0);
    }
    int xlen = -1;
    // A null data pointer fails the same way.
    EXPECT_EQ(udh_parse(nullptr, nullptr, &xlen, 10), nullptr);
    EXPECT_EQ(xlen, 0);
}

TEST(UdhParse, TruncatedHeadersNeverReadPastTheirBytes)
{
    // The 16 bytes are the length byte, a 6-byte port element, a 6-byte concatenation element and
    // a 3-byte 0x0A element. Element ends fall after bytes 1, 7, 13 and 16, which gives the
    // boundary list below.
    auto good = raw({0x0F, 0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0, 0x08, 0x04, 0x01, 0x2C, 0x03, 0x02, 0x0A, 0x01, 0x55});
    for (size_t n = 1; n <= good.size(); n++) {
        SCOPED_TRACE(n);
        // Each prefix in a buffer of exactly its size: once with the original
        // length byte, once with the length byte fitted to the cut.
        std::vector<unsigned char> cut(good.begin(), good.begin() + n);
        if (n < good.size()) {
            // Keeping the original length byte 0x0F, each shorter prefix claims more bytes than it
            // holds and must fail.
            EXPECT_EQ(udh_parse(nullptr, cut.data(), nullptr, (int)cut.size()), nullptr);
        }
        // With the length byte set to n-1 the header is self-consistent. It parses only when the
        // cut falls between elements, never inside one.
        cut[0] = (unsigned char)(n - 1);
        bool boundary = n == 1 || n == 7 || n == 13 || n == 16;
        UdhPtr udh(udh_parse(nullptr, cut.data(), nullptr, (int)cut.size()));
        EXPECT_EQ(udh != nullptr, boundary);
    }
}

TEST(UdhParse, IntoExistingRecord)
{
    UdhPtr first = parse(raw({0x09, 0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0, 0x0A, 0x01, 0x01}));
    ASSERT_NE(first, nullptr);
    auto again = raw({0x05, 0x00, 0x03, 0x2A, 0x02, 0x01});
    int xlen = 0;
    // The record passed in is returned, the fields the new header sets are overwritten, and
    // numbers it does not mention are kept.
    udh_t *same = udh_parse(first.get(), again.data(), &xlen, (int)again.size());
    ASSERT_EQ(same, first.get());
    EXPECT_EQ(xlen, 6);
    EXPECT_EQ(same->concatref, 42);
    EXPECT_EQ(same->destport, 2948);  // kept: the new header does not set it
    // The raw 0x0A element from the first parse is dropped.
    EXPECT_EQ(pbuf_size(&same->fields), 0);
}

TEST(UdhParse, FailureFreesTheCallersRecord)
{
    udh_t *udh = udh_create(0);
    // The record owns a raw element, so the sanitizer would see a leak if the failing parse did
    // not free it.
    pbuf_append(&udh->fields, udhfield_create(0x70, slice_t{3, "abc"}));
    auto bad = raw({0x05, 0x00, 0x03, 0x2A, 0x01, 0x02});
    // Freed inside; the sanitizer reports a leak or double free otherwise.
    EXPECT_EQ(udh_parse(udh, bad.data(), nullptr, (int)bad.size()), nullptr);
    // Three bytes are fewer than the four the CDMA form needs, so this fails and must free the
    // fresh record.
    EXPECT_EQ(udh_parse_cdma(udh_create(0), bad.data(), nullptr, 3), nullptr);
    // A null data pointer with a fresh record also fails and frees it.
    EXPECT_EQ(udh_parse(udh_create(0), nullptr, nullptr, 4), nullptr);
}

// ---- generation ----

TEST(UdhGenerate, Records)
{
    struct Case {
        const char *name;
        // With tag 4, a port above 255 switches to the 16-bit element 0x05. An unset source is
        // written as 0, and an unset destination writes no ports.
        int ref, max, seq, tag, dst, src, flags, locking, shift;
        // A single part (count 1) is written only when flags is 1. A reference above 255 selects
        // element 0x08. An unset reference writes nothing. The shift table (0x24) is written
        // before the locking table (0x25).
        std::vector<int> out;
    } cases[] = {
        {"8-bit ports raised", -1, -1, -1, 4, 300, 5, 0, 0, 0, {0x06, 0x05, 0x04, 0x01, 0x2C, 0x00, 0x05}},
        {"8-bit ports", -1, -1, -1, 4, 80, 300 - 256, 0, 0, 0, {0x04, 0x04, 0x02, 0x50, 0x2C}},
        {"source unset", -1, -1, -1, 5, 2948, -1, 0, 0, 0, {0x06, 0x05, 0x04, 0x0B, 0x84, 0x00, 0x00}},
        {"dest unset: no ports", -1, -1, -1, 5, -1, 9200, 0, 0, 0, {}},
        {"single part", 7, 1, 1, 5, -1, -1, 0, 0, 0, {}},
        {"single part from options", 7, 1, 1, 5, -1, -1, 1, 0, 0, {0x05, 0x00, 0x03, 0x07, 0x01, 0x01}},
        {"16-bit reference", 256, 2, 2, 5, -1, -1, 0, 0, 0, {0x06, 0x08, 0x04, 0x01, 0x00, 0x02, 0x02}},
        {"reference unset", -1, 3, 1, 5, -1, -1, 1, 0, 0, {}},
        {"national tables", -1, -1, -1, 5, -1, -1, 0, 1, 2, {0x06, 0x24, 0x01, 0x02, 0x25, 0x01, 0x01}},
        {"everything",
         9,
         2,
         1,
         5,
         5,
         6,
         0,
         3,
         3,
         {0x11, 0x05, 0x04, 0x00, 0x05, 0x00, 0x06, 0x00, 0x03, 0x09, 0x02, 0x01, 0x24, 0x01, 0x03, 0x25, 0x01, 0x03}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UdhPtr udh(udh_create(c.flags));
        udh->concatref = c.ref;
        udh->concatmax = c.max;
        udh->concatseq = c.seq;
        udh->port_tag = c.tag;
        udh->destport = c.dst;
        udh->sourceport = c.src;
        udh->locking_table = (uint8_t)c.locking;
        udh->shift_table = (uint8_t)c.shift;
        EXPECT_EQ(generate(udh.get()), c.out);
        EXPECT_EQ(udh_length(udh.get()), (int)c.out.size());

        Buf hex;
        // Hex output is two characters per byte and must match vbuf_appendhex2 applied byte by
        // byte.
        EXPECT_EQ(udh_generatehex(udh.get(), &hex.v), 2 * (int)c.out.size());
        Buf expect;
        for (int b : c.out) {
            char ch = (char)b;
            vbuf_appendhex2(&expect.v, &ch, 1);
        }
        EXPECT_EQ(hex.str(), expect.str());

        // What is written parses back to the same numbers.
        if (!c.out.empty()) {
            std::vector<unsigned char> bin(c.out.begin(), c.out.end());
            UdhPtr back = parse(bin);
            ASSERT_NE(back, nullptr);
            // Parsing leaves flags 0, so they are copied back; "single part from options" needs
            // them to write its header again.
            back->flags = c.flags;
            EXPECT_EQ(generate(back.get()), c.out);
        }
    }
}

TEST(UdhGenerate, HexText)
{
    UdhPtr udh = parse(raw({0x05, 0x00, 0x03, 0x2A, 0x02, 0x01}));
    Buf hex;
    vbuf_append(&hex.v, "old");
    // The earlier text "old" is replaced, and the hex digits are uppercase.
    EXPECT_EQ(udh_generatehex(udh.get(), &hex.v), 12);
    EXPECT_EQ(hex.str(), "0500032A0201");
    // A null record empties the buffer and returns 0.
    EXPECT_EQ(udh_generatehex(nullptr, &hex.v), 0);
    EXPECT_EQ(hex.str(), "");
}

TEST(UdhGenerate, NullRecordEmptiesBuffer)
{
    // A null record empties the seeded buffer.
    EXPECT_TRUE(generate(nullptr).empty());
    EXPECT_EQ(udh_length(nullptr), 0);
}

// The header with its length byte holds at most 256 bytes; an element that
// would pass that is left out whole, so every element claims only bytes it
// carries and the header reads back as written.
TEST(UdhGenerate, LeavesOutElementsThatDoNotFit)
{
    struct Case {
        const char *name;
        std::vector<int> sizes;  // data bytes of each element
        std::vector<int> kept;   // sizes of the elements written
    } cases[] = {
        {"exactly 256 bytes", {100, 100, 49}, {100, 100, 49}},
        {"one byte more", {100, 100, 50}, {100, 100}},
        {"a later element that fits", {100, 100, 60, 10}, {100, 100, 10}},
        {"longer than any header", {300}, {}},
        {"longest single element", {253}, {253}},
        {"one past it", {254}, {}},
    };
    for (const auto &c : cases) {
        UdhPtr udh(udh_create(0));
        std::vector<std::string> data;
        for (int size : c.sizes) {
            // Each element's data is a run of one letter, a new letter per element, kept alive in
            // data while the record points at it.
            data.emplace_back(size, static_cast<char>('a' + data.size()));
            pbuf_append(&udh->fields, udhfield_create(0x0A, slice_t{(uint32_t)size, data.back().data()}));
        }
        std::vector<int> out = generate(udh.get());
        int total = 0;
        // Each kept element costs a type byte, a length byte and its data. For 100, 100, 49 that
        // is 102 + 102 + 51 = 255, plus the length byte makes 256.
        for (int size : c.kept)
            total += 2 + size;
        if (c.kept.empty()) {
            EXPECT_TRUE(out.empty()) << c.name;
            continue;
        }
        // The output is the length byte plus total, and out[0] holds total. In "a later element
        // that fits", 204 + 62 = 266 passes 255, so the 60-byte element is skipped, while 204 + 12
        // = 216 still fits.
        ASSERT_EQ(out.size(), static_cast<size_t>(total + 1)) << c.name;
        EXPECT_EQ(out[0], total) << c.name;
        EXPECT_EQ(udh_length(udh.get()), total + 1) << c.name;

        std::vector<unsigned char> bytes(out.begin(), out.end());
        int xlen = 0;
        UdhPtr back = parse(bytes, &xlen);
        ASSERT_NE(back, nullptr) << c.name;
        EXPECT_EQ(xlen, total + 1) << c.name;
        ASSERT_EQ(pbuf_size(&back->fields), static_cast<int>(c.kept.size())) << c.name;
        for (size_t i = 0; i < c.kept.size(); i++)
            EXPECT_EQ(static_cast<int>(field_data(back.get(), static_cast<int>(i)).size()), c.kept[i]) << c.name;
    }
}

TEST(UdhDuplicate, DeepCopy)
{
    UdhPtr org = parse(raw({0x0E, 0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0, 0x00, 0x03, 0x07, 0x03, 0x02, 0x0A, 0x01, 0x41}));
    ASSERT_NE(org, nullptr);
    org->locking_table = 1;
    org->flags = 1;
    // The copy carries the numbers, the flags and its own element objects.
    UdhPtr dup(udh_duplicate(org.get()));
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(generate(dup.get()), generate(org.get()));
    EXPECT_EQ(dup->flags, 1);
    ASSERT_EQ(pbuf_size(&dup->fields), 1);
    EXPECT_NE(field(dup.get(), 0), field(org.get(), 0));

    // Appending to the original's element leaves the copy's data as "A", so the data buffer is not
    // shared.
    vbuf_append(&((udhfield_t *)pbuf_getat(&org->fields, 0))->data, "changed");
    EXPECT_EQ(field_data(dup.get(), 0), "A");
    EXPECT_EQ(udh_duplicate(nullptr), nullptr);
}

TEST(UdhField, Helpers)
{
    udhfield_t *a = udhfield_create(0x0A, slice_t{2, "hi"});
    udhfield_t *b = udhfield_duplicate(a);
    // A zero-length slice with a null pointer gives an element with empty data.
    udhfield_t *c = udhfield_create(0x0B, slice_t{0, nullptr});
    EXPECT_EQ(std::string(vbuf_tostring(&b->data)), "hi");
    // udhfield_exists is true for a copy and false for an element whose type and data differ.
    EXPECT_TRUE(udhfield_exists(a, b));
    EXPECT_FALSE(udhfield_exists(a, c));
    EXPECT_EQ(vbuf_length(&c->data), 0);
    udhfield_free(a);
    udhfield_free(b);
    udhfield_free(c);
    // udhfield_free accepts null.
    udhfield_free(nullptr);
}

TEST(UdhLengthCheck, Rules)
{
    // For type 0x00 a length of 3 passes with a third argument of 3 but fails at 2. Type 0x08
    // rejects 3 even with 10, and 0x70 accepts 0 with 0 but rejects 5 with 4.
    EXPECT_TRUE(udh_lengthok(0x00, 3, 3));
    EXPECT_FALSE(udh_lengthok(0x00, 3, 2));
    EXPECT_FALSE(udh_lengthok(0x08, 3, 10));
    EXPECT_TRUE(udh_lengthok(0x70, 0, 0));
    EXPECT_FALSE(udh_lengthok(0x70, 5, 4));
    UdhPtr udh(udh_create(0));
    udh->concatmax = 2;
    udh->concatseq = 2;
    // A sequence equal to the count is accepted; one above it is rejected.
    EXPECT_TRUE(udh_concat_ok(udh.get()));
    udh->concatseq = 3;
    EXPECT_FALSE(udh_concat_ok(udh.get()));
}

// ---- CDMA form ----

TEST(UdhCdma, Generate)
{
    UdhPtr udh(udh_create(0));
    udh->destport = 2948;
    udh->sourceport = 9200;
    Buf out;
    udh_generate_cdma(udh.get(), &out.v);
    // The source port comes first, then the destination, two bytes each with no length byte: 9200
    // is 0x23F0 and 2948 is 0x0B84.
    EXPECT_EQ(out.bytes(), (std::vector<int>{0x23, 0xF0, 0x0B, 0x84}));
    // Generating with ports sets the unset count and sequence to 1.
    EXPECT_EQ(udh->concatmax, 1);
    EXPECT_EQ(udh->concatseq, 1);

    udh->concatseq = 2;  // later parts carry no port header
    udh_generate_cdma(udh.get(), &out.v);
    EXPECT_EQ(vbuf_length(&out.v), 0);

    UdhPtr noports(udh_create(0));
    vbuf_append(&out.v, "x");
    // Without ports the buffer is emptied, and the sequence stays -1 because nothing was written.
    udh_generate_cdma(noports.get(), &out.v);
    EXPECT_EQ(vbuf_length(&out.v), 0);
    EXPECT_EQ(noports->concatseq, -1);
    udh_generate_cdma(nullptr, &out.v);
    EXPECT_EQ(vbuf_length(&out.v), 0);
}

TEST(UdhCdma, Parse)
{
    auto in = raw({0x23, 0xF0, 0x0B, 0x84, 0x99});
    UdhPtr udh(udh_create(0));
    udh->concatseq = 1;
    int xlen = -1;
    ASSERT_EQ(udh_parse_cdma(udh.get(), in.data(), &xlen, (int)in.size()), udh.get());
    // Four bytes are consumed and the fifth is ignored; the first pair sets sourceport.
    EXPECT_EQ(xlen, 4);
    EXPECT_EQ(udh->sourceport, 9200);
    EXPECT_EQ(udh->destport, 2948);

    UdhPtr later(udh_create(0));
    later->concatseq = 2;
    ASSERT_EQ(udh_parse_cdma(later.get(), in.data(), &xlen, (int)in.size()), later.get());
    // With a sequence of 2 nothing is read, xlen is 0 and the ports stay unset, mirroring the
    // generator.
    EXPECT_EQ(xlen, 0);
    EXPECT_EQ(later->sourceport, -1);

    // A null record yields nullptr.
    EXPECT_EQ(udh_parse_cdma(nullptr, in.data(), &xlen, 5), nullptr);
}

}  // namespace
