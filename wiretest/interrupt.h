// SIGINT, SIGTERM and SIGHUP during a run: the handler only records the
// signal and wakes the waits below; the run then stops its server and ends.
#pragma once

#include <nng/nng.h>
#include <sys/types.h>

// Catches SIGINT, SIGTERM and SIGHUP (one that is ignored on entry stays
// ignored: nohup leaves SIGHUP so).
void interrupt_install(void);
// Gives the three signals their previous handling back.
void interrupt_remove(void);
// The first of the three signals received since interrupt_install, or 0.
int interrupt_signal(void);
// Sleeps ms milliseconds unless a signal comes first; 1 when one came.
int interrupt_sleep_ms(int ms);
// nng_aio_wait for an operation that a signal aborts.
void interrupt_aio_wait(nng_aio *aio);
// Waits until a child has ended, killing it on a signal, and leaves it to be
// reaped: until then its number cannot belong to another process.
void interrupt_child_wait(pid_t pid);
