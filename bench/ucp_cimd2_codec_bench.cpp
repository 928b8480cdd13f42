// UCP 5x and CIMD2 SUBMIT_MESSAGE frames encoded and parsed, and their PDU
// log lines written with the gate open.
//
// ZUV_BENCH_OWN_HOOKS: this program defines connector_logpdu (the gate) and
// links the suite's other hooks weak.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cimd2type.h"
#include "connector.h"
#include "log.h"
#include "pdulog.h"
#include "serverhooks.h"
#include "ucp.h"
#include "zuvdir.h"

// Starts closed; only PduLog opens it, so the codec benchmarks run with logging off.
int bench_gate = 0;
int connector_logpdu(const connectorchild_t *) { return bench_gate; }

namespace {

// A 160-character text, as the drivers put it on the wire: UCP in hex.
const std::string text160 = [] {
    // Repeats the 45-character sentence until it reaches at least 160 characters, then cuts: four
    // copies make 180, trimmed to 160.
    std::string s;
    while (s.size() < 160)
        s += "The quick brown fox jumps over the lazy dog. ";
    return s.substr(0, 160);
}();

// Writes two uppercase digits per byte, high nibble first, so 'T' (0x54) gives "54" and 160
// characters give 320.
std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void fill_ucp_submit(ucp_op_t *op)
{
    op->header = {42, 0, 'O', 51};
    vbuf_append(&op->field_adc, "4790000001");
    vbuf_append(&op->field_oadc, "4711");
    op->field_nrq = 1;
    vbuf_append(&op->field_nadc, "4711");
    op->field_nt = 3;
    vbuf_append(&op->field_npid, "0539");
    vbuf_append(&op->field_vp, "3112262359");
    op->field_mt = 3;
    // field_msg holds the 320 hex digits that BM_UcpParseSubmit checks for.
    vbuf_append(&op->field_msg, hex(text160).c_str());
    op->field_mcls = 1;
    vbuf_append(&op->field_xser, "020108");
}

void fill_cimd2_submit(cimd2_op_t *op)
{
    op->header = {42, CIMD2_OP_SUBMIT_MESSAGE};
    vbuf_append(&op->field_destaddr, "4790000001");
    vbuf_append(&op->field_origaddr, "4711");
    // CIMD2 takes the 160 characters as they are, unlike UCP's hex, which is why its parse check
    // expects 160.
    vbuf_append(&op->field_userdata, text160.c_str());
    op->field_vprel = 167;
    op->field_status_report_req = 14;
    op->field_priority = 1;
}

std::string ucp_frame()
{
    ucp_op_t op;
    ucp_op_init(&op);
    fill_ucp_submit(&op);
    vbuf_t out;
    vbuf_init0(&out);
    ucp_op_encode(&op, &out, 0);
    // Copied by length into a string, so the frame can be reused without the codec's buffer.
    std::string s(out.ptr, out.len);
    vbuf_freeptr(&out);
    ucp_op_destroy(&op);
    return s;
}

std::string cimd2_frame()
{
    cimd2_op_t op;
    cimd2_op_init(&op);
    fill_cimd2_submit(&op);
    vbuf_t out;
    vbuf_init0(&out);
    cimd2_encode_pdu(&op, &out, SUBPROTOCOL_DEFAULT);
    std::string s(out.ptr, out.len);
    vbuf_freeptr(&out);
    cimd2_op_clear(&op);
    return s;
}

void BM_UcpEncodeSubmit(benchmark::State &state)
{
    ucp_op_t op;
    ucp_op_init(&op);
    fill_ucp_submit(&op);
    vbuf_t out;
    vbuf_init3(&out, 1024, 0);
    for (auto _ : state) {
        ucp_op_encode(&op, &out, 0);
        benchmark::DoNotOptimize(out.ptr);
    }
    state.SetItemsProcessed(state.iterations());
    // Uses the length of the last encoding as bytes per operation.
    state.SetBytesProcessed(state.iterations() * out.len);
    vbuf_freeptr(&out);
    ucp_op_destroy(&op);
}
BENCHMARK(BM_UcpEncodeSubmit);

void BM_UcpParseSubmit(benchmark::State &state)
{
    const std::string f = ucp_frame();
    ucp_op_t op;
    ucp_op_init(&op);
    for (auto _ : state) {
        ucp_op_clear(&op);
        // Skips the frame's first byte; the header is the next UCP_HEADER_LEN bytes, and the rest
        // goes to ucp_parse_data with its length worked out from f.size().
        ucp_parse_header(nullptr, f.data() + 1, &op);
        int rc = ucp_parse_data(nullptr, &op, f.data() + 1 + UCP_HEADER_LEN,
                                static_cast<int>(f.size()) - 1 - UCP_HEADER_LEN);
        benchmark::DoNotOptimize(rc);
    }
    // Checked after timing: a good parse leaves 320 hex digits in field_msg, otherwise the run is
    // marked failed.
    if (op.field_msg.len != 320)
        state.SkipWithError("frame did not parse");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.size()));
    ucp_op_destroy(&op);
}
BENCHMARK(BM_UcpParseSubmit);

void BM_Cimd2EncodeSubmit(benchmark::State &state)
{
    cimd2_op_t op;
    cimd2_op_init(&op);
    fill_cimd2_submit(&op);
    vbuf_t out;
    vbuf_init3(&out, 1024, 0);
    for (auto _ : state) {
        vbuf_init(&out);
        cimd2_encode_pdu(&op, &out, SUBPROTOCOL_DEFAULT);
        benchmark::DoNotOptimize(out.ptr);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * out.len);
    vbuf_freeptr(&out);
    cimd2_op_clear(&op);
}
BENCHMARK(BM_Cimd2EncodeSubmit);

void BM_Cimd2ParseSubmit(benchmark::State &state)
{
    // As the reader hands it over: the 7 header bytes, then the parameter part.
    const std::string f = cimd2_frame();
    const std::string head = f.substr(1, CIMD2_HEADER_LEN);
    // Drops one leading byte, the header and one trailing byte: size − 2 − CIMD2_HEADER_LEN, e.g.
    // 191 bytes from a 200-byte frame.
    const std::string data = f.substr(1 + CIMD2_HEADER_LEN, f.size() - 2 - CIMD2_HEADER_LEN);
    size_t userdata = 0;
    for (auto _ : state) {
        // A fresh op each pass, so the timing includes init and clear; the user-data length is
        // read before the clear.
        cimd2_op_t op;
        cimd2_op_init(&op);
        cimd2_parse_header(nullptr, &op, head.data(), static_cast<int>(head.size()));
        vbuf_append2(&op.data, data.data(), static_cast<int>(data.size()));
        int rc = cimd2_parse_data(nullptr, &op);
        benchmark::DoNotOptimize(rc);
        userdata = op.field_userdata.len;
        cimd2_op_clear(&op);
    }
    if (userdata != 160)
        state.SkipWithError("frame did not parse");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.size()));
}
BENCHMARK(BM_Cimd2ParseSubmit);

// Logging in a scratch home directory and connection (smsc,1), gate open.
struct PduLog {
    std::string home;
    connector_t *c;
    connectorchild_t *cc;
    PduLog()
    {
        char tmpl[] = "/tmp/pdubenchXXXXXX";
        home = mkdtemp(tmpl);
        zuvdir = home.data();
        unsetenv("ZUVLOGDIR");
        logserver_alloc();
        // The gate opens last, once the child exists; the destructor closes it first, before the
        // child is destroyed.
        c = connector_create(slice_t{4, "smsc"});
        cc = connectorchild_create(c, 1);
        bench_gate = PDULOG_LINE;
    }
    ~PduLog()
    {
        bench_gate = 0;
        connectorchild_destroy(cc);
        connector_free(c);
        logserver_free();
        zuvdir = nullptr;
        std::filesystem::remove_all(home);
    }
};

void BM_UcpPduLine(benchmark::State &state)
{
    PduLog log;
    ucp_op_t op;
    ucp_op_init(&op);
    const std::string f = ucp_frame();
    // Parsed once before timing, so the loop measures only the dump.
    ucp_parse_header(nullptr, f.data() + 1, &op);
    ucp_parse_data(nullptr, &op, f.data() + 1 + UCP_HEADER_LEN, static_cast<int>(f.size()) - 1 - UCP_HEADER_LEN);
    for (auto _ : state)
        ucp_pdudump(log.cc, &op, 1);
    state.SetItemsProcessed(state.iterations());
    ucp_op_destroy(&op);
}
BENCHMARK(BM_UcpPduLine);

void BM_Cimd2PduLine(benchmark::State &state)
{
    PduLog log;
    cimd2_op_t op;
    cimd2_op_init(&op);
    // Uses the filled op directly; no encode or parse happens first.
    fill_cimd2_submit(&op);
    for (auto _ : state)
        cimd2_pdudump(log.cc, &op, 1);
    state.SetItemsProcessed(state.iterations());
    cimd2_op_clear(&op);
}
BENCHMARK(BM_Cimd2PduLine);

}  // namespace

BENCHMARK_MAIN();
