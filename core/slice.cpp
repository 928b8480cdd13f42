/*
 * Helpers over the non-owning byte view: set, compare with another slice or a C string, and trim
 * the front or trailing characters. Results point into the same bytes, and nothing is copied or
 * allocated.
 */
#include "slice.h"

#include <cstring>

void slice_set(slice_t *slice, const void *ptr, uint32_t len)
{
    if (slice == nullptr)
        return;
    slice->ptr = static_cast<const char *>(ptr);
    slice->len = len;
}

int slice_equal(slice_t a, slice_t b)
{
    // Two empty slices count as equal whatever their pointers, so memcmp is reached only with a
    // non-zero length.
    if (a.len == 0 && b.len == 0)
        return 1;
    if (a.len != b.len)
        return 0;
    return memcmp(a.ptr, b.ptr, a.len) == 0 ? 1 : 0;
}

int slice_cmp_ptr(slice_t slice, const char *s)
{
    // An empty slice matches only a null string, not "".
    if (slice.len == 0)
        return s == nullptr ? 1 : 0;
    if (s == nullptr)
        return 0;
    // strncmp stops at a NUL inside the slice; s must then end exactly where the slice does
    for (uint32_t i = 0; i < slice.len; i++) {
        if (slice.ptr[i] == 0 || s[i] != slice.ptr[i])
            return 0;
    }
    return s[slice.len] == 0 ? 1 : 0;
}

slice_t cut_head(slice_t slice, uint32_t n)
{
    if (slice.ptr == nullptr)
        return slice_t{0, nullptr};
    // n is clamped, so cutting 5 from "abc" leaves an empty slice at its end.
    if (n > slice.len)
        n = slice.len;
    return slice_t{slice.len - n, slice.ptr + n};
}

slice_t slice_chop(slice_t slice, int ch)
{
    while (slice.len > 0 && slice.ptr[slice.len - 1] == static_cast<char>(ch))
        slice.len--;
    return slice;
}

slice_t to_slice(std::string_view text) { return slice_t{static_cast<uint32_t>(text.size()), text.data()}; }

bool slice_is(slice_t slice, std::string_view text)
{
    return slice.len == text.size() && (slice.len == 0 || memcmp(slice.ptr, text.data(), slice.len) == 0);
}
