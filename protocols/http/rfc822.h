// RFC 822 header lists: a block of header lines read from a connection,
// folded lines joined, fields found by name; and the Date header value.
#pragma once

#include "io.h"
#include "matcher.h"
#include "pbuf.h"
#include "slice.h"
#include "vbuftype.h"

// A header line, and a whole header block, may hold at most this many bytes.
constexpr int RFC822_MAX_HEADER = 64 * 1024;

// Holds texts with inline storage: not copyable.
struct rfc822_headerfield_t {
    vbuf_t key;
    vbuf_t value;

    rfc822_headerfield_t() = default;
    rfc822_headerfield_t(const rfc822_headerfield_t &) = delete;
    rfc822_headerfield_t &operator=(const rfc822_headerfield_t &) = delete;
};

rfc822_headerfield_t *rfc822_headerfield_create(slice_t key, slice_t value);
void rfc822_headerfield_free(void *field);
// A header list: a pbuf_t of rfc822_headerfield_t* released with
// rfc822_headerfield_free, in arrival order.
pbuf_t *rfc822_headerlist_create();

// Reads one header block into list (emptied first). The number of fields, or
// a negative result when the block could not be read (the list is then
// empty): the read's own result, or -1 for a line or block past
// RFC822_MAX_HEADER.
int rfc822_readheaders(pbuf_t *list, ZUVSocket *fb, const deadline_t *deadline);
// One line as vbuf_readline reads it (CR dropped, LF ends it): its length,
// the read's negative result, or -1 once it would hold more than room bytes.
int rfc822_readline(vbuf_t *line, ZUVSocket *fb, const deadline_t *deadline, int room);
void rfc822_addfield(pbuf_t *list, slice_t key, slice_t value);
void rfc822_splitandadd(pbuf_t *list, const vbuf_t *line, regexp_matcher_t *matcher);

rfc822_headerfield_t *rfc822_findheader(const pbuf_t *list, const char *name);
rfc822_headerfield_t *rfc822_findheaderornull(const pbuf_t *list, const char *name);
int rfc822_headerfield_cmp(const rfc822_headerfield_t *field, const char *name);
int rfc822_headerfield_cmpornull(const rfc822_headerfield_t *field, const char *name);

// The current time as a Date header value: UTC ending " GMT", or with local
// non-zero the local time ending in its offset (" +0100").
void smtp_append_date(vbuf_t *out, int local);
