/*
 * Tests the slice_t helpers: equality, comparison with NUL-terminated strings and with
 * length-bounded text, and setting, cutting and chopping.
 */
#include <gtest/gtest.h>

#include <string>

#include "slice.h"

namespace {

// Builds a slice from pointer and length in slice_t's field order, length first.
slice_t S(const char *s, uint32_t n) { return slice_t{n, s}; }

TEST(Slice, Equal)
{
    // Two zero-length slices are equal whatever their pointers, null included, and NUL bytes
    // inside a slice compare like any other byte.
    struct Case {
        slice_t a, b;
        int want;
    } cases[] = {
        {S(nullptr, 0), S("x", 0), 1},   {S("ab", 2), S("ab", 2), 1},     {S("ab", 2), S("abc", 3), 0},
        {S("a\0b", 3), S("a\0c", 3), 0}, {S("a\0b", 3), S("a\0b", 3), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(slice_equal(c.a, c.b), c.want);
}

TEST(Slice, CmpPtr)
{
    struct Case {
        slice_t s;
        const char *p;
        int want;
    } cases[] = {
        {S(nullptr, 0), nullptr, 1}, {S(nullptr, 0), "", 0},
        {S("abc", 2), "abc", 0},                              // "ab" against "abc": s continues
        {S("abc", 3), "ab", 0},                               // s ends early
        {S("abc", 3), "abc", 1},     {S("a\0c", 3), "a", 0},  // NUL inside the slice never matches
        {S("ab", 2), nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(slice_cmp_ptr(c.s, c.p), c.want) << (c.p ? c.p : "(null)");
}

TEST(Slice, SetCutChop)
{
    slice_t s{};
    slice_set(&s, "hello", 5);
    EXPECT_EQ(s.len, 5u);
    // A null target is ignored rather than written.
    slice_set(nullptr, "x", 1);

    // cut_head drops n bytes from the front. A count past the end leaves an empty slice pointing
    // at the end, and a null slice stays null.
    slice_t t = cut_head(s, 2);
    EXPECT_EQ(std::string(t.ptr, t.len), "llo");
    t = cut_head(s, 99);
    EXPECT_EQ(t.len, 0u);
    EXPECT_EQ(t.ptr, s.ptr + 5);
    t = cut_head(S(nullptr, 0), 3);
    EXPECT_EQ(t.ptr, nullptr);

    // slice_chop trims trailing copies of the character, down to an empty slice if every byte
    // matches.
    t = slice_chop(S("abcccc", 6), 'c');
    EXPECT_EQ(t.len, 2u);
    t = slice_chop(S("cc", 2), 'c');
    EXPECT_EQ(t.len, 0u);
}

// Unlike slice_cmp_ptr, a text here has a length, so NUL bytes count as bytes.
TEST(Slice, FromAndAgainstText)
{
    std::string_view text("a\0b", 3);
    slice_t s = to_slice(text);
    EXPECT_EQ(s.len, 3u);
    EXPECT_EQ(s.ptr, text.data());
    EXPECT_TRUE(slice_is(s, text));
    EXPECT_FALSE(slice_is(s, "a"));
    EXPECT_FALSE(slice_is(s, std::string_view("a\0c", 3)));
    EXPECT_FALSE(slice_is(S("ab", 2), "abc"));
    EXPECT_TRUE(slice_is(S(nullptr, 0), ""));
    EXPECT_FALSE(slice_is(S(nullptr, 0), "x"));
}

}  // namespace
