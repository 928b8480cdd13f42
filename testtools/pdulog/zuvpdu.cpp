/*
 * Reads PDU log files, either those named on the command line or those found for a connector under
 * the log directory, and writes their lines to standard output, or only the sessions whose bind
 * carried a given SYSTEMID. parse_options_and_run fills the process-wide options and the logfiles
 * list, sorts the list and hands each file to process_file, which runs every line through
 * process_line. process_line keeps per-instance state in `instances` for the whole run, so a
 * session that begins in one file and ends in the next is still followed. With a client name,
 * line_may_act first screens each line by scanning its parentheses, so only lines that could print
 * or change state reach the full pattern; it reads the show flags through shown_fast, which
 * process_line keeps beside the map. zuvpdu_main sets this state up and tears it down around one
 * run, and reset clears it for another.
 */
#include "zuvpdu.h"

#include <getopt.h>
#ifdef __x86_64__
#include <immintrin.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pduline.h"
#include "zuvdir.h"

namespace zuvpdu {

// List of log sources, initialised only through logfiles_init; its entries are freed with
// logfile_free when it is cleared or destroyed.
pbuf_t logfiles;
int max_suffix = LOGFILE_DEFAULT_SUFFIX;
const char *client_name = nullptr;
const char *connector_name = nullptr;
std::map<int, instance_state_t> instances;
bool prefilter = true;

namespace {

const char usage_text[] = "usage: zuvpdu [-c/--client username] [-n/--suffix max_suffix_no] { -f/--file pdu.file OR "
                          "connector_name }\n";

// Guards the one-time pbuf_init of logfiles, so reset clears the list only once it exists, and a
// later zuvpdu_main sets it up again.
bool logfiles_ready = false;

void logfiles_init()
{
    if (logfiles_ready)
        return;
    pbuf_init(&logfiles, 10, 10, logfile_free);
    logfiles_ready = true;
}

// Exact match only: a slice that merely starts with text, or is longer than it, compares unequal.
bool slice_is(slice_t s, const char *text)
{
    size_t n = strlen(text);
    return s.len == n && memcmp(s.ptr, text, n) == 0;
}

void print_line(const char *line, size_t len, FILE *out)
{
    fwrite_unlocked(line, 1, len, out);
    putc_unlocked('\n', out);
}

// Flag of an instance that has no entry: without a client name every
// session is shown.
bool default_show() { return client_name == nullptr; }

// The show flags of the lower instance numbers once more, kept with every
// change of `instances`, so that screening a line needs no tree walk.
constexpr int SHOWN_FAST_MAX = 1 << 16;
// Empty until the first note_show, then 65536 bytes, one per instance number below SHOWN_FAST_MAX,
// all starting at 0 (not shown).
std::vector<uint8_t> shown_fast;

void note_show(int instance, bool show)
{
    // Instances outside the table live only in the map, where instance_shown looks them up.
    if (instance < 0 || instance >= SHOWN_FAST_MAX)
        return;
    if (shown_fast.empty())
        shown_fast.assign(SHOWN_FAST_MAX, 0);
    shown_fast[instance] = show;
}

bool instance_shown(int instance)
{
    // An empty table means no flag was ever set, so every low instance counts as not shown.
    if (instance >= 0 && instance < SHOWN_FAST_MAX)
        return !shown_fast.empty() && shown_fast[instance];
    auto it = instances.find(instance);
    return it != instances.end() && it->second.show;
}

void instances_clear()
{
    instances.clear();
    shown_fast.clear();
}

}  // namespace

logfile_t *logfile_create(vbuf_t *name) { return logfile_create2(vbuf_notnull(name), max_suffix); }

logfile_t *logfile_create_charp(const char *name) { return logfile_create2(name, max_suffix); }

int scan()
{
    // With no zuvdir the search goes to "/log/" from the root.
    std::string dir(zuvdir ? zuvdir : "");
    dir += "/log/";
    return logfile_scan(&logfiles, dir.c_str(), connector_name ? connector_name : "", max_suffix, "zuvpdu.cpp");
}

int is_login(const char *opname, size_t len)
{
    slice_t s{static_cast<uint32_t>(len), opname};
    // The operation name must equal one of the three bind kinds exactly; any other name, even one
    // starting with BIND_, is not a login.
    return slice_is(s, "BIND_TRANSCEIVER") || slice_is(s, "BIND_TRANSMITTER") || slice_is(s, "BIND_RECEIVER");
}

int pdu_parse_params(const char *params, size_t len)
{
    size_t pos = 0;
    slice_t key, value;
    // Only the first SYSTEMID decides: a match with the client name gives 1, any other value gives
    // 0, and so does a missing client name or a parameter list without SYSTEMID.
    while (pduline_next_param(params, len, &pos, &key, &value)) {
        if (slice_is(key, "SYSTEMID"))
            return client_name && slice_is(value, client_name) ? 1 : 0;
    }
    return 0;
}

// Without a client name every parameter line and every disconnection prints; with one, an instance
// prints only after a bind whose SYSTEMID matches, and its stored incoming line prints just before
// that bind.
void process_line(const char *line, size_t len, FILE *out)
{
    pduline_t m;
    int rc = pduline_match(line, len, &m);
    // A line that is no PDU log line is skipped; the lines after it count.
    if (rc < 4 || !pduline_group_set(&m, PDULINE_INSTANCE))
        return;
    int instance = pduline_instance(m.group[PDULINE_INSTANCE], 10);
    if (instance < 0)
        return;

    switch (rc) {
    case PDULINE_RESULT_INCOMING: {
        // A repeated incoming line for a live instance keeps its flag and replaces the stored
        // line, so only the latest one is printed at bind.
        auto it = instances.try_emplace(instance, instance_state_t{default_show(), {}}).first;
        note_show(instance, it->second.show);
        it->second.incoming_line.assign(line, len);
        break;
    }
    case PDULINE_RESULT_DISCONNECTED: {
        auto it = instances.find(instance);
        // An instance with no entry takes the default, which prints only when no client name is
        // set.
        bool show = it == instances.end() ? default_show() : it->second.show;
        if (show)
            print_line(line, len, out);
        // The flag clears (with a client name) and the stored line goes:
        // nothing is left that differs from a fresh instance.
        if (it != instances.end())
            instances.erase(it);
        note_show(instance, false);
        break;
    }
    case PDULINE_RESULT_PARAMS: {
        // Without a client name parameter lines need no tracking.
        if (!client_name) {
            print_line(line, len, out);
            break;
        }
        auto it = instances.find(instance);
        slice_t opname = m.group[PDULINE_OPNAME];
        if (opname.ptr && is_login(opname.ptr, opname.len)) {
            slice_t params = m.group[PDULINE_PARAMS];
            bool show = pdu_parse_params(params.ptr, params.len) != 0;
            // On a match the stored incoming line goes out first and the bind line itself below,
            // so the output reads in the order the session began.
            if (show) {
                if (it != instances.end() && !it->second.incoming_line.empty())
                    print_line(it->second.incoming_line.data(), it->second.incoming_line.size(), out);
                if (it == instances.end())
                    it = instances.try_emplace(instance).first;
                it->second.show = true;
                note_show(instance, true);
                it->second.incoming_line.clear();
            } else if (it != instances.end()) {
                instances.erase(it);
                it = instances.end();
                note_show(instance, false);
            }
        }
        // Non-bind lines print only for an instance already marked shown; lines of unknown
        // instances are dropped.
        if (it != instances.end() && it->second.show)
            print_line(line, len, out);
        break;
    }
    default: break;
    }
}

namespace {

// Bounds-checked prefix test: false when fewer than strlen(text) bytes remain before end.
bool starts_with(const char *p, const char *end, const char *text)
{
    size_t n = strlen(text);
    return static_cast<size_t>(end - p) >= n && memcmp(p, text, n) == 0;
}

// Bit i set when block[i] is a parenthesis, for the bytes of the line from
// block on (W at most); ('(' | 1) == ')' finds both with one comparison.
// The vector forms read the last bytes of a line as the W that end it, all
// inside the line; only a line shorter than W is read bytewise.
template <int W>
inline unsigned paren_mask_bytes(const char *block, const char *end)
{
    size_t n = end - block < W ? static_cast<size_t>(end - block) : W;
    unsigned m = 0;
    for (size_t i = 0; i < n; i++)
        if ((block[i] | 1) == ')')
            m |= 1u << i;
    return m;
}

#ifdef __x86_64__
[[gnu::always_inline]] inline unsigned paren_mask16(const char *line, const char *block, const char *end)
{
    size_t n = end - block < 16 ? static_cast<size_t>(end - block) : 16;
    const char *at = n == 16 ? block : end - 16;
    // Only a line shorter than 16 bytes has no 16-byte window that stays inside it.
    if (at < line)
        return paren_mask_bytes<16>(block, end);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    v = _mm_or_si128(v, _mm_set1_epi8(1));
    // Example: in a 20-byte line, block line+16 gives n = 4 and at = line+4; the compare sets bits
    // 12..15 for those four bytes, and the shift by 12 moves them to bits 0..3, matching
    // block[0..3].
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(')')))) >> (16 - n);
}

[[gnu::always_inline, gnu::target("avx2")]] inline unsigned paren_mask32(const char *line, const char *block,
                                                                         const char *end)
{
    size_t n = end - block < 32 ? static_cast<size_t>(end - block) : 32;
    const char *at = n == 32 ? block : end - 32;
    if (at < line)
        return paren_mask_bytes<32>(block, end);
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    v = _mm256_or_si256(v, _mm256_set1_epi8(1));
    auto m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(')'))));
    // Same alignment of the last window as in paren_mask16, over 32 bytes.
    return n == 32 ? m : m >> (32 - n);
}
#endif

// Every line the pattern takes has its instance number between a comma and
// ") ", with the kind of line right behind, and a bind names its operation
// as "(BIND_...". With a client name only these lines do anything: an
// incoming connection (stored), a disconnection, a bind, and a PDU line of
// an instance whose lines are shown. One pass over the parentheses finds
// every place where the pattern could put the instance.
struct screen_t {
    const char *line;
    const char *end;
    // Set once any ") Read" or ") Write" marker behind an instance number was seen, shown or not.
    bool read_write = false;
    // Set once "(BIND_" appears anywhere in the line.
    bool bind = false;

    // The parenthesis at p; true when the line may act.
    [[gnu::always_inline]] bool at(const char *p)
    {
        // An opening parenthesis never decides alone; it only records a bind, which may come after
        // the Read/Write marker.
        if (*p == '(') {
            if (!bind && starts_with(p, end, "(BIND_"))
                bind = true;
            return false;
        }
        if (end - p < 2 || p[1] != ' ')
            return false;
        // Walks back over the digits before ')' to find the instance number.
        const char *d = p;
        while (d > line && d[-1] >= '0' && d[-1] <= '9')
            d--;
        // Needs at least one digit with a comma before it: ",12) " passes, while "(12) " or "12) "
        // at the start of the line do not.
        if (d == p || d == line || d[-1] != ',')
            return false;
        const char *tail = p + 2;
        // Connection and disconnection lines always act, since they store or release instance
        // state.
        if (starts_with(tail, end, "Incoming connection from ") || starts_with(tail, end, "Disconnected from "))
            return true;
        if (!starts_with(tail, end, "Read") && !starts_with(tail, end, "Write"))
            return false;
        read_write = true;
        int instance = pduline_instance(slice_t{static_cast<uint32_t>(p - d), d}, 10);
        // A Read/Write line of a shown instance prints; for any other instance it may still be a
        // bind, which done() catches after the scan.
        return instance >= 0 && instance_shown(instance);
    }
    // Both markers together mean a possible bind of an instance not yet shown, which could turn it
    // on, so the line goes to the pattern.
    bool done() const { return read_write && bind; }
};

bool may_act_bytes(const char *line, size_t len)
{
    screen_t s{line, line + len};
    // Lowest bit first: ctz gives the offset of the next parenthesis and m &= m - 1 clears it, so
    // parentheses are visited left to right.
    for (const char *block = line; block < s.end; block += 32)
        for (unsigned m = paren_mask_bytes<32>(block, s.end); m; m &= m - 1)
            if (s.at(block + __builtin_ctz(m)))
                return true;
    return s.done();
}

#ifdef __x86_64__
bool may_act_sse2(const char *line, size_t len)
{
    screen_t s{line, line + len};
    for (const char *block = line; block < s.end; block += 16)
        for (unsigned m = paren_mask16(line, block, s.end); m; m &= m - 1)
            if (s.at(block + __builtin_ctz(m)))
                return true;
    return s.done();
}

[[gnu::target("avx2")]] bool may_act_avx2(const char *line, size_t len)
{
    screen_t s{line, line + len};
    for (const char *block = line; block < s.end; block += 32)
        for (unsigned m = paren_mask32(line, block, s.end); m; m &= m - 1)
            if (s.at(block + __builtin_ctz(m)))
                return true;
    return s.done();
}
#endif

}  // namespace

bool line_may_act2(const char *line, size_t len, int width)
{
#ifdef __x86_64__
    // The CPU check runs once per process; SSE2 needs no check because every x86-64 processor has
    // it.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (width >= 32 && avx2)
        return may_act_avx2(line, len);
    if (width >= 16)
        return may_act_sse2(line, len);
#endif
    // A width below 16, or a build for another processor, scans bytewise.
    return may_act_bytes(line, len);
}

bool line_may_act(const char *line, size_t len) { return line_may_act2(line, len, 32); }

void process_file(logfile_t *logfile)
{
    int err = 0;
    long pos = 0;
    char text[256] = "";
    // The pattern is compiled on every call; when that fails the file is skipped, with the message
    // on standard output.
    if (pduline_compile(&err, text, sizeof(text), &pos) != 0) {
        printf("%s: compiled regexp failed: error %d / `%s' at pos %ld\n", "process_file", err, text, pos);
        return;
    }
    const char *line;
    int n;
    // Screening only pays with a client name: without one every parameter line prints anyway.
    bool screen = prefilter && client_name;
    // A negative count ends the file.
    while ((n = logfile_readline_view(logfile, &line)) >= 0)
        if (!screen || line_may_act(line, n))
            process_line(line, n, stdout);
}

void reset()
{
    // Before the first zuvpdu_main logfiles was never initialised, so it is cleared only when
    // ready; prefilter keeps its value.
    if (logfiles_ready)
        pbuf_clear(&logfiles);
    max_suffix = LOGFILE_DEFAULT_SUFFIX;
    client_name = nullptr;
    connector_name = nullptr;
    instances_clear();
}

int parse_options_and_run(int argc, char **argv)
{
    enum { OPT_AFTER = 256, OPT_BEFORE };
    static const struct option long_options[] = {{"client", required_argument, nullptr, 'c'},
                                                 {"file", required_argument, nullptr, 'f'},
                                                 {"help", no_argument, nullptr, 'h'},
                                                 {"suffix", required_argument, nullptr, 'n'},
                                                 {"after", required_argument, nullptr, OPT_AFTER},
                                                 {"before", required_argument, nullptr, OPT_BEFORE},
                                                 {nullptr, 0, nullptr, 0}};
    bool have_file = false;
    // Reset so getopt_long starts again at argv[1] on a repeated call.
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "c:f:hn:", long_options, nullptr)) != -1) {
        switch (c) {
        case 'c': client_name = optarg; break;
        case 'f':
            // Each -f adds a source; with any -f no connector directory is scanned.
            pbuf_append(&logfiles, logfile_create_charp(optarg));
            have_file = true;
            break;
        case 'n': {
            // Held in an int; a value beyond it is taken as the nearest one.
            long v = strtol(optarg, nullptr, 10);
            // Example: 9999999999 with a 64-bit long becomes INT_MAX.
            max_suffix = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
            break;
        }
        // Prints the usage and ends the run at once with status 0, before any file is read.
        case 'h': fputs(usage_text, stderr); return 0;
        default: break;
        }
    }
    // With neither a connector name nor a file there is nothing to read: usage and status 0.
    if (optind >= argc && !have_file) {
        fputs(usage_text, stderr);
        return 0;
    }
    // Only the first non-option word counts as the connector name.
    if (optind < argc)
        connector_name = argv[optind];
    // A failed scan sets status 1, but the run goes on with whatever logfiles holds.
    int unlisted = !have_file && scan() != 0 ? 1 : 0;
    // Files are processed in the order logfile_sort leaves, with instance state carried from one
    // file into the next.
    logfile_sort(&logfiles);
    for (int i = 0; i < pbuf_size(&logfiles); i++)
        process_file(static_cast<logfile_t *>(pbuf_getat(&logfiles, i)));
    return unlisted;
}

int zuvpdu_main(int argc, char **argv)
{
    // Static 64 KiB buffer with full buffering: output leaves in large writes, and the buffer must
    // outlive this call because the caller checks standard output later.
    static char outbuf[1 << 16];
    setvbuf(stdout, outbuf, _IOFBF, sizeof(outbuf));
    logfile_program = "zuvpdu";
    zuvdir = zuvdir_init();
    logfiles_init();
    int unlisted = parse_options_and_run(argc, argv);
    // Any read error counted by the sources fails the run.
    int status = unlisted != 0 || logfile_read_errors(&logfiles) > 0 ? 1 : 0;
    pbuf_destroy(&logfiles);
    // So a later zuvpdu_main runs pbuf_init again on the destroyed list.
    logfiles_ready = false;
    instances_clear();
    free(zuvdir);
    zuvdir = nullptr;
    return status;
}

}  // namespace zuvpdu
