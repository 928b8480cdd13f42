// Reference loop for zuvsend_cimd2_bench.sh: the least a CIMD2 client can
// do per message. Reads the batch file, encodes every SUBMIT_MESSAGE
// beforehand (the frames zuvsend writes), then for each one writes it and
// reads the response frame up to its ETX. Prints the seconds taken.
// Standalone: no project code.
#include <netdb.h>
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

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s port batchfile\n", argv[0]);
        return 2;
    }
    std::vector<std::string> frames;
    std::ifstream in(argv[2]);
    std::string line;
    int trn = 0;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        size_t text = line.find_first_not_of(' ', sp);
        char head[16];
        snprintf(head, sizeof head, "%02d:%03d\t", 3, trn);
        trn = (trn + 2) % 256;
        std::string f =
            "\x02" + std::string(head) + "021:" + line.substr(0, sp) + "\t030:0\t033:" + line.substr(text) + "\t";
        unsigned sum = 0;
        for (unsigned char c : f)
            sum += c;
        char cs[3];
        snprintf(cs, sizeof cs, "%02X", sum & 0xFF);
        frames.push_back(f + cs + "\x03");
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        perror("connect");
        return 1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[4096];
    size_t have = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const auto &f : frames) {
        if (write(fd, f.data(), f.size()) != static_cast<ssize_t>(f.size()))
            return 1;
        // One response: everything up to its ETX.
        for (;;) {
            void *etx = memchr(buf, 0x03, have);
            if (etx != nullptr) {
                size_t used = static_cast<size_t>(static_cast<char *>(etx) - buf) + 1;
                memmove(buf, buf + used, have - used);
                have -= used;
                break;
            }
            ssize_t n = read(fd, buf + have, sizeof buf - have);
            if (n <= 0)
                return 1;
            have += static_cast<size_t>(n);
        }
    }
    auto t1 = std::chrono::steady_clock::now();
    close(fd);
    printf("%.3f\n", std::chrono::duration<double>(t1 - t0).count());
    return 0;
}
