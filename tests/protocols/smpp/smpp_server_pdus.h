// PDU bodies written by hand for the SMPP server tests, field by field as
// SMPP 3.4 lays them out.
#pragma once

#include <string>

#include "smpp_server_harness.h"

namespace smpptest {

// Appends the terminating NUL; an empty string becomes a single NUL byte.
inline std::string cstr(const std::string &s) { return s + std::string(1, '\0'); }
// Keeps only the low 8 bits: byte(0x0424) gives 0x24.
inline std::string byte(int v) { return std::string(1, static_cast<char>(v & 0xFF)); }
// Tag and length are each written as two big-endian octets. For example tlv(0x0424, "hi") gives 04
// 24 00 02 'h' 'i'.
inline std::string tlv(int tag, const std::string &value)
{
    return byte(tag >> 8) + byte(tag) + byte(static_cast<int>(value.size()) >> 8) +
           byte(static_cast<int>(value.size())) + value;
}

inline std::string bind_body(const std::string &user, const std::string &password, int version = 0x34)
{
    // The fields are system_id, password, an empty system_type, interface_version, addr_ton 0,
    // addr_npi 0 and an empty address_range.
    return cstr(user) + cstr(password) + cstr("") + byte(version) + byte(0) + byte(0) + cstr("");
}

// The defaults give a complete message, so a test sets only the fields it checks. tlvs is appended
// raw after the body.
struct sm_fields_t {
    std::string service_type;
    std::string source = "4912345";
    std::string dest = "4967890";
    int esm_class = 0;
    int protocol_id = 0;
    int priority = 0;
    std::string schedule;
    std::string validity;
    int registered_delivery = 0;
    int data_coding = 0;
    std::string message = "hello";
    std::string tlvs;
};

// submit_sm and deliver_sm share one layout.
inline std::string submit_body(const sm_fields_t &m)
{
    // Source and destination always go out with TON 1 and NPI 1. replace_if_present and
    // sm_default_msg_id are fixed at 0. sm_length is a single octet taken from the low 8 bits of
    // the message size.
    return cstr(m.service_type) + byte(1) + byte(1) + cstr(m.source) + byte(1) + byte(1) + cstr(m.dest) +
           byte(m.esm_class) + byte(m.protocol_id) + byte(m.priority) + cstr(m.schedule) + cstr(m.validity) +
           byte(m.registered_delivery) + byte(0) + byte(m.data_coding) + byte(0) +
           byte(static_cast<int>(m.message.size())) + m.message + m.tlvs;
}

inline std::string data_body(const sm_fields_t &m)
{
    // data_sm has no short_message field; the text travels in TLV 0x0424, followed by any extra
    // TLVs.
    return cstr(m.service_type) + byte(1) + byte(1) + cstr(m.source) + byte(1) + byte(1) + cstr(m.dest) +
           byte(m.esm_class) + byte(m.registered_delivery) + byte(m.data_coding) + tlv(0x0424, m.message) + m.tlvs;
}

inline std::string query_body(const std::string &id, const std::string &source = "4912345")
{
    return cstr(id) + byte(1) + byte(1) + cstr(source);
}

inline std::string cancel_body(const std::string &id, const std::string &source, const std::string &dest)
{
    // An empty service_type comes before the message_id.
    return cstr("") + cstr(id) + byte(1) + byte(1) + cstr(source) + byte(1) + byte(1) + cstr(dest);
}

inline std::string replace_body(const std::string &id, const std::string &source, const std::string &text,
                                int registered_delivery = 0)
{
    // The fields are message_id, source TON/NPI 1/1 and address, then empty schedule and validity,
    // registered_delivery, sm_default_msg_id 0, and a one-octet sm_length before the text.
    return cstr(id) + byte(1) + byte(1) + cstr(source) + cstr("") + cstr("") + byte(registered_delivery) + byte(0) +
           byte(static_cast<int>(text.size())) + text;
}

// The C-octet string at the start of a response body.
inline std::string body_text(const std::string &pdu)
{
    // The first 16 bytes are the header; a header-only response has no text.
    if (pdu.size() <= 16)
        return "";
    // Reads up to the first NUL after the header; std::string's own terminator bounds a body that
    // has none.
    return std::string(pdu.c_str() + 16);
}

// A client session over a crafted-PDU connection with consecutive sequence
// numbers.
struct session_t {
    smpp_raw_client_t client;
    // Starts at 1 and grows by one per request, so a session's first request carries sequence
    // number 1.
    uint32_t trn = 1;
    explicit session_t(int port) : client(port) {}
    // Sends one request and reads the next PDU (empty on time-out or close).
    std::string request(uint32_t command, const std::string &body = "", int timeout_ms = HANG_GUARD_MS)
    {
        // A failed send returns "", just as a time-out or close does.
        if (!client.send(smpp_pdu(command, 0, trn++, body)))
            return "";
        return client.read_pdu(timeout_ms);
    }
    uint32_t bind(uint32_t command, const std::string &user = "esme", const std::string &password = "secret",
                  int version = 0x34)
    {
        std::string r = request(command, bind_body(user, password, version));
        // Word 2 is command_status. When no reply came, 0xFFFFFFFF is returned, which matches no
        // status in these tests.
        return r.empty() ? 0xFFFFFFFF : smpp_pdu_word(r, 2);
    }
};

}  // namespace smpptest
