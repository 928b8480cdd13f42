// Temporary copies of the TLS placeholders, so that the configuration library
// links before the TLS layer lands; this file goes when it does.
#include "sslapi.h"

#include <cstdlib>

int ssl_write(void *, const char *, int) { return 0; }

int ssl_read(void *, char *, int) { return 0; }

int ssl_pending(void *) { return 0; }

void ssl_destroy(void *) {}

void *ssl_new(sslinfo_t *, int, int, const char *, vbuf_t *, int *, zuv_func_stop_t, void *) { return nullptr; }

void sslinfo_free(sslinfo_t *) {}

long ssl_random() { return random(); }
