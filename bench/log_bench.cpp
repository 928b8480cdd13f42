/*
 * Times xlog in four cases: before any logging is set up, a DEBUG line, an INFO line, and a line
 * with the PDU facility. ScratchLog supplies the setup for the last three: it points zuvdir at a
 * fresh temporary directory, unsets ZUVLOGDIR and allocates the log server, and on scope exit
 * frees the server, clears zuvdir and deletes the directory.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "log.h"
#include "zuvdir.h"

namespace {

// Logging set up in a scratch home directory for the length of one benchmark.
struct ScratchLog {
    std::string home;
    ScratchLog()
    {
        char tmpl[] = "/tmp/logbenchXXXXXX";
        home = mkdtemp(tmpl);
        // zuvdir points into home's buffer, so home must not change while logging is set up.
        zuvdir = home.data();
        unsetenv("ZUVLOGDIR");
        logserver_alloc();
    }
    ~ScratchLog()
    {
        logserver_free();
        zuvdir = nullptr;
        std::filesystem::remove_all(home);
    }
};

void BM_LogNotSetUp(benchmark::State &state)
{
    // No ScratchLog here, so this times xlog with no log server allocated.
    for (auto _ : state)
        xlog(LOG_LEVEL_INFO, "%s: never formatted %d\n", __func__, 42);
}
BENCHMARK(BM_LogNotSetUp);

void BM_LogDroppedByLevel(benchmark::State &state)
{
    ScratchLog scratch;
    for (auto _ : state)
        xlog(LOG_LEVEL_DEBUG, "%s: never formatted %d\n", __func__, 42);
}
BENCHMARK(BM_LogDroppedByLevel);

void BM_LogWrittenLine(benchmark::State &state)
{
    ScratchLog scratch;
    for (auto _ : state)
        xlog(LOG_LEVEL_INFO, "%s: written line %d of %s\n", __func__, 42, "general");
}
BENCHMARK(BM_LogWrittenLine);

void BM_LogWrittenPduLine(benchmark::State &state)
{
    ScratchLog scratch;
    for (auto _ : state)
        xlog_cb2(nullptr, nullptr, "smsc1", LOG_FACILITY_PDU | LOG_LEVEL_INFO, "op:%s seq:%d dest:%s\n", "submit_sm", 7,
                 "4790000000");
}
BENCHMARK(BM_LogWrittenPduLine);

}  // namespace

BENCHMARK_MAIN();
