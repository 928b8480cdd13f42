// Cookie jar of the HTTP toolkit: Set-Cookie and Cookie values parsed into
// cookies (one per domain, path and name), expiry, and the header lines
// written back for a request or a response.
#pragma once

#include <ctime>

#include "pbuf.h"
#include "slice.h"
#include "vbuftype.h"

struct http_request_t;

// cookie_t.flags
constexpr int COOKIE_FLAG_DISCARD = 1;
constexpr int COOKIE_FLAG_SECURE = 2;
constexpr int COOKIE_FLAG_DOMAIN = 4;  // came with a Domain attribute
constexpr int COOKIE_FLAG_EXPIRY = 8;  // vp holds an expiry

// Holds texts with inline storage: not copyable.
struct cookie_t {
    int version;  // 0: came without a version
    int flags;
    time_t vp;  // expiry on the monotonic clock (get_timing_secs); 0 none
    vbuf_t name;
    vbuf_t value;
    vbuf_t domain;
    vbuf_t path;

    cookie_t() = default;
    cookie_t(const cookie_t &) = delete;
    cookie_t &operator=(const cookie_t &) = delete;
};

// A jar holds at most this many cookies: a peer naming ever new cookies
// (or paths) on a kept-alive connection pushes the oldest out.
constexpr int COOKIEJAR_MAX = 64;

struct cookiejar_t {
    pbuf_t *cookies;  // owned cookie_t*
};

enum cookie_field_t : int {
    COOKIE_INVALID = 0,
    COOKIE_NAME = 1,
    COOKIE_VALUE = 2,
    COOKIE_DOMAIN = 3,
    COOKIE_PATH = 4,
    COOKIE_TTL = 5,
    COOKIE_VERSION = 6,
};

enum cookie_parse_state_t : int {
    BEFORE_NAME = 0,
    READ_NAME = 1,
    AFTER_NAME = 2,
    WAIT4VALUE = 3,
    READ_VALUE = 4,
    READ_QUOTEDVALUE = 5,
    WAIT4ATTRIB = 6,
    WAIT4SEMI = 7,
    READ_ATTRIBNAME = 8,
};

// Argument of cookie_format.
struct cookiearg_t {
    int out;        // 1: a request's Cookie header, 0: a response's Set-Cookie header
    vbuf_t *vbuf0;  // version-0 cookies; created on first use
    vbuf_t *vbuf;   // cookies of version 1 and above; created on first use
    slice_t host;
    const vbuf_t *url;
};

cookiejar_t *cookiejar_create();
void cookiejar_free(cookiejar_t *jar);
void cookie_free(cookie_t *cookie);

void cookieparse(cookiejar_t *jar, const char *value, slice_t host, slice_t path);
int cookie_setvalue(cookie_t *cookie, cookie_field_t field, slice_t value, slice_t host);
int cookie_domainok(slice_t domain, slice_t host);
int cookie_domain_match(slice_t cookiedomain, slice_t host);
// Takes the cookie: it is stored or freed.
void cookiejar_add(cookiejar_t *jar, cookie_t *cookie, slice_t host, slice_t path);
int cookiecmp(const cookie_t *stored, const cookie_t *cookie);
int cookie_isexpired(const cookie_t *cookie, const time_t *now);
void cookiejar_expire(cookiejar_t *jar);
void cookiejar_remove(cookiejar_t *jar, cookie_t *cookie);

void cookie_appendformatted(cookiejar_t *jar, const http_request_t *req, vbuf_t *out);
void cookie_appendformattedreply(cookiejar_t *jar, const http_request_t *req, vbuf_t *out);
void cookie_format(const cookie_t *cookie, cookiearg_t *arg);
