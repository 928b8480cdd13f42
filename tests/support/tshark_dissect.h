// Frames checked by an independent dissector: the payloads are written as
// consecutive segments of one client-to-server TCP stream into a capture file
// (text2pcap), tshark dissects it with the server port decoded as the named
// protocol, and every field of every packet comes back from its PDML.
// Protocol-neutral: the caller names the dissector ("ucp", "cimd", "smpp").
#pragma once

#include <string>
#include <vector>

struct tshark_field_t {
    std::string name;  // the display-filter name, e.g. "ucp.parm.AdC"
    std::string show;  // the shown value, entities decoded
};

struct tshark_packet_t {
    std::vector<std::string> protocols;  // dissectors, outermost first
    std::vector<tshark_field_t> fields;  // every field in PDML order
    bool malformed = false;              // a malformed-packet note
    std::vector<std::string> expert;     // expert-info messages

    std::vector<std::string> values(const std::string &name) const;
    // The first value of the field, "" when there is none.
    std::string value(const std::string &name) const;
    bool has(const std::string &name) const;
    bool has_protocol(const std::string &name) const;
};

struct tshark_result_t {
    std::string error;  // empty on success
    std::vector<tshark_packet_t> packets;
};

// Empty when tshark and text2pcap can run, else why they cannot.
std::string tshark_missing();

// One packet per segment, in order; the segments go from port 40000 to
// `port`, which tshark decodes as `decode_as`.
tshark_result_t tshark_dissect(const std::vector<std::string> &segments, int port, const std::string &decode_as);
