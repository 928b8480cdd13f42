// zuvsink: start-up, listener threads, and the wait for a client's "exit".
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "list.h"
#include "tcp.h"
#include "util.h"
#include "version.h"
#include "zuvsink.h"

using namespace zuvsink;

int main(int argc, char **argv)
{
    program_start("zuvsink", 1);
    pthread_attr_init(&thread_attr);
    pthread_attr_setstacksize(&thread_attr, 512 * 1024);
    signal(SIGPIPE, SIG_IGN);

    set_defaults();
    get_options(argc, argv);

    if (!dialog) {
        version_info2("ZUVSINK", "2.2.0");
        fprintf(stderr, "%s: Missing protocol. Please use: \"--protocol [smtp|smpp|ucp|cimd2|http]\"\n", argv[0]);
        fputs("\nUse --help to see options.\n\n", stdout);
        return close_stdout_failing(1);
    }
    if (!quiet)
        version_info2("ZUVSINK", "2.2.0");

    fdinfo_t listeners = {0, nullptr};
    if (tcp_make_listener("0.0.0.0", &port, &listeners) != 0 || listeners.nfd < 1) {
        fprintf(stderr, "%s: Could not open listener on port %s\n", argv[0], vbuf_notnull(&port));
        return close_stdout_failing(1);
    }
    fd = listeners.fds[0];

    list_add_registrar(LISTTYPE_AVL_QUILL, avl_quill_register);
    lock = mutex_create();
    mutex_lock(lock);

    if (!quiet)
        printf("%s: Starting %d threads on port %s\n", argv[0], nthreads, vbuf_notnull(&port));
    // Seen at once by whoever waits for the sink to serve; a failure's cause
    // is kept for the check at exit, which finds nothing left to write.
    flush_stdout();

    // Listener records live until the process ends: the exit below does not
    // wait for their threads.
    for (int i = 0; i < nthreads; i++) {
        sink_t *listener = new sink_t;
        listener->threadno = i;
        listener->func = dialog;
        mutex_init(&listener->lock);
        pthread_t thread;
        if (pthread_create(&thread, &thread_attr, listen_for_mail, listener) != 0) {
            fprintf(stderr, "%s: Could not create thread no %d\n", argv[0], i);
            mutex_destroy(&listener->lock);
            delete listener;
            break;
        }
        pthread_detach(thread);
    }
    mutex_unlock(lock);

    while (!exitall.load())
        sleep(1);
    if (!quiet)
        fputs("Got a signal to exit everything.\n", stderr);
    sleep(1);
    // Only this thread writes to standard output: its start-up lines.
    int status = close_stdout_failing(0);
    fflush(stderr);
    // Other threads may still be inside a dialog: end without running
    // destructors or exit handlers under them.
    _exit(status);
}
