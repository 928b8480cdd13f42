// HTTP toolkit, server side: reading a request line, its header fields and
// its body, interpreting them, deciding authorisation through the server
// hooks, and writing the answer.
#include "http.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include <strings.h>

#include "charset.h"
#include "clock.h"
#include "connector.h"
#include "http-util.h"
#include "log.h"
#include "matcher.h"
#include "periodiclog.h"
#include "serverhooks.h"
#include "url.h"
#include "version.h"
#include "zuvdir.h"

namespace {

// Longest request line read.
constexpr int REQUESTLINE_MAX = 4094;

using namespace httputil;

// Tests for a prefix without regard to case; a text shorter than the prefix fails.
bool istarts(std::string_view a, const char *prefix)
{
    size_t n = strlen(prefix);
    return a.size() >= n && strncasecmp(a.data(), prefix, n) == 0;
}

// A pattern compiled once per thread: a matcher keeps its last match.
struct thread_matcher_t {
    // ok records whether compiling succeeded. get() then returns null, and the destructor skips
    // matcher_destroy, for a pattern that failed.
    regexp_matcher_t matcher;
    bool ok;
    explicit thread_matcher_t(const char *pattern) { ok = matcher_init_regexp(&matcher, pattern) == 0; }
    explicit thread_matcher_t(regexp_matcher_pattern_t pattern) { ok = matcher_init(&matcher, pattern) == 0; }
    ~thread_matcher_t()
    {
        if (ok)
            matcher_destroy(&matcher);
    }
    thread_matcher_t(const thread_matcher_t &) = delete;
    thread_matcher_t &operator=(const thread_matcher_t &) = delete;
    regexp_matcher_t *get() { return ok ? &matcher : nullptr; }
};

regexp_matcher_t *requestline_matcher()
{
    // Three runs of non-blanks separated by blanks, captured as groups 1 to 3: method, target and
    // version.
    thread_local thread_matcher_t m("([^\\s]+)\\s+([^\\s]+)\\s+([^\\s]+)");
    return m.get();
}

// The three words of a request line as the pattern finds them: the first
// three runs of non-blanks, the first at the very start, anything after the
// third ignored. Running the pattern for every request was a sixth of the
// server's own work on a short request.
bool split_requestline(slice_t line, std::string_view words[3])
{
    const char *p = line.ptr;
    const size_t n = line.len;
    size_t i = 0;
    // Example: "GET /a HTTP/1.1" gives GET, /a and HTTP/1.1. " GET /a HTTP/1.1" fails the w == 0
    // test and "GET /a" lacks a third word; both then go to the pattern.
    for (int w = 0; w < 3; w++) {
        const size_t blanks = i;
        while (i < n && matcher_is_space(p[i]))
            i++;
        // Every word after the first needs at least one blank before it.
        if (w > 0 && i == blanks)
            return false;
        if (w == 0 && i > 0)
            return false;
        const size_t start = i;
        while (i < n && !matcher_is_space(p[i]))
            i++;
        // Blanks that run to the end of the line leave an empty word, which means fewer than three
        // words.
        if (i == start)
            return false;
        words[w] = std::string_view(p + start, i - start);
    }
    return true;
}

regexp_matcher_t *contenttype_matcher()
{
    // From its use below: group 1 is the media type before any semicolon, group 3 the text after
    // it.
    thread_local thread_matcher_t m(REGEXP_MATCHER_VALUE_SEMI_REST);
    return m.get();
}

regexp_matcher_t *parameter_matcher()
{
    thread_local thread_matcher_t m(REGEXP_MATCHER_KEY_EQ_VALUE_SEMI_REST);
    return m.get();
}

// Returns a view of the matcher's result buffer for group i, not a copy.
std::string_view result(regexp_matcher_t *m, int i) { return text_view(matcher_result_vbuf(m, i)); }

// The server name of the answers: the connector's SYSTEMTYPE, or the product's.
slice_t server_name(const http_request_t *req)
{
    const connector_t *connector = req->cc != nullptr ? req->cc->connector : nullptr;
    // An empty or absent SYSTEMTYPE, or a request without a connector, falls back to the built-in
    // name with the release.
    slice_t name = connector != nullptr ? hux_oh_get_slice(&connector->oh_default, HUX_KEY_SYSTEMTYPE) : slice_t{};
    return name.len > 0 ? name : view_slice("Zuvanta " ZUV_RELEASE);
}

// The Date value of the answers. It changes once a second, and formatting
// it anew for every answer was a sixth of the server's own work on a short
// request.
void append_date(vbuf_t *out)
{
    // Each thread keeps its own cache, so no lock is taken. cached_len 0 forces formatting on the
    // first call.
    thread_local time_t cached_secs = -1;
    thread_local char cached[64];
    thread_local int cached_len = 0;
    const time_t secs = xgetsecs2(__func__);
    if (secs != cached_secs || cached_len == 0) {
        char area[64];
        vbuf_t text;
        vbuf_initbuf(&text, area, sizeof area);
        smtp_append_date(&text, 0);
        const int len = vbuf_length(&text);
        // Kept only when the second did not turn while it was formatted.
        const bool keep = len > 0 && static_cast<size_t>(len) < sizeof cached && xgetsecs2(__func__) == secs;
        // A text that is not cached still goes out: this answer gets the freshly formatted date,
        // and the next call formats again.
        if (!keep) {
            vbuf_appendbuf(out, &text);
            vbuf_freeptr(&text);
            return;
        }
        memcpy(cached, text.ptr, static_cast<size_t>(len));
        cached_len = len;
        cached_secs = secs;
        vbuf_freeptr(&text);
    }
    // Within the same second, the stored bytes are copied as they are.
    vbuf_append2(out, cached, cached_len);
}

// How the answer's body goes out: chunked unless its content type asks for
// a plain body; HTTP/1.0 clients always get a plain one with its length.
http_encoding_t answer_encoding(const http_request_t *req)
{
    // HTTP/1.0 has no chunked encoding, so the body always goes out with its length.
    if (req->protocol == 10)
        return HTTP_ENCODING_NONE;
    char area[128];
    vbuf_t scratch;
    vbuf_initbuf(&scratch, area, sizeof area);
    http_encoding_t encoding = HTTP_ENCODING_CHUNKED;
    // Only the encoding is wanted, and the content type line written into scratch is thrown away.
    // http_add_contenttype can change encoding from chunked for some types.
    http_add_contenttype(&scratch, req->response_contenttype, &encoding);
    vbuf_freeptr(&scratch);
    return encoding;
}

bool is_secret_key(std::string_view key)
{
    // These headers' values are masked in the debug log while hide_passwords is set.
    return same_nocase(key, "Authorization") || same_nocase(key, "Proxy-Authorization");
}

}  // namespace

// ---------------------------------------------------------------- reading

int http_parse_requestline(connectorchild_t *cc, http_request_t *req, slice_t line)
{
    if (req == nullptr || line.ptr == nullptr)
        return -1;
    std::string_view words[3];
    if (!split_requestline(line, words)) {
        // What the quick split does not take goes through the pattern itself.
        regexp_matcher_t *m = requestline_matcher();
        // Results 1 to 3 are the groups, so fewer than 4 results means a word is missing.
        if (m == nullptr || matcher_match2(m, line.ptr, line.len) < 4)
            return -1;
        for (int i = 0; i < 3; i++)
            words[i] = result(m, i + 1);
    }
    const std::string_view method = words[0], target = words[1], version = words[2];
    if (method.empty() || target.empty() || version.empty())
        return -1;
    req->cc = cc;
    // Any version other than HTTP/1.1 (in any case) counts as HTTP/1.0; e.g. HTTP/2.0 gives 10.
    req->protocol = same_nocase(version, "HTTP/1.1") ? 11 : 10;
    vbuf_append2(&req->url, target.data(), view_len(target));
    if (target.find("://") != std::string_view::npos) {
        url_t url;
        if (url_init(&url, view_slice(target))) {
            xlog(LOG_LEVEL_DEBUG2, "%s: %s request host %s %s\n", __func__, conn_name(cc), vbuf_notnull(&url.host),
                 vbuf_notnull(&url.path));
            vbuf_set_slice(&req->url, slice_from_vbuf(&url.path));
        }
        url_destroy(&url);
    }
    // Method names are compared with case: "get" is an unknown method.
    if (method == "GET") {
        req->nmethod = HTTP_METHOD_GET;
    } else if (method == "POST") {
        req->nmethod = HTTP_METHOD_POST;
    } else if (method == "HEAD") {
        req->nmethod = HTTP_METHOD_HEAD;
    } else {
        req->nmethod = HTTP_METHOD_UNKNOWN;
        // An unknown method's text is kept for the 501 page. Parsing still succeeds, and
        // http_check_headers rejects the request once the headers are read.
        vbuf_set_slice(&req->method, view_slice(method));
    }
    return 0;
}

int http_read_requestline(connectorchild_t *cc, http_request_t *req, int *timedout)
{
    if (timedout != nullptr)
        *timedout = 0;
    const char *name = conn_name(cc);
    xlog(LOG_LEVEL_DEBUG2, "%s: %s enter\n", __func__, name);
    if (cc == nullptr || req == nullptr || cc->connector == nullptr)
        return -1;
    deadline_t overall;
    // idletimeout is multiplied by 10, in the unit in which 10 makes the one-second deadline
    // below. Clamping it to INT_MAX/10 keeps the product within int.
    deadline_init(std::clamp(cc->connector->idletimeout, 0, INT_MAX / 10) * 10, &overall);
    char buf[REQUESTLINE_MAX + 1];
    int have = 0;
    for (;;) {
        deadline_t onesec;
        deadline_init(10, &onesec);
        const int room = REQUESTLINE_MAX - have;
        // Each read waits at most one second and writes after the bytes already held. A line that
        // arrives over several waits is therefore joined in buf.
        int rc = fd_read_line(cc->FD, buf + have, room, &onesec);
        if (rc < 0) {
            // A failed read may still have stored bytes; they are counted up to the first NUL
            // within the room the read had.
            have += static_cast<int>(strnlen(buf + have, static_cast<size_t>(room)));
            // A line still arriving keeps its first bytes; the rest is read on.
            if (rc == -1 && have > 0 && have < REQUESTLINE_MAX && deadline_remains(&overall, nullptr) == 0)
                continue;
            if (rc == -2 || deadline_remains(&overall, nullptr) == 0) {
                xlog(LOG_LEVEL_DEBUG, "%s: %s read line failed with status %d\n", __func__, name, rc);
                if (rc == -1 && timedout != nullptr)
                    *timedout = 1;
            }
            // Every failure returns -1. timedout is set only for a -1 that is logged as a failure.
            return -1;
        }
        // rc equal to room means the buffer filled up without a line end.
        if (rc >= room) {
            // A line that fills the buffer never ended: what follows it must
            // not pass for header lines.
            xlog(LOG_LEVEL_WARNING, "%s: %s request line longer than %d bytes\n", __func__, name, REQUESTLINE_MAX);
            return -1;
        }
        have += rc;
        // A read that adds no bytes leaves have at 0, and the loop reads again.
        if (have > 0)
            break;
    }
    // buf has REQUESTLINE_MAX + 1 bytes, so the terminator always fits.
    buf[have] = 0;
    xlog(LOG_LEVEL_DEBUG, "%s: %s buf=%s\n", __func__, name, buf);
    return http_parse_requestline(cc, req, slice_t{static_cast<uint32_t>(have), buf});
}

int http_read_headers(http_request_t *req, const deadline_t *deadline)
{
    if (req == nullptr)
        return -1;
    // A request whose protocol is still 0 reads no header block and succeeds.
    if (req->protocol == 0)
        return 0;
    ZUVSocket *fb = fd_fb_get(req->cc != nullptr ? req->cc->FD : nullptr);
    if (fb == nullptr)
        return -2;
    // rfc822_readheaders fills req->headers, and the buffered socket is released right after the
    // call.
    int rc = rfc822_readheaders(req->headers, fb, deadline);
    fd_fb_release(fb);
    if (rc >= 0)
        return 0;
    // A peer that is still there learns why it is cut off.
    if (rc != -2) {
        req->forceclose = 1;
        // The 400 page is written before returning, so the caller only has to close.
        http_err_badrequest(req, view_slice("Invalid header block."));
    }
    return rc;
}

void http_parse_http_header_content_type(http_request_t *req, slice_t value)
{
    regexp_matcher_t *m = contenttype_matcher();
    // Without a match that yields at least the type, the header is ignored, and content type and
    // charset stay as they were.
    if (req == nullptr || m == nullptr || matcher_match_slice(m, value) < 2)
        return;
    const char *name = conn_name(req->cc);
    std::string_view type = result(m, 1);
    xlog(LOG_LEVEL_DEBUG2, "%s: %s Content-Type %.*s\n", __func__, name, view_len(type), type.data());
    // JSON and forms are UTF-8 unless a charset parameter says otherwise. An MMS body keeps the
    // charset it had.
    if (same_nocase(type, "application/json")) {
        req->request_contenttype = HTTP_CONTENTTYPE_JSON;
        req->charset = CHARSET_UTF8;
    } else if (same_nocase(type, "application/x-www-form-urlencoded")) {
        req->request_contenttype = HTTP_CONTENTTYPE_FORMURLENCODED;
        req->charset = CHARSET_UTF8;
    } else if (same_nocase(type, "application/vnd.wap.mms-message")) {
        req->request_contenttype = HTTP_CONTENTTYPE_MM1_MESSAGE;
    } else {
        xlog(LOG_LEVEL_DEBUG, "%s: %s Ignored Content-type %.*s\n", __func__, name, view_len(type), type.data());
        // Other types return before their parameters are read, so a charset parameter on them has
        // no effect.
        return;
    }
    std::string rest(result(m, 3));
    regexp_matcher_t *p = parameter_matcher();
    // Each pass takes one key=value parameter and goes on with the text after it, group 4.
    // Example: "; charset=ISO-8859-1" sets the code that charcode_parse returns for that name.
    while (!rest.empty() && p != nullptr && matcher_match2(p, rest.data(), rest.size()) >= 3) {
        std::string_view key = result(p, 1);
        std::string value_text(result(p, 2));
        if (same_nocase(key, "charset")) {
            int code = charcode_parse(value_text.c_str());
            // An unknown charset name falls back to UTF-8 with a warning instead of failing the
            // request.
            if (code < 0) {
                xlog(LOG_LEVEL_WARNING, "%s: %s unknown charset %s, using UTF-8 instead\n", __func__, name,
                     value_text.c_str());
                code = CHARSET_UTF8;
            }
            req->charset = code;
            xlog(LOG_LEVEL_DEBUG2, "%s: %s will interpret content as being in charset %d %s\n", __func__, name, code,
                 charset_name(code));
        }
        rest = std::string(result(p, 4));
    }
}

void http_parse_http_header_authorization(http_request_t *req, slice_t value)
{
    if (req == nullptr)
        return;
    const char *name = conn_name(req->cc);
    std::string_view v = text_view(value);
    // The scheme name is matched without regard to case and must be followed by exactly one blank.
    if (istarts(v, "basic ")) {
        std::string_view raw = v.substr(6);
        vbuf_t decoded;
        vbuf_init0(&decoded);
        vbuf_append_from_base64(&decoded, view_slice(raw));
        std::string_view text = text_view(&decoded);
        // The split is at the first colon, so a password may contain colons: "u:a:b" gives user u
        // and password a:b.
        size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            // With hide_passwords set, both the encoded and the decoded credentials are logged as
            // "*".
            xlog(LOG_LEVEL_WARNING, "%s: %s Badly formatted authentication %.*s / %.*s\n", __func__, name,
                 hide_passwords ? 1 : view_len(raw), hide_passwords ? "*" : raw.data(),
                 hide_passwords ? 1 : view_len(text), hide_passwords ? "*" : text.data());
        } else {
            vbuf_set_slice(&req->authusername, view_slice(text.substr(0, colon)));
            vbuf_set_slice(&req->authpassword, view_slice(text.substr(colon + 1)));
            xlog(LOG_LEVEL_DEBUG, "%s: %s Basic authentication %s / %s\n", __func__, name,
                 vbuf_notnull(&req->authusername), hide_passwords ? "*" : vbuf_notnull(&req->authpassword));
        }
        // The decoded credentials are wiped before their buffer is freed.
        if (decoded.ptr != nullptr)
            explicit_bzero(decoded.ptr, decoded.len);
        vbuf_freeptr(&decoded);
    } else if (istarts(v, "bearer ")) {
        vbuf_set_slice(&req->bearer, view_slice(v.substr(7)));
        // The listed blank and line-end bytes are removed from the token.
        vbuf_tr_d(&req->bearer, " \t\r\n\v\f");
        xlog(LOG_LEVEL_DEBUG, "%s: %s Bearer authentication %s\n", __func__, name,
             hide_passwords ? "*" : vbuf_notnull(&req->bearer));
    } else {
        // An unknown scheme may still carry a secret: only its name is kept then.
        std::string_view shown = v;
        if (hide_passwords) {
            size_t blank = v.find_first_of(" \t");
            shown = v.substr(0, blank);
        }
        vbuf_t text;
        vbuf_init0(&text);
        vbuf_append(&text, "Unknown authentication method `");
        vbuf_append2(&text, shown.data(), view_len(shown));
        if (shown.size() < v.size())
            vbuf_append(&text, " *");
        vbuf_append(&text, "' on connector ");
        const connector_t *connector = req->cc != nullptr ? req->cc->connector : nullptr;
        vbuf_append(&text, connector != nullptr && connector->name != nullptr ? connector->name : "");
        periodic_entry(req->cc, LOG_LEVEL_WARNING, &text);
        vbuf_freeptr(&text);
    }
}

int http_parsereqheader(const rfc822_headerfield_t *field, http_request_t *req)
{
    if (field == nullptr || req == nullptr)
        return 0;
    const char *name = conn_name(req->cc);
    std::string_view key = text_view(&field->key);
    std::string_view value = text_view(&field->value);
    // Authorization values are shown as "*" in the debug line while hide_passwords is set.
    const bool secret = hide_passwords && is_secret_key(key);
    xlog(LOG_LEVEL_DEBUG, "%s: %s parse '%.*s' -> '%.*s'\n", __func__, name, view_len(key), key.data(),
         secret ? 1 : view_len(value), secret ? "*" : value.data());
    if (same_nocase(key, "Host")) {
        vbuf_set_slice(&req->host, view_slice(value));
    } else if (same_nocase(key, "X-Forwarded-For")) {
        vbuf_set_slice(&req->remote_host, view_slice(value));
    } else if (same_nocase(key, "X-Forwarded-SourcePort")) {
        vbuf_set_slice(&req->remote_port, view_slice(value));
    } else if (same_nocase(key, "Transfer-Encoding")) {
        // Only the exact lower-case value chunked is recognised. Any other value leaves the
        // encoding as it was, and http_check_headers refuses it.
        if (value == "chunked")
            req->transferencoding = HTTP_ENCODING_CHUNKED;
    } else if (same_nocase(key, "Content-Length")) {
        // A GET's Content-Length is not parsed, so contentlength keeps its value;
        // http_check_headers closes such connections instead.
        if (req->nmethod == HTTP_METHOD_GET)
            return 0;
        // plain_decimal bounds the value by HTTP_MAX_BODY, and a negative result means it is
        // unusable. The -1 returned then makes http_check_headers refuse the request.
        long n = plain_decimal(value, HTTP_MAX_BODY);
        if (n < 0) {
            xlog(LOG_LEVEL_WARNING, "%s: %s unusable Content-Length '%.*s'\n", __func__, name, view_len(value),
                 value.data());
            return -1;
        }
        req->contentlength = static_cast<int>(n);
    } else if (same_nocase(key, "Connection")) {
        // Only the exact value close forces the connection to close.
        if (value == "close")
            req->forceclose = 1;
    } else if (same_nocase(key, "Content-Type")) {
        http_parse_http_header_content_type(req, slice_from_vbuf(&field->value));
    } else if (same_nocase(key, "Authorization")) {
        http_parse_http_header_authorization(req, slice_from_vbuf(&field->value));
    } else if (same_nocase(key, "Cookie")) {
        // The jar is created at the first Cookie header and then collects the cookies of every
        // later one.
        if (req->jar == nullptr)
            req->jar = cookiejar_create();
        // The default domain: the connector's full URL, else the request's
        // own Host without its port.
        const connector_t *connector = req->cc != nullptr ? req->cc->connector : nullptr;
        std::string_view domain;
        if (connector != nullptr && connector->full_url != nullptr) {
            domain = text_view(&connector->full_url->host);
        } else {
            const rfc822_headerfield_t *host = rfc822_findheaderornull(req->headers, "Host");
            domain = host != nullptr ? text_view(&host->value) : text_view(&req->host);
            // The port is cut off, so "host:8080" becomes "host".
            domain = domain.substr(0, domain.find(':'));
        }
        // The request's URL is given as the path of the parsed cookies.
        cookieparse(req->jar, vbuf_notnull(&field->value), view_slice(domain), slice_from_vbuf(&req->url));
    } else {
        xlog(LOG_LEVEL_DEBUG2, "%s: %s ignoring key '%.*s'\n", __func__, name, view_len(key), key.data());
    }
    return 0;
}

int http_check_headers(http_request_t *req)
{
    if (req == nullptr)
        return -1;
    // All fields are scanned first. The flags then decide the answer in a fixed order: framing
    // errors, method, URI, host.
    bool bad_length = false, has_length = false, has_encoding = false, chunked_only = true;
    bool get_with_body = false;
    int n = pbuf_size(req->headers);
    for (int i = 0; i < n; i++) {
        auto *field = static_cast<const rfc822_headerfield_t *>(pbuf_getat(req->headers, i));
        if (field == nullptr)
            continue;
        std::string_view key = text_view(&field->key);
        if (same_nocase(key, "Content-Length")) {
            has_length = true;
            // On a GET, any Content-Length other than the exact text 0 counts as a body.
            get_with_body = get_with_body || (req->nmethod == HTTP_METHOD_GET && text_view(&field->value) != "0");
        } else if (same_nocase(key, "Transfer-Encoding")) {
            has_encoding = true;
            // Every Transfer-Encoding field must be exactly chunked.
            chunked_only = chunked_only && text_view(&field->value) == "chunked";
        }
        // Each field is applied to req as it is met, and a failing Content-Length does not stop
        // the scan.
        if (http_parsereqheader(field, req) != 0)
            bad_length = true;
    }
    // A body whose length cannot be told apart from the next request ends
    // the connection after the answer.
    if (bad_length || (has_length && has_encoding) || (has_encoding && !chunked_only)) {
        req->forceclose = 1;
        http_err_badrequest(req, view_slice(bad_length ? "Invalid Content-Length." : "Invalid Transfer-Encoding."));
        return -1;
    }
    // A GET keeps no body: its bytes are not read, so they must not be taken
    // for the next request either.
    if (get_with_body)
        req->forceclose = 1;
    // The body of a refused request is never read. Each refusal below with a body closes the
    // connection, so those bytes are not read as a next request.
    const bool has_body = req->contentlength > 0 || req->transferencoding == HTTP_ENCODING_CHUNKED;
    if (req->nmethod == HTTP_METHOD_UNKNOWN) {
        if (has_body)
            req->forceclose = 1;
        // The http_err_ helpers send the error answer themselves; -1 tells the caller to stop.
        http_err_notimplemented(req);
        return -1;
    }
    // The target must be an absolute path once any scheme and host have been removed.
    if (vbuf_length(&req->url) == 0 || req->url.ptr[0] != '/') {
        if (has_body)
            req->forceclose = 1;
        http_err_badrequest(req, view_slice("Invalid URI."));
        return -1;
    }
    // HTTP/1.1 requires a Host header; HTTP/1.0 does not.
    if (req->protocol == 11 && vbuf_length(&req->host) == 0) {
        if (has_body)
            req->forceclose = 1;
        http_err_badrequest(req, view_slice("HTTP/1.1 without hostname."));
        return -1;
    }
    return 0;
}

int http_readbody(http_request_t *req, const deadline_t *deadline, FaxData *fd)
{
    if (req == nullptr)
        return -1;
    // The body buffer is emptied first, so a length of 0 leaves it empty.
    vbuf_init(&req->data);
    const char *name = conn_name(req->cc);
    int rc;
    if (req->transferencoding == HTTP_ENCODING_CHUNKED) {
        ZUVSocket *fb = fd_fb_get(fd);
        // -2 marks a missing socket buffer and sends no page. -1 is a bad chunked body and is
        // answered with 400.
        rc = fb == nullptr ? -2 : http_read_chunked(req->cc, fb, deadline, &req->data);
        fd_release_ptr(&fb);
        if (rc == -1) {
            req->forceclose = 1;
            http_err_badrequest(req, view_slice("Invalid chunked body."));
        }
        if (rc >= 0)
            rc = vbuf_length(&req->data);
    } else {
        if (req->contentlength == 0)
            return 0;
        // A negative or oversized length is refused without an answer.
        if (req->contentlength < 0 || req->contentlength > HTTP_MAX_BODY)
            return -1;
        rc = fd_read_until(fd, &req->data, static_cast<char>(-1), req->contentlength, deadline);
    }
    xlog(LOG_LEVEL_DEBUG2, "%s: %s read %d bytes: %.*s\n", __func__, name, rc, vbuf_length(&req->data),
         vbuf_notnull(&req->data));
    // contentlength is overwritten with the number of bytes read, or with the negative code.
    req->contentlength = rc;
    return rc < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- authorisation

bool http_authorize_bearer(connectorchild_t *cc, http_request_t *req, vbuf_t *userbuf, int *rc)
{
    if (cc == nullptr || req == nullptr || rc == nullptr || cc->connector == nullptr)
        return false;
    // false means bearer does not apply, and the caller goes on to other methods. true means the
    // result in *rc is final.
    if (!(cc->connector->xauth & HTTP_XAUTH_BEARER) || vbuf_length(&req->bearer) == 0)
        return false;
    // A hook that neither finds a user nor sets a code refuses.
    *rc = 1;
    // au_get_oauth_validated may set *rc to its own code when it finds no user.
    accessuser_t *au = au_get_oauth_validated(cc, nullptr, &req->bearer, rc);
    if (au == nullptr)
        return true;
    *rc = 0;
    // On success the token's user becomes the connection's user, and its name is copied to
    // userbuf.
    connector_set_au(cc, au);
    vbuf_t user;
    vbuf_init0(&user);
    connector_get_username(cc, &user);
    if (userbuf != nullptr)
        vbuf_set_slice(userbuf, slice_from_vbuf(&user));
    xlog(LOG_LEVEL_DEBUG, "%s: %s valid access token from user %s client %s\n", __func__, conn_name(cc),
         vbuf_notnull(&user), vbuf_notnull(&req->client));
    vbuf_freeptr(&user);
    return true;
}

int http_already_logged_in(connectorchild_t *cc, const vbuf_t *username, const vbuf_t *impersonated, vbuf_t *current)
{
    vbuf_t user;
    vbuf_init0(&user);
    connector_get_username(cc, &user);
    int match = 0;
    // Without a logged-in user nothing matches. Otherwise impersonated is compared if given, else
    // username; with neither given, any logged-in user matches.
    if (vbuf_length(&user) > 0) {
        if (vbuf_length(impersonated) > 0)
            match = vbuf_compare(&user, impersonated) == 0;
        else if (vbuf_length(username) > 0)
            match = vbuf_compare(&user, username) == 0;
        else
            match = 1;
    }
    if (match && current != nullptr)
        vbuf_set_slice(current, slice_from_vbuf(&user));
    vbuf_freeptr(&user);
    return match;
}

int http_authorize(connectorchild_t *cc, http_request_t *req, const vbuf_t *username, const vbuf_t *password,
                   const vbuf_t *impersonated, vbuf_t *userbuf, const char *credits_column)
{
    if (req == nullptr)
        return 1;
    const int xauth = cc != nullptr && cc->connector != nullptr ? cc->connector->xauth : 0;
    const char *name = conn_name(cc);
    // Code 16 becomes 402 and any other non-zero code 401. wwwprompt asks for a Basic challenge
    // whenever the connector has any xauth bit set.
    auto refused = [&](int code) {
        if (code != 0) {
            if (xauth != 0)
                req->wwwprompt = 1;
            req->status = code == 16 ? HTTP_STATUS_402_PAYMENTREQUIRED : HTTP_STATUS_401_UNAUTHORIZED;
        }
        return code;
    };

    int code = 0;
    // An applicable bearer token decides alone, and no password login follows.
    if (http_authorize_bearer(cc, req, userbuf, &code))
        return refused(code);

    // With Basic enabled, the credentials from the Authorization header replace the username and
    // password arguments.
    if (xauth & HTTP_XAUTH_BASIC) {
        username = &req->authusername;
        password = &req->authpassword;
        xlog(LOG_LEVEL_DEBUG, "%s: %s Trying basic auth user=%s password=%s\n", __func__, name, vbuf_notnull(username),
             hide_passwords ? "*" : vbuf_notnull(password));
    }
    // Every request shows its own credentials; an earlier log-in on the same
    // connection only names the user.
    vbuf_t current;
    vbuf_init0(&current);
    // Only the current user's name is wanted here; the match result is not used.
    http_already_logged_in(cc, username, impersonated, &current);
    // An empty username is refused with code 1, without a login attempt.
    if (vbuf_length(username) == 0)
        code = 1;
    else
        code = accessuser_login2(cc, username, password, impersonated, 8, credits_column);
    // userbuf gets, in this order of preference: the matching earlier user, the impersonated name,
    // or the user the login set.
    if (code == 0 && userbuf != nullptr) {
        if (vbuf_length(&current) > 0) {
            vbuf_set_slice(userbuf, slice_from_vbuf(&current));
        } else if (vbuf_length(impersonated) > 0) {
            vbuf_set_slice(userbuf, slice_from_vbuf(impersonated));
        } else {
            vbuf_init(userbuf);
            // userbuf is emptied before the connection's user name is appended.
            connector_get_username(cc, userbuf);
        }
    }
    vbuf_freeptr(&current);
    return refused(code);
}

// ---------------------------------------------------------------- answering

void http_append_statusline(const http_request_t *req, vbuf_t *out)
{
    if (req == nullptr || out == nullptr)
        return;
    // A custom statusline replaces the reason text, and the status is written with at least three
    // digits.
    if (vbuf_length(&req->statusline) > 0) {
        vbuf_appendint0(out, req->status, 3);
        vbuf_appendbyte(out, ' ');
        vbuf_appendbuf(out, &req->statusline);
        return;
    }
    // Codes not listed get the reason Unknown, e.g. "500 Unknown".
    switch (static_cast<int>(req->status)) {
    case 200: vbuf_append(out, "200 OK"); break;
    case 202: vbuf_append(out, "202 Accepted"); break;
    case 204: vbuf_append(out, "204 No Content"); break;
    case 302: vbuf_append(out, "302 Found or Moved Temporarily"); break;
    case 400: vbuf_append(out, "400 Bad request"); break;
    case 401: vbuf_append(out, "401 Unauthorized"); break;
    case 402: vbuf_append(out, "402 Payment required"); break;
    case 403: vbuf_append(out, "403 Forbidden"); break;
    case 404: vbuf_append(out, "404 Not found"); break;
    case 501: vbuf_append(out, "501 Method not implemented"); break;
    default:
        vbuf_appendint0(out, req->status, 3);
        vbuf_append(out, " Unknown");
        break;
    }
}

namespace {

// The header block of the answer, appended to buf; encoding is the body's
// (answer_encoding).
void append_header_block(http_request_t *req, http_encoding_t encoding, vbuf_t *buf)
{
    const char *name = conn_name(req->cc);
    // The status line says HTTP/1.1 even to HTTP/1.0 clients.
    vbuf_append(buf, "HTTP/1.1 ");
    http_append_statusline(req, buf);
    vbuf_append(buf, "\r\n");
    const slice_t server = server_name(req);
    const int status = static_cast<int>(req->status);
    if (status >= 300 && status <= 399 && vbuf_length(&req->redirected_to) > 0) {
        // CR and LF would end the header line early and start lines of the
        // peer's choosing.
        std::string_view target = text_view(&req->redirected_to);
        vbuf_append(buf, "Location: ");
        for (char c : target)
            if (c != '\r' && c != '\n')
                vbuf_appendbyte(buf, c);
        vbuf_append(buf, "\r\n");
    }
    // wwwprompt 1 gives a Basic challenge whose realm is the server name. Otherwise the toolkit's
    // own scheme name is sent.
    if (status == HTTP_STATUS_401_UNAUTHORIZED) {
        vbuf_append(buf, "WWW-Authenticate: ");
        if (req->wwwprompt == 1) {
            vbuf_append(buf, "Basic realm=\"");
            vbuf_append_slice(buf, server);
            vbuf_append(buf, "\"\r\n");
        } else {
            vbuf_append(buf, "X-KLV-ZUV\r\n");
        }
    }
    // Date and Server are sent only with HTML or plain text bodies.
    if (req->response_contenttype == HTTP_CONTENTTYPE_HTML || req->response_contenttype == HTTP_CONTENTTYPE_TEXT) {
        vbuf_append(buf, "Date: ");
        append_date(buf);
        vbuf_append(buf, "\r\nServer: ");
        vbuf_append_slice(buf, server);
        vbuf_append(buf, "\r\n");
    }
    http_add_contenttype(buf, req->response_contenttype, nullptr);
    // Keep-alive is promised only to HTTP/1.1 clients whose request did not force closing. Only
    // then is the body encoding recorded in the request.
    if (req->protocol == 10 || req->forceclose) {
        vbuf_append(buf, "Connection: close\r\n");
    } else {
        req->willkeepalive = 1;
        req->transferencoding = encoding;
    }
    // The cookies of the request's jar go out as Set-Cookie lines.
    cookie_appendformattedreply(req->jar, req, buf);
    if (status != HTTP_STATUS_204_NOCONTENT) {
        if (encoding == HTTP_ENCODING_CHUNKED) {
            vbuf_append(buf, "Transfer-Encoding: chunked\r\n");
        } else {
            // A SOAP body is converted from Latin-1 to UTF-8 before its length is written, so
            // Content-Length counts the converted bytes. The converted text stays in statustext
            // for the body.
            if (req->response_contenttype == HTTP_CONTENTTYPE_SOAP && vbuf_length(&req->statustext) > 0) {
                vbuf_t utf8;
                vbuf_init0(&utf8);
                xstrcharset2(req->statustext.ptr, vbuf_length(&req->statustext), CHARSET_LATIN1, CHARSET_UTF8, &utf8);
                vbuf_set_slice(&req->statustext, slice_from_vbuf(&utf8));
                vbuf_freeptr(&utf8);
            }
            vbuf_append(buf, "Content-Length: ");
            vbuf_appendint(buf, vbuf_length(&req->statustext));
            vbuf_append(buf, "\r\n");
            if (vbuf_length(&req->statustext) > 0)
                xlog(LOG_LEVEL_DEBUG, "%s: %s have statustext (len=%d) %s\n", "http_basic_header_fb", name,
                     vbuf_length(&req->statustext), vbuf_notnull(&req->statustext));
        }
    }
    // The extra header lines in request_headers are appended unchanged, before the blank line that
    // ends the block.
    if (vbuf_length(&req->request_headers) > 0) {
        xlog(LOG_LEVEL_DEBUG, "%s: %s appending custom header: %s", "http_basic_header_fb", name,
             vbuf_notnull(&req->request_headers));
        vbuf_appendbuf(buf, &req->request_headers);
    }
    vbuf_append(buf, "\r\n");
    xlog(LOG_LEVEL_DEBUG, "%s: %s sending %s\n", "http_basic_header_fb", name, vbuf_notnull(buf));
}

// The answer's body as it goes on the wire, appended to buf.
void append_body(const http_request_t *req, http_encoding_t encoding, vbuf_t *buf)
{
    xlog(LOG_LEVEL_DEBUG2, "%s: %s Textlen=%d, encoding=%d, chunked=%d\n", "http_send_response_fb", conn_name(req->cc),
         vbuf_length(&req->statustext), static_cast<int>(encoding), 1);
    // A plain body goes out as it is, since its length is already in Content-Length.
    if (encoding != HTTP_ENCODING_CHUNKED) {
        vbuf_appendbuf(buf, &req->statustext);
        return;
    }
    int len = vbuf_length(&req->statustext);
    // The whole body is one chunk, followed by the zero-length last chunk; an empty body sends
    // only the last chunk. Example: 300 bytes give a chunk size of hexadecimal 12C.
    if (len > 0) {
        vbuf_append_int_hex(buf, static_cast<unsigned>(len), 0);
        vbuf_append(buf, "\r\n");
        vbuf_appendbuf(buf, &req->statustext);
        vbuf_append(buf, "\r\n");
    }
    vbuf_append(buf, "0\r\n\r\n");
}

}  // namespace

int http_basic_header_fb(http_request_t *req, ZUVSocket *fb)
{
    if (req == nullptr)
        return -1;
    // A request without a protocol version gets nothing written, and 0 is returned.
    if (req->protocol == 0)
        return 0;
    char area[4096];
    vbuf_t buf;
    vbuf_initbuf(&buf, area, sizeof area);
    // Only the header block is written here; the caller sends the body.
    append_header_block(req, answer_encoding(req), &buf);
    int rc = xbwrite_vbuf(fb, &buf);
    vbuf_freeptr(&buf);
    return rc;
}

int http_send_response_fb(http_request_t *req, ZUVSocket *fb)
{
    if (req == nullptr)
        return -1;
    // The answer is logged as an outgoing reply before anything is written.
    http_pdudump(req->cc, req, 0, 1);
    // Header block and body leave in one write: one packet for a small
    // answer, and no wait between the two.
    char area[4096];
    vbuf_t buf;
    vbuf_initbuf(&buf, area, sizeof area);
    const http_encoding_t encoding = answer_encoding(req);
    // A request without a protocol version gets the body only, with no status line or headers.
    if (req->protocol != 0)
        append_header_block(req, encoding, &buf);
    // A 204 carries no body.
    if (req->status != HTTP_STATUS_204_NOCONTENT)
        append_body(req, encoding, &buf);
    // rc is what xbwrite_vbuf returns, or 0 when there is nothing to write.
    int rc = vbuf_length(&buf) > 0 ? xbwrite_vbuf(fb, &buf) : 0;
    vbuf_freeptr(&buf);
    return rc;
}

int http_send_response(http_request_t *req)
{
    // -2 means there is no connection or socket buffer to write to.
    if (req == nullptr || req->cc == nullptr)
        return -2;
    ZUVSocket *fb = fd_fb_get(req->cc->FD);
    if (fb == nullptr)
        return -2;
    int rc = http_send_response_fb(req, fb);
    fd_fb_release(fb);
    return rc;
}

void http_err_notimplemented(http_request_t *req)
{
    if (req == nullptr)
        return;
    req->status = HTTP_STATUS_501_NOTIMPLEMENTED;
    // The page is appended to statustext, after any text that is already there.
    vbuf_append(&req->statustext, "<html><body>Method ");
    // The method is the peer's text: it must not become markup.
    vbuf_appendcdata2(&req->statustext, vbuf_notnull(&req->method), vbuf_length(&req->method));
    vbuf_append(&req->statustext, " not implemented.</body></html>\r\n");
    // The answer is sent at once, and the caller decides what happens to the connection.
    http_send_response(req);
}

void http_err_badrequest(http_request_t *req, slice_t message)
{
    if (req == nullptr)
        return;
    req->status = HTTP_STATUS_400_BADREQUEST;
    vbuf_append(&req->statustext, "<html><body>Bad request.<br>");
    // message goes in without escaping; the callers pass fixed texts.
    vbuf_append_slice(&req->statustext, message);
    vbuf_append(&req->statustext, "</body></html>\r\n");
    http_send_response(req);
}

// ---------------------------------------------------------------- JSON of connector groups

void json_append_int(vbuf_t *out, const char *key, int value)
{
    // The value is written as a JSON string, followed by ", " which json_close later strips.
    vbuf_appendbyte(out, '"');
    vbuf_append(out, key);
    vbuf_append(out, "\":\"");
    vbuf_appendint(out, value);
    vbuf_append(out, "\", ");
}

void json_close(vbuf_t *out, const char *text)
{
    if (out == nullptr)
        return;
    // Trailing commas, blanks and newlines are chopped, so the last member has no separator before
    // the closing text and brace.
    vbuf_chop_all(out, slice_t{3, ",\n "});
    vbuf_append(out, text);
    vbuf_appendbyte(out, '}');
}

void http_group_as_json(const vbuf_t *name, const pbuf_t *members, vbuf_t *out)
{
    if (out == nullptr)
        return;
    // Example: group g with connector c of weight 5 gives ` "g": { "c": { "weight":"5" } },` and a
    // newline. A group without members gives ` "g": { },` and a newline.
    vbuf_append(out, " \"");
    vbuf_append_vbuf_json(out, name);
    vbuf_append(out, "\": {");
    int n = pbuf_size(members);
    for (int i = 0; i < n; i++) {
        auto *item = static_cast<const connectoritem_t *>(pbuf_getat(members, i));
        // Missing items are skipped, and a connector without a name gets the empty name.
        if (item == nullptr)
            continue;
        const char *cname = item->connector != nullptr && item->connector->name != nullptr ? item->connector->name : "";
        vbuf_append(out, " \"");
        vbuf_append_json(out, slice_t{static_cast<uint32_t>(strlen(cname)), cname});
        vbuf_append(out, "\": { ");
        json_append_int(out, "weight", item->weight);
        json_close(out, " ");
        vbuf_appendbyte(out, ',');
    }
    json_close(out, " ");
    // The trailing comma and newline stay, for json_close to chop when the enclosing object is
    // closed.
    vbuf_append(out, ",\n");
}
