// A connection of a connector whose socket is one end of a socketpair; the
// test plays the peer on the other end.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "connector.h"
#include "io.h"

// Owns the connector, its one child and the test's end of the pair; copying is deleted so that the
// destructor's release, free and close run once per wire.
struct CtWire {
    connector_t *c;
    connectorchild_t *cc;
    int peer = -1;

    explicit CtWire(protocol_t protocol = PROTOCOL_SMPP, int interfaceversion = 34)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            abort();
        c = connector_create(slice_t{4, "smsc"});
        c->protocol = protocol;
        c->interfaceversion = interfaceversion;
        cc = connector_createchild(c);
        // The child gets the same interfaceversion as the connector, both from the one constructor
        // argument.
        cc->interfaceversion = interfaceversion;
        fd_fb_create(cc->FD, sv[0]);
        peer = sv[1];
    }
    ~CtWire()
    {
        fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
        connector_free(c);
        if (peer >= 0)
            close(peer);
    }
    CtWire(const CtWire &) = delete;
    CtWire &operator=(const CtWire &) = delete;

    void send(const std::string &bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            // A short write goes round again for the rest; a failed or zero-length write returns
            // with the rest unsent and reports nothing.
            ssize_t n = write(peer, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    // Everything the engine wrote so far (waits briefly for the first byte).
    std::string received(int timeout_ms = 2000) const
    {
        std::string out;
        char buf[65536];
        struct timeval tv {
            // Splits milliseconds into seconds and microseconds, e.g. 2500 ms gives {2, 500000}.
            timeout_ms / 1000, (timeout_ms % 1000) * 1000
        };
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n = read(peer, buf, sizeof buf);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
        struct timeval shortwait {
            0, 50000
        };
        // After the first bytes, 50 ms with nothing new ends the collection, so bytes the engine
        // writes later are left for the next call.
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &shortwait, sizeof shortwait);
        while ((n = read(peer, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    void close_peer()
    {
        close(peer);
        // Set to -1 so the destructor does not close the descriptor a second time.
        peer = -1;
    }
};
