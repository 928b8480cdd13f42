// GSM 7-bit alphabet (default, extension and national language tables),
// the reverse index from Unicode, septet packing, and Latin-1 conversions.
#pragma once

#include <cstddef>
#include <cstdint>

struct vbuf_t;

// Entries of the GSM-to-Unicode tables besides code points.
constexpr int32_t GSM_NOCHAR = -1;
constexpr int32_t GSM_ESCAPE = -2;  // code 0x1B of a locking table
constexpr int GSM_ESCAPE_CODE = 0x1B;

// National language table numbers.
constexpr int GSM_TABLE_DEFAULT = 0;
constexpr int GSM_TABLE_TURKISH = 1;
constexpr int GSM_TABLE_SPANISH = 2;
constexpr int GSM_TABLE_PORTUGUESE = 3;
constexpr int GSM_TABLE_COUNT = 4;

// Code points from here up have no GSM code and must not be looked up.
constexpr int GSM_UNICODE_LIMIT = 0x3000;

// Size of gsm_encode's work area.
constexpr int GSM_ENCODE_MAXOCTETS = 1024;

// GSM code 0-127 -> code point (or GSM_NOCHAR / GSM_ESCAPE).
extern const int32_t gsm_to_unicode[128];
extern const int32_t gsm_locking_table_01_turkish[128];
extern const int32_t gsm_locking_table_03_portuguese[128];
// Code after the escape -> code point (or GSM_NOCHAR).
extern const int32_t gsm_to_iso88591_2[128];
extern const int32_t gsm_shift_table_01_turkish[128];
extern const int32_t gsm_shift_table_02_spanish[128];
extern const int32_t gsm_shift_table_03_portuguese[128];
// Latin-1 / 7-bit byte -> GSM code (or -1).
extern const int32_t iso88591_to_gsm[256];
extern const int32_t iso88591_to_gsm2[256];
extern const int32_t sevenbit_to_gsm[256];

// One code point's codes per table number; -1 (sign bit set) = not in that table.
struct gsmcodes_t {
    int8_t base_codes[GSM_TABLE_COUNT];       // in the locking table (or default alphabet)
    int8_t secondary_codes[GSM_TABLE_COUNT];  // in the shift table, sent after 0x1B
};

extern gsmcodes_t unicode_to_gsm[GSM_UNICODE_LIMIT];

void gsm_tables_init();
void populate_with(int no, const int32_t *base_table, const int32_t *secondary);

// Septet packing. Input bytes are GSM codes (bit 7 ignored); `align` zero fill
// bits come first. gsm_encode appends upper-case hex and returns semi-octets
// used; it refuses (returns 0, appends nothing) when align + 7 * len exceeds its
// 1024-octet work area or len / align are negative.
int gsm_encode(const char *in, vbuf_t *out, int len, int align);
// Raw octets into out, which must hold (align + 7 * len + 7) / 8 bytes; returns octets written.
int gsm_encode2(const char *in, void *out, int len, int align);
// The same into an area of outsize bytes; -1 (nothing written) when the octets do not fit.
int gsm_encode2_n(const char *in, void *out, size_t outsize, int len, int align);

// Unpacking into `msglen` codes plus a NUL. gsm_decode reads NUL-terminated hex
// text and stops at its end; out must hold msglen + 1 bytes. Returns the number
// of codes written (msglen when the input holds them), 0 when msglen <= 0.
int gsm_decode(const char *in, char *out, int msglen, int align);
// Raw octets; in must hold (align + 7 * msglen + 7) / 8 bytes, out msglen + 1.
int gsm_decode2(const void *in, char *out, int msglen, int align);
// Bounded forms for lengths that come from a PDU: read at most inlen input
// characters (hex) or octets (raw) and write at most outsize bytes, NUL included.
// Decode only the whole characters both allow; return their number.
int gsm_decode_n(const char *in, size_t inlen, char *out, size_t outsize, int msglen, int align);
int gsm_decode2_n(const void *in, size_t inlen, char *out, size_t outsize, int msglen, int align);

// Value of the two hex digits at p (not validated: any non-digit counts as its
// upper-case form minus 55).
int get_octet_val(const char *p);

// Latin-1 / 7-bit text to unpacked GSM codes appended to xout (CR dropped,
// extension characters as 0x1B + code, unmapped bytes as replacechar).
int conv_iso88591_to_gsm(const char *xin, int len, vbuf_t *xout, int replacechar);
int conv_7bit_to_gsm(const char *xin, int len, vbuf_t *xout, int replacechar);
int conv_any_to_gsm(const int32_t *convtable, const int32_t *convtable2, const char *xin, int len, vbuf_t *xout,
                    int replacechar);
// Unpacked GSM codes to Latin-1 appended to xout.
int conv_gsm_to_iso88591(const char *xin, int len, vbuf_t *xout, int replacechar);
