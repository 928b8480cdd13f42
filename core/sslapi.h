// The TLS interface that the connection handle calls. The TLS layer (linked
// into wiretest) and neutral placeholders (every other program) carry these
// names; without the TLS layer no session is ever opened.
#pragma once

struct vbuf_t;

// TLS context record; only the TLS layer sees its fields.
struct sslinfo_t;

// Asked during long waits (connects, handshakes): non-zero gives up.
typedef int (*zuv_func_stop_t)(void *obj);

int ssl_write(void *arg, const char *buf, int size);
int ssl_read(void *arg, char *buf, int size);
int ssl_pending(void *arg);
void ssl_destroy(void *arg);
// A TLS session on the socket fd (client side when flag is non-zero), or NULL.
void *ssl_new(sslinfo_t *sslinfo, int fd, int flag, const char *host, vbuf_t *tls_and_cipher, int *tls_version,
              zuv_func_stop_t stopfunc, void *obj);
void sslinfo_free(sslinfo_t *obj);
long ssl_random();
