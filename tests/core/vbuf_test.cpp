/*
 * Unit tests for the vbuf growable byte buffer, run under GoogleTest. They check inline, heap and
 * caller-supplied storage, the growth steps, the "value set" flag, the maxlen cap, stealing and
 * duplicating, and reads from strings, streams and files. The final test runs seeded random
 * operations against a std::string model. After every operation it checks the length, the bytes,
 * the NUL terminator, the capacity and the flag.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "vbuftype.h"

namespace {

// Builds the string from len rather than from the terminator, so embedded NUL bytes count in
// comparisons.
std::string content(const vbuf_t &v) { return std::string(v.ptr, v.len); }

// Scope guard: vbuf_init0 on construction and vbuf_freeptr on destruction, so a test that leaves
// inline storage does not leak the heap block.
struct Buf {
    vbuf_t v;
    Buf() { vbuf_init0(&v); }
    ~Buf() { vbuf_freeptr(&v); }
};

TEST(VbufInit, SizesAndGrowthSteps)
{
    // Zero or negative size and chunk fall back to 16 and 32 and keep the inline storage. Sizes
    // above 16 move to the heap with a capacity strictly greater than the requested size.
    struct Case {
        int size, chunk;
        uint32_t want_size, want_chunk;
        bool inline_storage;
    } cases[] = {
        {0, 0, 16, 32, true},     {-5, -5, 16, 32, true},
        {16, 100, 16, 100, true}, {100, 0, 150, 50, false},  // step is half the size; first capacity above need 101
        {17, 0, 32, 32, false},   {64, 10, 96, 32, false},
    };
    for (const Case &c : cases) {
        vbuf_t v;
        vbuf_init3(&v, c.size, c.chunk);
        EXPECT_EQ(v.size, c.want_size) << c.size << "/" << c.chunk;
        EXPECT_EQ(v.chunksize, c.want_chunk) << c.size << "/" << c.chunk;
        // Inline storage means ptr aims at the struct's own abuf array.
        EXPECT_EQ(v.ptr == v.abuf, c.inline_storage);
        EXPECT_EQ(v.len, 0u);
        // Even a fresh, unset buffer is NUL-terminated at ptr[0].
        EXPECT_EQ(v.ptr[0], 0);
        EXPECT_EQ(vbuf_value_set(&v), 0);
        vbuf_freeptr(&v);
    }
}

// Records each new capacity while 130 single bytes are appended. The 15th byte moves out of inline
// storage to 32, and 130 bytes need 160.
TEST(VbufGrowth, DefaultBufferSequence)
{
    // capacity after each append of one byte: inline holds 14 bytes, then steps of 32
    Buf b;
    std::vector<uint32_t> sizes;
    for (int i = 0; i < 130; i++) {
        uint32_t before = b.v.size;
        vbuf_appendbyte(&b.v, 'x');
        if (b.v.size != before)
            sizes.push_back(b.v.size);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{32, 64, 96, 128, 160}));
    EXPECT_EQ(b.v.len, 130u);
}

// Fourteen bytes stay in the 16-byte inline array; the fifteenth forces a heap block of 32 that
// keeps the earlier bytes.
TEST(VbufGrowth, InlineHoldsFourteenBytes)
{
    Buf b;
    vbuf_append(&b.v, "12345678901234");
    EXPECT_EQ(b.v.ptr, b.v.abuf);
    EXPECT_EQ(b.v.size, 16u);
    vbuf_appendbyte(&b.v, 'x');
    EXPECT_NE(b.v.ptr, b.v.abuf);
    EXPECT_EQ(b.v.size, 32u);
    EXPECT_EQ(content(b.v), "12345678901234x");
}

// vbuf_create(100, 0) gets the same capacity as vbuf_init3 with 100: 150. So 99 appended bytes
// never move the storage.
TEST(VbufGrowth, CreatedSizeNeverReallocatesBelowIt)
{
    vbuf_t *v = vbuf_create(100, 0);
    char *storage = v->ptr;
    for (int i = 0; i < 99; i++)
        vbuf_appendbyte(v, 'a' + i % 26);
    EXPECT_EQ(v->ptr, storage);
    EXPECT_EQ(v->size, 150u);
    vbuf_destroy(v);
}

TEST(VbufGrowth, RefusesToWrapThe32BitSize)
{
    Buf b;
    vbuf_append(&b.v, "abc");
    // len + n + 1 would wrap to a small 32-bit number that fits the old capacity
    EXPECT_EQ(vbuf_ensure(&b.v, 0xFFFFFFFFLL), -1);
    EXPECT_EQ(vbuf_ensure(&b.v, 0xFFFFFFFDLL), -1);
    EXPECT_EQ(vbuf_ensure(&b.v, INT64_MAX - 2), -1);
    EXPECT_EQ(b.v.size, 16u);
    EXPECT_EQ(content(b.v), "abc");
    // A normal request succeeds, and capacity must cover len + n + 1 = 104.
    EXPECT_EQ(vbuf_ensure(&b.v, 100), 0);
    EXPECT_GT(b.v.size, 104u);
    // vbuf_ensurelen rejects a target just past the 32-bit range with the same -1.
    EXPECT_EQ(vbuf_ensurelen(&b.v, 0x100000000LL), -1);
    EXPECT_EQ(content(b.v), "abc");
}

TEST(VbufValueFlag, EmptyAppendsAndLengths)
{
    // An empty string or a null pointer appends nothing and leaves the value flag clear.
    // slice_from_vbuf then yields a null ptr.
    Buf b;
    vbuf_append(&b.v, "");
    EXPECT_EQ(vbuf_value_set(&b.v), 0);
    vbuf_append(&b.v, nullptr);
    EXPECT_EQ(vbuf_value_set(&b.v), 0);
    EXPECT_EQ(slice_from_vbuf(&b.v).ptr, nullptr);

    // An explicit zero-length append still marks the value as set. The slice then has length 0 but
    // a real pointer.
    vbuf_append2(&b.v, "x", 0);
    EXPECT_EQ(vbuf_value_set(&b.v), 1);
    EXPECT_EQ(vbuf_length(&b.v), 0);
    slice_t s = slice_from_vbuf(&b.v);
    EXPECT_EQ(s.len, 0u);
    EXPECT_EQ(s.ptr, b.v.ptr);

    // vbuf_init clears the flag again. Writing len directly does not set it, so vbuf_length
    // reports 0 while vbuf_tostring still sees the bytes.
    vbuf_init(&b.v);
    EXPECT_EQ(vbuf_value_set(&b.v), 0);
    // length reads 0 for an unset value even when bytes were stored directly
    b.v.len = 2;
    memcpy(b.v.ptr, "ab", 3);
    EXPECT_EQ(vbuf_length(&b.v), 0);
    EXPECT_STREQ(vbuf_tostring(&b.v), "ab");
}

// Every entry point must accept a null buffer. Queries return 0 or null, vbuf_notnull returns an
// empty string, and the init and free calls do nothing.
TEST(VbufValueFlag, NullBuffers)
{
    EXPECT_EQ(vbuf_length(nullptr), 0);
    EXPECT_EQ(vbuf_value_set(nullptr), 0);
    EXPECT_EQ(vbuf_tostring(nullptr), nullptr);
    EXPECT_STREQ(vbuf_notnull(nullptr), "");
    EXPECT_EQ(vbuf_append2(nullptr, "a", 1), 0);
    EXPECT_EQ(vbuf_append(nullptr, "a"), 0);
    EXPECT_EQ(vbuf_insert2(nullptr, "a", 1), 0);
    EXPECT_EQ(vbuf_steal(nullptr), nullptr);
    EXPECT_EQ(vbuf_strdup(nullptr), nullptr);
    EXPECT_EQ(vbuf_nonempty_string(nullptr), nullptr);
    vbuf_init(nullptr);
    vbuf_freeptr(nullptr);
    vbuf_destroy(nullptr);
    vbuf_init3(nullptr, 10, 10);
}

TEST(VbufMaxlen, CutsAppendsInsertsAndMemset)
{
    Buf b;
    // With maxlen 5, each append returns the new length. The 7-byte append is cut to the 3 bytes
    // that fit ("ababc"). Later appends and memset add nothing and still return 5.
    vbuf_setmaxlen(&b.v, 5);
    vbuf_append(&b.v, "ab");
    EXPECT_EQ(vbuf_append2(&b.v, "abcdefg", 7), 5);
    EXPECT_EQ(content(b.v), "ababc");
    EXPECT_EQ(vbuf_append(&b.v, "zz"), 5);
    EXPECT_EQ(vbuf_memset(&b.v, 'q', 3), 5);
    EXPECT_EQ(content(b.v), "ababc");

    Buf c;
    vbuf_setmaxlen(&c.v, 4);
    vbuf_append(&c.v, "ab");
    // Insert keeps the existing bytes and cuts the inserted piece from its end: "XYZ" before "ab"
    // under a cap of 4 leaves "XY".
    EXPECT_EQ(vbuf_insert2(&c.v, "XYZ", 3), 4);
    EXPECT_EQ(content(c.v), "XYab");
    EXPECT_EQ(vbuf_insert(&c.v, "Q"), 4);
    EXPECT_EQ(content(c.v), "XYab");

    Buf d;
    vbuf_setmaxlen(&d.v, 3);
    // vbuf_memset on an empty buffer is capped to 3 bytes and still writes the terminator.
    EXPECT_EQ(vbuf_memset(&d.v, '-', 10), 3);
    EXPECT_EQ(content(d.v), "---");
    EXPECT_EQ(d.v.ptr[3], 0);
    // A maxlen of 0 removes the cap: "---" plus "more" gives 7.
    vbuf_setmaxlen(&d.v, 0);
    EXPECT_EQ(vbuf_append(&d.v, "more"), 7);
}

TEST(VbufMaxlen, SevenBytesOntoTwo)
{
    Buf b;
    vbuf_setmaxlen(&b.v, 5);
    vbuf_append(&b.v, "ab");
    // The cap set before vbuf_init still applies afterwards. A length of -1 takes strlen of
    // "cdefg", and 2 + 5 = 7 is cut to 5.
    vbuf_init(&b.v);
    vbuf_append(&b.v, "ab");
    EXPECT_EQ(vbuf_append2(&b.v, "cdefg", -1), 5);
    EXPECT_EQ(content(b.v), "abcde");
}

TEST(VbufExternal, CallerStorageIsCopiedOutNeverFreed)
{
    char arr[10];
    memset(arr, 'Z', sizeof(arr));
    vbuf_t v;
    // vbuf_initbuf writes a NUL into arr[0] and flags the storage as VBUF_EXTERNAL.
    vbuf_initbuf(&v, arr, sizeof(arr));
    EXPECT_EQ(v.ptr, arr);
    EXPECT_EQ(arr[0], 0);
    EXPECT_TRUE(v.flags & VBUF_EXTERNAL);
    // Eight bytes plus the NUL fit the 10-byte array, so ptr stays on arr.
    vbuf_append(&v, "12345678");
    EXPECT_EQ(v.ptr, arr);
    // Overflowing the array copies the contents to a new heap block and clears VBUF_EXTERNAL. The
    // caller's array keeps its old bytes.
    vbuf_append(&v, "abcdefghijkl");
    EXPECT_NE(v.ptr, arr);
    EXPECT_FALSE(v.flags & VBUF_EXTERNAL);
    EXPECT_EQ(content(v), "12345678abcdefghijkl");
    EXPECT_EQ(std::string(arr, 8), "12345678");
    vbuf_freeptr(&v);  // frees the heap copy only (ASan would flag freeing arr)

    vbuf_t w;
    // A null external pointer falls back to the inline array without the external flag.
    vbuf_initbuf(&w, nullptr, 10);
    EXPECT_EQ(w.ptr, w.abuf);
    EXPECT_FALSE(w.flags & VBUF_EXTERNAL);
}

TEST(VbufSteal, HeapStorageIsHandedOver)
{
    Buf b;
    vbuf_append(&b.v, "a long text that leaves the inline storage");
    char *heap = b.v.ptr;
    // Heap storage is handed to the caller unchanged, and the caller must free it.
    char *s = vbuf_steal(&b.v);
    EXPECT_EQ(s, heap);
    EXPECT_STREQ(s, "a long text that leaves the inline storage");
    free(s);
    // After the steal the buffer is empty, back on its 16-byte inline array and marked
    // VBUF_EXTERNAL.
    EXPECT_EQ(b.v.ptr, b.v.abuf);
    EXPECT_EQ(b.v.size, 16u);
    EXPECT_EQ(b.v.len, 0u);
    EXPECT_TRUE(b.v.flags & VBUF_EXTERNAL);
    EXPECT_EQ(vbuf_value_set(&b.v), 1);  // the flag stays as it was
    // still usable, grows out of the inline storage again without freeing it
    vbuf_append(&b.v, "short");
    EXPECT_EQ(content(b.v), "short");
    vbuf_append(&b.v, " and then a good deal longer");
    EXPECT_EQ(content(b.v), "short and then a good deal longer");
    EXPECT_FALSE(b.v.flags & VBUF_EXTERNAL);
}

TEST(VbufSteal, InlineAndExternalContentIsCopied)
{
    Buf b;
    vbuf_append2(&b.v, "a\0b", 3);
    // Inline contents cannot be handed over, so steal returns a heap copy. The 4-byte memcmp
    // confirms the embedded NUL and the terminator were both copied.
    char *s = vbuf_steal(&b.v);
    EXPECT_NE(s, b.v.abuf);
    EXPECT_EQ(memcmp(s, "a\0b", 4), 0);
    free(s);
    EXPECT_EQ(b.v.len, 0u);
    EXPECT_EQ(b.v.ptr, b.v.abuf);

    char arr[32];
    vbuf_t e;
    vbuf_initbuf(&e, arr, sizeof(arr));
    vbuf_append(&e, "outside");
    // External storage is copied out too. The buffer stays on arr, reset to an empty string.
    s = vbuf_steal(&e);
    EXPECT_NE(s, arr);
    EXPECT_STREQ(s, "outside");
    EXPECT_EQ(e.ptr, arr);
    EXPECT_EQ(arr[0], 0);
    free(s);
}

TEST(VbufCreate, CreatebufDupAndStrdup)
{
    // createbuf2 takes an explicit length, so the embedded NUL is kept and a terminator follows at
    // index 3.
    vbuf_t *a = vbuf_createbuf2("x\0y", 3);
    EXPECT_EQ(a->len, 3u);
    EXPECT_EQ(vbuf_value_set(a), 1);
    EXPECT_EQ(a->ptr[3], 0);
    // A buffer created from nullptr, or duplicated from an unset or null buffer, still has its
    // value set, with length 0.
    vbuf_t *b = vbuf_createbuf(nullptr);
    EXPECT_EQ(vbuf_value_set(b), 1);
    EXPECT_EQ(vbuf_length(b), 0);
    vbuf_t *c = vbuf_dup(a);
    EXPECT_EQ(std::string(c->ptr, c->len), std::string("x\0y", 3));
    vbuf_t unset;
    vbuf_init0(&unset);
    vbuf_t *d = vbuf_dup(&unset);
    EXPECT_EQ(vbuf_value_set(d), 1);
    EXPECT_EQ(d->len, 0u);
    vbuf_t *e = vbuf_dup(nullptr);
    EXPECT_EQ(vbuf_value_set(e), 1);
    vbuf_t *f = vbuf_createbuf("fifteen chars..");  // 16 bytes with the NUL: fits the inline storage
    EXPECT_EQ(f->len, 15u);
    EXPECT_EQ(f->ptr, f->abuf);
    // vbuf_strdup copies len + 1 bytes, keeping the embedded NUL and the terminator.
    char *s = vbuf_strdup(a);
    EXPECT_EQ(memcmp(s, "x\0y", 4), 0);
    free(s);
    for (vbuf_t *v : {a, b, c, d, e, f})
        vbuf_destroy(v);
}

TEST(VbufCreate, InitSliceSetSliceSetvbuf)
{
    vbuf_t v;
    // Only the slice's 3 bytes are copied, not the rest of "abcdef".
    vbuf_init_slice(&v, slice_t{3, "abcdef"});
    EXPECT_EQ(content(v), "abc");
    EXPECT_EQ(vbuf_value_set(&v), 1);
    // Setting from an empty slice keeps the value set with length 0.
    vbuf_set_slice(&v, slice_t{0, nullptr});
    EXPECT_EQ(vbuf_value_set(&v), 1);
    EXPECT_EQ(v.len, 0u);
    vbuf_freeptr(&v);

    vbuf_t *p = nullptr;
    // A null vbuf_t pointer makes vbuf_setvbuf allocate one. Length -1 means strlen, and the
    // return value is the new length.
    EXPECT_EQ(vbuf_setvbuf(&p, "hello", -1), 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vbuf_setvbuf(&p, "hi", 2), 2);
    EXPECT_EQ(content(*p), "hi");
    vbuf_destroy(p);
}

TEST(VbufWrite, InsertReplaceheadAndSelfAppend)
{
    Buf b;
    vbuf_append(&b.v, "world");
    vbuf_insert(&b.v, "hello ");
    EXPECT_EQ(content(b.v), "hello world");
    vbuf_t *other = vbuf_createbuf("HEY");
    // vbuf_replacehead swaps the first 5 bytes for the other buffer. A count beyond len replaces
    // everything.
    vbuf_replacehead(&b.v, 5, other);
    EXPECT_EQ(content(b.v), "HEY world");
    vbuf_replacehead(&b.v, 100, other);
    EXPECT_EQ(content(b.v), "HEY");
    vbuf_insertbuf(&b.v, other);
    EXPECT_EQ(content(b.v), "HEYHEY");
    vbuf_destroy(other);

    // appending a buffer to itself while it grows must read the old bytes correctly
    Buf s;
    vbuf_append(&s.v, "0123456789abc");
    // Each self-append doubles the length: 13 becomes 26, 52, 104 and then 208, which is 13 * 16.
    // The source is its own storage, which may move as the buffer grows.
    for (int i = 0; i < 4; i++)
        vbuf_appendbuf(&s.v, &s.v);
    EXPECT_EQ(s.v.len, 13u * 16);
    EXPECT_EQ(content(s.v).substr(13 * 15), "0123456789abc");
    // The inserted bytes come from inside the buffer itself; "abc" at offset 10 ends up in front.
    vbuf_insert2(&s.v, s.v.ptr + 10, 3);
    EXPECT_EQ(content(s.v).substr(0, 5), "abc01");
}

TEST(VbufShorten, TruncateChopTrCuton)
{
    Buf b;
    vbuf_append(&b.v, "abcdef");
    // vbuf_truncatehead returns the remaining length. Removing the last byte also clears the value
    // flag.
    EXPECT_EQ(vbuf_truncatehead(&b.v, 5), 1);
    EXPECT_EQ(vbuf_value_set(&b.v), 1);
    EXPECT_EQ(vbuf_truncatehead(&b.v, 1), 0);
    EXPECT_EQ(vbuf_value_set(&b.v), 0);

    vbuf_append(&b.v, "prefix-rest");
    // The prefix is removed only on a match. "prefix-rest" becomes "rest" (4). A mismatch or a
    // null prefix leaves it as is, and a null buffer returns 0.
    EXPECT_EQ(vbuf_truncate_prefix(&b.v, "prefix-"), 4);
    EXPECT_EQ(vbuf_truncate_prefix(&b.v, "nope"), 4);
    EXPECT_EQ(vbuf_truncate_prefix(&b.v, nullptr), 4);
    EXPECT_EQ(vbuf_truncate_prefix(nullptr, "x"), 0);

    vbuf_init(&b.v);
    vbuf_append(&b.v, "line\r\n\r\n");
    // vbuf_chop removes only the trailing '\n' here, because a '\r' comes before it. vbuf_chop_all
    // then strips any mix of the given bytes down to "line".
    EXPECT_EQ(vbuf_chop(&b.v, '\n'), 7);
    EXPECT_EQ(vbuf_chop_all(&b.v, slice_t{2, "\r\n"}), 4);
    EXPECT_EQ(vbuf_chop_all(&b.v, slice_t{0, nullptr}), 4);
    EXPECT_EQ(content(b.v), "line");

    vbuf_init(&b.v);
    vbuf_append2(&b.v, "a-b\0c-d", 7);
    // vbuf_tr_d deletes every '-' across the whole length, including after the embedded NUL. A
    // null set deletes nothing and returns 0.
    EXPECT_EQ(vbuf_tr_d(&b.v, "-"), 5);
    EXPECT_EQ(std::string(b.v.ptr, b.v.len), std::string("ab\0cd", 5));
    EXPECT_EQ(vbuf_tr_d(&b.v, nullptr), 0);
    // vbuf_cuton leaves the buffer unchanged when the byte is absent. Otherwise it cuts at the
    // first match: "ab\0cd" becomes "ab\0", length 3.
    EXPECT_EQ(vbuf_cuton(&b.v, 'x'), 5);
    EXPECT_EQ(vbuf_cuton(&b.v, 'c'), 3);

    vbuf_init(&b.v);
    vbuf_append(&b.v, "abc");
    // A position past the end leaves the buffer as is. A position inside cuts the buffer there.
    EXPECT_EQ(vbuf_truncateat(&b.v, b.v.ptr + 10), 3);
    EXPECT_EQ(vbuf_truncateat(&b.v, b.v.ptr + 1), 1);
    EXPECT_EQ(content(b.v), "a");
}

TEST(VbufRead, Comparisons)
{
    Buf b;
    vbuf_append(&b.v, "abc");
    // Expected sign of vbuf_cmp between the buffer "abc" and each slice, checked case by case.
    struct Case {
        slice_t s;
        int sign;
    } cases[] = {
        {{3, "abc"}, 0}, {{2, "ab"}, -1}, {{3, "abd"}, -1}, {{0, nullptr}, -1}, {{4, "abcd"}, -1}, {{3, "abb"}, 1},
    };
    for (const Case &c : cases) {
        int r = vbuf_cmp(&b.v, c.s);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::string(c.s.ptr ? c.s.ptr : "", c.s.len);
    }
    EXPECT_EQ(vbuf_cmp(&b.v, slice_t{2, "ab"}), -1);
    // A null buffer compares greater than a non-empty slice and equal to an empty one.
    EXPECT_EQ(vbuf_cmp(nullptr, slice_t{1, "a"}), 1);
    EXPECT_EQ(vbuf_cmp(nullptr, slice_t{0, nullptr}), 0);

    EXPECT_EQ(vbuf_strcmp(&b.v, "abc"), 0);
    // vbuf_strcmp treats a null string as lesser than the buffer. vbuf_strncmp compares only the
    // first n bytes, so "abX" matches for 2.
    EXPECT_EQ(vbuf_strcmp(&b.v, nullptr), -1);
    EXPECT_EQ(vbuf_strcmp(nullptr, nullptr), 0);
    EXPECT_EQ(vbuf_strcmp(nullptr, "x"), 1);
    EXPECT_EQ(vbuf_strncmp(&b.v, "abX", 2), 0);

    Buf e, z;
    vbuf_append(&z.v, "zzz");
    // In vbuf_compare, an empty buffer compares greater than the non-empty "abc".
    EXPECT_EQ(vbuf_compare(&e.v, &e.v), 0);
    EXPECT_EQ(vbuf_compare(&e.v, &b.v), 1);
    EXPECT_EQ(vbuf_compare(&b.v, &e.v), -1);
    EXPECT_LT(vbuf_compare(&b.v, &z.v), 0);
}

TEST(VbufRead, NumbersAndCase)
{
    Buf b;
    // The default is returned only when the buffer is unset. "42abc" parses its leading digits.
    EXPECT_EQ(vbuf_atoi(&b.v, 7), 7);
    vbuf_append(&b.v, "42abc");
    EXPECT_EQ(vbuf_atoi(&b.v, 7), 42);
    vbuf_init(&b.v);
    vbuf_append(&b.v, "0x1F");
    // vbuf_strtol with base 0 reads the hex prefix and yields 31. vbuf_atoi stops at the 'x' and
    // yields 0.
    EXPECT_EQ(vbuf_strtol(&b.v, -1, 0), 31);
    EXPECT_EQ(vbuf_atoi(&b.v, 9), 0);
    vbuf_init(&b.v);
    vbuf_append(&b.v, "-9000000000");
    // vbuf_atoi64 holds a value beyond 32 bits.
    EXPECT_EQ(vbuf_atoi64(&b.v, 0), -9000000000LL);
    EXPECT_EQ(vbuf_atoi64(nullptr, 5), 5);
    vbuf_init(&b.v);
    vbuf_append(&b.v, "MiXeD");
    // Case conversion happens in place and returns the buffer's pointer.
    EXPECT_STREQ(vbuf_tolower(&b.v), "mixed");
    EXPECT_STREQ(vbuf_toupper(&b.v), "MIXED");
    EXPECT_EQ(vbuf_nonempty_string(&b.v), b.v.ptr);
}

TEST(VbufRead, GetsLines)
{
    std::string data = "x\r\n" + std::string(1500, 'L') + "\nlast";
    FILE *f = fmemopen(data.data(), data.size(), "r");
    ASSERT_NE(f, nullptr);
    Buf b;
    // vbuf_gets returns the length without the '\n' but keeps the '\r'. vbuf_gets2 with 1 keeps
    // the newline.
    EXPECT_EQ(vbuf_gets(&b.v, f), 2);
    EXPECT_EQ(content(b.v), "x\r");
    // The 1500-byte line must be read whole into a single result.
    EXPECT_EQ(vbuf_gets2(&b.v, f, 1), 1501);
    EXPECT_EQ(content(b.v), std::string(1500, 'L') + "\n");
    // A final line without a newline is still returned, and end of file returns -1.
    EXPECT_EQ(vbuf_gets(&b.v, f), 4);
    EXPECT_EQ(content(b.v), "last");
    EXPECT_EQ(vbuf_gets(&b.v, f), -1);
    fclose(f);
    // A null stream returns -1; a null buffer returns 0.
    EXPECT_EQ(vbuf_gets(&b.v, nullptr), -1);
    EXPECT_EQ(vbuf_gets(nullptr, nullptr), 0);
}

// A NUL byte inside a line is content: the bytes after it are kept and the
// line still ends at its own LF, not at the next one.
TEST(VbufRead, GetsKeepsNulBytesOfALine)
{
    using namespace std::string_literals;
    // The long line places its NUL after 1030 bytes, so the line is read past that NUL before its
    // LF.
    std::string data = "1 2\0junk\n3 4\n"s + std::string(1030, 'a') + "\0b\nend"s;
    FILE *f = fmemopen(data.data(), data.size(), "r");
    ASSERT_NE(f, nullptr);
    Buf b;
    EXPECT_EQ(vbuf_gets(&b.v, f), 8);
    EXPECT_EQ(content(b.v), std::string("1 2\0junk", 8));
    EXPECT_EQ(vbuf_gets2(&b.v, f, 1), 4);
    EXPECT_EQ(content(b.v), "3 4\n");
    EXPECT_EQ(vbuf_gets(&b.v, f), 1032);
    EXPECT_EQ(content(b.v), std::string(1030, 'a') + "\0b"s);
    EXPECT_EQ(vbuf_gets(&b.v, f), 3);
    EXPECT_EQ(content(b.v), "end");
    EXPECT_EQ(vbuf_gets(&b.v, f), -1);
    fclose(f);
}

TEST(VbufRead, ReadFile)
{
    char name[] = "/tmp/vbuf_testXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::string data;
    // All 256 byte values, including NUL, repeat through the file so the round trip is byte-exact.
    for (int i = 0; i < 3000; i++)
        data.push_back(static_cast<char>(i));
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    Buf b;
    EXPECT_EQ(vbuf_readfile(&b.v, name), 3000);
    EXPECT_EQ(content(b.v), data);
    // A null name returns 0. A missing file, a null buffer or a bad descriptor returns -1.
    EXPECT_EQ(vbuf_readfile(&b.v, nullptr), 0);
    EXPECT_EQ(vbuf_readfile(&b.v, "/nonexistent/file"), -1);
    EXPECT_EQ(vbuf_readfile(nullptr, name), -1);
    EXPECT_EQ(vbuf_readfd(&b.v, -1), -1);
    // an empty file leaves the value unset
    fd = open(name, O_WRONLY | O_TRUNC);
    close(fd);
    EXPECT_EQ(vbuf_readfile(&b.v, name), 0);
    EXPECT_EQ(vbuf_value_set(&b.v), 0);
    unlink(name);
}

// Random operations against a std::string model.
TEST(VbufModel, RandomOperationsMatchStringModel)
{
    // A fixed seed makes every failing round and step reproducible.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; round++) {
        vbuf_t v;
        std::string model;
        bool set = false;
        uint32_t maxlen = 0;
        // Rounds rotate over default, sized-and-chunked and caller-array (40-byte) initialisation.
        int kind = round % 3;
        char ext[40];
        if (kind == 0)
            vbuf_init0(&v);
        else if (kind == 1)
            vbuf_init3(&v, static_cast<int>(rng() % 200), static_cast<int>(rng() % 70));
        else
            vbuf_initbuf(&v, ext, sizeof(ext));
        for (int step = 0; step < 150; step++) {
            std::string piece(rng() % 40, 0);
            for (char &c : piece)
                c = static_cast<char>(rng() % 256);
            // Mirrors the cap in the model: nothing is added once maxlen is reached, and a piece
            // is shortened to the space left.
            auto cut_to_max = [&](std::string s) {
                if (maxlen != 0) {
                    if (model.size() >= maxlen)
                        return std::string();
                    if (model.size() + s.size() > maxlen)
                        s.resize(maxlen - model.size());
                }
                return s;
            };
            switch (rng() % 12) {
            case 0:
            case 1:
                vbuf_append2(&v, piece.data(), static_cast<int>(piece.size()));
                model += cut_to_max(piece);
                set = true;
                break;
            case 2:
                vbuf_appendbyte(&v, piece.empty() ? 'b' : piece[0]);
                model += cut_to_max(std::string(1, piece.empty() ? 'b' : piece[0]));
                set = true;
                break;
            case 3:
                // Only non-empty pieces are inserted, so the model is never updated for an empty
                // insert.
                if (!piece.empty()) {
                    vbuf_insert2(&v, piece.data(), static_cast<int>(piece.size()));
                    model.insert(0, cut_to_max(piece));
                    set = true;
                }
                break;
            case 4: {
                int n = static_cast<int>(rng() % 30);
                // Removing at least every byte clears the value flag. A count of zero leaves the
                // buffer and the flag unchanged.
                if (n >= static_cast<int>(model.size()) && n > 0) {
                    model.clear();
                    set = false;
                } else if (n > 0) {
                    model.erase(0, n);
                }
                vbuf_truncatehead(&v, n);
                break;
            }
            case 5: {
                int n = static_cast<int>(rng() % 10);
                vbuf_memset(&v, 'm', n);
                model += cut_to_max(std::string(n, 'm'));
                set = true;
                break;
            }
            case 6:
                if (rng() % 4 == 0) {
                    vbuf_init(&v);
                    model.clear();
                    set = false;
                }
                break;
            case 7: {
                // The truncation point is within [0, len], so v.ptr + p never goes past the
                // terminator.
                size_t p = model.empty() ? 0 : rng() % (model.size() + 1);
                vbuf_truncateat(&v, v.ptr + p);
                model.resize(p);
                break;
            }
            case 8:
                // Two times in three the cap is removed (0); otherwise it takes a value below 300.
                maxlen = rng() % 3 == 0 ? static_cast<uint32_t>(rng() % 300) : 0;
                vbuf_setmaxlen(&v, maxlen);
                break;
            case 9: {
                vbuf_t *other = vbuf_createbuf2(piece.data(), static_cast<int>(piece.size()));
                size_t old = rng() % 20;
                vbuf_replacehead(&v, static_cast<int>(old), other);
                // The model applies no cap here, so the replaced head is expected to ignore
                // maxlen.
                model.replace(0, std::min(old, model.size()), piece);
                set = true;
                vbuf_destroy(other);
                break;
            }
            case 10: {
                char ch = piece.empty() ? 'm' : piece[0];
                vbuf_chop(&v, ch);
                while (!model.empty() && model.back() == ch)
                    model.pop_back();
                break;
            }
            case 11: {
                slice_t sl = {static_cast<uint32_t>(piece.size()), piece.data()};
                vbuf_set_slice(&v, sl);
                model.clear();
                model += cut_to_max(piece);
                set = true;
                break;
            }
            }
            // Invariants after every step: length and bytes match the model, ptr[len] is NUL, len
            // stays below size, and the value flag and vbuf_length follow the model's set state.
            ASSERT_EQ(v.len, model.size()) << "round " << round << " step " << step;
            ASSERT_EQ(content(v), model);
            ASSERT_EQ(v.ptr[v.len], 0);
            ASSERT_LT(v.len, v.size);
            ASSERT_EQ(vbuf_value_set(&v), set ? 1 : 0);
            ASSERT_EQ(vbuf_length(&v), set ? static_cast<int>(model.size()) : 0);
        }
        vbuf_freeptr(&v);
    }
}

}  // namespace
