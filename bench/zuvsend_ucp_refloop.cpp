// Reference for bench/zuvsend_ucp_bench.sh: the UCP frames zuvsend sends for
// each batch line (operation 51, TRN 01 to 99 in turn), encoded beforehand,
// written one at a time with TCP_NODELAY, each followed by reading its
// result. Prints the seconds taken. No project code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Builds one frame between STX and ETX. The text goes in as uppercase hex, two digits per byte
// with the high nibble first, so "Hi" becomes "4869".
static std::string frame(int trn, const std::string &to, const std::string &text)
{
    static const char d[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char ch : text) {
        hex += d[ch >> 4];
        hex += d[ch & 15];
    }
    std::string data = to + "/00//////1///////////3//" + hex + "//////////020100///";
    char head[32];
    // The length field counts the 14-character header, the data and the two checksum digits, but
    // not STX or ETX: 30 data bytes give 00046.
    snprintf(head, sizeof head, "%02d/%05zu/O/51/", trn, data.size() + 16);
    std::string body = head + data;
    // The checksum is the sum of every byte from the TRN through the last separator, cut to its
    // low eight bits and written as two uppercase hex digits.
    unsigned sum = 0;
    for (unsigned char ch : body)
        sum += ch;
    char cs[3];
    snprintf(cs, sizeof cs, "%02X", sum & 0xFF);
    return "\x02" + body + cs + "\x03";
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    std::vector<std::string> frames;
    std::ifstream in(argv[2]);
    std::string line;
    int trn = 1;
    while (std::getline(in, line)) {
        size_t sp = line.find(' ');
        size_t start = line.find_first_not_of(' ', sp);
        frames.push_back(frame(trn, line.substr(0, sp), line.substr(start)));
        // TRN runs from 1 to 99 and then starts over at 1.
        trn = trn == 99 ? 1 : trn + 1;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return 1;
    int one = 1;
    // Set after connect, so each frame goes out at once instead of waiting for the previous
    // segment's acknowledgement.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Every frame is encoded and the connection is open before the clock starts, so only the
    // exchanges are timed.
    auto t0 = std::chrono::steady_clock::now();
    char buf[4096];
    size_t have = 0;
    for (const std::string &f : frames) {
        // A single write must take the whole frame; a short one ends the run with status 1.
        if (write(s, f.data(), f.size()) != static_cast<ssize_t>(f.size()))
            return 1;
        // Read until one whole result (ended by ETX) has come.
        for (;;) {
            bool done = false;
            for (size_t i = 0; i < have; i++) {
                if (buf[i] == '\x03') {
                    // Drops the result up to and including its ETX and keeps any bytes after it
                    // for the next frame's turn. The content of the result is never checked.
                    memmove(buf, buf + i + 1, have - i - 1);
                    have -= i + 1;
                    done = true;
                    break;
                }
            }
            if (done)
                break;
            // New bytes go after whatever the previous result left over; a full buffer with no ETX
            // asks for zero bytes, gets 0 and ends with status 1.
            ssize_t n = read(s, buf + have, sizeof buf - have);
            if (n <= 0)
                return 1;
            have += static_cast<size_t>(n);
        }
    }
    auto t1 = std::chrono::steady_clock::now();
    printf("%.3f\n", std::chrono::duration<double>(t1 - t0).count());
    close(s);
    return 0;
}
