// The HTTP/1.x toolkit over the exchange and response records of
// httptype.h: their life cycle, the client (writing a request, reading its
// response) and the server side (reading a request, authorising it, posted
// forms and JSON, answering it), with the PDU log lines of both.
#pragma once

#include <cstdint>

#include "cookie.h"
#include "deadline.h"
#include "httptype.h"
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

// xauth bits of a connector on the server side.
constexpr int HTTP_XAUTH_BASIC = 0x100;   // credentials from the Authorization header
constexpr int HTTP_XAUTH_BEARER = 0x200;  // bearer tokens accepted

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
