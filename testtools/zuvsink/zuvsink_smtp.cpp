// zuvsink SMTP and HTTP dialogs: a mail server that takes every message and
// a web server that answers every request with the same response.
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

constexpr int SMTP_LINE_WAIT = 300;  // tenths of a second
constexpr int HTTP_LINE_WAIT = 600;

const char OK250[] = "250 Ok\r\n";
const char OK354[] = "354 Ok\r\n";

bool starts_with_nocase(const char *line, const char *word) { return strncasecmp(line, word, strlen(word)) == 0; }

// One line into buf (SINK_LINE_SIZE bytes); its length, or -1 when the read
// failed or the line does not fit.
int read_line(ZUVSocket *fb, char *buf, int seconds_tenths)
{
    deadline_t deadline;
    deadline_init(seconds_tenths, &deadline);
    int n = nread_linet(fb, buf, SINK_LINE_SIZE - 1, &deadline);
    if (n < 0 || n >= SINK_LINE_SIZE - 1)
        return -1;
    return n;
}

}  // namespace

void smtp_write(sink_t *sink, const char *text, int len, msgtype_t type)
{
    if (len < 0)
        len = static_cast<int>(strlen(text));
    writer_push(sink, vbuf_createbuf2(text, len), type);
}

void smtp_dialog(sink_t *sink)
{
    std::unique_ptr<char[]> line(new char[SINK_LINE_SIZE]);
    int state = 0;
    bool done = false;
    const char *reply = "220 Hi\r\n";

    for (;;) {
        if (reply)
            smtp_write(sink, reply, -1, MSG_NODELAY);
        reply = nullptr;
        if (done || exitall.load())
            return;
        int n = read_line(sink->fb, line.get(), SMTP_LINE_WAIT);
        if (n < 0)
            return;
        const char *l = line.get();
        if (n > 3 && l[3] == '-')
            continue;
        // Inside the message text every line is text.
        if (state != 4) {
            if (starts_with_nocase(l, "exit"))
                exitall = 1;
            if (starts_with_nocase(l, "rset")) {
                state = 0;
                reply = OK250;
                continue;
            }
        }
        switch (state) {
        case 0:
            if (starts_with_nocase(l, "helo") || starts_with_nocase(l, "ehlo")) {
                gettimeofday(&sink->start, nullptr);
                state = 1;
            }
            reply = OK250;
            break;
        case 1:
            if (starts_with_nocase(l, "mail from"))
                state = 2;
            reply = OK250;
            break;
        case 2:
            if (starts_with_nocase(l, "rcpt to"))
                state = 3;
            reply = OK250;
            break;
        case 3:
            if (starts_with_nocase(l, "data")) {
                sink->nmails++;
                state = 4;
            }
            reply = OK354;
            break;
        case 4:
            if (!strcmp(l, ".")) {
                state = 5;
                smtp_write(sink, OK250, -1, MSG_NORMAL);
                gettimeofday(&sink->stop, nullptr);
            }
            break;
        case 5:
            if (starts_with_nocase(l, "quit"))
                done = true;
            else if (starts_with_nocase(l, "mail from"))
                state = 2;
            reply = OK250;
            break;
        }
    }
}

int read_and_discard(ZUVSocket *fb, long long n, const deadline_t *deadline)
{
    char buf[1024];
    while (n > 0) {
        int piece = n < static_cast<long long>(sizeof(buf)) ? static_cast<int>(n) : static_cast<int>(sizeof(buf));
        int rc = fb_read_available(fb, buf, piece, deadline);
        if (rc <= 0)
            return 0;
        n -= rc;
    }
    return 1;
}

int http_read_request(sink_t *sink, regexp_matcher_t *reqline, regexp_matcher_t *header)
{
    std::unique_ptr<char[]> line(new char[SINK_LINE_SIZE]);
    char *l = line.get();
    int close_after = 0;
    long long body_length = 0;
    bool chunked = false;
    // -1 once the program is stopping, as on a read error.
    auto next_line = [&] { return exitall.load() ? -1 : read_line(sink->fb, l, HTTP_LINE_WAIT); };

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
        if (!strcmp(name, "Content-Length")) {
            errno = 0;
            body_length = strtoll(value, nullptr, 10);
            // A negative length is not a request we can answer.
            if (body_length < 0 || errno == ERANGE)
                return -1;
        } else if (!strcmp(name, "Transfer-Encoding") && !strcmp(value, "chunked")) {
            chunked = true;
        } else if (!strcmp(name, "Connection") && !strcmp(value, "close")) {
            close_after = 1;
        }
    }

    deadline_t deadline;
    if (!chunked) {
        deadline_init(HTTP_LINE_WAIT, &deadline);
        return read_and_discard(sink->fb, body_length, &deadline) ? close_after : 1;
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
                n = read_line(sink->fb, l, HTTP_LINE_WAIT);
            } while (n > 0);
            return n < 0 ? 1 : close_after;
        }
        deadline_init(HTTP_LINE_WAIT, &deadline);
        if (!read_and_discard(sink->fb, size, &deadline))
            return 1;
        if (read_line(sink->fb, l, HTTP_LINE_WAIT) < 0)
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
