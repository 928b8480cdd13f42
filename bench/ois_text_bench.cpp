// OIS message text: escaping and GSM 7-bit packing of 1 MiB of mixed bytes
// (the DELIVERSM text path), in bytes per second of input.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "ois.h"
#include "vbuftype.h"

namespace {

void BM_OisEscapeAndPack(benchmark::State &state)
{
    // 1 << 20 = 1048576 bytes.
    const int size = 1 << 20;
    std::mt19937 rng(7);
    std::string bytes(size, '\0');
    // Mostly plain text with every escaped class mixed in.
    for (auto &c : bytes) {
        // About 80% lowercase letters and the rest any byte value; the fixed seed 7 gives the same
        // input on every run.
        unsigned r = rng() % 100;
        c = r < 80 ? static_cast<char>('a' + rng() % 26) : static_cast<char>(rng());
    }
    vbuf_t text, header;
    vbuf_init0(&text);
    vbuf_init0(&header);
    vbuf_append2(&text, bytes.data(), size);
    ois_op_t op;
    ois_op_init(&op);
    for (auto _ : state) {
        // op is reused across iterations and cleared only after the loop; header stays empty.
        ois_set_message(&op, &header, &text, 1);
        benchmark::DoNotOptimize(vbuf_length(&op.sm_text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    ois_op_clear(&op);
    vbuf_freeptr(&text);
}
BENCHMARK(BM_OisEscapeAndPack)->Unit(benchmark::kMillisecond);

void BM_OisUnescape(benchmark::State &state)
{
    const int size = 1 << 20;
    std::mt19937 rng(7);
    std::string bytes(size, '\0');
    // Every byte is random here, unlike the mostly-letter text above.
    for (auto &c : bytes)
        c = static_cast<char>(rng());
    vbuf_t in, escaped;
    vbuf_init0(&in);
    vbuf_init0(&escaped);
    vbuf_append2(&in, bytes.data(), size);
    // Escaped once, outside the timing.
    ois_encode_message(&escaped, &in);
    std::string work;
    for (auto _ : state) {
        // A fresh copy in each iteration gives ois_decode_message the same input every time, since
        // it receives a writable pointer; the copy is part of the timed work.
        work.assign(vbuf_notnull(&escaped), static_cast<size_t>(vbuf_length(&escaped)));
        benchmark::DoNotOptimize(ois_decode_message(work.data(), static_cast<int>(work.size())));
    }
    // Throughput counts the raw input size, not the longer escaped length.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    vbuf_freeptr(&in);
    vbuf_freeptr(&escaped);
}
BENCHMARK(BM_OisUnescape)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
