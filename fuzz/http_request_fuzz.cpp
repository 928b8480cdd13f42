// The HTTP server side over a socket pair: request lines, header blocks,
// the header checks, bodies (plain and chunked), posted forms and JSON,
// authorisation through the suite's hooks and the answers, request after
// request as on a kept-alive connection.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "connector.h"
#include "http.h"

namespace {

constexpr size_t MAX_PEER_BYTES = 64 * 1024;  // fits a socket pair's buffer

void check(bool ok)
{
    if (!ok)
        abort();
}

struct setup_t {
    connector_t *connector;
    setup_t()
    {
        hux_init_options();
        connector = connector_create(slice_t{3, "web"});
        connector->idletimeout = 0;
        connector->xauth = HTTP_XAUTH_BASIC | HTTP_XAUTH_BEARER;
        connector->protocol = PROTOCOL_HTTP;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static setup_t setup;
    if (size > MAX_PEER_BYTES)
        return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    if (size > 0 && send(fds[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    shutdown(fds[1], SHUT_WR);
    // Each step writes at most one answer, far below the pair's buffer:
    // draining between steps keeps every write from waiting for room.
    auto drain = [peer = fds[1]]() {
        char buf[4096];
        while (recv(peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    };

    connectorchild_t *cc = connectorchild_create(setup.connector, 0);
    fd_fb_create(cc->FD, fds[0]);
    http_request_t req;
    http_request_init(&req);
    req.cc = cc;
    for (int i = 0; i < 64; i++) {
        drain();
        int timedout = 0;
        if (http_read_requestline(cc, &req, &timedout) != 0)
            break;
        deadline_t deadline;
        deadline_init(10, &deadline);
        if (http_read_headers(&req, &deadline) != 0)
            break;
        drain();
        if (http_check_headers(&req) != 0) {
            if (!req.willkeepalive)
                break;
            http_request_clear(&req);
            continue;
        }
        drain();
        if (http_readbody(&req, &deadline, cc->FD) != 0)
            break;
        drain();
        check(req.contentlength <= HTTP_MAX_BODY && vbuf_length(&req.data) <= HTTP_MAX_BODY);
        postdata_t pd;
        postdata_init(&pd);
        if (req.request_contenttype == HTTP_CONTENTTYPE_JSON)
            postdata_parse_json(req.data.ptr, vbuf_length(&req.data), postdata_add, &pd);
        else
            postdata_parse(vbuf_tostring(&req.data), postdata_add, &pd);
        vbuf_t user;
        vbuf_init0(&user);
        if (http_authorize(cc, &req, &pd.username, &pd.password, &pd.impersonated, &user, "credits") == 0)
            req.status = HTTP_STATUS_200_OK;
        vbuf_freeptr(&user);
        postdata_destroy(&pd);
        vbuf_append(&req.redirected_to, "/elsewhere");
        if (http_send_response(&req) < 0 || !req.willkeepalive)
            break;
        http_request_clear(&req);
    }
    http_request_destroy(&req);
    // The handle's own reference: dropping it closes the socket, which would
    // otherwise stay open and, some thousand runs on, leave no descriptors.
    fd_fb_release(static_cast<ZUVSocket *>(cc->FD));
    connectorchild_destroy(cc);
    close(fds[1]);
    return 0;
}
