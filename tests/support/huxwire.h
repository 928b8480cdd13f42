// A connection handle on one end of a socket pair; the test plays the HUX
// peer on the other end.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "io.h"

struct HuxWire {
    FaxData *fd = nullptr;
    ZUVSocket *fb = nullptr;
    int peer = -1;

    HuxWire()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            abort();
        fd = fd_create();
        fd_fb_create(fd, sv[0]);
        fb = static_cast<ZUVSocket *>(fd);
        peer = sv[1];
    }
    ~HuxWire()
    {
        fd_fb_release(fb);
        fd_free(fd);
        if (peer >= 0)
            close(peer);
    }
    HuxWire(const HuxWire &) = delete;
    HuxWire &operator=(const HuxWire &) = delete;

    void send(const std::string &bytes) const
    {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The bytes, as far as the socket takes them (none once the handle's
    // side has ended the connection).
    void offer(const std::string &bytes) const
    {
        if (!bytes.empty())
            (void)!::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void hangup() const { shutdown(peer, SHUT_WR); }
    // Whatever the handle wrote so far.
    std::string received() const
    {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = recv(peer, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
};
