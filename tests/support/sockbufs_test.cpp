// The sizing that tests of a stopped reader rely on: data that outruns the
// buffers, and the skip where a host's would take too much.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "huxstandin.h"
#include "sockbufs.h"

namespace {

// The largest buffer of a program whose data is MOST_DATA with nothing at
// the other end: h + h / 4 + 1 MiB = 256 MiB.
const std::string AT_THE_BOUND = "4096 16384 213909504";

// What the tests rely on: with the stand-in's receive buffer and the
// client's send buffer set, a client whose server stopped reading gets fewer
// bytes taken than outrun() of what the kernel reported. The client stops
// once three tries in a row, 100 ms apart, found no room.
TEST(SockBufs, SetBuffersHoldLessThanOutrun)
{
    huxstandin::Standin standin;
    std::string error;
    ASSERT_TRUE(standin.load_script("reply\n040:0\nstall 60000\n", &error)) << error;
    standin.set_receive_buffer(sockbufs::SMALL_BUFFER);
    ASSERT_TRUE(standin.start());
    ASSERT_GT(standin.receive_buffer(), 0);
    int w = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(w, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(standin.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(w, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    const int sndbuf = sockbufs::set_send_buffer(w, sockbufs::SMALL_BUFFER);
    ASSERT_GT(sndbuf, 0);
    // Once its one frame is answered, the stand-in reads nothing more.
    const std::string frame = huxstandin::make_frame(1, {});
    ASSERT_EQ(send(w, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    char reply[64];
    ASSERT_GT(recv(w, reply, sizeof reply, 0), 0);

    const size_t bound = sockbufs::outrun(static_cast<size_t>(sndbuf + standin.receive_buffer()));
    const std::string chunk(64 << 10, 'x');
    size_t taken = 0;
    for (int idle = 0; idle < 3 && taken <= bound;) {
        ssize_t n = send(w, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            taken += static_cast<size_t>(n);
            idle = 0;
            continue;
        }
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
        pollfd p{w, POLLOUT, 0};
        poll(&p, 1, 100);
        idle++;
    }
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, bound) << "send buffer " << sndbuf << ", receive buffer " << standin.receive_buffer();
    close(w);
}

// Either buffer of a program's socket, sized from its own setting alike.
struct ProgramSide {
    const char *setting;
    const char *kind;
    size_t (*outrun_text)(const std::string &, size_t, std::string *);
    size_t (*outrun_host)(size_t, std::string *);
};
const ProgramSide SIDES[] = {
    {"/proc/sys/net/ipv4/tcp_wmem", "send", sockbufs::outrun_program, sockbufs::outrun_program},
    {"/proc/sys/net/ipv4/tcp_rmem", "receive", sockbufs::outrun_program_receiver, sockbufs::outrun_program_receiver},
};

TEST(SockBufs, ProgramBuffersGrowToTheLargerOfDefaultAndMaximum)
{
    struct {
        const char *setting;
        size_t other;  // what the other end holds
        size_t own;    // what the data must outrun besides the other end, 0 for a skip
    } cases[] = {
        {"4096 16384 4194304", 131072, 4194304},
        {"4096\t16384\t4194304\n", 0, 4194304},
        // A default above the maximum is where the buffer starts.
        {"4096 8388608 4194304", 131072, 8388608},
        {AT_THE_BOUND.c_str(), 0, 213909504},
        // One byte past the bound, on either side.
        {"4096 16384 213909505", 0, 0},
        {AT_THE_BOUND.c_str(), 1, 0},
        {"4096 213909505 4194304", 0, 0},
    };
    for (const ProgramSide &side : SIDES) {
        const std::string too_large = std::string(side.setting) + " lets a program's " + side.kind + " buffer reach ";
        for (const auto &c : cases) {
            std::string why;
            size_t bytes = side.outrun_text(c.setting, c.other, &why);
            if (c.own == 0) {
                EXPECT_EQ(bytes, 0u) << side.kind << " " << c.setting;
                EXPECT_NE(why.find(too_large), std::string::npos) << why;
            } else {
                EXPECT_EQ(bytes, sockbufs::outrun(c.own + c.other)) << side.kind << " " << c.setting;
                EXPECT_LE(bytes, sockbufs::MOST_DATA) << side.kind << " " << c.setting;
            }
        }
        std::string why;
        EXPECT_EQ(side.outrun_text(AT_THE_BOUND, 0, &why), sockbufs::MOST_DATA) << side.kind;
        for (const char *unreadable : {"", "4096 16384", "a b c"}) {
            EXPECT_EQ(side.outrun_text(unreadable, 0, &why), 0u) << side.kind << " " << unreadable;
            EXPECT_EQ(why.find(std::string("cannot read ") + side.setting), 0u) << why;
        }
    }
}

// The host's own settings are read, each from its own file: the figure is
// the one its first line gives, or none with the reason. (Where the two
// files hold the same text, one read for the other goes unseen.)
TEST(SockBufs, HostSettingIsRead)
{
    const size_t other = sockbufs::SMALL_BUFFER;
    for (const ProgramSide &side : SIDES) {
        std::ifstream in(side.setting);
        std::string line;
        std::string why;
        const size_t bytes = side.outrun_host(other, &why);
        if (!std::getline(in, line)) {
            EXPECT_EQ(bytes, 0u) << side.setting;
            EXPECT_EQ(why.find(std::string("cannot read ") + side.setting), 0u) << why;
            continue;
        }
        unsigned long least = 0, initial = 0, most = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lu %lu %lu", &least, &initial, &most), 3) << side.setting << ": " << line;
        // The buffer starts at the default and grows to the maximum.
        const size_t expected = sockbufs::outrun(std::max(initial, most) + other);
        if (expected > sockbufs::MOST_DATA) {
            EXPECT_EQ(bytes, 0u) << side.setting << ": " << line;
            EXPECT_NE(why.find(std::string(side.setting) + " lets a program's " + side.kind + " buffer reach "),
                      std::string::npos)
                << why;
        } else {
            EXPECT_EQ(bytes, expected) << side.setting << ": " << line;
        }
    }
}

}  // namespace
