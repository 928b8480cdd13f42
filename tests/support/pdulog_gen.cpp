/*
 * Builds PDU log lines and runs programs against them. Every line gets a timestamp and the level
 * padded to nine columns from pdulog_line, and the "(connector,instance)" prefix from
 * pdulog_nameno; each protocol builder then appends the direction, its operation header and the
 * fields. pdulog_home_t makes a temporary directory holding a log folder and removes the whole
 * tree on destruction. pdulog_write fills a file there and sets its times. pdulog_run forks and
 * execs a program with its output captured in unlinked temporary files; pdulog_run_redirected goes
 * through /bin/sh so that a redirection applies to the program's standard output.
 */
#include "pdulog_gen.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

std::string pdulog_timestamp(time_t t, int usec)
{
    struct tm tm;
    // localtime_r makes the stamp follow the local time zone; tm_year counts from 1900 and tm_mon
    // from 0, hence the corrections. usec is printed zero-padded to six digits: 42 gives
    // ".000042".
    localtime_r(&t, &tm);
    char buf[64];
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%06d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, usec);
    return buf;
}

std::string pdulog_line(const std::string &timestamp, const std::string &body)
{
    char level[16];
    // "%-9s" left-justifies, so "INFO" is followed by five blanks and the body starts in the next
    // column: "stamp INFO     body".
    snprintf(level, sizeof(level), "%-9s", "INFO");
    return timestamp + " " + level + body;
}

std::string pdulog_nameno(const std::string &connector, long instance)
{
    return "(" + connector + "," + std::to_string(instance) + ")";
}

static std::string fields_text(const pdulog_fields_t &fields)
{
    std::string out;
    // Each pair becomes " key:value" in the given order; an empty list adds nothing, so the line
    // ends at datalen.
    for (const auto &f : fields)
        out += " " + f.first + ":" + f.second;
    return out;
}

std::string pdulog_smpp(const std::string &timestamp, const std::string &connector, long instance, bool incoming,
                        uint32_t command_id, const std::string &opname, int status, long seq, int datalen,
                        const pdulog_fields_t &fields)
{
    char op[32];
    // The command id is printed as eight lowercase hex digits: 4 becomes "0x00000004".
    snprintf(op, sizeof(op), "0x%08x", command_id);
    std::string body = pdulog_nameno(connector, instance) + " " + (incoming ? "Read" : "Write") + " op:" + op + " (" +
                       opname + ")" + " status:" + std::to_string(status) + " trn:" + std::to_string(seq) +
                       " datalen:" + std::to_string(datalen) + fields_text(fields);
    return pdulog_line(timestamp, body);
}

std::string pdulog_ucp(const std::string &timestamp, const std::string &connector, long instance, bool incoming, int ot,
                       const std::string &opname, bool result, char ack, int trn, int datalen,
                       const pdulog_fields_t &fields)
{
    std::string header = "trn:" + std::to_string(trn);
    // Only 'A' and 'N' add to the header; any other character leaves just "trn:T". For trn 5 and
    // ack 'A' the header is "trn:5 ACK:A".
    if (ack == 'A')
        header += " ACK:A";
    if (ack == 'N')
        header += " NACK:N";
    // When result is true, "_RESP" is appended to the name inside the parentheses.
    std::string body = pdulog_nameno(connector, instance) + " " + (incoming ? "Read" : "Write") +
                       " op:" + std::to_string(ot) + " (" + opname + (result ? "_RESP" : "") + ") " + header +
                       " datalen:" + std::to_string(datalen) + fields_text(fields);
    return pdulog_line(timestamp, body);
}

std::string pdulog_http_request(const std::string &timestamp, const std::string &connector, long instance,
                                bool incoming, const std::string &method, const std::string &url)
{
    // "%s %s%s%s %s%s": name, blank, direction, " op:" method, blank, empty
    // header part, field part.
    return pdulog_line(timestamp, pdulog_nameno(connector, instance) + " " + (incoming ? "Read" : "Write") +
                                      " op:" + method + " " + "PATH:" + url);
}

std::string pdulog_http_reply(const std::string &timestamp, const std::string &connector, long instance, int status,
                              const std::string &data)
{
    // The header keeps its trailing blank even when data is empty, so a reply without a body ends
    // in "status:200 ".
    std::string header = "status:" + std::to_string(status) + " ";
    std::string fields = data.empty() ? "" : "DATA:" + data;
    return pdulog_line(timestamp, pdulog_nameno(connector, instance) + " Write " + header + fields);
}

std::string pdulog_connected(const std::string &timestamp, const std::string &connector, long instance,
                             const std::string &host, int port)
{
    return pdulog_line(timestamp,
                       pdulog_nameno(connector, instance) + " Connected to " + host + ":" + std::to_string(port));
}

std::string pdulog_incoming(const std::string &timestamp, const std::string &connector, long instance,
                            const std::string &host, int port, const std::string &rest)
{
    // rest follows a blank, so an empty rest leaves a trailing blank.
    return pdulog_line(timestamp, pdulog_nameno(connector, instance) + " Incoming connection from " + host + ":" +
                                      std::to_string(port) + " " + rest);
}

std::string pdulog_disconnected(const std::string &timestamp, const std::string &connector, long instance,
                                const std::string &peer)
{
    return pdulog_line(timestamp, pdulog_nameno(connector, instance) + " Disconnected from " + peer);
}

pdulog_home_t::pdulog_home_t()
{
    // TMPDIR is used when set and non-empty, otherwise /tmp. mkdtemp replaces the XXXXXX in place,
    // which is why the name is copied into a writable, NUL-terminated buffer.
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/pdulog.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = buf.data();
    if (mkdir((dir + "/log").c_str(), 0755) != 0)
        throw std::runtime_error("mkdir log failed");
}

// A nonzero return from remove stops the walk.
static int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

pdulog_home_t::~pdulog_home_t()
{
    if (!dir.empty())
        nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void pdulog_write(const std::string &path, const std::vector<std::string> &lines, time_t mtime)
{
    FILE *fp = fopen(path.c_str(), "w");
    if (!fp)
        throw std::runtime_error("cannot write " + path);
    for (const auto &l : lines) {
        fwrite(l.data(), 1, l.size(), fp);
        fputc('\n', fp);
    }
    fclose(fp);
    // Access and modification times are both set to mtime with zero nanoseconds, after fclose so
    // that no later write changes them again.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

static std::string slurp_fd(int fd)
{
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0)
        out.append(buf, n);
    return out;
}

pdulog_run_t pdulog_run(const std::string &program, const std::vector<std::string> &args, const std::string &home)
{
    // The files are unlinked right away; the open descriptors keep them alive, the child inherits
    // them, and they vanish once both are closed.
    char out_tmpl[] = "/tmp/pdulog_out.XXXXXX";
    char err_tmpl[] = "/tmp/pdulog_err.XXXXXX";
    int out_fd = mkstemp(out_tmpl);
    int err_fd = mkstemp(err_tmpl);
    unlink(out_tmpl);
    unlink(err_tmpl);
    pid_t pid = fork();
    if (pid == 0) {
        // The child's output and errors go to the files, and its input is /dev/null so that the
        // program never waits on the test's input.
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        // With an empty home the environment passes on unchanged.
        if (!home.empty())
            setenv("ZUVDIR", home.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, so program must be a path; if exec fails the child exits
        // with 127 through _exit, which skips the stdio buffers it inherited.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    pdulog_run_t r;
    // A program killed by a signal gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // The child's descriptors share the files' offsets with the parent's, so after its writes they
    // sit at the end and must be rewound before reading.
    lseek(out_fd, 0, SEEK_SET);
    lseek(err_fd, 0, SEEK_SET);
    r.out = slurp_fd(out_fd);
    r.err = slurp_fd(err_fd);
    close(out_fd);
    close(err_fd);
    return r;
}

pdulog_run_t pdulog_run_redirected(const std::string &program, const std::vector<std::string> &args,
                                   const std::string &home, const std::string &redirection)
{
    // With sh -c, the word after the script becomes $0 and the rest $@, so "exec "$0" "$@"
    // >/dev/full" replaces the shell with the program under that redirection; the status is then
    // the program's own, and ZUVDIR reaches it through the shell's environment.
    std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" " + redirection, program};
    sh.insert(sh.end(), args.begin(), args.end());
    return pdulog_run("/bin/sh", sh, home);
}
