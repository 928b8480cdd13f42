// Small helpers shared by the modules of the HTTP toolkit (cookie jar,
// client, server side, PDU log lines).
#pragma once

#include <cstring>
#include <string_view>

#include <strings.h>

#include "connector.h"
#include "slice.h"
#include "vbuftype.h"

namespace httputil {

// A buffer's text, and a slice's bytes (never a null pointer).
inline std::string_view text_view(const vbuf_t *v) { return std::string_view(vbuf_notnull(v), vbuf_length(v)); }
inline std::string_view text_view(slice_t s)
{
    return s.ptr == nullptr ? std::string_view("") : std::string_view(s.ptr, s.len);
}

inline slice_t view_slice(std::string_view v) { return slice_t{static_cast<uint32_t>(v.size()), v.data()}; }

// The length for a "%.*s" format.
inline int view_len(std::string_view v) { return static_cast<int>(v.size()); }

// The connection's display name for log lines; "" without one.
inline const char *conn_name(const connectorchild_t *cc)
{
    return cc != nullptr && cc->nameno != nullptr ? cc->nameno : "";
}

inline bool same_nocase(std::string_view a, const char *b)
{
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Plain decimal digits, trailing blanks aside, at most max: the number;
// -1 for anything else (a sign, hexadecimal, an empty text, too large).
inline long plain_decimal(std::string_view v, long max)
{
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    if (v.empty())
        return -1;
    long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
        if (n > max)
            return -1;
    }
    return n;
}

}  // namespace httputil
