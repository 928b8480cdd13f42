// SIGINT, SIGTERM and SIGHUP to a run: each kind of wait ends on the signal,
// whether the signal came before the wait began or while it went on, rather
// than running its course; a child between fork and exec is not the run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child_wait.h"
#include "instance.h"
#include "interrupt.h"

#include <nng/supplemental/util/platform.h>

namespace {

// Long beside anything a loaded machine takes to answer a signal: a wait
// that ran its course is told from one ended by the signal without a
// tighter limit.
constexpr int LONG_MS = 60000;

struct Interrupt : ::testing::Test {
    void TearDown() override { interrupt_remove(); }
};

// Each wait, long unless a signal ends it; true when it was ended.
struct wait_case_t {
    const char *name;
    bool (*wait)(void);
};

bool sleep_ended(void) { return interrupt_sleep_ms(LONG_MS) == 1; }

bool aio_ended(void)
{
    nng_aio *aio = nullptr;
    if (nng_aio_alloc(&aio, nullptr, nullptr) != 0)
        return false;
    nng_sleep_aio(LONG_MS, aio);
    interrupt_aio_wait(aio);
    int rc = nng_aio_result(aio);
    nng_aio_free(aio);
    return rc == NNG_ECANCELED;
}

bool child_ended(void)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", "sleep", std::to_string(LONG_MS / 1000).c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    interrupt_child_wait(pid);
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

const wait_case_t waits[] = {{"sleep", sleep_ended}, {"aio", aio_ended}, {"child", child_ended}};

TEST_F(Interrupt, EveryWaitEndsOnASignalBeforeOrDuringIt)
{
    for (const auto &w : waits) {
        for (bool during : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (during ? " during" : " before"));
            interrupt_install();
            // To the process, as kill(1) sends it: any thread may take it.
            std::thread sender([during] {
                if (during)
                    nng_msleep(200);
                kill(getpid(), SIGTERM);
            });
            if (!during) {
                sender.join();
                while (interrupt_signal() == 0)
                    nng_msleep(1);
            }
            int64_t start = wiretest_now_ms();
            EXPECT_TRUE(w.wait());
            EXPECT_LT(wiretest_now_ms() - start, LONG_MS);
            EXPECT_EQ(interrupt_signal(), SIGTERM);
            if (during)
                sender.join();
            interrupt_remove();
        }
    }
}

TEST_F(Interrupt, WithoutASignalTheWaitsRunTheirCourse)
{
    interrupt_install();
    int64_t start = wiretest_now_ms();
    EXPECT_EQ(interrupt_sleep_ms(300), 0);
    EXPECT_GE(wiretest_now_ms() - start, 300);
    nng_aio *aio = nullptr;
    ASSERT_EQ(nng_aio_alloc(&aio, nullptr, nullptr), 0);
    nng_sleep_aio(100, aio);
    interrupt_aio_wait(aio);
    EXPECT_EQ(nng_aio_result(aio), 0);
    nng_aio_free(aio);
    pid_t pid = fork();
    if (pid == 0)
        _exit(3);
    interrupt_child_wait(pid);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_EQ(interrupt_signal(), 0);
}

TEST_F(Interrupt, TheFirstSignalCounts)
{
    interrupt_install();
    raise(SIGINT);
    raise(SIGTERM);
    EXPECT_EQ(interrupt_signal(), SIGINT);
}

void own_term_handler(int) {}

// A hang-up (a closed terminal, a dropped session) is taken as the other
// two are: recorded, and the handling the run found given back at its end.
TEST_F(Interrupt, EachSignalIsRecordedAndItsHandlingGivenBack)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        struct sigaction own {
        }, before{}, now{};
        own.sa_handler = own_term_handler;
        sigaction(sig, &own, &before);
        interrupt_install();
        raise(sig);
        EXPECT_EQ(interrupt_signal(), sig);
        interrupt_remove();
        sigaction(sig, &before, &now);
        EXPECT_EQ(now.sa_handler, own_term_handler);
    }
}

TEST_F(Interrupt, IgnoredStaysIgnoredAndTheOldHandlingComesBack)
{
    struct sigaction ignore {
    }, own{}, before_int{}, before_term{};
    ignore.sa_handler = SIG_IGN;
    own.sa_handler = own_term_handler;
    struct sigaction before_hup {};
    sigaction(SIGINT, &ignore, &before_int);
    sigaction(SIGTERM, &own, &before_term);
    sigaction(SIGHUP, &ignore, &before_hup);  // as nohup leaves it
    interrupt_install();
    raise(SIGINT);
    raise(SIGHUP);
    EXPECT_EQ(interrupt_signal(), 0);
    interrupt_remove();
    struct sigaction now_int {
    }, now_term{}, now_hup{};
    sigaction(SIGINT, &before_int, &now_int);
    sigaction(SIGTERM, &before_term, &now_term);
    sigaction(SIGHUP, &before_hup, &now_hup);
    EXPECT_EQ(now_int.sa_handler, SIG_IGN);
    EXPECT_EQ(now_term.sa_handler, own_term_handler);
    EXPECT_EQ(now_hup.sa_handler, SIG_IGN);
}

// A child between fork and exec has the run's handler and its wake-up pipe:
// a signal to it ends it as if no handler were set, and neither records a
// signal for the run nor wakes the run's waits (a later signal to the run
// still ends them).
TEST_F(Interrupt, AChildBeforeExecDiesOfTheSignal)
{
    interrupt_install();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        pause();
        _exit(0);
    }
    kill(pid, SIGTERM);
    int status = 0;
    // Bounded: a child that took the signal for the run may pause for good.
    EXPECT_TRUE(wait_child(pid, LONG_MS, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_EQ(interrupt_signal(), 0);
    std::thread sender([] {
        nng_msleep(200);
        kill(getpid(), SIGINT);
    });
    int64_t start = wiretest_now_ms();
    EXPECT_TRUE(aio_ended());
    EXPECT_LT(wiretest_now_ms() - start, LONG_MS);
    sender.join();
    EXPECT_EQ(interrupt_signal(), SIGINT);
}

}  // namespace
