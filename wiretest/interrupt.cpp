// SIGINT, SIGTERM and SIGHUP during a run. The handler records the signal
// and writes a byte into a pipe that is never read: once readable it stays
// so, and every sleep polls it. Waits that cannot poll it (an I/O handle, a
// child) register what they wait for, and a watcher thread woken by the pipe
// ends that wait.
#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "instance.h"

#include <nng/supplemental/util/platform.h>

namespace {

// Written by the handler on any thread: it must be free of locks.
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);
int wake_fds[2] = {-1, -1};
pid_t owner = 0;
struct sigaction previous_int, previous_term, previous_hup;
bool installed = false;  // read and written by the main thread only
std::thread watcher;

// What the main thread waits for now; the watcher ends it.
std::mutex waits_lock;
nng_aio *waiting_aio = nullptr;
pid_t waiting_child = 0;

void interrupt_handler(int sig)
{
    // A child between fork and exec: as if no handler were set.
    if (getpid() != owner) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    int saved = errno;
    int none = 0;
    received.compare_exchange_strong(none, sig);
    char byte = 1;
    // A full pipe is readable already.
    if (write(wake_fds[1], &byte, 1) < 0) {
    }
    errno = saved;
}

void interrupt_end_waits(void)
{
    std::lock_guard<std::mutex> guard(waits_lock);
    if (received.load() == 0)
        return;
    if (waiting_aio != nullptr)
        nng_aio_abort(waiting_aio, NNG_ECANCELED);
    if (waiting_child > 0)
        kill(waiting_child, SIGKILL);
}

// Once woken there is nothing left to watch: later waits see the signal
// when they register.
void interrupt_watch(void)
{
    pollfd p{wake_fds[0], POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    interrupt_end_waits();
}

void interrupt_catch(int sig, struct sigaction *previous)
{
    struct sigaction sa {};
    sa.sa_handler = interrupt_handler;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    // Only the waits here look at the signal; every other call goes on.
    sa.sa_flags = SA_RESTART;
    sigaction(sig, nullptr, previous);
    if (previous->sa_handler != SIG_IGN)
        sigaction(sig, &sa, nullptr);
}

}  // namespace

void interrupt_install(void)
{
    if (installed)
        return;
    // The pipe lives as long as the process: a handler still running on
    // another thread during interrupt_remove may write to it.
    if (wake_fds[0] < 0 && pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_fds[0] = wake_fds[1] = -1;
        return;
    }
    char drain[64];
    while (read(wake_fds[0], drain, sizeof drain) > 0) {
    }
    received = 0;
    owner = getpid();
    watcher = std::thread(interrupt_watch);
    interrupt_catch(SIGINT, &previous_int);
    interrupt_catch(SIGTERM, &previous_term);
    interrupt_catch(SIGHUP, &previous_hup);
    installed = true;
}

void interrupt_remove(void)
{
    if (!installed)
        return;
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    sigaction(SIGHUP, &previous_hup, nullptr);
    installed = false;
    // Wakes the watcher when no signal did.
    char byte = 0;
    if (write(wake_fds[1], &byte, 1) < 0) {
    }
    watcher.join();
}

int interrupt_signal(void) { return received.load(); }

int interrupt_sleep_ms(int ms)
{
    if (!installed) {
        nng_msleep(static_cast<nng_duration>(ms));
        return 0;
    }
    int64_t deadline = wiretest_now_ms() + ms;
    pollfd p{wake_fds[0], POLLIN, 0};
    for (int64_t left = ms; left > 0 && received.load() == 0; left = deadline - wiretest_now_ms()) {
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            nng_msleep(static_cast<nng_duration>(left));
            break;
        }
    }
    return received.load() != 0 ? 1 : 0;
}

void interrupt_aio_wait(nng_aio *aio)
{
    {
        std::lock_guard<std::mutex> guard(waits_lock);
        waiting_aio = aio;
        // A signal before the registration found nothing to abort.
        if (received.load() != 0)
            nng_aio_abort(aio, NNG_ECANCELED);
    }
    nng_aio_wait(aio);
    std::lock_guard<std::mutex> guard(waits_lock);
    waiting_aio = nullptr;
}

void interrupt_child_wait(pid_t pid)
{
    {
        std::lock_guard<std::mutex> guard(waits_lock);
        waiting_child = pid;
        if (received.load() != 0)
            kill(pid, SIGKILL);
    }
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> guard(waits_lock);
    waiting_child = 0;
}
