// User data header: parsing into udh_t and generating the binary header.
#include "udh.h"

#include <cstring>
#include <initializer_list>

#include "log.h"

namespace {

// Facility and level are combined into one xlog selector for each of the three verbosities used
// here.
constexpr int LOG_GENERAL_INFO = int(LOG_FACILITY_GENERAL) | LOG_LEVEL_INFO;
constexpr int LOG_GENERAL_DEBUG = int(LOG_FACILITY_GENERAL) | LOG_LEVEL_DEBUG;
constexpr int LOG_GENERAL_DEBUG2 = int(LOG_FACILITY_GENERAL) | LOG_LEVEL_DEBUG2;

// The generated header including its length byte never exceeds this.
constexpr int UDH_MAXBYTES = 256;

// Fixed element length of the identifiers held as fields; -1 for any length.
int udh_fixed_length(int type)
{
    // CONCAT8 carries reference, total and sequence in 3 bytes, and CONCAT16 widens the reference
    // to 2 bytes. Port elements carry destination then source, one or two bytes each. A shift
    // element names one table. udh_lengthok refuses these identifiers with any other length.
    switch (type) {
    case UDH_CONCAT8: return 3;
    case UDH_CONCAT16: return 4;
    case UDH_PORTS8: return 2;
    case UDH_PORTS16: return 4;
    case UDH_SINGLE_SHIFT:
    case UDH_LOCKING_SHIFT: return 1;
    }
    return -1;
}

// Element writer: an element that would pass the cap is left out whole, so
// no element claims more bytes than the header carries.
struct udh_writer_t {
    uint8_t bytes[UDH_MAXBYTES];
    // Byte 0 is reserved for the total length, which udh_write fills in once every element is in.
    int n = 1;  // after the length byte

    void element(int type, const uint8_t *data, int len)
    {
        // The length byte holds at most 255. With n = 250, a 5-byte element needs 257 bytes and is
        // dropped, while a later, shorter element may still fit.
        if (len > 255 || n + 2 + len > UDH_MAXBYTES) {
            xlog(LOG_GENERAL_DEBUG, "%s: element 0x%02x of %d bytes does not fit, left out\n", "udh_generate", type,
                 len);
            return;
        }
        bytes[n++] = static_cast<uint8_t>(type);
        bytes[n++] = static_cast<uint8_t>(len);
        if (len > 0)
            memcpy(bytes + n, data, static_cast<size_t>(len));
        n += len;
    }
    void element(int type, std::initializer_list<int> data)
    {
        // Each int contributes its low byte; the calls in udh_write pass at most four values.
        uint8_t b[8];
        int len = 0;
        for (int v : data)
            b[len++] = static_cast<uint8_t>(v);
        element(type, b, len);
    }
};

void udh_write(const udh_t *udh, udh_writer_t &w)
{
    // Ports are written only when a destination is set, and a missing source becomes 0. Example:
    // destport 2948 with port_tag UDH_PORTS8 exceeds 255, so the element becomes 05 04 0B 84 00
    // 00.
    if (udh->destport >= 0) {
        int source = udh->sourceport >= 0 ? udh->sourceport : 0;
        int tag = udh->port_tag;
        if (tag == UDH_PORTS8 && (udh->destport > 255 || source > 255))
            tag = UDH_PORTS16;
        if (tag == UDH_PORTS8)
            w.element(UDH_PORTS8, {udh->destport & 0xFF, source & 0xFF});
        else
            w.element(UDH_PORTS16,
                      {(udh->destport >> 8) & 0xFF, udh->destport & 0xFF, (source >> 8) & 0xFF, source & 0xFF});
    }
    // A single-part message gets no concatenation element unless the record came from options. A
    // reference above 255 switches to the 16-bit form, and total and sequence are cut to one byte.
    if (udh->concatref >= 0 && (udh->concatmax > 1 || (udh->flags & UDH_FLAG_FROM_OPTIONS))) {
        int max = udh->concatmax & 0xFF, seq = udh->concatseq & 0xFF;
        if (udh->concatref <= 255)
            w.element(UDH_CONCAT8, {udh->concatref, max, seq});
        else
            w.element(UDH_CONCAT16, {(udh->concatref >> 8) & 0xFF, udh->concatref & 0xFF, max, seq});
    }
    if (udh->shift_table != 0)
        w.element(UDH_SINGLE_SHIFT, {udh->shift_table});
    if (udh->locking_table != 0)
        w.element(UDH_LOCKING_SHIFT, {udh->locking_table});
    // Kept fields follow the fixed elements in their stored order, each written with its own
    // identifier and bytes.
    for (int i = 0; i < pbuf_size(&udh->fields); i++) {
        auto *f = (const udhfield_t *)pbuf_getat(&udh->fields, i);
        if (f != nullptr)
            w.element(f->type, reinterpret_cast<const uint8_t *>(vbuf_tostring(&f->data)), vbuf_length(&f->data));
    }
    // Example: a 6-byte ports element plus a 5-byte CONCAT8 element give n = 12 and length byte
    // 11. With no element, n becomes 0, so an empty record yields no header rather than a lone
    // length byte.
    if (w.n > 1)
        w.bytes[0] = (uint8_t)(w.n - 1);
    else
        w.n = 0;
}

}  // namespace

void udh_free(udh_t *udh)
{
    if (udh == nullptr)
        return;
    pbuf_destroy(&udh->fields);
    log_free(udh, __func__);
}

// ---- elements ----

udhfield_t *udhfield_create(int type, slice_t data)
{
    auto *f = (udhfield_t *)log_calloc(1, sizeof(udhfield_t), __func__);
    f->type = type;
    vbuf_init_slice(&f->data, data);
    return f;
}

void udhfield_free(void *field)
{
    auto *f = (udhfield_t *)field;
    if (f == nullptr)
        return;
    vbuf_freeptr(&f->data);
    log_free(f, __func__);
}

udhfield_t *udhfield_duplicate(const udhfield_t *field)
{
    if (field == nullptr)
        return nullptr;
    return udhfield_create(field->type, slice_from_vbuf(&field->data));
}

int udhfield_exists(void *element, const void *arg)
{
    auto *a = (const udhfield_t *)element;
    auto *b = (const udhfield_t *)arg;
    // Matches on identifier alone and does not compare the bytes, so udh_parse uses it to drop an
    // earlier element of the same kind.
    return a != nullptr && b != nullptr && a->type == b->type;
}

int udh_repeatable(int type)
{
    // Identifiers for which udh_parse keeps every occurrence. For any other identifier stored as a
    // field, a new element replaces the earlier one.
    return type == 1 || type == 7 || (type >= 10 && type <= 21) || (type >= 23 && type <= 25) || type == 33;
}

int udh_lengthok(int type, int fieldlen, int bytesleft)
{
    int wanted = udh_fixed_length(type);
    // Example: a UDH_CONCAT16 element announcing 3 bytes is refused. Identifiers without a fixed
    // length are only checked against the bytes left.
    if (wanted >= 0 && fieldlen != wanted) {
        xlog(LOG_GENERAL_DEBUG, "%s: Invalid field length %d for type %d, wanted %d\n", __func__, fieldlen, type,
             wanted);
        return 0;
    }
    if (fieldlen > bytesleft) {
        xlog(LOG_GENERAL_DEBUG, "%s: Invalid field length %d for type %d with only %d bytes left\n", __func__, fieldlen,
             type, bytesleft);
        return 0;
    }
    return 1;
}

int udh_concat_ok(const udh_t *udh)
{
    // Only the order is checked: max 3 with seq 4 fails, while seq 0 or max 0 pass.
    if (udh->concatseq > udh->concatmax) {
        xlog(LOG_GENERAL_DEBUG, "%s: UDH has seq no %d which is larger than seq max %d\n", __func__, udh->concatseq,
             udh->concatmax);
        return 0;
    }
    return 1;
}

// ---- record ----

udh_t *udh_create(int flags)
{
    auto *udh = (udh_t *)log_calloc(1, sizeof(udh_t), __func__);
    // -1 marks unset numbers. udh_write skips ports and concatenation while they stay unset, and
    // 16-bit ports are the default form.
    udh->concatref = -1;
    udh->concatmax = -1;
    udh->concatseq = -1;
    udh->port_tag = UDH_PORTS16;
    udh->sourceport = -1;
    udh->destport = -1;
    // udhfield_free is the release rule, so the record owns every kept field.
    pbuf_init(&udh->fields, 0, 0, udhfield_free);
    udh->flags = flags;
    udh->locking_table = 0;
    udh->shift_table = 0;
    return udh;
}

udh_t *udh_duplicate(const udh_t *orgudh)
{
    if (orgudh == nullptr)
        return nullptr;
    udh_t *udh = udh_create(orgudh->flags);
    udh->concatref = orgudh->concatref;
    udh->concatmax = orgudh->concatmax;
    udh->concatseq = orgudh->concatseq;
    udh->port_tag = orgudh->port_tag;
    udh->sourceport = orgudh->sourceport;
    udh->destport = orgudh->destport;
    udh->locking_table = orgudh->locking_table;
    udh->shift_table = orgudh->shift_table;
    // Each field is copied with udhfield_duplicate, so the two records share no element.
    for (int i = 0; i < pbuf_size(&orgudh->fields); i++) {
        auto *f = (const udhfield_t *)pbuf_getat(&orgudh->fields, i);
        if (f != nullptr)
            pbuf_append(&udh->fields, udhfield_duplicate(f));
    }
    return udh;
}

udh_t *udh_parse(udh_t *udh, const void *buf, int *xlen, int maxlen)
{
    // Cleared first so that every failure return leaves *xlen at 0.
    if (xlen != nullptr)
        *xlen = 0;
    // On this and every later failure, the passed record is freed too, and the caller must not use
    // it again.
    if (buf == nullptr || maxlen <= 0) {
        udh_free(udh);
        return nullptr;
    }
    xlog(LOG_GENERAL_DEBUG, "%s: enter maxlen=%d\n", __func__, maxlen);
    const auto *p = (const unsigned char *)buf;
    // The first byte counts the element bytes after it. Example: maxlen 10 and a length byte of 12
    // need 13 bytes, so the header is refused.
    int len = p[0];
    if (len + 1 > maxlen) {
        xlog(LOG_GENERAL_INFO, "udh_parse: Invalid UDH length len=%d maxlen=%d.\n", len, maxlen);
        udh_free(udh);
        return nullptr;
    }
    if (xlen != nullptr)
        *xlen = len + 1;
    // A reused record loses its fields. Its ports, concatenation and shift values stay unless this
    // header sets them again.
    if (udh != nullptr)
        pbuf_clear(&udh->fields);
    else
        udh = udh_create(0);

    const unsigned char *elems = p + 1;
    int pos = 0;
    int lastlen = -1;
    bool ok = true;
    // Each element needs at least its identifier and length byte. A single trailing byte ends the
    // loop and fails the check after it.
    while (ok && len - pos >= 2) {
        int type = elems[pos];
        int flen = elems[pos + 1];
        pos += 2;
        lastlen = flen;
        xlog(LOG_GENERAL_DEBUG2, "udh_parse: type=%d len=%d\n", type, flen);
        // bytesleft is counted after the identifier and length byte, so the element's data must
        // fit inside len.
        if (!udh_lengthok(type, flen, len - pos)) {
            ok = false;
            break;
        }
        const unsigned char *d = elems + pos;
        switch (type) {
        case UDH_CONCAT8:
            udh->concatref = d[0];
            udh->concatmax = d[1];
            udh->concatseq = d[2];
            ok = udh_concat_ok(udh);
            break;
        case UDH_CONCAT16:
            // Multi-byte numbers are big-endian: bytes 0x01 0x2C give reference 300.
            udh->concatref = (d[0] << 8) | d[1];
            udh->concatmax = d[2];
            udh->concatseq = d[3];
            ok = udh_concat_ok(udh);
            break;
        case UDH_PORTS8:
            udh->port_tag = UDH_PORTS8;
            udh->destport = d[0];
            udh->sourceport = d[1];
            break;
        case UDH_PORTS16:
            udh->port_tag = UDH_PORTS16;
            udh->destport = (d[0] << 8) | d[1];
            udh->sourceport = (d[2] << 8) | d[3];
            break;
        case UDH_SINGLE_SHIFT: udh->shift_table = d[0]; break;
        case UDH_LOCKING_SHIFT: udh->locking_table = d[0]; break;
        // Other identifiers are kept as fields. A non-repeatable one removes its earlier copy, and
        // the new one goes to the end.
        default: {
            slice_t data{(uint32_t)flen, (const char *)d};
            udhfield_t *f = udhfield_create(type, data);
            if (!udh_repeatable(type))
                pbuf_removebyfunc_ro(&udh->fields, udhfield_exists, f);
            pbuf_append(&udh->fields, f);
            break;
        }
        }
        pos += flen;
    }
    // Example: len 6 holding a 5-byte CONCAT8 element and one stray byte stops at pos 5, which
    // differs from 6, so the header is refused.
    if (ok && pos != len) {
        xlog(LOG_GENERAL_INFO, "udh_parse: Invalid length %d, len=%d (%d)\n", pos, len, lastlen);
        ok = false;
    }
    if (!ok) {
        if (xlen != nullptr)
            *xlen = 0;
        udh_free(udh);
        return nullptr;
    }
    return udh;
}

void udh_generate(const udh_t *udh, vbuf_t *vbuf)
{
    if (vbuf == nullptr)
        return;
    // The output is reset first, so a null record or an empty header leaves it empty.
    vbuf_init(vbuf);
    if (udh == nullptr)
        return;
    udh_writer_t w;
    udh_write(udh, w);
    if (w.n == 0)
        return;
    vbuf_append2(vbuf, w.bytes, w.n);
    xlog(LOG_GENERAL_DEBUG, "%s: sourceport %d destport %d => len=%d\n", __func__, udh->sourceport, udh->destport, w.n);
}

int udh_generatehex(const udh_t *udh, vbuf_t *dest)
{
    if (dest == nullptr)
        return 0;
    vbuf_t bin;
    // One byte more than the largest header the writer builds.
    vbuf_init3(&bin, UDH_MAXBYTES + 1, 0);
    udh_generate(udh, &bin);
    vbuf_init(dest);
    int n = vbuf_length(&bin);
    if (n > 0)
        vbuf_appendhex2(dest, vbuf_tostring(&bin), n);
    vbuf_freeptr(&bin);
    // Two hex digits per byte: a 12-byte header gives 24, and no header gives 0.
    return 2 * n;
}

int udh_length(const udh_t *udh)
{
    if (udh == nullptr)
        return 0;
    // Builds the header without output. The length includes the length byte and is 0 when no
    // element is written, matching udh_generate.
    udh_writer_t w;
    udh_write(udh, w);
    return w.n;
}

// ---- CDMA port header ----

void udh_generate_cdma(udh_t *udh, vbuf_t *vbuf)
{
    if (vbuf == nullptr)
        return;
    vbuf_init(vbuf);
    // Nothing is written unless at least one port is set.
    if (udh == nullptr || (udh->sourceport < 0 && udh->destport < 0))
        return;
    // Unset segment numbers default to 1 and are stored back into the record, so this call changes
    // udh.
    if (udh->concatmax < 0)
        udh->concatmax = 1;
    if (udh->concatseq < 0)
        udh->concatseq = 1;
    // Ports go only into the first segment: source first, then destination, each as two big-endian
    // bytes, unlike the UDH_PORTS16 element, which leads with the destination.
    if (udh->concatseq == 1) {
        uint8_t b[4] = {(uint8_t)(udh->sourceport >> 8), (uint8_t)udh->sourceport, (uint8_t)(udh->destport >> 8),
                        (uint8_t)udh->destport};
        vbuf_append2(vbuf, b, 4);
    }
    xlog(LOG_GENERAL_DEBUG, "%s: len=%d\n", __func__, vbuf_length(vbuf));
}

udh_t *udh_parse_cdma(udh_t *udh, const void *buf, int *xlen, int maxlen)
{
    if (xlen != nullptr)
        *xlen = 0;
    // Needs the caller's record, since its segment number decides whether ports are present, and
    // at least 4 bytes. Failure frees the record.
    if (buf == nullptr || maxlen <= 3 || udh == nullptr) {
        udh_free(udh);
        return nullptr;
    }
    xlog(LOG_GENERAL_DEBUG, "%s:\n", __func__);
    // Only the first segment carries ports. For other segments the record is returned unchanged
    // and *xlen stays 0.
    if (udh->concatseq == 1) {
        const auto *p = (const unsigned char *)buf;
        udh->sourceport = (p[0] << 8) | p[1];
        udh->destport = (p[2] << 8) | p[3];
        if (xlen != nullptr)
            *xlen = 4;
    }
    xlog(LOG_GENERAL_DEBUG, "%s: sourceport=%d, destport=%d, segmentno=%d, segmentmax=%d\n", __func__, udh->sourceport,
         udh->destport, udh->concatseq, udh->concatmax);
    return udh;
}
