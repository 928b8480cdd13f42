/*
 * Implements the shared test helpers: deadline polling, exit checks that leave a child unreaped,
 * byte and file helpers, TZ save and restore, captured log lines, a wait for the two wall clocks
 * to disagree, and a loopback port held bound but never listening. The /proc helpers build on each
 * other. look_at_thread reads a thread's state, system call and voluntary switch count.
 * blocked_counts_once_asleep polls that until each thread's count holds still while it sleeps
 * where wanted. wait_out_a_wait uses the settled count to tell whether the thread has left that
 * wait.
 */
#include "testutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "log.h"
#include "pbuf.h"

// pred is checked before the deadline test and again after every sleep, so it runs at least once
// even with a zero limit. It is looked at once more after the limit passes before false is
// returned.
bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit, std::chrono::milliseconds every)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

bool child_ended(pid_t pid)
{
    siginfo_t info{};
    // WNOHANG returns at once and WNOWAIT leaves the child waitable for its owner. While the child
    // still runs, waitid returns 0 with si_pid left at the zero it was initialised to, which is
    // why si_pid is compared.
    return pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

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
    // Opening truncates any previous content; a file that cannot be opened is skipped without any
    // report.
    std::ofstream(path, std::ios::binary) << text;
}

SavedZone::SavedZone()
{
    // A null getenv means TZ was unset, so restore later unsets it rather than setting it to some
    // value.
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
    // tzset makes the C library re-read TZ; without it, local-time conversions keep the zone
    // loaded earlier.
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
    // The pbuf of captured lines belongs to this function; each line is copied into a string
    // before it is freed.
    pbuf_t *lines = log_get_captured();
    for (int i = 0; i < pbuf_size(lines); i++)
        out.emplace_back(static_cast<const char *>(pbuf_getat(lines, i)));
    pbuf_free(lines);
    return out;
}

// Each try naps until about 10 ms before the next second when more than 20 ms remain, then spins
// on the fine clock. For example, at 12.300 s it naps 690 ms to 12.990 s and spins from there.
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
            // The lag: the fine clock already shows the new second while time() still returns the
            // old one.
            if (now.tv_sec > time(nullptr))
                return;
        } while (now.tv_sec == next - 1 || (now.tv_sec == next && now.tv_nsec < 50000000L));
    }
}

RefusingPort::RefusingPort()
{
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads. listen is
    // never called, so connections to it are refused. If any step fails, port_ stays 0.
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

ThreadLook look_at_thread(pid_t pid, pid_t tid)
{
    ThreadLook look;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/";
    // The state follows the command name, which may hold spaces and ')'.
    std::string stat = read_file(dir + "stat");
    // rfind finds the last ')', which ends the command name even when the name holds ')'. ") S"
    // then means interruptible sleep.
    size_t end = stat.rfind(')');
    look.asleep = end != std::string::npos && stat.compare(end, 3, ") S") == 0;
    // "running", or the call's number and arguments (readable for this
    // process's threads and a child's).
    std::istringstream call(read_file(dir + "syscall"));
    std::string arg;
    // The first token is the call number and the second is its first argument in hex. "running"
    // fails to parse as a number, so call becomes -1.
    if (call >> look.call >> arg)
        look.arg = std::stoul(arg, nullptr, 16);
    else
        look.call = -1;
    // Read last: the sleep seen above is counted in it.
    std::ifstream status(dir + "status");
    std::string key;
    // Scans whitespace-separated tokens for the voluntary-switch key; a vanished thread leaves
    // blocked at -1.
    while (status >> key) {
        if (key == "voluntary_ctxt_switches:") {
            status >> look.blocked;
            break;
        }
    }
    return look;
}

// Each round reads every unsettled thread's count, waits 10 ms, then looks again. A thread settles
// when it is seen asleep where `there` says and its count is unchanged. For example, readings of
// 41 then 41 settle at 41, while 41 then 42 mean it was still on its way in, so it is tried next
// round.
std::vector<long> blocked_counts_once_asleep(pid_t pid, const std::vector<pid_t> &tids,
                                             const std::function<bool(const ThreadLook &)> &there,
                                             std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    std::vector<long> counts(tids.size(), -1);
    size_t settled = 0;
    while (settled < tids.size()) {
        if (std::chrono::steady_clock::now() > end)
            return {};
        std::vector<long> first(tids.size(), -1);
        for (size_t i = 0; i < tids.size(); i++)
            if (counts[i] < 0)
                first[i] = look_at_thread(pid, tids[i]).blocked;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (size_t i = 0; i < tids.size(); i++) {
            // A thread gone at the first read has first at -1 and can never settle, so the call
            // ends empty at the deadline.
            if (counts[i] >= 0 || first[i] < 0)
                continue;
            ThreadLook now = look_at_thread(pid, tids[i]);
            if (now.asleep && (!there || there(now)) && now.blocked == first[i]) {
                counts[i] = now.blocked;
                settled++;
            }
        }
    }
    return counts;
}

long blocked_count_once_asleep(pid_t pid, pid_t tid, const std::function<bool(const ThreadLook &)> &there)
{
    std::vector<long> counts = blocked_counts_once_asleep(pid, {tid}, there);
    return counts.empty() ? -1 : counts[0];
}

std::vector<pid_t> threads_of(pid_t pid)
{
    std::vector<pid_t> tids;
    std::error_code ec;
    // Passing an error_code makes a missing process yield an empty list instead of throwing; each
    // directory name is a thread id.
    for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        tids.push_back(static_cast<pid_t>(std::stol(e.path().filename().string())));
    return tids;
}

bool in_poll(const ThreadLook &t) { return t.call == SYS_poll || t.call == SYS_ppoll; }

// Once the settled count is known, this polls every 2 ms. A changed count means the thread woke
// and slept again, so it is past the wait. After ms have passed, it also returns true while the
// thread still sleeps in the `there` wait.
bool wait_out_a_wait(pid_t tid, std::chrono::milliseconds ms, const std::function<bool(const ThreadLook &)> &there)
{
    long waited = blocked_count_once_asleep(getpid(), tid, there);
    if (waited < 0)
        return false;
    const auto until = std::chrono::steady_clock::now() + ms;
    for (;;) {
        ThreadLook t = look_at_thread(getpid(), tid);
        // The count, read after the state, unchanged: the same sleep.
        if (t.blocked != waited || (std::chrono::steady_clock::now() > until && t.asleep && there(t)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
