// Septet packing and unpacking of one full 160-character message.
#include <benchmark/benchmark.h>

#include <string>

#include "gsmchar.h"
#include "vbuftype.h"

namespace {

// Each value is (i * 37 + 11) % 128, so all stay below 128 and the message is the same on every
// run; for example i = 1 gives 48 and i = 3 gives 122.
std::string message160()
{
    std::string s;
    for (int i = 0; i < 160; i++)
        s.push_back((char)((i * 37 + 11) % 128));
    return s;
}

void BM_Pack160Raw(benchmark::State &state)
{
    std::string text = message160();
    // 160 septets take 160 * 7 / 8 = 140 bytes, which is exactly this buffer.
    unsigned char out[140];
    for (auto _ : state) {
        // ClobberMemory below makes the writes into out count as observed, so they cannot be
        // optimised away.
        benchmark::DoNotOptimize(gsm_encode2(text.data(), out, 160, 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_Pack160Raw);

void BM_Pack160Hex(benchmark::State &state)
{
    std::string text = message160();
    vbuf_t out;
    // Capacity reserved once; each iteration reuses the buffer through vbuf_init.
    vbuf_init3(&out, 512, 0);
    for (auto _ : state) {
        vbuf_init(&out);
        benchmark::DoNotOptimize(gsm_encode(text.data(), &out, 160, 0));
    }
    vbuf_freeptr(&out);
    state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_Pack160Hex);

void BM_Unpack160Raw(benchmark::State &state)
{
    std::string text = message160();
    unsigned char packed[140];
    // Packed once before timing, so the loop measures only unpacking.
    gsm_encode2(text.data(), packed, 160, 0);
    // One byte more than the 160 characters unpacked.
    char out[161];
    for (auto _ : state) {
        benchmark::DoNotOptimize(gsm_decode2_n(packed, sizeof packed, out, sizeof out, 160, 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_Unpack160Raw);

void BM_Unpack160Hex(benchmark::State &state)
{
    std::string text = message160();
    vbuf_t hex;
    vbuf_init0(&hex);
    gsm_encode(text.data(), &hex, 160, 0);
    char out[161];
    for (auto _ : state) {
        // Every iteration unpacks the same string built once before the loop.
        benchmark::DoNotOptimize(gsm_decode(vbuf_tostring(&hex), out, 160, 0));
        benchmark::ClobberMemory();
    }
    vbuf_freeptr(&hex);
    state.SetItemsProcessed(state.iterations() * 160);
}
BENCHMARK(BM_Unpack160Hex);

}  // namespace

BENCHMARK_MAIN();
