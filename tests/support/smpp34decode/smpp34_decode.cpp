// Decodes a recorded stream of SMPP PDUs with libsmpp34 and prints one JSON
// object per PDU: the header, the body fields of the PDUs a client sends
// (texts as they are, binary fields in hexadecimal) and every TLV. Script
// tests compare our bytes field by field through it.
//
//   smpp34_decode FILE     (or - for standard input)
//
// Exit status 0 when every PDU decoded, 1 when one did not ({"error": ...}
// is printed for it and the rest is not read), 2 on a usage or read error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <smpp34.h>
#include <smpp34_structs.h>
// after the records it names
#include <smpp34_params.h>
}

namespace {

std::string hex(const uint8_t *p, size_t n)
{
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

std::string quoted(const char *s)
{
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20 || *p >= 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04X", *p);
            out += buf;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

struct Json {
    std::string text = "{";
    void key(const char *k)
    {
        if (text.size() > 1)
            text += ", ";
        text += "\"";
        text += k;
        text += "\": ";
    }
    void num(const char *k, uint64_t v)
    {
        key(k);
        text += std::to_string(v);
    }
    void str(const char *k, const uint8_t *s)
    {
        key(k);
        text += quoted(reinterpret_cast<const char *>(s));
    }
    void bin(const char *k, const uint8_t *p, size_t n)
    {
        key(k);
        text += "\"" + hex(p, n) + "\"";
    }
    void raw(const char *k, const std::string &v)
    {
        key(k);
        text += v;
    }
    std::string done() const { return text + "}"; }
};

// libsmpp34 keeps a TLV it knows as a number in host order, any other as
// octets; "int" is the number read by length, "octets" the stored bytes.
std::string tlvs(const tlv_t *list)
{
    std::string out = "[";
    const tlv_t *t;
    smpp34_tlv_for_each(t, list)
    {
        if (out.size() > 1)
            out += ", ";
        uint64_t n = 0;
        if (t->length == 1)
            n = t->value.val08;
        else if (t->length == 2)
            n = t->value.val16;
        else if (t->length == 4)
            n = t->value.val32;
        size_t len = t->length <= sizeof t->value.octet ? t->length : sizeof t->value.octet;
        char buf[64];
        snprintf(buf, sizeof buf, "{\"tag\": %u, \"length\": %u, \"int\": %llu, ", t->tag, t->length,
                 static_cast<unsigned long long>(n));
        out += buf;
        out += "\"octets\": \"" + hex(t->value.octet, len) + "\"}";
    }
    return out + "]";
}

template <typename R>
void addresses(Json &j, const R *r)
{
    j.num("source_addr_ton", r->source_addr_ton);
    j.num("source_addr_npi", r->source_addr_npi);
    j.str("source_addr", r->source_addr);
    j.num("dest_addr_ton", r->dest_addr_ton);
    j.num("dest_addr_npi", r->dest_addr_npi);
    j.str("destination_addr", r->destination_addr);
}

// submit_sm and deliver_sm: one layout in two records.
template <typename R>
void message(Json &j, R *r)
{
    j.str("service_type", r->service_type);
    addresses(j, r);
    j.num("esm_class", r->esm_class);
    j.num("protocol_id", r->protocol_id);
    j.num("priority_flag", r->priority_flag);
    j.str("schedule_delivery_time", r->schedule_delivery_time);
    j.str("validity_period", r->validity_period);
    j.num("registered_delivery", r->registered_delivery);
    j.num("replace_if_present_flag", r->replace_if_present_flag);
    j.num("data_coding", r->data_coding);
    j.num("sm_default_msg_id", r->sm_default_msg_id);
    j.num("sm_length", r->sm_length);
    j.bin("short_message", r->short_message, r->sm_length);
    j.raw("tlv", tlvs(r->tlv));
    destroy_tlv(r->tlv);
}

// The body fields of one decoded record; frees what libsmpp34 allocated.
void body(Json &j, uint32_t id, void *rec)
{
    switch (id) {
    case BIND_TRANSCEIVER:
    case BIND_TRANSMITTER:
    case BIND_RECEIVER: {
        // The three binds share one layout.
        auto *r = static_cast<bind_transceiver_t *>(rec);
        j.str("system_id", r->system_id);
        j.str("password", r->password);
        j.str("system_type", r->system_type);
        j.num("interface_version", r->interface_version);
        j.num("addr_ton", r->addr_ton);
        j.num("addr_npi", r->addr_npi);
        j.str("address_range", r->address_range);
        break;
    }
    case SUBMIT_SM: message(j, static_cast<submit_sm_t *>(rec)); break;
    case DELIVER_SM: message(j, static_cast<deliver_sm_t *>(rec)); break;
    case DATA_SM: {
        auto *r = static_cast<data_sm_t *>(rec);
        j.str("service_type", r->service_type);
        addresses(j, r);
        j.num("esm_class", r->esm_class);
        j.num("registered_delivery", r->registered_delivery);
        j.num("data_coding", r->data_coding);
        j.raw("tlv", tlvs(r->tlv));
        destroy_tlv(r->tlv);
        break;
    }
    case QUERY_SM: {
        auto *r = static_cast<query_sm_t *>(rec);
        j.str("message_id", r->message_id);
        j.num("source_addr_ton", r->source_addr_ton);
        j.num("source_addr_npi", r->source_addr_npi);
        j.str("source_addr", r->source_addr);
        break;
    }
    case CANCEL_SM: {
        auto *r = static_cast<cancel_sm_t *>(rec);
        j.str("service_type", r->service_type);
        j.str("message_id", r->message_id);
        addresses(j, r);
        break;
    }
    case REPLACE_SM: {
        auto *r = static_cast<replace_sm_t *>(rec);
        j.str("message_id", r->message_id);
        j.num("source_addr_ton", r->source_addr_ton);
        j.num("source_addr_npi", r->source_addr_npi);
        j.str("source_addr", r->source_addr);
        j.str("schedule_delivery_time", r->schedule_delivery_time);
        j.str("validity_period", r->validity_period);
        j.num("registered_delivery", r->registered_delivery);
        j.num("sm_default_msg_id", r->sm_default_msg_id);
        j.num("sm_length", r->sm_length);
        j.bin("short_message", r->short_message, r->sm_length);
        break;
    }
    case DELIVER_SM_RESP: j.str("message_id", static_cast<deliver_sm_resp_t *>(rec)->message_id); break;
    case DATA_SM_RESP: j.str("message_id", static_cast<data_sm_resp_t *>(rec)->message_id); break;
    case SUBMIT_SM_RESP: j.str("message_id", static_cast<submit_sm_resp_t *>(rec)->message_id); break;
    case BIND_TRANSCEIVER_RESP: {
        auto *r = static_cast<bind_transceiver_resp_t *>(rec);
        j.str("system_id", r->system_id);
        destroy_tlv(r->tlv);
        break;
    }
    default: break;  // header-only PDUs and those a client never sends
    }
}

// Room for any record libsmpp34 decodes into.
alignas(std::max_align_t) uint8_t rec[1 << 16];

uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE|-\n", argv[0]);
        return 2;
    }
    FILE *f = strcmp(argv[1], "-") == 0 ? stdin : fopen(argv[1], "rb");
    if (f == nullptr) {
        perror(argv[1]);
        return 2;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    if (f != stdin)
        fclose(f);

    size_t pos = 0;
    while (pos < data.size()) {
        Json j;
        if (data.size() - pos < 16) {
            j.raw("error", quoted("truncated header"));
            puts(j.done().c_str());
            return 1;
        }
        uint32_t len = be32(&data[pos]);
        if (len < 16 || len > data.size() - pos) {
            j.raw("error", quoted("bad command_length"));
            j.num("command_length", len);
            puts(j.done().c_str());
            return 1;
        }
        std::vector<uint8_t> pdu(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + len));
        pos += len;
        uint32_t id = be32(&pdu[4]);
        uint32_t seq = be32(&pdu[12]);
        j.num("command_length", len);
        j.num("command_id", id);
        j.num("command_status", be32(&pdu[8]));
        j.num("sequence_number", seq);
        // libsmpp34 refuses sequence number 0, which a bind may carry; it
        // decodes the rest with 1 in its place.
        if (seq == 0)
            pdu[15] = 1;
        memset(rec, 0, sizeof rec);
        if (smpp34_unpack2(rec, pdu.data(), static_cast<int>(pdu.size())) != 0) {
            j.raw("error", quoted(smpp34_strerror));
            puts(j.done().c_str());
            return 1;
        }
        char name[64] = "";
        str_command_id(id, name);
        j.raw("command", quoted(name));
        body(j, id, rec);
        puts(j.done().c_str());
    }
    return 0;
}
