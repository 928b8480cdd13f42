// Byte buffer appends and the hex / decimal writers against snprintf.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "vbuftype.h"

namespace {

// 1 MiB is 1,048,576 bytes, a multiple of 1, 16 and 256, so each run appends exactly kTotal bytes.
constexpr size_t kTotal = 1 << 20;

// 1 MiB appended in pieces of the given size to a default buffer.
void BM_VbufAppend(benchmark::State &state)
{
    const size_t piece = static_cast<size_t>(state.range(0));
    std::string chunk(piece, 'x');
    for (auto _ : state) {
        // A fresh buffer each iteration, so growth from empty is timed.
        vbuf_t v;
        vbuf_init0(&v);
        // Piece 256 makes 4,096 appends and piece 1 makes 1,048,576.
        for (size_t done = 0; done < kTotal; done += piece)
            vbuf_append2(&v, chunk.data(), static_cast<int>(piece));
        benchmark::DoNotOptimize(v.ptr);
        vbuf_freeptr(&v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
}
BENCHMARK(BM_VbufAppend)->Arg(1)->Arg(16)->Arg(256);

std::vector<unsigned char> random_bytes(size_t n)
{
    // A fixed seed gives every run the same bytes.
    std::mt19937 rng(1);
    std::vector<unsigned char> data(n);
    for (auto &b : data)
        b = static_cast<unsigned char>(rng());
    return data;
}

void BM_AppendHex2(benchmark::State &state)
{
    auto data = random_bytes(static_cast<size_t>(state.range(0)));
    vbuf_t v;
    vbuf_init0(&v);
    for (auto _ : state) {
        // A single buffer reused by every iteration, freed after the loop.
        vbuf_init(&v);
        vbuf_appendhex2(&v, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(v.ptr);
    }
    vbuf_freeptr(&v);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AppendHex2)->Arg(16)->Arg(4096);

void BM_SnprintfHex(benchmark::State &state)
{
    auto data = random_bytes(static_cast<size_t>(state.range(0)));
    // Two characters per byte plus one for the zero that snprintf writes last.
    std::vector<char> out(data.size() * 2 + 1);
    for (auto _ : state) {
        char *p = out.data();
        for (unsigned char b : data)
            p += snprintf(p, 3, "%02X", b);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SnprintfHex)->Arg(16)->Arg(4096);

std::vector<int64_t> random_numbers()
{
    std::mt19937_64 rng(2);
    std::vector<int64_t> nums(1024);
    for (size_t i = 0; i < nums.size(); i++) {
        // a spread of magnitudes and signs
        int shift = static_cast<int>(rng() % 63);
        // The shift runs from 1 to 63, so v is non-negative and fits in int64; e.g. a shift of 63
        // leaves 0 or 1.
        int64_t v = static_cast<int64_t>(rng() >> (shift + 1));
        // Indexes 0, 3, 6 and so on are negated, so about a third of the values are negative.
        nums[i] = i % 3 == 0 ? -v : v;
    }
    return nums;
}

void BM_AppendInt0(benchmark::State &state)
{
    auto nums = random_numbers();
    const int pad = static_cast<int>(state.range(0));
    vbuf_t v;
    vbuf_init0(&v);
    for (auto _ : state) {
        vbuf_init(&v);
        for (int64_t n : nums)
            vbuf_appendint0(&v, n, pad);
        benchmark::DoNotOptimize(v.ptr);
    }
    vbuf_freeptr(&v);
    // Each iteration writes all 1024 numbers.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * nums.size());
}
BENCHMARK(BM_AppendInt0)->Arg(0)->Arg(12);

void BM_SnprintfInt(benchmark::State &state)
{
    auto nums = random_numbers();
    const int pad = static_cast<int>(state.range(0));
    vbuf_t v;
    vbuf_init0(&v);
    for (auto _ : state) {
        vbuf_init(&v);
        char tmp[32];
        for (int64_t n : nums) {
            // Pads with zeros to pad characters, sign included: with 12, −42 becomes
            // "-00000000042" and k is 12.
            int k = snprintf(tmp, sizeof(tmp), "%0*lld", pad, static_cast<long long>(n));
            vbuf_append2(&v, tmp, k);
        }
        benchmark::DoNotOptimize(v.ptr);
    }
    vbuf_freeptr(&v);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * nums.size());
}
BENCHMARK(BM_SnprintfInt)->Arg(0)->Arg(12);

}  // namespace

BENCHMARK_MAIN();
