// Scripted HUX service for tests; see huxstandin.h for the script format.
#include "huxstandin.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "sockbufs.h"

namespace huxstandin {

namespace {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
// Bytes buffered without an ETX before the stand-in gives up on a connection.
constexpr size_t MAX_PENDING = 16u * 1024 * 1024;

bool starts_with_digit(const std::string &s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// Strips only spaces, tabs and CRs; a line of blanks becomes empty, which parse_script then skips.
std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// At most 9 digits, so the value stays below 1e9 and cannot overflow an int; empty text, signs and
// blanks fail, and "007" gives 7.
bool to_int(const std::string &s, int *out)
{
    if (s.empty() || s.size() > 9)
        return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

void write_all(int fd, const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE in the test process.
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // the client went away; what it missed is its business
        off += static_cast<size_t>(n);
    }
}

// The answer once the script is used up, until set_fallback or a script's "fallback" line replaces
// it.
Entry default_fallback()
{
    Entry e;
    e.lines.push_back("040:0");
    return e;
}

}  // namespace

const std::string *Frame::get(int key) const
{
    // Scans in arrival order, so a key that occurs twice yields its first line's value.
    for (const auto &kv : options)
        if (kv.first == key)
            return &kv.second;
    return nullptr;
}

std::string make_frame(int op, const std::vector<std::string> &lines)
{
    char head[16];
    // e.g. op 40 with lines {"040:0"} gives STX "040" LF "040:0" LF ETX.
    snprintf(head, sizeof(head), "%c%03d\n", STX, op);
    std::string out = head;
    for (const auto &l : lines) {
        out += l;
        out += '\n';
    }
    out += ETX;
    return out;
}

Frame parse_frame(const std::string &bytes)
{
    Frame f;
    f.bytes = bytes;
    f.complete = !bytes.empty() && bytes.back() == ETX;
    // Shorter than STX, three digits and one more byte, or not led by STX: only bytes and complete
    // are set, op stays -1 and options stay empty.
    if (bytes.size() < 5 || bytes[0] != STX)
        return f;
    int op = 0;
    if (!to_int(bytes.substr(1, 3), &op))
        return f;
    f.op = op;
    // The ETX is kept out of the last line's text.
    size_t end = f.complete ? bytes.size() - 1 : bytes.size();
    // The byte after the three digits is skipped unchecked; make_frame puts LF there.
    size_t pos = 5;
    while (pos < end) {
        size_t lf = bytes.find('\n', pos);
        // A last line without LF runs to the end of the text.
        if (lf == std::string::npos || lf > end)
            lf = end;
        std::string line = bytes.substr(pos, lf - pos);
        size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
            digits++;
        size_t colon = line.find(':');
        int key = -1;
        // Leading digits and a colon anywhere in the line give a key: "040:0" is (40, "0") and
        // "12x:3" is (12, "3"), while "abc:1" or ten digits before the colon give (-1, whole
        // line).
        if (digits > 0 && digits <= 9 && colon != std::string::npos && to_int(line.substr(0, digits), &key))
            f.options.emplace_back(key, line.substr(colon + 1));
        else
            f.options.emplace_back(-1, line);
        // Two LFs in a row yield an option (-1, "").
        pos = lf + 1;
    }
    return f;
}

std::string to_hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // Two upper-case digits per byte, high nibble first: 0x02 gives "02".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool cut_short_of(const Frame &frame, const std::string &whole)
{
    const std::string &cut = frame.bytes;
    // An empty frame, or one exactly as long as whole, is false even when every byte matches.
    return !cut.empty() && cut.size() < whole.size() && whole.compare(0, cut.size(), cut) == 0;
}

bool from_hex(const std::string &hex, std::string *bytes)
{
    std::string out;
    int half = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ' || c == '\t')
            continue;
        else
            return false;
        // half holds the pending high nibble; blanks may fall between the two digits of a byte, so
        // "0 2" gives the byte 0x02.
        if (half < 0) {
            half = v;
        } else {
            out += static_cast<char>(half << 4 | v);
            half = -1;
        }
    }
    // An odd count of digits fails and leaves *bytes unchanged; empty text succeeds with no bytes.
    if (half >= 0)
        return false;
    *bytes = out;
    return true;
}

std::string unreadable_reply(const std::string &lines, size_t rest)
{
    // Each piece ends in LF, so parse_script reads "line abc:1" as a line item and the "059:" line
    // as an option line of the same reply.
    return "reply\n" + lines + "line abc:1\n059:" + std::string(rest, 'x') + "\n";
}

bool parse_script(const std::string &text, std::vector<Entry> *script, Entry *fallback, std::string *error)
{
    std::istringstream in(text);
    std::string raw_line;
    int lineno = 0;
    // A delay read but not yet given to an entry; the next entry takes it and it is reset to 0.
    int pending_delay = 0;
    Entry *current_reply = nullptr;  // where option lines go
    // Always reassigned from &script->back() right after push_back, so a vector that has moved its
    // storage leaves it valid.
    Entry *last_entry = nullptr;     // where a stall goes
    auto fail = [&](const std::string &why) {
        if (error)
            *error = "line " + std::to_string(lineno) + ": " + why;
        return false;
    };
    while (std::getline(in, raw_line)) {
        lineno++;
        // CR is removed before trimming so that "line" text keeps no trailing CR from a CRLF file.
        if (!raw_line.empty() && raw_line.back() == '\r')
            raw_line.pop_back();
        std::string line = trim(raw_line);
        if (line.empty() || line[0] == '#')
            continue;
        if (starts_with_digit(line)) {
            if (current_reply == nullptr)
                return fail("option line outside a reply");
            // Option lines are stored trimmed, unlike "line" text.
            current_reply->lines.push_back(line);
            continue;
        }
        std::string word = line.substr(0, line.find(' '));
        std::string arg = line.size() > word.size() ? trim(line.substr(word.size())) : "";
        if (word == "line") {
            if (current_reply == nullptr)
                return fail("line outside a reply");
            // Everything after "line " as written, leading blanks included.
            size_t at = raw_line.find("line") + 4;
            current_reply->lines.push_back(at < raw_line.size() ? raw_line.substr(at + 1) : "");
            continue;
        }
        if (word == "delay") {
            if (!to_int(arg, &pending_delay))
                return fail("delay needs milliseconds");
            // Closes the reply above, so an option line after a delay is an error.
            current_reply = nullptr;
            continue;
        }
        if (word == "stall") {
            if (last_entry == nullptr)
                return fail("stall before any entry");
            // Applies to the last entry, fallback included; a second stall replaces the first.
            if (!to_int(arg, &last_entry->stall_ms))
                return fail("stall needs milliseconds");
            current_reply = nullptr;
            continue;
        }
        if (word == "then") {
            if (last_entry == nullptr)
                return fail("then before any entry");
            std::string ms = arg.substr(0, arg.find(' '));
            // hex keeps its leading blank, which from_hex skips; no digits at all fail.
            std::string hex = arg.size() > ms.size() ? arg.substr(ms.size()) : "";
            if (!to_int(ms, &last_entry->then_ms) || !from_hex(hex, &last_entry->then_raw) ||
                last_entry->then_raw.empty())
                return fail("then needs milliseconds and hex digits");
            current_reply = nullptr;
            continue;
        }
        bool is_fallback = false;
        if (word == "fallback") {
            is_fallback = true;
            line = arg;
            // After "fallback" the rest is split again into word and argument, as a plain entry
            // would be.
            word = line.substr(0, line.find(' '));
            arg = line.size() > word.size() ? trim(line.substr(word.size())) : "";
        }
        Entry e;
        // A delay before "fallback" goes to the fallback entry.
        e.delay_ms = pending_delay;
        pending_delay = 0;
        if (word == "reply") {
            e.action = Action::Reply;
            // A bare "reply" keeps op -1, the request's operation + 100.
            if (!arg.empty() && !to_int(arg, &e.op))
                return fail("bad operation: " + arg);
        } else if (word == "close") {
            e.action = Action::Close;
        } else if (word == "reset") {
            e.action = Action::Reset;
        } else if (word == "silence") {
            e.action = Action::Silence;
        } else if (word == "deaf") {
            e.action = Action::Deaf;
        } else if (word == "halfclose") {
            e.action = Action::HalfClose;
        } else if (word == "raw") {
            e.action = Action::Raw;
            if (!from_hex(arg, &e.raw))
                return fail("raw needs hex digits");
        } else {
            return fail("unknown word: " + word);
        }
        if (is_fallback) {
            *fallback = e;
            last_entry = fallback;
        } else {
            script->push_back(e);
            last_entry = &script->back();
        }
        // Only a reply takes option lines after it; any other entry closes the one above.
        current_reply = e.action == Action::Reply ? last_entry : nullptr;
    }
    return true;
}

Standin::Standin() : fallback_(default_fallback()) {}

Standin::~Standin()
{
    // Joins the thread first, so no record() is writing to record_ when it is closed.
    stop();
    if (record_ != nullptr)
        fclose(record_);
}

Standin &Standin::reply(std::vector<std::string> lines, int op, int delay_ms)
{
    Entry e;
    e.action = Action::Reply;
    e.op = op;
    e.lines = std::move(lines);
    e.delay_ms = delay_ms;
    return add(std::move(e));
}

Standin &Standin::close(int delay_ms)
{
    Entry e;
    e.action = Action::Close;
    e.delay_ms = delay_ms;
    return add(std::move(e));
}

Standin &Standin::silence()
{
    Entry e;
    e.action = Action::Silence;
    return add(std::move(e));
}

Standin &Standin::raw(std::string bytes, int delay_ms)
{
    Entry e;
    e.action = Action::Raw;
    e.raw = std::move(bytes);
    e.delay_ms = delay_ms;
    return add(std::move(e));
}

Standin &Standin::add(Entry entry)
{
    // Appends after whatever load_script or earlier calls added; act takes the entries in this
    // order.
    script_.push_back(std::move(entry));
    return *this;
}

void Standin::set_fallback(Entry entry) { fallback_ = std::move(entry); }

bool Standin::load_script(const std::string &text, std::string *error)
{
    // Appends to the entries already added and may replace the fallback.
    return parse_script(text, &script_, &fallback_, error);
}

bool Standin::record_to(const std::string &path)
{
    // Opened with "w", so an existing file is emptied.
    record_ = fopen(path.c_str(), "w");
    return record_ != nullptr;
}

bool Standin::start(int port)
{
    // The pipe lets stop() wake the polls in run, serve and a deaf entry; descriptors opened
    // before a later failure are closed by stop().
    if (pipe2(wake_, O_CLOEXEC) != 0)
        return false;
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return false;
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // On the listener, before the handshake fixes the window scale: accepted
    // connections take it over.
    if (receive_request_ > 0) {
        receive_buffer_ = sockbufs::set_receive_buffer(listen_fd_, receive_request_);
        if (receive_buffer_ < 0)
            return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Binds to loopback only.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(listen_fd_, 16) != 0)
        return false;
    socklen_t len = sizeof(addr);
    // With port 0 the kernel picks the port; getsockname reads it back.
    if (getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return false;
    port_ = ntohs(addr.sin_port);
    // The thread starts only after port_ is set, so port() is valid once start returns true.
    thread_ = std::thread([this] { run(); });
    return true;
}

void Standin::stop()
{
    if (thread_.joinable()) {
        {
            // Under the lock: a stall waiting on the condition sees it.
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        char c = 0;
        // The byte is never read, so the pipe stays readable and every later poll on it returns at
        // once.
        ssize_t ignored = write(wake_[1], &c, 1);
        (void)ignored;
        thread_.join();
    }
    // Closing whether or not start succeeded, and setting -1, makes a second stop() do nothing.
    for (int *fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void Standin::resume()
{
    std::lock_guard<std::mutex> lock(mu_);
    // resumed_ is never reset, so every hold after this returns at once.
    resumed_ = true;
    cv_.notify_all();
}

std::vector<Frame> Standin::frames() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
}

bool Standin::wait_frames(size_t n, int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is checked under the lock, so frames recorded before the call count and
    // spurious wakeups do not end the wait.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return frames_.size() >= n; });
}

int Standin::connections() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
}

int Standin::ended_connections() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return ended_;
}

bool Standin::wait_ended_connections(int n, int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return ended_ >= n; });
}

void Standin::record(const std::string &line)
{
    if (record_ == nullptr)
        return;
    fputs(line.c_str(), record_);
    fputc('\n', record_);
    fflush(record_);
}

void Standin::add_frame(Frame frame)
{
    record(std::string(frame.complete ? "frame " : "partial ") + std::to_string(frame.conn) + " " +
           std::to_string(frame.op) + " " + to_hex(frame.bytes));
    std::lock_guard<std::mutex> lock(mu_);
    frames_.push_back(std::move(frame));
    cv_.notify_all();
}

bool Standin::hold(int ms)
{
    if (ms <= 0)
        return !stopping_;
    std::unique_lock<std::mutex> lock(mu_);
    // Returns false when stopping ended the wait, so act gives up the connection instead of going
    // on.
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return resumed_ || stopping_; });
    return !stopping_;
}

void Standin::run()
{
    int index = 0;
    while (!stopping_) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop request is seen before a pending connection is accepted.
        if (p[1].revents != 0 || stopping_)
            return;
        if ((p[0].revents & POLLIN) == 0)
            continue;
        int conn = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(mu_);
            connections_++;
        }
        record("connect " + std::to_string(index));
        // serve returns only when the connection ends, so connections are served one at a time;
        // others wait in the listen backlog of 16.
        serve(conn, index);
        {
            std::lock_guard<std::mutex> lock(mu_);
            ended_++;
            cv_.notify_all();
        }
        // index numbers accepted connections from 0, as in the record file and Frame::conn.
        index++;
    }
}

void Standin::serve(int conn_fd, int index)
{
    std::string pending;
    // Bytes of pending known to hold no ETX: a frame of megabytes arrives
    // in thousands of pieces, and each is looked through once.
    size_t scanned = 0;
    bool peer_closed = false;
    bool open = true;
    while (open && !stopping_) {
        pollfd p[2] = {{conn_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents != 0)
            break;
        char buf[4096];
        ssize_t n = recv(conn_fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            peer_closed = true;
            break;
        }
        pending.append(buf, static_cast<size_t>(n));
        size_t etx;
        // The search starts past bytes already known to hold no ETX; after an erase the rest is
        // searched from 0 again.
        while (open && (etx = pending.find(ETX, scanned)) != std::string::npos) {
            // e.g. pending STX "040" LF ETX STX gives a frame of six bytes, and the trailing STX
            // stays in pending.
            Frame f = parse_frame(pending.substr(0, etx + 1));
            f.conn = index;
            pending.erase(0, etx + 1);
            scanned = 0;
            add_frame(f);
            // Each frame takes one entry, so two frames from one recv get two; once act returns
            // false, frames still in pending are recorded below as one frame.
            open = act(conn_fd, index, f);
        }
        scanned = pending.size();
        // Past 16 MiB with no ETX the connection is dropped and the buffered bytes are recorded as
        // one partial frame.
        if (pending.size() > MAX_PENDING)
            break;
    }
    if (!pending.empty()) {
        Frame f = parse_frame(pending);
        f.conn = index;
        add_frame(f);
    }
    ::close(conn_fd);
    // "closed" only when recv returned 0 or failed; stop, close, reset, deaf and overflow give
    // "dropped".
    record((peer_closed ? "closed " : "dropped ") + std::to_string(index));
}

bool Standin::act(int conn_fd, int index, const Frame &frame)
{
    // next_ is not reset between connections, so the script goes on where the last connection left
    // it; once it is used up, every frame gets the fallback.
    const Entry &e = next_ < script_.size() ? script_[next_++] : fallback_;
    if (!hold(e.delay_ms))
        return false;
    switch (e.action) {
    case Action::Reply:
        // Without an op of its own, the reply's op is the request's + 100, e.g. 1 gives 101; a
        // frame with no op gives 100.
        write_all(conn_fd, make_frame(e.op >= 0 ? e.op : (frame.op >= 0 ? frame.op : 0) + 100, e.lines));
        break;
    case Action::Raw: write_all(conn_fd, e.raw); break;
    case Action::Silence: break;
    // The client sees the end of the stream; whatever it sends still counts.
    case Action::HalfClose: shutdown(conn_fd, SHUT_WR); break;
    case Action::Close: return false;
    case Action::Reset: {
        // The close below then sends RST at once, whatever is unread.
        linger l{1, 0};
        setsockopt(conn_fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        return false;
    }
    case Action::Deaf: {
        // Until the stand-in stops, whatever the client does.
        pollfd p{wake_[0], POLLIN, 0};
        // Retries only on EINTR; any other return means the wake pipe or a poll failure, and the
        // connection is given up.
        while (!stopping_ && poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        return false;
    }
    }
    if (!e.then_raw.empty()) {
        if (!hold(e.then_ms))
            return false;
        // Sent only after the entry's own action, e.g. the second half of a "raw" answer.
        write_all(conn_fd, e.then_raw);
    }
    // The stall keeps serve from reading, since act has not returned yet.
    return hold(e.stall_ms);
}

}  // namespace huxstandin
