// Log files that are there and cannot be opened, for the log readers' tests,
// and a run of a reader as an ordinary user, whom permission bits stop.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdulog_gen.h"

enum class unopenable_t { LOOP, SOCKET, NO_PERMISSION };

struct unopenable_case_t {
    const char *what;
    unopenable_t how;
    const char *error;  // what the failed open says
};

inline const unopenable_case_t unopenable_cases[] = {
    {"symbolic link to itself", unopenable_t::LOOP, "Too many levels of symbolic links"},
    {"socket", unopenable_t::SOCKET, "No such device or address"},
    {"no read permission", unopenable_t::NO_PERMISSION, "Permission denied"},
};

// Makes `path` such a file; the one without read permission holds `lines`.
inline bool make_unopenable(const std::string &path, unopenable_t how, const std::vector<std::string> &lines = {})
{
    switch (how) {
    case unopenable_t::LOOP: return symlink(path.c_str(), path.c_str()) == 0;
    case unopenable_t::SOCKET: {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        if (path.size() >= sizeof(sa.sun_path))
            return false;
        memcpy(sa.sun_path, path.data(), path.size());
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        // The socket file stays when the socket is closed.
        bool made = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) == 0;
        if (fd >= 0)
            close(fd);
        return made;
    }
    case unopenable_t::NO_PERMISSION: pdulog_write(path, lines, 1500); return chmod(path.c_str(), 0) == 0;
    }
    return false;
}

// Runs a built program as pdulog_run does, as an ordinary user: as root
// under setpriv with the ids of nobody, the home directory opened to it.
inline pdulog_run_t pdulog_run_unprivileged(const std::string &program, const std::vector<std::string> &args,
                                            const std::string &home)
{
    if (geteuid() != 0)
        return pdulog_run(program, args, home);
    if (chmod(home.c_str(), 0755) != 0)
        return pdulog_run_t{-1, "", "cannot open the home directory to nobody"};
    std::vector<std::string> wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return pdulog_run("/usr/bin/setpriv", wrapped, home);
}
