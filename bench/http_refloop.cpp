// The loopback's limit for bench/http_bench.sh: a thread per connection
// that reads whatever arrives and writes a fixed answer, with no HTTP
// parsing at all. Prints its port on standard output.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

int main()
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(listener, 128) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 1;
    printf("%d\n", ntohs(addr.sin_port));
    fflush(stdout);
    static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nOK\n";
    for (;;) {
        int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0)
            continue;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([sock]() {
            char buf[4096];
            while (read(sock, buf, sizeof buf) > 0)
                if (write(sock, answer, sizeof answer - 1) < 0)
                    break;
            close(sock);
        }).detach();
    }
}
