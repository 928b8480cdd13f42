// Socket buffers for tests of a peer that stops reading; see sockbufs.h.
#include "sockbufs.h"

#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace sockbufs {

namespace {

constexpr const char *TCP_WMEM = "/proc/sys/net/ipv4/tcp_wmem";

int set_buffer(int fd, int option, int bytes)
{
    if (setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes) != 0)
        return -1;
    int granted = 0;
    socklen_t len = sizeof granted;
    if (getsockopt(fd, SOL_SOCKET, option, &granted, &len) != 0)
        return -1;
    return granted;
}

}  // namespace

int set_send_buffer(int fd, int bytes) { return set_buffer(fd, SO_SNDBUF, bytes); }

int set_receive_buffer(int fd, int bytes) { return set_buffer(fd, SO_RCVBUF, bytes); }

size_t outrun(size_t held) { return held + held / 4 + (1u << 20); }

size_t outrun_program(size_t receiver, std::string *why)
{
    std::ifstream in(TCP_WMEM);
    std::string text;
    std::getline(in, text);
    return outrun_program(text, receiver, why);
}

size_t outrun_program(const std::string &tcp_wmem, size_t receiver, std::string *why)
{
    size_t least = 0, initial = 0, most = 0;
    std::istringstream in(tcp_wmem);
    if (!(in >> least >> initial >> most)) {
        *why = std::string("cannot read ") + TCP_WMEM + ", which tells how large a program's send buffer grows";
        return 0;
    }
    // The buffer starts at the default, which may stand above the maximum
    // that growth stops at.
    size_t sender = std::max(initial, most);
    size_t bytes = outrun(sender + receiver);
    if (bytes > MOST_DATA) {
        *why = std::string(TCP_WMEM) + " lets a program's send buffer reach " + std::to_string(sender) +
               " bytes: outrunning it would take " + std::to_string(bytes) + " bytes, more than the " +
               std::to_string(MOST_DATA) + " a test writes";
        return 0;
    }
    return bytes;
}

}  // namespace sockbufs
