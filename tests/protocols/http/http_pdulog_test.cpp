// PDU log lines of HTTP, written through the hooks double's gate into a
// scratch log directory and compared whole.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "connector.h"
#include "http.h"
#include "http_testkit.h"
#include "log.h"
#include "pdulog.h"
#include "testhooks.h"
#include "zuvdir.h"

namespace {

namespace fs = std::filesystem;

class HttpPduLog : public ::testing::Test {
protected:
    httpkit::scratch_dir_t home;
    std::string home_str;
    connector_t *c = nullptr;
    connectorchild_t *cc = nullptr;
    http_request_t req;

    void SetUp() override
    {
        testhooks::reset();
        testhooks::state().logpdu_gate = PDULOG_LINE;
        home_str = home.path.string();
        zuvdir = home_str.data();
        unsetenv("ZUVLOGDIR");
        logserver_alloc();
        c = connector_create(slice_t{3, "web"});
        c->protocol = PROTOCOL_HTTP;
        cc = connector_createchild(c);
        http_request_init(&req);
        req.cc = cc;
    }
    void TearDown() override
    {
        http_request_destroy(&req);
        connector_free(c);
        logserver_free();
        zuvdir = nullptr;
        testhooks::reset();
    }

    // The bodies of the lines written so far, each checked for the time
    // stamp and level in front of it.
    std::vector<std::string> lines()
    {
        logserver_flush();
        std::string all = httpkit::read_text(home.path / "log" / "pdu.web");
        std::vector<std::string> out;
        const std::regex prefix("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} INFO     ");
        size_t at = 0;
        while (at < all.size()) {
            // Bodies may hold CR LF (header lines): a line ends at the LF
            // that the next time stamp follows.
            size_t end = all.find('\n', at);
            while (end != std::string::npos && end + 1 < all.size() &&
                   !std::regex_search(all.substr(end + 1, 36), prefix, std::regex_constants::match_continuous))
                end = all.find('\n', end + 1);
            if (end == std::string::npos)
                end = all.size() - 1;
            std::string line = all.substr(at, end + 1 - at);
            EXPECT_TRUE(std::regex_search(line, prefix, std::regex_constants::match_continuous)) << line;
            out.push_back(line.substr(std::min<size_t>(36, line.size())));
            at = end + 1;
        }
        return out;
    }
};

TEST_F(HttpPduLog, RequestLine)
{
    req.nmethod = HTTP_METHOD_POST;
    vbuf_append(&req.url, "/submit?x=1");
    vbuf_append(&req.request_headers, "X-A: 1\r\n");
    vbuf_append(&req.data, "to=1&text=hi there");
    http_pdudump(cc, &req, 1, 0);
    req.nmethod = HTTP_METHOD_GET;
    vbuf_init(&req.request_headers);
    vbuf_init(&req.data);
    http_pdudump(cc, &req, 0, 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "(web,0) Read op:POST PATH:/submit?x=1 HEADERS:X-A: 1\r\n DATA:to=1&text=hi there\n",
                           "(web,0) Write op:GET PATH:/submit?x=1\n",
                       }));
}

TEST_F(HttpPduLog, ReplyWithAndWithoutBody)
{
    req.status = HTTP_STATUS_200_OK;
    vbuf_append(&req.statustext, "accepted");
    http_pdudump(cc, &req, 0, 1);
    vbuf_init(&req.statustext);
    http_pdudump(cc, &req, 0, 1);
    req.status = HTTP_STATUS_302_MOVEDTEMPORARILY;
    vbuf_append(&req.redirected_to, "http://x/");
    vbuf_append(&req.statustext, "moved");
    http_pdudump(cc, &req, 0, 1);
    req.status = HTTP_STATUS_204_NOCONTENT;
    http_pdudump(cc, &req, 0, 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "(web,0) Write status:200 DATA:accepted\n",
                           "(web,0) Write status:200 \n",
                           "(web,0) Write status:302 Location:http://x/ DATA:moved\n",
                           "(web,0) Write status:204 \n",
                       }));
}

TEST_F(HttpPduLog, BodyInHexOnOtherConnectors)
{
    c->protocol = PROTOCOL_MM1;
    req.status = HTTP_STATUS_200_OK;
    vbuf_append(&req.statustext, "ok\n");
    http_pdudump(cc, &req, 0, 1);
    EXPECT_EQ(lines(), std::vector<std::string>{"(web,0) Write status:200 DATA:6F6B0A\n"});
}

TEST_F(HttpPduLog, ResponseRead)
{
    http_response_t res;
    http_response_init(&res);
    res.status = 200;
    vbuf_append(&res.data, "accepted");
    http_logpdu_response(cc, &res);
    vbuf_init(&res.data);
    res.status = -2;
    http_logpdu_response(cc, &res);
    c->protocol = PROTOCOL_DLL;
    c->default_charcode_text_out = 32;
    vbuf_append(&res.data, "utf8");
    http_logpdu_response(cc, &res);
    c->default_charcode_text_out = 3;
    http_logpdu_response(cc, &res);
    http_response_destroy(&res);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "(web,0) Read status:200 DATA:accepted\n",
                           "(web,0) Read status:-2 \n",
                           "(web,0) Read status:-2 DATA:utf8\n",
                           "(web,0) Read status:-2 DATA:75746638\n",
                       }));
}

TEST_F(HttpPduLog, SentAnswerIsLoggedAndTheGateCanRouteToTheDatabase)
{
    httpkit::socket_feed_t f;
    fd_free(cc->FD);
    cc->FD = f.fd;
    req.protocol = 11;
    req.status = HTTP_STATUS_200_OK;
    req.response_contenttype = HTTP_CONTENTTYPE_MM1_MESSAGE;
    vbuf_append(&req.statustext, "x");
    EXPECT_GT(http_send_response(&req), 0);
    EXPECT_EQ(f.written(), "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                           "Content-Length: 1\r\n\r\nx");
    testhooks::state().logpdu_gate = PDULOG_DB;
    http_pdudump(cc, &req, 0, 1);
    cc->FD = fd_create();  // the feed frees its own handle
    EXPECT_EQ(lines(), std::vector<std::string>{"(web,0) Write status:200 DATA:x\n"});
    auto db = testhooks::calls("connector_logpdu_db");
    ASSERT_EQ(db.size(), 1u);
    EXPECT_EQ(db[0].args, "0 -1 200  DATA:x");
}

TEST_F(HttpPduLog, ClosedGateBuildsNothing)
{
    testhooks::state().logpdu_gate = 0;
    req.status = HTTP_STATUS_200_OK;
    http_pdudump(cc, &req, 0, 1);
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(testhooks::calls("connector_logpdu_db").empty());
}

}  // namespace

namespace {

// While passwords are hidden, no credential reaches a log line.
TEST_F(HttpPduLog, CredentialsStayOutOfTheDebugLog)
{
    const char *secrets[] = {"s3cr3t", "YWxpY2U6czNjcjN0", "t0ken", "bm9jb2xvbg", "nocolon", "Z3JlZw"};
    for (char hide : {1, 0}) {
        hide_passwords = hide;
        thread_loglevel = LOG_LEVEL_DEBUG2;
        debug_enabled = 1;
        httpkit::socket_feed_t f;
        http_request_t out;
        http_request_init(&out);
        vbuf_append(&out.host, "h");
        vbuf_append(&out.url, "/");
        http_addauth_basic(&out.auth, slice_t{5, "alice"}, slice_t{6, "s3cr3t"});
        http_send_request(&out, f.fd, 0, nullptr);
        http_request_destroy(&out);
        for (const char *value : {"Basic YWxpY2U6czNjcjN0", "Bearer t0ken", "Basic bm9jb2xvbg==", "Token Z3JlZw"}) {
            rfc822_headerfield_t *field = rfc822_headerfield_create(
                slice_t{13, "Authorization"}, slice_t{static_cast<uint32_t>(strlen(value)), value});
            http_parsereqheader(field, &req);
            rfc822_headerfield_free(field);
        }
        c->xauth = HTTP_XAUTH_BASIC;
        http_authorize(cc, &req, nullptr, nullptr, nullptr, nullptr, "c");
        thread_loglevel = LOG_LEVEL_INFO;
        debug_enabled = 0;
        logserver_flush();
        std::string log = httpkit::read_text(home.path / "log" / "debug");
        for (const char *secret : secrets)
            EXPECT_EQ(log.find(secret) == std::string::npos, hide == 1) << "hide=" << int(hide) << " " << secret;
        if (hide) {
            EXPECT_NE(log.find("Authorization: *\r\n"), std::string::npos) << log;
            EXPECT_NE(log.find("Basic authentication alice / *"), std::string::npos) << log;
            EXPECT_NE(log.find("Trying basic auth user=alice password=*"), std::string::npos) << log;
            EXPECT_NE(log.find("Bearer authentication *"), std::string::npos) << log;
            EXPECT_NE(log.find("Badly formatted authentication * / *"), std::string::npos) << log;
        }
        fs::remove(home.path / "log" / "debug");
        logserver_free();
        logserver_alloc();
    }
    hide_passwords = 1;
}

// The header list logs every field it adds: credentials only as "*" while
// passwords are hidden, whatever the case of their key.
TEST_F(HttpPduLog, HeaderListLogsNoCredentials)
{
    struct {
        const char *key;
        const char *value;
        bool secret;
    } fields[] = {
        {"Authorization", "Basic YWxpY2U6czNjcjN0", true},
        {"proxy-AUTHORIZATION", "Basic Ym9iOnB3ZDEyMw==", true},
        {"X-Plain", "v1s1ble", false},
    };
    for (char hide : {1, 0}) {
        hide_passwords = hide;
        thread_loglevel = LOG_LEVEL_DEBUG;
        debug_enabled = 1;
        pbuf_t *list = rfc822_headerlist_create();
        for (auto &f : fields)
            rfc822_addfield(list, slice_t{static_cast<uint32_t>(strlen(f.key)), f.key},
                            slice_t{static_cast<uint32_t>(strlen(f.value)), f.value});
        // The list itself keeps the values whole.
        ASSERT_EQ(pbuf_size(list), 3);
        EXPECT_STREQ(vbuf_notnull(&static_cast<rfc822_headerfield_t *>(pbuf_getat(list, 0))->value), fields[0].value);
        pbuf_free(list);
        thread_loglevel = LOG_LEVEL_INFO;
        debug_enabled = 0;
        logserver_flush();
        std::string log = httpkit::read_text(home.path / "log" / "debug");
        for (auto &f : fields) {
            const bool hidden = hide == 1 && f.secret;
            EXPECT_EQ(log.find(f.value) == std::string::npos, hidden) << "hide=" << int(hide) << " " << f.key;
            if (hidden) {
                EXPECT_NE(log.find(std::string("Adding key `") + f.key + "' value `*'"), std::string::npos) << log;
            }
        }
        fs::remove(home.path / "log" / "debug");
        logserver_free();
        logserver_alloc();
    }
    hide_passwords = 1;
}

}  // namespace

namespace {

TEST_F(HttpPduLog, PostedPasswordsAreHidden)
{
    struct {
        http_contenttype_t type;
        const char *body;
        const char *hidden;
    } cases[] = {
        {HTTP_CONTENTTYPE_FORMURLENCODED, "USERNAME=a&PASSWORD=s3cr%26t&PASS%57ORD=x\r\nX=1",
         "USERNAME=a&PASSWORD=*&PASS%57ORD=*\r\nX=1"},
        {HTTP_CONTENTTYPE_FORMURLENCODED, "PASSWORD&password=x", "PASSWORD&password=x"},
        {HTTP_CONTENTTYPE_JSON, "{\"username\": \"a\", \"Password\" : \"s3\\\"c\", \"n\": {\"password\": 42}}",
         "{\"username\": \"a\", \"Password\" : \"*\", \"n\": {\"password\": \"*\"}}"},
        {HTTP_CONTENTTYPE_JSON, "{\"message\": \"password\", \"password\": [1]}",
         "{\"message\": \"password\", \"password\": [1]}"},
        {HTTP_CONTENTTYPE_TEXT, "PASSWORD=x", "PASSWORD=x"},
    };
    req.nmethod = HTTP_METHOD_POST;
    vbuf_append(&req.url, "/");
    std::vector<std::string> expected;
    for (char hide : {1, 0}) {
        hide_passwords = hide;
        for (auto &c : cases) {
            req.request_contenttype = c.type;
            vbuf_init(&req.data);
            vbuf_append(&req.data, c.body);
            http_pdudump(cc, &req, 1, 0);
            expected.push_back(std::string("(web,0) Read op:POST PATH:/ DATA:") + (hide ? c.hidden : c.body) + "\n");
        }
    }
    hide_passwords = 1;
    EXPECT_EQ(lines(), expected);
}

}  // namespace
