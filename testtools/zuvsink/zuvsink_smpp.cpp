// zuvsink SMPP dialog: a message centre that answers binds and every request,
// gives each message a UUID-based id, and adds receipts and SAT replies.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "sslapi.h"
#include "zuvsink.h"

namespace zuvsink {

namespace {

// The command ids this dialog compares against. A response carries the request's id with
// SMPP_RESPONSE's top bit set, as the reply at 611 builds it.
constexpr unsigned int SMPP_BIND_RECEIVER = 0x01;
constexpr unsigned int SMPP_BIND_TRANSMITTER = 0x02;
constexpr unsigned int SMPP_SUBMIT_SM = 0x04;
constexpr unsigned int SMPP_DELIVER_SM = 0x05;
constexpr unsigned int SMPP_UNBIND = 0x06;
constexpr unsigned int SMPP_BIND_TRANSCEIVER = 0x09;
constexpr unsigned int SMPP_SUBMIT_MULTI = 0x21;
constexpr unsigned int SMPP_DATA_SM = 0x103;
constexpr unsigned int SMPP_RESPONSE = 0x80000000u;

// Tag of the TLV that carries the receipt or SAT text in smpp_write_msg.
constexpr uint16_t TAG_MESSAGE_PAYLOAD = 0x0424;
// 50 tenths is 5 s. This is both the header window in read_header and the limit for reading one
// body.
constexpr int SMPP_READ_TIMEOUT = 50;  // tenths of a second

// Big-endian: bytes 00 00 00 2A give 42.
uint32_t read4(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool is_bind(unsigned int id)
{
    return id == SMPP_BIND_RECEIVER || id == SMPP_BIND_TRANSMITTER || id == SMPP_BIND_TRANSCEIVER;
}

// A bounded reader over a received body.
struct body_reader_t {
    // pos is the next unread offset. skip, byte and cstring only move it while it stays within
    // len, and a failed call leaves it where it was.
    const unsigned char *p;
    int len;
    int pos = 0;

    // Compares n with len - pos rather than pos + n with len, so a large n cannot overflow the
    // sum.
    bool skip(int n)
    {
        if (n > len - pos)
            return false;
        pos += n;
        return true;
    }
    bool byte(int *value)
    {
        if (pos >= len)
            return false;
        *value = p[pos++];
        return true;
    }
    // A NUL-terminated text that must end inside the body.
    bool cstring(vbuf_t *out)
    {
        // An empty rest may have no storage at all.
        if (pos >= len)
            return false;
        // The search is bounded to the rest of the body, so a body with no NUL fails here instead
        // of reading past len.
        const void *nul = memchr(p + pos, 0, static_cast<size_t>(len - pos));
        if (!nul)
            return false;
        // n excludes the NUL, and pos then steps over it too: a rest of "ab\0x" gives n = 2 and
        // pos += 3.
        int n = static_cast<int>(static_cast<const unsigned char *>(nul) - (p + pos));
        // A null out skips the field. The buffer is re-initialised before the copy, so fields
        // reused across requests hold only this request's text.
        if (out) {
            vbuf_init(out);
            vbuf_append2(out, p + pos, n);
        }
        pos += n + 1;
        return true;
    }
};

// A null or empty text still writes the single NUL, which is an empty field.
void append_cstring(vbuf_t *out, const vbuf_t *text)
{
    if (text && text->len)
        vbuf_append2(out, text->ptr, static_cast<int>(text->len));
    vbuf_appendbyte(out, 0);
}

// Writes a 2-byte tag, a 2-byte length (both big-endian) and the value: tag 0x0424 with 5 bytes
// gives 04 24 00 05 and then the 5 bytes.
void append_tlv(vbuf_t *out, uint16_t tag, const char *value, int len)
{
    unsigned char head[4];
    write2(head, tag);
    write2(head + 2, static_cast<uint16_t>(len));
    vbuf_append2(out, head, 4);
    vbuf_append2(out, value, len);
}

// The 16 header bytes. The read waits in windows of 5 s, and a window that
// passes without a byte reads again, so a silent client stays bound. The
// windows are counted, not waited out one by one: once the first byte is
// there, the header must be complete by the end of the window it came in.
// The count read, or a negative result when the connection failed.
int read_header(sink_t *sink, unsigned char *raw)
{
    // 50 tenths × 100,000,000 ns = 5,000,000,000 ns. The whole-second step at 363 relies on this
    // being an exact number of seconds.
    constexpr int64_t WINDOW_NS = SMPP_READ_TIMEOUT * 100000000LL;
    deadline_t window;
    deadline_init(SMPP_READ_TIMEOUT, &window);
    // With no deadline, sink_fill polls without a time-out, so an idle client is waited for
    // indefinitely. Only a failed connection returns here.
    int rc = sink_fill(sink, nullptr);
    if (rc < 0)
        return rc;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // How far the first byte came after the first window's end. A negative value means it came
    // inside that window.
    int64_t late = (now.tv_sec - window.ts.tv_sec) * 1000000000LL + (now.tv_nsec - window.ts.tv_nsec);
    if (late >= 0)
        window.ts.tv_sec += static_cast<time_t>((late / WINDOW_NS + 1) * (WINDOW_NS / 1000000000LL));
    // Fewer than 16 means the time-out or close came mid-header.
    return sink_read(sink, reinterpret_cast<char *>(raw), 16, &window);
}

// Per-connection state. The vbufs are reused from request to request, and own is the header of the
// PDUs the sink sends itself; its trn starts at 0 and is raised before each send, so the first is
// 1.
struct smpp_state_t {
    vbuf_t body, service_type, source, destination, sat_body, dlr_body;
    char dlrtext[256];
    int bound = 0;
    smpp_header_t own = {};

    smpp_state_t()
    {
        for (vbuf_t *v : {&body, &service_type, &source, &destination, &sat_body, &dlr_body})
            vbuf_init0(v);
        dlrtext[0] = 0;
    }
    ~smpp_state_t()
    {
        for (vbuf_t *v : {&body, &service_type, &source, &destination, &sat_body, &dlr_body})
            vbuf_freeptr(v);
    }
    // Each vbuf is freed in the destructor, so copying is deleted to keep two objects from freeing
    // the same storage.
    smpp_state_t(const smpp_state_t &) = delete;
    smpp_state_t &operator=(const smpp_state_t &) = delete;
};

}  // namespace

void write4(unsigned char *p, uint32_t value)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

void write2(unsigned char *p, uint16_t value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// The header is allocated with new and the caller owns it; smpp_dialog holds it in a unique_ptr.
// The length is checked as unsigned before the cast, so a huge value gives -1 and never wraps: a
// length of 42 gives datalen 26, and one of 10 gives -1.
smpp_header_t *smpp_parse_header(const unsigned char *buf)
{
    smpp_header_t *h = new smpp_header_t;
    uint32_t length = read4(buf);
    h->datalen = length >= 16 && length <= SMPP_MAX_PDU ? static_cast<int>(length) - 16 : -1;
    h->command_id = read4(buf + 4);
    // Status and sequence are kept as int. smpp_write casts them back, so the same bits go out.
    h->command_status = static_cast<int>(read4(buf + 8));
    h->trn = static_cast<int>(read4(buf + 12));
    return h;
}

// Walks a submit_sm, deliver_sm, data_sm or submit_multi body (service_type, source ton/npi
// skipped, source address, destination) and returns the registered_delivery byte, 0 to 255. It
// returns -1 as soon as a field would run past len.
int smpp_parse_body(unsigned int command, const unsigned char *body, int len, vbuf_t *service_type, vbuf_t *source,
                    vbuf_t *destination)
{
    body_reader_t r{body, len};
    int value = 0;
    if (!r.cstring(service_type) || !r.skip(2) || !r.cstring(source))
        return -1;
    // Each destination is a flag byte and then either a list name (flag 2) or ton, npi and an
    // address. Only the first address is kept; if there is none, destination ends up empty.
    if (command == SMPP_SUBMIT_MULTI) {
        int count = 0;
        if (!r.byte(&count))
            return -1;
        bool found = false;
        for (int i = 0; i < count; i++) {
            int flag = 0;
            if (!r.byte(&flag))
                return -1;
            if (flag == 2) {
                if (!r.cstring(nullptr))
                    return -1;
                continue;
            }
            if (!r.skip(2))
                return -1;
            if (!found) {
                if (!r.cstring(destination))
                    return -1;
                found = true;
            } else if (!r.cstring(nullptr)) {
                return -1;
            }
        }
        if (!found)
            vbuf_init(destination);
    } else {
        if (!r.skip(2) || !r.cstring(destination))
            return -1;
    }
    // data_sm has only esm_class before registered_delivery. The others have esm_class,
    // protocol_id and priority_flag, then the schedule and validity strings.
    if (command == SMPP_DATA_SM) {
        if (!r.skip(1))
            return -1;
    } else if (!r.skip(3) || !r.cstring(nullptr) || !r.cstring(nullptr)) {
        return -1;
    }
    return r.byte(&value) ? value : -1;
}

// The receipt body: service_type, then two addresses, each after two zero ton/npi bytes, then
// three fixed bytes. The caller passes the addresses swapped.
void smpp_build_dlrbuf(vbuf_t *out, const vbuf_t *service_type, const vbuf_t *source, const vbuf_t *destination)
{
    static const unsigned char zeros[2] = {0, 0};
    static const unsigned char tail[3] = {0x1C, 0, 0};
    append_cstring(out, service_type);
    vbuf_append2(out, zeros, 2);
    append_cstring(out, source);
    vbuf_append2(out, zeros, 2);
    append_cstring(out, destination);
    vbuf_append2(out, tail, 3);
}

// Starts with an empty service_type and swaps the addresses, so the reply goes from the recipient
// back to the sender. The first two entries of zeros serve as the ton/npi pairs.
void smpp_build_sat_reply(vbuf_t *out, const vbuf_t *source, const vbuf_t *destination)
{
    static const unsigned char zeros[3] = {0, 0, 0};
    vbuf_appendbyte(out, 0);
    vbuf_append2(out, zeros, 2);
    append_cstring(out, destination);
    vbuf_append2(out, zeros, 2);
    append_cstring(out, source);
    vbuf_append2(out, zeros, 3);
}

// command_length is the body plus 16; a null body sends a bare header. The finished PDU is handed
// to writer_push.
void smpp_write(sink_t *sink, const smpp_header_t *header, const vbuf_t *body, msgtype_t type)
{
    int bodylen = body ? static_cast<int>(body->len) : 0;
    unsigned char head[16];
    write4(head, static_cast<uint32_t>(bodylen + 16));
    write4(head + 4, header->command_id);
    write4(head + 8, static_cast<uint32_t>(header->command_status));
    write4(head + 12, static_cast<uint32_t>(header->trn));
    vbuf_t *pdu = vbuf_create(16 + bodylen, 0);
    vbuf_append2(pdu, head, 16);
    if (bodylen)
        vbuf_append2(pdu, body->ptr, bodylen);
    writer_push(sink, pdu, type);
}

// Body, then a message_payload TLV with text, then the optional TLVs. With flag bit 0 set, two
// more TLVs hold random digits: a (100–999) followed by b (1–999, at least two digits), and c as
// five digits.
void smpp_write_msg(sink_t *sink, const smpp_header_t *header, const vbuf_t *body, const char *text, int textlen,
                    msgtype_t type, int flags)
{
    vbuf_t extra;
    vbuf_init0(&extra);
    if (flags & 1) {
        long a = ssl_random() % 900 + 100;
        long b = ssl_random() % 999 + 1;
        long c = ssl_random() % 100000;
        char buf[32];
        int n = snprintf(buf, sizeof(buf), "%ld%02ld", a, b);
        append_tlv(&extra, 0x1400, buf, n);
        n = snprintf(buf, sizeof(buf), "%05ld", c);
        append_tlv(&extra, 0x1403, buf, n);
    }
    int bodylen = static_cast<int>(body->len);
    // A body of 40 and a text of 100 with no extras give 16 + 40 + 4 + 100 = 160.
    int total = 16 + bodylen + 4 + textlen + static_cast<int>(extra.len);
    unsigned char head[16];
    write4(head, static_cast<uint32_t>(total));
    write4(head + 4, header->command_id);
    write4(head + 8, static_cast<uint32_t>(header->command_status));
    write4(head + 12, static_cast<uint32_t>(header->trn));
    vbuf_t *pdu = vbuf_create(total, 0);
    vbuf_append2(pdu, head, 16);
    vbuf_append2(pdu, body->ptr, bodylen);
    append_tlv(pdu, TAG_MESSAGE_PAYLOAD, text, textlen);
    vbuf_appendbuf(pdu, &extra);
    vbuf_freeptr(&extra);
    writer_push(sink, pdu, type);
}

void smpp_dialog(sink_t *sink)
{
    smpp_state_t st;
    // Sent PDUs are data_sm only when receipts or SAT replies are on; otherwise own is never sent.
    st.own.command_id = (dlr || satreply) ? SMPP_DATA_SM : 0;

    for (;;) {
        unsigned char raw[16];
        int rc = read_header(sink, raw);
        // Four bytes are enough to spot "exit" even when the header read falls short. exitall ends
        // the whole process through main's wait.
        if (rc >= 4 && !memcmp(raw, "exit", 4)) {
            exitall = 1;
            return;
        }
        if (rc < 16)
            return;

        std::unique_ptr<smpp_header_t> req(smpp_parse_header(raw));
        // A length below the header or beyond any sane PDU ends the connection.
        if (req->datalen < 0)
            return;
        // Reset at each request, since sink_read_exact appends after the current length.
        vbuf_init(&st.body);
        if (req->datalen > 0) {
            deadline_t deadline;
            deadline_init(SMPP_READ_TIMEOUT, &deadline);
            if (sink_read_exact(sink, &st.body, req->datalen, &deadline) < req->datalen)
                return;
        }
        // Client responses (to receipts and SAT replies) are read in full so the stream stays
        // aligned, but get no answer.
        if (req->command_id & SMPP_RESPONSE)
            continue;

        vbuf_t reply;
        vbuf_init0(&reply);
        msgtype_t type = MSG_NORMAL;
        bool ending = false;
        bool make_dlr = false, make_sat = false;
        unsigned int cmd = req->command_id;

        // Unbind is answered first and the loop ends after the reply.
        if (cmd == SMPP_UNBIND) {
            ending = true;
        } else if (!st.bound) {
            if (is_bind(cmd)) {
                gettimeofday(&sink->start, nullptr);
                st.bound = 1;
                type = MSG_NODELAY;
            }
        } else if (cmd == SMPP_SUBMIT_SM || cmd == SMPP_DELIVER_SM || cmd == SMPP_DATA_SM) {
            gettimeofday(&sink->stop, nullptr);
            sink_getid(sink->parent ? sink->parent : sink);
            unsigned char uuid[16];
            sink_uuid(uuid);
            // The id is '1', then 32 hex digits from the 16 UUID bytes, then a NUL: 34 bytes. All
            // 34 are appended so message_id goes out with its terminator.
            char id[34];
            id[0] = '1';
            hex_encode2(id + 1, uuid, 16);
            id[33] = 0;
            vbuf_append2(&reply, id, 34);
            if (dlr || satreply) {
                int regdlr =
                    smpp_parse_body(cmd, reinterpret_cast<unsigned char *>(st.body.ptr), static_cast<int>(st.body.len),
                                    &st.service_type, &st.source, &st.destination);
                // Any nonzero registered_delivery asks for a receipt. A SAT reply needs only a
                // body that parsed (≥ 0).
                if (dlr && regdlr > 0) {
                    time_t now = time(nullptr);
                    struct tm tm;
                    localtime_r(&now, &tm);
                    // Both dates are the current local minute as YYMMDDhhmm, with a two-digit year
                    // and a 1-based month.
                    int y = tm.tm_year % 100, mo = tm.tm_mon + 1;
                    snprintf(st.dlrtext, sizeof(st.dlrtext),
                             "id:%s sub:001 dlvrd:001 submit date:%02d%02d%02d%02d%02d done "
                             "date:%02d%02d%02d%02d%02d stat:DELIVRD err:000 text:",
                             id, y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min, y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min);
                    make_dlr = true;
                }
                if (satreply && regdlr >= 0) {
                    vbuf_freeptr(&st.sat_body);
                    vbuf_init0(&st.sat_body);
                    smpp_build_sat_reply(&st.sat_body, &st.source, &st.destination);
                    make_sat = true;
                }
            }
        }
        // Clients reject a bind response without its system_id.
        if (is_bind(cmd) && reply.len == 0)
            vbuf_appendbyte(&reply, 0);

        // Status 0. The response repeats the request's sequence number.
        smpp_header_t resp = {0, cmd | SMPP_RESPONSE, 0, req->trn};
        smpp_write(sink, &resp, &reply, type);
        vbuf_freeptr(&reply);

        // The receipt and SAT reply are pushed after the response, so the id appears in the
        // response before the receipt that names it.
        if (make_dlr) {
            st.own.trn++;
            vbuf_freeptr(&st.dlr_body);
            vbuf_init0(&st.dlr_body);
            // Destination and source are swapped, so the receipt comes from the original
            // recipient.
            smpp_build_dlrbuf(&st.dlr_body, &st.service_type, &st.destination, &st.source);
            // A service_type of exactly "hlr" adds the two random-digit TLVs.
            int hlr = vbuf_strcmp(&st.service_type, "hlr") == 0;
            smpp_write_msg(sink, &st.own, &st.dlr_body, st.dlrtext, static_cast<int>(strlen(st.dlrtext)), MSG_DLR,
                           hlr ? 1 : 0);
        }
        if (make_sat) {
            st.own.trn++;
            smpp_write_msg(sink, &st.own, &st.sat_body, "SAT reply", 9, MSG_SATREPLY, 0);
        }
        if (ending)
            return;
    }
}

}  // namespace zuvsink
