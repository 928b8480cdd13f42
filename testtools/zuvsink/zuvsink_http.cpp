// zuvsink HTTP dialog: a web server that reads each request fully and
// answers every one with the same response.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <unistd.h>

#include "sslapi.h"
#include "zuvsink.h"

namespace zuvsink {

namespace {

constexpr int HTTP_LINE_WAIT = 600;  // tenths of a second

}  // namespace

int http_read_request(sink_t *sink, regexp_matcher_t *reqline, regexp_matcher_t *header)
{
    std::unique_ptr<char[]> line(new char[SINK_LINE_SIZE]);
    char *l = line.get();
    int close_after = 0;
    long long body_length = 0;
    bool chunked = false;
    // -1 once the program is stopping, as on a read error.
    auto next_line = [&] { return exitall.load() ? -1 : sink_read_line(sink, l, HTTP_LINE_WAIT); };

    int n = next_line();
    // Nothing was asked: no response.
    if (n <= 0)
        return -1;
    if (matcher_match(reqline, l) >= 4 && !strcmp(matcher_result(reqline, 3), "HTTP/1.0"))
        close_after = 1;

    for (;;) {
        n = next_line();
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        if (matcher_match(header, l) < 3)
            continue;
        const char *name = matcher_result(header, 1);
        const char *value = matcher_result(header, 2);
        // Field names, the coding "chunked" and the option "close" are all
        // case-insensitive (RFC 9110, 9112).
        if (!strcasecmp(name, "Content-Length")) {
            errno = 0;
            body_length = strtoll(value, nullptr, 10);
            // A negative length is not a request we can answer.
            if (body_length < 0 || errno == ERANGE)
                return -1;
        } else if (!strcasecmp(name, "Transfer-Encoding") && !strcasecmp(value, "chunked")) {
            chunked = true;
        } else if (!strcasecmp(name, "Connection") && !strcasecmp(value, "close")) {
            close_after = 1;
        }
    }

    deadline_t deadline;
    if (!chunked) {
        deadline_init(HTTP_LINE_WAIT, &deadline);
        return read_and_discard(sink, body_length, &deadline) ? close_after : 1;
    }
    for (;;) {
        n = next_line();
        if (n < 0)
            return 1;
        errno = 0;
        long long size = strtoll(l, nullptr, 16);
        if (size < 0 || errno == ERANGE)
            return -1;
        if (size == 0) {
            // The trailer ends with an empty line; without reading it the
            // next request would start with that line.
            do {
                n = sink_read_line(sink, l, HTTP_LINE_WAIT);
            } while (n > 0);
            return n < 0 ? 1 : close_after;
        }
        deadline_init(HTTP_LINE_WAIT, &deadline);
        if (!read_and_discard(sink, size, &deadline))
            return 1;
        if (sink_read_line(sink, l, HTTP_LINE_WAIT) < 0)
            return 1;
    }
}

void http_send_response(sink_t *sink)
{
    vbuf_t out;
    vbuf_init0(&out);
    vbuf_append(&out, "HTTP/1.1 200 Ok\r\nContent-Length: ");
    vbuf_appendint(&out, http_response.len);
    vbuf_append(&out, "\r\n\r\n");
    vbuf_appendbuf(&out, &http_response);
    xbwrite_vbuf(sink->fb, &out);
    vbuf_freeptr(&out);
}

void http_dialog(sink_t *sink)
{
    regexp_matcher_t reqline, header;
    matcher_init_regexp(&reqline, "([^\\s]+)\\s+([^\\s]+)\\s+([^\\s]+)");
    matcher_init_regexp(&header, "([^\\s]+):\\s*(.+)");
    for (;;) {
        int rc = http_read_request(sink, &reqline, &header);
        if (rc < 0)
            break;
        if (response_delay > 0)
            sleep(static_cast<unsigned>(ssl_random() % response_delay));
        http_send_response(sink);
        if (rc == 1)
            break;
    }
    matcher_destroy(&reqline);
    matcher_destroy(&header);
}

}  // namespace zuvsink
