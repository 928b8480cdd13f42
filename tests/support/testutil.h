// Small helpers shared by the unit tests: an owned vbuf, byte strings, whole
// files, a saved time zone, the moment the two wall clocks disagree, a
// port that refuses connections, threads seen asleep and the bound on
// waiting for what is due at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "vbuftype.h"

// How long a test waits for what comes at once when all is well: an answer
// on its way, a peer's close, a line a peer logs, a process's start or end.
// Only a fault takes this long; a loaded machine or the sanitizers can take
// seconds, so the bound stops a hang and never measures the program.
constexpr int HANG_GUARD_MS = 60000;

// Waits until pred() holds, looking every `every` (a few milliseconds unless
// a look costs more); false when it still does not once limit has passed.
bool eventually(const std::function<bool()> &pred,
                std::chrono::milliseconds limit = std::chrono::milliseconds(HANG_GUARD_MS),
                std::chrono::milliseconds every = std::chrono::milliseconds(2));

// Whether child process pid has ended; it is left for its owner to reap, so
// that a peer's end can cut a wait short.
bool child_ended(pid_t pid);

// A vbuf_t that frees itself; str() is its contents.
struct Buf {
    vbuf_t v;
    Buf() { vbuf_init0(&v); }
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    ~Buf() { vbuf_freeptr(&v); }
    std::string str() const { return std::string(vbuf_tostring(&v), vbuf_length(&v)); }
};

// The bytes of list, each cut to a char.
std::string bytes(std::initializer_list<int> list);

// The whole file (empty when it cannot be read).
std::string read_file(const std::filesystem::path &path);
// Replaces the file with text.
void write_file(const std::filesystem::path &path, const std::string &text);

// TZ as it was at construction; restore() (or the end of the scope) puts it
// back and re-reads the zone.
class SavedZone {
public:
    SavedZone();
    SavedZone(const SavedZone &) = delete;
    SavedZone &operator=(const SavedZone &) = delete;
    ~SavedZone() { restore(); }
    void restore();
    // Sets TZ (a POSIX zone string needs no zone files) and re-reads it.
    static void set(const char *tz);

private:
    std::string saved_;
    bool had_ = false;
};

// The log lines of level 0 to 3 captured since log_capture(); capturing stops
// until log_capture() is called again.
std::vector<std::string> captured_log_lines();

// Returns at a moment when time(), which reads the kernel's coarse clock,
// still shows the previous second while the fine real-time clock (what
// clock_gettime and gettimeofday read) has moved on: where a comparison
// across the two goes wrong. Gives up after a few seconds where the two
// never differ.
void wait_until_time_lags();

// A loopback TCP port that refuses connections while the object lives: a
// socket holds it bound and never listens, so no one else can listen on it
// (a port found free and let go may be taken by another test at once).
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// One thread of a process as /proc shows it. `blocked` counts the times it
// went to sleep (voluntary context switches), so a sleeping thread that is
// woken adds one only once it sleeps again.
struct ThreadLook {
    bool asleep = false;    // state S
    long call = -1;         // the system call it sleeps in, else -1
    unsigned long arg = 0;  // that call's first argument
    long blocked = -1;      // -1 once the thread has gone
};
ThreadLook look_at_thread(pid_t pid, pid_t tid);

// The blocked counts of threads tids of process pid, each taken once that
// thread truly sleeps where `there` says (by default anywhere): seen asleep
// there between two readings of its count a moment apart that agree. A
// thread on its way into its wait is thus never counted as in it (it adds
// one when it gets there, which would pass for a wake-up). Empty when they
// do not all get there within `limit`.
std::vector<long> blocked_counts_once_asleep(pid_t pid, const std::vector<pid_t> &tids,
                                             const std::function<bool(const ThreadLook &)> &there = {},
                                             std::chrono::milliseconds limit = std::chrono::seconds(20));
// The same for one thread: -1 when it does not get there.
long blocked_count_once_asleep(pid_t pid, pid_t tid, const std::function<bool(const ThreadLook &)> &there = {});
// The threads of process pid.
std::vector<pid_t> threads_of(pid_t pid);
// Whether the thread sleeps in poll or ppoll (a wait for input).
bool in_poll(const ThreadLook &t);
// Waits until thread tid of this process, once seen asleep in a wait that
// `there` names, is past that wait: it went to sleep again, or it still
// sleeps in it `ms` later. False when it never got there.
bool wait_out_a_wait(pid_t tid, std::chrono::milliseconds ms, const std::function<bool(const ThreadLook &)> &there);
