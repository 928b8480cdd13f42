// HUX frames on a connection handle.
#include "huxio.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include "log.h"
#include "tcp.h"
#include "zuvdir.h"

namespace {

hux_option_flag_t wire_flags(int key)
{
    switch (key) {
    case HUX_KEY_UDH:
    case HUX_KEY_MESSAGE:
    case HUX_KEY_ORIGINAL_UDH: return HUX_FLAG_HEX;
    case HUX_KEY_CUSTOM_OPTION: return HUX_FLAG_CUSTOM_OPTION;
    default: return static_cast<hux_option_flag_t>(0);
    }
}

// The option's value as a frame line carries it.
void print_wire_value(const hux_option_t *option, vbuf_t *out)
{
    hux_option_print(option, out, wire_flags(option->key));
}

// A frame is many pieces of a few bytes each: they are copied in place when
// the buffer has the room (and no maximum that would cut them), and go
// through the buffer's appender otherwise.
void put(vbuf_t *out, const char *p, uint32_t n)
{
    if (out->maxlen == 0 && out->ptr != nullptr && uint64_t{out->len} + n + 1 < out->size) {
        memmove(out->ptr + out->len, p, n);
        out->len += n;
        out->ptr[out->len] = 0;
        out->flags |= VBUF_VALUE_SET;
        return;
    }
    vbuf_append2(out, p, static_cast<int>(n));
}

// n as "%03d" writes it, followed by the byte after (0 for none).
void put_3digits(vbuf_t *out, int n, char after)
{
    char digits[16];
    uint32_t len;
    if (n >= 0 && n <= 999) {
        digits[0] = static_cast<char>('0' + n / 100);
        digits[1] = static_cast<char>('0' + n / 10 % 10);
        digits[2] = static_cast<char>('0' + n % 10);
        len = 3;
    } else {
        len = static_cast<uint32_t>(snprintf(digits, sizeof(digits), "%03d", n));
    }
    if (after != 0)
        digits[len++] = after;
    put(out, digits, len);
}

void truncate_to(vbuf_t *out, uint32_t len)
{
    if (out->len > len) {
        out->len = len;
        out->ptr[len] = 0;
    }
}

// Leading decimal number of a line: blanks and a sign may precede the
// digits. false without digits or beyond int.
bool leading_number(const char *p, uint32_t n, long *value)
{
    uint32_t i = 0;
    while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        i++;
    }
    if (i >= n || p[i] < '0' || p[i] > '9')
        return false;
    long v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        v = v * 10 + (p[i] - '0');
        if (v > INT_MAX)
            return false;
    }
    *value = negative ? -v : v;
    return true;
}

// Three ASCII digits as the header's operation: blanks and a sign allowed,
// conversion stops at the first non-digit, no digits give 0.
int header_operation(const char *p)
{
    long op = 0;
    if (!leading_number(p, 3, &op))
        return 0;
    return static_cast<int>(op);
}

int parse_line_bytes(const char *p, uint32_t n, hux_oh_t *oh)
{
    long key = 0;
    if (!leading_number(p, n, &key) || key < 0) {
        xlog(LOG_LEVEL_WARNING | LOG_FACILITY_GENERAL, "%s: read unparsable data: %.*s\n", "hux_parse_line",
             static_cast<int>(n), p);
        return -1;
    }
    const char *colon = static_cast<const char *>(memchr(p, ':', n));
    if (colon == nullptr)
        return 0;
    const char *value = colon + 1;
    int valuelen = static_cast<int>(p + n - value);
    bool hide = hide_passwords && key == HUX_KEY_PASSWORD;
    xlog(LOG_LEVEL_DEBUG2 | LOG_FACILITY_GENERAL, "%s: parsed %d:`%.*s'\n", "hux_parse_line", static_cast<int>(key),
         hide ? 1 : valuelen, hide ? "*" : value);
    hux_option_add2(oh, static_cast<int>(key), value, valuelen);
    return 0;
}

}  // namespace

int hux_write_limit = HUX_READ_TIMEOUT;
int hux_read_limit = HUX_READ_TIMEOUT;

bool hux_can_carry(const char *p, size_t n)
{
    // NUL, STX, ETX, LF and CR as bits of one word: one test per byte.
    constexpr uint32_t refused = 1u << 0 | 1u << HUX_STX | 1u << HUX_ETX | 1u << '\n' | 1u << '\r';
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 32 && (refused >> c & 1u) != 0)
            return false;
    }
    return true;
}

bool hux_option_can_carry(const hux_option_t *option)
{
    // What the encoder leaves out it need not carry.
    if (option == nullptr || option->key <= 0 || hux_option_isdeleted(option))
        return true;
    char local[256];
    vbuf_t value;
    vbuf_initbuf(&value, local, sizeof(local));
    print_wire_value(option, &value);
    bool ok = hux_can_carry(value.ptr, value.len);
    vbuf_freeptr(&value);
    return ok;
}

int hux_encode(int op, const hux_oh_t *oh, vbuf_t *out)
{
    if (out == nullptr)
        return -1;
    uint32_t start = out->len;
    if (op < 0 || op > 999) {
        xlog(LOG_LEVEL_WARNING | LOG_FACILITY_GENERAL, "%s: operation %d does not fit the header, frame refused\n",
             __func__, op);
        return -1;
    }
    const char stx = HUX_STX;
    put(out, &stx, 1);
    put_3digits(out, op, '\n');
    int n = oh != nullptr ? pbuf_size(&oh->options) : 0;
    for (int i = 0; i < n; i++) {
        auto *option = static_cast<const hux_option_t *>(pbuf_getat(&oh->options, i));
        if (option == nullptr || option->key <= 0 || hux_option_isdeleted(option))
            continue;
        put_3digits(out, option->key, ':');
        uint32_t value_start = out->len;
        hux_option_flag_t flags = wire_flags(option->key);
        // A plain value is its text: the printer would only append it.
        if (flags == 0 && option->vbuf.len > 0)
            put(out, option->vbuf.ptr, option->vbuf.len);
        else if (flags != 0)
            hux_option_print(option, out, flags);
        // Hexadecimal digits never need the check.
        if (flags != HUX_FLAG_HEX && !hux_can_carry(out->ptr + value_start, out->len - value_start)) {
            // Sent as is, the value would end its line or the frame early.
            xlog(LOG_LEVEL_WARNING | LOG_FACILITY_GENERAL, "%s: value of key %d holds a control byte, frame refused\n",
                 __func__, option->key);
            truncate_to(out, start);
            return -1;
        }
        put(out, "\n", 1);
    }
    const char etx = HUX_ETX;
    put(out, &etx, 1);
    return 0;
}

int hux_send_operation(ZUVSocket *fb, int op, const hux_oh_t *oh)
{
    char local[4096];
    vbuf_t frame;
    vbuf_initbuf(&frame, local, sizeof(local));
    int ret = -1;
    if (hux_encode(op, oh, &frame) == 0) {
        int expected = static_cast<int>(frame.len);
        // A peer that stops reading would hold the write forever: no room
        // for as long as a reply may take counts as a connection lost.
        int written = xbwrite_vbuf(fb, &frame, hux_write_limit);
        if (written == expected) {
            ret = 0;
        } else {
            xlog(LOG_LEVEL_DEBUG2 | LOG_FACILITY_GENERAL, "%s: xbwrite returned %d but expected %d\n", __func__,
                 written, expected);
            // The write tells no count of what went out, and the stream has
            // no way to resynchronise: nothing may follow.
            hux_end_connection(fb);
        }
    }
    vbuf_freeptr(&frame);
    return ret;
}

void hux_end_connection(ZUVSocket *fb)
{
    if (fb != nullptr && fb->fd >= 0)
        shutdown(fb->fd, SHUT_RDWR);
}

int hux_read_header(ZUVSocket *fb, int *op, const deadline_t *deadline)
{
    xlog(LOG_LEVEL_DEBUG | LOG_FACILITY_GENERAL, "%s: Waiting for data on fb at %p with fd %d\n", __func__,
         static_cast<void *>(fb), fb != nullptr ? fb->fd : -1);
    char c = 0;
    int r = xbreadt(fb, &c, 1, deadline);
    if (r < 0) {
        xlog(LOG_LEVEL_DEBUG | LOG_FACILITY_GENERAL, "%s: xbreadt returned %d, returning that\n", __func__, r);
        return r;
    }
    if (r == 0)
        return -1;
    if (c != HUX_STX) {
        xlog(LOG_LEVEL_DEBUG | LOG_FACILITY_GENERAL, "%s: first byte is 0x%02x, expected 0x%02x\n", __func__,
             static_cast<unsigned char>(c), HUX_STX);
        return -2;
    }
    // Three digits and the LF; a header cut short is a frame that never came.
    char header[5] = {0};
    if (xbreadt(fb, header, 4, deadline) != 4)
        return -1;
    int operation = header_operation(header);
    // A signed header could pass as one of the negative results.
    if (operation < 0 || operation > 999) {
        xlog(LOG_LEVEL_DEBUG | LOG_FACILITY_GENERAL, "%s: operation %d is no header operation\n", __func__, operation);
        return -2;
    }
    xlog(LOG_LEVEL_DEBUG | LOG_FACILITY_GENERAL, "%s: got operation %d (%s)\n", __func__, operation,
         hux_opname(operation));
    if (op != nullptr)
        *op = operation;
    return 0;
}

int hux_read_data(ZUVSocket *fb, hux_oh_t *oh, const deadline_t *deadline)
{
    vbuf_t rest;
    vbuf_t line;
    vbuf_init0(&rest);
    vbuf_init0(&line);
    int ret = 0;
    int64_t total = 0;
    for (;;) {
        char first = 0;
        if (xbreadt(fb, &first, 1, deadline) != 1) {
            ret = -1;
            break;
        }
        if (first == HUX_ETX)
            break;
        if (vbuf_readline(&rest, fb, deadline) < 0) {
            ret = -1;
            break;
        }
        total += 2 + static_cast<int64_t>(rest.len);
        if (total > HUX_MAX_FRAME) {
            xlog(LOG_LEVEL_WARNING | LOG_FACILITY_GENERAL, "%s: frame longer than %d bytes, giving up\n", __func__,
                 HUX_MAX_FRAME);
            ret = -2;
            break;
        }
        line.len = 0;
        vbuf_appendbyte(&line, first);
        vbuf_appendbuf(&line, &rest);
        if (hux_parse_line(&line, oh) != 0) {
            ret = -2;
            break;
        }
    }
    vbuf_freeptr(&line);
    vbuf_freeptr(&rest);
    return ret;
}

int hux_read_operation_with_deadline(ZUVSocket *fb, hux_oh_t *oh, const deadline_t *deadline)
{
    int op = 0;
    int r = hux_read_header(fb, &op, deadline);
    if (r == 0)
        r = hux_read_data(fb, oh, deadline);
    if (r == 0)
        return op;
    // Whatever of the frame is still to come would be read as the next
    // reply, and a reply that comes late as the answer to a later request:
    // with no way to resynchronise, nothing may follow.
    hux_end_connection(fb);
    return r;
}

int hux_read_operation(ZUVSocket *fb, hux_oh_t *oh)
{
    deadline_t deadline;
    deadline_init(hux_read_limit, &deadline);
    return hux_read_operation_with_deadline(fb, oh, &deadline);
}

int hux_parse_line(const vbuf_t *line, hux_oh_t *oh)
{
    if (line == nullptr)
        return -1;
    return parse_line_bytes(line->len > 0 ? line->ptr : "", line->len, oh);
}

int hux_logon(ZUVSocket *fb, const char *user, const char *password)
{
    hux_oh_t oh;
    hux_oh_init(&oh, 2);
    hux_option_add(&oh, HUX_KEY_USERNAME, user != nullptr ? user : "");
    hux_option_add(&oh, HUX_KEY_PASSWORD, password != nullptr ? password : "");
    int r = hux_send_operation(fb, HUX_OP_LOGON, &oh);
    hux_oh_destroy(&oh);
    return r;
}

int hux_logoff(ZUVSocket *fb) { return hux_send_operation(fb, HUX_OP_LOGOFF, nullptr); }

int hux_read_response(ZUVSocket *fb)
{
    hux_oh_t oh;
    hux_oh_init(&oh, 0);
    int ret = -1;
    if (hux_read_operation(fb, &oh) >= 0)
        ret = hux_oh_getint(&oh, HUX_KEY_RETCODE, -1);
    hux_oh_destroy(&oh);
    return ret;
}

FaxData *hux_connect(slice_t host, int port)
{
    vbuf_t portbuf;
    vbuf_init0(&portbuf);
    vbuf_appendint(&portbuf, port);
    int sock = tcp_make_connection(host, &portbuf);
    vbuf_freeptr(&portbuf);
    if (sock < 0)
        return nullptr;
    FaxData *fd = fd_create();
    fd_fb_create(fd, sock);
    return fd;
}

void hux_close(FaxData *fd)
{
    if (fd == nullptr)
        return;
    ZUVSocket *fb = fd_fb_get_for_close(fd);
    if (fb != nullptr) {
        // Our reference, then the one hux_connect handed out: the last closes the socket.
        fd_fb_release(fb);
        fd_fb_release(fb);
    }
    fd_free(fd);
}

int hux_process_chunk(const vbuf_t *chunk, hux_oh_t *oh)
{
    if (chunk == nullptr || chunk->len < 5 || chunk->ptr[0] != HUX_STX)
        return -1;
    const char *p = chunk->ptr;
    uint32_t n = chunk->len;
    uint32_t line_start = 5;
    for (uint32_t i = 5; i < n; i++) {
        if (p[i] == HUX_ETX)
            break;
        if (p[i] == '\n') {
            if (parse_line_bytes(p + line_start, i - line_start, oh) != 0)
                return -2;
            line_start = i + 1;
        }
    }
    return 0;
}
