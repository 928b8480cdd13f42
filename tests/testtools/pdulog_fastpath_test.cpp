// The shortcuts of the PDU log readers against the plain way they stand in
// for: the hand-made line match against PCRE2, zuvpdu's screening of lines
// and zuvlfa's run with and without the hand-made match, the smoother's walk
// over touched factors against the full walk, and the number readers
// against strtol.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "average.h"
#include "pcre2util.h"
#include "pduline.h"
#include "pdulog_gen.h"
#include "pdusource.h"
#include "zuvlfa.h"
#include "zuvpdu.h"

namespace {

// This is the stamp of every template line; its fraction is all zeros.
const std::string TS = "2026-01-31 10:00:00.000000";

template <class F>
std::string printed(F &&f)
{
    // Flushing before the capture keeps earlier buffered output out of it. Flushing after f makes
    // sure everything f printed is caught.
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Lines of every kind, and the odd shapes where a shortcut could go wrong.
std::vector<std::string> template_lines()
{
    // The first lines are well formed, one per generator. The rest are near misses: empty or
    // missing op and name parts, glued words, CR and embedded line feeds, several parenthesised
    // names, leading zeros, an instance too long for an int, broken separators and short stamps.
    return {
        pdulog_smpp(TS, "smsc", 12, true, 4, "SUBMIT_SM", 0, 5, 40, {{"DESTADDR", "1"}}),
        pdulog_smpp(TS, "smsc", 3, false, 0x80000009, "BIND_TRANSCEIVER_RESP", 0, 1, 4, {{"SYSTEMID", "gw"}}),
        pdulog_smpp(TS, "smsc", 7, true, 9, "BIND_TRANSCEIVER", 0, 1, 30, {{"SYSTEMID", "alpha"}}),
        pdulog_smpp(TS, "smsc", 8, true, 2, "BIND_TRANSMITTER", 0, 1, 30, {{"SYSTEMID", "beta"}}),
        pdulog_smpp(TS, "smsc", 9, true, 1, "BIND_RECEIVER", 0, 1, 30, {{"SYSTEMID", "alpha"}}),
        pdulog_ucp(TS, "u", 2, true, 51, "SUBMIT", true, 'A', 4, 0),
        pdulog_http_request(TS, "h", 1, true, "POST", "/p"),
        pdulog_http_reply(TS, "h", 1, 200, "x"),
        pdulog_connected(TS, "c", 1, "host", 80),
        pdulog_incoming(TS, "smsc", 7, "10.0.0.1", 4000, "from listener"),
        pdulog_disconnected(TS, "smsc", 7, "10.0.0.1:4000"),
        pdulog_line(TS, "(c,4) Read"),
        pdulog_line(TS, "(c,4) Write "),
        pdulog_line(TS, "(c,4) Read op:"),
        pdulog_line(TS, "(c,4) Read op: "),
        pdulog_line(TS, "(c,4) Read op:  x"),
        pdulog_line(TS, "(c,4) Read op: (BIND_RECEIVER) SYSTEMID:alpha"),
        pdulog_line(TS, "(c,4) Read op:1 ()"),
        pdulog_line(TS, "(c,4) Read op:1 () trn:1"),
        pdulog_line(TS, "(c,4) Read op:1 (A B) trn:1"),
        pdulog_line(TS, "(c,4) Read op:1 (unclosed trn:1"),
        pdulog_line(TS, "(c,4) Read (BIND_RECEIVER) SYSTEMID:alpha"),
        pdulog_line(TS, "(c,4) Readx op:1 (X) trn:1"),
        pdulog_line(TS, "(c,4) Write op:1 (X)trn:1"),
        pdulog_line(TS, "(c,4) Write op:1 (X) trn:1\nsecond line"),
        pdulog_line(TS, "(c,4) Write op:1 (X) trn:1\r"),
        pdulog_line(TS, "(a,1) x (c,4) Read op:1 (X) trn:1"),
        pdulog_line(TS, "(a (b,2) Read,3) Write op:1 (X) trn:1"),
        pdulog_line(TS, "(c,007) Read op:1 (X) trn:1"),
        pdulog_line(TS, "(c,99999999999) Read op:1 (X) trn:1"),
        pdulog_line(TS, "(c,) Read op:1 (X) trn:1"),
        pdulog_line(TS, "(c,4)Read op:1 (X) trn:1"),
        pdulog_line(TS, "(c,4) Read op:1 (X) Incoming connection from a:b c"),
        "garbage " + pdulog_line(TS, "(c,4) Read op:1 (X) trn:1"),
        TS + "  (c,4) Read op:1 (X) trn:1",
        TS + " INFO(c,4) Read op:1 (X) trn:1",
        TS + " INFO     c,4) Read op:1 (X) trn:1",
        "2026-01-31 10:00:00x000000 INFO (c,4) Read op:1 (X) trn:1",
        "2026-01-31 10:00:00.00000 INFO (c,4) Read op:1 (X) trn:1",
        "",
    };
}

// A template line with a few random edits over the characters that matter.
std::string mutated(std::mt19937 &rng, const std::vector<std::string> &lines)
{
    // Some pieces are whole words and fragments of the log layout, so edits can build new
    // plausible fields as well as break old ones.
    static const char *const pieces[] = {
        " ",  "(",  ")",  ",",    ":",    "\n",   "\r",    "0",     "7",      "x",
        "\0", ") ", " (", " op:", "op: ", "Read", "Write", ",12) ", "(BIND_", "BIND_RECEIVER",
        "."};
    std::string s = lines[rng() % lines.size()];
    int edits = 1 + rng() % 4;
    for (int e = 0; e < edits; e++) {
        // at may equal size, so an insert can append; on an empty string it is 0.
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        std::string piece = pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
        // "\0" turns into an empty std::string, since construction stops at the NUL. Replacing it
        // with one real NUL byte lets edits put NULs into lines.
        if (piece.empty())
            piece.assign(1, '\0');
        // Each edit inserts the piece, erases 1 to 3 characters, or replaces one character with
        // the piece. Erase and replace do nothing at the end of the string.
        switch (rng() % 3) {
        case 0: s.insert(at, piece); break;
        case 1:
            if (at < s.size())
                s.erase(at, 1 + rng() % 3);
            break;
        default:
            if (at < s.size())
                s.replace(at, 1, piece);
            break;
        }
    }
    return s;
}

// The line pattern run by PCRE2 alone.
struct reference_t {
    pcre2_code *re = nullptr;
    pcre2_match_data *md = nullptr;
    reference_t()
    {
        int err;
        PCRE2_SIZE off;
        // The pattern is compiled with no options; the tests that need it check re for null.
        re =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pduline_pattern), PCRE2_ZERO_TERMINATED, 0, &err, &off, nullptr);
        md = pcre2_match_data_create_from_pattern(re, nullptr);
    }
    ~reference_t()
    {
        pcre2_match_data_free(md);
        pcre2_code_free(re);
    }
    // All groups are cleared first, so on no match (rc <= 0) none are set. Only groups below rc
    // that PCRE2 marked set are filled. The slices point into s, which must outlive out.
    int match(const std::string &s, pduline_t *out)
    {
        int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, md, nullptr);
        for (auto &g : out->group)
            g = slice_t{0, nullptr};
        out->result = rc;
        const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
        // The bound on PDULINE_GROUPS keeps the copy within pduline_t's array.
        for (int i = 0; i < rc && i < PDULINE_GROUPS; i++)
            if (ov[2 * i] != PCRE2_UNSET)
                out->group[i] = slice_t{static_cast<uint32_t>(ov[2 * i + 1] - ov[2 * i]), s.data() + ov[2 * i]};
        return rc;
    }
};

void expect_same_match(const std::string &line, const pduline_t &got, const pduline_t &want)
{
    // The result is compared with ASSERT, so groups are compared only when both sides agree on how
    // many there are. Comparing pointers, not text, requires both matchers to point at the same
    // bytes of the line.
    ASSERT_EQ(got.result, want.result) << testing::PrintToString(line);
    for (int i = 0; i < want.result && i < PDULINE_GROUPS; i++) {
        EXPECT_EQ(got.group[i].ptr, want.group[i].ptr) << "group " << i << " of " << testing::PrintToString(line);
        EXPECT_EQ(got.group[i].len, want.group[i].len) << "group " << i << " of " << testing::PrintToString(line);
    }
}

// The shortcut is off for one scope and on again at its end, even when an assertion returns early.
// The destructor always turns it on.
struct quick_off_t {
    quick_off_t() { pduline_quick = false; }
    ~quick_off_t() { pduline_quick = true; }
};

}  // namespace

TEST(PduLineQuick, AgreesWithThePattern)
{
    ASSERT_EQ(pduline_compile(nullptr, nullptr, 0, nullptr), 0);
    reference_t ref;
    ASSERT_NE(ref.re, nullptr);
    std::vector<std::string> lines = template_lines();
    std::mt19937 rng(2026);
    int quick_taken = 0;
    for (int i = 0; i < 60000; i++) {
        // The first iterations take the templates unchanged; every later one takes a mutated copy.
        std::string line = i < static_cast<int>(lines.size()) ? lines[i] : mutated(rng, lines);
        pduline_t want, got, quick;
        ref.match(line, &want);
        // pduline_match is compared on every line, whichever way it matches.
        pduline_match(line.data(), line.size(), &got);
        expect_same_match(line, got, want);
        // A negative return means the shortcut declines the line, and only lines it takes are
        // compared.
        if (pduline_quick_match(line.data(), line.size(), &quick) >= 0) {
            quick_taken++;
            expect_same_match(line, quick, want);
        }
        // The run stops at the first disagreement instead of reporting up to 60000.
        if (HasFailure())
            return;
    }
    // Most lines still fit the shortcut, so it is what was compared.
    EXPECT_GT(quick_taken, 5000);
}

TEST(PduLineQuick, LongLines)
{
    reference_t ref;
    const std::string big(300000, 'x');
    // A 300000-byte run is placed in the parameters, the op, the name, the connector, and after an
    // unclosed parenthesis.
    for (const std::string &line :
         {pdulog_line(TS, "(c,4) Read op:1 (X) " + big), pdulog_line(TS, "(c,4) Read op:" + big + " (X) y"),
          pdulog_line(TS, "(c,4) Read op:1 (" + big + ") y"), pdulog_line(TS, "(" + big + ",1) Read (X) y"),
          pdulog_line(TS, "(c,4) Read op:1 (X " + big)}) {
        pduline_t want, got;
        ref.match(line, &want);
        pduline_match(line.data(), line.size(), &got);
        expect_same_match(line, got, want);
    }
}

TEST(PduLineInstance, DigitsReadAsStrtolReadsThem)
{
    std::mt19937 rng(5);
    for (int i = 0; i < 20000; i++) {
        // About one digit in four is forced to '0', so leading zeros are common. In base 0 they
        // switch to octal, where strtol stops at the first 8 or 9; "09" reads as 0.
        std::string d(1 + rng() % 12, '0');
        for (char &c : d)
            c = static_cast<char>('0' + (rng() % 4 == 0 ? 0 : rng() % 10));
        for (int base : {10, 0}) {
            errno = 0;
            long v = strtol(d.c_str(), nullptr, base);
            // Overflow, a negative value or one above INT_MAX must give -1.
            int want = errno == ERANGE || v < 0 || v > INT_MAX ? -1 : static_cast<int>(v);
            ASSERT_EQ(pduline_instance(slice_t{static_cast<uint32_t>(d.size()), d.data()}, base), want)
                << d << " base " << base;
        }
    }
}

namespace {

// Interleaved sessions binding with several system ids, odd lines among
// them, and random edits of some lines.
std::vector<std::string> session_log(unsigned seed)
{
    // Each seed gives the same log every time.
    std::mt19937 rng(seed);
    const char *const ids[] = {"alpha", "beta", "alphabet", ""};
    const char *const binds[] = {"BIND_TRANSCEIVER", "BIND_TRANSMITTER", "BIND_RECEIVER", "BIND_X"};
    std::vector<std::string> templates = template_lines();
    std::vector<std::string> out;
    for (int i = 0; i < 4000; i++) {
        // Instances run from 0 to 11; one in seven is shifted by a multiple of 1000, up to 69000
        // more.
        int inst = static_cast<int>(rng() % 12);
        if (rng() % 7 == 0)
            inst += 1000 * static_cast<int>(rng() % 70);
        char ts[40];
        // The stamp comes from i alone. For example, i = 615 gives "2026-01-31 10:01:01.613155":
        // minute 615/600, second 61 % 60, fraction 615 * 997.
        snprintf(ts, sizeof ts, "2026-01-31 10:%02d:%02d.%06d", i / 600 % 60, i / 10 % 60, i * 997 % 1000000);
        std::string t = ts;
        // Of the twelve branches, seven (the default) write a SUBMIT_SM or its response.
        // Connections, binds, disconnections, template lines and zero-padded plain lines take one
        // each.
        switch (rng() % 12) {
        case 0: out.push_back(pdulog_incoming(t, "smsc", inst, "10.0.0.1", 4000 + inst, "from listener")); break;
        case 1: {
            pdulog_fields_t f = {{"PASSWORD", "*"}};
            // SYSTEMID is left out one time in five. The ids include an empty one and "alphabet",
            // which begins with "alpha".
            if (rng() % 5)
                f.push_back({"SYSTEMID", ids[rng() % 4]});
            out.push_back(pdulog_smpp(t, "smsc", inst, true, 9, binds[rng() % 4], 0, 1, 30, f));
            break;
        }
        case 2: out.push_back(pdulog_disconnected(t, "smsc", inst, "10.0.0.1:4000")); break;
        case 3: out.push_back(rng() % 2 ? templates[rng() % templates.size()] : mutated(rng, templates)); break;
        case 4:
            // Half of these lines write the instance with a leading zero.
            out.push_back(pdulog_line(t, "(smsc," + std::string(rng() % 2 ? "0" : "") + std::to_string(inst) +
                                             ") Read op:1 (X) trn:1"));
            break;
        default: {
            bool read = rng() % 2;
            int trn = static_cast<int>(rng() % 6);
            // The response goes in the direction opposite to the request, under the same trn.
            if (rng() % 2)
                out.push_back(pdulog_smpp(t, "smsc", inst, read, 4, "SUBMIT_SM", 0, trn, 40,
                                          {{"DATACODING", std::to_string(rng() % 3)}, {"ESMCLASS", "0"}}));
            else
                out.push_back(
                    pdulog_smpp(t, "smsc", inst, !read, 0x80000004, "SUBMIT_SM_RESP", 0, trn, 9, {{"MESSAGEID", "m"}}));
            break;
        }
        }
    }
    return out;
}

std::string zuvpdu_output(const std::string &path, const char *client)
{
    // Global state is reset before and after the run, so each call starts from the same state and
    // leaves nothing behind. client_name must be set before process_file.
    zuvpdu::reset();
    zuvpdu::client_name = client;
    logfile_t *lf = logfile_create_single(path.c_str());
    std::string out = printed([&] { zuvpdu::process_file(lf); });
    logfile_free(lf);
    zuvpdu::reset();
    return out;
}

}  // namespace

TEST(ZuvpduFastPath, ScreenedLinesGiveThePlainOutput)
{
    pdulog_home_t home;
    std::string path = home.log("pdu.smsc");
    for (unsigned seed : {1u, 2u, 3u}) {
        // Each seed's log overwrites the one before at the same path.
        pdulog_write(path, session_log(seed), 1000);
        // The clients include an empty name, one no line binds with, and null.
        for (const char *client : {"alpha", "beta", "", "nobody", static_cast<const char *>(nullptr)}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " client " + (client ? client : "none"));
            std::string fast = zuvpdu_output(path, client);
            std::string plain;
            {
                quick_off_t off;
                // The prefilter is switched back on before the quick match is restored at the end
                // of the scope.
                zuvpdu::prefilter = false;
                plain = zuvpdu_output(path, client);
                zuvpdu::prefilter = true;
            }
            EXPECT_EQ(fast, plain);
            // For the null and "alpha" clients the output must not be empty, so the comparison is
            // not of two empty outputs.
            if (!client || strcmp(client, "alpha") == 0) {
                EXPECT_NE(plain, "");
            }
        }
    }
}

namespace {

std::string zuvlfa_output(const std::vector<std::string> &lines, const char *split)
{
    return printed([&] {
        // The order is init, split key, lines, close sessions, report, free. The split key must be
        // appended after zuv_init, and the report must be printed inside the capture.
        zuvlfa::zuv_init();
        if (split)
            vbuf_append(&zuvlfa::zuv.split_key, split);
        for (const std::string &l : lines)
            zuvlfa::process_line(l.data(), l.size());
        zuvlfa::zuv_close_sessions();
        zuvlfa::zuv_report();
        zuvlfa::zuv_free();
    });
}

}  // namespace

TEST(ZuvlfaFastPath, QuickMatchGivesThePlainReport)
{
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_EQ(pduline_compile(nullptr, nullptr, 0, nullptr), 0);
    for (unsigned seed : {4u, 5u}) {
        std::vector<std::string> lines = session_log(seed);
        for (const char *split : {static_cast<const char *>(nullptr), "op", "DATACODING"}) {
            SCOPED_TRACE(std::string("seed ") + std::to_string(seed) + " split " + (split ? split : "none"));
            std::string fast = zuvlfa_output(lines, split);
            std::string plain;
            {
                quick_off_t off;
                plain = zuvlfa_output(lines, split);
            }
            EXPECT_EQ(fast, plain);
            // The report must show at least one round trip.
            EXPECT_NE(fast.find(" x_n "), std::string::npos);
        }
    }
}

namespace {

std::string zuvlfa_run_output(const std::string &path, const char *split, bool threads)
{
    // All three thread switches take the requested value and are set back to true afterwards.
    zuvlfa::read_ahead = zuvlfa::stats_behind = zuvlfa::write_behind = threads;
    std::vector<std::string> args = {"zuvlfa"};
    if (split) {
        args.push_back("-s");
        args.push_back(split);
    }
    args.push_back(path);
    std::vector<char *> argv;
    // argv points into args, which must outlive the call.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out = printed([&] { EXPECT_EQ(zuvlfa::zuvlfa_main(static_cast<int>(args.size()), argv.data()), 0); });
    zuvlfa::read_ahead = zuvlfa::stats_behind = zuvlfa::write_behind = true;
    return out;
}

}  // namespace

// Reading ahead on workers, the statistics behind the pairing (on one shard
// or spread over three) and the report written on a thread of its own give
// the report of one thread, over a log long enough for more than one batch
// of lines (1 MiB) and of round trips (4096), with two connectors and a
// second day, whose first round trips hand each session's statistics to its
// connector.
TEST(ZuvlfaFastPath, ThreadsGiveTheReportOfOneThread)
{
    setenv("TZ", "UTC", 1);
    tzset();
    pdulog_home_t home;
    std::string path = home.log("pdu.smsc");
    // Sixteen sessions submitting in both directions, answered in turn,
    // with a disconnection now and then and odd lines of session_log.
    std::vector<std::string> lines = session_log(10);
    for (int block = 0; block < 600; block++) {
        // The first 400 blocks fall on consecutive seconds; the rest lie 86400 seconds (a day)
        // further on.
        long at = 1769853600 + (block < 400 ? block : 86400 + block);
        for (int phase = 0; phase < 2; phase++)
            for (int inst = 0; inst < 16; inst++) {
                // Round trips of 0.45 s and a varying part; those wrapping
                // past a second come before their request and are skipped.
                std::string t =
                    pdulog_timestamp(at, (inst * 7919 + phase * (450000 + block * 1237 % 400000)) % 1000000);
                // Instances 3, 7, 11 and 15 log under smsc2.
                std::string connector = inst % 4 == 3 ? "smsc2" : "smsc";
                // The direction changes with (block + inst) % 3. The trn block + 2 differs from
                // block to block.
                bool read = (block + inst) % 3 != 0;
                if (phase == 0)
                    lines.push_back(pdulog_smpp(t, connector, inst, read, 4, "SUBMIT_SM", 0, block + 2, 40,
                                                {{"DATACODING", std::to_string(inst % 3)}, {"ESMCLASS", "0"}}));
                else
                    lines.push_back(pdulog_smpp(t, connector, inst, !read, 0x80000004, "SUBMIT_SM_RESP", 0, block + 2,
                                                9, {{"MESSAGEID", "m"}}));
            }
        // Every 50th block ends with a disconnection of one smsc instance at .999999 of its
        // second.
        if (block % 50 == 49)
            lines.push_back(pdulog_disconnected(pdulog_timestamp(at, 999999), "smsc", block % 16, "10.0.0.1:4000"));
    }
    pdulog_write(path, lines, 1000);
    for (const char *split : {static_cast<const char *>(nullptr), "DATACODING"}) {
        SCOPED_TRACE(std::string("split ") + (split ? split : "none"));
        // The single-thread run is the reference for both shard counts.
        std::string plain = zuvlfa_run_output(path, split, false);
        size_t roundtrips = 0;
        for (size_t at = 0; (at = plain.find(" x_n ", at)) != std::string::npos; at++)
            roundtrips++;
        // More than 4096 round trips means more than one batch.
        EXPECT_GT(roundtrips, 4096u);
        EXPECT_NE(plain.find("clears instance"), std::string::npos);
        EXPECT_NE(plain.find("Total stats for connector `smsc2'"), std::string::npos);
        EXPECT_NE(plain.find("stats before 2026-02-01"), std::string::npos);
        for (unsigned shards : {1u, 3u}) {
            SCOPED_TRACE("shards " + std::to_string(shards));
            zuvlfa::stats_shards = shards;
            std::string threaded = zuvlfa_run_output(path, split, true);
            // Zero is set again after each threaded run.
            zuvlfa::stats_shards = 0;
            EXPECT_EQ(threaded, plain);
        }
    }
}

// The workers read a source in blocks of whole lines and find the lines in
// them: across rotated copies whose last line has no line feed, a line
// longer than a block, lines of every length over a span of 64 bytes, a NUL
// byte and carriage returns, every round trip is found as the line by line
// reading finds it.
TEST(ZuvlfaFastPath, BlocksOfLinesGiveTheReportOfLines)
{
    setenv("TZ", "UTC", 1);
    tzset();
    pdulog_home_t home;
    // The run below passes no path, and the logs written here lie under home.dir, which ZUVDIR
    // names.
    setenv("ZUVDIR", home.dir.c_str(), 1);
    auto request = [](int second, int trn, const std::string &message) {
        return pdulog_smpp(pdulog_timestamp(1769853600 + second, 0), "smsc", 1, true, 4, "SUBMIT_SM", 0, trn, 40,
                           {{"DATACODING", "0"}, {"SHORTMESSAGE", message}});
    };
    auto response = [](int second, int trn) {
        return pdulog_smpp(pdulog_timestamp(1769853600 + second, 250000), "smsc", 1, false, 0x80000004,
                           "SUBMIT_SM_RESP", 0, trn, 9);
    };
    auto write = [](const std::string &path, const std::string &bytes) {
        FILE *fp = fopen(path.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), fp);
        fclose(fp);
    };
    // The oldest copy ends its last line without a line feed.
    write(home.log("pdu.smsc.2"), request(1, 1, "a") + "\n" + response(1, 1));
    // This copy holds a 3 MiB message (3 << 20), a CRLF ending, and a last line followed by a NUL
    // and 'x' with no line feed. The two-argument string keeps the NUL.
    write(home.log("pdu.smsc.1"), request(2, 2, "b") + "\n" + request(3, 3, std::string(3 << 20, 'c')) + "\n" +
                                      response(2, 2) + "\r\n" + response(3, 3) + std::string("\0x", 2));
    // Round trips whose lines grow a byte at a time, so that the line feeds
    // fall at every place of a word-sized block.
    std::string last = request(4, 4, "d") + "\r\n" + response(4, 4) + "\n";
    // The message length equals trn, so each pair of lines is two bytes longer than the one
    // before.
    for (int trn = 5; trn < 150; trn++)
        last += request(trn, trn, std::string(trn, 'e')) + "\n" + response(trn, trn) + "\n";
    write(home.log("pdu.smsc"), last);
    std::vector<char *> argv = {const_cast<char *>("zuvlfa"), nullptr};
    auto run = [&](bool threads) {
        zuvlfa::read_ahead = zuvlfa::stats_behind = zuvlfa::write_behind = threads;
        std::string out = printed([&] { EXPECT_EQ(zuvlfa::zuvlfa_main(1, argv.data()), 0); });
        zuvlfa::read_ahead = zuvlfa::stats_behind = zuvlfa::write_behind = true;
        return out;
    };
    std::string plain = run(false);
    for (int trn = 1; trn < 150; trn++)
        EXPECT_NE(plain.find(" trn " + std::to_string(trn) + " x_n "), std::string::npos) << trn << "\n" << plain;
    EXPECT_EQ(run(true), plain);
    // ZUVDIR is removed so that later tests do not read it.
    unsetenv("ZUVDIR");
}

TEST(ZuvlfaValues, ReadAsStrtolReadsThem)
{
    std::mt19937 rng(9);
    const char alphabet[] = "0123456789-+ x";
    // zuv_init comes before the first pdu_create, and zuv_free follows the last pdu_free.
    zuvlfa::zuv_init();
    for (int i = 0; i < 20000; i++) {
        std::string v(1 + rng() % 12, '0');
        for (char &c : v)
            c = rng() % 3 ? static_cast<char>('0' + rng() % 10) : alphabet[rng() % 14];
        std::string params = "trn:" + v + " status:" + v;
        size_t blank = v.find(' ');
        // The value ends at the first blank, so only that text is read.
        std::string text = blank == std::string::npos ? v : v.substr(0, blank);
        char *end;
        errno = 0;
        long n = strtol(text.c_str(), &end, 10);
        // A value is good when strtol reads at least one character without overflow and the result
        // fits an int. "12x4" reads as 12, while "-" or "x1" reads nothing.
        bool ok = end != text.c_str() && errno != ERANGE && n >= INT_MIN && n <= INT_MAX;
        zuvlfa::pdu_t *pdu = zuvlfa::pdu_create(nullptr, 0);
        zuvlfa::pdu_parse_params(pdu, params.data(), params.size());
        if (blank == 0) {
            // "trn:" with a blank behind is no pair; the scanner moves on.
            zuvlfa::pdu_free(pdu);
            continue;
        }
        // A value that is not good leaves trn at -1 and status at 0.
        ASSERT_EQ(pdu->trn, ok ? static_cast<int>(n) : -1) << params;
        ASSERT_EQ(pdu->status, ok ? static_cast<int>(n) : 0) << params;
        zuvlfa::pdu_free(pdu);
    }
    zuvlfa::zuv_free();
}

// The word reader against the pattern's scanner, over parameters of every
// length around its blocks (16 and 64 bytes), with the wanted keys at every
// place, colons before them, values that are no plain number, and keys from
// the command line that begin like the numbers' keys or not at all. The
// texts sit in buffers of their exact size, so a read past the end shows.
TEST(ZuvlfaParams, WordReaderFindsWhatTheScannerFinds)
{
    static const char *const words[] = {
        "trn:12",
        "status:3",
        "ESMCLASS:64",
        "DATACODING:8",
        "REGISTEREDDELIVERY:1",
        "DESTADDR:46700",
        "trn:",
        "trn:x1",
        "::trn:5",
        ":",
        "t",
        "s:",
        "tr:1",
        "trnn:2",
        "DATACODING:1234567890",
        "status:-4",
        "ESMCLASS:+7",
        "op:0x4",
        "D",
        "Rx:1",
        "SHORTMESSAGE:4865",
        "a:b:c",
        "trn:1:2",
        "status:007",
    };
    struct keys_t {
        const char *filter;
        const char *split;
    };
    // The first set names no keys. The others name keys among the words, "trn" for filter (a key
    // the reader takes itself), and "x", which begins none of them.
    const keys_t key_sets[] = {{"", ""}, {"DESTADDR", "op"}, {"trn", "DATACODING"}, {"x", "SHORTMESSAGE"}};
    std::mt19937 rng(21);
    for (const keys_t &k : key_sets) {
        SCOPED_TRACE(std::string("filter ") + k.filter + " split " + k.split);
        zuvlfa::zuv_init();
        vbuf_append(&zuvlfa::zuv.filter_key, k.filter);
        vbuf_append(&zuvlfa::zuv.split_key, k.split);
        for (int i = 0; i < 3000; i++) {
            std::string text;
            size_t want = rng() % 140;
            while (text.size() < want) {
                // Words are joined by 0 to 3 blanks, so they sometimes run straight into each
                // other.
                text += std::string(rng() % 3 == 0 ? 1 + rng() % 3 : rng() % 2, ' ');
                text += words[rng() % (sizeof(words) / sizeof(words[0]))];
            }
            // Half the texts are cut at want, which may slice a word in two.
            if (rng() % 2)
                text.resize(want);
            std::vector<char> exact(text.begin(), text.end());
            // Both readings start from the same values: trn -1, the rest 0, and empty slices.
            zuvlfa::pdu_params_t fast{-1, 0, 0, 0, 0, {}, {}}, slow = fast;
            zuvlfa::pdu_params_read(&fast, exact.data(), exact.size());
            // The switch is turned off for the reference reading only and back on right after it.
            zuvlfa::params_by_word = false;
            zuvlfa::pdu_params_read(&slow, exact.data(), exact.size());
            zuvlfa::params_by_word = true;
            ASSERT_EQ(fast.trn, slow.trn) << text;
            ASSERT_EQ(fast.status, slow.status) << text;
            ASSERT_EQ(fast.esm_class, slow.esm_class) << text;
            ASSERT_EQ(fast.data_coding, slow.data_coding) << text;
            ASSERT_EQ(fast.registered_delivery, slow.registered_delivery) << text;
            // Filter and split values are compared by pointer and length, so both readers must
            // point at the same bytes of exact.
            ASSERT_EQ(fast.filter_value.ptr, slow.filter_value.ptr) << text;
            ASSERT_EQ(fast.filter_value.len, slow.filter_value.len) << text;
            ASSERT_EQ(fast.split_value.ptr, slow.split_value.ptr) << text;
            ASSERT_EQ(fast.split_value.len, slow.split_value.len) << text;
        }
        zuvlfa::zuv_free();
    }
}

TEST(SmoothFastPath, TouchedWalkEqualsFullWalk)
{
    std::mt19937 rng(17);
    // The alphas include zero, a negative value and NaN.
    for (double alpha : {0.01, 0.0001, 0.5, 0.0, -0.2, std::nan("")}) {
        smooth_t s;
        smooth_init(&s, alpha);
        for (int i = 0; i < 3000; i++) {
            int64_t v = rng() % 10 == 0 ? 0 : static_cast<int64_t>(rng() % 200000);
            smooth_update_sample(&s, v, rng() % 24, static_cast<int>(rng() % 300), rng() % 3 ? 0 : 0x40,
                                 static_cast<int>(rng() % 2), 0);
            // The walks are compared on every seventh step only, while s keeps taking samples.
            if (i % 7)
                continue;
            // Both walks start from copies of the same state, so s itself is not normalized.
            smooth_t full = s, touched = s;
            double a = smooth_normalize(&full), b = smooth_normalize_touched(&touched);
            // memcmp compares the doubles bit for bit, so NaN results and zero signs must match as
            // well.
            ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << "alpha " << alpha << " step " << i;
            ASSERT_EQ(memcmp(full.factors, touched.factors, sizeof full.factors), 0)
                << "alpha " << alpha << " step " << i;
        }
    }
}

TEST(SmoothFastPath, FactorsSetFromOutsideCountOnceNormalized)
{
    smooth_t s;
    smooth_init(&s, 0.1);
    for (int i = 0; i < 4; i++)
        s.factors[SMOOTH_HOUR][i] = i + 1;
    s.factors[SMOOTH_ESM_CLASS][200] = 5;
    EXPECT_DOUBLE_EQ(smooth_normalize(&s), 12);
    for (int i = 0; i < 4; i++)
        s.factors[SMOOTH_HOUR][i] += 1;
    s.factors[SMOOTH_ESM_CLASS][200] += 1;
    smooth_t full = s;
    EXPECT_DOUBLE_EQ(smooth_normalize_touched(&s), smooth_normalize(&full));
    EXPECT_EQ(memcmp(full.factors, s.factors, sizeof s.factors), 0);
}

TEST(MedianSort, OrderAsQsortLeavesIt)
{
    std::mt19937 rng(3);
    const double values[] = {0.0, -0.0, 1.0, 1.0, -2.5, 1e300, HUGE_VAL, -HUGE_VAL, 7.0, std::nan("")};
    for (int i = 0; i < 20000; i++) {
        median_t m;
        median_init(&m);
        double in[MEDIAN_WINDOW];
        int filled = 0;
        for (double &x : in) {
            // NaN can be drawn only when i is a multiple of 4; otherwise the first nine values are
            // used.
            x = values[rng() % (i % 4 ? 9 : 10)];
            median_update(&m, &filled, x);
        }
        // A window filled once leaves filled at 1.
        ASSERT_EQ(filled, 1);
        double want[MEDIAN_WINDOW];
        memcpy(want, in, sizeof want);
        // qsort with cmp_double gives the reference order. memcmp then requires -0.0 against 0.0
        // and any NaN to sit in exactly the same places in values2.
        qsort(want, MEDIAN_WINDOW, sizeof(double), cmp_double);
        ASSERT_EQ(memcmp(m.values2, want, sizeof want), 0) << "case " << i;
    }
}
