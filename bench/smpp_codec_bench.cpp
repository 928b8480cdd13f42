// SMPP encoding and decoding beside an independent codec (libsmpp34), and
// SMPP and OIS PDU log lines per second with the gate open.
//
// ZUV_BENCH_OWN_HOOKS: this program defines connector_logpdu (the gate, open
// for text lines) and links the suite's other hooks weak. Heap allocations
// are counted by this program's own malloc, calloc and realloc.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "connector.h"
#include "log.h"
#include "ois.h"
#include "pdulog.h"
#include "serverhooks.h"
#include "smpp.h"
#include "zuvdir.h"

extern "C" {
#include <smpp34.h>
#include <smpp34_structs.h>
// after the records it names
#include <smpp34_params.h>
}

// ---- allocation counting ----

extern "C" void *__libc_malloc(size_t);
// These are glibc's underlying allocators; the overrides below forward to them, so counting
// neither allocates nor calls back into the counted malloc.
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace {
// Running total of malloc, calloc and realloc calls for the whole process. It is only ever read as
// a total, so relaxed increments are enough. It counts acquisitions; frees are not subtracted.
std::atomic<long> allocations{0};
}

// Defining malloc in the program replaces the C library's for every caller: this file, the project
// code and libsmpp34 alike. The two codecs are therefore counted the same way.
extern "C" void *malloc(size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

extern "C" void *calloc(size_t n, size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

// Counts one per call, whether the block grows in place or moves, so a buffer that grows in steps
// adds one per step.
extern "C" void *realloc(void *p, size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

// Returns the same value for every child, so the two PduLogLine benchmarks always take the logging
// path.
int connector_logpdu(const connectorchild_t *) { return PDULOG_LINE; }

namespace {

// Both encoders carry this same 160-byte body, so their byte counts compare like for like.
const std::string text160(160, 'm');

// Fills the project's submit_sm with transaction 77, text160 as the body and the three sar_ values
// that the libsmpp34 record carries as TLVs.
void fill_submit(smpp_op_t *op)
{
    op->header.command_id = SMPP_SUBMIT_SM;
    op->header.trn = 77;
    vbuf_append(&op->service_type, "CMT");
    op->sourceaddrton = HUX_ADDRTON_ALPHANUMERIC;
    op->sourceaddrnpi = HUX_ADDRNPI_UNKNOWN;
    vbuf_append(&op->sourceaddr, "Shop");
    op->destaddrton = HUX_ADDRTON_INTERNATIONAL;
    op->destaddrnpi = HUX_ADDRNPI_ISDN;
    vbuf_append(&op->destaddr, "4915112345678");
    op->esm_class = 0x40;
    op->registered_delivery = 1;
    op->data_coding = 0;
    vbuf_append(&op->validity_period, "000001000000000R");
    vbuf_append2(&op->shortmessage, text160.data(), 160);
    op->sar_msg_ref_num = 0x1234;
    op->sar_total_segments = 3;
    op->sar_segment_seqnum = 2;
}

// Copies s with its terminating zero, so dest needs strlen(s)+1 bytes, e.g. 14 for
// "4915112345678".
void copy(uint8_t *dest, const char *s) { memcpy(dest, s, strlen(s) + 1); }

// Builds one libsmpp34 TLV. Length 1 stores the value in val08 and any other length stores it in
// val16. So 3 with length 1 becomes 0x03, and 0x1234 with length 2 stays 0x1234; anything wider
// than 16 bits keeps its low 16.
void add_tlv(tlv_t **list, int tag, int length, uint32_t value)
{
    tlv_t t{};
    t.tag = static_cast<uint16_t>(tag);
    t.length = static_cast<uint16_t>(length);
    if (length == 1)
        t.value.val08 = static_cast<uint8_t>(value);
    else
        t.value.val16 = static_cast<uint16_t>(value);
    build_tlv(list, &t);
}

// libsmpp34's record of the same submit_sm (its TLV list in our order).
void fill_submit(submit_sm_t *s)
{
    // Zeroing first leaves every field not set below at 0 and starts the TLV list as a null
    // pointer before add_tlv builds it.
    memset(s, 0, sizeof *s);
    s->command_id = SUBMIT_SM;
    s->sequence_number = 77;
    copy(s->service_type, "CMT");
    s->source_addr_ton = 5;
    copy(s->source_addr, "Shop");
    s->dest_addr_ton = 1;
    s->dest_addr_npi = 1;
    copy(s->destination_addr, "4915112345678");
    s->esm_class = 0x40;
    copy(s->schedule_delivery_time, "");
    copy(s->validity_period, "000001000000000R");
    s->registered_delivery = 1;
    // short_message is raw bytes with no terminator, so sm_length must equal the 160 bytes copied
    // next.
    s->sm_length = 160;
    memcpy(s->short_message, text160.data(), 160);
    add_tlv(&s->tlv, TLVID_sar_segment_seqnum, 1, 2);
    add_tlv(&s->tlv, TLVID_sar_total_segments, 1, 3);
    add_tlv(&s->tlv, TLVID_sar_msg_ref_num, 2, 0x1234);
}

// A deliver_sm receipt with TLVs, as a peer sends it.
std::string receipt_pdu()
{
    smpp_op_t op;
    smpp_op_init(&op);
    op.header.command_id = SMPP_DELIVER_SM;
    op.header.trn = 5;
    op.sourceaddrton = HUX_ADDRTON_INTERNATIONAL;
    op.sourceaddrnpi = HUX_ADDRNPI_ISDN;
    vbuf_append(&op.sourceaddr, "4915112345678");
    op.destaddrton = HUX_ADDRTON_ALPHANUMERIC;
    op.destaddrnpi = HUX_ADDRNPI_UNKNOWN;
    vbuf_append(&op.destaddr, "Shop");
    op.esm_class = 4;
    op.registered_delivery = 0;
    op.data_coding = 0;
    vbuf_append(&op.shortmessage, "id:0123456789ABCDEF sub:001 dlvrd:001 submit date:2601311200 done date:2601311201 "
                                  "stat:DELIVRD err:000 text:hello");
    op.message_state2 = 2;
    // The 17 includes the terminating zero of the 16-character id, so the field carries a C
    // string.
    vbuf_append2(&op.receipted_message_id, "0123456789ABCDEF", 17);
    // The value contains zero bytes, so its length of 3 is given explicitly; a strlen-based append
    // would stop at the first zero.
    vbuf_append2(&op.network_error_code, "\x03\x00\x00", 3);
    vbuf_t out;
    vbuf_init0(&out);
    // Encoded with 34, the same value Connection stores as interfaceversion, so
    // BM_DecodeReceipt_Ours parses under the version it was written with.
    smpp_op_encode(&op, &out, 34);
    // Copies exactly vbuf_length bytes, because the PDU contains zero bytes that a C-string copy
    // would cut short.
    std::string bytes(vbuf_notnull(&out), static_cast<size_t>(vbuf_length(&out)));
    vbuf_freeptr(&out);
    smpp_op_destroy(&op);
    return bytes;
}

// Holds a connector and one child for calls that take a connectorchild_t. c is declared before cc,
// so it is created before connector_createchild(c) runs; swapping the two members would pass an
// unset c.
struct Connection {
    connector_t *c = connector_create(slice_t{5, "bench"});
    connectorchild_t *cc = connector_createchild(c);
    Connection() { cc->interfaceversion = 34; }
    ~Connection() { connector_free(c); }
};

// allocs_per_op is (count now − count before) / iterations; e.g. 2,000 counted over 1,000
// iterations gives 2.
void report_allocations(benchmark::State &state, long before)
{
    state.counters["allocs_per_op"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_EncodeSubmitSm_Ours(benchmark::State &state)
{
    smpp_op_t op;
    smpp_op_init(&op);
    fill_submit(&op);
    vbuf_t out;
    vbuf_init3(&out, 1024, 0);
    // The baseline is read after op and out are set up, so their allocations stay out of the
    // per-operation figure.
    long before = allocations.load();
    for (auto _ : state) {
        vbuf_init(&out);
        smpp_op_encode(&op, &out, 34);
        benchmark::DoNotOptimize(out.ptr);
    }
    report_allocations(state, before);
    // The length of the last encoding, set beside len in the libsmpp34 benchmark.
    state.counters["bytes"] = vbuf_length(&out);
    vbuf_freeptr(&out);
    smpp_op_destroy(&op);
}
BENCHMARK(BM_EncodeSubmitSm_Ours);

void BM_EncodeSubmitSm_Libsmpp34(benchmark::State &state)
{
    submit_sm_t s;
    fill_submit(&s);
    uint8_t buf[1024];
    int len = 0;
    long before = allocations.load();
    for (auto _ : state) {
        // Packs into a 1024-byte stack buffer; len receives the packed size that becomes the bytes
        // counter.
        smpp34_pack(SUBMIT_SM, buf, sizeof buf, &len, &s);
        benchmark::DoNotOptimize(buf);
    }
    report_allocations(state, before);
    state.counters["bytes"] = len;
    destroy_tlv(s.tlv);
}
BENCHMARK(BM_EncodeSubmitSm_Libsmpp34);

void BM_DecodeReceipt_Ours(benchmark::State &state)
{
    Connection conn;
    std::string pdu = receipt_pdu();
    smpp_op_t op;
    smpp_op_init(&op);
    long before = allocations.load();
    for (auto _ : state) {
        smpp_op_clear(&op);
        // The header yields datalen, which decides how many bytes after SMPP_HEADER_LEN are copied
        // into op.data for smpp_parse_data.
        smpp_parse_header(reinterpret_cast<const unsigned char *>(pdu.data()), &op.header);
        vbuf_append2(&op.data, pdu.data() + SMPP_HEADER_LEN, op.header.datalen);
        smpp_parse_data(conn.cc, &op);
        benchmark::DoNotOptimize(op.receipted_message_id.ptr);
    }
    report_allocations(state, before);
    smpp_op_destroy(&op);
}
BENCHMARK(BM_DecodeReceipt_Ours);

void BM_DecodeReceipt_Libsmpp34(benchmark::State &state)
{
    std::string pdu = receipt_pdu();
    deliver_sm_t d;
    long before = allocations.load();
    for (auto _ : state) {
        // Each unpack starts from a zeroed record, with a null TLV list.
        memset(&d, 0, sizeof d);
        smpp34_unpack(DELIVER_SM, &d, reinterpret_cast<const uint8_t *>(pdu.data()), static_cast<int>(pdu.size()));
        benchmark::DoNotOptimize(d.tlv);
        // Freeing the TLV list on every pass keeps memory flat. The list's allocations are part of
        // each iteration's count.
        destroy_tlv(d.tlv);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_DecodeReceipt_Libsmpp34);

// Logging in a scratch home whose PDU log is /dev/null, so the figure is
// the line's making and writing, not the disk.
struct ScratchLog {
    std::string home;
    ScratchLog()
    {
        // mkdtemp rewrites the XXXXXX in tmpl; home takes a copy because tmpl ends with the
        // constructor.
        char tmpl[] = "/tmp/smppbenchXXXXXX";
        home = mkdtemp(tmpl);
        // zuvdir points into home's buffer, so home must stay unchanged while logging runs; the
        // destructor clears zuvdir before deleting the directory.
        zuvdir = home.data();
        unsetenv("ZUVLOGDIR");
        std::filesystem::create_directory(home + "/log");
        std::filesystem::create_symlink("/dev/null", home + "/log/pdu.bench");
        // Started only after the log directory and the /dev/null link exist.
        logserver_alloc();
    }
    ~ScratchLog()
    {
        // Tears down in reverse order: logging stops before zuvdir is cleared and the files are
        // removed.
        logserver_free();
        zuvdir = nullptr;
        std::filesystem::remove_all(home);
    }
};

void BM_PduLogLine_Smpp(benchmark::State &state)
{
    // Declared before conn, so the connection is destroyed while logging is still set up.
    ScratchLog scratch;
    Connection conn;
    smpp_op_t op;
    smpp_op_init(&op);
    fill_submit(&op);
    // fill_submit leaves datalen unset, since the op is built rather than parsed, so it is given
    // here for the dump line.
    op.header.datalen = 215;
    for (auto _ : state)
        smpp_pdudump(conn.cc, nullptr, &op, 0);
    state.SetItemsProcessed(state.iterations());
    smpp_op_destroy(&op);
}
BENCHMARK(BM_PduLogLine_Smpp);

void BM_PduLogLine_Ois(benchmark::State &state)
{
    ScratchLog scratch;
    Connection conn;
    ois_op_t op;
    ois_op_init(&op);
    op.header.zuv_op = OIS_SUBMITSM;
    op.header.trn = 77;
    vbuf_append(&op.msisdn, "4915112345678");
    op.dest_addr_ton = HUX_ADDRTON_INTERNATIONAL;
    op.dest_addr_npi = 1;
    vbuf_append(&op.orig_addr, "Shop");
    op.orig_addr_ton = HUX_ADDRTON_ALPHANUMERIC;
    op.orig_addr_npi = 0;
    op.priority = 0;
    op.protocol_id = 0;
    op.vp_type = 2;
    op.vp_relative = 167;
    op.sm_text_size_c = 160;
    vbuf_append2(&op.sm_text, text160.data(), 160);
    vbuf_t out;
    vbuf_init0(&out);
    ois_encode_pdu(&op, &out);
    vbuf_freeptr(&out);
    for (auto _ : state)
        ois_pdudump(conn.cc, &op, 0);
    // Reported as lines per second, one dump per iteration.
    state.SetItemsProcessed(state.iterations());
    ois_op_clear(&op);
}
BENCHMARK(BM_PduLogLine_Ois);

}  // namespace

BENCHMARK_MAIN();
