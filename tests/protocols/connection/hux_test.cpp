// HUX frames: encoding, reading from a socket, the buffer parser, and whole
// client exchanges against the scripted stand-in service.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "huxio.h"
#include "huxstandin.h"
#include "huxwire.h"
#include "log.h"
#include "sockbufs.h"
#include "testutil.h"
#include "zuvdir.h"

namespace fs = std::filesystem;
using Options = std::vector<std::pair<int, std::string>>;

namespace {

const std::string STX = "\x02";
const std::string ETX = "\x03";

struct Opt {
    int key;
    std::string value;
    bool deleted = false;
};

// An option set owned by the test.
struct OptionSet {
    hux_oh_t oh;
    OptionSet() { hux_oh_init(&oh, 0); }
    explicit OptionSet(const std::vector<Opt> &opts) : OptionSet()
    {
        for (const auto &o : opts) {
            hux_option_t *option = hux_option_create_string(o.key, o.value.data(), static_cast<int>(o.value.size()));
            if (o.deleted)
                hux_option_setdeleted(option, 1);
            hux_oh_add0(&oh, option);
        }
    }
    ~OptionSet() { hux_oh_destroy(&oh); }
    OptionSet(const OptionSet &) = delete;
    OptionSet &operator=(const OptionSet &) = delete;

    Options list() const
    {
        Options out;
        for (int i = 0; i < pbuf_size(&oh.options); i++) {
            auto *o = static_cast<const hux_option_t *>(pbuf_getat(&oh.options, i));
            if (o != nullptr)
                out.emplace_back(o->key, std::string(o->vbuf.len ? o->vbuf.ptr : "", o->vbuf.len));
        }
        return out;
    }
};

std::string bytes_of(const vbuf_t &v) { return std::string(v.len ? v.ptr : "", v.len); }

// The frame hux_encode makes, or "<refused>".
std::string encode(int op, const hux_oh_t *oh)
{
    vbuf_t out;
    vbuf_init0(&out);
    std::string s = hux_encode(op, oh, &out) == 0 ? bytes_of(out) : "<refused>";
    vbuf_freeptr(&out);
    return s;
}

using Wire = HuxWire;

struct ReadResult {
    int ret;
    Options options;
};

// Under the programs' own limit by default: the bytes are there, or come
// once the reader waits; only a read meant to time out is given less.
ReadResult read_frame(Wire &w, int tenths = HUX_READ_TIMEOUT)
{
    OptionSet set;
    deadline_t deadline;
    deadline_init(tenths, &deadline);
    int ret = hux_read_operation_with_deadline(w.fb, &set.oh, &deadline);
    return {ret, set.list()};
}

ReadResult process(const std::string &bytes)
{
    OptionSet set;
    vbuf_t chunk;
    vbuf_init0(&chunk);
    vbuf_append2(&chunk, bytes.data(), static_cast<int>(bytes.size()));
    int ret = hux_process_chunk(&chunk, &set.oh);
    vbuf_freeptr(&chunk);
    return {ret, set.list()};
}

}  // namespace

// ---------------------------------------------------------------- encoding

TEST(HuxEncode, FramesFromOptionSets)
{
    struct Case {
        const char *name;
        int op;
        std::vector<Opt> opts;
        bool null_set;
        std::string expect;
    } cases[] = {
        {"no options", 1, {}, false, STX + "001\n" + ETX},
        {"null set", 3, {}, true, STX + "003\n" + ETX},
        {"response number", 102, {{40, "0"}}, false, STX + "102\n040:0\n" + ETX},
        {"message as upper-case hex", 2, {{16, "AB"}}, false, STX + "002\n016:4142\n" + ETX},
        {"binary udh and original udh as hex",
         2,
         {{14, std::string("\x05\x00\x03\xff", 4)}, {210, "\x0a"}},
         false,
         STX + "002\n014:050003FF\n210:0A\n" + ETX},
        {"binary message bytes are safe as hex",
         2,
         {{16, std::string("\n\r\0\x02\x03", 5)}},
         false,
         STX + "002\n016:0A0D000203\n" + ETX},
        {"plain values unchanged, order kept, key repeated",
         2,
         {{8, "4790000001"}, {2, "Sender Name"}, {8, "4790000002"}},
         false,
         STX + "002\n008:4790000001\n002:Sender Name\n008:4790000002\n" + ETX},
        {"deleted option and key 0 left out",
         2,
         {{1, "keep"}, {22, "gone", true}, {0, "zero"}, {23, "pw"}},
         false,
         STX + "002\n001:keep\n023:pw\n" + ETX},
        {"empty value", 6, {{82, ""}}, false, STX + "006\n082:\n" + ETX},
        {"key at three digits", 999, {{999, "x"}}, false, STX + "999\n999:x\n" + ETX},
        {"key beyond three digits", 2, {{1000, "x"}}, false, STX + "002\n1000:x\n" + ETX},
    };
    for (const auto &c : cases) {
        OptionSet set(c.opts);
        EXPECT_EQ(encode(c.op, c.null_set ? nullptr : &set.oh), c.expect) << c.name;
    }
}

TEST(HuxEncode, IntegerAndCustomOptionsUseTheirTextForm)
{
    OptionSet set;
    hux_option_addint(&set.oh, HUX_KEY_RETCODE, 17);
    hux_option_add(&set.oh, CUSTOM_OPTION, "my_field=a b/c");
    EXPECT_EQ(encode(2, &set.oh), STX + "002\n040:17\n199:my_field=a+b%2Fc\n" + ETX);
}

TEST(HuxEncode, AppendsToWhatTheBufferHolds)
{
    vbuf_t out;
    vbuf_init0(&out);
    vbuf_append(&out, "head");
    ASSERT_EQ(hux_encode(13, nullptr, &out), 0);
    EXPECT_EQ(bytes_of(out), "head" + STX + "013\n" + ETX);
    vbuf_freeptr(&out);
}

// Pieces are written in place while the buffer has room and through the
// buffer's growth when it has not: every starting room, around each piece's
// bound, gives the same frame.
TEST(HuxEncode, SameFrameWhateverRoomTheBufferStartsWith)
{
    OptionSet set({{8, "4790000001"}, {16, "Hi there"}, {1000, "x"}, {2, ""}});
    const std::string expect = STX + "002\n008:4790000001\n016:4869207468657265\n1000:x\n002:\n" + ETX;
    for (uint32_t room = 1; room <= expect.size() + 3; room++) {
        std::vector<char> storage(room);
        vbuf_t out;
        vbuf_initbuf(&out, storage.data(), room);
        ASSERT_EQ(hux_encode(2, &set.oh, &out), 0) << room;
        EXPECT_EQ(bytes_of(out), expect) << room;
        EXPECT_EQ(out.ptr[out.len], 0) << room;
        vbuf_freeptr(&out);
    }
}

TEST(HuxEncode, RefusesValuesThatWouldBreakTheFrame)
{
    struct Case {
        int op;
        std::vector<Opt> opts;
    } cases[] = {
        {2, {{8, "479\n040:0"}}},  // would inject an option line
        {2, {{8, "a\rb"}}},
        {2, {{2, std::string("a\0b", 3)}}},
        {2, {{1, "x\x02y"}}},
        {2, {{1, "x\x03y"}}},               // would end the frame early
        {1, {{22, "user"}, {23, "pw\n"}}},  // last option: nothing of the frame stays
        {1000, {}},                         // operation does not fit three digits
        {-1, {}},
    };
    for (const auto &c : cases) {
        OptionSet set(c.opts);
        vbuf_t out;
        vbuf_init0(&out);
        vbuf_append(&out, "kept");
        EXPECT_EQ(hux_encode(c.op, &set.oh, &out), -1) << c.op;
        EXPECT_EQ(bytes_of(out), "kept");
        vbuf_freeptr(&out);
    }

    // A custom option's name is written as it is, so it is checked too.
    OptionSet custom;
    hux_option_add(&custom.oh, CUSTOM_OPTION, "bad\nname=v");
    ASSERT_EQ(hux_oh_noptions(&custom.oh), 1);
    EXPECT_EQ(encode(2, &custom.oh), "<refused>");
}

// The check the encoder applies, asked before anything is encoded.
TEST(HuxCarry, ControlBytesCannotBeCarried)
{
    EXPECT_TRUE(hux_can_carry("+4712345678", 11));
    EXPECT_TRUE(hux_can_carry("", 0));
    EXPECT_TRUE(hux_can_carry("\x01\x04\t\x7f\xff", 5));
    // Every byte value: only these five break a frame.
    for (int b = 0; b < 256; b++) {
        std::string v = std::string("12") + static_cast<char>(b) + "3";
        bool bad = b == '\n' || b == '\r' || b == 0 || b == 2 || b == 3;
        EXPECT_EQ(hux_can_carry(v.data(), v.size()), !bad) << b;
    }

    // An option is asked in the form the encoder writes it.
    struct Case {
        int key;
        std::string value;
        bool carried;
    } cases[] = {
        {HUX_KEY_DESTADDR, "4712", true},
        {HUX_KEY_DESTADDR, "47\n12", false},
        {HUX_KEY_MESSAGE, "line\none\x03", true},  // goes as hex
        {HUX_KEY_UDH, std::string("\0\x02", 2), true},
        {CUSTOM_OPTION, "name=a\nb", true},   // the value is URL-encoded
        {CUSTOM_OPTION, "na\rme=ab", false},  // the name is not
    };
    for (const auto &c : cases) {
        OptionSet set;
        hux_option_add2(&set.oh, c.key, c.value.data(), static_cast<int>(c.value.size()));
        ASSERT_EQ(hux_oh_noptions(&set.oh), 1) << c.key;
        auto *option = static_cast<const hux_option_t *>(pbuf_getat(&set.oh.options, 0));
        EXPECT_EQ(hux_option_can_carry(option), c.carried) << c.key << " " << c.value;
        EXPECT_EQ(encode(2, &set.oh) != "<refused>", c.carried) << c.key << " " << c.value;
    }
    EXPECT_TRUE(hux_option_can_carry(nullptr));
    OptionSet deleted({{HUX_KEY_DESTADDR, "47\n12", true}});  // left out of the frame
    EXPECT_TRUE(hux_option_can_carry(static_cast<const hux_option_t *>(pbuf_getat(&deleted.oh.options, 0))));
}

TEST(HuxSend, WritesOneFrameOrNothing)
{
    Wire w;
    OptionSet good({{8, "4790000001"}, {16, "Hi"}});
    EXPECT_EQ(hux_send_operation(w.fb, 2, &good.oh), 0);
    EXPECT_EQ(w.received(), STX + "002\n008:4790000001\n016:4869\n" + ETX);

    OptionSet bad({{8, "4790000001"}, {2, "x\ny"}});
    EXPECT_EQ(hux_send_operation(w.fb, 2, &bad.oh), -1);
    EXPECT_EQ(w.received(), "");

    // A frame beyond the 4096 bytes of local storage goes out whole.
    std::string big(10000, 'x');
    OptionSet large({{97, big}});
    EXPECT_EQ(hux_send_operation(w.fb, 2, &large.oh), 0);
    std::string got;
    for (int i = 0; i < 100 && got.size() < big.size() + 12; i++) {
        got += w.received();
        if (got.size() < big.size() + 12)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, STX + "002\n097:" + big + "\n" + ETX);
}

TEST(HuxSend, ClosedPeerFailsTheWrite)
{
    Wire w;
    close(w.peer);
    w.peer = -1;
    EXPECT_EQ(hux_send_operation(w.fb, 13, nullptr), -1);
}

TEST(HuxSend, LogOnAndLogOffFrames)
{
    Wire w;
    EXPECT_EQ(hux_logon(w.fb, "alice", "s3cret"), 0);
    EXPECT_EQ(w.received(), STX + "001\n022:alice\n023:s3cret\n" + ETX);
    EXPECT_EQ(hux_logoff(w.fb), 0);
    EXPECT_EQ(w.received(), std::string("\x02"
                                        "003\n\x03"));
    // A password that would inject a line is not sent at all.
    EXPECT_EQ(hux_logon(w.fb, "alice", "x\n040:0"), -1);
    EXPECT_EQ(w.received(), "");
}

// ---------------------------------------------------------------- reading

TEST(HuxRead, FramesFromTheWire)
{
    struct Case {
        const char *name;
        std::string wire;
        int ret;
        Options options;
    } cases[] = {
        {"log-on reply", STX + "101\n040:0\n" + ETX, 101, {{40, "0"}}},
        {"no options", STX + "103\n" + ETX, 103, {}},
        {"message stays hex text", STX + "102\n016:4142\n" + ETX, 102, {{16, "4142"}}},
        {"value after the first colon", STX + "102\n001:a:b\n" + ETX, 102, {{1, "a:b"}}},
        {"empty value", STX + "102\n001:\n" + ETX, 102, {{1, ""}}},
        {"carriage returns dropped", STX + "102\n040:0\r\n" + ETX, 102, {{40, "0"}}},
        {"blanks and sign before the key", STX + "102\n  40:1\n+8:x\n" + ETX, 102, {{40, "1"}, {8, "x"}}},
        {"line without colon skipped", STX + "102\n040\n001:id\n" + ETX, 102, {{1, "id"}}},
        {"key 0 parsed but not kept", STX + "102\n000:z\n001:id\n" + ETX, 102, {{1, "id"}}},
        {"repeated key kept in order", STX + "106\n082:a\n082:b\n" + ETX, 106, {{82, "a"}, {82, "b"}}},
        {"letters before the colon", STX + "101\nabc:1\n040:0\n" + ETX, -2, {}},
        {"negative key", STX + "101\n-5:1\n" + ETX, -2, {}},
        {"key beyond int", STX + "101\n99999999999:1\n" + ETX, -2, {}},
        {"no STX", "X101\n040:0\n" + ETX, -2, {}},
        {"header digits end at a non-digit", STX + "1x2\n" + ETX, 1, {}},
        {"blank before the header digits", STX + " 12\n" + ETX, 12, {}},
        // A negative operation would read as a time-out (-1) or bad frame (-2).
        {"negative operation", STX + "-01\n040:0\n" + ETX, -2, {}},
        {"negative operation of two", STX + " -2\n" + ETX, -2, {}},
        {"minus zero is operation 0", STX + "-00\n" + ETX, 0, {}},
        {"plus sign", STX + "+99\n" + ETX, 99, {}},
        {"fourth header byte not looked at", STX + "101X040:0\n" + ETX, 101, {{40, "0"}}},
        {"options before a bad line are kept", STX + "101\n001:id\n:x\n" + ETX, -2, {{1, "id"}}},
    };
    for (const auto &c : cases) {
        Wire w;
        w.send(c.wire);
        ReadResult r = read_frame(w);
        EXPECT_EQ(r.ret, c.ret) << c.name;
        EXPECT_EQ(r.options, c.options) << c.name;
    }
}

TEST(HuxRead, ConsecutiveFramesAreReadOneByOne)
{
    Wire w;
    w.send(STX + "101\n040:0\n" + ETX + STX + "102\n001:m1\n" + ETX);
    EXPECT_EQ(read_frame(w).ret, 101);
    ReadResult second = read_frame(w);
    EXPECT_EQ(second.ret, 102);
    EXPECT_EQ(second.options, (Options{{1, "m1"}}));
}

TEST(HuxRead, FrameSplitAtEveryPoint)
{
    const std::string frame = STX + "102\n001:id-7\n040:0\n170:all fine\n" + ETX;
    const pid_t reader = static_cast<pid_t>(syscall(SYS_gettid));
    for (size_t cut = 1; cut < frame.size(); cut++) {
        Wire w;
        // Each piece is sent while the reader waits for it: a reader late
        // to its wait would otherwise find the frame whole.
        std::thread writer([&] {
            long before = blocked_count_once_asleep(getpid(), reader, in_poll);
            w.send(frame.substr(0, cut));
            // It took the first piece once it sleeps in a wait again.
            for (long now = before; before >= 0 && now >= 0 && now <= before;)
                now = blocked_count_once_asleep(getpid(), reader, in_poll);
            w.send(frame.substr(cut));
        });
        ReadResult r = read_frame(w);
        writer.join();
        EXPECT_EQ(r.ret, 102) << "cut at " << cut;
        EXPECT_EQ(r.options, (Options{{1, "id-7"}, {40, "0"}, {170, "all fine"}})) << "cut at " << cut;
    }
}

TEST(HuxRead, CloseInTheMiddleFailsTheRead)
{
    const std::string frame = STX + "101\n040:0\n" + ETX;
    for (size_t cut = 0; cut < frame.size(); cut++) {
        Wire w;
        w.send(frame.substr(0, cut));
        w.hangup();
        int ret = read_frame(w).ret;
        // No byte at all: the handle's own "peer closed"; any part of a frame: -1.
        EXPECT_EQ(ret, cut == 0 ? -2 : -1) << "cut at " << cut;
    }
}

TEST(HuxRead, HeaderNeedsAllFourBytes)
{
    struct Case {
        std::string sent;
        int ret;
        int op;
    } cases[] = {
        {STX + "102\n", 0, 102}, {STX + "102", -1, -7}, {STX + "1", -1, -7},     {"\n102\n", -2, -7},
        {STX + "-01\n", -2, -7}, {STX + "000\n", 0, 0}, {STX + "999\n", 0, 999},
    };
    for (const auto &c : cases) {
        Wire w;
        w.send(c.sent);
        w.hangup();
        int op = -7;
        deadline_t deadline;
        deadline_init(HUX_READ_TIMEOUT, &deadline);
        EXPECT_EQ(hux_read_header(w.fb, &op, &deadline), c.ret) << c.sent;
        EXPECT_EQ(op, c.op) << c.sent;
    }
}

TEST(HuxRead, DeadlineEndsTheWait)
{
    struct Case {
        const char *name;
        std::string sent;
    } cases[] = {
        {"nothing", ""},
        {"short header", STX + "10"},
        {"half a line", STX + "101\n04"},
        {"no ETX", STX + "101\n040:0\n"},
    };
    for (const auto &c : cases) {
        Wire w;
        w.send(c.sent);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(read_frame(w, 3).ret, -1) << c.name;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(ms, 250) << c.name;
        EXPECT_LT(ms, 15000) << c.name;  // the short deadline, not the programs' 30 s
    }
}

TEST(HuxRead, MissingHandle)
{
    hux_oh_t oh;
    hux_oh_init(&oh, 0);
    EXPECT_LT(hux_read_operation(nullptr, &oh), 0);
    EXPECT_EQ(hux_read_response(nullptr), -1);
    hux_oh_destroy(&oh);
}

TEST(HuxRead, ResponseCodes)
{
    struct Case {
        std::string wire;
        bool hangup;
        int expect;
    } cases[] = {
        {STX + "101\n040:0\n" + ETX, false, 0},
        {STX + "102\n001:id\n040:16\n" + ETX, false, 16},
        {STX + "103\n001:id\n" + ETX, false, -1},  // no RETCODE
        {STX + "101\nabc:1\n" + ETX, false, -1},   // unparsable frame
        {"", true, -1},                            // no reply
        {STX + "999\n040:5\n" + ETX, false, 5},    // operation not looked at
    };
    for (const auto &c : cases) {
        Wire w;
        w.send(c.wire);
        if (c.hangup)
            w.hangup();
        EXPECT_EQ(hux_read_response(w.fb), c.expect) << c.wire;
    }
}

namespace {

// count bytes of option lines that add no option (a key and no colon), in
// short lines: what the frame guard counts of a line beyond its text (the
// key byte and the LF) is then much of it, and millions of lines hold no
// option in memory.
std::string short_lines_without_value(size_t count)
{
    const std::string line = "097 pad\n";
    std::string out;
    out.reserve(count);
    while (count - out.size() >= 2 * line.size())
        out += line;
    // The last 8 to 15 bytes as one line.
    out += "097" + std::string(count - out.size() - 4, ' ') + "\n";
    return out;
}

}  // namespace

// The frame guard counts the option lines' bytes, each line's from its key
// byte to its LF (not the header nor the ETX; the line reader drops CR, and
// these lines carry none). A frame of exactly HUX_MAX_FRAME is read whole,
// one byte more is refused, and a frame that never ends is refused once past
// the bound rather than read on. A writer feeds the frame, which outruns any
// socket buffer, and hangs up once it is sent; the read has no deadline, so
// only what arrives decides.
TEST(HuxRead, FrameSizeBound)
{
    const std::string header = STX + "102\n";
    const std::string retcode = "040:0\n";
    const std::string long_line = "097:" + std::string(IO_MAX_LINE / 2, 'x') + "\n";
    std::string endless = header;
    while (endless.size() <= header.size() + HUX_MAX_FRAME + long_line.size())
        endless += long_line;
    const struct Case {
        const char *name;
        std::string frame;
        int ret;
        int retcode;  // a RETCODE only from a frame read whole
    } cases[] = {
        {"at the bound in short lines",
         header + short_lines_without_value(HUX_MAX_FRAME - retcode.size()) + retcode + ETX, 102, 0},
        {"one byte past in short lines",
         header + short_lines_without_value(HUX_MAX_FRAME + 1 - retcode.size()) + retcode + ETX, -2, -1},
        {"past in long lines with values, no end", endless, -2, -1},
    };
    for (const auto &c : cases) {
        Wire w;
        std::thread writer([&] {
            // Until the reader ends the connection, or the frame is sent.
            for (size_t at = 0; at < c.frame.size();) {
                ssize_t n = send(w.peer, c.frame.data() + at, c.frame.size() - at, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            w.hangup();
        });
        OptionSet set;
        EXPECT_EQ(hux_read_operation_with_deadline(w.fb, &set.oh, nullptr), c.ret) << c.name;
        EXPECT_EQ(hux_oh_getint(&set.oh, HUX_KEY_RETCODE, -1), c.retcode) << c.name;
        shutdown(w.peer, SHUT_RDWR);
        writer.join();
    }
}

// ---------------------------------------------------------------- line parser

TEST(HuxParseLine, KeysAndValues)
{
    struct Case {
        std::string line;
        int ret;
        Options options;
    } cases[] = {
        {"040:0", 0, {{40, "0"}}},
        {"016:4142", 0, {{16, "4142"}}},
        {"8:479", 0, {{8, "479"}}},
        {"040", 0, {}},
        {"040x:5", 0, {{40, "5"}}},
        {"abc:1", -1, {}},
        {"", -1, {}},
        {"-1:x", -1, {}},
        {"2147483648:x", -1, {}},
    };
    for (const auto &c : cases) {
        OptionSet set;
        vbuf_t line;
        vbuf_init0(&line);
        vbuf_append2(&line, c.line.data(), static_cast<int>(c.line.size()));
        EXPECT_EQ(hux_parse_line(&line, &set.oh), c.ret) << c.line;
        EXPECT_EQ(set.list(), c.options) << c.line;
        vbuf_freeptr(&line);
    }
}

// The password's debug line follows hide_passwords (set from the start).
class HuxDebugLine : public ::testing::Test {
protected:
    fs::path home;
    std::string home_str;
    char saved_hide = hide_passwords;

    void SetUp() override
    {
        char tmpl[] = "/tmp/huxlogXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        home_str = home.string();
        zuvdir = home_str.data();
        unsetenv("ZUVLOGDIR");
        logserver_alloc();
        thread_loglevel = LOG_LEVEL_DEBUG2;
    }
    void TearDown() override
    {
        logserver_free();
        thread_loglevel = LOG_LEVEL_INFO;
        debug_enabled = 0;
        hide_passwords = saved_hide;
        zuvdir = nullptr;
        fs::remove_all(home);
    }
    std::string parse_and_read_log(const char *text)
    {
        OptionSet set;
        vbuf_t line;
        vbuf_init0(&line);
        vbuf_append(&line, text);
        EXPECT_EQ(hux_parse_line(&line, &set.oh), 0);
        vbuf_freeptr(&line);
        logserver_flush();
        std::ifstream in(home / "log" / "debug");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(HuxDebugLine, PasswordMaskedWhenHidden)
{
    hide_passwords = 1;
    std::string log = parse_and_read_log("023:s3cret");
    EXPECT_NE(log.find("hux_parse_line: parsed 23:`*'\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    log = parse_and_read_log("022:alice");
    EXPECT_NE(log.find("parsed 22:`alice'"), std::string::npos) << log;
}

TEST_F(HuxDebugLine, PasswordShownWhenNotHidden)
{
    hide_passwords = 0;
    std::string log = parse_and_read_log("023:s3cret");
    EXPECT_NE(log.find("hux_parse_line: parsed 23:`s3cret'\n"), std::string::npos) << log;
}

// ---------------------------------------------------------------- buffer parser

TEST(HuxProcessChunk, FramesInABuffer)
{
    struct Case {
        const char *name;
        std::string bytes;
        int ret;
        Options options;
    } cases[] = {
        {"whole frame", STX + "102\n001:id\n040:0\n" + ETX, 0, {{1, "id"}, {40, "0"}}},
        {"no ETX, last line with LF", STX + "102\n040:0\n", 0, {{40, "0"}}},
        {"last line without LF not parsed", STX + "102\n040:0\n001:id", 0, {{40, "0"}}},
        {"bytes after ETX ignored", STX + "102\n040:0\n" + ETX + "001:x\n", 0, {{40, "0"}}},
        {"bad line stops the walk", STX + "102\n001:a\nzz:1\n040:0\n" + ETX, -2, {{1, "a"}}},
        {"header only", STX + "102\n", 0, {}},
        {"too short", STX + "10", -1, {}},
        {"empty", "", -1, {}},
        {"no STX", "0102\n040:0\n" + ETX, -1, {}},
        {"CR kept in the value", STX + "102\n001:a\r\n" + ETX, 0, {{1, "a\r"}}},
    };
    for (const auto &c : cases) {
        ReadResult r = process(c.bytes);
        EXPECT_EQ(r.ret, c.ret) << c.name;
        EXPECT_EQ(r.options, c.options) << c.name;
    }
}

TEST(HuxProcessChunk, ReadsWhatTheEncoderWrites)
{
    OptionSet sent({{22, "user"}, {16, "Hello"}, {8, "4790000001"}});
    ReadResult r = process(encode(2, &sent.oh));
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.options, (Options{{22, "user"}, {16, "48656C6C6F"}, {8, "4790000001"}}));
}

// ---------------------------------------------------------------- against the stand-in

class HuxStandinTest : public ::testing::Test {
protected:
    huxstandin::Standin standin;
    FaxData *conn = nullptr;

    ZUVSocket *connect_client()
    {
        EXPECT_TRUE(standin.start());
        std::string host = "127.0.0.1";
        conn = hux_connect(slice_t{static_cast<uint32_t>(host.size()), host.data()}, standin.port());
        EXPECT_NE(conn, nullptr);
        return static_cast<ZUVSocket *>(conn);
    }
    // Closes the client's end; every frame the service received once the
    // close reached it (the socket did not leak).
    std::vector<huxstandin::Frame> frames_at_close()
    {
        hux_close(conn);
        conn = nullptr;
        EXPECT_TRUE(standin.wait_ended_connections(1, 120000));
        return standin.frames();
    }
    void TearDown() override
    {
        hux_close(conn);
        standin.stop();
    }
};

TEST_F(HuxStandinTest, LogOnOperationReplyLogOff)
{
    standin.reply({"040:0"}).reply({"001:msg-1", "040:0"}).reply({"040:0"});
    ZUVSocket *fb = connect_client();
    ASSERT_NE(fb, nullptr);

    ASSERT_EQ(hux_logon(fb, "alice", "s3cret"), 0);
    OptionSet logon_reply;
    EXPECT_EQ(hux_read_operation(fb, &logon_reply.oh), 101);
    EXPECT_EQ(hux_oh_getint(&logon_reply.oh, HUX_KEY_RETCODE, -1), 0);

    OptionSet msg({{8, "4790000001"}, {16, "Hi there"}});
    ASSERT_EQ(hux_send_operation(fb, HUX_OP_SENDMESSAGE, &msg.oh), 0);
    OptionSet reply;
    EXPECT_EQ(hux_read_operation(fb, &reply.oh), 102);
    EXPECT_EQ(reply.list(), (Options{{1, "msg-1"}, {40, "0"}}));

    ASSERT_EQ(hux_logoff(fb), 0);
    EXPECT_EQ(hux_read_response(fb), 0);

    std::vector<huxstandin::Frame> frames = frames_at_close();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bytes, STX + "001\n022:alice\n023:s3cret\n" + ETX);
    EXPECT_EQ(frames[1].bytes, STX + "002\n008:4790000001\n016:4869207468657265\n" + ETX);
    EXPECT_EQ(frames[2].bytes, STX + "003\n" + ETX);
    for (const auto &f : frames)
        EXPECT_TRUE(f.complete);
}

TEST_F(HuxStandinTest, ScriptedFailuresReadAsNoReply)
{
    std::string error;
    ASSERT_TRUE(standin.load_script("# each entry answers one frame\n"
                                    "delay 200\n"
                                    "reply\n"
                                    "040:0\n"
                                    "silence\n"
                                    "raw 02 31 30 33 0A 30 34\n"
                                    "reply 102\n"
                                    "line abc:1\n"
                                    "close\n",
                                    &error))
        << error;
    ZUVSocket *fb = connect_client();
    ASSERT_NE(fb, nullptr);
    // Short only for the reads meant to time out.
    auto read_within = [&](int tenths) {
        OptionSet o;
        deadline_t deadline;
        deadline_init(tenths, &deadline);
        return hux_read_operation_with_deadline(fb, &o.oh, &deadline);
    };
    // A failed read ends the connection: the next failure needs a new one
    // (the script goes on where it stood).
    auto reconnect = [&] {
        EXPECT_EQ(hux_send_operation(fb, 13, nullptr), -1);
        hux_close(conn);
        std::string host = "127.0.0.1";
        conn = hux_connect(slice_t{static_cast<uint32_t>(host.size()), host.data()}, standin.port());
        fb = static_cast<ZUVSocket *>(conn);
        return fb != nullptr;
    };

    // A delayed reply within the deadline still counts.
    ASSERT_EQ(hux_logon(fb, "u", "p"), 0);
    EXPECT_EQ(hux_read_response(fb), 0);
    // Silence until the deadline.
    ASSERT_EQ(hux_send_operation(fb, 13, nullptr), 0);
    EXPECT_EQ(read_within(3), -1);
    // A frame cut short in a line.
    ASSERT_TRUE(reconnect());
    ASSERT_EQ(hux_send_operation(fb, 13, nullptr), 0);
    EXPECT_EQ(read_within(3), -1);
    // A reply line that starts with letters.
    ASSERT_TRUE(reconnect());
    ASSERT_EQ(hux_send_operation(fb, 6, nullptr), 0);
    EXPECT_EQ(read_within(HUX_READ_TIMEOUT), -2);
    // The service closes: nothing follows, and the end is found at once
    // (-2), not waited out (-1).
    ASSERT_TRUE(reconnect());
    ASSERT_EQ(hux_send_operation(fb, 13, nullptr), 0);
    EXPECT_EQ(read_within(HUX_READ_TIMEOUT), -2);
    EXPECT_EQ(read_within(HUX_READ_TIMEOUT), -2);

    std::vector<huxstandin::Frame> frames = frames_at_close();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[3].op, 6);
    EXPECT_EQ(frames[4].bytes, STX + "013\n" + ETX);
    std::vector<int> conns;
    for (const auto &f : frames)
        conns.push_back(f.conn);
    EXPECT_EQ(conns, (std::vector<int>{0, 0, 1, 2, 3}));
}

// The stand-in's answer in two parts ("then") reads as one frame once its
// rest has come; after "halfclose" the client reads the end, and what it
// still sends is recorded.
TEST_F(HuxStandinTest, AnswerInTwoPartsAndHalfClose)
{
    std::string error;
    ASSERT_TRUE(standin.load_script("reply\n040:0\n"
                                    "raw 02 31 31 33 0A 30 34\n"
                                    "then 300 30 3A 30 0A 03\n"
                                    "halfclose\n",
                                    &error))
        << error;
    ZUVSocket *fb = connect_client();
    ASSERT_NE(fb, nullptr);
    ASSERT_EQ(hux_logon(fb, "u", "p"), 0);
    ASSERT_EQ(hux_read_response(fb), 0);

    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(hux_send_operation(fb, HUX_OP_KEEPALIVE, nullptr), 0);
    OptionSet reply;
    deadline_t deadline;
    deadline_init(HUX_READ_TIMEOUT, &deadline);
    EXPECT_EQ(hux_read_operation_with_deadline(fb, &reply.oh, &deadline), 113);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 300);
    EXPECT_EQ(reply.list(), (Options{{40, "0"}}));

    // The header reader alone ends nothing: the client can still send. It
    // finds the end (-2) rather than waiting it out (-1).
    ASSERT_EQ(hux_send_operation(fb, HUX_OP_KEEPALIVE, nullptr), 0);
    int op = -7;
    deadline_init(HUX_READ_TIMEOUT, &deadline);
    EXPECT_EQ(hux_read_header(fb, &op, &deadline), -2);
    EXPECT_EQ(hux_logoff(fb), 0);

    std::vector<huxstandin::Frame> frames = frames_at_close();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2].bytes, STX + "013\n" + ETX);
    EXPECT_EQ(frames[3].bytes, STX + "003\n" + ETX);
}

// A server that stops reading cuts a frame larger than the socket buffers
// short. Whatever follows would be read as the rest of that frame: nothing
// may, not even once the server reads again, and a read finds the end at
// once rather than waiting for a reply. Both buffers are set, so the frame
// outruns them whatever the host's defaults.
TEST_F(HuxStandinTest, NothingFollowsAFrameCutShort)
{
    std::string error;
    ASSERT_TRUE(standin.load_script("reply\n040:0\nstall 120000\n", &error)) << error;
    standin.set_receive_buffer(sockbufs::SMALL_BUFFER);
    ZUVSocket *fb = connect_client();
    ASSERT_NE(fb, nullptr);
    const int sndbuf = sockbufs::set_send_buffer(fb->fd, sockbufs::SMALL_BUFFER);
    ASSERT_GT(sndbuf, 0);
    ASSERT_EQ(hux_logon(fb, "u", "p"), 0);
    ASSERT_EQ(hux_read_response(fb), 0);

    const int limit = hux_write_limit;
    hux_write_limit = 3;
    // Hexadecimal digits double the text in the frame.
    const std::string big_text(sockbufs::outrun(static_cast<size_t>(sndbuf + standin.receive_buffer())) / 2, 'x');
    OptionSet big({{HUX_KEY_MESSAGE, big_text}});
    EXPECT_EQ(hux_send_operation(fb, HUX_OP_SENDMESSAGE, &big.oh), -1);
    // The server reads again: there is room, but the connection is ended.
    standin.resume();
    EXPECT_EQ(hux_logoff(fb), -1);
    EXPECT_EQ(hux_send_operation(fb, HUX_OP_KEEPALIVE, nullptr), -1);
    OptionSet reply;
    EXPECT_EQ(hux_read_operation(fb, &reply.oh), -2);
    hux_write_limit = limit;

    std::vector<huxstandin::Frame> frames = frames_at_close();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, STX + "001\n022:u\n023:p\n" + ETX);
    const std::string whole = STX + "002\n016:" + huxstandin::to_hex(big_text) + "\n" + ETX;
    EXPECT_TRUE(huxstandin::cut_short_of(frames[1], whole)) << frames[1].bytes.size() << " of " << whole.size();
}

// hux_read_limit for the length of a scope: around a read meant to time
// out, after the log-on.
struct ReadLimit {
    int saved = hux_read_limit;
    explicit ReadLimit(int tenths) { hux_read_limit = tenths; }
    ~ReadLimit() { hux_read_limit = saved; }
    ReadLimit(const ReadLimit &) = delete;
    ReadLimit &operator=(const ReadLimit &) = delete;
};

// A session with a stand-in of its own whose log-on is accepted; the
// entries given answer the frames after the log-on.
struct StandinSession {
    huxstandin::Standin standin;
    FaxData *conn = nullptr;
    ZUVSocket *fb = nullptr;

    bool open(const std::string &script, const huxstandin::Entry *entry = nullptr)
    {
        std::string error;
        if (!standin.load_script("reply\n040:0\n" + script, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        if (entry != nullptr)
            standin.add(*entry);
        if (!standin.start())
            return false;
        std::string host = "127.0.0.1";
        conn = hux_connect(slice_t{static_cast<uint32_t>(host.size()), host.data()}, standin.port());
        fb = static_cast<ZUVSocket *>(conn);
        return fb != nullptr && hux_logon(fb, "u", "p") == 0 && hux_read_response(fb) == 0;
    }
    // The frames the stand-in received after the log-on, in the
    // encoding hux_encode gives them, once the connection has ended.
    std::vector<std::string> frames_after_logon()
    {
        // A hang guard: the end comes at once when all is well.
        EXPECT_TRUE(standin.wait_ended_connections(1, 120000));
        std::vector<std::string> out;
        for (const auto &f : standin.frames())
            out.push_back(f.bytes);
        if (!out.empty())
            out.erase(out.begin());
        return out;
    }
    ~StandinSession()
    {
        hux_close(conn);
        standin.stop();
    }
};

// A reply that did not come whole in time, or could not be read to its end,
// leaves the stream somewhere unknown: its rest, or the reply come late,
// would pass for the answer to the next request. The connection is ended:
// nothing more reaches the server (neither a next request nor the log-off),
// so no reply to one is read.
TEST(HuxReadFailure, NothingFollowsAReplyThatFailed)
{
    // The late part waits for the test's word (resume), given once the read
    // has failed and the next writes were tried: late whatever the load.
    const std::string later = "600000";
    // One more byte than a frame may hold, in lines the line reader takes.
    huxstandin::Entry oversized;
    oversized.action = huxstandin::Action::Raw;
    oversized.raw = STX + "113\n";
    const std::string line = "097:" + std::string(IO_MAX_LINE / 2, 'x') + "\n";
    while (oversized.raw.size() <= static_cast<size_t>(HUX_MAX_FRAME) + 5)
        oversized.raw += line;
    oversized.raw += ETX;
    const struct Case {
        const char *name;
        std::string script;  // answers the KEEPALIVE
        const huxstandin::Entry *entry;
        int ret;
        bool late;  // part of the answer comes after the read has failed
    } cases[] = {
        {"reply whole but late", "delay " + later + "\nreply\n040:0\n", nullptr, -1, true},
        {"cut after the header", "raw 02 31 31 33 0A\nthen " + later + " 30 34 30 3A 30 0A 03\n", nullptr, -1, true},
        {"cut in an option line", "raw 02 31 31 33 0A 30 34\nthen " + later + " 30 3A 30 0A 03\n", nullptr, -1, true},
        {"first byte not STX, a frame after it", "raw 58 02 31 31 33 0A 30 34 30 3A 30 0A 03\n", nullptr, -2, false},
        {"line without a usable key, lines after it", "reply\nline abc:1\n040:0\n001:x\n", nullptr, -2, false},
        {"server shut its sending side, still reads", "halfclose\n", nullptr, -2, false},
        {"frame beyond HUX_MAX_FRAME", "", &oversized, -2, false},
    };
    for (const auto &c : cases) {
        StandinSession s;
        ASSERT_TRUE(s.open(c.script, c.entry)) << c.name;
        ASSERT_EQ(hux_send_operation(s.fb, HUX_OP_KEEPALIVE, nullptr), 0) << c.name;
        OptionSet reply;
        {
            // Short only where the answer is late; the programs' own where
            // it is all there at once (the oversized frame takes a while
            // under load).
            const ReadLimit limit(c.late ? 20 : HUX_READ_TIMEOUT);
            EXPECT_EQ(hux_read_operation(s.fb, &reply.oh), c.ret) << c.name;
        }

        EXPECT_EQ(hux_send_operation(s.fb, HUX_OP_QUERYMESSAGE, nullptr), -1) << c.name;
        EXPECT_EQ(hux_logoff(s.fb), -1) << c.name;
        s.standin.resume();
        // The client's end reaches the stand-in once it has written all it
        // had to, the late part included.
        EXPECT_EQ(s.frames_after_logon(), (std::vector<std::string>{STX + "013\n" + ETX})) << c.name;
        // No next reply is read, as no next request went out; what comes
        // late is not read even by a read made anyway (what had come before
        // the failure still would be).
        if (c.late) {
            OptionSet late;
            EXPECT_LT(hux_read_operation(s.fb, &late.oh), 0) << c.name;
            EXPECT_EQ(late.list(), Options{}) << c.name;
        }
    }
}

// A frame read whole keeps the connection, whatever it holds: the next
// exchange works.
TEST(HuxReadFailure, FrameReadWholeKeepsTheConnection)
{
    const struct Case {
        const char *name;
        std::string script;  // answers the KEEPALIVE
        int op;
        int retcode;
    } cases[] = {
        {"no RETCODE", "reply\n001:x\n", 113, -1},
        {"unexpected operation", "reply 999\n040:0\n", 999, 0},
        {"a line without colon", "reply\n040\n", 113, -1},
    };
    for (const auto &c : cases) {
        StandinSession s;
        ASSERT_TRUE(s.open(c.script + "reply\n001:m\n040:0\n")) << c.name;
        ASSERT_EQ(hux_send_operation(s.fb, HUX_OP_KEEPALIVE, nullptr), 0) << c.name;
        OptionSet reply;
        EXPECT_EQ(hux_read_operation(s.fb, &reply.oh), c.op) << c.name;
        EXPECT_EQ(hux_oh_getint(&reply.oh, HUX_KEY_RETCODE, -1), c.retcode) << c.name;

        ASSERT_EQ(hux_send_operation(s.fb, HUX_OP_QUERYMESSAGE, nullptr), 0) << c.name;
        OptionSet next;
        EXPECT_EQ(hux_read_operation(s.fb, &next.oh), 110) << c.name;
        EXPECT_EQ(next.list(), (Options{{1, "m"}, {40, "0"}})) << c.name;
        ASSERT_EQ(hux_logoff(s.fb), 0) << c.name;
        EXPECT_EQ(hux_read_response(s.fb), 0) << c.name;
        hux_close(s.conn);
        s.conn = nullptr;
        EXPECT_EQ(s.frames_after_logon(),
                  (std::vector<std::string>{STX + "013\n" + ETX, STX + "010\n" + ETX, STX + "003\n" + ETX}))
            << c.name;
    }
}

// hux_read_response fails the same way, and the log-off after it writes nothing.
TEST(HuxReadFailure, ResponseThatFailedEndsTheConnection)
{
    StandinSession s;
    ASSERT_TRUE(s.open("silence\n"));
    ASSERT_EQ(hux_send_operation(s.fb, HUX_OP_KEEPALIVE, nullptr), 0);
    {
        // Short only for the read that waits in vain.
        const ReadLimit limit(3);
        EXPECT_EQ(hux_read_response(s.fb), -1);
    }
    EXPECT_EQ(hux_logoff(s.fb), -1);
    EXPECT_EQ(s.frames_after_logon(), (std::vector<std::string>{STX + "013\n" + ETX}));
}

TEST(HuxConnect, RefusedConnectionGivesNoHandle)
{
    int port;
    {
        huxstandin::Standin gone;
        ASSERT_TRUE(gone.start());
        port = gone.port();
    }
    std::string host = "127.0.0.1";
    EXPECT_EQ(hux_connect(slice_t{static_cast<uint32_t>(host.size()), host.data()}, port), nullptr);
    hux_close(nullptr);
}

TEST(HuxStandinScript, EntriesAndErrors)
{
    std::vector<huxstandin::Entry> script;
    huxstandin::Entry fallback;
    std::string error;
    ASSERT_TRUE(huxstandin::parse_script("reply 101\n040:0\n  001:a b\n"
                                         "delay 50\nclose\n"
                                         "fallback silence\n",
                                         &script, &fallback, &error))
        << error;
    ASSERT_EQ(script.size(), 2u);
    EXPECT_EQ(script[0].op, 101);
    EXPECT_EQ(script[0].lines, (std::vector<std::string>{"040:0", "001:a b"}));
    EXPECT_EQ(script[1].action, huxstandin::Action::Close);
    EXPECT_EQ(script[1].delay_ms, 50);
    EXPECT_EQ(fallback.action, huxstandin::Action::Silence);

    // A stall belongs to the entry above it, the fallback too; a reply's
    // lines end at it.
    script.clear();
    ASSERT_TRUE(huxstandin::parse_script("reply\n040:0\nstall 40000\nsilence\nfallback raw 41\nstall 7\n", &script,
                                         &fallback, &error))
        << error;
    ASSERT_EQ(script.size(), 2u);
    EXPECT_EQ(script[0].stall_ms, 40000);
    EXPECT_EQ(script[0].lines, (std::vector<std::string>{"040:0"}));
    EXPECT_EQ(script[1].stall_ms, 0);
    EXPECT_EQ(fallback.stall_ms, 7);

    for (const char *bad : {"040:0\n", "reply x\n", "raw 0G\n", "wait 5\n", "close\nline x\n", "stall 5\n",
                            "reply\nstall\n", "reply\nstall 5\n040:0\n"}) {
        script.clear();
        EXPECT_FALSE(huxstandin::parse_script(bad, &script, &fallback, &error)) << bad;
        EXPECT_NE(error.find("line "), std::string::npos) << bad;
    }
}

TEST(HuxStandinScript, ThenAndHalfclose)
{
    std::vector<huxstandin::Entry> script;
    huxstandin::Entry fallback;
    std::string error;
    // "then" belongs to the entry above it, as a stall does.
    ASSERT_TRUE(huxstandin::parse_script("raw 02 31\nthen 35000 30 3A 30 0A 03\nstall 5\nhalfclose\n"
                                         "fallback reply\n040:0\nthen 7 41\n",
                                         &script, &fallback, &error))
        << error;
    ASSERT_EQ(script.size(), 2u);
    EXPECT_EQ(script[0].raw, "\x02"
                             "1");
    EXPECT_EQ(script[0].then_ms, 35000);
    EXPECT_EQ(script[0].then_raw, "0:0\n\x03");
    EXPECT_EQ(script[0].stall_ms, 5);
    EXPECT_EQ(script[1].action, huxstandin::Action::HalfClose);
    EXPECT_EQ(script[1].then_raw, "");
    EXPECT_EQ(fallback.lines, (std::vector<std::string>{"040:0"}));
    EXPECT_EQ(fallback.then_ms, 7);
    EXPECT_EQ(fallback.then_raw, "A");

    for (const char *bad : {"then 5 41\n", "raw 41\nthen 5\n", "raw 41\nthen x 41\n", "raw 41\nthen 5 4G\n",
                            "reply\nthen 5 41\n040:0\n", "halfclose\n040:0\n"}) {
        script.clear();
        EXPECT_FALSE(huxstandin::parse_script(bad, &script, &fallback, &error)) << bad;
        EXPECT_NE(error.find("line "), std::string::npos) << bad;
    }
}

TEST(HuxStandinProgram, ScriptFilePortFileAndRecord)
{
    std::string program = std::string(ZUV_BIN_DIR) + "/hux_standin";
    if (access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "hux_standin not built";
    char tmpl[] = "/tmp/huxstandinXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    {
        std::ofstream script(dir / "script");
        script << "reply\n040:0\nreply 106\n082:smsc1\n040:0\n";
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string pf = (dir / "port").string(), sf = (dir / "script").string(), rf = (dir / "record").string();
        execl(program.c_str(), program.c_str(), "--port-file", pf.c_str(), "--script", sf.c_str(), "--record",
              rf.c_str(), "--connections", "1", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The port file comes once the stand-in listens, however slowly it
    // starts; only a stand-in that ended, or hangs, has none.
    int port = 0;
    bool ended = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (port == 0 && !ended && std::chrono::steady_clock::now() < give_up) {
        std::ifstream in(dir / "port");
        if (!(in >> port)) {
            port = 0;
            int st = 0;
            ended = waitpid(pid, &st, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_FALSE(ended) << "hux_standin ended without listening";
    ASSERT_GT(port, 0);

    std::string host = "127.0.0.1";
    FaxData *conn = hux_connect(slice_t{static_cast<uint32_t>(host.size()), host.data()}, port);
    ASSERT_NE(conn, nullptr);
    auto *fb = static_cast<ZUVSocket *>(conn);
    ASSERT_EQ(hux_logon(fb, "bob", "pw"), 0);
    EXPECT_EQ(hux_read_response(fb), 0);
    ASSERT_EQ(hux_send_operation(fb, 6, nullptr), 0);
    OptionSet info;
    EXPECT_EQ(hux_read_operation(fb, &info.oh), 106);
    EXPECT_STREQ(hux_oh_get(&info.oh, HUX_KEY_CONNECTORNAME), "smsc1");
    hux_close(conn);

    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(dir / "record");
    std::stringstream record;
    record << in.rdbuf();
    EXPECT_EQ(record.str(), "connect 0\n"
                            "frame 0 1 " +
                                huxstandin::to_hex(STX + "001\n022:bob\n023:pw\n" + ETX) +
                                "\n"
                                "frame 0 6 " +
                                huxstandin::to_hex(STX + "006\n" + ETX) +
                                "\n"
                                "closed 0\n");
    fs::remove_all(dir);
}
