// Handshake server for tls_bench.sh: accepts on 127.0.0.1 (port chosen by
// the system, written to PORTFILE), opens a server session on each
// connection with the TLS layer and closes it once the client is done, one
// connection at a time.
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ssltype.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s KEYFILE PORTFILE\n", argv[0]);
        return 1;
    }
    sslinfo_t *info = ssl_init(argv[1], nullptr, nullptr, 0);
    if (info == nullptr) {
        fprintf(stderr, "%s: cannot load %s\n", argv[0], argv[1]);
        return 1;
    }
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(lfd, 128) != 0 ||
        getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        perror("listen");
        return 1;
    }
    FILE *f = fopen(argv[2], "w");
    if (f == nullptr) {
        perror(argv[2]);
        return 1;
    }
    fprintf(f, "%d\n", ntohs(a.sin_port));
    fclose(f);
    for (;;) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        void *ssl = ssl_new(info, fd, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (ssl != nullptr) {
            // Until the client closes (or a second passes without a byte).
            char buf[4096];
            for (;;) {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 1000) != 1)
                    break;
                int rc = ssl_read(ssl, buf, sizeof buf);
                if (rc == 0 || (rc < 0 && errno != EAGAIN))
                    break;
            }
            ssl_destroy(ssl);
        }
        close(fd);
    }
}
