// zuvsink's dialogs (frame readers, body parsers, reply queue) fed through a
// socket pair; the writer then sends what is due, in the same thread. The
// first byte picks the dialog and the receipt / SAT reply settings.
#include <csignal>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

#include "list.h"
#include "tcp.h"
#include "zuvsink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zuvsink;
    static const bool ready = [] {
        signal(SIGPIPE, SIG_IGN);
        list_add_registrar(LISTTYPE_AVL_QUILL, avl_quill_register);
        set_defaults();
        return true;
    }();
    (void)ready;
    // Whole input fits the socket buffer, so one write hands it all over.
    if (size < 1 || size > 64 * 1024)
        return 0;
    static const dialog_func_t dialogs[] = {smpp_dialog, ucp_dialog, cimd2_dialog, smtp_dialog, http_dialog};
    uint8_t sel = data[0];
    dialog_func_t func = dialogs[sel % 5];
    dlr = (sel & 0x08) != 0;
    satreply = (sel & 0x10) != 0;
    dlr_skip = (sel >> 5) & 1;
    exitall = 0;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    int bufsize = 256 * 1024;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &bufsize, sizeof(bufsize));
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof(bufsize));
    if (write(sv[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    close(sv[1]);  // the dialog sees the end of input, never a time-out

    tcp_set_nonblocking(sv[0], nullptr);  // as the program's connections
    FaxData *handle = fd_create();
    fd_fb_create(handle, sv[0]);
    ZUVSocket *fb = fd_fb_get(handle);
    sink_t listener;
    mutex_init(&listener.lock);
    listener.func = func;
    sink_t conn;
    sink_connection_init(&conn, &listener, fb);
    func(&conn);
    // No thread: the writer runs once the dialog is over and stops when
    // nothing more is due (its writes fail, the peer is gone).
    sink_flush(&conn);
    conn.done = 1;
    writer_worker(&conn);
    sink_connection_free(&conn);
    fd_fb_release(fb);
    fd_fb_release(static_cast<ZUVSocket *>(handle));
    fd_free(handle);
    mutex_destroy(&listener.lock);
    return 0;
}
