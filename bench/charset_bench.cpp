// UTF-8 text to GSM 7-bit through the recode engine.
#include <benchmark/benchmark.h>

#include <string>

#include "charset.h"
#include "hux.h"
#include "vbuftype.h"

namespace {

// Mostly plain letters with some Latin-1, Greek, euro and extension characters.
std::string sample_text(size_t bytes)
{
    // The fill loop below picks these by i % 10, so the array must keep exactly ten entries.
    static const char *const words[] = {"Hello", "world",        "caf\xc3\xa9", "\xce\xa9mega", "5\xe2\x82\xac",
                                        "[ok]",  "\xc3\x84pfel", "100%",        "see",          "you"};
    std::string s;
    // Whole words are appended until the string holds at least bytes, so it usually overshoots and
    // is trimmed below.
    for (size_t i = 0; s.size() < bytes; i++) {
        s += words[i % 10];
        s += ' ';
    }
    // Cut on a character boundary.
    while (s.size() > bytes || (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0xC0))
        s.pop_back();
    // After the cut the last byte may still belong to a multibyte sequence; the loop walks back to
    // that sequence's lead byte and keeps the tail only if get_utf8 decodes all of it, otherwise
    // drops the tail and checks the new last byte again.
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) {
        // drop a trailing incomplete sequence
        size_t j = s.size() - 1;
        // Steps back over continuation bytes (top bits 10) to the lead byte; j stops at 0 at
        // worst.
        while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80)
            j--;
        conv_t c;
        conv_init(&c, s.data() + j, static_cast<int>(s.size() - j));
        if (get_utf8(&c) >= 0 && c.pos == c.len)
            break;
        s.resize(j);
    }
    return s;
}

// Builds twice nchars bytes of sample text, decodes nchars characters from its start and cuts the
// string at the decoder's position. If decoding fails first, the result ends where get_utf8
// stopped and holds fewer characters.
std::string text_of_chars(int nchars)
{
    std::string s = sample_text(static_cast<size_t>(nchars) * 2);
    conv_t c;
    conv_init(&c, s.data(), static_cast<int>(s.size()));
    // The body is empty: each get_utf8 call advances c.pos by one character.
    for (int i = 0; i < nchars && get_utf8(&c) >= 0; i++) {
    }
    s.resize(static_cast<size_t>(c.pos));
    return s;
}

// Times recode from UTF-8 with GSM default and UTF-16 as the allowed outputs. Any result other
// than CHARSET_GSM7 ends the benchmark with an error, so a text change that forces UTF-16 shows up
// as a failure rather than as a timing.
void run(benchmark::State &state, const std::string &text, bool national)
{
    vbuf_t out;
    // Allocated once, outside the timed loop, with room for twice the input; each iteration reuses
    // it through vbuf_init.
    vbuf_init3(&out, static_cast<int>(text.size()) * 2, 0);
    for (auto _ : state) {
        vbuf_init(&out);
        recode_params_t p{};
        p.use_national_tables = national;
        p.allowed_output_encodings = HUX_ENCODING_GSM_DEFAULT | HUX_ENCODING_UTF16;
        int code = recode(reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()),
                          CHARSET_UTF8, &out, &p);
        benchmark::DoNotOptimize(code);
        if (code != CHARSET_GSM7)
            state.SkipWithError("text did not go to GSM");
    }
    // Throughput counts input bytes, not output bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    vbuf_freeptr(&out);
}

// state.range(0) is 0 or 1 from the registrations below and becomes the national flag.
void BM_Utf8ToGsm_160chars(benchmark::State &state) { run(state, text_of_chars(160), state.range(0)); }
void BM_Utf8ToGsm_64KiB(benchmark::State &state) { run(state, sample_text(64 * 1024), state.range(0)); }

// Calls conv_utf8_to_gsm directly, with no choice of output encoding and no check of its result,
// on the same 64 KiB text as BM_Utf8ToGsm_64KiB.
void BM_ConvUtf8ToGsm_64KiB(benchmark::State &state)
{
    const std::string text = sample_text(64 * 1024);
    vbuf_t out;
    vbuf_init3(&out, static_cast<int>(text.size()) * 2, 0);
    for (auto _ : state) {
        vbuf_init(&out);
        benchmark::DoNotOptimize(conv_utf8_to_gsm(text.data(), static_cast<int>(text.size()), &out, '?'));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    vbuf_freeptr(&out);
}

}  // namespace

// Arg 0 and Arg 1 run each case without and with national tables.
BENCHMARK(BM_Utf8ToGsm_160chars)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8ToGsm_64KiB)->Arg(0)->Arg(1);
BENCHMARK(BM_ConvUtf8ToGsm_64KiB);

BENCHMARK_MAIN();
