// User data header of a short message: parsed record and binary form.
#pragma once

#include <cstdint>

#include "pbuf.h"
#include "slice.h"
#include "vbuftype.h"

// Element identifiers kept as record fields.
constexpr int UDH_CONCAT8 = 0x00;
constexpr int UDH_PORTS8 = 0x04;
constexpr int UDH_PORTS16 = 0x05;
constexpr int UDH_CONCAT16 = 0x08;
constexpr int UDH_SINGLE_SHIFT = 0x24;
constexpr int UDH_LOCKING_SHIFT = 0x25;

// udh_t.flags bit 0: made from a message's port or concatenation options.
constexpr int UDH_FLAG_FROM_OPTIONS = 0x01;

// One element other than the ones held as fields.
struct udhfield_t {
    int type;     // element identifier
    vbuf_t data;  // element bytes without identifier and length
};

// Embeds a pbuf_t (inline slots), hence not copyable; see udh_duplicate.
struct udh_t {
    int concatref;   // -1 unset
    int concatmax;   // -1 unset
    int concatseq;   // from 1; -1 unset
    int port_tag;    // 4 (8-bit ports) or 5 (16-bit ports)
    int sourceport;  // -1 unset
    int destport;    // -1 unset
    pbuf_t fields;   // owned udhfield_t*, header order
    int flags;
    uint8_t locking_table;  // 0 none
    uint8_t shift_table;    // 0 none
};

udh_t *udh_create(int flags);
udh_t *udh_duplicate(const udh_t *orgudh);
// Destroys the kept elements and frees the record; NULL ignored.
void udh_free(udh_t *udh);

// Parses the header at buf (length byte first, maxlen bytes available). On
// failure the record, a caller's one included, has been freed and NULL is returned.
udh_t *udh_parse(udh_t *udh, const void *buf, int *xlen, int maxlen);
void udh_generate(const udh_t *udh, vbuf_t *vbuf);
int udh_generatehex(const udh_t *udh, vbuf_t *dest);
int udh_length(const udh_t *udh);

// CDMA form: the two ports alone, 16 bits each.
void udh_generate_cdma(udh_t *udh, vbuf_t *vbuf);
udh_t *udh_parse_cdma(udh_t *udh, const void *buf, int *xlen, int maxlen);

udhfield_t *udhfield_create(int type, slice_t data);
void udhfield_free(void *field);  // pbuf release rule of udh_t.fields
udhfield_t *udhfield_duplicate(const udhfield_t *field);
// Predicate over udh_t.fields: 1 when element and arg (both udhfield_t) share the identifier.
int udhfield_exists(void *element, const void *arg);
int udh_repeatable(int type);
// Checks of one element during parsing: fieldlen against the identifier's fixed
// length and against the bytes left in the header. 1 when good.
int udh_lengthok(int type, int fieldlen, int bytesleft);
int udh_concat_ok(const udh_t *udh);
