// Non-owning view of bytes, passed by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct slice_t {
    uint32_t len;
    const char *ptr;
};

void slice_set(slice_t *slice, const void *ptr, uint32_t len);
int slice_equal(slice_t a, slice_t b);
int slice_cmp_ptr(slice_t slice, const char *s);
slice_t cut_head(slice_t slice, uint32_t n);
slice_t slice_chop(slice_t slice, int ch);

// A slice over a text's bytes (not copied: the text must outlive it).
slice_t to_slice(std::string_view text);
// True when the slice holds exactly the text's bytes.
bool slice_is(slice_t slice, std::string_view text);
