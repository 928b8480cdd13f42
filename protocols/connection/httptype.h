// The HTTP records: one exchange (client or server side), one response read
// by the client and one part of a response, with the enumerations they
// carry, as the toolkit and the connection working record hold them.
#pragma once

#include "pbuf.h"
#include "slice.h"
#include "vbuftype.h"

struct connectorchild_t;
struct connectorthread_t;
struct cookiejar_t;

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
