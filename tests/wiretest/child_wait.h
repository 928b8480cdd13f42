// Waiting for a child process in the tests, with a bound that only a relapse
// reaches: a hang fails the test instead of holding the suite.
#pragma once

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// Waits up to ms milliseconds for child pid to end and gives its wait
// status; false when it had not ended by then and was killed (SIGKILL).
inline bool wait_child(pid_t pid, int ms, int *status)
{
    for (int i = 0; i < ms / 10; i++) {
        if (waitpid(pid, status, WNOHANG) == pid)
            return true;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}
