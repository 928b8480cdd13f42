// The HTTP/1.x toolkit: the exchange and response records, the client
// (writing a request, reading its response) and the server side (reading a
// request, authorising it, posted forms and JSON, answering it), with the
// PDU log lines of both.
#pragma once

#include <cstdint>

#include "cookie.h"
#include "deadline.h"
#include "hux.h"
#include "io.h"
#include "pbuf.h"
#include "rfc822.h"
#include "slice.h"
#include "vbuftype.h"

struct QE;
struct url_t;
struct connector_t;
struct connectorchild_t;
struct connectorthread_t;
struct _json_value;

// A body (by Content-Length, in chunks or read to the end) holds at most this many bytes.
constexpr int HTTP_MAX_BODY = 16 * 1024 * 1024;

enum http_method_t : int {
    HTTP_METHOD_UNKNOWN = 0,
    HTTP_METHOD_GET = 1,
    HTTP_METHOD_POST = 2,
    HTTP_METHOD_HEAD = 3,
};

enum http_encoding_t : int {
    HTTP_ENCODING_NONE = 0,
    HTTP_ENCODING_CHUNKED = 1,
};

enum http_contenttype_t : int {
    HTTP_CONTENTTYPE_NONE = -1,
    HTTP_CONTENTTYPE_HTML = 0,
    HTTP_CONTENTTYPE_TEXT = 1,
    HTTP_CONTENTTYPE_MM1 = 2,
    HTTP_CONTENTTYPE_MM1_DELIVERY = 3,
    HTTP_CONTENTTYPE_EAIF = 4,
    HTTP_CONTENTTYPE_MM7 = 5,
    HTTP_CONTENTTYPE_PAP = 6,
    HTTP_CONTENTTYPE_FORMURLENCODED = 7,
    HTTP_CONTENTTYPE_SOAP = 8,
    HTTP_CONTENTTYPE_JSON = 9,
    HTTP_CONTENTTYPE_XML = 10,
    HTTP_CONTENTTYPE_MM1_MESSAGE = 11,
};

enum http_status_t : int {
    HTTP_STATUS_100_CONTINUE = 100,
    HTTP_STATUS_200_OK = 200,
    HTTP_STATUS_201_CREATED = 201,
    HTTP_STATUS_202_ACCEPTED = 202,
    HTTP_STATUS_204_NOCONTENT = 204,
    HTTP_STATUS_302_MOVEDTEMPORARILY = 302,
    HTTP_STATUS_400_BADREQUEST = 400,
    HTTP_STATUS_401_UNAUTHORIZED = 401,
    HTTP_STATUS_402_PAYMENTREQUIRED = 402,
    HTTP_STATUS_403_FORBIDDEN = 403,
    HTTP_STATUS_404_NOTFOUND = 404,
    HTTP_STATUS_406_NOTACCEPTABLE = 406,
    HTTP_STATUS_500_INTERNALSERVERERROR = 500,
    HTTP_STATUS_501_NOTIMPLEMENTED = 501,
    HTTP_STATUS_503_SERVERBUSY = 503,
};

// Reader states kept by the connection working record.
enum http_read_state_t : int {
    HTTP_READ_STATE_READ_REQUEST = 0,
    HTTP_READ_STATE_READ_HEADERS = 1,
    HTTP_READ_STATE_READ_BODY = 2,
};

enum http_read_response_state_t : int {
    HTTP_READ_RESPONSE_STATE_READ_STATUS = 0,
    HTTP_READ_RESPONSE_STATE_READ_HEADERS = 1,
    HTTP_READ_RESPONSE_STATE_READ_BODY = 2,
    HTTP_READ_RESPONSE_STATE_READ_BODY_UNLIMITED = 3,
    HTTP_READ_RESPONSE_STATE_READ_CHUNK_SIZE = 4,
    HTTP_READ_RESPONSE_STATE_READ_CHUNK = 5,
    HTTP_READ_RESPONSE_STATE_READ_NEWLINE_AFTER_CHUNK = 6,
};

// xauth bits of a connector on the server side.
constexpr int HTTP_XAUTH_BASIC = 0x100;   // credentials from the Authorization header
constexpr int HTTP_XAUTH_BEARER = 0x200;  // bearer tokens accepted

// One exchange, client or server side. Lives in its caller (or in the
// connection working record); holds texts with inline storage: not copyable.
struct http_request_t {
    int charset;
    int contentlength;
    int forceclose;
    http_method_t nmethod;
    int protocol;  // 10 HTTP/1.0, 11 HTTP/1.1
    http_contenttype_t request_contenttype;
    http_contenttype_t response_contenttype;
    http_status_t status;
    http_encoding_t transferencoding;
    int willkeepalive;
    int wwwprompt;
    vbuf_t authusername;
    vbuf_t authpassword;
    vbuf_t method;
    vbuf_t remote_host;
    vbuf_t remote_port;
    vbuf_t sep;
    vbuf_t statusline;
    pbuf_t *headers;        // owned rfc822_headerfield_t*
    pbuf_t response_parts;  // owned http_response_part_t*
    vbuf_t auth;            // a whole "Authorization:" line with CR LF, or empty
    vbuf_t bearer;
    vbuf_t client;
    vbuf_t data;
    vbuf_t redirected_to;
    vbuf_t request_headers;  // extra lines, each ended by CR LF
    vbuf_t host;
    vbuf_t statustext;
    vbuf_t url;
    connectorchild_t *cc;
    connectorthread_t *ct;
    cookiejar_t *jar;  // owned
    vbuf_t username;

    http_request_t() = default;
    http_request_t(const http_request_t &) = delete;
    http_request_t &operator=(const http_request_t &) = delete;
};

// One response read by the client; holds texts with inline storage: not copyable.
struct http_response_t {
    int forceclose;
    int protocol;
    int status;  // -1 unparsable, another negative value a failed read
    int contentlength;
    http_encoding_t encoding;
    vbuf_t data;
    slice_t data_slice;
    pbuf_t *headers;   // owned rfc822_headerfield_t*
    cookiejar_t *jar;  // borrowed
    vbuf_t id;
    vbuf_t hlrstatus;
    vbuf_t imsi;
    vbuf_t mcc;
    vbuf_t mnc;
    vbuf_t msc;

    http_response_t() = default;
    http_response_t(const http_response_t &) = delete;
    http_response_t &operator=(const http_response_t &) = delete;
};

struct http_response_part_t {
    int status;
    vbuf_t id;
    vbuf_t text;

    http_response_part_t() = default;
    http_response_part_t(const http_response_part_t &) = delete;
    http_response_part_t &operator=(const http_response_part_t &) = delete;
};

// Argument of the response header callback.
struct httparg_t {
    int contentlength;  // -1 until a Content-Length is seen
    http_response_t *res;
    connectorchild_t *cc;
};

// ---- model ----
void http_request_init(http_request_t *req);
void http_request_clear(http_request_t *req);
void http_request_destroy(http_request_t *req);
void http_response_init(http_response_t *res);
void http_response_clear(http_response_t *res);
void http_response_destroy(http_response_t *res);
http_response_part_t *http_response_part_create();
void http_response_part_free(void *part);

// ---- request parts ----
void http_request_set_url(http_request_t *req, const url_t *url, const connector_t *connector);
void http_request_append_method(const http_request_t *req, vbuf_t *out);
void http_add_contenttype(vbuf_t *out, http_contenttype_t type, http_encoding_t *encoding);
void http_request_add_qe_headers(http_request_t *req, const QE *qe);
// qe_foreach_oh_option callback; arg is the request.
void http_request_append_header(hux_option_t *option, void *arg);
bool http_request_set_auth(http_request_t *req, connector_t *connector, const url_t *url);
bool http_genauth_oauth(http_request_t *req, connector_t *connector);
void http_genauth_basic(http_request_t *req, const connector_t *connector, const url_t *url);
void http_addauth_basic(vbuf_t *out, slice_t username, slice_t password);

// ---- client ----
int http_send_request(const http_request_t *req, FaxData *fd, int forceclose, cookiejar_t *jar);
void http_read_reqresponse(connectorchild_t *cc, FaxData *fd, http_response_t *res, const deadline_t *deadline,
                           cookiejar_t *jar);
void http_read_reqresponse_cc(void *cc, FaxData *fd, http_response_t *res, const deadline_t *deadline,
                              cookiejar_t *jar);
int http_parse_statusline(const connectorchild_t *cc, http_response_t *res, const vbuf_t *line);
// One response header field: 0, or -1 for a Content-Length that cannot be used.
int http_parseheader(const rfc822_headerfield_t *field, httparg_t *arg);
int http_read_content(const connectorchild_t *cc, ZUVSocket *fb, const deadline_t *deadline, int contentlength,
                      http_response_t *res);
int http_read_chunked(const connectorchild_t *cc, ZUVSocket *fb, const deadline_t *deadline, vbuf_t *body);

// ---- server side: reading ----
int http_read_requestline(connectorchild_t *cc, http_request_t *req, int *timedout);
int http_parse_requestline(connectorchild_t *cc, http_request_t *req, slice_t line);
int http_read_headers(http_request_t *req, const deadline_t *deadline);
int http_check_headers(http_request_t *req);
int http_readbody(http_request_t *req, const deadline_t *deadline, FaxData *fd);
// One request header field: 0, or -1 for a Content-Length that cannot be used.
int http_parsereqheader(const rfc822_headerfield_t *field, http_request_t *req);
void http_parse_http_header_content_type(http_request_t *req, slice_t value);
void http_parse_http_header_authorization(http_request_t *req, slice_t value);

// ---- server side: authorisation ----
int http_authorize(connectorchild_t *cc, http_request_t *req, const vbuf_t *username, const vbuf_t *password,
                   const vbuf_t *impersonated, vbuf_t *userbuf, const char *credits_column);
bool http_authorize_bearer(connectorchild_t *cc, http_request_t *req, vbuf_t *userbuf, int *rc);
int http_already_logged_in(connectorchild_t *cc, const vbuf_t *username, const vbuf_t *impersonated, vbuf_t *current);

// ---- server side: posted data ----
struct pdentry_t {
    const hux_kwh_t *key;  // keyword of the field's name, or NULL
    vbuf_t keyname;        // the field's name when it is no keyword
    vbuf_t value;

    pdentry_t() = default;
    pdentry_t(const pdentry_t &) = delete;
    pdentry_t &operator=(const pdentry_t &) = delete;
};

struct postdata_t {
    hux_msgtype_t msgtype;
    pbuf_t dests;    // owned vbuf_t*
    pbuf_t entries;  // owned pdentry_t*
    vbuf_t id;
    vbuf_t sourceaddr;
    vbuf_t username;
    vbuf_t password;
    vbuf_t message;
    vbuf_t impersonated;

    postdata_t() = default;
    postdata_t(const postdata_t &) = delete;
    postdata_t &operator=(const postdata_t &) = delete;
};

typedef void (*postdata_add_t)(void *record, const vbuf_t *key, const char *value, int len);

void postdata_init(postdata_t *pd);
void postdata_destroy(postdata_t *pd);
pdentry_t *pdentry_create();
void pdentry_free(void *entry);
int postdata_parse(const char *text, postdata_add_t add, void *record);
bool postdata_parse_json(const char *bytes, int len, postdata_add_t add, void *record);
void postdata_add(void *record, const vbuf_t *key, const char *value, int len);

// ---- server side: answering ----
int http_send_response(http_request_t *req);
int http_send_response_fb(http_request_t *req, ZUVSocket *fb);
int http_basic_header_fb(http_request_t *req, ZUVSocket *fb);
void http_append_statusline(const http_request_t *req, vbuf_t *out);
void http_err_notimplemented(http_request_t *req);
void http_err_badrequest(http_request_t *req, slice_t message);

// ---- JSON of connector groups ----
struct connectoritem_t {
    int weight;
    connector_t *connector;
};

// members: connectoritem_t*
void http_group_as_json(const vbuf_t *name, const pbuf_t *members, vbuf_t *out);
void json_append_int(vbuf_t *out, const char *key, int value);
void json_close(vbuf_t *out, const char *text);
void json_value_free_ptr(struct _json_value **value);

// ---- PDU log lines ----
// The request body as a PDU log line shows it: while passwords are hidden,
// the PASSWORD values of a posted form or JSON object print as "*".
void http_request_body_for_log(const http_request_t *req, vbuf_t *out);
void http_pdudump(const connectorchild_t *cc, const http_request_t *req, int incoming, int isreply);
void http_logpdu_response(const connectorchild_t *cc, const http_response_t *res);
