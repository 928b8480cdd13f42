// HTTP toolkit benchmarks. Without arguments: canned 2 KiB responses
// (plain and chunked) read and parsed per second by the client, each
// written into a socket pair first. With "--serve PORTFILE": a small server
// on the toolkit's server side (a thread per connection, a fixed 200
// answer) for bench/http_bench.sh, which drives it with wrk beside Python's
// ThreadingHTTPServer.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "connector.h"
#include "http.h"

namespace {

// ---------------------------------------------------------------- parsing

constexpr size_t RESPONSE_SIZE = 2048;

// Fixed status line and headers, then the caller's framing header, then the empty line that ends
// the header block.
std::string head(const char *framing)
{
    return std::string("HTTP/1.1 200 OK\r\nDate: Sun, 14 Dec 2026 10:00:00 GMT\r\nServer: bench\r\n"
                       "Content-Type: text/plain\r\nCache-Control: no-cache\r\nX-Request-Id: 4711-0815\r\n") +
           framing + "\r\n";
}

// A 2 KiB response with a Content-Length body.
std::string plain_response()
{
    // A four-digit placeholder keeps the header the same length once the real length replaces it,
    // so the body size taken from it stays exact; for example a 220-byte head gives a 1828-byte
    // body and "1828" replaces "0000".
    std::string h = head("Content-Length: 0000\r\n");
    std::string body(RESPONSE_SIZE - h.size(), 'p');
    char len[8];
    // %04zu writes exactly four digits while the body is below 10000 bytes, which the 2048-byte
    // total guarantees.
    snprintf(len, sizeof len, "%04zu", body.size());
    // find takes the first "0000", and none of the fixed headers contains that run, so it hits the
    // placeholder.
    h.replace(h.find("0000"), 4, len);
    return h + body;
}

// A 2 KiB response with its body in 256-byte chunks and one to fill up.
std::string chunked_response()
{
    std::string out = head("Transfer-Encoding: chunked\r\n");
    const std::string last = "0\r\n\r\n";
    // Each full chunk is 5 + 256 + 2 = 263 bytes ("100\r\n", data, CRLF). Chunks are added only
    // while room for two more plus the last chunk remains, which leaves space for one filler
    // chunk.
    while (out.size() + 2 * (5 + 256 + 2) + last.size() < RESPONSE_SIZE)
        out += "100\r\n" + std::string(256, 'c') + "\r\n";
    // Searches downward for a filler size k whose hex size line, k data bytes, CRLF and the last
    // chunk end exactly at 2048. For example, with out at 1600 bytes a three-digit size line gives
    // 1600 + 5 + k + 2 + 5 = 2048, so k = 436 (1B4).
    for (size_t k = RESPONSE_SIZE; k > 0; k--) {
        char size[16];
        snprintf(size, sizeof size, "%zX\r\n", k);
        if (out.size() + strlen(size) + k + 2 + last.size() == RESPONSE_SIZE)
            return out + size + std::string(k, 'c') + "\r\n" + last;
    }
    // Reached only if no k fits; the result is then not 2048 bytes, and read_responses skips it.
    return out + last;
}

// Each iteration sends the whole canned response into one end of a socket pair and has the client
// reader parse it from the other end, so the socket buffer must take 2 KiB in one send. A wrong
// size, a short send or a status other than 200 stops the benchmark with an error.
void read_responses(benchmark::State &state, const std::string &bytes)
{
    if (bytes.size() != RESPONSE_SIZE) {
        state.SkipWithError("canned response is not 2 KiB");
        return;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    // The read end is given to the toolkit's handle, while fds[1] stays a raw descriptor for send.
    FaxData *fd = fd_create();
    fd_fb_create(fd, fds[0]);
    for (auto _ : state) {
        if (send(fds[1], bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
            state.SkipWithError("send");
            break;
        }
        http_response_t res;
        http_response_init(&res);
        deadline_t deadline;
        // A fresh deadline of 50 for each response.
        deadline_init(50, &deadline);
        http_read_reqresponse(nullptr, fd, &res, &deadline, nullptr);
        if (res.status != 200) {
            state.SkipWithError("not parsed");
            http_response_destroy(&res);
            break;
        }
        benchmark::DoNotOptimize(res.data_slice.len);
        http_response_destroy(&res);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    fd_free(fd);
    // fds[0] is not closed here; it was handed to fd_fb_create above.
    close(fds[1]);
}

void BM_ReadPlain2K(benchmark::State &state) { read_responses(state, plain_response()); }
BENCHMARK(BM_ReadPlain2K);

void BM_ReadChunked2K(benchmark::State &state) { read_responses(state, chunked_response()); }
BENCHMARK(BM_ReadChunked2K);

// ---------------------------------------------------------------- server

void serve_connection(connector_t *connector, int sock)
{
    // Each connection gets its own child of the shared connector, and the accepted socket becomes
    // that child's handle.
    connectorchild_t *cc = connectorchild_create(connector, 0);
    fd_fb_create(cc->FD, sock);
    http_request_t req;
    http_request_init(&req);
    req.cc = cc;
    // Serves requests one after another on the connection. A request-line read that timed out just
    // waits again; any other read error, a failed send or a request without keep-alive ends the
    // loop.
    for (;;) {
        int timedout = 0;
        if (http_read_requestline(cc, &req, &timedout) != 0) {
            if (timedout)
                continue;
            break;
        }
        deadline_t deadline;
        // One deadline of 300 covers both the headers and the body.
        deadline_init(300, &deadline);
        if (http_read_headers(&req, &deadline) != 0)
            break;
        // A request that fails the header check gets no 200 from this loop; the connection goes on
        // only if keep-alive is set.
        if (http_check_headers(&req) != 0) {
            if (!req.willkeepalive)
                break;
            http_request_clear(&req);
            continue;
        }
        if (http_readbody(&req, &deadline, cc->FD) != 0)
            break;
        // Every request that gets this far is answered with status 200 and the text "OK\n",
        // whatever its method or path.
        req.status = HTTP_STATUS_200_OK;
        req.response_contenttype = HTTP_CONTENTTYPE_TEXT;
        vbuf_append(&req.statustext, "OK\n");
        if (http_send_response(&req) < 0 || !req.willkeepalive)
            break;
        // The same request struct is reused for the next request on this connection.
        http_request_clear(&req);
    }
    http_request_destroy(&req);
    // The handle's own reference: dropping it closes the socket.
    fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
    connectorchild_destroy(cc);
}

// Binds to loopback with port 0 from the zeroed address, so the kernel picks the port; reads it
// back, publishes it in portfile, then accepts forever with a detached thread per connection. It
// returns 1 only when setup fails.
int serve(const char *portfile)
{
    connector_t *connector = connector_create(slice_t{5, "bench"});
    connector->idletimeout = 60;
    connector->protocol = PROTOCOL_HTTP;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // getsockname fills addr with the port the kernel chose.
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(listener, 128) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        perror("listen");
        return 1;
    }
    // The port is written to a .tmp file and then renamed onto portfile, so a script polling for
    // the file finds either no file or the complete number.
    std::string tmp = std::string(portfile) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return 1;
    fprintf(f, "%d\n", ntohs(addr.sin_port));
    fclose(f);
    rename(tmp.c_str(), portfile);
    for (;;) {
        int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is ignored and the loop tries again.
        if (sock < 0)
            continue;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // All connection threads share the one connector.
        std::thread(serve_connection, connector, sock).detach();
    }
}

}  // namespace

// With exactly "--serve PORTFILE" it runs the server instead of the benchmarks; any other
// arguments go to Google Benchmark, and an unknown flag makes it exit with 1.
int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--serve") == 0)
        return serve(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
