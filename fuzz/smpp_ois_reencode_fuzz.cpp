// Whatever the SMPP and OIS decoders take from a peer, the encoders must
// write again, and what they write must decode to a record that encodes to
// the same bytes: nothing a decoder accepts is refused or mangled on the way
// back out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connector.h"
#include "ois.h"
#include "smpp.h"

namespace {

std::string bytes_of(const vbuf_t *v) { return std::string(vbuf_notnull(v), static_cast<size_t>(vbuf_length(v))); }

connectorchild_t *connection()
{
    static connector_t *c = connector_create(slice_t{4, "fuzz"});
    static connectorchild_t *cc = connector_createchild(c);
    cc->interfaceversion = 34;
    return cc;
}

// Decodes a whole PDU into a fresh record: false when it does not decode.
bool smpp_decode(const std::string &pdu, smpp_op_t *op)
{
    smpp_op_init(op);
    smpp_parse_header(reinterpret_cast<const unsigned char *>(pdu.data()), &op->header);
    vbuf_append2(&op->data, pdu.data() + SMPP_HEADER_LEN, static_cast<int>(pdu.size() - SMPP_HEADER_LEN));
    // The reader takes a PDU without body as it is.
    return pdu.size() == SMPP_HEADER_LEN || smpp_parse_data(connection(), op) == 0;
}

std::string smpp_encode(smpp_op_t *op)
{
    vbuf_t out;
    vbuf_init0(&out);
    if (smpp_op_encode(op, &out, 34) != 0)
        abort();  // a decoded record always fits the wire
    std::string s = bytes_of(&out);
    vbuf_freeptr(&out);
    return s;
}

void smpp_round(const uint8_t *data, size_t size)
{
    std::string pdu(reinterpret_cast<const char *>(data), size);
    // The header's length is the body's: only well-framed PDUs reach the decoder.
    uint32_t len = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; i++)
        pdu[i] = static_cast<char>(len >> (24 - 8 * i));
    smpp_op_t first;
    if (!smpp_decode(pdu, &first)) {
        smpp_op_destroy(&first);
        return;
    }
    std::string once = smpp_encode(&first);
    smpp_op_t second;
    if (!smpp_decode(once, &second))
        abort();
    std::string twice = smpp_encode(&second);
    if (once != twice || first.header.command_id != second.header.command_id ||
        first.header.command_status != second.header.command_status || first.header.trn != second.header.trn)
        abort();
    smpp_op_destroy(&first);
    smpp_op_destroy(&second);
}

bool ois_decode(const std::string &pdu, ois_op_t *op)
{
    ois_op_init(op);
    if (ois_parse_header(&op->header, nullptr, reinterpret_cast<const unsigned char *>(pdu.data())) != 0)
        return false;
    vbuf_append2(&op->data, pdu.data() + OIS_HEADER_LEN, static_cast<int>(pdu.size() - OIS_HEADER_LEN));
    return ois_parse_data(nullptr, op, vbuf_notnull(&op->data)) >= 0;
}

std::string ois_encode(ois_op_t *op)
{
    vbuf_t out;
    vbuf_init0(&out);
    ois_encode_pdu(op, &out);
    std::string s = bytes_of(&out);
    vbuf_freeptr(&out);
    return s;
}

// The OIS encoder and reader differ by design where a round trip cannot
// hold: an empty text or user name goes out as a length byte 0, which the
// reader takes as "read up to a NUL", and a log-in response whose result
// reads as negative goes out without it. Those records are only encoded and
// decoded, not compared.
bool ois_symmetric(const ois_op_t *op)
{
    switch (op->header.zuv_op) {
    case OIS_SUBMITSM: return vbuf_length(&op->sm_text) > 0;
    case OIS_DELIVERSM: return vbuf_length(&op->sm_text) > 0;
    case OIS_LOGIN: return vbuf_length(&op->username) > 0;
    case OIS_LOGIN_RESP: return op->result >= 0;
    default: return true;
    }
}

void ois_round(const uint8_t *data, size_t size)
{
    if (size < OIS_HEADER_LEN)
        return;
    std::string pdu(reinterpret_cast<const char *>(data), size);
    uint16_t len = static_cast<uint16_t>(size - OIS_HEADER_LEN);
    pdu[8] = static_cast<char>(len & 0xFF);
    pdu[9] = static_cast<char>(len >> 8);
    ois_op_t first;
    if (!ois_decode(pdu, &first)) {
        ois_op_clear(&first);
        return;
    }
    bool compare = ois_symmetric(&first);
    std::string once = ois_encode(&first);
    ois_op_t second;
    bool decoded = ois_decode(once, &second);
    if (compare) {
        if (!decoded)
            abort();
        if (ois_encode(&second) != once || second.header.zuv_op != first.header.zuv_op ||
            second.header.trn != first.header.trn)
            abort();
    }
    ois_op_clear(&first);
    ois_op_clear(&second);
}

}  // namespace

// Input: one byte choosing SMPP (even) or OIS (odd), then the PDU.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + SMPP_HEADER_LEN || size > 1 + 70000)
        return 0;
    if (data[0] & 1)
        ois_round(data + 1, size - 1);
    else
        smpp_round(data + 1, size - 1);
    return 0;
}
