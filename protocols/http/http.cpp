// HTTP toolkit: the exchange and response records, content types,
// authorisation headers, and the client (request out, response in).
#include "http.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include <strings.h>

#include "connector.h"
#include "connectorthread.h"
#include "http-util.h"
#include "log.h"
#include "mutex.h"
#include "queuetype.h"
#include "serverhooks.h"
#include "url.h"
#include "zuvdir.h"

namespace {

using namespace httputil;

// Header names are compared by rfc822_headerfield_cmpornull; http_parseheader calls this once per
// branch to choose how each header is handled.
bool key_is(const rfc822_headerfield_t *field, const char *name) { return rfc822_headerfield_cmpornull(field, name); }

// The texts of a request, for the loops of init, clear and destroy.
constexpr vbuf_t http_request_t::*request_texts[] = {
    &http_request_t::authusername,
    &http_request_t::authpassword,
    &http_request_t::method,
    &http_request_t::remote_host,
    &http_request_t::remote_port,
    &http_request_t::sep,
    &http_request_t::statusline,
    &http_request_t::auth,
    &http_request_t::bearer,
    &http_request_t::client,
    &http_request_t::data,
    &http_request_t::redirected_to,
    &http_request_t::request_headers,
    &http_request_t::host,
    &http_request_t::statustext,
    &http_request_t::url,
    &http_request_t::username,
};

// The texts of a response for the same loops; data_slice is not in the list because it only points
// into data, so each of init, clear and destroy resets it separately.
constexpr vbuf_t http_response_t::*response_texts[] = {
    &http_response_t::data, &http_response_t::id,  &http_response_t::hlrstatus, &http_response_t::imsi,
    &http_response_t::mcc,  &http_response_t::mnc, &http_response_t::msc,
};

// The buffer's memory is freed and the buffer is then made empty again, so a destroyed record
// holds no pointer to freed memory.
void release(vbuf_t *v)
{
    vbuf_freeptr(v);
    vbuf_init0(v);
}

// Appends a piece of a body: the buffer doubles, so a long body costs no
// more than a few copies.
void append_piece(vbuf_t *body, const char *piece, int n)
{
    // The sum is taken in 64 bits so that length + n + 1 cannot overflow int; for example, with
    // 3000 bytes held and a 2048-byte piece, vbuf_ensure is asked for max(2048, 3000) = 3000.
    if (static_cast<int64_t>(body->size) < static_cast<int64_t>(vbuf_length(body)) + n + 1)
        vbuf_ensure(body, std::max(n, vbuf_length(body)));
    vbuf_append2(body, piece, n);
}

// The numbers of a request as a new one has them; a fresh record and one made
// ready for the next request start with different content types.
void request_numbers_reset(http_request_t *req, http_contenttype_t request_type, http_contenttype_t response_type)
{
    // -1 marks a charset that has not been set yet.
    req->charset = -1;
    req->contentlength = 0;
    req->forceclose = 0;
    req->nmethod = HTTP_METHOD_UNKNOWN;
    // 11 stands for HTTP/1.1: http_send_request writes " HTTP/1.0" only when protocol is 10, and "
    // HTTP/1.1" otherwise.
    req->protocol = 11;
    req->request_contenttype = request_type;
    req->response_contenttype = response_type;
    // Status 0: no response status has been recorded for this request yet.
    req->status = static_cast<http_status_t>(0);
    req->transferencoding = HTTP_ENCODING_NONE;
    req->willkeepalive = 0;
    req->wwwprompt = 0;
}

// Every working record embeds a request, made ready and released with it.
void ct_request_init(connectorthread_t *ct) { http_request_init(&ct->http_request); }
void ct_request_destroy(connectorthread_t *ct) { http_request_destroy(&ct->http_request); }
// Pairs the embedded request's setup and teardown so that ct_register_part can run both for each
// working record.
constexpr ct_part_t ct_request{ct_request_init, ct_request_destroy};
// Registered as the toolkit is loaded, before any working record is made.
[[maybe_unused]] const bool ct_request_registered = (ct_register_part(&ct_request), true);

}  // namespace

// ---------------------------------------------------------------- records

void http_request_init(http_request_t *req)
{
    if (req == nullptr)
        return;
    // A fresh record has no request content type, so http_add_contenttype writes no Content-Type
    // line for it; responses default to HTML.
    request_numbers_reset(req, HTTP_CONTENTTYPE_NONE, HTTP_CONTENTTYPE_HTML);
    for (auto member : request_texts)
        vbuf_init0(&(req->*member));
    // This has to come after the loop, which has just reset data and request_headers to empty;
    // these two then get starting capacities of 1024 and 256.
    vbuf_init3(&req->data, 1024, 0);
    vbuf_init3(&req->request_headers, 256, 0);
    req->headers = rfc822_headerlist_create();
    // Each stored response part is later freed with http_response_part_free when the list is
    // cleared or destroyed.
    pbuf_init(&req->response_parts, 4, 0, http_response_part_free);
    req->cc = nullptr;
    req->ct = nullptr;
    // The jar starts out null because http_request_destroy passes it to cookiejar_free.
    req->jar = nullptr;
}

// This readies a record already set up by http_request_init for another request. It creates
// nothing, and it leaves cc, ct and jar as they are, while both content types become TEXT.
void http_request_clear(http_request_t *req)
{
    if (req == nullptr)
        return;
    request_numbers_reset(req, HTTP_CONTENTTYPE_TEXT, HTTP_CONTENTTYPE_TEXT);
    for (auto member : request_texts)
        vbuf_init(&(req->*member));
    pbuf_clear(req->headers);
    pbuf_clear(&req->response_parts);
}

void http_request_destroy(http_request_t *req)
{
    if (req == nullptr)
        return;
    // The jar is nulled after it is freed so that a later destroy does not free it a second time.
    cookiejar_free(req->jar);
    req->jar = nullptr;
    for (auto member : request_texts)
        release(&(req->*member));
    // The header list is freed here, not cleared, because only http_request_init creates it.
    pbuf_free_ptr(&req->headers);
    pbuf_destroy(&req->response_parts);
}

void http_response_init(http_response_t *res)
{
    if (res == nullptr)
        return;
    res->forceclose = 0;
    // Responses are taken as HTTP/1.0 until http_parse_statusline reads a version from the status
    // line.
    res->protocol = 10;
    // -1 means no status has been parsed yet; http_read_reqresponse also stores -1 and other
    // negative read codes here on failure.
    res->status = -1;
    res->contentlength = 0;
    res->encoding = HTTP_ENCODING_NONE;
    for (auto member : response_texts)
        vbuf_init0(&(res->*member));
    res->data_slice = slice_t{0, nullptr};
    res->headers = rfc822_headerlist_create();
    res->jar = nullptr;
}

void http_response_clear(http_response_t *res)
{
    if (res == nullptr)
        return;
    res->forceclose = 0;
    res->protocol = 10;
    res->status = -1;
    res->contentlength = 0;
    res->encoding = HTTP_ENCODING_NONE;
    for (auto member : response_texts)
        vbuf_init(&(res->*member));
    res->data_slice = slice_t{0, nullptr};
    // Clearing keeps the header list that http_response_init created; only destroy frees it.
    pbuf_clear(res->headers);
}

void http_response_destroy(http_response_t *res)
{
    if (res == nullptr)
        return;
    for (auto member : response_texts)
        release(&(res->*member));
    // data_slice pointed into data, which has just been released, so it is reset to empty.
    res->data_slice = slice_t{0, nullptr};
    pbuf_free_ptr(&res->headers);
}

http_response_part_t *http_response_part_create()
{
    auto *part = static_cast<http_response_part_t *>(log_calloc(1, sizeof(http_response_part_t), __func__));
    vbuf_init0(&part->id);
    vbuf_init0(&part->text);
    return part;
}

// This has the void * signature so it can serve as the destructor of response_parts; a null part
// is ignored.
void http_response_part_free(void *p)
{
    auto *part = static_cast<http_response_part_t *>(p);
    if (part == nullptr)
        return;
    vbuf_freeptr(&part->id);
    vbuf_freeptr(&part->text);
    log_free(part, __func__);
}

// ---------------------------------------------------------------- request parts

void http_request_set_url(http_request_t *req, const url_t *url, const connector_t *connector)
{
    // Nothing here is cleared first, so host and url are expected to be empty, as they are after
    // init or clear. An explicit url takes precedence over the connector's host and url.
    if (req == nullptr)
        return;
    if (url != nullptr) {
        vbuf_appendbuf(&req->host, &url->host);
        vbuf_appendbuf(&req->url, &url->path);
    } else if (connector != nullptr) {
        vbuf_appendbuf(&req->host, &connector->urlhost);
        vbuf_appendbuf(&req->url, &connector->url);
    }
}

void http_request_append_method(const http_request_t *req, vbuf_t *out)
{
    if (req == nullptr)
        return;
    switch (req->nmethod) {
    // A request whose method was never set goes out as GET.
    case HTTP_METHOD_UNKNOWN:
    case HTTP_METHOD_GET: vbuf_append(out, "GET"); break;
    case HTTP_METHOD_POST: vbuf_append(out, "POST"); break;
    case HTTP_METHOD_HEAD: vbuf_append(out, "HEAD"); break;
    default: break;
    }
}

// HTML, and any type not listed, gets the text/html line; NONE writes nothing. For the multipart,
// MMS, MM7, PAP, SOAP and XML types, a caller that passes an encoding has it forced to NONE.
void http_add_contenttype(vbuf_t *out, http_contenttype_t type, http_encoding_t *encoding)
{
    const char *line = "Content-Type: text/html\r\n";
    bool plain = false;  // the body goes out with a Content-Length
    switch (type) {
    case HTTP_CONTENTTYPE_NONE: return;
    case HTTP_CONTENTTYPE_TEXT: line = "Content-Type: text/plain\r\n"; break;
    case HTTP_CONTENTTYPE_MM1:
    case HTTP_CONTENTTYPE_EAIF:
        line = "Content-Type: application/vnd.wap.multipart.mixed\r\n";
        plain = true;
        break;
    case HTTP_CONTENTTYPE_MM1_DELIVERY:
    case HTTP_CONTENTTYPE_MM1_MESSAGE:
        line = "Content-Type: application/vnd.wap.mms-message\r\n";
        plain = true;
        break;
    case HTTP_CONTENTTYPE_MM7:
        line = "Content-Type: text/xml\r\n";
        plain = true;
        break;
    case HTTP_CONTENTTYPE_PAP:
        line = "Content-Type: application/xml\r\n";
        plain = true;
        break;
    case HTTP_CONTENTTYPE_FORMURLENCODED: line = "Content-Type: application/x-www-form-urlencoded\r\n"; break;
    case HTTP_CONTENTTYPE_SOAP:
    case HTTP_CONTENTTYPE_XML:
        line = "Content-Type: text/xml; charset=UTF-8\r\n";
        plain = true;
        break;
    case HTTP_CONTENTTYPE_JSON: line = "Content-Type: application/json; charset=UTF-8\r\n"; break;
    default: break;
    }
    vbuf_append(out, line);
    if (plain && encoding != nullptr)
        *encoding = HTTP_ENCODING_NONE;
}

// A callback for qe_foreach_oh_option. Only HTTP_HEADERS options that carry text are appended to
// request_headers; all other options are skipped.
void http_request_append_header(hux_option_t *option, void *arg)
{
    auto *req = static_cast<http_request_t *>(arg);
    if (option == nullptr || req == nullptr || option->key != HUX_KEY_HTTP_HEADERS || vbuf_length(&option->vbuf) == 0)
        return;
    vbuf_appendbuf(&req->request_headers, &option->vbuf);
    vbuf_chop_all(&req->request_headers, slice_t{2, "\r\n"});
    // Every appended option ends with CRLF, because http_send_request copies request_headers
    // straight into the header block.
    vbuf_append(&req->request_headers, "\r\n");
}

void http_request_add_qe_headers(http_request_t *req, const QE *qe)
{
    if (req == nullptr)
        return;
    qe_foreach_oh_option(qe, http_request_append_header, req);
}

void http_addauth_basic(vbuf_t *out, slice_t username, slice_t password)
{
    // If the username or the password is empty, out is left exactly as it was.
    if (out == nullptr || username.len == 0 || password.len == 0)
        return;
    vbuf_t pair;
    vbuf_init0(&pair);
    vbuf_append_slice(&pair, username);
    vbuf_appendbyte(&pair, ':');
    vbuf_append_slice(&pair, password);
    // out is emptied and then receives a single line. For example, user "a" and password "b" give
    // the pair "a:b" and the line "Authorization: Basic YTpi\r\n".
    vbuf_init(out);
    vbuf_append(out, "Authorization: Basic ");
    vbuf_append_base64(out, slice_from_vbuf(&pair), 0);
    vbuf_append(out, "\r\n");
    // The plain "user:password" text is wiped before its buffer is freed.
    explicit_bzero(pair.ptr, pair.len);
    vbuf_freeptr(&pair);
}

bool http_genauth_oauth(http_request_t *req, connector_t *connector)
{
    if (req == nullptr || connector == nullptr)
        return false;
    // The token lock stays held until return, so the access token cannot be swapped while it is
    // being copied into auth.
    mutex_guard_t guard(&connector->oauth_token_info.lock);
    const oauth_token_t *token = connector->oauth_token_info.token;
    // When there is no token, auth is left untouched and the caller falls back to Basic.
    if (token == nullptr)
        return false;
    vbuf_init(&req->auth);
    vbuf_append(&req->auth, "Authorization: Bearer ");
    vbuf_appendbuf(&req->auth, &token->access_token);
    vbuf_append(&req->auth, "\r\n");
    return true;
}

void http_genauth_basic(http_request_t *req, const connector_t *connector, const url_t *url)
{
    if (req == nullptr)
        return;
    // The user and the password always come from the same source: first the url's credentials,
    // then the connector's authusername and authpassword, then its default options.
    slice_t user{0, nullptr}, password{0, nullptr};
    if (url != nullptr && vbuf_length(&url->username) > 0) {
        user = slice_from_vbuf(&url->username);
        password = slice_from_vbuf(&url->password);
    } else if (connector != nullptr && vbuf_length(&connector->authusername) > 0) {
        user = slice_from_vbuf(&connector->authusername);
        password = slice_from_vbuf(&connector->authpassword);
    } else if (connector != nullptr) {
        user = hux_oh_get_slice(&connector->oh_default, HUX_KEY_USERNAME);
        password = hux_oh_get_slice(&connector->oh_default, HUX_KEY_PASSWORD);
    }
    http_addauth_basic(&req->auth, user, password);
}

bool http_request_set_auth(http_request_t *req, connector_t *connector, const url_t *url)
{
    // When xauth is zero, no authorisation is added at all.
    if (req == nullptr || connector == nullptr || connector->xauth == 0)
        return false;
    if (!http_genauth_oauth(req, connector))
        http_genauth_basic(req, connector, url);
    // This returns true even if Basic found no credentials and auth stayed as it was.
    return true;
}

// ---------------------------------------------------------------- client

int http_send_request(const http_request_t *req, FaxData *fd, int forceclose, cookiejar_t *jar)
{
    xlog(LOG_LEVEL_DEBUG, "%s: enter\n", __func__);
    if (req == nullptr || fd == nullptr)
        return -1;
    // The request is first built in this stack area; a longer one is handled by the vbuf itself,
    // and vbuf_freeptr at the end releases whatever it used.
    char area[4096];
    vbuf_t buf;
    vbuf_initbuf(&buf, area, sizeof area);
    http_request_append_method(req, &buf);
    vbuf_appendbyte(&buf, ' ');
    vbuf_appendbuf(&buf, &req->url);
    vbuf_append(&buf, req->protocol == 10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    vbuf_append(&buf, "Host: ");
    vbuf_appendbuf(&buf, &req->host);
    vbuf_append(&buf, "\r\n");
    // authat and authend mark where the auth bytes sit in buf, so that the log below can cut them
    // out.
    const int authat = vbuf_length(&buf);
    vbuf_appendbuf(&buf, &req->auth);
    const int authend = vbuf_length(&buf);
    vbuf_appendbuf(&buf, &req->request_headers);
    // Content-Length is sent only when there is a body; an empty body gets no length line.
    if (vbuf_length(&req->data) > 0) {
        vbuf_append(&buf, "Content-Length: ");
        vbuf_appendint(&buf, vbuf_length(&req->data));
        vbuf_append(&buf, "\r\n");
    }
    // A null encoding is passed because the request's transfer encoding is not changed here.
    http_add_contenttype(&buf, req->request_contenttype, nullptr);
    // Connection: close is written only for HTTP/1.1, since the line is skipped when protocol is
    // 10.
    if (forceclose && req->protocol == 11)
        vbuf_append(&buf, "Connection: close\r\n");
    cookie_appendformatted(jar, req, &buf);
    // This blank line ends the header block, and the body follows it directly.
    vbuf_append(&buf, "\r\n");
    vbuf_appendbuf(&buf, &req->data);

    // The credentials never reach the log while passwords are hidden.
    const bool mask = hide_passwords && authend > authat;
    const char *p = vbuf_notnull(&buf);
    // When masking, the log shows the bytes before authat, a placeholder, then the bytes from
    // authend on. With authat 40, authend 80 and a length of 200, that is 40 bytes,
    // "Authorization: *" and 120 bytes.
    xlog(LOG_LEVEL_DEBUG, "%s: buflen=%d, buf=`%.*s%s%.*s'\n", __func__, vbuf_length(&buf), mask ? authat : authend, p,
         mask ? "Authorization: *\r\n" : "", vbuf_length(&buf) - authend, p + authend);
    // The result of fd_write_vbuf is returned unchanged.
    int rc = fd_write_vbuf(fd, &buf);
    xlog(LOG_LEVEL_DEBUG, "%s: exit ret=%d\n", __func__, rc);
    vbuf_freeptr(&buf);
    return rc;
}

// "HTTP/1.1 200 OK" gives protocol 11 and status 200. A line with another start has its code read
// after its first blank, and the version is left as it was.
int http_parse_statusline(const connectorchild_t *cc, http_response_t *res, const vbuf_t *line)
{
    if (res == nullptr)
        return -1;
    std::string_view l = text_view(line);
    size_t pos;
    if (l.substr(0, 8) == "HTTP/1.0" || l.substr(0, 8) == "HTTP/1.1") {
        // The code starts at the tenth byte: a shorter line has none.
        if (l.size() < 10)
            return -1;
        // The eighth byte is the minor version: '0' means 10, and '1' means 11.
        res->protocol = l[7] == '0' ? 10 : 11;
        pos = 9;
    } else {
        pos = l.find_first_of(" \t");
        if (pos == std::string_view::npos)
            return -1;
    }
    while (pos < l.size() && isspace(static_cast<unsigned char>(l[pos])))
        pos++;
    // A line with no digits still returns 0, with status 0.
    long status = 0;
    while (pos < l.size() && l[pos] >= '0' && l[pos] <= '9') {
        // The clamp at INT_MAX keeps a long run of digits from overflowing the status.
        status = std::min<long>(status * 10 + (l[pos] - '0'), INT_MAX);
        pos++;
    }
    res->status = static_cast<int>(status);
    xlog(LOG_LEVEL_DEBUG, "%s: %s len=%d protocol=HTTP/%s status=%d\n", __func__, conn_name(cc), view_len(l),
         res->protocol == 11 ? "1.1" : "1.0", res->status);
    return 0;
}

int http_parseheader(const rfc822_headerfield_t *field, httparg_t *arg)
{
    // A missing argument is not treated as an error, so the headers that follow are still read.
    if (field == nullptr || arg == nullptr || arg->res == nullptr)
        return 0;
    const char *name = conn_name(arg->cc);
    std::string_view value = text_view(&field->value);
    http_response_t *res = arg->res;
    if (key_is(field, "Content-Length")) {
        // "12 " gives 12, while "+5", "0x10", an empty value or anything above HTTP_MAX_BODY gives
        // -1, which aborts the whole response.
        long n = plain_decimal(value, HTTP_MAX_BODY);
        if (n < 0) {
            xlog(LOG_LEVEL_WARNING, "%s: %s unusable Content-Length `%.*s'\n", __func__, name, view_len(value),
                 value.data());
            return -1;
        }
        // If no Content-Length header is present, arg->contentlength keeps the -1 that
        // http_read_reqresponse gives it.
        arg->contentlength = static_cast<int>(n);
    } else if (key_is(field, "Connection")) {
        if (value == "close") {
            xlog(LOG_LEVEL_DEBUG, "%s: %s close\n", __func__, name);
            res->forceclose = 1;
        }
    } else if (key_is(field, "Transfer-Encoding")) {
        // Only a value that is exactly "chunked", in any case, selects chunked reading.
        if (value.size() == 7 && strncasecmp(value.data(), "chunked", 7) == 0) {
            xlog(LOG_LEVEL_DEBUG, "%s: %s chunked\n", __func__, name);
            res->encoding = HTTP_ENCODING_CHUNKED;
        }
    } else if (key_is(field, "WWW-authenticate")) {
        xlog(LOG_LEVEL_INFO, "%s: %s ignored authentication request: %.*s\n", __func__, name, view_len(value),
             value.data());
    } else if (key_is(field, "Set-Cookie") || key_is(field, "Set-Cookie2")) {
        // Without a jar there is nowhere to keep cookies.
        if (res->jar != nullptr) {
            // Cookies are scoped to the connector's full_url host and url path; without a
            // connector both slices stay empty.
            const connector_t *connector = arg->cc != nullptr ? arg->cc->connector : nullptr;
            slice_t host{0, nullptr}, path{0, nullptr};
            if (connector != nullptr) {
                if (connector->full_url != nullptr)
                    host = slice_from_vbuf(&connector->full_url->host);
                path = slice_from_vbuf(&connector->url);
            }
            cookieparse(res->jar, vbuf_notnull(&field->value), host, path);
        }
    } else {
        xlog(LOG_LEVEL_DEBUG2, "%s: %s ignored key `%s' `%.*s'\n", __func__, name, vbuf_notnull(&field->key),
             view_len(value), value.data());
    }
    return 0;
}

// A negative contentlength means read until the peer stops. Any value above HTTP_MAX_BODY is
// refused before anything is read.
int http_read_content(const connectorchild_t *cc, ZUVSocket *fb, const deadline_t *deadline, int contentlength,
                      http_response_t *res)
{
    if (res == nullptr || contentlength > HTTP_MAX_BODY)
        return -1;
    const bool to_end = contentlength < 0;
    // Read to the end: one byte past the cap tells a body that is too long.
    const int want = to_end ? HTTP_MAX_BODY + 1 : contentlength;
    char piece[2048];
    int rc = 0;
    while (vbuf_length(&res->data) < want) {
        // Never past the bytes still wanted: a kept-alive response may follow.
        int room = std::min(static_cast<int>(sizeof piece), want - vbuf_length(&res->data));
        // For example, a 5000-byte body arrives in reads of 2048, 2048 and 904 bytes.
        rc = fb_read_available(fb, piece, room, deadline);
        if (rc <= 0) {
            xlog(LOG_LEVEL_DEBUG2, "%s: %s fb_read_available returned %d, contentlength = %d\n", __func__,
                 conn_name(cc), rc, contentlength);
            // When reading to the end, an error from the read counts as the end of the body, not
            // as a failure.
            if (to_end && rc < 0)
                rc = 0;
            break;
        }
        append_piece(&res->data, piece, rc);
    }
    if (to_end && vbuf_length(&res->data) > HTTP_MAX_BODY) {
        // The byte that told is not kept: a refused body stays within the cap.
        vbuf_truncateat(&res->data, res->data.ptr + HTTP_MAX_BODY);
        xlog(LOG_LEVEL_WARNING, "%s: %s body longer than %d bytes\n", __func__, conn_name(cc), HTTP_MAX_BODY);
        return -1;
    }
    // After a complete fixed-length body, this is the byte count of the last read, which is
    // positive.
    return rc;
}

int http_read_chunked(const connectorchild_t *cc, ZUVSocket *fb, const deadline_t *deadline, vbuf_t *body)
{
    // A line that fills all 2047 bytes is treated as never having ended, so it is rejected.
    constexpr int LINE_MAX_BYTES = 2047;
    char line[2049];
    char piece[2048];
    for (;;) {
        int rc = nread_linet(fb, line, LINE_MAX_BYTES, deadline);
        if (rc <= 0) {
            xlog(LOG_LEVEL_DEBUG2, "%s: nread_linet returned %d, errno %d\n", __func__, rc, errno);
            return rc;
        }
        std::string_view l(line, static_cast<size_t>(rc));
        // Plain hexadecimal digits, then blanks and an extension or nothing;
        // a line that filled the buffer never ended.
        const long room = static_cast<long>(HTTP_MAX_BODY) - vbuf_length(body);
        long size = 0;
        size_t i = 0;
        bool ok = rc < LINE_MAX_BYTES;
        for (; ok && i < l.size() && isxdigit(static_cast<unsigned char>(l[i])); i++) {
            // index_hex supplies each hex digit's value, so "1A; ext" gives 26.
            size = size * 16 + index_hex[static_cast<unsigned char>(l[i])];
            if (size > room)
                ok = false;
        }
        ok = ok && i > 0;
        size_t j = i;
        while (ok && j < l.size() && (l[j] == ' ' || l[j] == '\t'))
            j++;
        // After the digits and any blanks, only the end of the line or ';' is allowed; "1A x" is
        // refused.
        ok = ok && (j == l.size() || l[j] == ';');
        if (!ok) {
            xlog(LOG_LEVEL_WARNING, "%s: %s unusable chunk size `%.*s'\n", __func__, conn_name(cc), view_len(l),
                 l.data());
            return -1;
        }
        xlog(LOG_LEVEL_DEBUG, "%s: %s chunklen=%d `%.*s'\n", __func__, conn_name(cc), static_cast<int>(size),
             view_len(l), l.data());
        // The zero-size chunk ends the body. The loop below only exits through return, so its
        // result is nread_linet's zero or negative code, or -1 once the trailer exceeds
        // RFC822_MAX_HEADER.
        if (size == 0) {
            // The trailer: dropped, but bounded like a header block.
            int total = 0;
            for (;;) {
                rc = nread_linet(fb, line, LINE_MAX_BYTES, deadline);
                if (rc <= 0)
                    return rc;
                total += rc;
                if (total > RFC822_MAX_HEADER)
                    return -1;
            }
        }
        for (long got = 0; got < size;) {
            // Exactly size bytes are read, in pieces of at most 2048, so no bytes of the next
            // chunk are taken.
            int n = static_cast<int>(std::min<long>(static_cast<long>(sizeof piece), size - got));
            rc = fb_read_available(fb, piece, n, deadline);
            if (rc < 0)
                return rc;
            if (rc == 0)
                return -2;
            append_piece(body, piece, rc);
            got += rc;
        }
        // This reads the line end that follows the chunk data; only a negative result stops the
        // loop.
        rc = nread_linet(fb, line, 2048, deadline);
        if (rc < 0)
            return rc;
    }
}

void http_read_reqresponse(connectorchild_t *cc, FaxData *fd, http_response_t *res, const deadline_t *deadline,
                           cookiejar_t *jar)
{
    if (res == nullptr)
        return;
    // Without a socket, the status is -2 and nothing is read.
    ZUVSocket *fb = fd_fb_get(fd);
    if (fb == nullptr) {
        res->status = -2;
        return;
    }
    const char *name = conn_name(cc);
    char area[1024];
    vbuf_t line;
    vbuf_initbuf(&line, area, sizeof area);
    // Every exit from here on goes through done, which releases the line buffer and the socket.
    auto done = [&]() {
        vbuf_freeptr(&line);
        fd_release_ptr(&fb);
    };

    for (;;) {
        // The connector is checked once for each line read while waiting for the status line.
        connector_checkrefresh(cc, 0);
        int rc = rfc822_readline(&line, fb, deadline, RFC822_MAX_HEADER);
        if (rc < 0) {
            xlog(LOG_LEVEL_DEBUG, "%s: %s got error %d from read_line\n", __func__, name, rc);
            res->status = rc;
            return done();
        }
        xlog(LOG_LEVEL_DEBUG2, "%s: %s read first line `%s'\n", __func__, name, vbuf_notnull(&line));
        // An empty line returns 0 and is skipped, so blank lines before the status line are passed
        // over.
        if (rc > 0)
            break;
    }
    if (http_parse_statusline(cc, res, &line) != 0) {
        res->status = -1;
        return done();
    }
    // An HTTP/1.0 response always closes the connection.
    if (res->protocol == 10)
        res->forceclose = 1;
    // The jar must be set before the headers are parsed, because http_parseheader stores
    // Set-Cookie values only when res->jar is set.
    res->jar = jar;

    int rc = rfc822_readheaders(res->headers, fb, deadline);
    if (rc < 0) {
        res->status = rc;
        return done();
    }
    // The -1 content length means unknown until a Content-Length header is seen.
    httparg_t arg{-1, res, cc};
    int n = pbuf_size(res->headers);
    for (int i = 0; i < n; i++) {
        // The first header that fails ends the read with status -1.
        if (http_parseheader(static_cast<const rfc822_headerfield_t *>(pbuf_getat(res->headers, i)), &arg) != 0) {
            res->status = -1;
            return done();
        }
    }
    xlog(LOG_LEVEL_DEBUG, "%s: %s header done, clen=%d, chunked=%s\n", __func__, name, arg.contentlength,
         res->encoding == HTTP_ENCODING_CHUNKED ? "yes" : "no");
    if (res->status == HTTP_STATUS_200_OK)
        connector_readok(cc);

    // There is no body for a zero length, for a 204, or for HTTP/1.0 without a Content-Length.
    if (arg.contentlength == 0 || res->status == HTTP_STATUS_204_NOCONTENT ||
        (res->protocol == 10 && arg.contentlength < 0))
        return done();
    // Chunked encoding takes precedence over any Content-Length that was read.
    if (res->encoding == HTTP_ENCODING_CHUNKED)
        rc = http_read_chunked(cc, fb, deadline, &res->data);
    else
        rc = http_read_content(cc, fb, deadline, arg.contentlength, res);
    // data_slice is set even after a failed read, so it covers whatever part of the body did
    // arrive.
    res->data_slice = slice_from_vbuf(&res->data);
    if (res->data_slice.len > 0)
        xlog(LOG_LEVEL_DEBUG, "%s: %s response=%.*s\n", __func__, name, static_cast<int>(res->data_slice.len),
             res->data_slice.ptr);
    // A negative read code replaces the status from the status line.
    if (rc < 0)
        res->status = rc;
    done();
}

// This takes the connection as void * and passes it on unchanged to http_read_reqresponse.
void http_read_reqresponse_cc(void *cc, FaxData *fd, http_response_t *res, const deadline_t *deadline, cookiejar_t *jar)
{
    http_read_reqresponse(static_cast<connectorchild_t *>(cc), fd, res, deadline, jar);
}
