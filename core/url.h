// Parsed endpoint addresses with alternatives, and a per-address circuit breaker.
#pragma once

#include <ctime>

#include "mutex.h"
#include "pbuf.h"
#include "slice.h"
#include "vbuftype.h"

struct sslinfo_t;

enum url_circuit_state_t : int {
    URL_CIRCUIT_CLOSED = 0,  // usable
    URL_CIRCUIT_OPEN = 1,    // paused until blocked_until
};

// Bit of url_t.flags: rotate over the alternatives.
constexpr int URL_FLAG_ROUND_ROBIN = 0x01;

// Back-off of the breaker in seconds.
constexpr int URL_BLOCKED_FOR_INITIAL = 10;
constexpr int URL_BLOCKED_FOR_MAX = 300;

// Holds buffers, a pointer array and a lock: not copyable.
struct url_t {
    url_circuit_state_t circuit_state;
    int ssl;      // "https://"
    vbuf_t url;   // the text after the scheme, as given
    vbuf_t host;  // an IPv6 address without its brackets
    vbuf_t port;
    vbuf_t path;  // "/" when none is given
    vbuf_t username;
    vbuf_t password;
    int flags;             // URL_FLAG_ROUND_ROBIN
    int next_alternative;  // changed without the lock
    pbuf_t alternatives;   // owned url_t*
    mutex_t lock;          // guards the breaker fields
    int blocked_for;       // back-off in seconds
    time_t blocked_until;  // monotonic second
    sslinfo_t *sslinfo;    // not owned

    url_t() = default;
    url_t(const url_t &) = delete;
    url_t &operator=(const url_t &) = delete;
};

void url_init0(url_t *url);
bool url_init(url_t *url, slice_t address);
url_t *url_create2(slice_t address);
url_t *url_create(const char *address);
url_t *url_create_from_vbuf(const vbuf_t *address);
url_t *url_create_empty();
url_t *url_dup(const url_t *other);
void url_destroy(url_t *url);
void url_free(url_t *url);
void url_free_ptr(url_t **url);

// func gets the URL (or alternative) and arg; 0 means success.
url_t *url_perform(url_t *url, pbuf_func_find_rw_t func, void *arg);
int url_perform_one(url_t *url, pbuf_func_find_rw_t func, void *arg);

int url_same_endpoint(const url_t *a, const url_t *b);

// Appends an address text with every password replaced by "*", for log lines.
void url_append_masked(vbuf_t *out, slice_t address);
