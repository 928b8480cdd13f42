// Character set codes, Unicode readers and writers, converters between the
// sets, and the recode engine that picks the output encoding of a text.
#pragma once

#include <cstdint>

#include "slice.h"
#include "vbuftype.h"

// Charset codes.
constexpr int CHARSET_UNKNOWN = 0;
constexpr int CHARSET_GSM7 = 1;
constexpr int CHARSET_8BIT = 2;
constexpr int CHARSET_LATIN1 = 3;
constexpr int CHARSET_UCS2 = 4;
constexpr int CHARSET_NUMERIC = 16;
constexpr int CHARSET_UTF8 = 32;

const char *charset_name(int code);
// -1 for an unknown name or a number outside the range of int.
int charcode_parse(const char *text);

// Reader position over UCS-2/UTF-16 or UTF-8 bytes.
struct conv_t {
    int swap;  // 2 byte order unknown, 0 big-endian, 1 little-endian
    const unsigned char *in;
    int pos;
    int len;
};

void conv_init(conv_t *conv, const char *in, int len);
// Next code point, -1 at the end (UTF-8: also at a malformed sequence).
int get_ucs2(conv_t *conv);
int get_utf8(conv_t *conv);

// Reader of unpacked GSM 7-bit codes. Set locking_table, shift_table, msg and
// len, the rest zero; the tables are chosen on the first read.
struct gsm_info_t {
    uint8_t locking_table;
    uint8_t shift_table;
    const unsigned char *msg;
    int i;
    int len;
    const int32_t *locking;
    const int32_t *shift;
};

int get_gsm7(gsm_info_t *info);

typedef void (*ucs2_func_t)(void *obj, int ch);
void ucs2_foreach(const char *in, int len, ucs2_func_t func, void *obj);

// Direct converters; each returns the output's length.
int conv_ucs2_to_utf8(const char *in, int len, vbuf_t *out);
int conv_ucs2_to_latin1(const char *in, int len, vbuf_t *out);
int conv_latin1_to_ucs2(const char *in, int len, vbuf_t *out);
int conv_utf8_to_ucs2(const char *in, int len, vbuf_t *out);
int conv_utf8_to_latin1(const char *in, int len, vbuf_t *out, int replacechar);
int conv_utf8_to_gsm(const char *in, int len, vbuf_t *out, int replacechar);

// Character writers; each returns the buffer's length.
int vbuf_append_utf8(vbuf_t *vbuf, int ch);
int vbuf_append_utf16(vbuf_t *vbuf, uint32_t ch);
int vbuf_append_gsm7(vbuf_t *vbuf, uint32_t ch);
int vbuf_append_json_from_ucs2_char(vbuf_t *vbuf, uint32_t ch);
int vbuf_append_json(vbuf_t *vbuf, slice_t data);
int vbuf_append_vbuf_json(vbuf_t *vbuf, const vbuf_t *data);
int vbuf_append_json_from_ucs2(vbuf_t *vbuf, const char *ptr, int len);
int vbuf_append_ucs2_cdata2(vbuf_t *vbuf, const char *ptr, int len);

int bytes_for_utf8(uint32_t ch);
int bytes_for_utf16(uint32_t ch);

// Converts between charset codes, appending to result; returns its length.
int xstrcharset2(const char *text, int len, int from, int to, vbuf_t *result);
vbuf_t *xstrcharset(const char *text, int len, int from, int to);

// UCS-2 to GSM 7-bit (desired 1) or a one-byte set when every character fits:
// *newmsg (freed by the caller, NUL-terminated) and *newlen; *newmsg NULL and
// 0 returned when it does not shrink, 1 when it does.
int xstrshrink(const char *msg, int len, char **newmsg, int *newlen, int desired, int *newcharcode);

// GSM table masks of the recode engine.
constexpr uint8_t GSM_MASK_LOCKING_DEFAULT = 0x01;
constexpr uint8_t GSM_MASK_LOCKING_TURKISH = 0x02;
constexpr uint8_t GSM_MASK_LOCKING_PORTUGUESE = 0x08;
constexpr uint8_t GSM_MASK_LOCKING = 0x0B;
constexpr uint8_t GSM_MASK_SHIFT_DEFAULT = 0x10;
constexpr uint8_t GSM_MASK_SHIFT_TURKISH = 0x20;
constexpr uint8_t GSM_MASK_SHIFT_SPANISH = 0x40;
constexpr uint8_t GSM_MASK_SHIFT_PORTUGUESE = 0x80;
constexpr uint8_t GSM_MASK_SHIFT = 0xF0;

struct recode_params_t {
    bool use_national_tables;
    uint8_t locking_table;  // tables of a GSM source
    uint8_t shift_table;
    uint32_t allowed_output_encodings;  // hux_encoding_t bits; on return those that fit
    uint8_t nlt_base;                   // on return: tables chosen for GSM output
    uint8_t nlt_secondary;
};

constexpr int ARRAY_SECTION_SIZE = 1024;

struct array_section_t {
    array_section_t *next;
    uint16_t used_len;
    uint32_t values[ARRAY_SECTION_SIZE];
};

// Points into its own storage (first_section), hence not copyable.
struct recode_info_t {
    uint32_t possible_encodings;
    uint8_t locking_table;
    uint8_t shift_table;
    uint8_t main_focus;
    uint8_t secondary_focus;
    uint8_t nlt_base;
    uint8_t nlt_secondary;
    uint32_t utf8_size;
    uint32_t utf16_size;
    vbuf_t vbuf_gsm_char;
    array_section_t *current_section;
    array_section_t first_section;

    recode_info_t() = default;
    recode_info_t(const recode_info_t &) = delete;
    recode_info_t &operator=(const recode_info_t &) = delete;
};

void recode_info_destroy(recode_info_t *info);

// Appends msg in the first allowed encoding that holds it; returns the output
// charset code (1, 3, 4 or 32; 2 for RAW), 0 when none fits (nothing written).
int recode(const unsigned char *msg, int len, int src_charcode, vbuf_t *out, recode_params_t *params);
