// zuvsink over loopback: the program is started on a free port and spoken to
// with raw sockets, request bytes against expected reply bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "zuvsink_testkit.h"

using namespace zuvsink_testkit;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string slurp(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// Runs the program (or `prog`) to its end (it must end by itself).
Result run(std::vector<std::string> args, std::string prog = bin())
{
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        exec_program(prog, args);
    }
    close(out[1]);
    close(err[1]);
    Result r;
    r.out = slurp(out[0]);
    r.err = slurp(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

struct Conn {
    int fd;
    explicit Conn(int port) : fd(connect_to(port)) {}
    ~Conn()
    {
        if (fd >= 0)
            close(fd);
    }
    void send(const std::string &s) { ASSERT_EQ(::send(fd, s.data(), s.size(), 0), (ssize_t)s.size()); }
    // Reads until `done` says the bytes so far are complete, or ms pass;
    // false on time-out or close. A reply that is due comes at once, so
    // only reads meant to find nothing pass a short ms.
    template <class F>
    bool read_until(std::string &buf, F done, int ms)
    {
        auto end = clock_type::now() + std::chrono::milliseconds(ms);
        while (!done(buf)) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count());
            if (left <= 0)
                return false;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                return false;
            char c;
            if (recv(fd, &c, 1, 0) != 1)
                return false;
            buf += c;
        }
        return true;
    }
    // One SMPP PDU, "" when none came within ms.
    std::string pdu(int ms = HANG_GUARD_MS)
    {
        std::string b;
        auto done = [](const std::string &s) {
            if (s.size() < 4)
                return false;
            uint32_t n = (uint8_t)s[0] << 24 | (uint8_t)s[1] << 16 | (uint8_t)s[2] << 8 | (uint8_t)s[3];
            return s.size() >= n;
        };
        return read_until(b, done, ms) ? b : "";
    }
    // One STX..ETX frame.
    std::string frame(int ms = HANG_GUARD_MS)
    {
        std::string b;
        return read_until(
                   b, [](const std::string &s) { return !s.empty() && s.back() == '\x03'; }, ms)
                   ? b
                   : "";
    }
    std::string line(int ms = HANG_GUARD_MS)
    {
        std::string b;
        return read_until(
                   b, [](const std::string &s) { return !s.empty() && s.back() == '\n'; }, ms)
                   ? b
                   : "";
    }
    // True when the server closed the connection within ms.
    bool closed(int ms = HANG_GUARD_MS)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        // Unread input makes the close a reset.
        char c;
        return recv(fd, &c, 1, 0) <= 0;
    }
};

std::vector<std::string> with(const char *proto, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--protocol", proto});
    return args;
}

// ---------------------------------------------------------------- SMPP

std::string hex(const std::string &s)
{
    static const char d[] = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

const std::string BIND = pdu(9, 1, std::string("sys\0pw\0\0\x34\0\0\0", 12));
std::string submit(uint32_t seq, const std::string &svc, int regdlr)
{
    return pdu(4, seq,
               svc +
                   std::string("\0\1\1"
                               "4912345\0\1\1"
                               "4967890\0\0\0\0\0\0",
                               26) +
                   char(regdlr) + std::string("\0\0\0\5hello", 9));
}
// Hex of "1" + 32 upper-case hex digits + NUL.
const std::string MSGID = "31(?:3[0-9]|4[1-6]){32}00";

struct SmppCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> requests;
    std::vector<std::string> replies;  // regexes over the replies in hex
};

TEST(ZuvsinkSmpp, RequestsAndReplies)
{
    const std::string ESME_HLR = "000000B[EF]00000103000000000000000168"
                                 "6C7200"
                                 "0000"
                                 "3439363738393000"
                                 "0000"
                                 "3439313233343500"
                                 "1C0000"
                                 "0424"
                                 "007D"
                                 "69643A31(?:3[0-9]|4[1-6]){32}20.*"
                                 "746578743A"
                                 "1400000[56](?:3[0-9]){5,6}"
                                 "14030005(?:3[0-9]){5}";
    const SmppCase cases[] = {
        {"bind, then enquire_link; a response from the client gets nothing",
         {},
         {BIND, pdu(0x80000015, 5), pdu(0x15, 2)},
         {"000000118000000900000000000000010{2}", "00000010800000150000000000000002"}},
        {"submit before bind: empty response", {}, {submit(7, "", 1)}, {"00000010800000040000000000000007"}},
        {"bind then submit: an id",
         {},
         {BIND, submit(2, "", 1)},
         {"00000011800000090000000000000001"
          "00",
          "00000032800000040000000000000002" + MSGID}},
        {"receipt for a message that asks for one",
         {"--dlr"},
         {BIND, submit(2, "", 1)},
         {".*", "00000032800000040000000000000002" + MSGID,
          "000000A900000103000000000000000100"
          "0000"
          "3439363738393000"
          "0000"
          "3439313233343500"
          "1C0000"
          "0424"
          "007D"
          "69643A31(?:3[0-9]|4[1-6]){32}20"
          ".*"
          // " stat:DELIVRD err:000 text:"
          "20737461743A44454C49565244206572723A30303020746578743A"}},
        {"service type hlr adds two TLVs", {"--dlr"}, {BIND, submit(2, "hlr", 1)}, {".*", ".*", ESME_HLR}},
        {"no receipt without registered_delivery",
         {"--dlr"},
         {BIND, submit(2, "", 0), pdu(0x15, 3)},
         {".*", "00000032800000040000000000000002" + MSGID, "00000010800000150000000000000003"}},
        {"SAT reply swaps the addresses",
         {"--satreply"},
         {BIND, submit(2, "", 0)},
         {".*", ".*",
          "0000003500000103000000000000000100"
          "0000"
          "3439363738393000"
          "0000"
          "3439313233343500"
          "000000"
          "0424"
          "0009"
          "534154207265706C79"}},
        {"unbind is answered and ends the connection",
         {},
         {BIND, pdu(6, 9)},
         {".*", "00000010800000060000000000000009"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink(with("smpp", c.args));
        Conn conn(sink.port);
        for (const auto &r : c.requests)
            conn.send(r);
        for (const auto &want : c.replies) {
            std::string got = conn.pdu();
            EXPECT_TRUE(std::regex_match(hex(got), std::regex(want))) << "got " << hex(got) << "\nwant " << want;
        }
        // Nothing further arrives.
        EXPECT_EQ(hex(conn.pdu(300)), "");
    }
}

TEST(ZuvsinkSmpp, ReceiptIdMatchesResponseId)
{
    Sink sink(with("smpp", {"--dlr"}));
    Conn conn(sink.port);
    conn.send(BIND);
    conn.send(submit(2, "", 1));
    conn.pdu();
    std::string resp = conn.pdu(), receipt = conn.pdu();
    ASSERT_EQ(resp.size(), 50u);
    std::string id = resp.substr(16, 33);
    EXPECT_NE(receipt.find("id:" + id + " sub:001 dlvrd:001 submit date:"), std::string::npos);
}

TEST(ZuvsinkSmpp, BadLengthsEndTheConnection)
{
    const std::string cases[] = {
        be32(15) + be32(4) + be32(0) + be32(1),
        be32(0) + be32(4) + be32(0) + be32(1),
        be32(0x7FFFFFFF) + be32(4) + be32(0) + be32(1),
        be32(64 * 1024 + 1) + be32(4) + be32(0) + be32(1),
    };
    Sink sink(with("smpp", {}));
    for (const auto &c : cases) {
        Conn conn(sink.port);
        conn.send(c);
        EXPECT_TRUE(conn.closed()) << hex(c);
    }
    // The program still serves.
    Conn conn(sink.port);
    conn.send(BIND);
    EXPECT_EQ(hex(conn.pdu()), "0000001180000009000000000000000100");
}

// ---------------------------------------------------------------- UCP

std::string checksum(const std::string &s)
{
    unsigned sum = 0;
    for (unsigned char c : s)
        sum += c;
    char b[3];
    snprintf(b, sizeof(b), "%02X", sum & 0xFF);
    return b;
}

std::string ucp(int trn, char o_r, int op, const std::string &data)
{
    char head[32];
    snprintf(head, sizeof(head), "%02d/%05zu/%c/%02d/", trn, data.size() + 16, o_r, op);
    std::string body = head + data;
    return "\x02" + body + checksum(body) + "\x03";
}

bool ucp_checksum_ok(const std::string &f)
{
    return f.size() > 4 && checksum(f.substr(1, f.size() - 4)) == f.substr(f.size() - 3, 2);
}

const std::string SUBMIT51 = "4967890/4912345//1/////////////////3//48656C6C6F/////////////";
const std::string TS = "\\d{12}";

struct TextCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> requests;
    std::vector<std::string> replies;  // regexes over the frames
    size_t unordered = 0;              // how many of the last replies may come in any order
};

// One frame per expected reply, each matching its regex; the unordered tail
// matches as a set.
std::vector<std::string> expect_replies(Conn &conn, const TextCase &c)
{
    size_t fixed = c.replies.size() - c.unordered;
    std::vector<bool> used(c.replies.size(), false);
    std::vector<std::string> frames;
    for (size_t i = 0; i < c.replies.size(); i++) {
        std::string got = conn.frame();
        bool ok = false;
        if (i < fixed)
            ok = std::regex_match(got, std::regex(c.replies[i]));
        for (size_t j = fixed; i >= fixed && j < c.replies.size() && !ok; j++)
            if (!used[j] && std::regex_match(got, std::regex(c.replies[j])))
                used[j] = ok = true;
        EXPECT_TRUE(ok) << "got " << got;
        frames.push_back(got);
    }
    return frames;
}

TEST(ZuvsinkUcp, RequestsAndReplies)
{
    const TextCase cases[] = {
        {"60 gets A// and 31 gets A//",
         {},
         {ucp(1, 'O', 60, "user/6/5/1/pw//0100//////"), ucp(2, 'O', 31, "0123/0539")},
         {"\x02"
          "01/00019/R/60/A//[0-9A-F]{2}\x03",
          "\x02"
          "02/00019/R/31/A//[0-9A-F]{2}\x03"}},
        {"51 gets a message reference",
         {},
         {ucp(5, 'O', 51, SUBMIT51)},
         {"\x02"
          "05/00036/R/51/A//0:" +
          TS + "-1/[0-9A-F]{2}\x03"}},
        {"a client's answer gets nothing",
         {},
         {ucp(1, 'R', 51, "A//"), ucp(2, 'O', 31, "0123/0539")},
         {"\x02"
          "02/00019/R/31/A//..\x03"}},
        {"notification with the message reference",
         {"--dlr"},
         {ucp(5, 'O', 51, SUBMIT51)},
         {"\x02"
          "05/00036/R/51/A//0:(" +
              TS + "-1)/..\x03",
          "\x02"
          "01/00082/O/53/0/0/{13}" +
              TS + "-1/0/000/" + TS + "/3/{15}[0-9A-F]{2}\x03"}},
        {"no notification for NRq 0",
         {"--dlr"},
         {ucp(5, 'O', 51, "4967890/4912345//0/"), ucp(6, 'O', 31, "0123/0539")},
         {".*R/51/.*", "\x02"
                       "06/00019/R/31/A//..\x03"}},
        {"SAT reply",
         {"--satreply"},
         {ucp(5, 'O', 51, SUBMIT51)},
         {".*R/51/.*", "\x02"
                       "01/00082/O/51/4912345/4967890/{17}3//5341542D7265706C79/{13}[0-9A-F]{2}\x03"}},
        {"--dlrskip 2 answers every third 53",
         {"--dlrskip", "2"},
         {ucp(1, 'O', 53, "x/"), ucp(2, 'O', 53, "x/"), ucp(3, 'O', 53, "x/"), ucp(4, 'O', 53, "x/")},
         {"\x02"
          "03/00019/R/53/A//..\x03"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink(with("ucp", c.args));
        Conn conn(sink.port);
        for (const auto &r : c.requests)
            conn.send(r);
        for (const auto &got : expect_replies(conn, c))
            EXPECT_TRUE(ucp_checksum_ok(got)) << got;
        EXPECT_EQ(conn.frame(300), "");
    }
}

TEST(ZuvsinkUcp, TimeStampIsLocalTimeNow)
{
    Sink sink(with("ucp", {}));
    Conn conn(sink.port);
    time_t before = time(nullptr);
    conn.send(ucp(5, 'O', 51, SUBMIT51));
    std::string got = conn.frame();
    time_t after = time(nullptr);
    ASSERT_GE(got.size(), 33u);
    std::string ts = got.substr(20, 12);
    bool matched = false;
    for (time_t t = before; t <= after; t++) {
        struct tm tm;
        localtime_r(&t, &tm);
        char b[80];  // room for any int the compiler assumes
        snprintf(b, sizeof(b), "%02d%02d%02d%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour,
                 tm.tm_min, tm.tm_sec);
        matched |= ts == b;
    }
    EXPECT_TRUE(matched) << ts;
}

TEST(ZuvsinkUcp, MalformedHeadersEndTheConnection)
{
    const std::string cases[] = {
        "\x02"
        "01/00042xO/51/",  // "/" missing at offset 8
        "\x02"
        "01/000x2/O/51/",  // LEN not a number
        "\x02"
        "01/00010/O/51/",  // LEN below 16
    };
    Sink sink(with("ucp", {}));
    for (const auto &c : cases) {
        Conn conn(sink.port);
        conn.send(c + "A//00\x03");
        EXPECT_TRUE(conn.closed()) << c;
    }
}

// ---------------------------------------------------------------- CIMD2

std::string cimd2(const std::string &data)
{
    std::string f = "\x02" + data;
    return f + checksum(f) + "\x03";
}

TEST(ZuvsinkCimd2, RequestsAndReplies)
{
    const std::string SCTS = "\\d{12}";
    const std::string msg = "03:007\t021:4967890\t023:4912345\t033:hi\t056:1\t";
    const TextCase cases[] = {
        {"login and submit",
         {},
         {cimd2("01:001\t010:u\t011:p\t"), cimd2(msg)},
         {"\x02"
          "51:001\t..\x03",
          "\x02"
          "53:007\t060:" +
              SCTS + "\t..\x03"}},
        {"status report",
         {"--dlr"},
         {cimd2(msg)},
         {"\x02"
          "53:007\t060:(" +
              SCTS + ")\t..\x03",
          "\x02"
          "23:003\t021:0\t060:" +
              SCTS + "\t061:4\t..\x03"}},
        {"SAT reply, then report",
         {"--dlr", "--satreply"},
         {cimd2(msg)},
         {"\x02"
          "53:007\t060:" +
              SCTS + "\t..\x03",
          // The SAT reply is queued first and the writer may send it before
          // the report is queued; due together, the report sorts first.
          "\x02"
          "23:005\t021:0\t060:" +
              SCTS + "\t061:4\t..\x03",
          "\x02"
          "03:003\t023:4967890\t021:4912345\t033:SAT reply\t..\x03"},
         2},
        {"no SAT reply without 023",
         {"--satreply"},
         {cimd2("03:008\t021:4967890\t033:hi\t"), cimd2("20:009\t")},
         {"\x02"
          "53:008\t060:.*",
          "\x02"
          "70:009\t..\x03"}},
        {"answers from the client get nothing",
         {},
         {cimd2("53:004\t"), cimd2("02:005\t")},
         {"\x02"
          "52:005\t..\x03"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink(with("cimd2", c.args));
        Conn conn(sink.port);
        for (const auto &r : c.requests)
            conn.send(r);
        for (const auto &got : expect_replies(conn, c)) {
            if (got.size() > 3) {
                EXPECT_EQ(checksum(got.substr(0, got.size() - 3)), got.substr(got.size() - 3, 2));
            }
        }
        EXPECT_EQ(conn.frame(300), "");
    }
}

TEST(ZuvsinkCimd2, UnknownOperationsAndEndlessFramesEndTheConnection)
{
    Sink sink(with("cimd2", {}));
    {
        Conn conn(sink.port);
        conn.send(cimd2("40:001\t"));
        EXPECT_TRUE(conn.closed());
    }
    {
        Conn conn(sink.port);
        conn.send("\x02"
                  "03:001\t" +
                  std::string(70 * 1024, 'x'));
        EXPECT_TRUE(conn.closed());
    }
}

// ---------------------------------------------------------------- SMTP, HTTP

TEST(ZuvsinkSmtp, Exchange)
{
    Sink sink(with("smtp", {}));
    Conn conn(sink.port);
    struct {
        const char *send, *reply;
    } steps[] = {
        {nullptr, "220 Hi\r\n"},
        {"HELO x\r\n", "250 Ok\r\n"},
        {"250-x\r\n", nullptr},
        {"MAIL FROM:<a@b>\r\n", "250 Ok\r\n"},
        {"RCPT TO:<c@d>\r\n", "250 Ok\r\n"},
        {"DATA\r\n", "354 Ok\r\n"},
        {"rset and exit are text here\r\n", nullptr},
        {"exit\r\n", nullptr},
        {".\r\n", "250 Ok\r\n"},
        {"RSET\r\n", "250 Ok\r\n"},
        {"QUIT\r\n", "250 Ok\r\n"},  // state 0 after RSET: not a quit
    };
    for (const auto &s : steps) {
        if (s.send)
            conn.send(s.send);
        EXPECT_EQ(conn.line(s.reply ? HANG_GUARD_MS : 300), s.reply ? s.reply : "") << (s.send ? s.send : "");
    }
    EXPECT_EQ(sink.wait_exit(1500), -1);  // "exit" inside the text stopped nothing
}

TEST(ZuvsinkSmtp, OverlongLineEndsTheConnection)
{
    Sink sink(with("smtp", {}));
    Conn conn(sink.port);
    EXPECT_EQ(conn.line(), "220 Hi\r\n");
    conn.send(std::string(70 * 1024, 'a') + "\r\n");
    EXPECT_TRUE(conn.closed());
}

TEST(ZuvsinkHttp, Requests)
{
    const std::string OK = "HTTP/1.1 200 Ok\r\nContent-Length: 7\r\n\r\n1\n0\nOK\n";
    struct {
        const char *name;
        std::string request, reply;
        bool closes;
    } cases[] = {
        {"POST keeps the connection", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", OK, false},
        {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", OK, true},
        {"Connection: close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", OK, true},
        {"chunked body read whole",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", OK, false},
        {"negative Content-Length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "", true},
        {"no request", "\r\n", "", true},
        // Header names (and these values) match without regard to case: a
        // body that looks like a request must not be answered as one.
        {"lower-case content-length", "POST / HTTP/1.1\r\ncontent-length: 18\r\n\r\nGET / HTTP/1.0\r\n\r\n", OK, false},
        {"mixed-case chunked",
         "POST / HTTP/1.1\r\ntransfer-encoding: Chunked\r\n\r\n12\r\nGET / HTTP/1.0\r\n\r\n\r\n0\r\n\r\n", OK, false},
        {"CONNECTION: Close", "GET / HTTP/1.1\r\nCONNECTION: Close\r\n\r\n", OK, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink(with("http", {}));
        Conn conn(sink.port);
        conn.send(c.request);
        std::string got;
        conn.read_until(
            got, [&](const std::string &s) { return s.size() >= c.reply.size(); }, HANG_GUARD_MS);
        EXPECT_EQ(got, c.reply);
        if (c.closes) {
            EXPECT_TRUE(conn.closed());
        } else {
            conn.send(c.request);  // the next request on the same connection
            got.clear();
            conn.read_until(
                got, [&](const std::string &s) { return s.size() >= c.reply.size(); }, HANG_GUARD_MS);
            EXPECT_EQ(got, c.reply);
            // One response per request, and the connection still open.
            std::string extra;
            conn.read_until(
                extra, [](const std::string &) { return false; }, 300);
            EXPECT_EQ(extra, "");
            EXPECT_FALSE(conn.closed(100));
        }
    }
}

// ---------------------------------------------------------------- timing

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// A point on the monotonic clock in seconds: the server schedules replies in
// whole seconds of the same clock, so a reply due n seconds on is never sent
// before the start of the second floor(request) + n, however late the sink
// runs. No upper bound allows for every delay of a loaded machine: each one
// below reaches to the earliest moment a reply held to a wrong, longer timer
// would come, seconds after its own falls due, counted from the request or
// from the reply the timer runs from (which a loaded machine only delays,
// and the bound with it).
double mono(clock_type::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }
double second_of(clock_type::time_point t) { return std::floor(mono(t)); }

TEST(ZuvsinkTiming, ResponseAndReceiptDelays)
{
    // Response 0 or 1 s on, receipt 2 x 2 s on.
    Sink sink(with("smpp", {"--dlr", "--responsedelay", "2"}));
    Conn conn(sink.port);
    conn.send(BIND);
    conn.pdu();
    auto t0 = clock_type::now();
    conn.send(submit(2, "", 1));
    std::string resp = conn.pdu();
    auto tr = clock_type::now();
    std::string receipt = conn.pdu();
    auto td = clock_type::now();
    EXPECT_EQ(hex(resp).substr(8, 8), "80000004");
    EXPECT_EQ(hex(receipt).substr(8, 8), "00000103");
    // The response is not held for the receipt's 4 s, nor the receipt for
    // its 4 s twice over.
    EXPECT_LT(mono(tr), second_of(t0) + 4);
    EXPECT_GE(mono(td), second_of(t0) + 4);
    EXPECT_LT(mono(td), second_of(t0) + 8);
}

TEST(ZuvsinkTiming, MultipliedReceipts)
{
    Sink sink(with("smpp", {"--dlr", "--dlrdelay", "2", "--dlrmultiply", "3"}));
    Conn conn(sink.port);
    conn.send(BIND);
    conn.pdu();
    auto t0 = clock_type::now();
    conn.send(submit(2, "", 1));
    EXPECT_EQ(hex(conn.pdu()).substr(8, 8), "80000004");
    auto tr = clock_type::now();
    std::vector<clock_type::time_point> at;
    for (int i = 0; i < 3; i++) {
        std::string r = conn.pdu();
        ASSERT_EQ(hex(r).substr(8, 8), "00000103");
        at.push_back(clock_type::now());
    }
    // The first receipt is due 0 or 1 s on (at once when 0), its copies 2
    // and 4 s after it. The first is not held until the last copy is due
    // (the response, due at once, came in the request's second unless
    // late), nor are the copies twice as far apart. A copy that came late
    // says nothing of when the next was due: the spacing is bounded from
    // below by the request only.
    EXPECT_LT(mono(at[0]), second_of(tr) + 4);
    EXPECT_GE(mono(at[1]), second_of(t0) + 2);
    EXPECT_GE(mono(at[2]), second_of(t0) + 4);
    EXPECT_LT(mono(at[2]), second_of(at[0]) + 8);
    EXPECT_EQ(conn.pdu(300), "");
}

TEST(ZuvsinkTiming, DroppedResponsesKeepReceipts)
{
    Sink sink(with("smpp", {"--dlr", "--random_drop_response", "1"}));
    Conn conn(sink.port);
    conn.send(BIND);
    EXPECT_EQ(hex(conn.pdu()).substr(8, 8), "80000009");  // binds are never dropped
    conn.send(submit(2, "", 1));
    EXPECT_EQ(hex(conn.pdu()).substr(8, 8), "00000103");
    EXPECT_EQ(conn.pdu(300), "");
}

// ---------------------------------------------------------------- program

TEST(ZuvsinkProgram, CommandLine)
{
    std::string prog = bin();
    struct {
        std::vector<std::string> args;
        int status;
        const char *out, *err;
    } cases[] = {
        {{"--help"}, 0, "ZUVSINK 2.2.0", ""},
        {{"--help"}, 0, "--random_drop_response\n                 Drop every nth response", ""},
        {{},
         1,
         "\nUse --help to see options.\n\n",
         "Missing protocol. Please use: \"--protocol [smtp|smpp|ucp|cimd2|http]\"\n"},
        {{"--protocol", "nosuch"}, 1, "", "Missing protocol."},
        {{"--foo"}, 1, "", ": Invalid option --foo\n"},
        {{"--protocol", "smpp", "--port"}, 1, "", "Invalid option --port"},
        {{"--random_drop_response", "3", "--bar"}, 1, "", "get_options: Will throw away every 3th response\n"},
    };
    for (const auto &c : cases) {
        Result r = run(c.args);
        std::string line = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << line;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << line << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
    }
    Result r = run({"--foo"});
    EXPECT_EQ(r.err, prog + ": Invalid option --foo\n");
}

// Output that never reached standard output, on a full disk or closed from
// the start, fails the run with its cause on every way out that printed:
// after --help, without --protocol, when the listener cannot open after the
// banner, and when a client's "exit" ends the sink after its start-up lines.
TEST(ZuvsinkProgram, OutputThatCannotBeWritten)
{
    const std::string prog = bin();
    struct {
        const char *redirection;  // of standard output, in the shell
        const char *path;         // the same for a started sink: "" closed
        const char *cause;
    } outputs[] = {
        {">/dev/full", "/dev/full", "No space left on device"},
        {">&-", "", "Bad file descriptor"},
    };
    struct {
        std::vector<std::string> args;
        std::string said;  // standard error before the write error
    } ways[] = {
        {{"--help"}, ""},
        {{}, prog + ": Missing protocol. Please use: \"--protocol [smtp|smpp|ucp|cimd2|http]\"\n"},
        {{"--protocol", "smtp", "--port", "70000"}, prog + ": Could not open listener on port 70000\n"},
    };
    for (const auto &o : outputs) {
        SCOPED_TRACE(o.redirection);
        const std::string lost = std::string("zuvsink: write error: ") + o.cause + "\n";
        for (const auto &w : ways) {
            std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + o.redirection, prog};
            args.insert(args.end(), w.args.begin(), w.args.end());
            Result r = run(args, "/bin/sh");
            EXPECT_EQ(r.status, 1) << (w.args.empty() ? "(none)" : w.args[0]);
            EXPECT_EQ(r.err, w.said + lost);
        }
        char err_name[] = "/tmp/zuvsink_lost_err.XXXXXX";
        int err = mkstemp(err_name);
        ASSERT_GE(err, 0);
        {
            Sink sink({"--protocol", "smtp"}, o.path, err_name);
            Conn conn(sink.port);
            conn.send("EXIT\r\n");
            EXPECT_EQ(sink.wait_exit(HANG_GUARD_MS), 1);
        }
        unlink(err_name);
        EXPECT_EQ(slurp(err), "Got a signal to exit everything.\n" + lost);
    }
}

TEST(ZuvsinkProgram, ListenerInUse)
{
    Sink first({"--protocol", "http"});
    Result r = run({"--protocol", "http", "--port", std::to_string(first.port)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": Could not open listener on port " + std::to_string(first.port)), std::string::npos);
}

// A port text that names no port opens no listener: the resolver would
// make 70000 port 4464 and 65536 a port of the system's choosing, and the
// sink would serve there; it is refused as a port that cannot be opened is.
TEST(ZuvsinkProgram, PortTextThatNamesNoPort)
{
    struct {
        const char *text;
        int wrapped;
    } cases[] = {{"70000", 4464}, {"65536", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char out_name[] = "/tmp/zuvsink_port_out.XXXXXX", err_name[] = "/tmp/zuvsink_port_err.XXXXXX";
        int out = mkstemp(out_name), err = mkstemp(err_name);
        ASSERT_GE(out, 0);
        ASSERT_GE(err, 0);
        unlink(out_name);
        unlink(err_name);
        std::string prog = bin();
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out, 1);
            dup2(err, 2);
            exec_program(prog, {"--protocol", "smpp", "--port", c.text});
        }
        ASSERT_GT(pid, 0);
        int status = -1;
        for (int i = 0; i < 3000 && status == -1; i++) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid)
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else
                usleep(10000);
        }
        if (status == -1) {
            ADD_FAILURE() << "still running after 30 s"
                          << (c.wrapped > 0 && owns_listener(pid, c.wrapped) ? ", listening on the wrapped port" : "");
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        EXPECT_EQ(status, 1);
        lseek(out, 0, SEEK_SET);
        lseek(err, 0, SEEK_SET);
        std::string printed = slurp(out), said = slurp(err);
        EXPECT_EQ(said, prog + ": Could not open listener on port " + c.text + "\n");
        EXPECT_EQ(printed.find("Starting"), std::string::npos) << printed;
    }
}

TEST(ZuvsinkProgram, ExitStopsTheProgram)
{
    struct {
        const char *proto;
        std::string bytes;
    } cases[] = {
        {"smpp", "exit" + std::string(12, '\0')},
        {"ucp", "e-x-i-t"},
        {"cimd2", "exit"},
        {"smtp", "EXIT\r\n"},
    };
    for (const auto &c : cases) {
        Sink sink({"--protocol", c.proto});
        Conn conn(sink.port);
        auto t0 = clock_type::now();
        conn.send(c.bytes);
        EXPECT_EQ(sink.wait_exit(HANG_GUARD_MS), 0) << c.proto;
        EXPECT_GT(seconds_since(t0), 0.9) << c.proto;
    }
}

}  // namespace
