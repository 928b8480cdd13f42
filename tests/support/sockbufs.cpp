// Socket buffers for tests of a peer that stops reading; see sockbufs.h.
#include "sockbufs.h"

#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace sockbufs {

namespace {

constexpr const char *TCP_WMEM = "/proc/sys/net/ipv4/tcp_wmem";
constexpr const char *TCP_RMEM = "/proc/sys/net/ipv4/tcp_rmem";

int buffer(int fd, int option)
{
    int granted = 0;
    socklen_t len = sizeof granted;
    if (getsockopt(fd, SOL_SOCKET, option, &granted, &len) != 0)
        return -1;
    return granted;
}

int set_buffer(int fd, int option, int bytes)
{
    if (setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes) != 0)
        return -1;
    return buffer(fd, option);
}

std::string first_line(const char *path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// A program's buffer of one kind ("send" or "receive"), sized by `setting`
// whose text is `text`, and the other end's `other` bytes.
size_t outrun_setting(const char *setting, const char *kind, const std::string &text, size_t other, std::string *why)
{
    size_t least = 0, initial = 0, most = 0;
    std::istringstream in(text);
    if (!(in >> least >> initial >> most)) {
        *why = std::string("cannot read ") + setting + ", which tells how large a program's " + kind + " buffer grows";
        return 0;
    }
    // The buffer starts at the default, which may stand above the maximum
    // that growth stops at.
    size_t own = std::max(initial, most);
    size_t bytes = outrun(own + other);
    if (bytes > MOST_DATA) {
        *why = std::string(setting) + " lets a program's " + kind + " buffer reach " + std::to_string(own) +
               " bytes: outrunning it would take " + std::to_string(bytes) + " bytes, more than the " +
               std::to_string(MOST_DATA) + " a test writes";
        return 0;
    }
    return bytes;
}

}  // namespace

int set_send_buffer(int fd, int bytes) { return set_buffer(fd, SO_SNDBUF, bytes); }

int set_receive_buffer(int fd, int bytes) { return set_buffer(fd, SO_RCVBUF, bytes); }

int send_buffer(int fd) { return buffer(fd, SO_SNDBUF); }

int receive_buffer(int fd) { return buffer(fd, SO_RCVBUF); }

size_t outrun(size_t held) { return held + held / 4 + (1u << 20); }

size_t outrun_program(size_t receiver, std::string *why) { return outrun_program(first_line(TCP_WMEM), receiver, why); }

size_t outrun_program(const std::string &tcp_wmem, size_t receiver, std::string *why)
{
    return outrun_setting(TCP_WMEM, "send", tcp_wmem, receiver, why);
}

size_t outrun_program_receiver(size_t sender, std::string *why)
{
    return outrun_program_receiver(first_line(TCP_RMEM), sender, why);
}

size_t outrun_program_receiver(const std::string &tcp_rmem, size_t sender, std::string *why)
{
    return outrun_setting(TCP_RMEM, "receive", tcp_rmem, sender, why);
}

}  // namespace sockbufs
