// HUX helper for bench/zuvsend_bench.sh.
//
//   zuvsend_huxsink server PORTFILE
//     Listens on 127.0.0.1 (a free port, written to PORTFILE), serves one
//     connection: LOGON, BEGINBATCH, ENDBATCH and LOGOFF get "040:0", every
//     other frame is counted and discarded. Prints the frame count at the end.
//   zuvsend_huxsink writer PORT BATCHFILE
//     The loopback's limit for the same work: encodes every line of the batch
//     file as a SENDMESSAGE frame beforehand, then writes them one write per
//     frame, sends ENDBATCH and waits for its reply. Prints the seconds taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string frame(int op, const std::string &lines)
{
    char head[8];
    snprintf(head, sizeof head, "\x02%03d\n", op);
    return head + lines + "\x03";
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int server(const char *portfile)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(ls, 4) != 0)
        return 2;
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len);
    std::string tmp = std::string(portfile) + ".tmp";
    FILE *fp = fopen(tmp.c_str(), "w");
    fprintf(fp, "%d\n", ntohs(a.sin_port));
    fclose(fp);
    rename(tmp.c_str(), portfile);

    int fd = accept(ls, nullptr, nullptr);
    if (fd < 0)
        return 2;
    std::vector<char> buf(1 << 18);
    std::string pending;
    long frames = 0, discarded = 0;
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0) {
        const char *p = buf.data();
        const char *end = p + n;
        while (p < end) {
            const char *etx = static_cast<const char *>(memchr(p, 0x03, end - p));
            if (etx == nullptr) {
                pending.append(p, end);
                break;
            }
            // Only the header of a frame matters here.
            if (pending.size() < 4)
                pending.append(p, std::min<size_t>(etx - p, 4));
            int op = pending.size() >= 4 ? atoi(pending.substr(1, 3).c_str()) : -1;
            pending.clear();
            frames++;
            if (op == 1 || op == 3 || op == 4 || op == 5) {
                std::string r = frame(op + 100, "040:0\n");
                write_all(fd, r.data(), r.size());
            } else {
                discarded++;
            }
            p = etx + 1;
        }
    }
    close(fd);
    close(ls);
    printf("%ld frames, %ld discarded\n", frames, discarded);
    return 0;
}

int writer(int port, const char *batchfile)
{
    static const char hex[] = "0123456789ABCDEF";
    std::ifstream in(batchfile);
    std::vector<std::string> frames;
    std::string line;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        std::string body = "008:" + line.substr(0, sp) + "\n016:";
        for (size_t i = sp + 1; i < line.size(); i++) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            body += hex[c >> 4];
            body += hex[c & 15];
        }
        frames.push_back(frame(2, body + "\n"));
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The gateway clients' connections set TCP_NODELAY, so every frame is its
    // own segment; the reference must pay the same, or Nagle's coalescing
    // makes it a different limit. NODELAY=0 shows the coalesced figure.
    const char *nd = getenv("NODELAY");
    int one = (nd != nullptr && strcmp(nd, "0") == 0) ? 0 : 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return 2;
    auto t0 = std::chrono::steady_clock::now();
    for (const auto &f : frames)
        if (!write_all(fd, f.data(), f.size()))
            return 2;
    std::string end = frame(5, "");
    write_all(fd, end.data(), end.size());
    char c;
    while (read(fd, &c, 1) == 1 && c != 0x03) {
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(fd);
    printf("%.3f\n", secs);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "server") == 0)
        return server(argv[2]);
    if (argc == 4 && strcmp(argv[1], "writer") == 0)
        return writer(atoi(argv[2]), argv[3]);
    fprintf(stderr, "usage: zuvsend_huxsink server PORTFILE | writer PORT BATCHFILE\n");
    return 2;
}
