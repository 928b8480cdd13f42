// RFC 822 header lists and the Date header value.
#include "rfc822.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <string_view>

#include <strings.h>

#include "log.h"
#include "matcher.h"
#include "util.h"
#include "zuvdir.h"

namespace {

// Reads an RFC 822 header block from a socket and turns it into a list of key and value fields,
// and finds fields in that list by name. rfc822_readheaders reads lines through rfc822_readline
// against a shrinking byte budget and joins folded continuation lines onto the pending field. It
// hands each finished field to add_field, which splits it by hand or falls back to the per-thread
// compiled pattern. The lookups scan the list in arrival order. smtp_append_date formats the
// current time as a Date header value.
constexpr const char *HEADER_PATTERN = "([^:]+):\\s*(.+)";

// The header pattern, compiled once per thread: its matcher keeps the
// texts of its last match, so threads cannot share one.
struct header_matcher_t {
    regexp_matcher_t matcher;
    bool ok;
    header_matcher_t() { ok = matcher_init_regexp(&matcher, HEADER_PATTERN) == 0; }
    ~header_matcher_t()
    {
        if (ok)
            matcher_destroy(&matcher);
    }
    header_matcher_t(const header_matcher_t &) = delete;
    header_matcher_t &operator=(const header_matcher_t &) = delete;
};

regexp_matcher_t *header_matcher()
{
    // One instance per thread, built on the thread's first call; a nullptr result means the
    // pattern did not compile, and rfc822_readheaders then fails with -1.
    thread_local header_matcher_t m;
    return m.ok ? &m.matcher : nullptr;
}

bool starts_blank(const vbuf_t *line)
{
    return vbuf_length(line) > 0 && isspace(static_cast<unsigned char>(line->ptr[0]));
}

void free_field(void *field) { rfc822_headerfield_free(field); }

}  // namespace

rfc822_headerfield_t *rfc822_headerfield_create(slice_t key, slice_t value)
{
    // calloc zeroes the memory, but the two texts still get vbuf_init0 before vbuf_set_slice
    // stores the copies.
    auto *field = static_cast<rfc822_headerfield_t *>(log_calloc(1, sizeof(rfc822_headerfield_t), __func__));
    vbuf_init0(&field->key);
    vbuf_init0(&field->value);
    vbuf_set_slice(&field->key, key);
    vbuf_set_slice(&field->value, value);
    return field;
}

void rfc822_headerfield_free(void *p)
{
    auto *field = static_cast<rfc822_headerfield_t *>(p);
    if (field == nullptr)
        return;
    vbuf_freeptr(&field->key);
    vbuf_freeptr(&field->value);
    log_free(field, __func__);
}

int rfc822_readline(vbuf_t *line, ZUVSocket *fb, const deadline_t *deadline, int room)
{
    vbuf_init(line);
    char piece[1024];
    for (;;) {
        int rc = nread_linet(fb, piece, static_cast<int>(sizeof piece), deadline);
        if (rc < 0)
            return rc;
        // The budget counts the bytes gathered so far plus this piece, so one long line fails as
        // soon as it would pass room, before anything more is appended.
        if (vbuf_length(line) + rc > room)
            return -1;
        vbuf_append2(line, piece, rc);
        // A piece shorter than the buffer means the line ended inside it; a full piece means the
        // line goes on and the loop reads more.
        if (rc < static_cast<int>(sizeof piece))
            return vbuf_length(line);
    }
}

pbuf_t *rfc822_headerlist_create() { return pbuf_create(8, 0, free_field); }

void rfc822_addfield(pbuf_t *list, slice_t key, slice_t value)
{
    if (list == nullptr)
        return;
    // Credentials stay out of the log while passwords are hidden.
    const bool secret = hide_passwords && ((key.len == 13 && strncasecmp(key.ptr, "Authorization", 13) == 0) ||
                                           (key.len == 19 && strncasecmp(key.ptr, "Proxy-Authorization", 19) == 0));
    xlog(LOG_LEVEL_DEBUG, "%s: Adding key `%.*s' value `%.*s'\n", __func__, static_cast<int>(key.len), key.ptr,
         secret ? 1 : static_cast<int>(value.len), secret ? "*" : value.ptr);
    pbuf_append(list, rfc822_headerfield_create(key, value));
}

void rfc822_splitandadd(pbuf_t *list, const vbuf_t *line, regexp_matcher_t *matcher)
{
    int len = vbuf_length(line);
    if (len == 0 || matcher == nullptr)
        return;
    // Fewer than three results means the pattern did not capture both a key and a value, so the
    // line is dropped without an error.
    if (matcher_match2(matcher, line->ptr, static_cast<size_t>(len)) < 3)
        return;
    const vbuf_t *key = matcher_result_vbuf(matcher, 1);
    const vbuf_t *value = matcher_result_vbuf(matcher, 2);
    if (vbuf_length(key) == 0 || vbuf_length(value) == 0)
        return;
    rfc822_addfield(list, slice_from_vbuf(key), slice_from_vbuf(value));
}

namespace {

// Adds a header line as HEADER_PATTERN splits it. The usual line, a key
// before the first colon and after the blanks a value without line feeds,
// is split here: running the pattern cost three times as much as reading
// the line. Any other line goes through the pattern.
void add_field(pbuf_t *list, const vbuf_t *line, regexp_matcher_t *matcher)
{
    const std::string_view text(vbuf_notnull(line), static_cast<size_t>(vbuf_length(line)));
    const size_t colon = text.find(':');
    // Example: "Host:  a.b" gives colon 4 and start 7, so key "Host" and value "a.b". A leading
    // colon, a missing value or a value holding a line feed goes to the pattern instead.
    if (colon != std::string_view::npos && colon > 0) {
        size_t start = colon + 1;
        while (start < text.size() && matcher_is_space(text[start]))
            start++;
        if (start < text.size() && text.find('\n', start) == std::string_view::npos) {
            rfc822_addfield(list, slice_t{static_cast<uint32_t>(colon), text.data()},
                            slice_t{static_cast<uint32_t>(text.size() - start), text.data() + start});
            return;
        }
    }
    rfc822_splitandadd(list, line, matcher);
}

}  // namespace

int rfc822_readheaders(pbuf_t *list, ZUVSocket *fb, const deadline_t *deadline)
{
    if (list == nullptr)
        return -1;
    pbuf_clear(list);
    regexp_matcher_t *matcher = header_matcher();
    if (matcher == nullptr)
        return -1;
    char linearea[1024];
    char fieldarea[1024];
    vbuf_t line, field;
    vbuf_initbuf(&line, linearea, sizeof linearea);
    vbuf_initbuf(&field, fieldarea, sizeof fieldarea);

    int total = 0;
    int rc;
    for (;;) {
        // Each line may use only what the block has left of RFC822_MAX_HEADER, so the whole block
        // stays inside that limit too.
        rc = rfc822_readline(&line, fb, deadline, RFC822_MAX_HEADER - total);
        if (rc < 0)
            break;
        total += rc;
        // A line of at most one byte is the blank line that ends the block, so the pending field
        // is flushed before stopping.
        if (rc <= 1) {
            // The first field goes in only when the next non-folded line or the end arrives. An
            // empty pending field, as on the first pass, adds nothing, because rfc822_splitandadd
            // returns on zero length.
            add_field(list, &field, matcher);
            break;
        }
        // A line that starts with a blank continues the previous field and is appended to it.
        if (starts_blank(&line)) {
            vbuf_appendbuf(&field, &line);
        } else {
            add_field(list, &field, matcher);
            vbuf_set_slice(&field, slice_from_vbuf(&line));
        }
    }
    vbuf_freeptr(&line);
    vbuf_freeptr(&field);
    if (rc < 0) {
        // A failed read leaves no partial list, so callers never see half of a header block.
        pbuf_clear(list);
        return rc;
    }
    return pbuf_size(list);
}

int rfc822_headerfield_cmp(const rfc822_headerfield_t *field, const char *name)
{
    if (field == nullptr || name == nullptr)
        return 0;
    size_t n = strlen(name);
    // An exact, case-sensitive match of the whole key.
    return static_cast<size_t>(vbuf_length(&field->key)) == n && memcmp(field->key.ptr, name, n) == 0 ? 1 : 0;
}

int rfc822_headerfield_cmpornull(const rfc822_headerfield_t *field, const char *name)
{
    if (field == nullptr)
        return 0;
    // A null or empty name matches any field, so rfc822_findheaderornull then returns the first
    // field. Otherwise the match is the whole key, ignoring case.
    if (name == nullptr || name[0] == 0)
        return 1;
    size_t n = strlen(name);
    return static_cast<size_t>(vbuf_length(&field->key)) == n && strncasecmp(field->key.ptr, name, n) == 0 ? 1 : 0;
}

namespace {

template <typename Cmp>
rfc822_headerfield_t *find_field(const pbuf_t *list, const char *name, Cmp cmp)
{
    int n = pbuf_size(list);
    for (int i = 0; i < n; i++) {
        auto *field = static_cast<rfc822_headerfield_t *>(pbuf_getat(list, i));
        if (cmp(field, name))
            return field;
    }
    return nullptr;
}

}  // namespace

rfc822_headerfield_t *rfc822_findheader(const pbuf_t *list, const char *name)
{
    if (list == nullptr || name == nullptr)
        return nullptr;
    return find_field(list, name, rfc822_headerfield_cmp);
}

rfc822_headerfield_t *rfc822_findheaderornull(const pbuf_t *list, const char *name)
{
    if (list == nullptr)
        return nullptr;
    return find_field(list, name, rfc822_headerfield_cmpornull);
}

void smtp_append_date(vbuf_t *out, int local)
{
    static constexpr const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    if (out == nullptr)
        return;
    time_t now = xgetsecs2(__func__);
    struct tm tm;
    if ((local ? localtime_r(&now, &tm) : gmtime_r(&now, &tm)) == nullptr)
        return;
    char text[64];
    // The modulo keeps the weekday and month indexes inside their tables.
    int n = snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d", days[tm.tm_wday % 7], tm.tm_mday,
                     mon[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    vbuf_append2(out, text, n);
    if (!local) {
        vbuf_append(out, " GMT");
        return;
    }
    // Local time carries its own offset: " GMT" would be false.
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    if (off < 0)
        off = -off;
    // Example: off -19800 gives sign '-', 19800/3600 = 5 hours and (19800/60)%60 = 30 minutes, so
    // " -0530".
    n = snprintf(text, sizeof text, " %c%02ld%02ld", sign, off / 3600, (off / 60) % 60);
    vbuf_append2(out, text, n);
}
