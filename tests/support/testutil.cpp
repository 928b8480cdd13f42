#include "testutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "log.h"
#include "pbuf.h"

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

SavedZone::SavedZone()
{
    if (const char *tz = getenv("TZ")) {
        had_ = true;
        saved_ = tz;
    }
}

void SavedZone::restore()
{
    if (had_)
        setenv("TZ", saved_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

void SavedZone::set(const char *tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

std::vector<std::string> captured_log_lines()
{
    std::vector<std::string> out;
    pbuf_t *lines = log_get_captured();
    for (int i = 0; i < pbuf_size(lines); i++)
        out.emplace_back(static_cast<const char *>(pbuf_getat(lines, i)));
    pbuf_free(lines);
    return out;
}

void wait_until_time_lags()
{
    for (int tries = 0; tries < 3; tries++) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const long to_next = 1000000000L - now.tv_nsec;
        if (to_next > 20000000L) {
            timespec nap{0, to_next - 10000000L};
            nanosleep(&nap, nullptr);
        }
        const time_t next = now.tv_sec + 1;
        do {
            clock_gettime(CLOCK_REALTIME, &now);
            if (now.tv_sec > time(nullptr))
                return;
        } while (now.tv_sec == next - 1 || (now.tv_sec == next && now.tv_nsec < 50000000L));
    }
}

RefusingPort::RefusingPort()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

RefusingPort::~RefusingPort()
{
    if (fd_ >= 0)
        close(fd_);
}
