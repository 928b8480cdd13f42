// The incremental UCP reader of a working record over 10 MB of results
// (operation 51 ACKs, which need no answer), written into a socketpair by a
// second thread in pieces of 1, 7 and 4096 bytes: frames per second.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "connector.h"
#include "io.h"
#include "ucp-drv.h"

namespace {

// An ACK of operation 51 as the codec frames it.
std::string result_frame(int trn)
{
    ucp_op_t op;
    ucp_op_init(&op);
    // trn varies per frame; a = 'A' with an address and timestamp makes up the ACK body.
    op.header = ucp_header_t{trn, 0, 'R', 51};
    op.a_or_n = 'A';
    vbuf_append(&op.field_adc, "4912345");
    vbuf_append(&op.field_scts, "141123221300");
    vbuf_t out;
    vbuf_init0(&out);
    ucp_op_encode(&op, &out, 1);
    // Copied by length into the string, so the bytes stay whole when concatenated into the stream.
    std::string frame(vbuf_notnull(&out), static_cast<size_t>(vbuf_length(&out)));
    vbuf_freeptr(&out);
    ucp_op_destroy(&op);
    return frame;
}

void BM_UcpReader(benchmark::State &state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    std::string stream;
    int frames = 0;
    // Built once before timing; trn cycles 1 to 99 (frame 0 → 1, frame 98 → 99, frame 99 → 1), and
    // frames ends as the count the reader must reach.
    while (stream.size() < 10u * 1024 * 1024)
        stream += result_frame(frames++ % 99 + 1);
    for (auto _ : state) {
        int sv[2];
        // Each iteration gets a new socketpair and connector: sv[0] goes to the reader, sv[1] to
        // the writer thread.
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        connector_t *c = connector_create(slice_t{5, "bench"});
        c->protocol = PROTOCOL_UCP;
        ucp_func_setup(c);
        connectorchild_t *cc = connector_createchild(c);
        fd_fb_create(cc->FD, sv[0]);
        connectorthread_t ct;
        ct_init(&ct, cc, 0);
        // Writes concurrently in pieces of piece bytes, with a shorter final piece, so the reader
        // meets frames split at every offset.
        std::thread writer([&] {
            for (size_t off = 0; off < stream.size(); off += piece) {
                size_t n = std::min(piece, stream.size() - off);
                if (write(sv[1], stream.data() + off, n) < 0)
                    break;
            }
        });
        int got = 0;
        // A return of 0 counts one frame and −2 ends the read; any other value just reads again.
        while (got < frames) {
            int r = ucp_ct_read_some(&ct);
            if (r == 0)
                got++;
            else if (r == -2)
                break;
        }
        // Joined before the connector and sockets are freed, because the writer uses sv[1] and
        // stream.
        writer.join();
        ct_destroy(&ct);
        fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
        connector_free(c);
        close(sv[1]);
        if (got != frames)
            state.SkipWithError("frames lost");
    }
    // frames × iterations as a rate gives frames per second, measured in wall time because of
    // UseRealTime, which includes the writer.
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UcpReader)->Arg(1)->Arg(7)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
