// Growable byte buffer and its text encoders.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vbuftype.h"

// Returned by vbuf_tostring and vbuf_notnull when there is no storage, so callers always get a
// string.
static char vbuf_empty_string[1];

// Inline storage is the abuf array inside the struct itself; it can be neither freed nor
// reallocated.
static bool vbuf_is_inline(const vbuf_t *vbuf) { return vbuf->ptr == vbuf->abuf; }

// Only heap storage is released. Inline storage lives in the struct, and VBUF_EXTERNAL marks
// memory given by the caller through vbuf_initbuf.
static bool vbuf_owns_heap(const vbuf_t *vbuf)
{
    return vbuf->ptr != nullptr && !vbuf_is_inline(vbuf) && (vbuf->flags & VBUF_EXTERNAL) == 0;
}

// True when p points into the buffer's current storage (self-appends must survive a realloc).
static bool vbuf_aliases(const vbuf_t *vbuf, const void *p)
{
    // Tests the whole allocation, [ptr, ptr + size), not only the len bytes in use, since a source
    // may also lie in the spare room.
    if (vbuf->ptr == nullptr || p == nullptr)
        return false;
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(vbuf->ptr);
    return a >= b && a < b + vbuf->size;
}

// Source bytes that lie in the target's own storage are copied first: growth may move them.
static const unsigned char *vbuf_stable_source(const vbuf_t *vbuf, const void *src, size_t n, std::string &copy)
{
    // The returned pointer may point into copy, so the caller keeps copy alive for as long as it
    // reads from it.
    if (!vbuf_aliases(vbuf, src))
        return static_cast<const unsigned char *>(src);
    copy.assign(static_cast<const char *>(src), n);
    return reinterpret_cast<const unsigned char *>(copy.data());
}

// ---------------------------------------------------------------- life cycle

void vbuf_init3(vbuf_t *vbuf, int size, int chunksize)
{
    if (vbuf == nullptr)
        return;
    // Zeroing sets len 0, maxlen 0 (no limit) and no flags, so the value counts as not set until
    // something is written.
    memset(static_cast<void *>(vbuf), 0, sizeof(*vbuf));
    if (size < static_cast<int>(VBUF_INLINE_SIZE))
        size = VBUF_INLINE_SIZE;
    // The growth step defaults to half the first size and is never below 32. vbuf_init3(v, 1000,
    // 0) gives step 500; vbuf_ensure then needs 1001 bytes from no storage, rounded up to 1500.
    if (chunksize <= 0)
        chunksize = size / 2;
    if (chunksize < 32)
        chunksize = 32;
    vbuf->chunksize = static_cast<uint32_t>(chunksize);
    // Only a request that fit inline ends here, because smaller sizes were raised to the inline
    // size above. Larger ones are allocated by vbuf_ensure from the null pointer the memset left.
    if (size == static_cast<int>(VBUF_INLINE_SIZE)) {
        vbuf->ptr = vbuf->abuf;
        vbuf->size = VBUF_INLINE_SIZE;
        vbuf->abuf[0] = 0;
    } else {
        vbuf_ensure(vbuf, size);
    }
}

void vbuf_init0(vbuf_t *vbuf) { vbuf_init3(vbuf, 0, 0); }

// Writes go into buf until more room is needed. VBUF_EXTERNAL keeps buf from being freed or
// reallocated, and growth copies the content to the heap. A null buf or zero size leaves the
// buffer inline.
void vbuf_initbuf(vbuf_t *vbuf, char *buf, uint32_t size)
{
    if (vbuf == nullptr)
        return;
    vbuf_init3(vbuf, 0, 0);
    if (buf == nullptr || size == 0)
        return;
    vbuf->ptr = buf;
    vbuf->size = size;
    vbuf->flags |= VBUF_EXTERNAL;
    buf[0] = 0;
}

void vbuf_init_slice(vbuf_t *vbuf, slice_t slice)
{
    if (vbuf == nullptr)
        return;
    // One byte more than the slice for the NUL, clamped so the size fits an int.
    int64_t size = static_cast<int64_t>(slice.len) + 1;
    vbuf_init3(vbuf, size > INT_MAX ? INT_MAX : static_cast<int>(size), 0);
    vbuf_append_slice(vbuf, slice);
}

vbuf_t *vbuf_create(int size, int chunksize)
{
    auto *vbuf = static_cast<vbuf_t *>(log_malloc(sizeof(vbuf_t), "vbuf_create"));
    vbuf_init3(vbuf, size, chunksize);
    return vbuf;
}

// Always returns a buffer whose value is set. It holds n bytes from bytes, or n zero bytes when
// bytes is null; a negative n means empty.
vbuf_t *vbuf_createbuf2(const void *bytes, int n)
{
    if (n < 0)
        n = 0;
    vbuf_t *vbuf = vbuf_create(n == INT_MAX ? n : n + 1, 0);
    // Should the storage not have reached n + 1 bytes, the value is made empty rather than written
    // past the end.
    if (vbuf->size <= static_cast<uint32_t>(n))
        n = 0;
    if (bytes != nullptr)
        memcpy(vbuf->ptr, bytes, static_cast<size_t>(n));
    else
        memset(vbuf->ptr, 0, static_cast<size_t>(n));
    vbuf->len = static_cast<uint32_t>(n);
    vbuf->ptr[n] = 0;
    vbuf->flags |= VBUF_VALUE_SET;
    return vbuf;
}

vbuf_t *vbuf_createbuf(const char *s)
{
    if (s == nullptr)
        return vbuf_createbuf2(nullptr, 0);
    size_t n = strlen(s);
    return vbuf_createbuf2(s, n > INT_MAX ? INT_MAX : static_cast<int>(n));
}

// vbuf_length is 0 for an unset source, so the copy of an unset buffer is an empty but set one.
// maxlen and the growth step are not carried over.
vbuf_t *vbuf_dup(const vbuf_t *other) { return vbuf_createbuf2(vbuf_tostring(other), vbuf_length(other)); }

// Empties the value and clears its set flag, keeping the storage, step and maxlen for reuse.
void vbuf_init(vbuf_t *vbuf)
{
    if (vbuf == nullptr)
        return;
    vbuf->flags &= ~VBUF_VALUE_SET;
    vbuf->len = 0;
    if (vbuf->ptr != nullptr)
        vbuf->ptr[0] = 0;
}

// Leaves ptr, size and flags as they were, so a buffer must be set up again (vbuf_init0) before
// any further use.
void vbuf_freeptr(vbuf_t *vbuf)
{
    if (vbuf == nullptr)
        return;
    if (vbuf_owns_heap(vbuf))
        log_free(vbuf->ptr, "vbuf_freeptr");
}

void vbuf_destroy(vbuf_t *vbuf)
{
    if (vbuf == nullptr)
        return;
    vbuf_freeptr(vbuf);
    log_free(vbuf, "vbuf_destroy");
}

// The caller owns the result in both cases. Heap storage is handed over as it is, and the buffer
// falls back to its inline array. Otherwise a copy of the len bytes is made and the content
// emptied. The set flag is kept either way.
char *vbuf_steal(vbuf_t *vbuf)
{
    if (vbuf == nullptr)
        return nullptr;
    if (vbuf_owns_heap(vbuf)) {
        char *r = vbuf->ptr;
        vbuf->ptr = vbuf->abuf;
        vbuf->size = VBUF_INLINE_SIZE;
        vbuf->flags |= VBUF_EXTERNAL;
        vbuf->len = 0;
        vbuf->abuf[0] = 0;
        return r;
    }
    char *r = log_xstrndup(vbuf->ptr, vbuf->len, "vbuf_steal");
    vbuf->len = 0;
    if (vbuf->ptr != nullptr)
        vbuf->ptr[0] = 0;
    return r;
}

char *vbuf_strdup(const vbuf_t *vbuf)
{
    if (vbuf == nullptr)
        return nullptr;
    return log_xstrndup(vbuf->ptr, vbuf->len, "vbuf_strdup");
}

// Empties the buffer and makes room for n bytes plus the NUL. len stays 0, so whatever the caller
// writes there is not part of the value until len is set.
char *vbuf_ensuredptr(vbuf_t *vbuf, int n)
{
    if (vbuf == nullptr)
        return nullptr;
    vbuf_init(vbuf);
    if (vbuf_ensure(vbuf, n) != 0)
        return nullptr;
    return vbuf->ptr;
}

// ---------------------------------------------------------------- growth

int vbuf_ensure(vbuf_t *vbuf, int64_t n)
{
    // 64-bit arithmetic: a request that would wrap the 32-bit size is refused, not shrunk.
    if (n >= static_cast<int64_t>(UINT32_MAX))
        return -1;
    // Room means len + n bytes plus the NUL, with at least one byte to spare: len 10, n 5 and size
    // 16 give need 16, which is not below 16, so the buffer grows. A request that alone reaches
    // the 32-bit limit was refused above with -1, leaving the buffer unchanged.
    int64_t need = static_cast<int64_t>(vbuf->len) + n + 1;
    if (static_cast<int64_t>(vbuf->size) > need)
        return 0;
    if (need >= static_cast<int64_t>(UINT32_MAX))
        return -1;
    uint64_t step = vbuf->chunksize != 0 ? vbuf->chunksize : 32;
    // The new size is the next multiple of the step strictly above need: with step 32, need 16
    // gives 32 * (0 + 1) = 32, and need 64 gives 96.
    uint64_t newsize = step * (static_cast<uint64_t>(need) / step + 1);
    if (newsize > UINT32_MAX)
        newsize = UINT32_MAX;

    if (vbuf->ptr == nullptr) {
        vbuf->ptr = static_cast<char *>(log_malloc(newsize, "vbuf_ensure"));
        vbuf->ptr[0] = 0;
        vbuf->len = 0;
    } else if (vbuf_is_inline(vbuf) && newsize <= VBUF_INLINE_SIZE) {
        return 0;
    } else if (vbuf_is_inline(vbuf) || (vbuf->flags & VBUF_EXTERNAL) != 0) {
        char *p = static_cast<char *>(log_malloc(newsize, "vbuf_ensure"));
        memcpy(p, vbuf->ptr, vbuf->size);
        vbuf->ptr = p;
        vbuf->flags &= ~VBUF_EXTERNAL;
    } else {
        vbuf->ptr = static_cast<char *>(log_realloc(vbuf->ptr, newsize, "vbuf_ensure"));
    }
    vbuf->size = static_cast<uint32_t>(newsize);
    return 0;
}

// Room for a total length rather than for bytes added on top of len.
int vbuf_ensurelen(vbuf_t *vbuf, int64_t total) { return vbuf_ensure(vbuf, total - static_cast<int64_t>(vbuf->len)); }

// 0 means no limit; the append functions cut their input to what fits below maxlen.
void vbuf_setmaxlen(vbuf_t *vbuf, uint32_t maxlen) { vbuf->maxlen = maxlen; }

// ---------------------------------------------------------------- writing

// Appends n bytes, cut at the maximum; bytes may point into the buffer itself.
static int vbuf_append_bytes(vbuf_t *vbuf, const void *bytes, size_t n)
{
    // The value counts as set even when nothing is added, so an empty append turns an unset buffer
    // into an empty value.
    vbuf->flags |= VBUF_VALUE_SET;
    if (bytes == nullptr || n == 0)
        return static_cast<int>(vbuf->len);
    // With maxlen 8 and len 6, appending 5 bytes keeps only 2; a full buffer takes nothing and
    // returns len unchanged.
    if (vbuf->maxlen != 0) {
        if (vbuf->len >= vbuf->maxlen)
            return static_cast<int>(vbuf->len);
        if (vbuf->len + static_cast<uint64_t>(n) > vbuf->maxlen)
            n = vbuf->maxlen - vbuf->len;
    }
    const char *src = static_cast<const char *>(bytes);
    bool alias = vbuf_aliases(vbuf, src);
    // vbuf_ensure may move the storage, so an aliasing source is kept as an offset and rebuilt
    // after growth. memmove is used because the source may still overlap the tail being written.
    size_t offset = alias ? static_cast<size_t>(src - vbuf->ptr) : 0;
    // On refusal nothing is written and the old length is returned, the same result as an append
    // that was cut to nothing.
    if (n > INT64_MAX / 2 || vbuf_ensure(vbuf, static_cast<int64_t>(n)) != 0)
        return static_cast<int>(vbuf->len);
    if (alias)
        src = vbuf->ptr + offset;
    memmove(vbuf->ptr + vbuf->len, src, n);
    vbuf->len += static_cast<uint32_t>(n);
    vbuf->ptr[vbuf->len] = 0;
    return static_cast<int>(vbuf->len);
}

int vbuf_append2(vbuf_t *vbuf, const void *bytes, int n)
{
    if (vbuf == nullptr)
        return 0;
    // A negative n means bytes is a C string of unknown length.
    if (bytes != nullptr && n < 0)
        return vbuf_append_bytes(vbuf, bytes, strlen(static_cast<const char *>(bytes)));
    return vbuf_append_bytes(vbuf, bytes, n < 0 ? 0 : static_cast<size_t>(n));
}

int vbuf_append(vbuf_t *vbuf, const char *s)
{
    if (vbuf == nullptr)
        return 0;
    // Unlike vbuf_append2, an empty or null string leaves the set flag as it was.
    if (s == nullptr || s[0] == 0)
        return static_cast<int>(vbuf->len);
    return vbuf_append_bytes(vbuf, s, strlen(s));
}

int vbuf_append_slice(vbuf_t *vbuf, slice_t slice)
{
    if (vbuf == nullptr)
        return 0;
    return vbuf_append_bytes(vbuf, slice.ptr, slice.len);
}

// Takes other's len bytes whether or not other's value is set. other may be vbuf itself, so "ab"
// appended to itself gives "abab".
int vbuf_appendbuf(vbuf_t *vbuf, const vbuf_t *other)
{
    if (vbuf == nullptr)
        return 0;
    vbuf->flags |= VBUF_VALUE_SET;
    if (other == nullptr)
        return static_cast<int>(vbuf->len);
    return vbuf_append_bytes(vbuf, other->ptr, other->len);
}

int vbuf_appendbyte(vbuf_t *vbuf, int ch)
{
    if (vbuf == nullptr)
        return 0;
    char c = static_cast<char>(ch);
    return vbuf_append_bytes(vbuf, &c, 1);
}

// The requested room is reserved before the count is cut to maxlen.
int vbuf_memset(vbuf_t *vbuf, int ch, int n)
{
    vbuf->flags |= VBUF_VALUE_SET;
    if (n <= 0)
        return static_cast<int>(vbuf->len);
    if (vbuf_ensure(vbuf, n) != 0)
        return static_cast<int>(vbuf->len);
    uint32_t count = static_cast<uint32_t>(n);
    if (vbuf->maxlen != 0) {
        if (vbuf->len >= vbuf->maxlen)
            return static_cast<int>(vbuf->len);
        if (static_cast<uint64_t>(vbuf->len) + count > vbuf->maxlen)
            count = vbuf->maxlen - vbuf->len;
    }
    memset(vbuf->ptr + vbuf->len, ch, count);
    vbuf->len += count;
    vbuf->ptr[vbuf->len] = 0;
    return static_cast<int>(vbuf->len);
}

// Prepends: "cd" with "ab" inserted becomes "abcd". A source lying in the buffer is copied first,
// since growth and the shift of the old content would move or overwrite it.
int vbuf_insert2(vbuf_t *vbuf, const void *bytes, int n)
{
    if (vbuf == nullptr)
        return 0;
    if (n <= 0 || bytes == nullptr)
        return static_cast<int>(vbuf->len);
    vbuf->flags |= VBUF_VALUE_SET;
    uint32_t count = static_cast<uint32_t>(n);
    if (vbuf->maxlen != 0) {
        if (vbuf->len >= vbuf->maxlen)
            return static_cast<int>(vbuf->len);
        if (static_cast<uint64_t>(vbuf->len) + count > vbuf->maxlen)
            count = vbuf->maxlen - vbuf->len;
    }
    std::string copy;
    if (vbuf_aliases(vbuf, bytes)) {
        copy.assign(static_cast<const char *>(bytes), count);
        bytes = copy.data();
    }
    if (vbuf_ensure(vbuf, count) != 0)
        return static_cast<int>(vbuf->len);
    // The move covers len + 1 bytes so the NUL travels with the content.
    memmove(vbuf->ptr + count, vbuf->ptr, vbuf->len + 1);
    memcpy(vbuf->ptr, bytes, count);
    vbuf->len += count;
    return static_cast<int>(vbuf->len);
}

int vbuf_insert(vbuf_t *vbuf, const char *s)
{
    if (s == nullptr)
        return static_cast<int>(vbuf->len);
    size_t n = strlen(s);
    return vbuf_insert2(vbuf, s, n > INT_MAX ? INT_MAX : static_cast<int>(n));
}

int vbuf_insertbuf(vbuf_t *vbuf, const vbuf_t *other)
{
    if (other == nullptr)
        return static_cast<int>(vbuf->len);
    return vbuf_insert2(vbuf, other->ptr, vbuf_length(other));
}

// Replaces the first oldlen bytes (cut to len) with other's content. Trace "HEADbody", oldlen 4,
// other "H2": add 2 is not above cut 4, so there is no growth; "body" and its NUL move to offset 2
// and "H2" is copied in. len becomes 8 - 4 + 2 = 6, giving "H2body".
int vbuf_replacehead(vbuf_t *vbuf, int oldlen, const vbuf_t *other)
{
    vbuf->flags |= VBUF_VALUE_SET;
    uint32_t cut = oldlen < 0 ? 0 : std::min(static_cast<uint32_t>(oldlen), vbuf->len);
    uint32_t add = other != nullptr ? other->len : 0;
    std::string copy;
    const char *src = other != nullptr ? other->ptr : nullptr;
    if (add > 0 && vbuf_aliases(vbuf, src)) {
        copy.assign(src, add);
        src = copy.data();
    }
    if (add > cut && vbuf_ensure(vbuf, add - cut) != 0)
        return static_cast<int>(vbuf->len);
    memmove(vbuf->ptr + add, vbuf->ptr + cut, vbuf->len - cut + 1);
    if (add > 0)
        memcpy(vbuf->ptr, src, add);
    vbuf->len = vbuf->len - cut + add;
    return static_cast<int>(vbuf->len);
}

// Creates the buffer sized for n when *vbuf is null, and otherwise empties it. n < 0 means bytes
// is a C string. The result is set even when n is 0.
int vbuf_setvbuf(vbuf_t **vbuf, const void *bytes, int n)
{
    if (vbuf == nullptr)
        return 0;
    if (n < 0) {
        size_t l = bytes != nullptr ? strlen(static_cast<const char *>(bytes)) : 0;
        n = l > INT_MAX ? INT_MAX : static_cast<int>(l);
    }
    if (*vbuf == nullptr)
        *vbuf = vbuf_create(n, 0);
    else
        vbuf_init(*vbuf);
    return vbuf_append2(*vbuf, bytes, n);
}

// Replaces the content; an empty slice leaves an empty value that is still set.
int vbuf_set_slice(vbuf_t *vbuf, slice_t slice)
{
    if (vbuf == nullptr)
        return 0;
    vbuf_init(vbuf);
    return vbuf_append_slice(vbuf, slice);
}

// ---------------------------------------------------------------- shortening

int vbuf_truncatehead(vbuf_t *vbuf, int n)
{
    if (n <= 0)
        return static_cast<int>(vbuf->len);
    // Dropping everything goes through vbuf_init, which also clears the set flag; a partial drop
    // keeps it.
    if (static_cast<uint32_t>(n) >= vbuf->len) {
        vbuf_init(vbuf);
        return 0;
    }
    memmove(vbuf->ptr, vbuf->ptr + n, vbuf->len - n + 1);
    vbuf->len -= static_cast<uint32_t>(n);
    return static_cast<int>(vbuf->len);
}

// Drops prefix only when the content starts with it: "Bearer xyz" with "Bearer " leaves "xyz". A
// prefix equal to the whole content empties the buffer and, through vbuf_truncatehead, clears its
// set flag.
int vbuf_truncate_prefix(vbuf_t *vbuf, const char *prefix)
{
    if (vbuf == nullptr)
        return 0;
    if (prefix == nullptr || vbuf->ptr == nullptr)
        return static_cast<int>(vbuf->len);
    size_t n = strlen(prefix);
    if (n == 0 || n > vbuf->len || memcmp(vbuf->ptr, prefix, n) != 0)
        return static_cast<int>(vbuf->len);
    return vbuf_truncatehead(vbuf, static_cast<int>(n));
}

int vbuf_truncateat(vbuf_t *vbuf, const char *p)
{
    auto pos = reinterpret_cast<uintptr_t>(p);
    auto base = reinterpret_cast<uintptr_t>(vbuf->ptr);
    // Only a pointer within the content, up to and including its end, cuts it; any other pointer
    // leaves the buffer as it was.
    if (p != nullptr && pos >= base && pos - base <= vbuf->len) {
        vbuf->len = static_cast<uint32_t>(pos - base);
        vbuf->ptr[vbuf->len] = 0;
    }
    return static_cast<int>(vbuf->len);
}

// Removes every trailing ch, not only one: "a\n\n" chopped at '\n' becomes "a".
int vbuf_chop(vbuf_t *vbuf, int ch)
{
    if (vbuf == nullptr || vbuf->ptr == nullptr)
        return 0;
    uint32_t len = vbuf->len;
    while (len > 0 && vbuf->ptr[len - 1] == static_cast<char>(ch))
        len--;
    vbuf->len = len;
    vbuf->ptr[len] = 0;
    return static_cast<int>(len);
}

int vbuf_chop_all(vbuf_t *vbuf, slice_t set)
{
    if (vbuf == nullptr || vbuf->ptr == nullptr)
        return 0;
    if (set.len == 0 || set.ptr == nullptr)
        return static_cast<int>(vbuf->len);
    uint32_t len = vbuf->len;
    // Removes trailing bytes while each is any byte of set: "1 day, " with set ", " becomes "1
    // day".
    while (len > 0 && memchr(set.ptr, static_cast<unsigned char>(vbuf->ptr[len - 1]), set.len) != nullptr)
        len--;
    vbuf->len = len;
    vbuf->ptr[len] = 0;
    return static_cast<int>(len);
}

int vbuf_tr_d(vbuf_t *vbuf, const char *set)
{
    // Deletes every byte found in set, compacting in place. A NUL cannot be in set, since set is
    // read with strlen.
    if (vbuf == nullptr || set == nullptr || vbuf->ptr == nullptr)
        return 0;
    size_t setlen = strlen(set);
    uint32_t out = 0;
    for (uint32_t i = 0; i < vbuf->len; i++) {
        char c = vbuf->ptr[i];
        if (memchr(set, static_cast<unsigned char>(c), setlen) == nullptr)
            vbuf->ptr[out++] = c;
    }
    vbuf->len = out;
    vbuf->ptr[out] = 0;
    return static_cast<int>(out);
}

int vbuf_cuton(vbuf_t *vbuf, int ch)
{
    if (vbuf == nullptr || vbuf->ptr == nullptr || vbuf->len == 0)
        return 0;
    // Cuts at the first ch: "key=value" at '=' becomes "key". Without ch the content stays.
    auto *p = static_cast<char *>(memchr(vbuf->ptr, static_cast<unsigned char>(ch), vbuf->len));
    if (p != nullptr) {
        vbuf->len = static_cast<uint32_t>(p - vbuf->ptr);
        vbuf->ptr[vbuf->len] = 0;
    }
    return static_cast<int>(vbuf->len);
}

// ---------------------------------------------------------------- reading

int vbuf_length(const vbuf_t *vbuf)
{
    // 0 for an unset value even when bytes are stored, which is how "not given" is told from
    // "given but empty".
    if (vbuf == nullptr || (vbuf->flags & VBUF_VALUE_SET) == 0)
        return 0;
    return static_cast<int>(vbuf->len);
}

int vbuf_value_set(const vbuf_t *vbuf) { return vbuf != nullptr && (vbuf->flags & VBUF_VALUE_SET) != 0 ? 1 : 0; }

// Returns the stored bytes whether or not the value is set; only a buffer without storage yields
// "".
char *vbuf_tostring(const vbuf_t *vbuf)
{
    if (vbuf == nullptr)
        return nullptr;
    return vbuf->ptr != nullptr ? vbuf->ptr : vbuf_empty_string;
}

char *vbuf_notnull(const vbuf_t *vbuf)
{
    if (vbuf == nullptr || vbuf->ptr == nullptr)
        return vbuf_empty_string;
    return vbuf->ptr;
}

// Null for empty content. Unlike vbuf_length, this ignores the set flag.
char *vbuf_nonempty_string(const vbuf_t *vbuf)
{
    if (vbuf == nullptr || vbuf->len == 0)
        return nullptr;
    return vbuf->ptr;
}

// An unset value gives {0, nullptr}, which callers such as url_create_from_vbuf treat as no value.
slice_t slice_from_vbuf(const vbuf_t *vbuf)
{
    if (vbuf == nullptr || (vbuf->flags & VBUF_VALUE_SET) == 0)
        return slice_t{0, nullptr};
    return slice_t{vbuf->len, vbuf->ptr};
}

int vbuf_strcmp(const vbuf_t *vbuf, const char *s)
{
    // A buffer without storage sorts after any non-null s and equals a null one. The comparison is
    // of C strings, so it stops at the first NUL.
    if (vbuf == nullptr || vbuf->ptr == nullptr)
        return s == nullptr ? 0 : 1;
    if (s == nullptr)
        return -1;
    return strcmp(vbuf->ptr, s);
}

int vbuf_strncmp(const vbuf_t *vbuf, const char *s, size_t n)
{
    if (vbuf == nullptr || vbuf->ptr == nullptr)
        return s == nullptr ? 0 : 1;
    if (s == nullptr)
        return -1;
    return strncmp(vbuf->ptr, s, n);
}

int vbuf_cmp(const vbuf_t *vbuf, slice_t slice)
{
    if (vbuf == nullptr || vbuf->ptr == nullptr)
        return slice.len > 0 ? 1 : 0;
    if (slice.len == 0)
        return -1;
    // Compares slice.len bytes. When these agree but the lengths differ, the buffer counts as
    // smaller: "abc" against "ab" gives -1.
    int r = strncmp(vbuf->ptr, slice.ptr, slice.len);
    if (r != 0 || slice.len == vbuf->len)
        return r;
    return -1;
}

// Unset or empty values sort after every non-empty one.
int vbuf_compare(const vbuf_t *a, const vbuf_t *b)
{
    int la = vbuf_length(a);
    int lb = vbuf_length(b);
    if (la == 0 && lb == 0)
        return 0;
    if (la == 0)
        return 1;
    if (lb == 0)
        return -1;
    return strcmp(a->ptr, b->ptr);
}

char *vbuf_tolower(vbuf_t *vbuf)
{
    if (vbuf == nullptr)
        return nullptr;
    // In place, byte by byte through the C library's classification.
    for (uint32_t i = 0; i < vbuf->len; i++)
        vbuf->ptr[i] = static_cast<char>(tolower(static_cast<unsigned char>(vbuf->ptr[i])));
    return vbuf->ptr;
}

char *vbuf_toupper(vbuf_t *vbuf)
{
    if (vbuf == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < vbuf->len; i++)
        vbuf->ptr[i] = static_cast<char>(toupper(static_cast<unsigned char>(vbuf->ptr[i])));
    return vbuf->ptr;
}

long vbuf_strtol(const vbuf_t *vbuf, long def, int base)
{
    if (vbuf == nullptr || vbuf->ptr == nullptr)
        return def;
    char *end = nullptr;
    // Reads a leading number and ignores the rest: "42abc" gives 42, while text without leading
    // digits gives def.
    long v = strtol(vbuf->ptr, &end, base);
    return end == vbuf->ptr ? def : v;
}

int vbuf_atoi(const vbuf_t *vbuf, int def) { return static_cast<int>(vbuf_strtol(vbuf, def, 10)); }

int64_t vbuf_atoi64(const vbuf_t *vbuf, int64_t def)
{
    if (vbuf == nullptr || vbuf->ptr == nullptr)
        return def;
    char *end = nullptr;
    long long v = strtoll(vbuf->ptr, &end, 10);
    return end == vbuf->ptr ? def : static_cast<int64_t>(v);
}

int vbuf_gets2(vbuf_t *vbuf, FILE *stream, int keepnewline)
{
    if (vbuf == nullptr)
        return 0;
    vbuf_init(vbuf);
    if (stream == nullptr)
        return -1;
    // Byte by byte rather than fgets: fgets cannot tell a NUL in the line from
    // its end, which would drop the rest of the line and join the next one to it.
    char piece[1024];
    size_t n = 0;
    bool got = false;
    int c;
    // The stream is locked for the whole line, so getc_unlocked may be used and no other thread's
    // reads land in the middle of it.
    flockfile(stream);
    while ((c = getc_unlocked(stream)) != EOF) {
        got = true;
        if (c == '\n') {
            if (keepnewline)
                piece[n++] = '\n';
            break;
        }
        piece[n++] = static_cast<char>(c);
        // The piece is flushed one byte short of full so that the newline kept by keepnewline
        // always fits.
        if (n == sizeof(piece) - 1) {
            vbuf_append_bytes(vbuf, piece, n);
            n = 0;
        }
    }
    funlockfile(stream);
    if (got)
        vbuf_append_bytes(vbuf, piece, n);  // an empty line is a value too
    // -1 only when end of file came before any byte. An empty line gives 0, and a last line
    // without a newline is returned as read.
    return got ? static_cast<int>(vbuf->len) : -1;
}

int vbuf_gets(vbuf_t *vbuf, FILE *stream) { return vbuf_gets2(vbuf, stream, 0); }

// Reads fd to its end into the emptied buffer, sizing it from fstat first; the descriptor is
// neither closed nor rewound. A read error ends the loop like end of file. A file that gave no
// bytes leaves the value unset, so the result is 0; only fstat failure gives -1.
int vbuf_readfd(vbuf_t *vbuf, int fd)
{
    if (vbuf == nullptr || fd < 0)
        return -1;
    vbuf_init(vbuf);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (st.st_size > 0)
        vbuf_ensure(vbuf, st.st_size);
    char block[1024];
    for (;;) {
        ssize_t r = read(fd, block, sizeof(block));
        if (r <= 0)
            break;
        vbuf_append_bytes(vbuf, block, static_cast<size_t>(r));
    }
    return vbuf_length(vbuf);
}

// A null name gives an empty, unset value and 0; an open failure gives -1.
int vbuf_readfile(vbuf_t *vbuf, const char *filename)
{
    if (vbuf == nullptr)
        return -1;
    vbuf_init(vbuf);
    if (filename == nullptr)
        return 0;
    int fd = open(filename, O_RDONLY);
    if (fd < 0)
        return -1;
    int r = vbuf_readfd(vbuf, fd);
    close(fd);
    return r;
}

// ---------------------------------------------------------------- encoder tables

const char basis_hex[17] = "0123456789ABCDEF";

// Indexed by byte value, 0 to 255. A negative entry marks a byte that hex_decode_one and
// valid_hexmessage reject as not a hex digit.
const signed char index_hex[256] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
    -1, -1, -1, -1, -1, -1, -1, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 10, 11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

// Two characters per byte value, at offset 2 * b, filled by vbuf_init_cache.
char buf_hex[512];

const char basis_64[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Indexed only by characters below 0x80, through char64; -1 marks a character outside the alphabet
// of basis_64.
const signed char index_64[128] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 62, -1, -1, -1, 63, 52, 53, 54, 55,
    56, 57, 58, 59, 60, 61, -1, -1, -1, -1, -1, -1, -1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, -1, -1, -1, -1, -1, -1, 26, 27, 28, 29, 30, 31, 32,
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, -1, -1, -1, -1, -1,
};

// The decimal pairs "00" to "99", pair k at offset 2 * k, so vbuf_appendint0 writes two digits per
// division.
const char two_digits[201] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

// buf_hex[2 * i] gets the high digit of i and buf_hex[2 * i + 1] the low one: i = 0xA7 gives 'A'
// and '7'.
void vbuf_init_cache(void)
{
    for (int i = 0; i < 256; i++) {
        buf_hex[2 * i] = basis_hex[i >> 4];
        buf_hex[2 * i + 1] = basis_hex[i & 15];
    }
}

// Filled before main, for readers of the table; the hex writers use their own copy.
static const int vbuf_cache_ready = (vbuf_init_cache(), 1);

// The writers' own copy of the pairs, made by the compiler: no test of
// whether the start-up table is filled yet on every byte.
static constexpr auto hex_pairs = [] {
    std::array<char, 512> t{};
    for (int i = 0; i < 256; i++) {
        t[2 * i] = "0123456789ABCDEF"[i >> 4];
        t[2 * i + 1] = "0123456789ABCDEF"[i & 15];
    }
    return t;
}();

// Writes the two digits without a NUL.
static inline void hex_pair(char *out, unsigned char b) { memcpy(out, &hex_pairs[2 * b], 2); }

// Writes 2 * len upper-case hex digits of src to out (no NUL). Sixteen bytes
// at a time where the machine has SSE2: messages go on the wire in hex, and
// the table's byte-at-a-time loop was the largest cost of sending one.
static void hex_block(char *out, const unsigned char *src, size_t len)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Each nibble n becomes n + '0', plus 7 more ('A' - '0' - 10) when n is above 9: nibble 11
    // gives 11 + 48 + 7 = 66, 'B'. The signed byte comparison works because nibbles are 0 to 15.
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero_char = _mm_set1_epi8('0');
    const __m128i letter_gap = _mm_set1_epi8('A' - '0' - 10);
    auto digits = [&](__m128i nibbles) {
        __m128i above_nine = _mm_cmpgt_epi8(nibbles, nine);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zero_char), _mm_and_si128(above_nine, letter_gap));
    };
    for (; i + 16 <= len; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        // The shift works on 16-bit lanes, so bits of the neighbouring byte move into each byte's
        // top half. Masking with 0x0F leaves only the high nibble.
        __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
        __m128i low = _mm_and_si128(bytes, low_nibble);
        // Interleaving high and low nibbles puts each byte's two digits side by side in input
        // order: bytes 0 to 7 fill the first 16 output characters and bytes 8 to 15 the next 16.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), digits(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i + 16), digits(_mm_unpackhi_epi8(high, low)));
    }
#endif
    // The bytes left after the last full block of sixteen, or every byte without SSE2.
    for (; i < len; i++)
        hex_pair(out + 2 * i, src[i]);
}

// Collects small output pieces and appends them in blocks through vbuf_append2.
namespace {
// Gathers up to 512 output bytes and hands each block to vbuf_append_bytes, which applies maxlen.
// The destructor flushes what is left, but callers flush explicitly before they read vbuf->len.
struct vbuf_writer {
    vbuf_t *vbuf;
    char block[512];
    size_t used = 0;

    explicit vbuf_writer(vbuf_t *v) : vbuf(v) {}
    ~vbuf_writer() { flush(); }
    vbuf_writer(const vbuf_writer &) = delete;
    vbuf_writer &operator=(const vbuf_writer &) = delete;

    void flush()
    {
        if (used > 0)
            vbuf_append_bytes(vbuf, block, used);
        used = 0;
    }
    void put(char c)
    {
        // A full block is flushed before the next byte is stored.
        if (used == sizeof(block))
            flush();
        block[used++] = c;
    }
    void put(const char *s, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            put(s[i]);
    }
    void puts(const char *s) { put(s, strlen(s)); }
    void hex(unsigned char b)
    {
        char pair[2];
        hex_pair(pair, b);
        put(pair, 2);
    }
};
}  // namespace

// ---------------------------------------------------------------- hexadecimal

int vbuf_appendhex2(vbuf_t *vbuf, const void *text, int len)
{
    // Bytes 0x01 then 0xAB give "01AB", growing len by 4. The room is reserved once and hex_block
    // writes into it directly; a source inside the buffer is copied first, since growth may move
    // it.
    if (vbuf == nullptr)
        return 0;
    if (len <= 0 || text == nullptr)
        return static_cast<int>(vbuf->len);
    const auto *src = static_cast<const unsigned char *>(text);
    std::string copy;
    if (vbuf_aliases(vbuf, src)) {
        copy.assign(reinterpret_cast<const char *>(src), static_cast<size_t>(len));
        src = reinterpret_cast<const unsigned char *>(copy.data());
    }
    if (vbuf_ensure(vbuf, 2 * static_cast<int64_t>(len)) != 0)
        return static_cast<int>(vbuf->len);
    char *out = vbuf->ptr + vbuf->len;
    hex_block(out, src, static_cast<size_t>(len));
    out[2 * static_cast<size_t>(len)] = 0;
    vbuf->len += 2 * static_cast<uint32_t>(len);
    vbuf->flags |= VBUF_VALUE_SET;
    return static_cast<int>(vbuf->len);
}

int vbuf_appendhex(vbuf_t *vbuf, const char *text)
{
    if (vbuf == nullptr || text == nullptr)
        return 0;
    size_t n = strlen(text);
    // The length is cut to INT_MAX / 2 so that twice it still fits an int.
    return vbuf_appendhex2(vbuf, text, n > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(n));
}

int vbuf_append_vbuf_hex(vbuf_t *vbuf, const vbuf_t *data)
{
    if (vbuf == nullptr)
        return 0;
    // An unset data buffer has length 0 here and adds nothing.
    return vbuf_appendhex2(vbuf, data != nullptr ? data->ptr : nullptr, vbuf_length(data));
}

int vbuf_append_int_hex(vbuf_t *vbuf, uint64_t val, int len)
{
    if (vbuf == nullptr)
        return 0;
    char digits[16];
    int n = 0;
    // Digits are built from the right, always at least one, so 0 gives "0"; 16 places hold any
    // 64-bit value. val 0x1F with len 4 gives "001F", and a longer value is never cut to len.
    do {
        digits[15 - n++] = basis_hex[val & 15];
        val >>= 4;
    } while (val != 0);
    vbuf_writer w(vbuf);
    for (int pad = len - n; pad > 0; pad--)
        w.put('0');
    w.put(digits + 16 - n, static_cast<size_t>(n));
    w.flush();
    vbuf->flags |= VBUF_VALUE_SET;
    return static_cast<int>(vbuf->len);
}

// Empties the buffer and decodes len hex characters into it. An odd len decodes nothing, and an
// invalid pair becomes a 0 byte. The value is set even when empty.
int vbuf_init_from_hex(vbuf_t *vbuf, const char *text, int len)
{
    if (vbuf == nullptr)
        return 0;
    vbuf_init(vbuf);
    if (len < 0)
        len = 0;
    if (vbuf_ensure(vbuf, len / 2 + 1) != 0)
        return 0;
    int count = hex_decode2(text, vbuf->ptr, len);
    vbuf->len = static_cast<uint32_t>(count);
    vbuf->ptr[count] = 0;
    vbuf->flags |= VBUF_VALUE_SET;
    return count;
}

// buf needs 2 * len + 1 bytes; the result is the number of digits written.
int hex_encode2(char *buf, const void *text, int len)
{
    if (buf == nullptr)
        return 0;
    if (text == nullptr || len <= 0) {
        buf[0] = 0;
        return 0;
    }
    hex_block(buf, static_cast<const unsigned char *>(text), static_cast<size_t>(len));
    buf[2 * len] = 0;
    return 2 * len;
}

// Pairs separated by single spaces: bytes 0x01 0x02 give "01 02". buf therefore needs 3 * len
// bytes, and at least 1 for the NUL.
void hex_encode3(char *buf, const void *text, int len)
{
    if (buf == nullptr)
        return;
    char *out = buf;
    if (text != nullptr) {
        const auto *src = static_cast<const unsigned char *>(text);
        for (int i = 0; i < len; i++) {
            if (i > 0)
                *out++ = ' ';
            hex_pair(out, src[i]);
            out += 2;
        }
    }
    *out = 0;
}

// 0 both for "00" and for a pair with a non-hex character; a caller that must tell them apart
// checks with valid_hexmessage first.
int hex_decode_one(const char *in)
{
    int hi = index_hex[static_cast<unsigned char>(in[0])];
    if (hi < 0)
        return 0;
    int lo = index_hex[static_cast<unsigned char>(in[1])];
    if (lo < 0)
        return 0;
    return hi << 4 | lo;
}

int hex_decode2(const char *in, void *out, int len)
{
    // An odd length decodes nothing and leaves out untouched. Otherwise out needs len / 2 + 1
    // bytes, for the bytes and a closing NUL.
    if (out == nullptr || len % 2 != 0)
        return 0;
    auto *dst = static_cast<unsigned char *>(out);
    if (in == nullptr || len < 0) {
        dst[0] = 0;
        return 0;
    }
    int n = len / 2;
    for (int i = 0; i < n; i++)
        dst[i] = static_cast<unsigned char>(hex_decode_one(in + 2 * i));
    dst[n] = 0;
    return n;
}

int hex_decode(const char *in, void *out)
{
    if (in == nullptr) {
        if (out != nullptr)
            static_cast<char *>(out)[0] = 0;
        return 0;
    }
    size_t n = strlen(in);
    // A length past INT_MAX is passed as 1, an odd length, so such input is refused rather than
    // cut.
    return hex_decode2(in, out, n > INT_MAX ? 1 : static_cast<int>(n));
}

// 1 for a null or empty text and for an even number of hex digits; 0 for an odd count or any
// non-hex character.
int valid_hexmessage(const char *text)
{
    if (text == nullptr)
        return 1;
    size_t n = 0;
    for (; text[n] != 0; n++) {
        if (index_hex[static_cast<unsigned char>(text[n])] < 0)
            return 0;
    }
    return n % 2 == 0 ? 1 : 0;
}

// Writes the low 16 bits of val in hex, right-aligned in width characters, and fills the left with
// c: val 0x1A, ndigits 4 and c '0' give "001A". ndigits > 0 also writes the NUL at width. ndigits
// < 0 fills only the places. 0 takes the width from the current strlen of buf. Digits beyond width
// are dropped.
char *xitox(unsigned int val, char *buf, int ndigits, int c)
{
    if (buf == nullptr)
        return nullptr;
    val &= 0xFFFF;
    int width;
    if (ndigits > 0) {
        width = ndigits;
        buf[width] = 0;
    } else if (ndigits < 0) {
        width = -ndigits;
    } else {
        width = static_cast<int>(strlen(buf));
    }
    int pos = width - 1;
    if (pos >= 0) {
        do {
            buf[pos--] = basis_hex[val & 15];
            val >>= 4;
        } while (val != 0 && pos >= 0);
    }
    while (pos >= 0)
        buf[pos--] = static_cast<char>(c);
    return buf;
}

// ---------------------------------------------------------------- decimal and amounts

int vbuf_appendint0(vbuf_t *vbuf, int64_t val, int len)
{
    if (vbuf == nullptr)
        return 0;
    bool negative = val < 0;
    // The magnitude is taken in unsigned arithmetic so INT64_MIN converts without overflow.
    uint64_t mag = negative ? 0 - static_cast<uint64_t>(val) : static_cast<uint64_t>(val);
    char digits[24];
    char *end = digits + sizeof(digits);
    char *p = end;
    do {
        const char *pair = two_digits + 2 * (mag % 100);
        mag /= 100;
        *--p = pair[1];
        *--p = pair[0];
    } while (mag != 0);
    // The last pair written may start with a zero: 7 yields pair "07" and 0 yields "00", each
    // written as one digit.
    if (*p == '0')
        p++;
    int ndigits = static_cast<int>(end - p);
    // len is the total width, the minus sign included: -5 with len 3 gives "-05".
    int want = negative ? len - 1 : len;
    vbuf_writer w(vbuf);
    if (negative)
        w.put('-');
    for (int pad = want - ndigits; pad > 0; pad--)
        w.put('0');
    w.put(p, static_cast<size_t>(ndigits));
    w.flush();
    return static_cast<int>(vbuf->len);
}

int vbuf_appendint(vbuf_t *vbuf, int64_t val) { return vbuf_appendint0(vbuf, val, 0); }

int vbuf_appendint64(vbuf_t *vbuf, int64_t val) { return vbuf_appendint0(vbuf, val, 0); }

// Writes the whole part, then, when d is non-zero, a '.' and d as nine digits with trailing zeros
// removed. i 3 with d 500000000 gives "3.5"; d 1234 gives "3.000001234".
int vbuf_appendamount(vbuf_t *vbuf, amount_t amount)
{
    if (vbuf == nullptr)
        return 0;
    vbuf_appendint(vbuf, amount.i);
    if (amount.d == 0)
        return static_cast<int>(vbuf->len);
    vbuf_appendbyte(vbuf, '.');
    uint32_t fraction_start = vbuf->len;
    vbuf_appendint0(vbuf, amount.d, 9);
    while (vbuf->len > fraction_start && vbuf->ptr[vbuf->len - 1] == '0')
        vbuf->len--;
    vbuf->ptr[vbuf->len] = 0;
    return static_cast<int>(vbuf->len);
}

int vbuf_append_s_i_s(vbuf_t *vbuf, const char *s1, int64_t i1, const char *s2)
{
    if (vbuf == nullptr)
        return 0;
    vbuf_append(vbuf, s1);
    vbuf_appendint(vbuf, i1);
    return vbuf_append(vbuf, s2);
}

int vbuf_append_s_i_s_i_s(vbuf_t *vbuf, const char *s1, int64_t i1, const char *s2, int64_t i2, const char *s3)
{
    if (vbuf == nullptr)
        return 0;
    vbuf_append_s_i_s(vbuf, s1, i1, s2);
    vbuf_appendint(vbuf, i2);
    return vbuf_append(vbuf, s3);
}

// Lists the non-zero units with singular or plural words and removes the final ", ". 90061 gives
// "1 day, 1 hour, 1 minute, 1 second", and 3600 gives "1 hour". 0 appends nothing.
int vbuf_append_human_delta_time(vbuf_t *vbuf, int64_t seconds)
{
    if (vbuf == nullptr)
        return 0;
    if (seconds == 0)
        return static_cast<int>(vbuf->len);
    struct unit {
        int64_t value;
        const char *one;
        const char *many;
    };
    const unit units[] = {
        {seconds / 86400, " day, ", " days, "},
        {seconds % 86400 / 3600, " hour, ", " hours, "},
        {seconds % 3600 / 60, " minute, ", " minutes, "},
        {seconds % 60, " second", " seconds"},
    };
    for (const unit &u : units) {
        if (u.value == 0)
            continue;
        vbuf_appendint(vbuf, u.value);
        vbuf_append(vbuf, u.value == 1 ? u.one : u.many);
    }
    return vbuf_chop_all(vbuf, slice_t{2, ", "});
}

// "YYYY-MM-DD", sep, then "HH:MM:SS", each field zero-padded. tm_year counts from 1900 and tm_mon
// from 0, hence the added 1900 and 1.
int vbuf_appendtm(vbuf_t *vbuf, const struct tm *tm, int sep)
{
    if (vbuf == nullptr)
        return 0;
    if (tm == nullptr)
        return static_cast<int>(vbuf->len);
    vbuf_appendint0(vbuf, tm->tm_year + 1900, 4);
    vbuf_appendbyte(vbuf, '-');
    vbuf_appendint0(vbuf, tm->tm_mon + 1, 2);
    vbuf_appendbyte(vbuf, '-');
    vbuf_appendint0(vbuf, tm->tm_mday, 2);
    vbuf_appendbyte(vbuf, sep);
    vbuf_appendint0(vbuf, tm->tm_hour, 2);
    vbuf_appendbyte(vbuf, ':');
    vbuf_appendint0(vbuf, tm->tm_min, 2);
    vbuf_appendbyte(vbuf, ':');
    return vbuf_appendint0(vbuf, tm->tm_sec, 2);
}

int vbuf_appendtm_with_timezone(vbuf_t *vbuf, const struct tm *tm, int sep)
{
    if (vbuf == nullptr)
        return 0;
    if (tm == nullptr)
        return static_cast<int>(vbuf->len);
    vbuf_appendtm(vbuf, tm, sep);
    // An offset of 0 is written "Z", any other as a sign and HH:MM: 19800 seconds gives "+05:30",
    // -3600 gives "-01:00".
    long off = tm->tm_gmtoff;
    if (off == 0)
        return vbuf_appendbyte(vbuf, 'Z');
    vbuf_appendbyte(vbuf, off < 0 ? '-' : '+');
    if (off < 0)
        off = -off;
    vbuf_appendint0(vbuf, off / 3600, 2);
    vbuf_appendbyte(vbuf, ':');
    return vbuf_appendint0(vbuf, off % 3600 / 60, 2);
}

// ---------------------------------------------------------------- base64

int char64(int c)
{
    // -1 for characters outside ASCII and for those the table marks as outside the alphabet.
    if (c < 0 || c >= 0x80)
        return -1;
    return index_64[c];
}

// Three bytes become four characters of six bits each, and pads replaces the last one or two with
// '='. One byte 0x4D with two pads: 0x4D >> 2 = 19 gives 'T' and (0x4D & 3) << 4 = 16 gives 'Q',
// so the group is "TQ==".
static void base64_group(char out[4], unsigned char c1, unsigned char c2, unsigned char c3, int pads)
{
    out[0] = basis_64[c1 >> 2];
    out[1] = basis_64[((c1 & 0x03) << 4) | (c2 >> 4)];
    out[2] = basis_64[((c2 & 0x0F) << 2) | (c3 >> 6)];
    out[3] = basis_64[c3 & 0x3F];
    if (pads >= 1)
        out[3] = '=';
    if (pads >= 2)
        out[2] = '=';
}

// Appends one group; the set flag follows from vbuf_append_bytes.
int xsoutput64chunk(vbuf_t *outbuf, unsigned char c1, unsigned char c2, unsigned char c3, int pads)
{
    if (outbuf == nullptr)
        return 0;
    char group[4];
    base64_group(group, c1, c2, c3, pads);
    return vbuf_append_bytes(outbuf, group, 4);
}

int vbuf_append_base64(vbuf_t *vbuf, slice_t input, int with_newline)
{
    if (vbuf == nullptr)
        return 0;
    vbuf->flags |= VBUF_VALUE_SET;
    if (input.ptr == nullptr || input.len == 0)
        return static_cast<int>(vbuf->len);
    std::string copy;
    const unsigned char *in = vbuf_stable_source(vbuf, input.ptr, input.len, copy);
    vbuf_writer w(vbuf);
    uint32_t groups = 0;
    // The last group takes as many pads as bytes are missing: 1 byte left gives 2 pads, 2 bytes
    // give 1.
    for (uint32_t i = 0; i < input.len; i += 3) {
        uint32_t left = input.len - i;
        unsigned char c2 = left > 1 ? in[i + 1] : 0;
        unsigned char c3 = left > 2 ? in[i + 2] : 0;
        char group[4];
        base64_group(group, in[i], c2, c3, left >= 3 ? 0 : static_cast<int>(3 - left));
        w.put(group, 4);
        // With with_newline, "\r\n" follows every 18 groups, making lines of 72 characters; none
        // is added after a shorter last line.
        if (with_newline && ++groups % 18 == 0)
            w.put("\r\n", 2);
    }
    w.flush();
    return static_cast<int>(vbuf->len);
}

// Decodes until the first '=' or the end, skipping whitespace between groups. A group cut short by
// '=' or the end yields one byte fewer than its characters ("TQ==" gives one byte, 'M'), and a
// single leftover character yields none. The value is set even when nothing is decoded.
int vbuf_append_from_base64(vbuf_t *vbuf, slice_t input)
{
    if (vbuf == nullptr)
        return 0;
    vbuf->flags |= VBUF_VALUE_SET;
    if (input.ptr == nullptr || input.len == 0)
        return static_cast<int>(vbuf->len);
    std::string copy;
    const unsigned char *in = vbuf_stable_source(vbuf, input.ptr, input.len, copy);
    vbuf_ensure(vbuf, static_cast<int64_t>(input.len) / 4 * 3);
    vbuf_writer w(vbuf);
    uint32_t i = 0;
    while (i < input.len) {
        if (in[i] == '=')
            break;
        if (isspace(in[i])) {
            i++;
            continue;
        }
        // Up to four characters; "=" or the end of the input closes the group early.
        uint32_t v[4] = {0, 0, 0, 0};
        int k = 0;
        while (k < 4 && i + k < input.len && in[i + k] != '=') {
            v[k] = static_cast<uint32_t>(char64(in[i + k]));
            k++;
        }
        unsigned char bytes[3] = {
            static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)),
            static_cast<unsigned char>((v[1] << 4) | (v[2] >> 2)),
            static_cast<unsigned char>((v[2] << 6) | v[3]),
        };
        if (k == 4) {
            w.put(reinterpret_cast<const char *>(bytes), 3);
            i += 4;
            continue;
        }
        if (k >= 2)
            w.put(reinterpret_cast<const char *>(bytes), static_cast<size_t>(k - 1));
        break;
    }
    w.flush();
    return static_cast<int>(vbuf->len);
}

// ---------------------------------------------------------------- XML character data

static void cdata_char(vbuf_writer &w, unsigned int ch)
{
    // Printable ASCII passes unchanged except the five markup characters, which become entities.
    // Every other value, bytes above 0x7F included, becomes a hex character reference: 10 gives
    // "&#xA;", 0xE9 gives "&#xE9;".
    if (ch >= 0x20 && ch <= 0x7F) {
        switch (ch) {
        case '"': w.puts("&quot;"); return;
        case '&': w.puts("&amp;"); return;
        case '\'': w.puts("&apos;"); return;
        case '<': w.puts("&lt;"); return;
        case '>': w.puts("&gt;"); return;
        default: w.put(static_cast<char>(ch)); return;
        }
    }
    char digits[8];
    int n = 0;
    do {
        digits[7 - n++] = basis_hex[ch & 15];
        ch >>= 4;
    } while (ch != 0);
    w.puts("&#x");
    w.put(digits + 8 - n, static_cast<size_t>(n));
    w.put(';');
}

// Takes a character number, not a byte: 0x20AC gives "&#x20AC;".
int vbuf_append_cdata_char(vbuf_t *vbuf, int ch)
{
    if (vbuf == nullptr)
        return 0;
    vbuf->flags |= VBUF_VALUE_SET;
    vbuf_writer w(vbuf);
    cdata_char(w, static_cast<unsigned int>(ch));
    w.flush();
    return static_cast<int>(vbuf->len);
}

// The two-argument form of a byte-by-byte encoder: a NULL source appends nothing,
// an empty one only marks the value as set.
template <class EncodeByte>
static int encode_bytes(vbuf_t *vbuf, const void *ptr, int len, EncodeByte encode_byte)
{
    if (vbuf == nullptr)
        return 0;
    if (ptr == nullptr)
        return static_cast<int>(vbuf->len);
    vbuf->flags |= VBUF_VALUE_SET;
    if (len <= 0)
        return static_cast<int>(vbuf->len);
    std::string copy;
    const unsigned char *src = vbuf_stable_source(vbuf, ptr, static_cast<size_t>(len), copy);
    vbuf_writer w(vbuf);
    for (int i = 0; i < len; i++)
        encode_byte(w, src[i]);
    w.flush();
    return static_cast<int>(vbuf->len);
}

int vbuf_appendcdata2(vbuf_t *vbuf, const void *ptr, int len)
{
    // Each byte is encoded on its own, so multi-byte UTF-8 text becomes one reference per byte.
    return encode_bytes(vbuf, ptr, len, [](vbuf_writer &w, unsigned char c) { cdata_char(w, c); });
}

// The C-string form of an encoder: NULLs append nothing, the length is clamped to int.
template <class Encode>
static int append_cstring_with(vbuf_t *vbuf, const char *s, Encode encode)
{
    if (vbuf == nullptr)
        return 0;
    if (s == nullptr)
        return static_cast<int>(vbuf->len);
    size_t n = strlen(s);
    return encode(vbuf, s, n > INT_MAX ? INT_MAX : static_cast<int>(n));
}

// The buffer form of an encoder: other's bytes are copied first, as other may be vbuf itself.
template <class Encode>
static int append_vbuf_with(vbuf_t *vbuf, const vbuf_t *other, Encode encode)
{
    if (vbuf == nullptr)
        return 0;
    if (other == nullptr)
        return static_cast<int>(vbuf->len);
    // Copies other's len bytes whatever its set flag, so an unset other with stored bytes still
    // has them encoded.
    std::string copy(other->ptr != nullptr ? other->ptr : "", other->ptr != nullptr ? other->len : 0);
    return encode(vbuf, copy.data(), static_cast<int>(copy.size()));
}

int vbuf_appendcdata(vbuf_t *vbuf, const char *s) { return append_cstring_with(vbuf, s, vbuf_appendcdata2); }

int vbuf_appendcdatabuf(vbuf_t *vbuf, const vbuf_t *other) { return append_vbuf_with(vbuf, other, vbuf_appendcdata2); }

// ---------------------------------------------------------------- URL form data

int vbuf_appendurldata2(vbuf_t *vbuf, const void *ptr, int len)
{
    // Space becomes '+', and letters, digits and '_' pass unchanged. Everything else becomes '%'
    // and two upper-case hex digits: "a b&c-d" gives "a+b%26c%2Dd".
    return encode_bytes(vbuf, ptr, len, [](vbuf_writer &w, unsigned char c) {
        if (c == ' ') {
            w.put('+');
        } else if (isalnum(c) || c == '_') {
            w.put(static_cast<char>(c));
        } else {
            w.put('%');
            w.hex(c);
        }
    });
}

int vbuf_appendurldata(vbuf_t *vbuf, const char *s) { return append_cstring_with(vbuf, s, vbuf_appendurldata2); }

int vbuf_append_vbuf_urldata(vbuf_t *vbuf, const vbuf_t *data)
{
    return append_vbuf_with(vbuf, data, vbuf_appendurldata2);
}

// ---------------------------------------------------------------- quoted-printable

int xtoqp(const void *src, int len, vbuf_t *dest)
{
    // Quoted-printable with CRLF line ends. Control bytes other than CR and tab, '=', bytes above
    // '~' and a '.' at the start of a line are escaped as "=XX". Soft breaks "=\r\n" keep each
    // output line at most 75 characters before its '='. The result is vbuf_length of dest.
    if (dest == nullptr)
        return 0;
    if (src == nullptr || len <= 0)
        return vbuf_length(dest);
    std::string copy;
    const unsigned char *in = vbuf_stable_source(dest, src, static_cast<size_t>(len), copy);
    vbuf_writer w(dest);
    int linelen = 0;           // characters on the current output line
    bool linestart = true;     // at the start of the text or of an output line
    bool after_break = false;  // right after a line feed or a soft break
    for (int i = 0; i < len; i++) {
        unsigned char c = in[i];
        if (c == '\n') {
            unsigned char prev = i > 0 ? in[i - 1] : 0;
            // Whitespace before a line end gets a soft break after it, so the whitespace does not
            // end an encoded line.
            if (prev == ' ' || prev == '\t')
                w.put("=\r\n", 3);
            // A '\r' before this '\n' was already written unchanged, so only '\n' completes the
            // CRLF; a bare '\n' becomes "\r\n".
            if (prev == '\r')
                w.put('\n');
            else
                w.put("\r\n", 2);
            linelen = 0;
            linestart = true;
            after_break = true;
            continue;
        }
        // Tested before each character is written, and a character adds at most 3, so a line
        // reaches at most 72 + 3 = 75 characters.
        if (linelen > 72) {
            w.put("=\r\n", 3);
            linelen = 0;
            linestart = true;
            after_break = true;
        }
        // "From " right after a line feed or soft break starts with "=46", so no encoded line
        // begins with it. i += 4 and the loop step together pass the five characters.
        if (c == 'F' && after_break && len - i >= 5 && memcmp(in + i, "From ", 5) == 0) {
            w.put("=46rom ", 7);
            linelen += 7;
            i += 4;
        } else if ((c < 0x20 && c != '\r' && c != '\t') || c == '=' || c > '~' || (c == '.' && linestart)) {
            w.put('=');
            w.hex(c);
            linelen += 3;
        } else {
            w.put(static_cast<char>(c));
            linelen++;
        }
        linestart = false;
        after_break = false;
    }
    // A last line that holds characters ends in '=' with no line end after it.
    if (linelen > 0)
        w.put('=');
    w.flush();
    return vbuf_length(dest);
}

// Decodes "=XX" pairs and drops soft breaks ("=\r\n", "=\n" or "=\r"); with inheader it turns '_'
// into a space. "a=3Db=\r\nc" gives "a=bc". An invalid pair decodes to a 0 byte, and a '=' with
// fewer than two characters after it ends the decoding.
int xfromqp(const char *src, vbuf_t *dest, int inheader)
{
    if (dest == nullptr)
        return 0;
    if (src == nullptr)
        return vbuf_length(dest);
    std::string copy;
    // A source in dest's own storage is copied first, as the writer's blocks may move or overwrite
    // it.
    if (vbuf_aliases(dest, src)) {
        copy = src;
        src = copy.c_str();
    }
    vbuf_writer w(dest);
    size_t i = 0;
    while (src[i] != 0) {
        char c = src[i];
        if (c == '=') {
            char c1 = src[i + 1];
            if (c1 == 0)
                break;
            if (c1 == '\r') {
                i += src[i + 2] == '\n' ? 3 : 2;
                continue;
            }
            if (c1 == '\n') {
                i += 2;
                continue;
            }
            // "=" with a single character before the end: nothing complete to decode
            if (src[i + 2] == 0)
                break;
            w.put(static_cast<char>(hex_decode_one(src + i + 1)));
            i += 3;
            continue;
        }
        w.put(inheader && c == '_' ? ' ' : c);
        i++;
    }
    w.flush();
    dest->flags |= VBUF_VALUE_SET;
    return vbuf_length(dest);
}

// ---------------------------------------------------------------- other appenders

int vbuf_appendescaped2(vbuf_t *vbuf, const void *ptr, int len, int escapechar, const char *badchars)
{
    // Puts escapechar before each NUL, each escapechar and each byte in badchars: with '\\' and
    // "\"", a"b becomes a\"b. The input is first cut to the room below maxlen, and its bytes are
    // copied so a source inside the buffer stays readable.
    if (vbuf == nullptr)
        return 0;
    if (ptr == nullptr || len <= 0)
        return static_cast<int>(vbuf->len);
    vbuf->flags |= VBUF_VALUE_SET;
    uint32_t n = static_cast<uint32_t>(len);
    if (vbuf->maxlen != 0) {
        uint32_t room = vbuf->len >= vbuf->maxlen ? 0 : vbuf->maxlen - vbuf->len;
        n = std::min(n, room);
    }
    std::string copy(static_cast<const char *>(ptr), n);
    vbuf_writer w(vbuf);
    for (char c : copy) {
        if (c == 0 || c == static_cast<char>(escapechar) || (badchars != nullptr && strchr(badchars, c) != nullptr))
            w.put(static_cast<char>(escapechar));
        w.put(c);
    }
    w.flush();
    return static_cast<int>(vbuf->len);
}

int vbuf_appendescaped(vbuf_t *vbuf, const char *s, int escapechar, const char *badchars)
{
    return append_cstring_with(
        vbuf, s, [&](vbuf_t *v, const char *p, int n) { return vbuf_appendescaped2(v, p, n, escapechar, badchars); });
}

// Replaces every non-overlapping occurrence, left to right: "a--b--" with "--" replaced by "+"
// gives "a+b+", and "aaa" with "aa" replaced by "X" gives "Xa". An empty needle copies the source
// unchanged, and a null or empty replacement deletes each occurrence. The source is copied first,
// so it may lie in vbuf.
int vbuf_append_replacing(vbuf_t *vbuf, slice_t source, slice_t needle, slice_t replacement)
{
    if (vbuf == nullptr)
        return 0;
    vbuf->flags |= VBUF_VALUE_SET;
    if (source.len == 0 || source.ptr == nullptr)
        return static_cast<int>(vbuf->len);
    std::string src(source.ptr, source.len);
    if (needle.len == 0 || needle.ptr == nullptr)
        return vbuf_append_bytes(vbuf, src.data(), src.size());
    std::string_view hay(src);
    std::string_view pin(needle.ptr, needle.len);
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = hay.find(pin, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(hay.substr(pos, hit - pos));
        if (replacement.len > 0 && replacement.ptr != nullptr)
            out.append(replacement.ptr, replacement.len);
        pos = hit + pin.size();
    }
    out.append(hay.substr(pos));
    return vbuf_append_bytes(vbuf, out.data(), out.size());
}

// An unset source gives an empty slice and appends nothing, though the value becomes set.
int vbuf_appendbuf_replacing(vbuf_t *vbuf, const vbuf_t *source, slice_t needle, slice_t replacement)
{
    return vbuf_append_replacing(vbuf, slice_from_vbuf(source), needle, replacement);
}

// Removes every '\r', not only those before '\n'.
int vbuf_appendstripcr2(vbuf_t *vbuf, slice_t data)
{
    if (vbuf == nullptr)
        return 0;
    vbuf->flags |= VBUF_VALUE_SET;
    if (data.ptr == nullptr || data.len == 0)
        return static_cast<int>(vbuf->len);
    std::string out;
    out.reserve(data.len);
    for (uint32_t i = 0; i < data.len; i++) {
        if (data.ptr[i] != '\r')
            out.push_back(data.ptr[i]);
    }
    return vbuf_append_bytes(vbuf, out.data(), out.size());
}

// A negative len means a C string. Each byte goes through tolower as it is written into the
// reserved room.
int vbuf_append_lower(vbuf_t *vbuf, const char *ptr, int len)
{
    if (vbuf == nullptr)
        return 0;
    if (ptr == nullptr)
        return static_cast<int>(vbuf->len);
    size_t n = len < 0 ? strlen(ptr) : static_cast<size_t>(len);
    std::string copy;
    if (vbuf_aliases(vbuf, ptr)) {
        copy.assign(ptr, n);
        ptr = copy.data();
    }
    if (vbuf_ensure(vbuf, static_cast<int64_t>(n)) != 0)
        return static_cast<int>(vbuf->len);
    char *out = vbuf->ptr + vbuf->len;
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<char>(tolower(static_cast<unsigned char>(ptr[i])));
    vbuf->len += static_cast<uint32_t>(n);
    vbuf->ptr[vbuf->len] = 0;
    vbuf->flags |= VBUF_VALUE_SET;
    return static_cast<int>(vbuf->len);
}
