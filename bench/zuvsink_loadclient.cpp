// SMPP load client for bench/zuvsink_bench.sh: C connections, each keeping W
// submit_sm outstanding for a fixed time; prints submits/s, the number of
// responses and latency percentiles. Other modes, after the bind:
//   --park N   each connection sends N submits and waits without reading
//              (idle with delayed replies pending);
//   --idle     each connection stays bound and, after one enquire_link
//              once all are bound, sends nothing;
//   --flood N  each connection sends up to N submits without ever reading,
//              until the server stops taking them, and reports how many it
//              took.
// Every mode but the window prints "bound" once all connections are bound
// (and have sent their parked submits).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using clk = std::chrono::steady_clock;

static void put4(std::string &s, uint32_t v)
{
    s += char(v >> 24);
    s += char(v >> 16);
    s += char(v >> 8);
    s += char(v);
}

static std::string pdu(uint32_t cmd, uint32_t seq, const std::string &body)
{
    std::string s;
    put4(s, 16 + body.size());
    put4(s, cmd);
    put4(s, 0);
    put4(s, seq);
    return s + body;
}

// A whole submit_sm body: its 10-byte short message included (a server that
// decodes the body refuses a cut one).
static const char SUBMIT_BYTES[] = "\0\1\1"
                                   "4912345\0\1\1"
                                   "4967890\0\0\0\0\0\0\0\0\0\0\x0a"
                                   "load test!";
static const std::string SUBMIT_BODY(SUBMIT_BYTES, sizeof SUBMIT_BYTES - 1);

struct reader_t {
    int fd;
    std::string buf;
    size_t at = 0;     // start of the unread bytes in buf
    bool bad = false;  // a length below the header arrived
    // The next PDU already received: its command id and sequence.
    bool take(uint32_t *cmd, uint32_t *seq)
    {
        if (buf.size() - at < 16)
            return false;
        auto u = [&](size_t i) {
            i += at;
            return (uint32_t)(uint8_t)buf[i] << 24 | (uint32_t)(uint8_t)buf[i + 1] << 16 |
                   (uint32_t)(uint8_t)buf[i + 2] << 8 | (uint8_t)buf[i + 3];
        };
        uint32_t len = u(0);
        bad = len < 16;
        if (bad || buf.size() - at < len)
            return false;
        *cmd = u(4);
        *seq = u(12);
        at += len;
        return true;
    }
    // Waits for more bytes; false on close or a length below the header.
    bool fill()
    {
        if (bad)
            return false;
        buf.erase(0, at);
        at = 0;
        char tmp[65536];
        ssize_t n = recv(fd, tmp, sizeof(tmp), 0);
        if (n <= 0)
            return false;
        buf.append(tmp, n);
        return true;
    }
    // The next PDU, waiting for it; false on close.
    bool next(uint32_t *cmd, uint32_t *seq)
    {
        while (!take(cmd, seq))
            if (!fill())
                return false;
        return true;
    }
};

static int dial(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr *)&a, sizeof(a)) != 0) {
        perror("connect");
        exit(1);
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return s;
}

static void send_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += n;
    }
}

// Sends up to n submits without reading; stops once the socket has taken
// nothing for `stall` (the server no longer reads). The count fully sent.
static long flood(int fd, long n, std::chrono::milliseconds stall)
{
    std::string batch;
    for (int i = 0; i < 256; i++)
        batch += pdu(4, 2 + i, SUBMIT_BODY);
    const size_t per = pdu(4, 0, SUBMIT_BODY).size();
    const size_t total = n * per;
    size_t sent = 0;
    while (sent < total) {
        size_t off = sent % batch.size();
        size_t len = std::min(batch.size() - off, total - sent);
        ssize_t k = send(fd, batch.data() + off, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            sent += k;
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(stall.count())) <= 0)
            break;
    }
    return static_cast<long>(sent / per);
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s port connections window seconds [--park N | --idle | --flood N]\n", argv[0]);
        return 2;
    }
    int port = atoi(argv[1]), conns = atoi(argv[2]), window = atoi(argv[3]);
    double secs = atof(argv[4]);
    const char *mode = argc > 5 ? argv[5] : "";
    long modearg = argc > 6 ? atol(argv[6]) : 0;
    bool park = !strcmp(mode, "--park"), idle = !strcmp(mode, "--idle"), flooding = !strcmp(mode, "--flood");
    std::atomic<long> total{0};
    std::atomic<int> bound{0}, ready{0};
    std::vector<std::vector<uint32_t>> lat(conns);  // microseconds
    std::vector<std::thread> threads;
    auto t0 = clk::now();
    auto until = t0 + std::chrono::duration_cast<clk::duration>(std::chrono::duration<double>(secs));
    for (int c = 0; c < conns; c++) {
        threads.emplace_back([&, c] {
            int fd = dial(port);
            reader_t r{fd, {}};
            uint32_t cmd, seq;
            send_all(fd, pdu(9, 1, std::string("load\0pw\0\0\x34\0\0\0", 13)));
            if (!r.next(&cmd, &seq) || cmd != 0x80000009) {
                fprintf(stderr, "bind failed\n");
                exit(1);
            }
            ++bound;
            if (idle) {
                // Sessions bound over a spread of time: one enquire_link each
                // once all are bound starts their silence together, and shows
                // every one is served.
                while (bound < conns)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                send_all(fd, pdu(0x15, 2, ""));
                if (!r.next(&cmd, &seq) || cmd != 0x80000015) {
                    fprintf(stderr, "enquire_link failed\n");
                    exit(1);
                }
            }
            if (park) {
                std::string batch;
                for (long i = 0; i < modearg; i++)
                    batch += pdu(4, 2 + i, SUBMIT_BODY);
                send_all(fd, batch);
            }
            if (++ready == conns && (park || idle || flooding)) {
                printf("bound\n");
                fflush(stdout);
            }
            if (park || idle || flooding) {
                if (flooding)
                    total += flood(fd, modearg, std::chrono::milliseconds(2000));
                std::this_thread::sleep_until(until);
                close(fd);
                return;
            }
            std::vector<clk::time_point> sent(1 << 20);
            uint32_t nextseq = 2;
            std::string batch;
            for (int i = 0; i < window; i++) {
                sent[nextseq & 0xFFFFF] = clk::now();
                batch += pdu(4, nextseq++, SUBMIT_BODY);
            }
            send_all(fd, batch);
            long done = 0;
            // Every response read in one go is replaced by a new submit, and
            // the new submits go out together: the client spends as little
            // as it can per response, whichever server it measures.
            std::string out;
            while (clk::now() < until) {
                if (!r.fill())
                    break;
                auto now = clk::now();
                while (r.take(&cmd, &seq)) {
                    if (cmd != 0x80000004)
                        continue;
                    lat[c].push_back(
                        (uint32_t)std::chrono::duration_cast<std::chrono::microseconds>(now - sent[seq & 0xFFFFF])
                            .count());
                    done++;
                    sent[nextseq & 0xFFFFF] = now;
                    out += pdu(4, nextseq++, SUBMIT_BODY);
                }
                if (!out.empty()) {
                    send_all(fd, out);
                    out.clear();
                }
            }
            total += done;
            close(fd);
        });
    }
    for (auto &t : threads)
        t.join();
    if (flooding)
        printf("taken %ld of %ld\n", total.load(), modearg * conns);
    if (park || idle || flooding)
        return 0;
    double elapsed = std::chrono::duration<double>(clk::now() - t0).count();
    std::vector<uint32_t> all;
    for (auto &v : lat)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) { return all.empty() ? 0u : all[std::min(all.size() - 1, (size_t)(p * all.size()))]; };
    printf("submits/s %.0f  p50 %u us  p99 %u us  (n=%zu)\n", total / elapsed, pct(0.50), pct(0.99), all.size());
    return 0;
}
