// hux_standin: the scripted HUX service of tests/support/huxstandin.h as a
// program, for script tests and example runs.
//
//   hux_standin [--port P] [--port-file F] [--script S] [--record R] [--connections N]
//
// Listens on 127.0.0.1:P (default 0: a free port) and writes the port and a
// line feed to F once it listens (written whole: a reader never sees half).
// S holds the script (format in huxstandin.h; without it every frame gets
// "040:0" at the request's operation + 100); R receives the record lines.
// Runs until SIGTERM or SIGINT, or until N connections have ended.
// Exit status 0, or 2 for bad arguments, an unreadable script or a socket
// that cannot listen.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "huxstandin.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: hux_standin [--port P] [--port-file F] [--script S] [--record R] "
                    "[--connections N]\n");
    return 2;
}

bool write_port_file(const std::string &path, int port)
{
    std::string tmp = path + ".tmp";
    FILE *fp = fopen(tmp.c_str(), "w");
    if (fp == nullptr)
        return false;
    fprintf(fp, "%d\n", port);
    if (fclose(fp) != 0)
        return false;
    return rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int port = 0;
    int connections = 0;
    std::string port_file, script_file, record_file;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        std::string value = argv[++i];
        if (arg == "--port")
            port = atoi(value.c_str());
        else if (arg == "--port-file")
            port_file = value;
        else if (arg == "--script")
            script_file = value;
        else if (arg == "--record")
            record_file = value;
        else if (arg == "--connections")
            connections = atoi(value.c_str());
        else
            return usage();
    }

    // Signals are taken with sigtimedwait, so the server thread never sees them.
    sigset_t stopsigs;
    sigemptyset(&stopsigs);
    sigaddset(&stopsigs, SIGTERM);
    sigaddset(&stopsigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopsigs, nullptr);

    huxstandin::Standin standin;
    if (!script_file.empty()) {
        std::ifstream in(script_file);
        if (!in) {
            fprintf(stderr, "hux_standin: cannot read %s\n", script_file.c_str());
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!standin.load_script(text.str(), &error)) {
            fprintf(stderr, "hux_standin: %s: %s\n", script_file.c_str(), error.c_str());
            return 2;
        }
    }
    if (!record_file.empty() && !standin.record_to(record_file)) {
        fprintf(stderr, "hux_standin: cannot write %s\n", record_file.c_str());
        return 2;
    }
    if (!standin.start(port)) {
        fprintf(stderr, "hux_standin: cannot listen on port %d\n", port);
        return 2;
    }
    if (!port_file.empty() && !write_port_file(port_file, standin.port())) {
        fprintf(stderr, "hux_standin: cannot write %s\n", port_file.c_str());
        return 2;
    }
    for (;;) {
        timespec tick{0, 100 * 1000 * 1000};
        if (sigtimedwait(&stopsigs, nullptr, &tick) > 0)
            break;
        if (connections > 0 && standin.ended_connections() >= connections)
            break;
    }
    standin.stop();
    return 0;
}
