// TLS interface without a TLS layer: no session is ever opened.
#include "sslapi.h"

#include <cstdlib>

int ssl_write(void *, const char *, int) { return 0; }

int ssl_read(void *, char *, int) { return 0; }

int ssl_pending(void *) { return 0; }

void ssl_destroy(void *) {}

void *ssl_new(sslinfo_t *, int, int, const char *, vbuf_t *, int *, zuv_func_stop_t, void *) { return nullptr; }

void sslinfo_free(sslinfo_t *) {}

// Never seeded here, so every run draws the same sequence.
long ssl_random() { return random(); }
