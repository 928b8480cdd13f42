// HTTP server side: a small server built on the toolkit's reading,
// authorisation, posted-data and answering functions, with the hooks double
// for log-in, bearer tokens, credit and connector groups, answers curl and
// Python's http.client (http_server_clients.py).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connector.h"
#include "http.h"
#include "http_testkit.h"
#include "matcher.h"
#include "testhooks.h"
#include "testutil.h"
#include "util.h"

namespace {

using httpkit::run;

// Copies exactly vbuf_length bytes, so the buffer need not be zero-terminated and any zero bytes
// inside it are kept.
std::string text(const vbuf_t *v) { return std::string(vbuf_notnull(v), vbuf_length(v)); }

// Appends one "key=value\n" record. For example, line(out, "size", "5") appends "size=5\n". The
// tests look for these exact records or compare whole answers made of them.
void line(vbuf_t *out, const std::string &key, const std::string &value)
{
    std::string l = key + "=" + value + "\n";
    vbuf_append2(out, l.data(), static_cast<int>(l.size()));
}

// Writes in a fixed order: msgtype, each destination in list order, message, source, then each
// entry. The curl test compares the whole answer with EXPECT_EQ, so reordering these lines changes
// its expected text.
void dump_postdata(const postdata_t *pd, vbuf_t *out)
{
    line(out, "msgtype", std::to_string(pd->msgtype));
    for (int i = 0; i < pbuf_size(&pd->dests); i++)
        line(out, "dest", text(static_cast<const vbuf_t *>(pbuf_getat(&pd->dests, i))));
    line(out, "message", text(&pd->message));
    line(out, "source", text(&pd->sourceaddr));
    for (int i = 0; i < pbuf_size(&pd->entries); i++) {
        auto *e = static_cast<const pdentry_t *>(pbuf_getat(&pd->entries, i));
        // An entry with a known key is printed under that key's keyword; otherwise it is printed
        // under the raw name it arrived with.
        line(out, "entry",
             (e->key != nullptr ? std::string(e->key->keyword) : text(&e->keyname)) + ":" + text(&e->value));
    }
}

// The connector group callback: a double's group as the toolkit's JSON.
void group_json(void *group, void *arg)
{
    auto *g = static_cast<const testhooks::group_t *>(group);
    auto *out = static_cast<vbuf_t *>(arg);
    // The temporary connectors and items rebuild the double's group in the shape
    // http_group_as_json takes. The connectors are freed after the JSON is written, so they live
    // only for this call.
    pbuf_t *members = pbuf_create(4, 0, nullptr);
    std::vector<connector_t *> connectors;
    for (auto &m : g->members) {
        // Built from the member name's size and bytes, so names holding quotes or backslashes (as
        // in SetUp) pass through unchanged.
        connector_t *c = connector_create(slice_t{static_cast<uint32_t>(m.first.size()), m.first.data()});
        connectors.push_back(c);
        auto *item = static_cast<connectoritem_t *>(log_calloc(1, sizeof(connectoritem_t), "test"));
        item->weight = m.second;
        item->connector = c;
        pbuf_append(members, item);
    }
    // The group name is copied into a vbuf because http_group_as_json takes the name in that form.
    vbuf_t name;
    vbuf_init0(&name);
    vbuf_append(&name, g->name.c_str());
    http_group_as_json(&name, members, out);
    vbuf_freeptr(&name);
    pbuf_free(members);
    for (connector_t *c : connectors)
        connector_free(c);
}

std::string query_value(const std::string &url, const std::string &key)
{
    // Takes the first place where "key=" occurs anywhere in the URL. If it is absent the result is
    // empty.
    size_t at = url.find(key + "=");
    if (at == std::string::npos)
        return "";
    // The value runs from after the '=' to the next '&' or the end. It is then unescaped in place
    // and cut to the returned length. For example, "/redirect?to=%2Fa&x=1" gives "/a".
    std::string v = url.substr(at + key.size() + 1);
    v = v.substr(0, v.find('&'));
    int n = unescape_url(v.data(), static_cast<int>(v.size()));
    v.resize(static_cast<size_t>(n));
    return v;
}

// What the test server answers, by path.
void handle(connectorchild_t *cc, http_request_t *req, int conn_no)
{
    const std::string url = text(&req->url);
    // Dispatch uses the path without its query, while /echo reports the full URL with the query.
    const std::string path = url.substr(0, url.find('?'));
    // Every answer starts as 200 text, and each branch below only overrides what differs. The body
    // is collected in statustext.
    req->status = HTTP_STATUS_200_OK;
    req->response_contenttype = HTTP_CONTENTTYPE_TEXT;
    vbuf_t *out = &req->statustext;
    if (path == "/echo") {
        line(out, "method", std::to_string(req->nmethod));
        line(out, "url", url);
        line(out, "host", text(&req->host));
        line(out, "protocol", std::to_string(req->protocol));
        line(out, "remote_host", text(&req->remote_host));
        line(out, "remote_port", text(&req->remote_port));
        line(out, "data", text(&req->data));
        // conn is the server's accept count for this connection, so two requests showing the same
        // number shared one connection.
        line(out, "conn", std::to_string(conn_no));
    } else if (path == "/size") {
        line(out, "size", std::to_string(vbuf_length(&req->data)));
    } else if (path == "/form" || path == "/json") {
        postdata_t pd;
        postdata_init(&pd);
        // postdata_parse signals success with 1, while postdata_parse_json is taken as true or
        // false. A failed parse answers 400 with no body lines.
        bool ok = path == "/form" ? postdata_parse(vbuf_tostring(&req->data), postdata_add, &pd) == 1
                                  : postdata_parse_json(req->data.ptr, vbuf_length(&req->data), postdata_add, &pd);
        if (ok) {
            dump_postdata(&pd, out);
            line(out, "contenttype", std::to_string(req->request_contenttype));
            line(out, "charset", std::to_string(req->charset));
        } else {
            req->status = HTTP_STATUS_400_BADREQUEST;
        }
        // Reached on both outcomes, so the parsed fields are released whether or not the answer
        // was 400.
        postdata_destroy(&pd);
    } else if (path == "/auth") {
        postdata_t pd;
        postdata_init(&pd);
        // Only form-urlencoded bodies are parsed, so credentials can come from form fields. For
        // any other body the username, password and impersonation fields stay as initialised.
        if (req->request_contenttype == HTTP_CONTENTTYPE_FORMURLENCODED)
            postdata_parse(vbuf_tostring(&req->data), postdata_add, &pd);
        vbuf_t user;
        vbuf_init0(&user);
        // A nonzero result only writes "denied" here. The refusal status and prompt are set by
        // http_authorize itself, as BearerRefusedWhenTheHookSetsNothing checks, and as the 401
        // lines in CurlErrorBodies show.
        int code = http_authorize(cc, req, &pd.username, &pd.password, &pd.impersonated, &user, "credits");
        if (code == 0)
            line(out, "user", text(&user));
        else
            vbuf_append(out, "denied\n");
        vbuf_freeptr(&user);
        postdata_destroy(&pd);
    } else if (path == "/groups") {
        req->response_contenttype = HTTP_CONTENTTYPE_JSON;
        // The callback appends one entry per group after this brace, each ending in a comma as
        // GroupJson shows. json_close then finishes the object.
        vbuf_append(out, "{");
        connectorgroup_foreach(group_json, out);
        json_close(out, " ");
    } else if (path == "/cookie") {
        // A request without cookies may have no jar, which counts as zero cookies.
        int n = req->jar != nullptr ? pbuf_size(req->jar->cookies) : 0;
        for (int i = 0; i < n; i++) {
            auto *c = static_cast<const cookie_t *>(pbuf_getat(req->jar->cookies, i));
            line(out, "cookie", text(&c->name) + "=" + text(&c->value) + " " + text(&c->domain) + " " + text(&c->path));
        }
    } else if (path == "/redirect") {
        req->status = HTTP_STATUS_302_MOVEDTEMPORARILY;
        // The redirect target comes from the "to" query value. When it is absent the Location
        // value stays empty.
        std::string to = query_value(url, "to");
        vbuf_append2(&req->redirected_to, to.data(), static_cast<int>(to.size()));
    } else if (path == "/nocontent") {
        // The 204 is sent with an empty body. ChunkedEmptyBodyAndHeaderOnlyAnswers shows that a
        // body would be dropped for this status anyway.
        req->status = HTTP_STATUS_204_NOCONTENT;
    } else if (path == "/soap") {
        req->response_contenttype = HTTP_CONTENTTYPE_SOAP;
        // A byte outside ASCII in the body, so the Python case soap_is_utf8_with_length can check
        // the encoding and length of the SOAP answer.
        vbuf_append(out, "<a>\xE9</a>");
    } else {
        req->status = HTTP_STATUS_404_NOTFOUND;
    }
}

// Reads requests on one connection and answers them until the connection
// ends or the answer closes it.
void serve(connector_t *connector, int sock, int conn_no)
{
    // Each connection gets its own child connector, and the accepted socket is attached to the
    // child's FD handle. All the reading functions below go through that handle.
    connectorchild_t *cc = connector_createchild(connector);
    fd_fb_create(cc->FD, sock);
    // One request structure serves every request on the connection and is cleared between them, so
    // no field of one request leaks into the next.
    http_request_t req;
    http_request_init(&req);
    req.cc = cc;
    for (;;) {
        int timedout = 0;
        // A time-out while waiting for the next request line does not end the connection: the loop
        // waits again. Any other failure, including a line too long for the reader, ends it.
        if (http_read_requestline(cc, &req, &timedout) != 0) {
            if (timedout)
                continue;
            break;
        }
        deadline_t deadline;
        // One deadline covers both the header block and the body of this request.
        deadline_init(300, &deadline);
        if (http_read_headers(&req, &deadline) != 0)
            break;
        // No answer is sent in this branch, yet CurlErrorBodies receives error bodies for PUT and
        // for a missing Host. So http_check_headers sends its own error answer, and the connection
        // continues only if keep-alive still holds.
        if (http_check_headers(&req) != 0) {
            if (!req.willkeepalive)
                break;
            http_request_clear(&req);
            continue;
        }
        // The body is read with the same deadline as the headers. A short or malformed body ends
        // the connection.
        if (http_readbody(&req, &deadline, cc->FD) != 0)
            break;
        handle(cc, &req, conn_no);
        // A failed send or an answer without keep-alive ends the loop. Otherwise the next request
        // is read on the same connection.
        if (http_send_response(&req) < 0 || !req.willkeepalive)
            break;
        http_request_clear(&req);
    }
    http_request_destroy(&req);
    // A lingering close: the peer reads the answer before unread input
    // could reset the connection.
    shutdown(sock, SHUT_WR);
    struct pollfd p {
        sock, POLLIN, 0
    };
    char drain[4096];
    // Drains the client's remaining input until it closes, a read fails, or half a second passes
    // with nothing arriving.
    while (poll(&p, 1, 500) > 0 && recv(sock, drain, sizeof drain, 0) > 0) {
    }
    // The buffered socket is closed through the toolkit and then released. The close step is
    // skipped when fd_fb_get_for_close returns null.
    if (ZUVSocket *fb = fd_fb_get_for_close(cc->FD)) {
        xbclose(fb);
        fd_fb_release(fb);
    }
}

// A loopback server on a port chosen by the kernel. One acceptor thread hands each accepted socket
// to a new worker thread running serve. Each TestServer owns its own connector, which its
// destructor frees.
struct TestServer {
    connector_t *connector = nullptr;
    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    // Counts accepted connections from 1. CurlKeepAliveAndHttp10 uses it to prove that two URLs
    // shared one connection.
    std::atomic<int> accepted{0};
    std::thread acceptor;
    // Guards workers, which the acceptor thread appends to while the destructor joins them.
    std::mutex mu;
    std::vector<std::thread> workers;

    // xauth selects which Authorization schemes http_authorize takes, such as HTTP_XAUTH_BASIC or
    // HTTP_XAUTH_BEARER. 0 is used for the tests with neither.
    explicit TestServer(int xauth)
    {
        connector = connector_create(slice_t{3, "web"});
        connector->xauth = xauth;
        connector->idletimeout = 30;
        connector->protocol = PROTOCOL_HTTP;
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // If bind or listen fails, port stays 0 and no acceptor runs. Callers check port > 0
        // before using the server.
        if (bind(listen_fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(listen_fd, 64) != 0)
            return;
        // Binding to port 0 lets the kernel choose the port, and getsockname reads back which one
        // it chose.
        getsockname(listen_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
        acceptor = std::thread([this]() {
            while (!stop) {
                struct pollfd p {
                    listen_fd, POLLIN, 0
                };
                // The 100 ms poll lets the acceptor notice stop within about a tenth of a second
                // even when no client connects.
                if (poll(&p, 1, 100) <= 0)
                    continue;
                int sock = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (sock < 0)
                    continue;
                // The number is taken before the lock and passed to serve as conn_no, which /echo
                // reports.
                int no = ++accepted;
                std::lock_guard<std::mutex> guard(mu);
                workers.emplace_back(serve, connector, sock, no);
            }
        });
    }
    ~TestServer()
    {
        // Order matters. Joining the acceptor first guarantees no worker is appended while the
        // list is joined. Each worker returns only once its connection ends.
        stop = true;
        if (acceptor.joinable())
            acceptor.join();
        {
            std::lock_guard<std::mutex> guard(mu);
            for (auto &w : workers)
                w.join();
        }
        close(listen_fd);
        // Freed last, after every worker that created a child of it has finished.
        connector_free(connector);
    }
    // Copying is deleted because the acceptor thread captures this and would be left pointing at
    // the source object.
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // Builds the address of path on this server's loopback port.
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

class HttpServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Hook doubles and options are reset around each test, so recorded calls and accounts
        // never carry over between tests.
        testhooks::reset();
        hux_init_options();
        auto &state = testhooks::state();
        // The password contains a colon, which CurlBasicWithTwoColonsBearerAndPrompt uses to check
        // that Basic credentials split at the first colon only.
        state.accounts = {{"alice", "pa:ss"}};
        state.bearer_tokens = {{"token", "bob"}};
        // g1's second member name holds a quote and a backslash to exercise JSON escaping. g2 has
        // no members.
        state.groups = {{"g1", {{"smsc-a", 3}, {"we\"ird\\name", 1}}}, {"g2", {}}};
    }
    void TearDown() override
    {
        hux_options_shutdown();
        testhooks::reset();
    }

    // Runs the Python client's cases against a fresh server.
    void python_cases(int xauth, const std::vector<std::string> &cases)
    {
        if (!httpkit::have_program("python3"))
            GTEST_SKIP() << "python3 not found";
        // A fresh server per call makes the accept count and the recorded hook calls belong only
        // to the listed cases.
        TestServer server(xauth);
        ASSERT_GT(server.port, 0);
        std::vector<std::string> argv = {"python3",
                                         std::string(ZUV_TEST_DIR) + "/protocols/http/http_server_clients.py",
                                         std::to_string(server.port)};
        argv.insert(argv.end(), cases.begin(), cases.end());
        std::string out;
        // The script's output is shown only when it exits nonzero.
        EXPECT_EQ(run(argv, &out), 0) << out;
    }

    std::string curl(const TestServer &server, std::vector<std::string> args, const std::string &input = "")
    {
        // The hang guard is converted from milliseconds to whole seconds for curl's --max-time, so
        // a hanging server cannot stall the test.
        std::vector<std::string> argv = {"curl", "-s", "--max-time", std::to_string(HANG_GUARD_MS / 1000)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        // curl's exit status is not checked. Callers judge by the output alone.
        run(argv, &out, input);
        return out;
    }
};

TEST_F(HttpServer, PythonErrorsAndFraming)
{
    python_cases(0, {"no_host", "invalid_uri", "not_implemented", "not_implemented_with_body_closes", "bad_lengths",
                     "length_and_encoding", "bad_chunks", "header_block_too_big", "request_line_too_long",
                     "length_at_the_cap"});
}

TEST_F(HttpServer, PythonAnswers)
{
    python_cases(0, {"keep_alive", "http10", "standard_headers", "forwarded", "absolute_target", "redirect",
                     "no_content", "soap_is_utf8_with_length", "cookies", "form", "json", "chunked_upload", "groups"});
}

TEST_F(HttpServer, PythonAuthorisationWithoutXauth)
{
    testhooks::state().accounts = {{"alice", "secret"}};
    python_cases(0, {"unauthorised_plain", "form_credentials"});
    // Only one login reaches the hook across both cases. Its argument string ends with the name
    // handle passes to http_authorize.
    auto calls = testhooks::calls("accessuser_login2");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, "alice  8 credits");
}

TEST_F(HttpServer, PythonAuthorisationWithBasicAndBearer)
{
    python_cases(HTTP_XAUTH_BASIC | HTTP_XAUTH_BEARER, {"unauthorised_prompt", "each_request_checked", "bearer"});
    // Every request with a user name was checked, also on a connection
    // that had logged in before.
    EXPECT_EQ(testhooks::calls("accessuser_login2").size(), 2u);
    // Two bearer validations are recorded, and the first carries the token value as sent.
    auto bearer = testhooks::calls("au_get_oauth_validated");
    ASSERT_EQ(bearer.size(), 2u);
    EXPECT_EQ(bearer[0].args, "token");
    EXPECT_EQ(testhooks::calls("connector_set_au").size(), 1u);
}

TEST_F(HttpServer, PythonNoCredit)
{
    testhooks::state().accounts = {{"carol", "c"}};
    // A credit code of 16 from the double makes the credit check refuse carol, which the no_credit
    // case expects.
    testhooks::state().credit_code = 16;
    python_cases(HTTP_XAUTH_BASIC, {"no_credit"});
}

TEST_F(HttpServer, BearerRefusedWhenTheHookSetsNothing)
{
    // The bearer hook refuses without filling in a user. http_authorize is called directly, with
    // null credential buffers and no socket.
    testhooks::state().bearer_refusal = -1;
    TestServer server(HTTP_XAUTH_BEARER);
    connectorchild_t *cc = connector_createchild(server.connector);
    http_request_t req;
    http_request_init(&req);
    req.cc = cc;
    vbuf_append(&req.bearer, "nobody-knows-it");
    vbuf_t user;
    vbuf_init0(&user);
    // The refusal must still be a 401 with a prompt, and it must not fall back to a password
    // login.
    EXPECT_EQ(http_authorize(cc, &req, nullptr, nullptr, nullptr, &user, "c"), 1);
    EXPECT_EQ(req.status, HTTP_STATUS_401_UNAUTHORIZED);
    EXPECT_EQ(req.wwwprompt, 1);
    EXPECT_EQ(testhooks::calls("accessuser_login2").size(), 0u);
    vbuf_freeptr(&user);
    http_request_destroy(&req);
}

TEST_F(HttpServer, CurlKeepAliveAndHttp10)
{
    if (!httpkit::have_program("curl"))
        GTEST_SKIP() << "curl not found";
    TestServer server(0);
    // Two URLs in one curl run must reuse the first connection, so the server counts exactly one
    // accept.
    std::string out = curl(server, {server.url("/echo?a"), server.url("/echo?b")});
    EXPECT_NE(out.find("url=/echo?a\n"), std::string::npos) << out;
    EXPECT_NE(out.find("url=/echo?b\n"), std::string::npos) << out;
    EXPECT_EQ(server.accepted.load(), 1);

    // With an HTTP/1.0 client the status line still says HTTP/1.1. The body is framed by
    // Content-Length instead of chunks, and the connection closes after the answer.
    out = curl(server, {"-i", "--http1.0", server.url("/echo")});
    EXPECT_NE(out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Content-Length: "), std::string::npos) << out;
    EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Transfer-Encoding"), std::string::npos) << out;
    EXPECT_NE(out.find("protocol=10\n"), std::string::npos) << out;
}

TEST_F(HttpServer, CurlErrorBodies)
{
    if (!httpkit::have_program("curl"))
        GTEST_SKIP() << "curl not found";
    TestServer server(0);
    // Both error answers come from the header check in serve's loop, not from handle.
    EXPECT_EQ(curl(server, {"-X", "PUT", server.url("/x")}),
              "<html><body>Method PUT not implemented.</body></html>\r\n");
    // "Host:" with no value makes curl leave out its Host header.
    EXPECT_EQ(curl(server, {"-H", "Host:", server.url("/x")}),
              "<html><body>Bad request.<br>HTTP/1.1 without hostname.</body></html>\r\n");
    // With xauth 0 and no credentials, the 401 carries the prompt line checked below rather than a
    // Basic realm.
    std::string out = curl(server, {"-i", server.url("/auth")});
    EXPECT_NE(out.find("HTTP/1.1 401 Unauthorized\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("WWW-Authenticate: X-KLV-ZUV\r\n"), std::string::npos) << out;
}

TEST_F(HttpServer, CurlBasicWithTwoColonsBearerAndPrompt)
{
    if (!httpkit::have_program("curl"))
        GTEST_SKIP() << "curl not found";
    TestServer server(HTTP_XAUTH_BASIC | HTTP_XAUTH_BEARER);
    // "alice:pa:ss" splits at the first colon only, giving the password "pa:ss" stored in SetUp.
    EXPECT_EQ(curl(server, {"-u", "alice:pa:ss", server.url("/auth")}), "user=alice\n");
    // A bearer value with an inner space still ends in the user mapped to the token in SetUp.
    EXPECT_EQ(curl(server, {"-H", "Authorization: Bearer tok en", server.url("/auth")}), "user=bob\n");
    // A wrong password with Basic enabled answers 401 with a Basic realm prompt.
    std::string out = curl(server, {"-i", "-u", "alice:wrong", server.url("/auth")});
    EXPECT_NE(out.find("HTTP/1.1 401 Unauthorized\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("WWW-Authenticate: Basic realm=\"Zuvanta 8.1.5\"\r\n"), std::string::npos) << out;
}

TEST_F(HttpServer, CurlChunkedUploadCookiesFormAndJson)
{
    if (!httpkit::have_program("curl"))
        GTEST_SKIP() << "curl not found";
    TestServer server(0);
    // "--data-binary @-" sends standard input, so the body arrives in chunks and /echo reports it
    // joined.
    std::string out = curl(server, {"-H", "Transfer-Encoding: chunked", "--data-binary", "@-", server.url("/echo")},
                           "uploaded in chunks");
    EXPECT_NE(out.find("data=uploaded in chunks\n"), std::string::npos) << out;

    // The cookie sent by the client is echoed in Set-Cookie and appears in the jar with the host
    // as domain and "/" as path.
    out = curl(server, {"-i", "-b", "id=42", server.url("/cookie")});
    EXPECT_NE(out.find("Set-Cookie: id=42;Version=1\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cookie=id=42 127.0.0.1 /\n"), std::string::npos) << out;

    // '+' decodes to a space and the uppercase form keys fill the known fields. The content type
    // and charset are compared as numbers.
    out = curl(server, {"-d", "DESTADDR=4711&MESSAGE=hi+there&MSGTYPE=3", server.url("/form")});
    EXPECT_EQ(out, "msgtype=3\ndest=4711\nmessage=hi there\nsource=\ncontenttype=7\ncharset=32\n");

    // The JSON body has no message type, yet the answer shows msgtype=1. The key "n" is not one of
    // the known fields and ends up as an entry.
    out = curl(server, {"-H", "Content-Type: application/json", "-d", "{\"DestAddr\":\"1\",\"message\":\"x\",\"n\":7}",
                        server.url("/json")});
    EXPECT_EQ(out, "msgtype=1\ndest=1\nmessage=x\nsource=\nentry=N:7\ncontenttype=9\ncharset=32\n");
}

}  // namespace

namespace {

// ---------------------------------------------------------------- reading pieces

struct Conn {
    // Members are initialised in declaration order, so connector must stay declared above cc,
    // which is created from it.
    connector_t *connector = connector_create(slice_t{3, "web"});
    connectorchild_t *cc = connector_createchild(connector);
    httpkit::socket_feed_t feed;
    http_request_t req;
    Conn()
    {
        connector->idletimeout = 5;
        // The child's own handle is freed and replaced by the feed's, so every read and write of
        // the functions under test goes to the feed.
        fd_free(cc->FD);
        cc->FD = feed.fd;
        http_request_init(&req);
        req.cc = cc;
    }
    ~Conn()
    {
        // The request is destroyed before the connector it points into is freed.
        http_request_destroy(&req);
        cc->FD = fd_create();  // the feed frees its own handle
        connector_free(connector);
    }
};

TEST(ServerReading, RequestLines)
{
    // nmethod is 0 for an unknown method, 1 for GET, 2 for POST and 3 for HEAD. method holds the
    // text only when the method is unknown.
    struct {
        const char *line;
        int rc;
        int nmethod;
        int protocol;
        const char *url;
        const char *method;
    } cases[] = {
        {"GET / HTTP/1.1", 0, 1, 11, "/", ""},
        {"POST /a?b=c http/1.1", 0, 2, 11, "/a?b=c", ""},
        {"HEAD /x HTTP/1.0", 0, 3, 10, "/x", ""},
        {"get / HTTP/1.1", 0, 0, 11, "/", "get"},
        {"GET http://h:8080/p?q HTTP/1.1", 0, 1, 11, "/p?q", ""},
        {"GET / HTTP/2", 0, 1, 10, "/", ""},
        {"GET  /   HTTP/1.1 extra", 0, 1, 11, "/", ""},
        {"GET /", -1, 0, 11, "", ""},
        {"", -1, 0, 11, "", ""},
    };
    // The table shows what the parser accepts. A lowercase version passes, but a lowercase method
    // is unknown and kept as text. An absolute target is cut to its path, and "HTTP/2" counts as
    // 10. A fourth word is ignored, while fewer than three words give -1.
    for (auto &c : cases) {
        http_request_t req;
        http_request_init(&req);
        // No connector child is passed; parsing the line alone does not need one.
        EXPECT_EQ(http_parse_requestline(nullptr, &req, slice_t{static_cast<uint32_t>(strlen(c.line)), c.line}), c.rc)
            << c.line;
        EXPECT_EQ(req.nmethod, c.nmethod) << c.line;
        EXPECT_EQ(req.protocol, c.protocol) << c.line;
        EXPECT_EQ(text(&req.url), c.url) << c.line;
        EXPECT_EQ(text(&req.method), c.method) << c.line;
        http_request_destroy(&req);
    }
}

// The shapes of the cases below with every byte value in place of each '%'.
std::vector<std::string> with_every_byte(const char *shape, bool lines_only)
{
    // Each shape yields one string per byte value (256, or 253 with lines_only). Every '%' in a
    // string is replaced by the same byte.
    std::vector<std::string> out;
    for (int b = 0; b < 256; b++) {
        // A line from the socket never holds these: the reader ends or drops them there.
        if (lines_only && (b == 0 || b == '\r' || b == '\n'))
            continue;
        std::string s(shape);
        for (char &c : s)
            if (c == '%')
                c = static_cast<char>(b);
        out.push_back(s);
    }
    return out;
}

// The text of capture i from the last match.
std::string group(regexp_matcher_t *m, int i) { return text(matcher_result_vbuf(m, i)); }

// The request line's words are those of its pattern, whatever byte stands
// between, inside or after them.
TEST(ServerReading, RequestLineWordsAreThoseOfThePattern)
{
    regexp_matcher_t m;
    // This pattern is the reference: three runs of non-space bytes separated by whitespace.
    // Anything after the third word is ignored.
    ASSERT_EQ(matcher_init_regexp(&m, "([^\\s]+)\\s+([^\\s]+)\\s+([^\\s]+)"), 0);
    const char *shapes[] = {"%GET / HTTP/1.1",
                            "GET%/ HTTP/1.1",
                            "GET /%HTTP/1.1",
                            "GET / HTTP/1.1%",
                            "GET / HTTP/1.1 %",
                            "GET%/ HTTP/1.1 x",
                            "G%T /%x HTTP/1.%",
                            "GET%%/%%HTTP/1.1%%x",
                            "GET /%",
                            "%",
                            "%%",
                            "PUT%/%%"};
    for (const char *shape : shapes) {
        for (const std::string &line : with_every_byte(shape, false)) {
            http_request_t req;
            http_request_init(&req);
            int rc = http_parse_requestline(nullptr, &req, slice_t{static_cast<uint32_t>(line.size()), line.data()});
            // A line is accepted only when the pattern matches with all three captures present and
            // non-empty. For example, "GET /" alone must give -1.
            const bool match = matcher_match2(&m, line.data(), line.size()) >= 4 && !group(&m, 1).empty() &&
                               !group(&m, 2).empty() && !group(&m, 3).empty();
            ASSERT_EQ(rc, match ? 0 : -1) << testing::PrintToString(line);
            if (match) {
                const std::string method = group(&m, 1);
                // The comparison is case-sensitive, so "get" counts as an unknown method whose
                // text is kept.
                const bool known = method == "GET" || method == "POST" || method == "HEAD";
                EXPECT_EQ(text(&req.method), known ? "" : method) << testing::PrintToString(line);
                EXPECT_EQ(req.nmethod == HTTP_METHOD_UNKNOWN, !known) << testing::PrintToString(line);
                EXPECT_EQ(text(&req.url), group(&m, 2)) << testing::PrintToString(line);
                const std::string version = group(&m, 3);
                // Only a third word of exactly eight bytes equal to HTTP/1.1, ignoring case, gives
                // 11. For example, "HTTP/1.1x" or "HTTP/1.0" gives 10.
                const bool v11 = version.size() == 8 && strncasecmp(version.data(), "HTTP/1.1", 8) == 0;
                EXPECT_EQ(req.protocol, v11 ? 11 : 10) << testing::PrintToString(line);
            }
            http_request_destroy(&req);
        }
    }
    matcher_destroy(&m);
}

TEST(ServerReading, RequestLineArrivingInPiecesKeepsItsStart)
{
    Conn c;
    // The feed starts empty, so the reader's first wait finds only the partial line sent next.
    c.feed.feed("", true);
    send(c.feed.fds[1], "GET /sl", 7, MSG_NOSIGNAL);
    // The rest once the reader's first second ran out on the start (it waits
    // again), not merely 1.5 s after this thread got here.
    const pid_t reader = gettid();
    std::thread late([&, reader]() {
        wait_out_a_wait(reader, std::chrono::milliseconds(3000), in_poll);
        send(c.feed.fds[1], "ow HTTP/1.1\r\n", 13, MSG_NOSIGNAL);
    });
    // Set to -1 so the test can see the reader write 0.
    int timedout = -1;
    EXPECT_EQ(http_read_requestline(c.cc, &c.req, &timedout), 0);
    late.join();
    EXPECT_EQ(timedout, 0);
    // "/sl" from before the wait and "ow" from after must form one URL.
    EXPECT_EQ(text(&c.req.url), "/slow");
}

TEST(ServerReading, IdleConnectionReportsATimeOutAndLongLinesFail)
{
    Conn c;
    c.feed.feed("", true);
    int timedout = 0;
    // Nothing arrives before the idle limit, so the read fails and reports a time-out.
    EXPECT_EQ(http_read_requestline(c.cc, &c.req, &timedout), -1);
    EXPECT_EQ(timedout, 1);
    // "GET /" plus 4094 bytes plus " HTTP/1.1" is far beyond the line buffer. That is a failure
    // without a time-out.
    std::string longline = "GET /" + std::string(4094, 'a') + " HTTP/1.1\r\n";
    send(c.feed.fds[1], longline.data(), longline.size(), MSG_NOSIGNAL);
    EXPECT_EQ(http_read_requestline(c.cc, &c.req, &timedout), -1);
    EXPECT_EQ(timedout, 0);
}

// The request line is read into a buffer of 4094 bytes: a line that fills
// it never ended there, so what follows on that line must not pass for
// header fields; one byte shorter it is read and the headers follow.
TEST(ServerReading, RequestLineFillingTheBufferAndOneShorter)
{
    struct {
        int fill;
        const char *after;
        int rc;
    } cases[] = {
        {4080, "Host: x\r\n\r\n", -1},
        {4079, "\r\nHost: x\r\n\r\n", 0},
    };
    for (auto &k : cases) {
        // With fill 4080 the line is 5 + 4080 + 9 = 4094 bytes, exactly the buffer. With 4079 it
        // is 4093 bytes and its CRLF fits.
        const std::string line = "GET /" + std::string(static_cast<size_t>(k.fill), 'a') + " HTTP/1.1";
        Conn c;
        c.feed.feed(line + k.after);
        int timedout = -1;
        EXPECT_EQ(http_read_requestline(c.cc, &c.req, &timedout), k.rc) << line.size();
        EXPECT_EQ(timedout, 0);
        if (k.rc != 0) {
            // Confirms the arithmetic: only a line of exactly 4094 bytes is refused.
            EXPECT_EQ(line.size(), 4094u);
            continue;
        }
        const std::string url = text(&c.req.url);
        // The URL is "/" plus fill bytes, for example 4080 bytes when fill is 4079.
        EXPECT_EQ(url.size(), static_cast<size_t>(k.fill) + 1);
        EXPECT_EQ(url.find_first_not_of('a', 1), std::string::npos);
        EXPECT_EQ(c.req.protocol, 11);
        deadline_t d;
        deadline_init(HANG_GUARD_MS / 100, &d);
        EXPECT_EQ(http_read_headers(&c.req, &d), 0);
        EXPECT_EQ(http_check_headers(&c.req), 0);
        EXPECT_EQ(text(&c.req.host), "x");
    }
}

TEST(ServerReading, BodiesPlainChunkedAndCutShort)
{
    {
        Conn c;
        // Chunks of 5 and 6 bytes are joined, and the content length becomes their total, 11.
        c.feed.feed("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
        c.req.transferencoding = HTTP_ENCODING_CHUNKED;
        deadline_t d;
        deadline_init(HANG_GUARD_MS / 100, &d);
        EXPECT_EQ(http_readbody(&c.req, &d, c.cc->FD), 0);
        EXPECT_EQ(text(&c.req.data), "hello world");
        EXPECT_EQ(c.req.contentlength, 11);
    }
    {
        Conn c;
        // Five of the ten announced bytes arrive before the end of input, so the read fails and
        // marks the length negative.
        c.feed.feed("hello");
        c.req.contentlength = 10;
        deadline_t d;
        deadline_init(HANG_GUARD_MS / 100, &d);
        EXPECT_EQ(http_readbody(&c.req, &d, c.cc->FD), -1);
        EXPECT_LT(c.req.contentlength, 0);
    }
    {
        Conn c;
        // The read stops at the announced length and leaves "NEXT" unread for the next request on
        // the connection.
        c.feed.feed("helloNEXT");
        c.req.contentlength = 5;
        deadline_t d;
        deadline_init(HANG_GUARD_MS / 100, &d);
        EXPECT_EQ(http_readbody(&c.req, &d, c.cc->FD), 0);
        EXPECT_EQ(text(&c.req.data), "hello");
        EXPECT_EQ(httpkit::rest_of(c.cc->FD), "NEXT");
    }
}

// Header lines read by the server are split as the header pattern splits
// them, whatever byte stands around the colon or in the value.
TEST(ServerReading, HeaderFieldsAreThoseOfThePattern)
{
    regexp_matcher_t m;
    // Key is a run of non-colon bytes. Optional whitespace may follow the colon, and the value is
    // at least one byte. Lines that do not match give no field.
    ASSERT_EQ(matcher_init_regexp(&m, "([^:]+):\\s*(.+)"), 0);
    // A line may start with its colon (an empty key).
    const char *shapes[] = {"K%: v", "K:%v",  "K: v%", "K:%",  "K:%%", "K: %v% w%",
                            "K%",    "K::%v", "K: :%", "K%:%", ":%v",  ":k:%v"};
    auto fields = [](const pbuf_t *list) {
        std::vector<std::string> out;
        for (int i = 0; i < pbuf_size(list); i++) {
            auto *f = static_cast<const rfc822_headerfield_t *>(pbuf_getat(list, i));
            out.push_back(text(&f->key) + "|" + text(&f->value));
        }
        return out;
    };
    for (const char *shape : shapes) {
        pbuf_t *expected = rfc822_headerlist_create();
        std::string block;
        for (const std::string &line : with_every_byte(shape, true)) {
            vbuf_t v;
            vbuf_init0(&v);
            vbuf_append2(&v, line.data(), static_cast<int>(line.size()));
            // The expected list is built by splitting each line with the same matcher the server
            // is compared against.
            rfc822_splitandadd(expected, &v, &m);
            vbuf_freeptr(&v);
            block += line + "\r\n";
        }
        Conn c;
        // All variants of a shape form one header block, ended by an empty line.
        c.feed.feed(block + "\r\n");
        c.req.protocol = 11;
        deadline_t d;
        deadline_init(HANG_GUARD_MS / 100, &d);
        ASSERT_EQ(http_read_headers(&c.req, &d), 0) << shape;
        EXPECT_EQ(fields(c.req.headers), fields(expected)) << shape;
        pbuf_free(expected);
    }
    matcher_destroy(&m);
}

TEST(ServerReading, GetKeepsNoBodyLength)
{
    Conn c;
    // A GET that announces a body of five bytes.
    c.feed.feed("Host: h\r\nContent-Length: 5\r\n\r\nhello", true);
    c.req.nmethod = HTTP_METHOD_GET;
    vbuf_append(&c.req.url, "/");
    deadline_t d;
    deadline_init(HANG_GUARD_MS / 100, &d);
    ASSERT_EQ(http_read_headers(&c.req, &d), 0);
    EXPECT_EQ(http_check_headers(&c.req), 0);
    // The announced length is reset to 0 for a GET.
    EXPECT_EQ(c.req.contentlength, 0);
    // Its bytes are not read, so the connection ends after the answer.
    EXPECT_EQ(c.req.forceclose, 1);
}

TEST(ServerReading, ContentTypeAndCharset)
{
    struct {
        const char *value;
        int type;
        int charset;
    } cases[] = {
        {"application/json", HTTP_CONTENTTYPE_JSON, 32},
        {"Application/JSON; charset=ISO-8859-1", HTTP_CONTENTTYPE_JSON, 3},
        {"application/x-www-form-urlencoded; q=1; Charset=UCS2", HTTP_CONTENTTYPE_FORMURLENCODED, 4},
        {"application/json; charset=klingon", HTTP_CONTENTTYPE_JSON, 32},
        {"application/vnd.wap.mms-message", HTTP_CONTENTTYPE_MM1_MESSAGE, -1},
        {"text/xml; charset=ISO-8859-1", HTTP_CONTENTTYPE_NONE, -1},
    };
    for (auto &c : cases) {
        http_request_t req;
        http_request_init(&req);
        http_parse_http_header_content_type(&req, slice_t{static_cast<uint32_t>(strlen(c.value)), c.value});
        EXPECT_EQ(req.request_contenttype, c.type) << c.value;
        EXPECT_EQ(req.charset, c.charset) << c.value;
        http_request_destroy(&req);
    }
}

// A nonempty statusline replaces the reason phrase. Unknown codes read "Unknown", and the number
// is padded to three digits, so 7 gives "007".
TEST(ServerAnswer, StatusLines)
{
    struct {
        int status;
        const char *statusline;
        const char *expected;
    } cases[] = {
        {200, "", "200 OK"},
        {202, "", "202 Accepted"},
        {204, "", "204 No Content"},
        {302, "", "302 Found or Moved Temporarily"},
        {400, "", "400 Bad request"},
        {401, "", "401 Unauthorized"},
        {402, "", "402 Payment required"},
        {403, "", "403 Forbidden"},
        {404, "", "404 Not found"},
        {501, "", "501 Method not implemented"},
        {418, "", "418 Unknown"},
        {7, "", "007 Unknown"},
        {200, "Fine", "200 Fine"},
    };
    for (auto &c : cases) {
        http_request_t req;
        http_request_init(&req);
        req.status = static_cast<http_status_t>(c.status);
        vbuf_append(&req.statusline, c.statusline);
        Buf out;
        http_append_statusline(&req, &out.v);
        EXPECT_EQ(out.str(), c.expected);
        http_request_destroy(&req);
    }
}

TEST(ServerAnswer, ChunkedEmptyBodyAndHeaderOnlyAnswers)
{
    Conn c;
    c.req.status = HTTP_STATUS_200_OK;
    c.req.response_contenttype = HTTP_CONTENTTYPE_JSON;
    // Lines added to request_headers appear in the answer's headers, after Transfer-Encoding.
    vbuf_append(&c.req.request_headers, "X-A: 1\r\n");
    EXPECT_GT(http_send_response(&c.req), 0);
    // An empty body on HTTP/1.1 is still chunked and consists only of the final zero-size chunk.
    EXPECT_EQ(c.feed.written(), "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n"
                                "Transfer-Encoding: chunked\r\nX-A: 1\r\n\r\n0\r\n\r\n");
    EXPECT_EQ(c.req.willkeepalive, 1);
    EXPECT_EQ(c.req.transferencoding, HTTP_ENCODING_CHUNKED);
    c.req.status = HTTP_STATUS_204_NOCONTENT;
    vbuf_append(&c.req.statustext, "dropped");
    vbuf_init(&c.req.request_headers);
    c.req.forceclose = 1;
    // Each written() call shows only the bytes sent since the previous call.
    http_send_response(&c.req);
    // For 204 the body text is not sent and no framing header appears. forceclose adds Connection:
    // close.
    EXPECT_EQ(c.feed.written(), "HTTP/1.1 204 No Content\r\nContent-Type: application/json; charset=UTF-8\r\n"
                                "Connection: close\r\n\r\n");
    Buf block;
    // With protocol 0, the header-only function still reports 0.
    c.req.protocol = 0;
    ZUVSocket *fb = fd_fb_get(c.cc->FD);
    EXPECT_EQ(http_basic_header_fb(&c.req, fb), 0);
    fd_fb_release(fb);
}

// The value of the answer's Date line.
std::string date_of(const std::string &answer)
{
    // Skips the 8 bytes of "\r\nDate: " and takes everything up to the next CRLF. Returns an empty
    // string when there is no Date line.
    size_t at = answer.find("\r\nDate: ");
    if (at == std::string::npos)
        return "";
    at += 8;
    return answer.substr(at, answer.find("\r\n", at) - at);
}

// The Date line follows the clock, also when the clock is moved.
TEST(ServerAnswer, DateFollowsTheClock)
{
    struct offset_guard_t {
        // Restores a zero offset even when an ASSERT leaves the test early.
        ~offset_guard_t() { set_time_offset(0); }
    } guard;
    auto now = []() {
        Buf b;
        smtp_append_date(&b.v, 0);
        return b.str();
    };
    Conn c;
    c.req.status = HTTP_STATUS_200_OK;
    c.req.response_contenttype = HTTP_CONTENTTYPE_TEXT;
    // Offsets include one of 400 days, the same plus one second, and a negative hour. Each date
    // must match the clock read just before or just after sending, which allows a second to tick
    // over during the send.
    for (int offset : {0, 0, 400 * 86400, 400 * 86400 + 1, -3600}) {
        set_time_offset(offset);
        const std::string before = now();
        ASSERT_GT(http_send_response(&c.req), 0);
        const std::string after = now();
        const std::string date = date_of(c.feed.written());
        EXPECT_TRUE(date == before || date == after) << offset << ": " << date << " / " << before;
    }
}

// The size line of a chunked answer: its length in upper-case hexadecimal,
// at the bounds where a digit is added.
TEST(ServerAnswer, ChunkSizeInHexadecimal)
{
    struct {
        int len;
        const char *size;
    } cases[] = {{1, "1"}, {9, "9"}, {10, "A"}, {15, "F"}, {16, "10"}, {255, "FF"}, {256, "100"}, {4096, "1000"}};
    for (auto &k : cases) {
        Conn c;
        c.req.status = HTTP_STATUS_200_OK;
        c.req.response_contenttype = HTTP_CONTENTTYPE_JSON;
        const std::string body(static_cast<size_t>(k.len), 'b');
        vbuf_append(&c.req.statustext, body.c_str());
        ASSERT_GT(http_send_response(&c.req), 0);
        const std::string out = c.feed.written();
        // Everything after the blank line must be exactly one chunk followed by the zero-size
        // chunk.
        EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), std::string(k.size) + "\r\n" + body + "\r\n0\r\n\r\n") << k.len;
    }
}

TEST(ServerAnswer, GroupJson)
{
    connector_t *a = connector_create(slice_t{1, "a"});
    connector_t *b = connector_create(slice_t{3, "b\"c"});
    // Items and connectors live on the stack, so the list is created with PBUF_NOFREE.
    connectoritem_t items[] = {{3, a}, {1, b}};
    pbuf_t *members = pbuf_create(4, 0, PBUF_NOFREE);
    pbuf_append(members, &items[0]);
    pbuf_append(members, &items[1]);
    vbuf_t name;
    vbuf_init0(&name);
    vbuf_append(&name, "g");
    Buf out;
    http_group_as_json(&name, members, &out.v);
    // The quote in b"c is escaped, the weights are written as strings, and the group entry ends
    // with a comma and newline.
    EXPECT_EQ(out.str(), " \"g\": { \"a\": { \"weight\":\"3\" }, \"b\\\"c\": { \"weight\":\"1\" } },\n");
    vbuf_freeptr(&name);
    pbuf_free(members);
    connector_free(a);
    connector_free(b);
}

}  // namespace
