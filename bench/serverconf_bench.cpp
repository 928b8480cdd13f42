// Reading the gateway configuration: a 200,000-line server.cfg, and one line
// with a 64 KiB value read by the reader beside PCRE2 running the bare line
// pattern with its default limits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dynconf3.h"
#include "pcre2util.h"
#include "zuvdir.h"

namespace {

// A home directory holding server.cfg, made once for the run.
struct home_t {
    // Path of the temporary directory; zuvdir points into this string's storage, so it must not be
    // reassigned while the configuration is in use.
    std::string dir;
    // Lines written to server.cfg, reported as the item count.
    int lines = 0;
    // Makes the directory, points zuvdir at it, initialises dynconf3 and writes server.cfg,
    // aborting if any step fails because no benchmark could run without the file.
    home_t()
    {
        char tmpl[] = "/tmp/serverconfbenchXXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            abort();
        dir = tmpl;
        zuvdir = dir.data();
        dynconf3_init();
        FILE *f = fopen((dir + "/server.cfg").c_str(), "w");
        if (f == nullptr)
            abort();
        fprintf(f, "# general\nSERVERNAME=gw\nLOGLEVEL=INFO\nROTATELOGS=1d\nMAX_BATCH_SIZE=100\n");
        // Five general lines, then IP_ALLOW_5..IP_ALLOW_99 bring the count to 100.
        lines = 5;
        for (; lines < 100; lines++)
            fprintf(f, "IP_ALLOW_%d=10.%d.0.0/16\n", lines, lines);
        // Connector sections of 100 lines each, values of the common types.
        for (int c = 0; lines + 100 <= 200000; c++) {
            // The address octets come from c / 256 % 256 and c % 256; for example c = 300 gives
            // 10.1.44.1.
            fprintf(f, "CONNECTOR smsc%d <\n# connector %d\nTYPE=OUTGOING\nPROTOCOL=SMPP\nADDRESS=10.%d.%d.1:2775\n", c,
                    c, c / 256 % 256, c % 256);
            // Includes a value followed by a trailing comment and an INHERIT line.
            fprintf(f, "WINDOWSIZE=10\nMAXTRIES=5   # tries\nLOGPDU=true\nDEFAULT_SOURCEADDRTON=5\nINHERIT=base\n");
            lines += 10;
            for (int i = 0; i < 89; i++)
                fprintf(f, "ACCESS_%d=user%d allow 10.0.0.0/8\n", i, i);
            fprintf(f, ">\n");
            lines += 90;
        }
        fclose(f);
    }
    ~home_t()
    {
        dynconf3_destroy();
        std::filesystem::remove_all(dir);
    }
};

home_t &home()
{
    // Function-static, so the file is written once on first use and removed at program exit.
    static home_t h;
    return h;
}

void BM_ServerCfgLines(benchmark::State &state)
{
    home_t &h = home();
    for (auto _ : state) {
        // Each iteration builds a full configuration and discards it; a null stops the benchmark
        // with an error.
        dynconf3_t *conf = dynconf3_new();
        if (conf == nullptr) {
            state.SkipWithError("server.cfg refused");
            break;
        }
        dynconf3_discard(conf);
    }
    state.SetItemsProcessed(state.iterations() * h.lines);
    state.counters["lines"] = h.lines;
}
BENCHMARK(BM_ServerCfgLines)->Unit(benchmark::kMillisecond);

// 65536 'v' characters after SERVERNAME=, then the caller's tail.
std::string long_line(const char *tail) { return "SERVERNAME=" + std::string(65536, 'v') + tail; }

void read_long_line(benchmark::State &state, const char *tail)
{
    // Called only for its side effects: zuvdir and dynconf3 must be set up before dc3_create.
    home();
    const std::string text = long_line(tail);
    for (auto _ : state) {
        dynconf3_t *conf = dc3_create();
        vbuf_t line;
        vbuf_init0(&line);
        vbuf_append2(&line, text.data(), static_cast<int>(text.size()));
        int rc = dc3_read_line(conf, &line);
        vbuf_freeptr(&line);
        // Checks that the first SERVERNAME value holds exactly the 65536 characters, so a trailing
        // comment must not end up in the value.
        const auto *list = static_cast<const pbuf_t *>(pbuf_getat(&conf->values, CONF_SERVERNAME));
        const auto *v = static_cast<const conf_value_t *>(pbuf_getat(list, 0));
        if (rc != 0 || v == nullptr || vbuf_length(&v->string_value) != 65536)
            state.SkipWithError("long value not stored whole");
        dynconf3_discard(conf);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_LongValueLine_Reader(benchmark::State &state) { read_long_line(state, ""); }
BENCHMARK(BM_LongValueLine_Reader)->Unit(benchmark::kMillisecond);

void BM_LongValueCommentLine_Reader(benchmark::State &state) { read_long_line(state, "   # note"); }
BENCHMARK(BM_LongValueCommentLine_Reader)->Unit(benchmark::kMillisecond);

// The bare pattern, PCRE2 interpreter, default match limits: rc is what
// PCRE2 returns (8: the value alternative; negative: gave up).
void pcre2_long_line(benchmark::State &state, const char *tail)
{
    const std::string text = long_line(tail);
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code *code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(DC3_LINE_PATTERN), PCRE2_ZERO_TERMINATED, 0, &err, &off, nullptr);
    // Room for 30 capture pairs.
    pcre2_match_data *md = pcre2_match_data_create(30, nullptr);
    int rc = 0;
    for (auto _ : state)
        rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_ANCHORED, md, nullptr);
    // Only the last iteration's return code is reported.
    state.counters["rc"] = rc;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    matcher_free_match_data_ptr(&md);
    matcher_pcre2_code_free_ptr(&code);
}

void BM_LongValueLine_Pcre2DefaultLimits(benchmark::State &state) { pcre2_long_line(state, ""); }
// Fixed at two iterations instead of letting the library choose the count.
BENCHMARK(BM_LongValueLine_Pcre2DefaultLimits)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LongValueCommentLine_Pcre2DefaultLimits(benchmark::State &state) { pcre2_long_line(state, "   # note"); }
BENCHMARK(BM_LongValueCommentLine_Pcre2DefaultLimits)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
