// Log files that are there and cannot be opened, for the log readers' tests,
// and a run of a reader as an ordinary user, whom permission bits stop.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "pdulog_gen.h"

// A row of a table of things a log reader cannot get at.
template <class How>
struct pdulog_case_t {
    const char *what;
    How how;
    const char *error;  // what the failed open says
    // Root gets at it all the same: the reader runs as an ordinary user.
    bool ordinary_user;
};

template <class How>
std::ostream &operator<<(std::ostream &os, const pdulog_case_t<How> &c)
{
    return os << c.what;
}

// A case's test name, for INSTANTIATE_TEST_SUITE_P.
struct pdulog_case_name {
    template <class How>
    std::string operator()(const testing::TestParamInfo<pdulog_case_t<How>> &info) const
    {
        return info.param.what;
    }
};

enum class unopenable_t { LOOP, SOCKET, NO_PERMISSION };
using unopenable_case_t = pdulog_case_t<unopenable_t>;

inline const unopenable_case_t unopenable_cases[] = {
    {"symbolic_link_to_itself", unopenable_t::LOOP, "Too many levels of symbolic links", false},
    {"socket", unopenable_t::SOCKET, "No such device or address", false},
    {"no_read_permission", unopenable_t::NO_PERMISSION, "Permission denied", true},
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

// The ids of nobody, taken by setpriv for a run as an ordinary user.
inline std::vector<std::string> pdulog_as_nobody(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<std::string> wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
}

// Why a built program cannot be run here as an ordinary user on the home
// directory's logs, or "" when it can. Not root: it runs as it is. As root:
// setpriv must be allowed to change the user (a container may have dropped
// that right), and nobody must reach the program and the log folder, which
// is opened to it here (the home is made under /tmp, or TMPDIR).
inline std::string pdulog_no_ordinary_user(const std::string &program, const std::string &home)
{
    if (geteuid() != 0)
        return "";
    if (chmod(home.c_str(), 0755) != 0)
        return "cannot open the home directory to nobody";
    pdulog_run_t r = pdulog_run("/usr/bin/setpriv", pdulog_as_nobody("/bin/true", {}), "");
    if (r.status != 0) {
        while (!r.err.empty() && r.err.back() == '\n')
            r.err.pop_back();
        return "the user cannot be changed: " + (r.err.empty() ? "setpriv failed" : r.err);
    }
    r = pdulog_run("/usr/bin/setpriv",
                   pdulog_as_nobody("/bin/sh", {"-c", "test -x \"$0\" && cd \"$1\"", program, home + "/log"}), "");
    if (r.status != 0)
        return "nobody cannot reach " + program + " or " + home + "/log";
    return "";
}

// Runs a built program as pdulog_run does, as an ordinary user: as root
// under setpriv with the ids of nobody (see pdulog_no_ordinary_user).
inline pdulog_run_t pdulog_run_unprivileged(const std::string &program, const std::vector<std::string> &args,
                                            const std::string &home)
{
    if (geteuid() != 0)
        return pdulog_run(program, args, home);
    if (chmod(home.c_str(), 0755) != 0)
        return pdulog_run_t{-1, "", "cannot open the home directory to nobody"};
    return pdulog_run("/usr/bin/setpriv", pdulog_as_nobody(program, args), home);
}

// Why a case cannot be run here (pdulog_no_ordinary_user for a case that
// needs an ordinary user), or "" when it can. Asked before the case's files
// are made: nobody must reach the log folder then.
template <class How>
std::string pdulog_cannot_meet(const pdulog_case_t<How> &c, const std::string &program, const std::string &home)
{
    return c.ordinary_user ? pdulog_no_ordinary_user(program, home) : "";
}

// A run that meets a case's files: as it is, or as an ordinary user where
// the case needs one.
template <class How>
pdulog_run_t pdulog_run_meeting(const pdulog_case_t<How> &c, const std::string &program,
                                const std::vector<std::string> &args, const std::string &home)
{
    return c.ordinary_user ? pdulog_run_unprivileged(program, args, home) : pdulog_run(program, args, home);
}

// A run of a table and what it prints; it fails (status 1) when it names
// something on standard error, else 0.
struct pdulog_expected_run_t {
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

template <class How>
void pdulog_check_runs(const pdulog_case_t<How> &c, const std::string &program, const std::string &home,
                       const std::vector<pdulog_expected_run_t> &runs)
{
    for (const pdulog_expected_run_t &r : runs) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        pdulog_run_t got = pdulog_run_meeting(c, program, r.args, home);
        EXPECT_EQ(got.status, r.err.empty() ? 0 : 1);
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
    }
}

// A log folder (the home's log/) that cannot be looked in; its error is
// what listing it, or opening a file in it, says.
enum class unreachable_folder_t { MISSING, FILE, NO_PERMISSION };
using unreachable_folder_case_t = pdulog_case_t<unreachable_folder_t>;

inline const unreachable_folder_case_t unreachable_folder_cases[] = {
    {"missing", unreachable_folder_t::MISSING, "No such file or directory", false},
    {"file_in_its_place", unreachable_folder_t::FILE, "Not a directory", false},
    {"no_permission", unreachable_folder_t::NO_PERMISSION, "Permission denied", true},
};

// Makes the home's log folder such a one; what it held is kept beside it,
// in log.kept, or stays in it out of reach. undo_unreachable_folder puts it
// back.
inline bool make_unreachable_folder(const std::string &home, unreachable_folder_t how)
{
    const std::string log = home + "/log", kept = home + "/log.kept";
    switch (how) {
    case unreachable_folder_t::MISSING: return rename(log.c_str(), kept.c_str()) == 0;
    case unreachable_folder_t::FILE:
        if (rename(log.c_str(), kept.c_str()) != 0)
            return false;
        pdulog_write(log, {"not a folder"}, 1000);
        return true;
    case unreachable_folder_t::NO_PERMISSION: return chmod(log.c_str(), 0) == 0;
    }
    return false;
}

inline bool undo_unreachable_folder(const std::string &home, unreachable_folder_t how)
{
    const std::string log = home + "/log", kept = home + "/log.kept";
    if (how == unreachable_folder_t::NO_PERMISSION)
        return chmod(log.c_str(), 0755) == 0;
    if (how == unreachable_folder_t::FILE && unlink(log.c_str()) != 0)
        return false;
    return rename(kept.c_str(), log.c_str()) == 0;
}
