// Whatever the UCP and CIMD2 parsers accept and the encoders then write must
// parse again to the same record: the second frame is byte for byte the
// first, and the second record holds nothing the first did not.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cimd2type.h"
#include "ucp.h"

namespace {

// Builds the string from the buffer's pointer and its length, so bytes after an embedded NUL still
// count when two texts are compared.
std::string str(const vbuf_t *v) { return std::string(vbuf_notnull(v), vbuf_length(v)); }

// Aborting makes the fuzzer keep the input as a crash; the message names which check of the round
// trip failed.
[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "round trip differs: %s\n", what);
    abort();
}

// Options of b all found, with the same value, in a.
bool options_within(const hux_oh_t *b, const hux_oh_t *a, int except_key = -1)
{
    // A one-way check: each option of b, other than the key named by except_key, must appear in a
    // with the same key and the same bytes, while options only in a are allowed, so a second parse
    // may lose options but not invent them.
    for (int i = 0; i < b->options.used; i++) {
        auto *o = static_cast<const hux_option_t *>(pbuf_getat(&b->options, i));
        if (o == nullptr || o->key == except_key)
            continue;
        bool found = false;
        for (int j = 0; j < a->options.used && !found; j++) {
            auto *p = static_cast<const hux_option_t *>(pbuf_getat(&a->options, j));
            // The search is linear for each option of b, and one option of a can match several
            // equal options of b.
            found = p != nullptr && p->key == o->key && str(&p->vbuf) == str(&o->vbuf);
        }
        if (!found)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- UCP

struct ucp_t {
    ucp_op_t op;
    // Initialising in the constructor and destroying in the destructor frees the record on every
    // early return and after every fail.
    ucp_t() { ucp_op_init(&op); }
    ~ucp_t() { ucp_op_destroy(&op); }
};

int ucp_parse_frame(const std::string &f, ucp_op_t *op)
{
    // The frame's first byte is skipped as the start byte, and the header parser is given only a
    // pointer, so at least UCP_HEADER_LEN bytes must follow it.
    if (f.size() < 1 + UCP_HEADER_LEN)
        return -1;
    // Header and body are copied into vectors of exact size, so a parser reading past either one
    // runs off its own heap block.
    std::vector<char> head(f.begin() + 1, f.begin() + 1 + UCP_HEADER_LEN);
    std::vector<char> body(f.begin() + 1 + UCP_HEADER_LEN, f.end());
    if (ucp_parse_header(nullptr, head.data(), op) != 0)
        return -1;
    return ucp_parse_data(nullptr, op, body.data(), static_cast<int>(body.size()));
}

std::string ucp_encode(ucp_op_t *op, bool *ok)
{
    vbuf_t out;
    // The encoder is told whether the record is a result ('R'), so operations and results are
    // encoded by the same call.
    vbuf_init0(&out);
    *ok = ucp_op_encode(op, &out, op->header.o_r == 'R') == 0;
    std::string s = str(&out);
    vbuf_freeptr(&out);
    return s;
}

void ucp_compare(const ucp_op_t &a, const ucp_op_t &b)
{
    // A newly initialised record holds the values that fields keep when nothing was parsed into
    // them.
    ucp_t fresh;
    const ucp_op_t &init = fresh.op;
    if (a.header.trn != b.header.trn || a.header.o_r != b.header.o_r || a.header.operation != b.header.operation)
        fail("UCP header");
    if (a.a_or_n != b.a_or_n)
        fail("UCP ACK/NACK");
    int ucp_op_t::*ints[] = {&ucp_op_t::field_dd,   &ucp_op_t::field_dst,  &ucp_op_t::field_ec, &ucp_op_t::field_lrq,
                             &ucp_op_t::field_mcls, &ucp_op_t::field_mt,   &ucp_op_t::field_nb, &ucp_op_t::field_nt,
                             &ucp_op_t::field_nrq,  &ucp_op_t::field_opid, &ucp_op_t::field_pr, &ucp_op_t::field_styp};
    // A number in the second record must still hold its initial value or equal the first record's.
    // For example, a first priority of 1 that the encoder dropped passes, but a second priority of
    // 2 fails.
    for (auto m : ints)
        if (b.*m != init.*m && b.*m != a.*m)
            fail("UCP number");
    vbuf_t ucp_op_t::*texts[] = {
        &ucp_op_t::field_ac,    &ucp_op_t::field_adc,  &ucp_op_t::field_ddt,  &ucp_op_t::field_dscts,
        &ucp_op_t::field_hplmn, &ucp_op_t::field_lpid, &ucp_op_t::field_lrad, &ucp_op_t::field_msg,
        &ucp_op_t::field_mvp,   &ucp_op_t::field_nadc, &ucp_op_t::field_npid, &ucp_op_t::field_oadc,
        &ucp_op_t::field_onpi,  &ucp_op_t::field_otoa, &ucp_op_t::field_oton, &ucp_op_t::field_pwd,
        &ucp_op_t::field_rpi,   &ucp_op_t::field_rpid, &ucp_op_t::field_rsn,  &ucp_op_t::field_scts,
        &ucp_op_t::field_sm,    &ucp_op_t::field_vers, &ucp_op_t::field_vp,   &ucp_op_t::field_xser};
    // A text is checked only when it is non-empty in the second record, and then it must match the
    // first byte for byte.
    for (auto m : texts)
        if (vbuf_length(&(b.*m)) != 0 && str(&(b.*m)) != str(&(a.*m)))
            fail("UCP text");
    if (!options_within(&b.oh, &a.oh))
        fail("UCP options");
}

void ucp_roundtrip(const std::string &frame)
{
    // Inputs the parser rejects are not checked; only what it accepts has to survive the round
    // trip.
    ucp_t first;
    if (ucp_parse_frame(frame, &first.op) != 0)
        return;
    // Operations 50 and 59 are read with the 5x list but have no encoder.
    int ot = first.op.header.operation;
    if (first.op.header.o_r != 'R' && (ot == 50 || ot == 59))
        return;
    bool ok = false;
    // An encoder refusal is not a fault, because the encoder may refuse records that the parser
    // accepts.
    std::string bytes1 = ucp_encode(&first.op, &ok);
    if (!ok)
        return;
    ucp_t second;
    // From here on, each mismatch aborts: a frame the encoder wrote must parse again.
    if (ucp_parse_frame(bytes1, &second.op) != 0)
        fail("UCP re-encoded frame does not parse");
    std::string bytes2 = ucp_encode(&second.op, &ok);
    // Encoding what was parsed from the first encoding must give the same bytes, so encoding is
    // stable after one round.
    if (!ok || bytes2 != bytes1)
        fail("UCP second encoding");
    ucp_compare(first.op, second.op);
}

// ---------------------------------------------------------------- CIMD2

struct cimd2_t {
    cimd2_op_t op;
    cimd2_t() { cimd2_op_init(&op); }
    ~cimd2_t() { cimd2_op_clear(&op); }
};

// Holds one connector with the given subprotocol and one child of it; the parse calls are given
// the child.
struct conn_t {
    connector_t *c;
    connectorchild_t *cc;
    explicit conn_t(subprotocol_t sub)
    {
        c = connector_create(slice_t{4, "fuzz"});
        c->subprotocol = sub;
        cc = connector_createchild(c);
    }
};

int cimd2_parse(connectorchild_t *cc, const std::string &head, const std::string &data, cimd2_op_t *op)
{
    std::vector<char> h(head.begin(), head.end());
    // An empty header skips header parsing, so the record's header keeps its initial values; the
    // header is copied to an exact-size vector first.
    if (!h.empty() && cimd2_parse_header(cc, op, h.data(), static_cast<int>(h.size())) != 0)
        return -1;
    // The parameter part is copied into the record's own data buffer, which cimd2_parse_data then
    // reads.
    vbuf_init(&op->data);
    vbuf_append2(&op->data, data.data(), static_cast<int>(data.size()));
    return cimd2_parse_data(cc, op);
}

// A frame the encoder wrote, split as the reader splits it.
int cimd2_parse_frame(connectorchild_t *cc, bool smsci, const std::string &f, cimd2_op_t *op)
{
    size_t tab = f.find('\t');
    if (f.size() < 2 || tab == std::string::npos)
        return -1;
    // SMSCI frames end in CR LF, two bytes, and plain frames end in one ETX byte; end is the index
    // of the first trailing byte.
    size_t end = smsci ? f.size() - 2 : f.size() - 1;  // CR LF, or ETX
    // An SMSCI header runs from after the start byte up to the first tab, while a plain header has
    // the fixed length CIMD2_HEADER_LEN.
    std::string head = smsci ? f.substr(1, tab - 1) : f.substr(1, CIMD2_HEADER_LEN);
    // For example, a 20-byte SMSCI frame with its tab at index 6 gives a head of bytes 1 to 5 and
    // data of bytes 7 to 17, because end is 18 and the length is 18 - 7 = 11.
    std::string data = f.substr(smsci ? tab + 1 : 1 + CIMD2_HEADER_LEN, end - (smsci ? tab + 1 : 1 + CIMD2_HEADER_LEN));
    return cimd2_parse(cc, head, data, op);
}

std::string cimd2_encode(const cimd2_op_t *op, bool smsci, bool *ok)
{
    vbuf_t out;
    // The subprotocol passed to the encoder decides the framing that cimd2_parse_frame later
    // undoes.
    vbuf_init0(&out);
    *ok = cimd2_encode_pdu(op, &out, smsci ? SUBPROTOCOL_SMSCI : SUBPROTOCOL_DEFAULT) == 0;
    std::string s = str(&out);
    vbuf_freeptr(&out);
    return s;
}

void cimd2_compare(const cimd2_op_t &a, const cimd2_op_t &b)
{
    cimd2_t fresh;
    const cimd2_op_t &init = fresh.op;
    // Transaction number and operation must match exactly; they are not subject to the
    // initial-value allowance.
    if (a.header.trn != b.header.trn || a.header.operation != b.header.operation)
        fail("CIMD2 header");
    int cimd2_op_t::*ints[] = {&cimd2_op_t::field_cancelmode,
                               &cimd2_op_t::field_dcs,
                               &cimd2_op_t::field_deltimerel,
                               &cimd2_op_t::field_dlrmode,
                               &cimd2_op_t::field_errorcode,
                               &cimd2_op_t::field_messagecount,
                               &cimd2_op_t::field_priority,
                               &cimd2_op_t::field_protocolid,
                               &cimd2_op_t::field_replypath,
                               &cimd2_op_t::field_service_description,
                               &cimd2_op_t::field_statuscode,
                               &cimd2_op_t::field_statuserrorcode,
                               &cimd2_op_t::field_status_report_req,
                               &cimd2_op_t::field_tariff_class,
                               &cimd2_op_t::field_vprel};
    // The rule is the same as for UCP numbers: the second value must be the initial one or the
    // first record's.
    for (auto m : ints)
        if (b.*m != init.*m && b.*m != a.*m)
            fail("CIMD2 number");
    vbuf_t cimd2_op_t::*texts[] = {&cimd2_op_t::field_deltimeabs,
                                   &cimd2_op_t::field_destaddr,
                                   &cimd2_op_t::field_dischargetime,
                                   &cimd2_op_t::field_errortext,
                                   &cimd2_op_t::field_origaddr,
                                   &cimd2_op_t::field_origaddr_alphanum,
                                   &cimd2_op_t::field_password,
                                   &cimd2_op_t::field_scts,
                                   &cimd2_op_t::field_udh,
                                   &cimd2_op_t::field_userdata,
                                   &cimd2_op_t::field_userdata_binary,
                                   &cimd2_op_t::field_useridentity,
                                   &cimd2_op_t::field_vpabs};
    for (auto m : texts)
        if (vbuf_length(&(b.*m)) != 0 && str(&(b.*m)) != str(&(a.*m)))
            fail("CIMD2 text");
    // The message count is written from its field and read into the options.
    const char *count = hux_oh_get(&b.oh, CIMD2_FIELD_MESSAGECOUNT);
    // The count is compared as decimal text, so a first count of 3 must read back as "3".
    if (count != nullptr && std::string(count) != std::to_string(a.field_messagecount))
        fail("CIMD2 message count");
    // The message count is left out here because it is checked above and the first record need not
    // hold it among its options.
    if (!options_within(&b.oh, &a.oh, CIMD2_FIELD_MESSAGECOUNT))
        fail("CIMD2 options");
}

void cimd2_roundtrip(bool smsci, const uint8_t *data, size_t size)
{
    // One connector per subprotocol is made on the first call and reused by every later input.
    static conn_t plain(SUBPROTOCOL_DEFAULT), smsci_conn(SUBPROTOCOL_SMSCI);
    connectorchild_t *cc = smsci ? smsci_conn.cc : plain.cc;
    if (size < 1)
        return;
    // The low four bits of the byte give a header length from 0 to 15. For example, 0x23 gives 3:
    // the first 3 bytes of in are the header and the rest is data.
    size_t hlen = data[0] % 16;
    std::string in(reinterpret_cast<const char *>(data + 1), size - 1);
    // The length is clamped, so a short input yields a header only, with empty data.
    if (hlen > in.size())
        hlen = in.size();
    cimd2_t first;
    if (cimd2_parse(cc, in.substr(0, hlen), in.substr(hlen), &first.op) != 0)
        return;
    // Plain headers carry two and three digits.
    int op = first.op.header.operation, trn = first.op.header.trn;
    // SMSCI records go on whatever their numbers are.
    if (!smsci && (op < 0 || op > 99 || trn < 0 || trn > 999))
        return;
    bool ok = false;
    std::string bytes1 = cimd2_encode(&first.op, smsci, &ok);
    if (!ok)
        return;
    cimd2_t second;
    // The encoded frame must parse when split the way the reader splits it.
    if (cimd2_parse_frame(cc, smsci, bytes1, &second.op) != 0)
        fail("CIMD2 re-encoded frame does not parse");
    std::string bytes2 = cimd2_encode(&second.op, smsci, &ok);
    if (!ok || bytes2 != bytes1)
        fail("CIMD2 second encoding");
    cimd2_compare(first.op, second.op);
}

}  // namespace

// First byte: 0 UCP (a frame from STX), 1 plain CIMD2, 2 SMSCI (a header
// length byte, the header, the parameter part).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The selector byte is taken modulo 3, so 4 picks plain CIMD2. For the CIMD2 cases, the byte
    // after it is the header length byte.
    switch (data[0] % 3) {
    case 0: ucp_roundtrip(std::string(reinterpret_cast<const char *>(data + 1), size - 1)); break;
    case 1: cimd2_roundtrip(false, data + 1, size - 1); break;
    default: cimd2_roundtrip(true, data + 1, size - 1); break;
    }
    return 0;
}
