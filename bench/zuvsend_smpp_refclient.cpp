// The stop-and-wait reference of zuvsend_smpp_bench.sh: binds as a
// transceiver, writes each submit_sm (all encoded before the clock starts)
// and reads its response before the next, then unbinds. Prints the seconds
// from the bind to the unbind response and the count of accepted messages.
//
//   zuvsend_smpp_refclient PORT BATCHFILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Appends v as four bytes, most significant first, the byte order of every SMPP header field, so
// 0x10 becomes 00 00 00 10.
void put32(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

// Reads the four bytes at p back as a big-endian value, the inverse of put32; p must have four
// readable bytes.
uint32_t get32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Builds one PDU: a 16-byte header of command_length, command_id, a zero command_status and the
// sequence number, then the body. command_length counts the header too, so an empty body, as in
// the unbind, gives 16.
std::string pdu(uint32_t command, uint32_t seq, const std::string &body)
{
    std::string out;
    put32(out, static_cast<uint32_t>(16 + body.size()));
    put32(out, command);
    put32(out, 0);
    put32(out, seq);
    return out + body;
}

// Appends the terminating NUL of an SMPP C-octet string; cstr("") is the single zero byte that
// encodes an empty field.
std::string cstr(const std::string &s) { return s + '\0'; }

// submit_sm as zuvsend sends a batch line: empty service type and source,
// the recipient, no times, the text in short_message.
std::string submit(uint32_t seq, const std::string &to, const std::string &text)
{
    std::string b = cstr("");
    b += '\0';
    b += '\0';
    b += cstr("");
    b += '\0';
    b += '\0';
    b += cstr(to);
    b += std::string(3, '\0');  // esm_class, protocol_id, priority_flag
    b += cstr("") + cstr("");   // schedule_delivery_time, validity_period
    b += std::string(4, '\0');  // registered_delivery .. sm_default_msg_id
    b += static_cast<char>(text.size());
    b += text;
    // Wrapped as command id 0x4 under the given sequence number, which read_pdu later expects back
    // in the 0x80000004 response.
    return pdu(0x4, seq, b);
}

// Loops over partial writes until every byte is out; an error or a zero-byte write ends the
// process with status 1, so callers never go on after a short send.
void write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            perror("write");
            exit(1);
        }
        done += static_cast<size_t>(n);
    }
}

// Loops over short reads until exactly len bytes have arrived; end of stream or an error ends the
// process with status 1.
void read_all(int fd, unsigned char *buf, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = read(fd, buf + done, len - done);
        if (n <= 0) {
            fprintf(stderr, "read: connection closed\n");
            exit(1);
        }
        done += static_cast<size_t>(n);
    }
}

// Reads one PDU; returns its command status.
uint32_t read_pdu(int fd, uint32_t want_command, uint32_t want_seq)
{
    unsigned char head[16];
    read_all(fd, head, sizeof head);
    uint32_t len = get32(head);
    // The bound keeps the remaining len - 16 bytes within the static body buffer; a length of
    // exactly 16 carries no body and reads nothing more.
    if (len < 16 || len > 65536) {
        fprintf(stderr, "bad command_length %u\n", len);
        exit(1);
    }
    // Static, so the 64 KiB buffer is not on the stack; bodies are read only to keep the stream in
    // step and are never inspected.
    static unsigned char body[65536];
    read_all(fd, body, len - 16);
    // Anything but the response to the PDU just sent ends the run, since stop-and-wait allows only
    // one outstanding request.
    if (get32(head + 4) != want_command || get32(head + 12) != want_seq) {
        fprintf(stderr, "unexpected PDU 0x%x seq %u\n", get32(head + 4), get32(head + 12));
        exit(1);
    }
    return get32(head + 8);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT BATCHFILE\n", argv[0]);
        return 2;
    }
    std::vector<std::string> pdus;
    std::ifstream in(argv[2]);
    std::string line;
    // Sequence 1 belongs to the bind, so the first submit gets 2. The counter s in the send loop
    // also starts at 1 and pre-increments, so with three lines the submits go 2, 3, 4, each read
    // back under the same number, and the unbind gets 5.
    uint32_t seq = 1;
    while (std::getline(in, line)) {
        // A line is the recipient, a space, then the text, and lines with no space are skipped.
        // For "4912345   hi" the recipient is "4912345" and the text starts after the run of
        // spaces, giving "hi".
        size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        size_t text = line.find_first_not_of(' ', sp);
        pdus.push_back(submit(++seq, line.substr(0, sp), line.substr(text)));
    }

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Each small PDU leaves at once instead of being held by Nagle's algorithm until the previous
    // segment is acknowledged, which would add delay to every round trip.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        perror("connect");
        return 1;
    }
    // The clock starts after every submit is encoded and the connection is open, so only the bind,
    // the exchanges and the unbind are timed.
    auto t0 = std::chrono::steady_clock::now();
    // bind_transceiver body: system_id and password both "bench", an empty system_type, the
    // interface_version byte and two zero address bytes, then an empty address_range.
    write_all(fd, pdu(0x9, 1, cstr("bench") + cstr("bench") + cstr("") + std::string("\x34\0\0", 3) + cstr("")));
    if (read_pdu(fd, 0x80000009, 1) != 0) {
        fprintf(stderr, "bind refused\n");
        return 1;
    }
    size_t accepted = 0;
    uint32_t s = 1;
    for (const auto &p : pdus) {
        write_all(fd, p);
        // The comparison with 0 yields 1 or 0, so only accepted responses add to the count; a
        // refused one is still read and the loop goes on.
        accepted += read_pdu(fd, 0x80000004, ++s) == 0;
    }
    write_all(fd, pdu(0x6, ++s, ""));
    // The unbind response's status is not used; only its arrival ends the timed span.
    read_pdu(fd, 0x80000006, s);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(fd);
    printf("%.3f %zu\n", secs, accepted);
    return 0;
}
