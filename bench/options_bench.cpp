// A 40-option message: building the option list, looking every field up, and
// printing it as a dump line with dictionary names.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "hux.h"

namespace {

constexpr int kOptions = 40;

struct Dictionary {
    Dictionary() { hux_init_options(); }
    ~Dictionary() { hux_options_shutdown(); }
};
// A global, so the option dictionary is initialised before any benchmark runs and shut down at
// program exit.
const Dictionary dictionary;

// The first 40 named keys; every third one carries a number, the rest short texts
// (a few longer than the inline text storage).
const std::vector<int> &keys()
{
    // Built once on first call: keys are scanned upward from 1, keeping those with a keyword entry
    // and skipping HUX_KEY_CUSTOM_OPTION, until 40 are collected.
    static std::vector<int> k = [] {
        std::vector<int> v;
        for (int key = 1; static_cast<int>(v.size()) < kOptions; key++)
            if (hux_getkwhfromkey(key) != nullptr && key != HUX_KEY_CUSTOM_OPTION)
                v.push_back(key);
        return v;
    }();
    return k;
}

void build(hux_oh_t *oh)
{
    // Room for all 40 options up front.
    hux_oh_init(oh, kOptions);
    int i = 0;
    for (int key : keys()) {
        // The position i, not the key, picks the value: i % 3 == 0 gives the integer 1000 + i,
        // otherwise i % 7 == 1 gives the long text, and the rest get the short one. For example i
        // = 0 gives 1000, i = 1 and i = 8 the long text, and i = 2 the short text.
        if (i % 3 == 0)
            hux_option_addint(oh, key, 1000 + i);
        else if (i % 7 == 1)
            hux_option_add(oh, key, "a value longer than sixteen bytes");
        else
            hux_option_add(oh, key, "4512345678");
        i++;
    }
}

void BM_Build(benchmark::State &state)
{
    for (auto _ : state) {
        hux_oh_t oh;
        build(&oh);
        benchmark::DoNotOptimize(oh.options.ptr);
        hux_oh_destroy(&oh);
    }
    state.SetItemsProcessed(state.iterations() * kOptions);
}
BENCHMARK(BM_Build);

void BM_LookupAll(benchmark::State &state)
{
    hux_oh_t oh;
    build(&oh);
    for (auto _ : state) {
        int sum = 0;
        // All 40 keys are looked up, the text-valued ones included.
        for (int key : keys())
            sum += hux_oh_getint(&oh, key, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kOptions);
    hux_oh_destroy(&oh);
}
BENCHMARK(BM_LookupAll);

void BM_Replace(benchmark::State &state)
{
    hux_oh_t oh;
    build(&oh);
    int i = 0;
    for (auto _ : state) {
        for (int key : keys())
            hux_option_replaceint(&oh, key, i);
        i++;
    }
    state.SetItemsProcessed(state.iterations() * kOptions);
    hux_oh_destroy(&oh);
}
BENCHMARK(BM_Replace);

void BM_Print(benchmark::State &state)
{
    hux_oh_t oh;
    build(&oh);
    vbuf_t out;
    vbuf_init0(&out);
    for (auto _ : state) {
        vbuf_init(&out);
        hux_print(&oh, &out, nullptr, nullptr);
        benchmark::DoNotOptimize(out.ptr);
    }
    // out.len after the loop is the length of the last printed line; the byte rate takes every
    // iteration to have printed that many bytes.
    state.SetBytesProcessed(state.iterations() * out.len);
    state.counters["line_bytes"] = out.len;
    vbuf_freeptr(&out);
    hux_oh_destroy(&oh);
}
BENCHMARK(BM_Print);

// Build, lookup of every key, print and destroy all in one iteration, with only the output buffer
// reused.
void BM_BuildLookupPrint(benchmark::State &state)
{
    vbuf_t out;
    vbuf_init0(&out);
    for (auto _ : state) {
        hux_oh_t oh;
        build(&oh);
        int sum = 0;
        for (int key : keys())
            sum += hux_oh_getint(&oh, key, 0);
        benchmark::DoNotOptimize(sum);
        vbuf_init(&out);
        hux_print(&oh, &out, nullptr, nullptr);
        benchmark::DoNotOptimize(out.ptr);
        hux_oh_destroy(&oh);
    }
    vbuf_freeptr(&out);
}
BENCHMARK(BM_BuildLookupPrint);

void BM_KeywordLookup(benchmark::State &state)
{
    std::vector<std::string> names;
    // Keywords are copied before timing, so only the name-to-key lookup is measured.
    for (int key : keys())
        names.emplace_back(hux_getkwhfromkey(key)->keyword);
    for (auto _ : state) {
        int sum = 0;
        for (const std::string &n : names)
            sum += hux_getkey(slice_t{static_cast<uint32_t>(n.size()), n.data()});
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kOptions);
}
BENCHMARK(BM_KeywordLookup);

}  // namespace

BENCHMARK_MAIN();
