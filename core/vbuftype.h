// Allocation wrappers, the growable byte buffer vbuf_t and its text encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "slice.h"

// ---- allocation wrappers (funcname is accepted and ignored) ----
void *log_malloc(size_t size, const char *funcname);
void *log_calloc(size_t count, size_t size, const char *funcname);
void *log_realloc(void *ptr, size_t size, const char *funcname);
void log_free(void *ptr, const char *funcname);
// Passes s straight to strlen, so s must not be null.
size_t log_strlen(const char *s, const char *funcname);
char *log_xstrndup(const char *ptr, size_t length, const char *funcname);
// Returns null for a null s; otherwise returns a strdup copy that the caller releases with free.
char *xstrdup(const char *s);
void klv_free(void *ptr);
void klv_free_ptr(void **p);
void free_char_ptr(char **p);

// ---- byte buffer ----
constexpr uint32_t VBUF_EXTERNAL = 0x01;   // storage not owned: never freed, copied out on growth
constexpr uint32_t VBUF_VALUE_SET = 0x02;  // a value (possibly empty) has been set
// Byte count of abuf, the storage a buffer can use without a separate block.
constexpr uint32_t VBUF_INLINE_SIZE = 16;

// Points into its own inline storage, hence not copyable.
struct vbuf_t {
    // Bit set of the VBUF_ constants above.
    uint32_t flags;
    // Bytes in use; the base64 fuzz target aborts unless ptr[len] is a zero byte after decoding.
    uint32_t len;
    uint32_t maxlen;
    // Capacity of ptr in bytes; the vbuf_initbuf calls in version.cpp pass the full size of their
    // 256-byte arrays.
    uint32_t size;
    uint32_t chunksize;
    // Points at abuf, at caller storage given to vbuf_initbuf, or at a separate block.
    char *ptr;
    char abuf[VBUF_INLINE_SIZE];

    vbuf_t() = default;
    // Copying is deleted because a copy's ptr would still point into the source's abuf; vbuf_dup
    // is the way to get a second buffer.
    vbuf_t(const vbuf_t &) = delete;
    vbuf_t &operator=(const vbuf_t &) = delete;
};

// life cycle
void vbuf_init3(vbuf_t *vbuf, int size, int chunksize);
void vbuf_init0(vbuf_t *vbuf);
// Wraps caller storage of size bytes; version.cpp still calls vbuf_freeptr on such a buffer when
// it is done.
void vbuf_initbuf(vbuf_t *vbuf, char *buf, uint32_t size);
void vbuf_init_slice(vbuf_t *vbuf, slice_t slice);
vbuf_t *vbuf_create(int size, int chunksize);
vbuf_t *vbuf_createbuf2(const void *bytes, int n);
vbuf_t *vbuf_createbuf(const char *s);
vbuf_t *vbuf_dup(const vbuf_t *other);
void vbuf_init(vbuf_t *vbuf);
// Releases the buffer's storage but not the struct, which callers keep on the stack; the client
// config fuzz target calls vbuf_init0 afterwards before using the buffer again.
void vbuf_freeptr(vbuf_t *vbuf);
void vbuf_destroy(vbuf_t *vbuf);
char *vbuf_steal(vbuf_t *vbuf);
char *vbuf_strdup(const vbuf_t *vbuf);
char *vbuf_ensuredptr(vbuf_t *vbuf, int n);

// growth: 0 when the room is there, -1 when it would exceed the 32-bit size
int vbuf_ensure(vbuf_t *vbuf, int64_t n);
int vbuf_ensurelen(vbuf_t *vbuf, int64_t total);
void vbuf_setmaxlen(vbuf_t *vbuf, uint32_t maxlen);

// writing; each returns the new length
int vbuf_append2(vbuf_t *vbuf, const void *bytes, int n);
int vbuf_append(vbuf_t *vbuf, const char *s);
int vbuf_append_slice(vbuf_t *vbuf, slice_t slice);
int vbuf_appendbuf(vbuf_t *vbuf, const vbuf_t *other);
int vbuf_appendbyte(vbuf_t *vbuf, int ch);
int vbuf_memset(vbuf_t *vbuf, int ch, int n);
int vbuf_insert2(vbuf_t *vbuf, const void *bytes, int n);
int vbuf_insert(vbuf_t *vbuf, const char *s);
int vbuf_insertbuf(vbuf_t *vbuf, const vbuf_t *other);
int vbuf_replacehead(vbuf_t *vbuf, int oldlen, const vbuf_t *other);
int vbuf_setvbuf(vbuf_t **vbuf, const void *bytes, int n);
int vbuf_set_slice(vbuf_t *vbuf, slice_t slice);

// shortening
int vbuf_truncatehead(vbuf_t *vbuf, int n);
int vbuf_truncate_prefix(vbuf_t *vbuf, const char *prefix);
int vbuf_truncateat(vbuf_t *vbuf, const char *p);
int vbuf_chop(vbuf_t *vbuf, int ch);
int vbuf_chop_all(vbuf_t *vbuf, slice_t set);
int vbuf_tr_d(vbuf_t *vbuf, const char *set);
int vbuf_cuton(vbuf_t *vbuf, int ch);

// reading and converting
int vbuf_length(const vbuf_t *vbuf);
int vbuf_value_set(const vbuf_t *vbuf);
char *vbuf_tostring(const vbuf_t *vbuf);
char *vbuf_notnull(const vbuf_t *vbuf);
char *vbuf_nonempty_string(const vbuf_t *vbuf);
// The slice points into the buffer's own storage, so it stays valid only while that storage is
// unchanged; version_get returns such a slice over the caller's array.
slice_t slice_from_vbuf(const vbuf_t *vbuf);
int vbuf_strcmp(const vbuf_t *vbuf, const char *s);
int vbuf_strncmp(const vbuf_t *vbuf, const char *s, size_t n);
int vbuf_cmp(const vbuf_t *vbuf, slice_t slice);
int vbuf_compare(const vbuf_t *a, const vbuf_t *b);
char *vbuf_tolower(vbuf_t *vbuf);
char *vbuf_toupper(vbuf_t *vbuf);
long vbuf_strtol(const vbuf_t *vbuf, long def, int base);
int vbuf_atoi(const vbuf_t *vbuf, int def);
int64_t vbuf_atoi64(const vbuf_t *vbuf, int64_t def);
int vbuf_gets2(vbuf_t *vbuf, FILE *stream, int keepnewline);
int vbuf_gets(vbuf_t *vbuf, FILE *stream);
int vbuf_readfd(vbuf_t *vbuf, int fd);
int vbuf_readfile(vbuf_t *vbuf, const char *filename);

// ---- text encoders and decoders ----
extern const char basis_hex[17];
// Indexed by any byte value, with one entry for each.
extern const signed char index_hex[256];
// The only writable table in this group.
extern char buf_hex[512];
// The 64 symbols plus the terminating zero.
extern const char basis_64[65];
// Covers only the 128 ASCII codes, so a byte must be checked against that range before lookup.
extern const signed char index_64[128];
extern const char two_digits[201];

void vbuf_init_cache(void);

// hexadecimal
int vbuf_appendhex2(vbuf_t *vbuf, const void *text, int len);
int vbuf_appendhex(vbuf_t *vbuf, const char *text);
int vbuf_append_vbuf_hex(vbuf_t *vbuf, const vbuf_t *data);
int vbuf_append_int_hex(vbuf_t *vbuf, uint64_t val, int len);
int vbuf_init_from_hex(vbuf_t *vbuf, const char *text, int len);
int hex_encode2(char *buf, const void *text, int len);
void hex_encode3(char *buf, const void *text, int len);
int hex_decode_one(const char *in);
int hex_decode2(const char *in, void *out, int len);
int hex_decode(const char *in, void *out);
int valid_hexmessage(const char *text);
char *xitox(unsigned int val, char *buf, int ndigits, int c);

// decimal and amounts
struct amount_t {
    int i;  // whole part
    int d;  // fraction in billionths
};
int vbuf_appendint0(vbuf_t *vbuf, int64_t val, int len);
int vbuf_appendint(vbuf_t *vbuf, int64_t val);
int vbuf_appendint64(vbuf_t *vbuf, int64_t val);
// With i 3 and d 500000000 the amount is 3.5, since d counts billionths.
int vbuf_appendamount(vbuf_t *vbuf, amount_t amount);
int vbuf_append_s_i_s(vbuf_t *vbuf, const char *s1, int64_t i1, const char *s2);
int vbuf_append_s_i_s_i_s(vbuf_t *vbuf, const char *s1, int64_t i1, const char *s2, int64_t i2, const char *s3);
int vbuf_append_human_delta_time(vbuf_t *vbuf, int64_t seconds);
int vbuf_appendtm(vbuf_t *vbuf, const struct tm *tm, int sep);
int vbuf_appendtm_with_timezone(vbuf_t *vbuf, const struct tm *tm, int sep);

// base64
int vbuf_append_base64(vbuf_t *vbuf, slice_t input, int with_newline);
// Emits one base64 group: four symbols made from the three bytes c1, c2 and c3.
int xsoutput64chunk(vbuf_t *outbuf, unsigned char c1, unsigned char c2, unsigned char c3, int pads);
// The base64 fuzz target requires that the decoded length never exceeds input.len, whatever bytes
// the input holds.
int vbuf_append_from_base64(vbuf_t *vbuf, slice_t input);
int char64(int c);

// XML character data
int vbuf_append_cdata_char(vbuf_t *vbuf, int ch);
int vbuf_appendcdata2(vbuf_t *vbuf, const void *ptr, int len);
int vbuf_appendcdata(vbuf_t *vbuf, const char *s);
int vbuf_appendcdatabuf(vbuf_t *vbuf, const vbuf_t *other);

// URL form data
int vbuf_appendurldata2(vbuf_t *vbuf, const void *ptr, int len);
int vbuf_appendurldata(vbuf_t *vbuf, const char *s);
int vbuf_append_vbuf_urldata(vbuf_t *vbuf, const vbuf_t *data);

// quoted-printable
int xtoqp(const void *src, int len, vbuf_t *dest);
int xfromqp(const char *src, vbuf_t *dest, int inheader);

// other appenders
int vbuf_appendescaped2(vbuf_t *vbuf, const void *ptr, int len, int escapechar, const char *badchars);
int vbuf_appendescaped(vbuf_t *vbuf, const char *s, int escapechar, const char *badchars);
int vbuf_append_replacing(vbuf_t *vbuf, slice_t source, slice_t needle, slice_t replacement);
int vbuf_appendbuf_replacing(vbuf_t *vbuf, const vbuf_t *source, slice_t needle, slice_t replacement);
int vbuf_appendstripcr2(vbuf_t *vbuf, slice_t data);
int vbuf_append_lower(vbuf_t *vbuf, const char *ptr, int len);
