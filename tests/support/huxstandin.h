// A scripted stand-in for the gateway's HUX service, for tests of the HUX
// clients. It frames and parses on its own (it shares no code with the
// library's HUX module), listens on 127.0.0.1, serves one connection at a
// time, records the exact bytes of every frame it receives and answers each
// frame with the next entry of its script.
//
// The stream is cut into frames at each ETX (0x03): every received byte
// belongs to exactly one recorded frame, whatever the client sent. Bytes left
// without an ETX when the connection ends are recorded as an incomplete frame.
//
// Script format (text, one item per line; blank lines and lines starting
// with "#" are ignored). Each entry answers one received frame, in order:
//
//   reply [OP]     answer with a frame: operation OP (3 digits on the wire),
//                  by default the request's operation + 100; its option lines
//                  follow:
//     KKK:value    a line that starts with a digit is an option line of the
//                  reply above, written as given (e.g. "040:0", "001:msgid")
//     line TEXT    any other line of the reply above, written as given
//                  (e.g. "line abc:1" for a line without a numeric key)
//   close          close the connection instead of answering
//   reset          the same with a reset (RST): SO_LINGER with time 0
//   silence        read the frame and answer nothing
//   deaf           answer nothing and read nothing more from the connection
//                  (the client's writes back up) until the stand-in stops,
//                  then close it; as with close, bytes already read past
//                  the frame are recorded together as one more frame
//   raw HEX        write these bytes (hex digits, blanks allowed) as they are
//   delay MS       wait MS milliseconds before acting on the next entry
//   stall MS       once the entry above has acted, read nothing more for MS
//                  milliseconds (the client's writes back up); then read
//                  on as before
//   then MS HEX    once the entry above has acted, wait MS milliseconds
//                  (reading nothing) and write these bytes: with "raw",
//                  an answer that comes in two parts; before a stall
//   Each of these waits also ends at resume(), and every later one at once:
//   with a long MS, what follows the wait comes when the test says, which
//   a test of "too late" needs whatever the load.
//   halfclose      shut the stand-in's sending side (the client reads the
//                  end of the stream) and go on reading and recording;
//                  what later entries write goes nowhere
//   fallback ENTRY the answer to every frame once the script is used up
//                  (ENTRY is reply/close/reset/silence/deaf/raw/halfclose as above; a reply's
//                  option lines follow it). Default: "reply" with "040:0".
//
// Example, log-on accepted, one message answered, then the connection drops:
//   reply
//   040:0
//   reply 102
//   001:abc123
//   040:0
//   close
//
// Record file (standalone program, one line per event, flushed at once):
//   connect N          connection N (0, 1, ...) was accepted
//   frame N OP HEX     a frame ending in ETX; OP its operation or -1; HEX
//                      its exact bytes, upper-case hex
//   partial N OP HEX   bytes without ETX when connection N ended
//   closed N           the client closed connection N
//   dropped N          the stand-in closed connection N ("close", "reset",
//                      or stop)
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace huxstandin {

enum class Action { Reply, Close, Silence, Raw, Reset, Deaf, HalfClose };

struct Entry {
    Action action = Action::Reply;
    int op = -1;                     // Reply: -1 = the request's operation + 100
    std::vector<std::string> lines;  // Reply: lines between header and ETX, without LF
    std::string raw;                 // Raw: bytes written unchanged
    int delay_ms = 0;                // wait before acting
    int stall_ms = 0;                // read nothing for this long after acting
    int then_ms = 0;                 // then: wait this long after acting,
    std::string then_raw;            // then write these bytes (none: nothing)
};

struct Frame {
    int conn = 0;           // connection index, from 0
    std::string bytes;      // exactly as received
    bool complete = false;  // ended by ETX
    int op = -1;            // the 3 header digits after STX, -1 when not there
    // Lines after the header as (key, value after the first ':'); key -1 for
    // a line without a leading number or without ':' (value: the whole line).
    std::vector<std::pair<int, std::string>> options;

    // Value of the first line with the key, or nullptr.
    const std::string *get(int key) const;
};

// A frame as the service writes it: STX, "%03d", LF, each line and LF, ETX.
std::string make_frame(int op, const std::vector<std::string> &lines);
// Splits received bytes into a Frame (fields above, conn 0).
Frame parse_frame(const std::string &bytes);
std::string to_hex(const std::string &bytes);
// Whether the frame is what arrives of whole from a sender that stopped
// part-way: some bytes, fewer than whole, and its beginning.
bool cut_short_of(const Frame &frame, const std::string &whole);
// Hex digits (either case, blanks skipped) to bytes; false on anything else.
bool from_hex(const std::string &hex, std::string *bytes);

// Script text of a reply whose option lines `lines` (script form) are
// followed by a line no reader takes (no numeric key) and by one option line
// of `rest` bytes, by default far more than a client reads at a time. The
// reply goes out in one write, so when the bad line fails the read, that
// rest waits unread in the client's socket and the connection does not look
// closed: the failed read alone must end it.
std::string unreadable_reply(const std::string &lines = "", size_t rest = 200u << 10);

// Reads the script format above. On error: false and a message naming the line.
bool parse_script(const std::string &text, std::vector<Entry> *script, Entry *fallback, std::string *error);

class Standin {
public:
    Standin();
    ~Standin();
    Standin(const Standin &) = delete;
    Standin &operator=(const Standin &) = delete;

    // Script building, before start().
    Standin &reply(std::vector<std::string> lines, int op = -1, int delay_ms = 0);
    Standin &close(int delay_ms = 0);
    Standin &silence();
    Standin &raw(std::string bytes, int delay_ms = 0);
    Standin &add(Entry entry);
    void set_fallback(Entry entry);
    // Loads a script text; false with *error on a bad line.
    bool load_script(const std::string &text, std::string *error);
    // Also write the record file format above to this file.
    bool record_to(const std::string &path);
    // The receive buffer (SO_RCVBUF) of every connection it accepts, so that
    // a client's writes back up after a known number of bytes while it reads
    // nothing; by default the kernel's, which grows. Before start().
    void set_receive_buffer(int bytes) { receive_request_ = bytes; }

    // Listens on 127.0.0.1:port (0: a free port) and serves in a background
    // thread. false when the socket cannot be set up.
    bool start(int port = 0);
    int port() const { return port_; }
    // The receive buffer set, as the kernel reports it once started (about
    // twice the request); 0 when none was set.
    int receive_buffer() const { return receive_buffer_; }
    // Stops serving, closes every socket, joins the thread. Idempotent.
    void stop();
    // Ends a delay, stall or then wait at once, and every later one.
    void resume();

    // Copies of what was received so far.
    std::vector<Frame> frames() const;
    // Waits until at least n frames were recorded; false on time-out.
    bool wait_frames(size_t n, int timeout_ms) const;
    // Connections accepted so far / connections that have ended.
    int connections() const;
    int ended_connections() const;
    bool wait_ended_connections(int n, int timeout_ms) const;

private:
    void run();
    void serve(int conn_fd, int index);
    bool act(int conn_fd, int index, const Frame &frame);  // false: connection closed
    bool hold(int ms);                                     // false: stopping
    void record(const std::string &line);
    void add_frame(Frame frame);

    std::vector<Entry> script_;
    Entry fallback_;
    size_t next_ = 0;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    int receive_request_ = 0;
    int receive_buffer_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    FILE *record_ = nullptr;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Frame> frames_;
    bool resumed_ = false;
    int connections_ = 0;
    int ended_ = 0;
};

}  // namespace huxstandin
