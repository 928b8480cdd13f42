// zuvsink SMTP dialog: a mail server that takes every message with fixed
// replies.
#include <cstring>
#include <memory>
#include <strings.h>

#include "zuvsink.h"

namespace zuvsink {

namespace {

// 30 s for each command or message line.
constexpr int SMTP_LINE_WAIT = 300;  // tenths of a second

const char OK250[] = "250 Ok\r\n";
const char OK354[] = "354 Ok\r\n";

bool starts_with_nocase(const char *line, const char *word) { return strncasecmp(line, word, strlen(word)) == 0; }

}  // namespace

// A negative len takes the text's strlen. The text is copied into a new vbuf for the writer.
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
    // The greeting goes out on the first pass, before anything is read.
    const char *reply = "220 Hi\r\n";

    for (;;) {
        if (reply)
            smtp_write(sink, reply, -1, MSG_NODELAY);
        reply = nullptr;
        // Checked after writing, so the 250 for QUIT is pushed before the dialog returns.
        if (done || exitall.load())
            return;
        int n = sink_read_line(sink, line.get(), SMTP_LINE_WAIT);
        if (n < 0)
            return;
        const char *l = line.get();
        // A line with '-' as its fourth character is a continuation line and gets no reply.
        if (n > 3 && l[3] == '-')
            continue;
        // Inside the message text every line is text.
        if (state != 4) {
            // exit only sets the flag; the line still gets its reply, and the dialog ends on the
            // next pass.
            if (starts_with_nocase(l, "exit"))
                exitall = 1;
            if (starts_with_nocase(l, "rset")) {
                state = 0;
                reply = OK250;
                continue;
            }
        }
        // States: 0 waits for HELO/EHLO, 1 for MAIL FROM, 2 for RCPT TO, 3 for DATA, 4 is the
        // message text, and 5 follows a message. Unknown commands get 250, or 354 in state 3, and
        // leave the state unchanged.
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
            // A lone "." ends the text. Its 250 is written here, since text lines set no reply.
            if (!strcmp(l, ".")) {
                state = 5;
                smtp_write(sink, OK250, -1, MSG_NORMAL);
                gettimeofday(&sink->stop, nullptr);
            }
            break;
        case 5:
            // A new MAIL FROM goes straight to state 2 without another HELO.
            if (starts_with_nocase(l, "quit"))
                done = true;
            else if (starts_with_nocase(l, "mail from"))
                state = 2;
            reply = OK250;
            break;
        }
    }
}

}  // namespace zuvsink
