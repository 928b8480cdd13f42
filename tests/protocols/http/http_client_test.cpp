// HTTP client: header blocks, responses read from a socket (status,
// protocol, close, encoding, body and what stays unread), every bound of a
// length from the peer, the request bytes written, and a round trip with
// Python's http.server.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "connector.h"
#include "connectorthread.h"
#include "http.h"
#include "http_testkit.h"
#include "queuetype.h"
#include "tcp.h"
#include "testutil.h"
#include "url.h"

namespace {

using httpkit::escaped;
using httpkit::rest_of;
using httpkit::socket_feed_t;

std::string text(const vbuf_t *v) { return std::string(vbuf_notnull(v), vbuf_length(v)); }

// ---------------------------------------------------------------- header blocks

struct Headers {
    pbuf_t *list = rfc822_headerlist_create();
    int rc = 0;
    ~Headers() { pbuf_free(list); }
    void read(const std::string &bytes)
    {
        socket_feed_t f;
        f.feed(bytes);
        ZUVSocket *fb = fd_fb_get(f.fd);
        deadline_t deadline;
        deadline_init(HANG_GUARD_MS / 100, &deadline);
        rc = rfc822_readheaders(list, fb, &deadline);
        fd_fb_release(fb);
    }
    std::vector<std::string> fields() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < pbuf_size(list); i++) {
            auto *f = static_cast<rfc822_headerfield_t *>(pbuf_getat(list, i));
            out.push_back(text(&f->key) + "|" + text(&f->value));
        }
        return out;
    }
};

TEST(HeaderBlock, FieldsInOrderWithFoldedLinesJoined)
{
    Headers h;
    h.read("Host: a\r\nX-Fold: one\r\n  two\r\n\tthree\r\nEmpty:\r\nBlank:   \r\nNoColon\r\nK:v\r\n\r\nbody");
    EXPECT_EQ(h.rc, 4);
    EXPECT_EQ(h.fields(), (std::vector<std::string>{"Host|a", "X-Fold|one  two\tthree", "Blank| ", "K|v"}));
}

TEST(HeaderBlock, FailedReadLeavesAnEmptyList)
{
    Headers h;
    h.read("Host: a\r\nX-B: b\r\n");
    EXPECT_EQ(h.rc, -2);
    EXPECT_EQ(pbuf_size(h.list), 0);
}

TEST(HeaderBlock, LineAndBlockBounds)
{
    const std::string at_bound = "X: " + std::string(RFC822_MAX_HEADER - 3, 'a');
    Headers ok;
    ok.read(at_bound + "\r\n\r\n");
    EXPECT_EQ(ok.rc, 1);
    Headers over;
    over.read(at_bound + "a\r\n\r\n");
    EXPECT_EQ(over.rc, -1);
    EXPECT_EQ(pbuf_size(over.list), 0);
    // Many short lines add up to the same bound.
    std::string block;
    for (int i = 0; i < 1024; i++)
        block += "H" + std::to_string(1000 + i) + ": " + std::string(64 - 7, 'v') + "\r\n";
    ASSERT_EQ(block.size() - 2 * 1024, static_cast<size_t>(RFC822_MAX_HEADER));
    Headers full;
    full.read(block + "\r\n");
    EXPECT_EQ(full.rc, 1024);
    Headers past;
    past.read(block + "Z: z\r\n\r\n");
    EXPECT_EQ(past.rc, -1);
}

TEST(HeaderBlock, FindByExactOrAnyCase)
{
    Headers h;
    h.read("Content-Type: a\r\ncontent-type: b\r\n\r\n");
    ASSERT_EQ(h.rc, 2);
    EXPECT_EQ(text(&rfc822_findheader(h.list, "content-type")->value), "b");
    EXPECT_EQ(text(&rfc822_findheaderornull(h.list, "CONTENT-TYPE")->value), "a");
    EXPECT_EQ(text(&rfc822_findheaderornull(h.list, "")->key), "Content-Type");
    EXPECT_EQ(text(&rfc822_findheaderornull(h.list, nullptr)->key), "Content-Type");
    EXPECT_EQ(rfc822_findheader(h.list, "Content"), nullptr);
    EXPECT_EQ(rfc822_findheader(nullptr, "x"), nullptr);
    EXPECT_EQ(rfc822_findheader(h.list, nullptr), nullptr);
}

TEST(DateHeader, UtcEndsInGmtAndLocalTimeInItsOffset)
{
    SavedZone zone;
    const std::regex shape(
        "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]( .*)");
    struct {
        const char *tz;
        int local;
        const char *end;
    } cases[] = {{"UTC0", 0, " GMT"}, {"XYZ-2", 0, " GMT"}, {"XYZ-2", 1, " +0200"}, {"ABC+3:30", 1, " -0330"}};
    for (auto &c : cases) {
        SavedZone::set(c.tz);
        Buf out;
        time_t before = time(nullptr);
        smtp_append_date(&out.v, c.local);
        time_t after = time(nullptr);
        std::smatch m;
        std::string s = out.str();
        ASSERT_TRUE(std::regex_match(s, m, shape)) << s;
        EXPECT_EQ(m[3].str(), c.end) << c.tz;
        if (!c.local) {
            // The hour of some second of the call: an hour may turn meanwhile.
            bool matched = false;
            for (time_t t = before; t <= after; t++) {
                char expect[64];
                struct tm tm;
                gmtime_r(&t, &tm);
                strftime(expect, sizeof expect, "%a, %d %b %Y %H:", &tm);
                matched |= s.compare(0, strlen(expect), expect) == 0;
            }
            EXPECT_TRUE(matched) << s;
        }
    }
}

// ---------------------------------------------------------------- responses

struct Response {
    http_response_t res;
    Response() { http_response_init(&res); }
    ~Response() { http_response_destroy(&res); }
    Response(const Response &) = delete;
    Response &operator=(const Response &) = delete;
    void read(FaxData *fd, connectorchild_t *cc = nullptr, cookiejar_t *jar = nullptr, int tenths = HANG_GUARD_MS / 100)
    {
        deadline_t deadline;
        deadline_init(tenths, &deadline);
        http_read_reqresponse(cc, fd, &res, &deadline, jar);
    }
    std::string body() const { return text(&res.data); }
};

struct ResponseCase {
    const char *name;
    std::string bytes;
    int status;
    int protocol;
    int forceclose;
    int encoding;
    std::string body;
    std::string rest;  // left unread
};

std::ostream &operator<<(std::ostream &os, const ResponseCase &c) { return os << c.name; }

class ResponseRead : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseRead, Fields)
{
    const ResponseCase &c = GetParam();
    socket_feed_t f;
    f.feed(c.bytes);
    Response r;
    r.read(f.fd);
    EXPECT_EQ(r.res.status, c.status);
    EXPECT_EQ(r.res.protocol, c.protocol);
    EXPECT_EQ(r.res.forceclose, c.forceclose);
    EXPECT_EQ(static_cast<int>(r.res.encoding), c.encoding);
    EXPECT_EQ(escaped(r.body()), escaped(c.body));
    if (!c.body.empty()) {
        EXPECT_EQ(std::string(r.res.data_slice.ptr, r.res.data_slice.len), c.body);
    }
    EXPECT_EQ(escaped(rest_of(f.fd)), escaped(c.rest));
}

const std::string OK11 = "HTTP/1.1 200 OK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseRead,
    ::testing::Values(
        ResponseCase{"length", OK11 + "Content-Length: 5\r\n\r\nhelloNEXT", 200, 11, 0, 0, "hello", "NEXT"},
        ResponseCase{"length_with_trailing_blank", OK11 + "Content-Length: 5 \r\n\r\nhello", 200, 11, 0, 0, "hello",
                     ""},
        ResponseCase{"http10_length", "HTTP/1.0 201 Created\r\nContent-Length: 2\r\n\r\nok", 201, 10, 1, 0, "ok", ""},
        ResponseCase{"http10_without_length_reads_nothing", "HTTP/1.0 200 OK\r\n\r\nbody", 200, 10, 1, 0, "", "body"},
        ResponseCase{"http11_reads_to_close", OK11 + "\r\nbody", 200, 11, 0, 0, "body", ""},
        ResponseCase{"chunked", OK11 + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nNEXT", 200, 11, 0, 1,
                     "hello", "NEXT"},
        ResponseCase{"chunked_extension_and_trailer",
                     OK11 +
                         "Transfer-Encoding: Chunked\r\n\r\n5;a=b\r\nhello\r\n6 ; c\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
                     200, 11, 0, 1, "hello world", ""},
        ResponseCase{"no_content_reads_no_body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", 204, 11,
                     0, 0, "", "hello"},
        ResponseCase{"zero_length", OK11 + "Content-Length: 0\r\n\r\nNEXT", 200, 11, 0, 0, "", "NEXT"},
        ResponseCase{"connection_close", OK11 + "Connection: close\r\nContent-Length: 0\r\n\r\n", 200, 11, 1, 0, "",
                     ""},
        ResponseCase{"connection_Close_is_not_close", OK11 + "Connection: Close\r\nContent-Length: 0\r\n\r\n", 200, 11,
                     0, 0, "", ""},
        ResponseCase{"empty_lines_before_status", "\r\n\r\n" + OK11 + "Content-Length: 0\r\n\r\n", 200, 11, 0, 0, "",
                     ""},
        ResponseCase{"other_status_line", "ICY 302 Found\r\nContent-Length: 0\r\n\r\n", 302, 10, 1, 0, "", ""},
        ResponseCase{"status_line_without_blank", "garbage\r\nContent-Length: 0\r\n\r\n", -1, 10, 0, 0, "",
                     "Content-Length: 0\r\n\r\n"},
        ResponseCase{"status_line_of_ten_bytes", "HTTP/1.1 2\r\nContent-Length: 0\r\n\r\n", 2, 11, 0, 0, "", ""},
        ResponseCase{"status_line_of_nine_bytes", "HTTP/1.1 \r\nContent-Length: 0\r\n\r\n", -1, 10, 0, 0, "",
                     "Content-Length: 0\r\n\r\n"},
        ResponseCase{"status_line_of_eight_bytes", "HTTP/1.0\r\n\r\n", -1, 10, 0, 0, "", "\r\n"},
        ResponseCase{"negative_length", OK11 + "Content-Length: -1\r\n\r\nhello", -1, 11, 0, 0, "", "hello"},
        ResponseCase{"signed_length", OK11 + "Content-Length: +5\r\n\r\nhello", -1, 11, 0, 0, "", "hello"},
        ResponseCase{"hex_length", OK11 + "Content-Length: 0x5\r\n\r\nhello", -1, 11, 0, 0, "", "hello"},
        ResponseCase{"text_length", OK11 + "Content-Length: five\r\n\r\nhello", -1, 11, 0, 0, "", "hello"},
        ResponseCase{"length_past_the_cap", OK11 + "Content-Length: 16777217\r\n\r\nhello", -1, 11, 0, 0, "", "hello"},
        ResponseCase{"length_past_int", OK11 + "Content-Length: 99999999999999999999\r\n\r\nhello", -1, 11, 0, 0, "",
                     "hello"},
        ResponseCase{"chunk_size_not_hex", OK11 + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello", -1, 11, 0, 1, "",
                     "hello"},
        ResponseCase{"chunk_size_negative", OK11 + "Transfer-Encoding: chunked\r\n\r\n-5\r\nhello", -1, 11, 0, 1, "",
                     "hello"},
        ResponseCase{"chunk_size_prefixed", OK11 + "Transfer-Encoding: chunked\r\n\r\n0x5\r\nhello", -1, 11, 0, 1, "",
                     "hello"},
        ResponseCase{"chunk_size_leading_blank", OK11 + "Transfer-Encoding: chunked\r\n\r\n 5\r\nhello", -1, 11, 0, 1,
                     "", "hello"},
        ResponseCase{"chunk_size_trailing_word", OK11 + "Transfer-Encoding: chunked\r\n\r\n5 x\r\nhello", -1, 11, 0, 1,
                     "", "hello"},
        ResponseCase{"chunk_size_past_the_cap", OK11 + "Transfer-Encoding: chunked\r\n\r\n1000001\r\nhello", -1, 11, 0,
                     1, "", "hello"},
        ResponseCase{"chunk_size_overflowing", OK11 + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\nhello",
                     -1, 11, 0, 1, "", "hello"},
        ResponseCase{"body_cut_short", OK11 + "Content-Length: 10\r\n\r\nhello", -2, 11, 0, 0, "hello", ""},
        ResponseCase{"chunk_cut_short", OK11 + "Transfer-Encoding: chunked\r\n\r\n9\r\nhello", -2, 11, 0, 1, "hello",
                     ""},
        ResponseCase{"headers_cut_short", OK11 + "X-A: 1\r\n", -2, 11, 0, 0, "", ""},
        ResponseCase{"nothing_at_all", "", -2, 10, 0, 0, "", ""}),
    [](const ::testing::TestParamInfo<ResponseCase> &info) { return std::string(info.param.name); });

TEST(ResponseBounds, BodyOfExactlyTheCapAndOnePast)
{
    const std::string cap(HTTP_MAX_BODY, 'b');
    struct {
        std::string head;
        std::string tail;  // past the cap
        int status;
    } cases[] = {
        {OK11 + "Content-Length: 16777216\r\n\r\n", "", 200},
        {OK11 + "\r\n", "", 200},
        // Refused, and what was read stays within the cap.
        {OK11 + "\r\n", "x", -1},
    };
    for (auto &c : cases) {
        socket_feed_t f;
        f.feed(c.head + cap + c.tail);
        Response r;
        // A body read to the end takes the deadline's passing for its end:
        // 16 MiB through a sanitized reader on a loaded machine needs room.
        r.read(f.fd, nullptr, nullptr, 600);
        EXPECT_EQ(r.res.status, c.status) << c.head << c.tail.size();
        ASSERT_EQ(vbuf_length(&r.res.data), HTTP_MAX_BODY) << c.head << c.tail.size();
        EXPECT_EQ(r.res.data_slice.len, static_cast<uint32_t>(HTTP_MAX_BODY));
        EXPECT_TRUE(r.body() == cap) << c.head << c.tail.size();
    }
}

TEST(ResponseBounds, ChunksAddUpToTheCap)
{
    const std::string half(HTTP_MAX_BODY / 2, 'c');
    const std::string head = OK11 + "Transfer-Encoding: chunked\r\n\r\n800000\r\n" + half + "\r\n";
    {
        socket_feed_t f;
        f.feed(head + "800000\r\n" + half + "\r\n0\r\n\r\n");
        Response r;
        r.read(f.fd);
        EXPECT_EQ(r.res.status, 200);
        EXPECT_EQ(vbuf_length(&r.res.data), HTTP_MAX_BODY);
    }
    {
        socket_feed_t f;
        f.feed(head + "800001\r\n" + half + "c\r\n0\r\n\r\n");
        Response r;
        r.read(f.fd);
        EXPECT_EQ(r.res.status, -1);
        EXPECT_EQ(vbuf_length(&r.res.data), HTTP_MAX_BODY / 2);
    }
}

// The trailer after the last chunk is dropped, but bounded like a header
// block: its lines may add up to RFC822_MAX_HEADER bytes, line ends aside.
TEST(ResponseBounds, ChunkedTrailerUpToTheHeaderBound)
{
    const std::string head = OK11 + "Transfer-Encoding: chunked\r\n\r\n1\r\nA\r\n0\r\n";
    auto lines = [](int n, int len) {
        std::string out;
        for (int i = 0; i < n; i++)
            out += "X-T: " + std::string(static_cast<size_t>(len - 5), 'v') + "\r\n";
        return out;
    };
    ASSERT_EQ(64 * 1024, RFC822_MAX_HEADER);
    struct {
        const char *name;
        std::string trailer;
        int status;
    } cases[] = {
        {"at_the_bound", lines(64, 1024), 200},
        {"one_past", lines(64, 1024) + "Z\r\n", -1},
        {"forty_long_lines", lines(40, 2005), -1},
    };
    for (auto &c : cases) {
        socket_feed_t f;
        f.feed(head + c.trailer + "\r\nNEXT");
        Response r;
        r.read(f.fd);
        EXPECT_EQ(r.res.status, c.status) << c.name;
        EXPECT_EQ(r.body(), "A") << c.name;
        if (c.status == 200) {
            EXPECT_EQ(rest_of(f.fd), "NEXT") << c.name;
        }
    }
}

TEST(ResponseBounds, StatusLinePastTheLineBound)
{
    socket_feed_t f;
    f.feed("HTTP/1.1 200 " + std::string(RFC822_MAX_HEADER, 'x') + "\r\n\r\n");
    Response r;
    r.read(f.fd);
    EXPECT_EQ(r.res.status, -1);
}

TEST(ResponseRead, TwoKeptAliveResponsesBackToBack)
{
    socket_feed_t f;
    f.feed(OK11 + "Content-Length: 5\r\n\r\nfirst" + OK11 +
           "Transfer-Encoding: chunked\r\n\r\n6\r\nsecond\r\n0\r\n\r\n" +
           "HTTP/1.1 202 Accepted\r\nContent-Length: 5\r\n\r\nthird");
    const char *bodies[] = {"first", "second", "third"};
    const int statuses[] = {200, 200, 202};
    for (int i = 0; i < 3; i++) {
        Response r;
        r.read(f.fd);
        EXPECT_EQ(r.res.status, statuses[i]);
        EXPECT_EQ(r.body(), bodies[i]);
    }
}

TEST(ResponseRead, HeadersKeptAndCookiesOnlyWithAJar)
{
    const std::string bytes = OK11 + "Set-Cookie: id=42\r\nWWW-Authenticate: Basic realm=x\r\nX-Other: y\r\n"
                                     "Content-Length: 0\r\n\r\n";
    connector_t *c = connector_create(slice_t{2, "cl"});
    connectorchild_t *cc = connector_createchild(c);
    vbuf_append(&c->url, "/path/file");
    {
        socket_feed_t f;
        f.feed(bytes);
        Response r;
        r.read(f.fd, cc, nullptr);
        EXPECT_EQ(r.res.status, 200);
        EXPECT_EQ(pbuf_size(r.res.headers), 4);
        EXPECT_EQ(r.res.jar, nullptr);
    }
    c->full_url = url_create("http://www.example.org/");
    cookiejar_t *jar = cookiejar_create();
    {
        socket_feed_t f;
        f.feed(bytes);
        Response r;
        r.read(f.fd, cc, jar);
        EXPECT_EQ(r.res.jar, jar);
        ASSERT_EQ(pbuf_size(jar->cookies), 1);
        auto *cookie = static_cast<cookie_t *>(pbuf_getat(jar->cookies, 0));
        EXPECT_EQ(text(&cookie->domain), "www.example.org");
        EXPECT_EQ(text(&cookie->path), "/path/");
    }
    cookiejar_free(jar);
    connector_free(c);
}

// ---------------------------------------------------------------- requests

// The request embedded in a working record is made ready with the record
// and released with it (a leak would fail under ASan).
TEST(RequestInWorkingRecord, ReadyWithTheRecord)
{
    connectorthread_t ct;
    ct_init(&ct, nullptr, 0);
    EXPECT_NE(ct.http_request.headers, nullptr);
    EXPECT_EQ(ct.http_request.request_contenttype, HTTP_CONTENTTYPE_NONE);
    rfc822_addfield(ct.http_request.headers, slice_t{4, "Host"}, slice_t{1, "x"});
    vbuf_append(&ct.http_request.data, "body");
    ct_destroy(&ct);
    EXPECT_EQ(ct.http_request.headers, nullptr);
}

struct Request {
    http_request_t req;
    Request() { http_request_init(&req); }
    ~Request() { http_request_destroy(&req); }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
    std::string sent(int forceclose = 0, cookiejar_t *jar = nullptr)
    {
        socket_feed_t f;
        EXPECT_EQ(http_send_request(&req, f.fd, forceclose, jar), 0);
        return f.written();
    }
};

TEST(RequestWrite, PostWithBodyAndExtraHeader)
{
    Request r;
    r.req.nmethod = HTTP_METHOD_POST;
    vbuf_append(&r.req.host, "mms.example");
    vbuf_append(&r.req.url, "/mm1?x=1");
    vbuf_append(&r.req.request_headers, "Content-Type: application/vnd.wap.mms-message\r\n");
    vbuf_append(&r.req.data, "hello");
    EXPECT_EQ(escaped(r.sent()), escaped("POST /mm1?x=1 HTTP/1.1\r\nHost: mms.example\r\n"
                                         "Content-Type: application/vnd.wap.mms-message\r\n"
                                         "Content-Length: 5\r\n\r\nhello"));
}

TEST(RequestWrite, EmptyBodyHasNoLengthAndCloseOnlyForHttp11)
{
    Request r;
    r.req.nmethod = HTTP_METHOD_GET;
    vbuf_append(&r.req.host, "h");
    vbuf_append(&r.req.url, "/");
    EXPECT_EQ(r.sent(0), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(r.sent(1), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    r.req.protocol = 10;
    r.req.nmethod = HTTP_METHOD_HEAD;
    EXPECT_EQ(r.sent(1), "HEAD / HTTP/1.0\r\nHost: h\r\n\r\n");
}

TEST(RequestWrite, ContentTypeLines)
{
    struct {
        http_contenttype_t type;
        const char *line;
        bool plain;
    } cases[] = {
        {HTTP_CONTENTTYPE_NONE, "", false},
        {HTTP_CONTENTTYPE_HTML, "Content-Type: text/html\r\n", false},
        {static_cast<http_contenttype_t>(12), "Content-Type: text/html\r\n", false},
        {static_cast<http_contenttype_t>(-2), "Content-Type: text/html\r\n", false},
        {HTTP_CONTENTTYPE_TEXT, "Content-Type: text/plain\r\n", false},
        {HTTP_CONTENTTYPE_MM1, "Content-Type: application/vnd.wap.multipart.mixed\r\n", true},
        {HTTP_CONTENTTYPE_EAIF, "Content-Type: application/vnd.wap.multipart.mixed\r\n", true},
        {HTTP_CONTENTTYPE_MM1_DELIVERY, "Content-Type: application/vnd.wap.mms-message\r\n", true},
        {HTTP_CONTENTTYPE_MM1_MESSAGE, "Content-Type: application/vnd.wap.mms-message\r\n", true},
        {HTTP_CONTENTTYPE_MM7, "Content-Type: text/xml\r\n", true},
        {HTTP_CONTENTTYPE_PAP, "Content-Type: application/xml\r\n", true},
        {HTTP_CONTENTTYPE_FORMURLENCODED, "Content-Type: application/x-www-form-urlencoded\r\n", false},
        {HTTP_CONTENTTYPE_SOAP, "Content-Type: text/xml; charset=UTF-8\r\n", true},
        {HTTP_CONTENTTYPE_XML, "Content-Type: text/xml; charset=UTF-8\r\n", true},
        {HTTP_CONTENTTYPE_JSON, "Content-Type: application/json; charset=UTF-8\r\n", false},
    };
    for (auto &c : cases) {
        Buf out;
        http_encoding_t encoding = HTTP_ENCODING_CHUNKED;
        http_add_contenttype(&out.v, c.type, &encoding);
        EXPECT_EQ(out.str(), c.line) << c.type;
        EXPECT_EQ(encoding == HTTP_ENCODING_NONE, c.plain) << c.type;
    }
}

TEST(RequestWrite, BasicAuthorisation)
{
    Buf auth;
    http_addauth_basic(&auth.v, slice_t{7, "Aladdin"}, slice_t{11, "open sesame"});
    EXPECT_EQ(auth.str(), "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
    // An empty half writes nothing and keeps what was there.
    http_addauth_basic(&auth.v, slice_t{4, "user"}, slice_t{0, ""});
    http_addauth_basic(&auth.v, slice_t{0, ""}, slice_t{4, "pass"});
    EXPECT_EQ(auth.str(), "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
}

TEST(RequestWrite, AuthorisationFromUrlConnectorOrToken)
{
    connector_t *c = connector_create(slice_t{2, "cl"});
    Request r;
    EXPECT_FALSE(http_request_set_auth(&r.req, c, nullptr));
    EXPECT_EQ(text(&r.req.auth), "");
    c->xauth = 1;
    hux_option_add(&c->oh_default, HUX_KEY_USERNAME, "du");
    hux_option_add(&c->oh_default, HUX_KEY_PASSWORD, "dp");
    EXPECT_TRUE(http_request_set_auth(&r.req, c, nullptr));
    EXPECT_EQ(text(&r.req.auth), "Authorization: Basic ZHU6ZHA=\r\n");
    vbuf_append(&c->authusername, "cu");
    vbuf_append(&c->authpassword, "cp");
    http_request_set_auth(&r.req, c, nullptr);
    EXPECT_EQ(text(&r.req.auth), "Authorization: Basic Y3U6Y3A=\r\n");
    url_t *url = url_create("http://uu:up@h/p");
    http_request_set_auth(&r.req, c, url);
    EXPECT_EQ(text(&r.req.auth), "Authorization: Basic dXU6dXA=\r\n");
    auto *token = static_cast<oauth_token_t *>(log_calloc(1, sizeof(oauth_token_t), "test"));
    vbuf_init0(&token->access_token);
    vbuf_append(&token->access_token, "tok123");
    c->oauth_token_info.token = token;
    http_request_set_auth(&r.req, c, url);
    EXPECT_EQ(text(&r.req.auth), "Authorization: Bearer tok123\r\n");
    r.req.nmethod = HTTP_METHOD_GET;
    vbuf_append(&r.req.host, "h");
    vbuf_append(&r.req.url, "/");
    EXPECT_EQ(r.sent(), "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer tok123\r\n\r\n");
    url_free(url);
    connector_free(c);
}

TEST(RequestWrite, HeadersFromTheQueueEntryAndCookiesFromTheJar)
{
    Request r;
    r.req.nmethod = HTTP_METHOD_POST;
    vbuf_append(&r.req.host, "a.b.c");
    vbuf_append(&r.req.url, "/x/z");
    r.req.request_contenttype = HTTP_CONTENTTYPE_JSON;
    vbuf_append(&r.req.data, "{}");
    QE *qe = qe_create();
    qe_option_add_slice(qe, HUX_KEY_HTTP_HEADERS, slice_t{10, "X-A: 1\r\n\r\n"});
    qe_option_add_slice(qe, HUX_KEY_HTTP_HEADERS, slice_t{0, ""});
    qe_option_add_slice(qe, HUX_KEY_HTTP_HEADERS, slice_t{6, "X-B: 2"});
    http_request_add_qe_headers(&r.req, qe);
    qe_free_ptr(&qe);
    cookiejar_t *jar = cookiejar_create();
    cookieparse(jar, "id=42", slice_t{5, "a.b.c"}, slice_t{5, "/x/y."});
    EXPECT_EQ(escaped(r.sent(1, jar)), escaped("POST /x/z HTTP/1.1\r\nHost: a.b.c\r\nX-A: 1\r\nX-B: 2\r\n"
                                               "Content-Length: 2\r\n"
                                               "Content-Type: application/json; charset=UTF-8\r\n"
                                               "Connection: close\r\nCookie: id=\"42\"\r\n\r\n{}"));
    cookiejar_free(jar);
}

TEST(RequestWrite, NullHandle)
{
    Request r;
    EXPECT_EQ(http_send_request(&r.req, nullptr, 0, nullptr), -1);
}

TEST(Records, ClearKeepsJarAndConnectionAndResetsTheRest)
{
    Request r;
    r.req.jar = cookiejar_create();
    r.req.status = HTTP_STATUS_404_NOTFOUND;
    r.req.forceclose = 1;
    vbuf_append(&r.req.statusline, "x");
    vbuf_append(&r.req.data, "body");
    pbuf_append(r.req.headers, rfc822_headerfield_create(slice_t{1, "k"}, slice_t{1, "v"}));
    pbuf_append(&r.req.response_parts, http_response_part_create());
    http_request_clear(&r.req);
    EXPECT_NE(r.req.jar, nullptr);
    EXPECT_EQ(r.req.status, 0);
    EXPECT_EQ(r.req.forceclose, 0);
    EXPECT_EQ(r.req.protocol, 11);
    EXPECT_EQ(r.req.request_contenttype, HTTP_CONTENTTYPE_TEXT);
    EXPECT_EQ(r.req.response_contenttype, HTTP_CONTENTTYPE_TEXT);
    EXPECT_EQ(vbuf_length(&r.req.statusline), 0);
    EXPECT_EQ(vbuf_length(&r.req.data), 0);
    EXPECT_EQ(pbuf_size(r.req.headers), 0);
    EXPECT_EQ(pbuf_size(&r.req.response_parts), 0);
    http_request_destroy(&r.req);
    http_request_destroy(&r.req);  // a second destroy finds nothing to free
    http_request_destroy(nullptr);
    http_request_init(&r.req);
}

// ---------------------------------------------------------------- Python's http.server

struct Connection {
    FaxData *fd = fd_create();
    explicit Connection(int port)
    {
        vbuf_t p;
        vbuf_init0(&p);
        vbuf_appendint(&p, port);
        int sock = tcp_make_connection(slice_t{9, "127.0.0.1"}, &p);
        vbuf_freeptr(&p);
        if (sock >= 0)
            fd_fb_create(fd, sock);
    }
    ~Connection() { fd_free(fd); }
};

TEST(PythonServer, PostSeenByteForByteAndBothAnswerKinds)
{
    if (!httpkit::have_program("python3"))
        GTEST_SKIP() << "python3 not found";
    for (const char *mode : {"plain", "chunked"}) {
        httpkit::python_server_t server(mode);
        ASSERT_GT(server.port, 0) << server.log();
        Connection conn(server.port);
        Request r;
        r.req.nmethod = HTTP_METHOD_POST;
        vbuf_append(&r.req.host, "mms.example");
        vbuf_append(&r.req.url, "/submit");
        vbuf_append(&r.req.request_headers, "Content-Type: application/vnd.wap.mms-message\r\n");
        vbuf_append2(&r.req.data, "bin\0ary", 7);
        // Two requests on the kept-alive connection.
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(http_send_request(&r.req, conn.fd, 0, nullptr), 0);
            Response res;
            res.read(conn.fd);
            EXPECT_EQ(res.res.status, 200) << mode;
            EXPECT_EQ(res.res.protocol, 11);
            EXPECT_EQ(res.res.encoding, std::string(mode) == "chunked" ? HTTP_ENCODING_CHUNKED : HTTP_ENCODING_NONE);
            EXPECT_EQ(res.body(), "accepted\n") << mode;
        }
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << server.log();
        const char raw[] = "POST /submit HTTP/1.1\r\nHost: mms.example\r\n"
                           "Content-Type: application/vnd.wap.mms-message\r\n"
                           "Content-Length: 7\r\n\r\nbin\0ary";
        const std::string expected(raw, sizeof raw - 1);
        EXPECT_EQ(escaped(requests[0]), escaped(expected));
        EXPECT_EQ(requests[1], requests[0]);
    }
}

TEST(PythonServer, CookieComesBackOnTheNextRequest)
{
    if (!httpkit::have_program("python3"))
        GTEST_SKIP() << "python3 not found";
    httpkit::python_server_t server("cookie");
    ASSERT_GT(server.port, 0) << server.log();
    connector_t *c = connector_create(slice_t{2, "cl"});
    connectorchild_t *cc = connector_createchild(c);
    c->full_url = url_create("http://127.0.0.1/");
    cookiejar_t *jar = cookiejar_create();
    Connection conn(server.port);
    Request r;
    vbuf_append(&r.req.host, "127.0.0.1");
    vbuf_append(&r.req.url, "/a");
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(http_send_request(&r.req, conn.fd, 0, jar), 0);
        Response res;
        res.read(conn.fd, cc, jar);
        EXPECT_EQ(res.res.status, 200);
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(requests[1], "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: id=\"42\"\r\n\r\n");
    cookiejar_free(jar);
    connector_free(c);
}

}  // namespace
