// Cookie jar: parsing Set-Cookie and Cookie values, domain rules, expiry
// and the Cookie and Set-Cookie lines written back.
#include "cookie.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <strings.h>

#include "http-util.h"
#include "httptype.h"
#include "log.h"
#include "util.h"

namespace {

using namespace httputil;

// Casts to unsigned char before isspace so that bytes above 127 do not pass a negative value, and
// counts tabs, CR, LF and the like as blanks, not just spaces.
bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// log_calloc zeroes the record, so flags, version and the expiry time vp all start at 0, which
// means no expiry. The caller owns the result until it hands it to cookiejar_add or frees it with
// cookie_free.
cookie_t *cookie_new()
{
    auto *cookie = static_cast<cookie_t *>(log_calloc(1, sizeof(cookie_t), __func__));
    vbuf_init0(&cookie->name);
    vbuf_init0(&cookie->value);
    vbuf_init0(&cookie->domain);
    vbuf_init0(&cookie->path);
    return cookie;
}

// Adapts cookie_free to the void* element signature that pbuf_create takes for the jar's list.
void cookie_free_element(void *cookie) { cookie_free(static_cast<cookie_t *>(cookie)); }

// A decimal number as strtol reads it, held within the range of long.
long decimal_of(std::string_view v)
{
    std::string text(v);
    return strtol(text.c_str(), nullptr, 10);
}

// Predicate for pbuf_removebyfunc_ro; it gets the one clock reading of cookiejar_expire through a
// const void*.
int expired_now(void *cookie, const void *now)
{
    return cookie_isexpired(static_cast<const cookie_t *>(cookie), static_cast<const time_t *>(now));
}

// Puts ';' only between entries, so the first entry has no leading separator: "a=1" then "b" gives
// "a=1;b".
void append_sep(vbuf_t *out, std::string_view text)
{
    if (vbuf_length(out) > 0)
        vbuf_appendbyte(out, ';');
    vbuf_append2(out, text.data(), view_len(text));
}

}  // namespace

cookiejar_t *cookiejar_create()
{
    auto *jar = static_cast<cookiejar_t *>(log_calloc(1, sizeof(cookiejar_t), __func__));
    jar->cookies = pbuf_create(4, 0, cookie_free_element);
    return jar;
}

// A null jar is ignored. Otherwise the cookie list goes with pbuf_free before the record itself is
// released.
void cookiejar_free(cookiejar_t *jar)
{
    if (jar == nullptr)
        return;
    pbuf_free(jar->cookies);
    log_free(jar, __func__);
}

// A null cookie is ignored. Each of the four texts is freed before the record.
void cookie_free(cookie_t *cookie)
{
    if (cookie == nullptr)
        return;
    xlog(LOG_LEVEL_DEBUG2, "%s: Removing cookie %s=%s\n", __func__, vbuf_notnull(&cookie->name),
         vbuf_notnull(&cookie->value));
    vbuf_freeptr(&cookie->name);
    vbuf_freeptr(&cookie->value);
    vbuf_freeptr(&cookie->domain);
    vbuf_freeptr(&cookie->path);
    log_free(cookie, __func__);
}

int cookie_domain_match(slice_t cookiedomain, slice_t host)
{
    std::string_view domain = text_view(cookiedomain);
    std::string_view h = text_view(host);
    if (domain.empty())
        return 0;
    if (domain == h)
        return 1;
    if (h.size() <= domain.size() || h.substr(h.size() - domain.size()) != domain)
        return 0;
    return h.substr(0, h.size() - domain.size()).find('.') == std::string_view::npos ? 1 : 0;
}

// A Domain attribute must start with '.' and have another dot after it. ".com" and "example.com"
// are refused, while ".example.com" goes on to the host match.
int cookie_domainok(slice_t domain, slice_t host)
{
    std::string_view d = text_view(domain);
    xlog(LOG_LEVEL_DEBUG, "%s: request-host=%.*s, Domain=%.*s\n", __func__, static_cast<int>(host.len),
         host.ptr == nullptr ? "" : host.ptr, view_len(d), d.data());
    if (d.empty() || d[0] != '.' || d.find('.', 1) == std::string_view::npos)
        return 0;
    return cookie_domain_match(domain, host);
}

// Returns 1 when the value is stored and 0 when it is refused or the cookie is null. The host is
// used only to vet a Domain value, and a refusal there makes cookieparse drop the whole header
// value.
int cookie_setvalue(cookie_t *cookie, cookie_field_t field, slice_t value, slice_t host)
{
    if (cookie == nullptr)
        return 0;
    std::string_view v = text_view(value);
    switch (field) {
    case COOKIE_NAME: vbuf_set_slice(&cookie->name, value); return 1;
    case COOKIE_VALUE: vbuf_set_slice(&cookie->value, value); return 1;
    case COOKIE_PATH: vbuf_set_slice(&cookie->path, value); return 1;
    case COOKIE_DOMAIN:
        if (!cookie_domainok(value, host)) {
            xlog(LOG_LEVEL_DEBUG, "%s: Invalid domain %.*s for cookie %s from host %.*s\n", __func__, view_len(v),
                 v.data(), vbuf_notnull(&cookie->name), static_cast<int>(host.len),
                 host.ptr == nullptr ? "" : host.ptr);
            return 0;
        }
        vbuf_set_slice(&cookie->domain, value);
        return 1;
    case COOKIE_TTL: {
        // The expiry vp is absolute: with now 1000, Max-Age "60" gives 1060. Text that is not a
        // number reads as 0 and so expires the cookie at once. For 0 or less vp is kept above 0,
        // because a vp of 0 means never expiring. A sum that would pass INT64_MAX saturates
        // instead of wrapping.
        long secs = decimal_of(v);
        time_t now = get_timing_secs();
        // Max-Age 0 or less: expired at once; the jar drops it when adding.
        if (secs <= 0)
            cookie->vp = now > 0 ? now : 1;
        else if (static_cast<int64_t>(secs) > INT64_MAX - static_cast<int64_t>(now))
            cookie->vp = static_cast<time_t>(INT64_MAX);
        else
            cookie->vp = now + secs;
        cookie->flags |= COOKIE_FLAG_EXPIRY;
        xlog(LOG_LEVEL_DEBUG, "%s: Cookie %s=%s is valid for %.*s -> %ld seconds\n", __func__,
             vbuf_notnull(&cookie->name), vbuf_notnull(&cookie->value), view_len(v), v.data(), secs);
        return 1;
    }
    case COOKIE_VERSION: {
        long n = decimal_of(v);
        // Clamps to the int range, because long can be wider than int.
        cookie->version = n > INT_MAX ? INT_MAX : (n < INT_MIN ? INT_MIN : static_cast<int>(n));
        xlog(LOG_LEVEL_DEBUG2, "%s: Cookie %s=%s has version %.*s -> %d\n", __func__, vbuf_notnull(&cookie->name),
             vbuf_notnull(&cookie->value), view_len(v), v.data(), cookie->version);
        return 1;
    }
    // Reached for COOKIE_INVALID. Returning 0 makes store fail and ends the parse.
    default: xlog(LOG_LEVEL_DEBUG, "%s: Cookie value `%.*s' has no field\n", __func__, view_len(v), v.data()); return 0;
    }
}

// Two cookies are the same cookie when domain, path and name all match; the value is not compared.
// A null argument counts as no match.
int cookiecmp(const cookie_t *stored, const cookie_t *cookie)
{
    if (stored == nullptr || cookie == nullptr)
        return 0;
    return vbuf_compare(&stored->domain, &cookie->domain) == 0 && vbuf_compare(&stored->path, &cookie->path) == 0 &&
                   vbuf_compare(&stored->name, &cookie->name) == 0
               ? 1
               : 0;
}

// A vp of 0 marks a cookie without expiry. Otherwise it expires once now reaches vp: with vp 1060,
// a now of 1060 is already expired.
int cookie_isexpired(const cookie_t *cookie, const time_t *now)
{
    if (cookie == nullptr || now == nullptr)
        return 0;
    return cookie->vp > 0 && *now >= cookie->vp ? 1 : 0;
}

// Reads the clock once, so every cookie is judged against the same instant.
void cookiejar_expire(cookiejar_t *jar)
{
    if (jar == nullptr)
        return;
    time_t now = get_timing_secs();
    pbuf_removebyfunc_ro(jar->cookies, expired_now, &now);
}

void cookiejar_remove(cookiejar_t *jar, cookie_t *cookie)
{
    if (jar == nullptr || cookie == nullptr)
        return;
    pbuf_remove(jar->cookies, cookie);
}

// Always takes ownership of cookie. It is freed when the jar is null or the name or value is
// empty, freed after being merged into a stored twin, or else kept in the jar. COOKIE_FLAG_DOMAIN
// marks an explicit Domain so that cookie_format echoes it; without one the request host is used.
// A missing path defaults to the request path up to its last slash, so "/a/b/c" gives "/a/b/". A
// path with no slash leaves it empty, which prefixes every URL.
void cookiejar_add(cookiejar_t *jar, cookie_t *cookie, slice_t host, slice_t path)
{
    if (cookie == nullptr)
        return;
    if (jar == nullptr || vbuf_length(&cookie->name) == 0 || vbuf_length(&cookie->value) == 0) {
        cookie_free(cookie);
        return;
    }
    if (vbuf_length(&cookie->domain) > 0)
        cookie->flags |= COOKIE_FLAG_DOMAIN;
    else
        vbuf_set_slice(&cookie->domain, host);
    if (vbuf_length(&cookie->path) == 0) {
        std::string_view p = text_view(path);
        size_t slash = p.rfind('/');
        if (slash != std::string_view::npos)
            vbuf_set_slice(&cookie->path, view_slice(p.substr(0, slash + 1)));
    }
    xlog(LOG_LEVEL_DEBUG, "%s: Adding cookie %s=%s, domain=%s, path=%s\n", __func__, vbuf_notnull(&cookie->name),
         vbuf_notnull(&cookie->value), vbuf_notnull(&cookie->domain), vbuf_notnull(&cookie->path));

    // On a match only the value, and the expiry if the new cookie carries one, move to the stored
    // record. Its domain flag and Secure or Discard flags stay as they were.
    cookie_t *kept = cookie;
    int n = pbuf_size(jar->cookies);
    for (int i = 0; i < n; i++) {
        auto *stored = static_cast<cookie_t *>(pbuf_getat(jar->cookies, i));
        if (stored == nullptr || !cookiecmp(stored, cookie))
            continue;
        xlog(LOG_LEVEL_DEBUG2, "%s: Updating old cookie.\n", __func__);
        if (cookie->flags & COOKIE_FLAG_EXPIRY) {
            stored->vp = cookie->vp;
            stored->flags |= COOKIE_FLAG_EXPIRY;
        }
        vbuf_set_slice(&stored->value, slice_from_vbuf(&cookie->value));
        cookie_free(cookie);
        kept = stored;
        break;
    }
    // A new cookie goes to the end of the list. Past COOKIEJAR_MAX the one at index 0, the oldest
    // still held, is evicted.
    if (kept == cookie) {
        pbuf_append(jar->cookies, cookie);
        if (pbuf_size(jar->cookies) > COOKIEJAR_MAX)
            cookiejar_remove(jar, static_cast<cookie_t *>(pbuf_getat(jar->cookies, 0)));
    }
    // Checked after merging, so Max-Age=0 on a known name, domain and path deletes the stored
    // cookie.
    time_t now = get_timing_secs();
    if (cookie_isexpired(kept, &now))
        cookiejar_remove(jar, kept);
}

// Walks the header value one character at a time: commas separate cookies and semicolons separate
// attributes. Each finished cookie goes to cookiejar_add. On a syntax error the pending cookie is
// freed and the rest of the value is dropped, but cookies already added stay. For example, `a=1;
// Path=/x, b="2"` yields a with path /x and b with value 2.
void cookieparse(cookiejar_t *jar, const char *value, slice_t host, slice_t path)
{
    if (jar == nullptr || value == nullptr)
        return;
    xlog(LOG_LEVEL_DEBUG2, "%s: parsing `%s'\n", __func__, value);
    const std::string_view s(value);
    cookie_parse_state_t state = BEFORE_NAME;
    cookie_t *cookie = nullptr;
    cookie_field_t field = COOKIE_INVALID;
    bool skip_value = false;  // the value of a Secure or Discard attribute
    size_t start = 0;

    // Returns void, so `return bad(...)` both frees the pending cookie and ends the parse.
    auto bad = [&](const char *what, int place) {
        cookie_free(cookie);
        xlog(LOG_LEVEL_DEBUG, "%s:%d: Bad cookie %s`%s'\n", __func__, place, what, value);
    };
    // A skipped Secure or Discard value always succeeds; anything else succeeds only if
    // cookie_setvalue stores it.
    auto store = [&](std::string_view v) {
        if (skip_value)
            return true;
        return cookie_setvalue(cookie, field, view_slice(v), host) == 1;
    };
    // A cookie that never got a value is freed rather than added.
    auto pending_done = [&]() {
        if (cookie != nullptr && vbuf_length(&cookie->value) > 0)
            cookiejar_add(jar, cookie, host, path);
        else
            cookie_free(cookie);
        cookie = nullptr;
    };

    for (size_t i = 0; i < s.size(); i++) {
        const char c = s[i];
        switch (state) {
        // The cookie left open by a preceding comma is finished here, on the next character.
        // Leading commas and blanks are skipped.
        case BEFORE_NAME:
            if (cookie != nullptr)
                pending_done();
            if (c != ',' && !is_blank(c)) {
                start = i;
                state = READ_NAME;
            }
            break;
        case READ_NAME: {
            if (c != '=' && !is_blank(c))
                break;
            std::string_view name = s.substr(start, i - start);
            cookie = cookie_new();
            skip_value = false;
            // Bounding the size to 8 keeps memcmp within the literal. With it, "$Version" and any
            // shorter leading part of it select the version field and leave the name unset.
            if (name.size() <= 8 && memcmp(name.data(), "$Version", name.size()) == 0) {
                field = COOKIE_VERSION;
            } else {
                vbuf_set_slice(&cookie->name, view_slice(name));
                xlog(LOG_LEVEL_DEBUG, "%s: Got cookie name `%.*s'\n", __func__, view_len(name), name.data());
                field = COOKIE_VALUE;
            }
            // '=' goes straight to the value; a blank first waits in AFTER_NAME for '=', ';' or
            // ','.
            state = c == '=' ? WAIT4VALUE : AFTER_NAME;
            break;
        }
        case AFTER_NAME:
            if (c == ',')
                state = BEFORE_NAME;
            else if (c == ';')
                state = WAIT4ATTRIB;
            else if (c == '=')
                state = WAIT4VALUE;
            else if (!is_blank(c))
                return bad("line: ", 1);
            break;
        // An empty value such as "a=;b" or "a=,b" is a syntax error.
        case WAIT4VALUE:
            if (c == ';' || c == ',')
                return bad("line: ", 2);
            if (c == '"') {
                start = i + 1;
                state = READ_QUOTEDVALUE;
            } else if (!is_blank(c)) {
                start = i;
                state = READ_VALUE;
            }
            break;
        // An unquoted value ends at ';', ',' or a blank; after a blank only WAIT4SEMI's separators
        // may follow.
        case READ_VALUE:
            if (c != ';' && c != ',' && !is_blank(c))
                break;
            if (!store(s.substr(start, i - start)))
                return bad("string ", 3);
            state = c == ',' ? BEFORE_NAME : (c == ';' ? WAIT4ATTRIB : WAIT4SEMI);
            break;
        // The quotes themselves are not stored, and separators inside them are kept. The first '"'
        // closes the value, and an unclosed quote drops the cookie at the end of input.
        case READ_QUOTEDVALUE:
            if (c != '"')
                break;
            xlog(LOG_LEVEL_DEBUG2, "%s: cut %d chars from offset %d\n", __func__, static_cast<int>(i - start),
                 static_cast<int>(start));
            if (!store(s.substr(start, i - start)))
                return bad("string ", 4);
            state = WAIT4SEMI;
            break;
        // A leading '$' is stripped, so "$Path" and "Path" are read alike.
        case WAIT4ATTRIB:
            if (c == ',') {
                state = BEFORE_NAME;
            } else if (!is_blank(c)) {
                start = c == '$' ? i + 1 : i;
                state = READ_ATTRIBNAME;
            }
            break;
        case WAIT4SEMI:
            if (c == ';')
                state = WAIT4ATTRIB;
            else if (c == ',')
                state = BEFORE_NAME;
            else if (!is_blank(c))
                return bad("line: ", 5);
            break;
        // Attribute names match without regard to case. An unknown name replaces the cookie's name
        // and its value the cookie's value: "a=1; b=2" leaves one cookie, b=2.
        case READ_ATTRIBNAME: {
            if (c != ';' && c != ',' && c != '=' && !is_blank(c))
                break;
            std::string_view name = s.substr(start, i - start);
            auto is = [&](const char *attr) {
                return name.size() == strlen(attr) && strncasecmp(name.data(), attr, name.size()) == 0;
            };
            // Secure and Discard only flag the cookie, whatever follows them.
            const bool secure = is("Secure");
            const bool discard = is("Discard");
            if (secure || discard)
                cookie->flags |= secure ? COOKIE_FLAG_SECURE : COOKIE_FLAG_DISCARD;
            if (c == ';' || c == ',') {
                state = c == ';' ? WAIT4ATTRIB : BEFORE_NAME;
                break;
            }
            xlog(LOG_LEVEL_DEBUG2, "%s: checking field %.*s\n", __func__, view_len(name), name.data());
            state = c == '=' ? WAIT4VALUE : AFTER_NAME;
            skip_value = secure || discard;
            if (skip_value)
                field = COOKIE_INVALID;
            else if (is("Domain"))
                field = COOKIE_DOMAIN;
            else if (is("Path"))
                field = COOKIE_PATH;
            else if (is("Max-Age"))
                field = COOKIE_TTL;
            else if (is("Version"))
                field = COOKIE_VERSION;
            else {
                vbuf_set_slice(&cookie->name, view_slice(name));
                xlog(LOG_LEVEL_DEBUG, "%s: Got cookie name `%.*s' (%d)\n", __func__, view_len(name), name.data(),
                     static_cast<int>(start));
                field = COOKIE_VALUE;
            }
            break;
        }
        }
    }

    // At the end of input, only a value running to the end, a finished value or a trailing
    // separator completes the cookie. Any other state frees it.
    switch (state) {
    case READ_VALUE: {
        std::string_view rest = s.substr(start);
        xlog(LOG_LEVEL_DEBUG2, "%s: Saving value %.*s\n", __func__, view_len(rest), rest.data());
        if (!store(rest))
            return bad("string ", 6);
        cookiejar_add(jar, cookie, host, path);
        break;
    }
    case WAIT4ATTRIB:
    case WAIT4SEMI: cookiejar_add(jar, cookie, host, path); break;
    // A cookie ended by a comma at the very end is kept like one that the
    // next name would have closed.
    case BEFORE_NAME: pending_done(); break;
    default: cookie_free(cookie); break;
    }
}

// Appends one cookie to arg's buffers when its domain matches arg->host and its path, with
// surrounding quotes stripped, is a byte prefix of the URL ("/a" also prefixes "/ab"). arg->out 1
// means request Cookie lines and 0 means Set-Cookie replies. Version-0 cookies go to vbuf0 and the
// others to vbuf. Each buffer is created on first use, and the caller destroys both.
void cookie_format(const cookie_t *cookie, cookiearg_t *arg)
{
    if (cookie == nullptr || arg == nullptr)
        return;
    xlog(LOG_LEVEL_DEBUG, "%s:%d: cookiedomain %s, host %.*s\n", __func__, 1, vbuf_notnull(&cookie->domain),
         static_cast<int>(arg->host.len), arg->host.ptr == nullptr ? "" : arg->host.ptr);
    if (!cookie_domain_match(slice_from_vbuf(&cookie->domain), arg->host)) {
        xlog(LOG_LEVEL_DEBUG, "%s: exit at %d\n", __func__, 2);
        return;
    }
    std::string_view cookiepath = text_view(&cookie->path);
    if (cookiepath.size() >= 2 && cookiepath.front() == '"' && cookiepath.back() == '"')
        cookiepath = cookiepath.substr(1, cookiepath.size() - 2);
    std::string_view urlpath = text_view(arg->url);
    if (urlpath.substr(0, cookiepath.size()) != cookiepath) {
        xlog(LOG_LEVEL_DEBUG2, "%s: exit at %d, urlpath=%.*s, cookiepath=%s | %.*s\n", __func__, 3, view_len(urlpath),
             urlpath.data(), vbuf_notnull(&cookie->path), view_len(cookiepath), cookiepath.data());
        return;
    }
    // The client speaks plain TCP: a Secure cookie never goes out.
    if (arg->out == 1 && (cookie->flags & COOKIE_FLAG_SECURE))
        return;

    vbuf_t **target = cookie->version == 0 ? &arg->vbuf0 : &arg->vbuf;
    if (*target == nullptr)
        *target = vbuf_create(0, 0);
    vbuf_t *out = *target;
    append_sep(out, text_view(&cookie->name));
    vbuf_appendbyte(out, '=');
    std::string_view value = text_view(&cookie->value);
    // A value that holds a separator or a blank came quoted and must go out so.
    const bool quote = arg->out == 1 || value.find_first_of(";, \t\r\n\v\f") != std::string_view::npos;
    if (quote)
        vbuf_appendbyte(out, '"');
    vbuf_appendbuf(out, &cookie->value);
    if (quote)
        vbuf_appendbyte(out, '"');
    // Only a Domain given by the sender is echoed; a domain taken from the host is not.
    if (cookie->flags & COOKIE_FLAG_DOMAIN) {
        vbuf_append(out, arg->out == 1 ? ";$Domain=\"" : ";Domain=\"");
        vbuf_appendbuf(out, &cookie->domain);
        vbuf_appendbyte(out, '"');
    }
    // Replies carry the time left rather than the absolute time: with vp 1060 and now 1000,
    // Max-Age=60; once past, 0.
    if (arg->out == 0) {
        vbuf_append(out, ";Version=1");
        if (cookie->flags & COOKIE_FLAG_EXPIRY) {
            time_t now = get_timing_secs();
            vbuf_append(out, ";Max-Age=");
            vbuf_appendint64(out, cookie->vp > now ? static_cast<int64_t>(cookie->vp - now) : 0);
        }
    }
}

namespace {

// Returns how many cookies were looked at, not how many were written.
int format_all(cookiejar_t *jar, cookiearg_t *arg)
{
    int n = pbuf_size(jar->cookies);
    for (int i = 0; i < n; i++)
        cookie_format(static_cast<const cookie_t *>(pbuf_getat(jar->cookies, i)), arg);
    return n;
}

void append_line(vbuf_t *out, const char *head, const vbuf_t *cookies)
{
    vbuf_append(out, head);
    vbuf_appendbuf(out, cookies);
    vbuf_append(out, "\r\n");
}

}  // namespace

// Version-1 cookies share one line that begins with $Version="1", and version-0 cookies share a
// plain Cookie line. Each line ends in CR LF, and nothing is written when no cookie matches.
void cookie_appendformatted(cookiejar_t *jar, const http_request_t *req, vbuf_t *out)
{
    if (jar == nullptr || req == nullptr || out == nullptr)
        return;
    xlog(LOG_LEVEL_DEBUG, "%s: Adding %d cookies for host %s, path %s\n", __func__, pbuf_size(jar->cookies),
         vbuf_notnull(&req->host), vbuf_notnull(&req->url));
    cookiearg_t arg{1, nullptr, nullptr, slice_from_vbuf(&req->host), &req->url};
    format_all(jar, &arg);
    if (vbuf_length(arg.vbuf) > 0)
        append_line(out, "Cookie: $Version=\"1\";", arg.vbuf);
    if (vbuf_length(arg.vbuf0) > 0)
        append_line(out, "Cookie: ", arg.vbuf0);
    vbuf_destroy(arg.vbuf);
    vbuf_destroy(arg.vbuf0);
}

// Strips any port, so "example.com:8080" is matched as "example.com". Writes one Set-Cookie line
// per non-empty buffer, the version-1 buffer first.
void cookie_appendformattedreply(cookiejar_t *jar, const http_request_t *req, vbuf_t *out)
{
    if (jar == nullptr || req == nullptr || out == nullptr || vbuf_length(&req->host) == 0)
        return;
    std::string_view host = text_view(&req->host);
    host = host.substr(0, host.find(':'));
    xlog(LOG_LEVEL_DEBUG, "%s: Adding %d cookies for reply to host %.*s, path %s\n", __func__, pbuf_size(jar->cookies),
         view_len(host), host.data(), vbuf_notnull(&req->url));
    cookiearg_t arg{0, nullptr, nullptr, view_slice(host), &req->url};
    format_all(jar, &arg);
    for (vbuf_t *cookies : {arg.vbuf, arg.vbuf0}) {
        if (vbuf_length(cookies) == 0)
            continue;
        xlog(LOG_LEVEL_DEBUG2, "%s: Adding %s\n", __func__, vbuf_notnull(cookies));
        append_line(out, "Set-Cookie: ", cookies);
    }
    vbuf_destroy(arg.vbuf);
    vbuf_destroy(arg.vbuf0);
}
