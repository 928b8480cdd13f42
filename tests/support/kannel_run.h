// Kannel (bearerbox and smsbox) for C++ tests, started through
// tests/support/kannel.py with one smsc section and stopped when its input
// ends; the box logs and the access log are read from its directory. A port
// the smsc listens on is written "{NAME_port}" in the section: kannel.py
// chooses it, and ports[NAME_port] tells which.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testutil.h"

// Kannel started by the helper script; stopped by closing its input.
struct KannelRun {
    pid_t pid = -1;
    int in = -1;
    std::string dir;
    int sendsms_port = 0;
    std::map<std::string, int> ports;
    std::string ready;

    bool start(const std::string &smsc)
    {
        // One file per process: ctest runs the tests of a binary side by side.
        std::string file = testing::TempDir() + "/kannel_smsc." + std::to_string(getpid()) + ".txt";
        std::ofstream(file) << smsc;
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(to[0], 0);
            dup2(from[1], 1);
            close(to[1]);
            close(from[0]);
            std::string script = std::string(ZUV_TEST_DIR) + "/support/kannel.py";
            execlp("python3", "python3", script.c_str(), file.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        in = to[1];
        char buf[4096];
        ssize_t n;
        while (ready.find('\n') == std::string::npos && (n = read(from[0], buf, sizeof buf)) > 0)
            ready.append(buf, static_cast<size_t>(n));
        close(from[0]);
        std::istringstream is(ready);
        std::string word;
        int admin_port = 0;
        is >> word >> dir >> sendsms_port >> admin_port;
        for (std::string named; is >> named;)
            if (size_t eq = named.find('='); eq != std::string::npos)
                ports[named.substr(0, eq)] = atoi(named.c_str() + eq + 1);
        return word == "READY";
    }
    std::string file(const char *name) const
    {
        std::ifstream f(dir + "/" + name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Whether the helper ended or a box did (which it names in "ended"):
    // nothing more will be logged.
    bool ended() const { return !file("ended").empty() || child_ended(pid); }
    // Waits until the file holds needle: false when it does not once Kannel
    // has ended (said as a failure) or the hang guard has passed.
    bool wait_file(const char *name, const std::string &needle) const
    {
        auto holds = [&] { return file(name).find(needle) != std::string::npos; };
        bool gone = false;
        // Each look reads a whole debug log: a tenth of a second apart.
        eventually([&] { return (gone = ended()) || holds(); }, std::chrono::milliseconds(HANG_GUARD_MS),
                   std::chrono::milliseconds(100));
        if (holds())
            return true;
        if (gone)
            ADD_FAILURE() << "Kannel ended while " << name << " lacked " << needle << "\n" << file("ended");
        return false;
    }
    int sendsms(const std::string &query) const
    {
        std::string cmd = "curl -s -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(sendsms_port) +
                          "/cgi-bin/sendsms?username=tester&password=testpass&" + query + "'";
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr)
            return -1;
        int code = 0;
        if (fscanf(p, "%d", &code) != 1)
            code = -1;
        pclose(p);
        return code;
    }
    ~KannelRun()
    {
        if (in >= 0)
            close(in);
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
};

inline bool kannel_missing()
{
    return access("/usr/sbin/bearerbox", X_OK) != 0 || access("/usr/sbin/smsbox", X_OK) != 0 ||
           access("/usr/bin/curl", X_OK) != 0;
}
