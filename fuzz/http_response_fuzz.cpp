// Responses read by the HTTP client (status line, header block through
// rfc822_readheaders, cookies, plain, chunked and read-to-close bodies),
// fed through a socket pair: as many as the input holds, as on a
// kept-alive connection.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "connector.h"
#include "http.h"
#include "url.h"

namespace {

constexpr size_t MAX_PEER_BYTES = 64 * 1024;  // fits a socket pair's buffer

void check(bool ok)
{
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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

    static connector_t *connector = nullptr;
    static connectorchild_t *cc = nullptr;
    if (connector == nullptr) {
        connector = connector_create(slice_t{6, "client"});
        connector->full_url = url_create("http://www.example.org/");
        vbuf_append(&connector->url, "/path/file");
        cc = connector_createchild(connector);
    }
    FaxData *fd = fd_create();
    fd_fb_create(fd, fds[0]);
    cookiejar_t *jar = cookiejar_create();
    for (int i = 0; i < 64; i++) {
        http_response_t res;
        http_response_init(&res);
        deadline_t deadline;
        deadline_init(10, &deadline);
        http_read_reqresponse(cc, fd, &res, &deadline, jar);
        check(vbuf_length(&res.data) <= HTTP_MAX_BODY);
        check(res.data_slice.len == 0 || res.data_slice.len == static_cast<uint32_t>(vbuf_length(&res.data)));
        int status = res.status;
        http_logpdu_response(cc, &res);
        http_response_destroy(&res);
        if (status < 0)
            break;
    }
    cookiejar_free(jar);
    // The handle's own reference: dropping it closes the socket, which would
    // otherwise stay open and, some thousand runs on, leave no descriptors.
    fd_fb_release(static_cast<ZUVSocket *>(fd));
    fd_free(fd);
    close(fds[1]);
    return 0;
}
