// Small C-string helpers.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "strutil.h"

char *log_xstrndup(const char *ptr, size_t length, const char *)
{
    // The copy always ends in a NUL, and a null ptr yields length NUL bytes instead. The third
    // parameter is ignored.
    auto *s = static_cast<char *>(log_malloc(length + 1, "log_xstrndup"));
    if (ptr != nullptr)
        memcpy(s, ptr, length);
    else
        memset(s, 0, length);
    s[length] = 0;
    return s;
}

// Never returns null, so the result can go straight to strcmp or printf.
const char *xgetnotnull(const char *s) { return s != nullptr ? s : ""; }

char *xtolower(const char *src, char *dest)
{
    if (dest == nullptr)
        return nullptr;
    size_t i = 0;
    if (src != nullptr) {
        for (; src[i] != 0; i++)
            dest[i] = static_cast<char>(tolower(static_cast<unsigned char>(src[i])));
    }
    dest[i] = 0;
    return dest;
}

char *xtoupper(const char *src, char *dest)
{
    if (dest == nullptr)
        return nullptr;
    size_t i = 0;
    if (src != nullptr) {
        for (; src[i] != 0; i++)
            dest[i] = static_cast<char>(toupper(static_cast<unsigned char>(src[i])));
    }
    dest[i] = 0;
    return dest;
}

char *xtrim(const char *src, char *dest)
{
    if (dest == nullptr)
        return nullptr;
    if (src == nullptr) {
        dest[0] = 0;
        return dest;
    }
    while (*src != 0 && isspace(static_cast<unsigned char>(*src)))
        src++;
    size_t n = strlen(src);
    while (n > 0 && isspace(static_cast<unsigned char>(src[n - 1])))
        n--;
    // memmove allows dest to be src itself; e.g. "  ab " becomes "ab".
    memmove(dest, src, n);
    dest[n] = 0;
    return dest;
}

char *left_justify(char *s)
{
    if (s == nullptr)
        return nullptr;
    size_t start = 0;
    // Only spaces are stripped here, at both ends, not tabs or newlines as in xtrim.
    while (s[start] == ' ')
        start++;
    size_t n = strlen(s + start);
    while (n > 0 && s[start + n - 1] == ' ')
        n--;
    memmove(s, s + start, n);
    s[n] = 0;
    return s;
}

char *skip_space(const char *ptr)
{
    if (ptr == nullptr)
        return nullptr;
    while (*ptr != 0 && isspace(static_cast<unsigned char>(*ptr)))
        ptr++;
    return const_cast<char *>(ptr);
}

char *xsgetword(const char *ptr, int c, char *buf)
{
    if (ptr == nullptr || buf == nullptr)
        return nullptr;
    size_t i = 0;
    for (; ptr[i] != 0 && ptr[i] != static_cast<char>(c); i++)
        buf[i] = ptr[i];
    buf[i] = 0;
    // Without the delimiter, buf holds the rest and null is returned; e.g. "a,b" with ',' gives
    // buf "a" and returns a pointer to "b".
    if (ptr[i] == 0)
        return nullptr;
    return const_cast<char *>(ptr + i + 1);
}

void xstrclean(const char *msg, int start, int stop, int *newstart, int *newstop)
{
    if (msg != nullptr) {
        // Narrows the half-open range [start, stop); e.g. "  hi " with 0..5 gives 2..4. A null msg
        // passes the bounds through unchanged.
        while (start < stop && isspace(static_cast<unsigned char>(msg[start])))
            start++;
        while (stop > start && isspace(static_cast<unsigned char>(msg[stop - 1])))
            stop--;
    }
    if (newstart != nullptr)
        *newstart = start;
    if (newstop != nullptr)
        *newstop = stop;
}

int xstr_iswildcardchar(int c) { return c == '*' || c == '?' || c == '[' || c == ']' ? 1 : 0; }

int xstr_containswildcard(const char *s)
{
    if (s == nullptr)
        return 0;
    for (; *s != 0; s++) {
        if (xstr_iswildcardchar(static_cast<unsigned char>(*s)))
            return 1;
    }
    return 0;
}

int string_ends_with(const char *s, const char *suffix)
{
    if (s == nullptr || suffix == nullptr)
        return 0;
    size_t ls = strlen(s);
    size_t lx = strlen(suffix);
    // The strict lx < ls means a string never ends with itself: ("ab", "ab") gives 0, while an
    // empty suffix matches any non-empty string.
    return lx < ls && memcmp(s + ls - lx, suffix, lx) == 0 ? 1 : 0;
}

int string_compare(void *obj, const void *arg)
{
    // Two nulls match and one null does not; 1 means equal, unlike strcmp.
    if (obj == nullptr || arg == nullptr)
        return obj == arg ? 1 : 0;
    return strcmp(static_cast<const char *>(obj), static_cast<const char *>(arg)) == 0 ? 1 : 0;
}
