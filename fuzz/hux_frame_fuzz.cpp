// HUX frames from a peer: the stream reader (through a socket pair) and the
// buffer parser must take any bytes without reading past a buffer; and
// whatever the encoder accepts must read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "huxio.h"

namespace {

void read_stream(const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    if (size > 0 && write(sv[1], data, size) != static_cast<ssize_t>(size))
        abort();
    shutdown(sv[1], SHUT_WR);
    FaxData *fd = fd_create();
    fd_fb_create(fd, sv[0]);
    auto *fb = static_cast<ZUVSocket *>(fd);
    // Frames until the stream fails: a failed read ends the connection.
    for (int i = 0; i < 1000; i++) {
        hux_oh_t oh;
        hux_oh_init(&oh, 0);
        deadline_t deadline;
        deadline_init(10, &deadline);
        int r = hux_read_operation_with_deadline(fb, &oh, &deadline);
        hux_oh_destroy(&oh);
        if (r < 0)
            break;
    }
    fd_fb_release(fb);
    fd_free(fd);
    close(sv[1]);
}

void parse_chunk(const uint8_t *data, size_t size)
{
    vbuf_t chunk;
    vbuf_init0(&chunk);
    vbuf_append2(&chunk, data, static_cast<int>(size));
    hux_oh_t oh;
    hux_oh_init(&oh, 0);
    hux_process_chunk(&chunk, &oh);
    hux_oh_destroy(&oh);
    vbuf_freeptr(&chunk);
}

bool is_hex_key(int key) { return key == HUX_KEY_UDH || key == HUX_KEY_MESSAGE || key == HUX_KEY_ORIGINAL_UDH; }

// The input as options: a key byte, a length byte, that many value bytes.
void round_trip(const uint8_t *data, size_t size)
{
    hux_oh_t sent;
    hux_oh_init(&sent, 0);
    std::vector<std::pair<int, std::string>> expect;
    size_t pos = 0;
    while (pos + 2 <= size) {
        int key = 1 + data[pos] % 230;
        if (key == CUSTOM_OPTION)
            key = 198;
        size_t len = data[pos + 1];
        pos += 2;
        if (len > size - pos)
            len = size - pos;
        std::string value(reinterpret_cast<const char *>(data + pos), len);
        pos += len;
        hux_option_add2(&sent, key, value.data(), static_cast<int>(value.size()));
        if (is_hex_key(key)) {
            static const char digits[] = "0123456789ABCDEF";
            std::string hex;
            for (unsigned char c : value) {
                hex += digits[c >> 4];
                hex += digits[c & 15];
            }
            value = hex;
        }
        expect.emplace_back(key, value);
    }
    vbuf_t frame;
    vbuf_init0(&frame);
    if (hux_encode(2, &sent, &frame) == 0) {
        hux_oh_t got;
        hux_oh_init(&got, 0);
        if (hux_process_chunk(&frame, &got) != 0)
            abort();
        if (hux_oh_noptions(&got) != static_cast<int>(expect.size()))
            abort();
        for (size_t i = 0; i < expect.size(); i++) {
            auto *o = static_cast<const hux_option_t *>(pbuf_getat(&got.options, static_cast<int>(i)));
            std::string text(o->vbuf.len ? o->vbuf.ptr : "", o->vbuf.len);
            if (o->key != expect[i].first || text != expect[i].second)
                abort();
        }
        hux_oh_destroy(&got);
    }
    vbuf_freeptr(&frame);
    hux_oh_destroy(&sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Within one socket buffer, so the writer never blocks.
    if (size > 65536)
        return 0;
    read_stream(data, size);
    parse_chunk(data, size);
    round_trip(data, size);
    return 0;
}
