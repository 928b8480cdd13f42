// The program: set-up, the start and stop of the server, the run loop.
#include "program.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "dynconf3.h"
#include "interrupt.h"
#include "refcount.h"
#include "url.h"
#include "util.h"
#include "wiretest.h"
#include "zuvdir.h"

#include <nng/supplemental/util/platform.h>

vbuf_t logdir;
char *zuvd_binary = nullptr;
pbuf_t *files = nullptr;
// Process number of the server this run started. It is 0 when none was started or once it has been
// reaped, which keeps the stop and kill paths from signalling a number that may belong to another
// process.
pid_t pid_zuvd = 0;

// Sections left out for their protocol: their log files are skipped.
static std::set<std::string> left_out;

void usage(void) { fprintf(stderr, "usage: wiretest [-h/--help] --logdir dir\n"); }

int verify_directory(const char *option, const char *directory)
{
    // A null option name fails without a message; a directory counts as valid only if opendir
    // succeeds on it.
    if (option == nullptr)
        return 0;
    if (directory == nullptr) {
        fprintf(stderr, "Parameter `%s' cannot be empty.\n", option);
        return 0;
    }
    DIR *d = opendir(directory);
    if (d == nullptr) {
        fprintf(stderr, "Cannot open directory `%s' as given by parameter `%s'\n", directory, option);
        return 0;
    }
    closedir(d);
    return 1;
}

int get_options(int argc, char **argv)
{
    static const option longopts[] = {
        {"help", no_argument, nullptr, 'h'},
        {"logdir", required_argument, nullptr, 'L'},
        {"zuvd", required_argument, nullptr, 'Z'},
        {nullptr, 0, nullptr, 0},
    };
    // optind is reset so the parse starts from the first argument even if getopt ran before. Each
    // -v raises verbosity by one, and unrecognised options fall to the default case and are
    // skipped. -h returns 0, so main's result stays 1.
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, "hv", longopts, nullptr)) != -1) {
        switch (c) {
        case 'h': usage(); return 0;
        case 'v': verbosity++; break;
        case 'L':
            // logdir is emptied first, so a later --logdir replaces an earlier one.
            vbuf_init(&logdir);
            vbuf_append(&logdir, optarg);
            if (!verify_directory("--logdir", optarg))
                return 0;
            break;
        case 'Z':
            free(zuvd_binary);
            zuvd_binary = xstrdup(optarg);
            break;
        default: break;
        }
    }
    // Any leftover positional argument, or no --logdir at all, is a usage error.
    if (optind < argc || vbuf_length(&logdir) == 0) {
        usage();
        return 0;
    }
    return 1;
}

// Called once per connector section, with a name that is not null-terminated, hence namelen. A
// connector is kept only with a known protocol, a TYPE that is empty, INCOMING or OUTGOING, and,
// when incoming, an address. Otherwise its name goes to left_out and its log files are skipped.
// SMSCI is CIMD2 with a subprotocol.
static void pdu_connector_add(int namelen, const char *name, conf_section_t *section, void *)
{
    prlog(3, "%s: create connector `%.*s'\n", __func__, namelen, name);
    pdu_connector_t *c = pdu_connector_create(slice_t{static_cast<uint32_t>(namelen), name});
    vbuf_t value;
    vbuf_init0(&value);
    dynconf3_section_get_vbuf(section, CONF_CONNECTOR_PROTOCOL, &value);
    std::string protocol = vbuf_notnull(&value);
    if (protocol == "HUX") {
        c->protocol = PROTOCOL_HUX;
    } else if (protocol == "SMPP") {
        c->protocol = PROTOCOL_SMPP;
    } else if (protocol == "UCP") {
        c->protocol = PROTOCOL_UCP;
    } else if (protocol == "CIMD2") {
        c->protocol = PROTOCOL_CIMD2;
    } else if (protocol == "SMSCI") {
        c->protocol = PROTOCOL_CIMD2;
        c->subprotocol = SUBPROTOCOL_SMSCI;
    } else if (protocol == "OIS") {
        c->protocol = PROTOCOL_OIS;
    } else {
        left_out.emplace(name, static_cast<size_t>(namelen));
        vbuf_freeptr(&value);
        pdu_connector_free(c);
        return;
    }
    refcounter_t *address = dynconf3_section_get_url_value(section, CONF_CONNECTOR_ADDRESS);
    if (address != nullptr) {
        void *url = nullptr;
        c->url_obj = refcounter_get(address, &url);
        c->url = static_cast<url_t *>(url);
        if (c->url != nullptr)
            vbuf_append(&c->host,
                        vbuf_strcmp(&c->url->host, "0.0.0.0") == 0 ? "127.0.0.1" : vbuf_notnull(&c->url->host));
    }
    // value is reused for TYPE; an empty TYPE leaves the type that pdu_connector_create gave.
    vbuf_init(&value);
    dynconf3_section_get_vbuf(section, CONF_CONNECTOR_TYPE, &value);
    if (vbuf_strcmp(&value, "OUTGOING") == 0) {
        c->type = C_TYPE_OUTGOING;
    } else if (vbuf_length(&value) > 0 && vbuf_strcmp(&value, "INCOMING") != 0) {
        fprintf(stderr, "%s: connector %.*s has unknown TYPE `%s'\n", __func__, namelen, name, vbuf_notnull(&value));
        left_out.emplace(name, static_cast<size_t>(namelen));
        vbuf_freeptr(&value);
        pdu_connector_free(c);
        return;
    }
    vbuf_freeptr(&value);
    // wiretest dials an incoming connector: without an address there is
    // nothing to dial.
    if (c->type == C_TYPE_INCOMING && c->url == nullptr) {
        fprintf(stderr, "%s: connector %.*s has no ADDRESS and is left out\n", __func__, namelen, name);
        left_out.emplace(name, static_cast<size_t>(namelen));
        pdu_connector_free(c);
        return;
    }
    pbuf_append(pdu_connectors, c);
}

// Reads the connectors file under dbconfig/lastok of the server's home, or of the current
// directory when zuvdir is null. A parse failure discards the object and returns 0. Otherwise the
// object becomes the active configuration before the connector sections are walked.
int parse_server_config_files(void)
{
    dynconf3_t *conf = dynconf3_new();
    if (conf == nullptr) {
        fprintf(stderr, "Cannot create configuration object.\n");
        return 0;
    }
    std::string extra = std::string(zuvdir != nullptr ? zuvdir : ".") + "/dbconfig/lastok/connectors.cfg";
    if (dynconf3_parsefile(conf, slice_t{static_cast<uint32_t>(extra.size()), extra.c_str()}, 1) != 0) {
        dynconf3_discard(conf);
        return 0;
    }
    dynconf3_use(conf);
    dynconf3_foreach_section(conf, CONF_SECTION_CONNECTOR, pdu_connector_add, nullptr);
    return 1;
}

// Each file named pdu.<name>... becomes a file_t, where name is the text between pdu. and the next
// dot: pdu.smsc-1.log gives smsc-1. Files of left-out sections are kept with the reason noted.
// Files of a configured connector are tied to it and mark it redirected. Files naming no connector
// are kept with a null connector. A file that cannot be created stops the scan with 0, and the
// files already added stay.
int identify_log_files(void)
{
    DIR *d = opendir(vbuf_notnull(&logdir));
    if (d == nullptr) {
        fprintf(stderr, "Cannot open directory `%s'\n", vbuf_notnull(&logdir));
        return 0;
    }
    int ok = 1;
    while (dirent *de = readdir(d)) {
        if (strncmp(de->d_name, "pdu.", 4) != 0)
            continue;
        std::string name(de->d_name + 4);
        name = name.substr(0, name.find('.'));
        file_t *file = file_create(slice_from_vbuf(&logdir), de->d_name);
        if (file == nullptr) {
            ok = 0;
            break;
        }
        if (left_out.count(name) != 0) {
            // Its lines are passed over; the first one tells why.
            vbuf_append(&file->left_out, name.c_str());
            pbuf_append(files, file);
            continue;
        }
        pdu_connector_t *c = pdu_connector_find(slice_t{static_cast<uint32_t>(name.size()), name.c_str()});
        if (c != nullptr) {
            c->redirected_to_wiretest = 1;
            file->connector = c;
        }
        pbuf_append(files, file);
    }
    closedir(d);
    return ok;
}

void open_incoming_ports(void)
{
    for (int i = 0; i < pbuf_size(pdu_connectors); i++)
        open_incoming_port(static_cast<pdu_connector_t *>(pbuf_getat(pdu_connectors, i)));
}

int logdir_is_servers(void)
{
    // realpath compares the resolved paths, so a symlink or a ./ does not hide that the two
    // directories are the same. If either path does not resolve, for example when the server's log
    // directory is missing, the answer is 0.
    std::string serverlog = std::string(zuvdir != nullptr ? zuvdir : "") + "/log";
    char a[PATH_MAX], b[PATH_MAX];
    if (realpath(vbuf_notnull(&logdir), a) == nullptr || realpath(serverlog.c_str(), b) == nullptr)
        return 0;
    return strcmp(a, b) == 0;
}

std::vector<std::string> zuvd_environment(char **envp)
{
    std::vector<std::string> env;
    // Only connectors with a listener get an address, so open_incoming_ports must have run first.
    for (int i = 0; pdu_connectors != nullptr && i < pbuf_size(pdu_connectors); i++) {
        auto *c = static_cast<pdu_connector_t *>(pbuf_getat(pdu_connectors, i));
        if (c == nullptr || c->listener == nullptr || c->url == nullptr)
            continue;
        std::string name;
        for (const char *p = vbuf_notnull(&c->name); *p != 0; p++)
            name += *p == '-' ? std::string("_DASH_") : std::string(1, *p);
        env.push_back("ZUV_CONNECTOR_" + name + "__ADDRESS=127.0.0.1:" + vbuf_notnull(&c->url->port));
    }
    // The server's home is wiretest's own, also when ZUVDIR is unset.
    env.push_back(std::string("ZUVDIR=") + (zuvdir != nullptr ? zuvdir : ""));
    // The inherited ZUV_ variables follow the generated ones; a name present in both appears
    // twice.
    for (char **e = envp; e != nullptr && *e != nullptr; e++)
        if (strncmp(*e, "ZUV_", 4) == 0)
            env.emplace_back(*e);
    return env;
}

// Runs a program without a shell: its exit status, or -1. A probe is killed
// by a signal to the run; the stop command is not.
static int run_program(const char *path, const std::vector<std::string> &args, char **envp, bool use_path, bool quiet,
                       bool is_probe)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // quiet sends the child's standard output to /dev/null. O_CLOEXEC closes the original
    // descriptor at exec, while the dup2 copy on standard output stays open.
    int devnull = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    pid_t pid = fork();
    if (pid < 0) {
        if (devnull >= 0)
            close(devnull);
        return -1;
    }
    if (pid == 0) {
        if (devnull >= 0)
            dup2(devnull, STDOUT_FILENO);
        // With use_path the program is looked up in PATH and inherits this process's environment,
        // so envp is ignored. An exec that fails ends the child with 127.
        if (use_path)
            execvp(path, argv.data());
        else
            execve(path, argv.data(), envp);
        _exit(127);
    }
    if (devnull >= 0)
        close(devnull);
    // interrupt_child_wait only waits or kills; the waitpid loop below does the reaping and
    // retries on EINTR. A child ended by a signal yields -1.
    if (is_probe)
        interrupt_child_wait(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs zuvstat from PATH with its output silenced; an exit status of 0 means a server answers.
static int zuvstat_answers(void) { return run_program("zuvstat", {"zuvstat"}, nullptr, true, true, true) == 0; }

// Returns 0 when the started server answers zuvstat, and 2 when a server already answered before
// the start, which this run must not touch. Returns 1 for a failed start or an interrupt.
int start_zuvd(char **envp)
{
    if (zuvstat_answers()) {
        fprintf(stderr, "%s: zuvd is already running, please stop it first\n", __func__);
        return 2;
    }
    if (interrupt_signal() != 0)
        return 1;  // during the first probe: nothing started
    // Everything the child needs is built before the fork.
    std::vector<std::string> env = zuvd_environment(envp);
    std::vector<char *> envv;
    for (auto &e : env)
        envv.push_back(e.data());
    envv.push_back(nullptr);
    char arg0[] = "zuvd";
    char arg1[] = "-fg";
    char *argv[] = {arg0, arg1, nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        // execve returns only on failure. The message is formatted into a stack buffer and written
        // with write, and the child leaves through _exit.
        int rc = execve(zuvd_binary, argv, envv.data());
        char msg[64];
        int n = snprintf(msg, sizeof msg, "start_zuvd: execve returned %d\n", rc);
        if (write(STDERR_FILENO, msg, static_cast<size_t>(n)) < 0) {
        }
        _exit(1);
    }
    // A failed fork leaves pid_zuvd at 0, which skips the probes.
    pid_zuvd = pid > 0 ? pid : 0;
    // Up to 15 probes, each after a one-second sleep that a signal cuts short. The log gives probe
    // - 1 as the seconds, so an answer on the first probe reads as 0.
    for (int probe = 1; probe <= 15 && pid_zuvd > 0; probe++) {
        if (interrupt_sleep_ms(1000))
            break;
        if (zuvstat_answers()) {
            prlog(2, "%s: zuvd responds to zuvstat after %d seconds\n", __func__, probe - 1);
            return 0;
        }
        // A server that already ended will not answer.
        int status = 0;
        // Reaping an ended server here sets pid_zuvd to 0, so the stop that follows neither waits
        // for it nor signals its number.
        if (waitpid(pid_zuvd, &status, WNOHANG) == pid_zuvd) {
            pid_zuvd = 0;
            break;
        }
    }
    // Interrupted, no start failed: the run only stops the server.
    if (interrupt_signal() == 0)
        fprintf(stderr, "%s: zuvd does not seem to start\n", __func__);
    // After a time-out pid_zuvd still names the server, so the caller's stop reaches it.
    return 1;
}

void terminate_own_zuvd(void)
{
    if (pid_zuvd <= 0)
        return;
    kill(pid_zuvd, SIGTERM);
    int status = 0;
    // Fifty checks 100 ms apart give the 5 seconds before SIGKILL. A waitpid error also counts as
    // the server being gone.
    for (int i = 0; i < 50; i++) {
        if (waitpid(pid_zuvd, &status, WNOHANG) != 0) {
            pid_zuvd = 0;
            return;
        }
        nng_msleep(100);
    }
    kill(pid_zuvd, SIGKILL);
    waitpid(pid_zuvd, &status, 0);
    pid_zuvd = 0;
}

int stop_zuvd(void)
{
    std::vector<std::string> env = zuvd_environment(zuv_envp);
    std::vector<char *> envv;
    for (auto &e : env)
        envv.push_back(e.data());
    envv.push_back(nullptr);
    // zuvd -stop runs with the same environment the server was started with, so it addresses the
    // same server.
    int status = run_program(zuvd_binary, {"zuvd", "-stop"}, envv.data(), false, false, false);
    if (status != 0)
        fprintf(stderr, "%s: 'zuvd -stop' returned %d\n", __func__, status);
    // 127 is the exit status of a child whose execve failed, and a value below 0 means the command
    // could not be run or was killed: either way the stop fails.
    if (status == 127 || status < 0)
        return -1;
    // With no own server, the stop command's status is the result.
    if (pid_zuvd <= 0)
        return status;
    // Ten seconds for the server to end, looked at every 10 ms: a server
    // that ends at once costs no whole second.
    int64_t deadline = wiretest_now_ms() + 10000;
    for (;;) {
        int st = 0;
        pid_t rc = waitpid(pid_zuvd, &st, WNOHANG);
        if (rc != 0) {
            pid_zuvd = 0;
            if (rc < 0)
                return 0;
            // For the own server, the result is its exit status, or -1 when a signal ended it. A
            // waitpid error gives 0. When the deadline passes the result is -1, and the server is
            // left for terminate_own_zuvd.
            return WIFSIGNALED(st) ? -1 : WEXITSTATUS(st);
        }
        if (wiretest_now_ms() >= deadline)
            return -1;
        nng_msleep(10);
    }
}

// Keeps in candidate the entry for the smallest next line across all files, comparing whole lines
// as strings. That follows time order as long as the leading date and time keep a fixed width. A
// tie keeps the earlier file's entry, and a file with no line left changes nothing.
void file_update(file_t *file, entry_t **candidate)
{
    if (!file_fill(file))
        return;
    if (*candidate != nullptr && strcmp(vbuf_notnull(&file->next_line), vbuf_notnull(&(*candidate)->line)) >= 0)
        return;
    entry_free(*candidate);
    *candidate = entry_create(file);
}

// Handles one line per round, the earliest across all files. A line that is not consumed keeps its
// file's next_line and is offered again in the next round. Returns 1 when the server ended by
// itself, and 0 when every file is read or a signal came.
int main_loop(void)
{
    for (;;) {
        int status = 0;
        // A server that exited on its own is reaped here, and the run ends as a failure.
        if (pid_zuvd > 0 && waitpid(pid_zuvd, &status, WNOHANG) != 0) {
            pid_zuvd = 0;
            return 1;
        }
        // Interrupted: the server is stopped as after the last line.
        if (interrupt_signal() != 0)
            return 0;
        entry_t *candidate = nullptr;
        for (int i = 0; i < pbuf_size(files); i++)
            file_update(static_cast<file_t *>(pbuf_getat(files, i)), &candidate);
        if (candidate == nullptr)
            return 0;
        entry_process(candidate, map);
    }
}

// Ports are opened before the start so zuvd_environment finds their listeners. The result is 2 for
// a server this run found already running, 1 for any failure and 0 for a pass. A server that ended
// during the loop is not stopped again.
static int wiretest_run_server(void)
{
    open_incoming_ports();
    int started = start_zuvd(zuv_envp);
    if (started == 2)
        return 2;  // never stop a server this run did not start
    if (started == 0 && main_loop() == 1)
        return 1;
    if (interrupt_signal() != 0 && pid_zuvd <= 0)
        return 1;  // interrupted before a server of this run was started
    // A failed or slow stop falls back to SIGTERM and then SIGKILL of the own server, and it fails
    // the run, as does any mismatch recorded in all_ok. Otherwise the result is started, which is
    // 0 or 1.
    int stopped = stop_zuvd();
    if (stopped != 0)
        terminate_own_zuvd();
    if (stopped != 0 || all_ok == 0)
        return 1;
    return started;
}

// Signal handling covers only the server's run. An interrupt replaces the status with 128 plus the
// signal number, as a shell reports a death by signal: SIGINT, which is 2, gives 130.
int wiretest_run(void)
{
    prlog(2, "Loaded %d connectors.\n", pbuf_size(pdu_connectors));
    for (int i = 0; i < pbuf_size(pdu_connectors); i++)
        pdu_connector_print(static_cast<pdu_connector_t *>(pbuf_getat(pdu_connectors, i)));
    interrupt_install();
    int status = wiretest_run_server();
    interrupt_remove();
    int sig = interrupt_signal();
    return sig != 0 ? 128 + sig : status;
}

int wiretest_output_status(int result)
{
    // A status that already tells a failure says more than the lost output.
    return close_stdout_status("wiretest", result, 1);
}
