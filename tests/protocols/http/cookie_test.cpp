// Cookie jar: header values with a request's host and path go into the
// jar, and the jar comes back out as Cookie and Set-Cookie lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http.h"
#include "util.h"

namespace {

// The slice points at the caller's string without copying it, so the string must outlive the
// slice.
slice_t sl(const char *s) { return slice_t{static_cast<uint32_t>(strlen(s)), s}; }

// The copy uses the buffer's stored length instead of stopping at a terminator.
std::string text(const vbuf_t *v) { return std::string(vbuf_notnull(v), vbuf_length(v)); }

// Each cookie as "name=value domain path vVERSION fFLAGS".
std::vector<std::string> dump(const cookiejar_t *jar)
{
    std::vector<std::string> out;
    // Slots can be null, and those are skipped rather than printed.
    for (int i = 0; i < pbuf_size(jar->cookies); i++) {
        auto *c = static_cast<const cookie_t *>(pbuf_getat(jar->cookies, i));
        if (c == nullptr)
            continue;
        // Only the low three flag bits are shown: the cases below give 1 for Discard, 2 for Secure
        // and 4 for an accepted Domain.
        out.push_back(text(&c->name) + "=" + text(&c->value) + " " + text(&c->domain) + " " + text(&c->path) + " v" +
                      std::to_string(c->version) + " f" + std::to_string(c->flags & 7));
    }
    return out;
}

struct Jar {
    cookiejar_t *jar = cookiejar_create();
    ~Jar() { cookiejar_free(jar); }
    // With the default path "/x/y.php", a cookie without Path gets "/x/", the request path up to
    // its last slash.
    void parse(const char *value, const char *host = "a.b.c", const char *path = "/x/y.php")
    {
        cookieparse(jar, value, sl(host), sl(path));
    }
};

struct ParseCase {
    const char *name;
    const char *value;
    const char *host;
    // The expected dump is empty when parsing refuses or drops every cookie.
    std::vector<std::string> jar;
};

std::ostream &operator<<(std::ostream &os, const ParseCase &c) { return os << c.name; }

class CookieParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CookieParse, FillsTheJar)
{
    const ParseCase &c = GetParam();
    Jar j;
    j.parse(c.value, c.host);
    EXPECT_EQ(dump(j.jar), c.jar);
}

// The cases show several rules. A refused Domain drops that cookie and everything after it. A flag
// attribute at the very end drops its cookie, yet before a semicolon it is kept. An unknown
// attribute such as Comment replaces the cookie's name and value. An empty value, an unclosed
// quote or trailing junk yields nothing. Tests are named after each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Values, CookieParse,
    ::testing::Values(
        ParseCase{"plain", "id=42", "a.b.c", {"id=42 a.b.c /x/ v0 f0"}},
        ParseCase{"blanks_around", "  id = 42 ", "a.b.c", {"id=42 a.b.c /x/ v0 f0"}},
        ParseCase{"two_by_comma", "a=1, b=2", "a.b.c", {"a=1 a.b.c /x/ v0 f0", "b=2 a.b.c /x/ v0 f0"}},
        ParseCase{"trailing_comma_keeps_it", "a=1,", "a.b.c", {"a=1 a.b.c /x/ v0 f0"}},
        ParseCase{"quoted_value", "id=\"a b;c,d\"; Path=/", "a.b.c", {"id=a b;c,d a.b.c / v0 f0"}},
        ParseCase{"path_attribute", "id=42; Path=/p/", "a.b.c", {"id=42 a.b.c /p/ v0 f0"}},
        ParseCase{"version_first", "$Version=1; id=42; $Path=/q", "a.b.c", {"id=42 a.b.c /q v1 f0"}},
        ParseCase{"version_attribute", "id=42; Version=1", "a.b.c", {"id=42 a.b.c /x/ v1 f0"}},
        ParseCase{"domain_accepted", "id=42; Domain=.b.c", "a.b.c", {"id=42 .b.c /x/ v0 f4"}},
        ParseCase{"domain_from_deeper_host_refused", "id=42; Domain=.b.c", "x.a.b.c", {}},
        ParseCase{"refusal_drops_the_rest", "a=1, id=42; Domain=.b.c, c=3", "x.a.b.c", {"a=1 x.a.b.c /x/ v0 f0"}},
        ParseCase{"domain_without_inner_dot_refused", "id=1; Domain=.com", "a.com", {}},
        ParseCase{"domain_without_leading_dot_refused", "id=1; Domain=b.c", "a.b.c", {}},
        ParseCase{"secure_flags", "id=1; Secure; Path=/", "a.b.c", {"id=1 a.b.c / v0 f2"}},
        ParseCase{"discard_flags", "id=1; Discard, b=2", "a.b.c", {"id=1 a.b.c /x/ v0 f1", "b=2 a.b.c /x/ v0 f0"}},
        ParseCase{"secure_with_value_keeps_the_name", "id=1; Secure=yes; Path=/", "a.b.c", {"id=1 a.b.c / v0 f2"}},
        ParseCase{"trailing_secure_drops_the_cookie", "a=1, id=1; Secure", "a.b.c", {"a=1 a.b.c /x/ v0 f0"}},
        ParseCase{"unknown_attribute_renames", "id=1; Comment=x", "a.b.c", {"Comment=x a.b.c /x/ v0 f0"}},
        ParseCase{"flag_attribute_before_semicolon_ignored", "id=1; HttpOnly; Path=/", "a.b.c", {"id=1 a.b.c / v0 f0"}},
        ParseCase{"name_without_value", "id", "a.b.c", {}}, ParseCase{"empty_value", "id=", "a.b.c", {}},
        ParseCase{"open_quote", "id=\"42", "a.b.c", {}}, ParseCase{"bad_line_after_value", "id=1 x", "a.b.c", {}},
        ParseCase{"bad_line_after_name", "a=1, id x", "a.b.c", {"a=1 a.b.c /x/ v0 f0"}},
        ParseCase{"value_cannot_start_with_semicolon", "id=;", "a.b.c", {}}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

TEST(Cookie, SecondValueReplacesTheFirstInPlace)
{
    Jar j;
    j.parse("id=42");
    j.parse("other=1");
    j.parse("id=43");
    // Re-parsing a known name replaces its value in its original slot, so id stays ahead of other.
    EXPECT_EQ(dump(j.jar), (std::vector<std::string>{"id=43 a.b.c /x/ v0 f0", "other=1 a.b.c /x/ v0 f0"}));
}

TEST(Cookie, SameNameOnAnotherPathIsAnotherCookie)
{
    Jar j;
    j.parse("id=1; Path=/a");
    j.parse("id=2; Path=/b");
    // The path is part of a cookie's identity, so both cookies stay.
    EXPECT_EQ(pbuf_size(j.jar->cookies), 2);
}

TEST(Cookie, JarKeepsTheNewestUpToItsBound)
{
    Jar j;
    for (int i = 0; i < COOKIEJAR_MAX; i++)
        j.parse(("c" + std::to_string(i) + "=1").c_str());
    EXPECT_EQ(pbuf_size(j.jar->cookies), COOKIEJAR_MAX);
    j.parse("c0=2");  // an update is no new cookie
    EXPECT_EQ(pbuf_size(j.jar->cookies), COOKIEJAR_MAX);
    // The jar is full, so the oldest slot is evicted; c0 goes even though it was just updated,
    // which shows an update does not refresh its place.
    j.parse("last=1");
    ASSERT_EQ(pbuf_size(j.jar->cookies), COOKIEJAR_MAX);
    EXPECT_EQ(dump(j.jar).front(), "c1=1 a.b.c /x/ v0 f0");
    EXPECT_EQ(dump(j.jar).back(), "last=1 a.b.c /x/ v0 f0");
}

TEST(Cookie, MaxAgeSetsAnExpiryThatExpireHonours)
{
    Jar j;
    // The expiry is bounded by the clock both before and after the parse, because a second may
    // pass in between.
    time_t before = get_timing_secs();
    j.parse("id=42; Max-Age=60");
    ASSERT_EQ(pbuf_size(j.jar->cookies), 1);
    auto *c = static_cast<cookie_t *>(pbuf_getat(j.jar->cookies, 0));
    EXPECT_TRUE(c->flags & COOKIE_FLAG_EXPIRY);
    // Max-Age sets the expiry time to now plus the given seconds.
    EXPECT_GE(c->vp, before + 60);
    EXPECT_LE(c->vp, get_timing_secs() + 60);
    // The expiry is still 60 seconds ahead, so nothing is removed.
    cookiejar_expire(j.jar);
    EXPECT_EQ(pbuf_size(j.jar->cookies), 1);
    // Sixty seconds later, on the jar's clock.
    c->vp = get_timing_secs();
    cookiejar_expire(j.jar);
    EXPECT_EQ(pbuf_size(j.jar->cookies), 0);
}

TEST(Cookie, MaxAgeZeroOrLessExpiresAtOnce)
{
    for (const char *age : {"0", "-5"}) {
        Jar j;
        // A Max-Age of 0 or less never enters the jar, and for a name already present it removes
        // the stored cookie.
        j.parse((std::string("new=1; Max-Age=") + age).c_str());
        EXPECT_EQ(pbuf_size(j.jar->cookies), 0) << age;
        j.parse("id=1");
        j.parse((std::string("id=2; Max-Age=") + age).c_str());
        EXPECT_EQ(pbuf_size(j.jar->cookies), 0) << age;
    }
    Jar j;
    // Any positive Max-Age keeps the cookie.
    j.parse("id=2; Max-Age=1");
    EXPECT_EQ(pbuf_size(j.jar->cookies), 1);
}

TEST(Cookie, ExpiryHelpers)
{
    cookie_t c{};
    time_t now = 100;
    // An expiry of 0 means none; otherwise a cookie is expired once its expiry is at or before now
    // (100 <= 100, but not 101).
    c.vp = 0;
    EXPECT_EQ(cookie_isexpired(&c, &now), 0);
    c.vp = 100;
    EXPECT_EQ(cookie_isexpired(&c, &now), 1);
    c.vp = 101;
    EXPECT_EQ(cookie_isexpired(&c, &now), 0);
}

TEST(Cookie, DomainMatchRules)
{
    // Empty domains never match. A domain without a leading dot matches only the identical host. A
    // leading-dot domain matches itself or a host with exactly one more label in front (a.b.c, but
    // not x.a.b.c).
    EXPECT_EQ(cookie_domain_match(sl(""), sl("")), 0);
    EXPECT_EQ(cookie_domain_match(sl("a.b.c"), sl("a.b.c")), 1);
    EXPECT_EQ(cookie_domain_match(sl(".b.c"), sl("a.b.c")), 1);
    EXPECT_EQ(cookie_domain_match(sl(".b.c"), sl("x.a.b.c")), 0);
    EXPECT_EQ(cookie_domain_match(sl("b.c"), sl("a.b.c")), 0);
    EXPECT_EQ(cookie_domain_match(sl(".b.c"), sl(".b.c")), 1);
    EXPECT_EQ(cookie_domain_match(sl("a.b.c"), sl("b.c")), 0);
    // cookie_domainok also wants a dot inside the domain, so ".c" is refused for b.c.
    EXPECT_EQ(cookie_domainok(sl(".b.c"), sl("a.b.c")), 1);
    EXPECT_EQ(cookie_domainok(sl(".c"), sl("b.c")), 0);
}

TEST(Cookie, NullJarAndNullTextDoNothing)
{
    cookieparse(nullptr, "id=1", sl("h"), sl("/"));
    Jar j;
    cookieparse(j.jar, nullptr, sl("h"), sl("/"));
    EXPECT_EQ(pbuf_size(j.jar->cookies), 0);
    cookiejar_free(nullptr);
    cookie_free(nullptr);
    cookiejar_add(nullptr, nullptr, sl("h"), sl("/"));
}

// ---------------------------------------------------------------- formatting

struct Request {
    http_request_t req;
    Request(const char *host, const char *url)
    {
        // The request is initialised before its buffers are appended to and destroyed when the
        // wrapper goes out of scope.
        http_request_init(&req);
        vbuf_append(&req.host, host);
        vbuf_append(&req.url, url);
    }
    ~Request() { http_request_destroy(&req); }
};

std::string cookie_lines(cookiejar_t *jar, const char *host, const char *url)
{
    Request r(host, url);
    vbuf_t out;
    vbuf_init0(&out);
    // Matching cookies are appended to the existing content of out as header lines.
    cookie_appendformatted(jar, &r.req, &out);
    std::string s = text(&out);
    vbuf_freeptr(&out);
    return s;
}

std::string set_cookie_lines(cookiejar_t *jar, const char *host, const char *url)
{
    Request r(host, url);
    vbuf_t out;
    vbuf_init0(&out);
    cookie_appendformattedreply(jar, &r.req, &out);
    std::string s = text(&out);
    vbuf_freeptr(&out);
    return s;
}

TEST(CookieFormat, RequestSendsMatchingCookiesQuoted)
{
    Jar j;
    j.parse("id=42");
    // Values are quoted. The path "/x/" must prefix the URL, and a host-only cookie does not go to
    // a subdomain. A null jar gives no lines.
    EXPECT_EQ(cookie_lines(j.jar, "a.b.c", "/x/z"), "Cookie: id=\"42\"\r\n");
    EXPECT_EQ(cookie_lines(j.jar, "a.b.c", "/y/z"), "");
    EXPECT_EQ(cookie_lines(j.jar, "x.a.b.c", "/x/z"), "");
    EXPECT_EQ(cookie_lines(nullptr, "a.b.c", "/x/z"), "");
}

TEST(CookieFormat, VersionedCookiesGoOnTheirOwnLine)
{
    Jar j;
    j.parse("$Version=1; v=1; Path=/");
    j.parse("a=2; Path=/");
    j.parse("b=3; Domain=.b.c; Path=/");
    // Version 1 cookies get their own line, led by $Version. The version-0 ones share a line
    // joined by ';', and a domain-flagged cookie adds $Domain after itself.
    EXPECT_EQ(cookie_lines(j.jar, "a.b.c", "/"),
              "Cookie: $Version=\"1\";v=\"1\"\r\nCookie: a=\"2\";b=\"3\";$Domain=\".b.c\"\r\n");
}

TEST(CookieFormat, QuotedPathIsComparedWithoutItsQuotes)
{
    Jar j;
    j.parse("id=1; Path=\"/x\"");
    auto *c = static_cast<cookie_t *>(pbuf_getat(j.jar->cookies, 0));
    // The stored path is overwritten with a quoted form, so the match sees the quotes whatever the
    // parser kept.
    vbuf_set_slice(&c->path, sl("\"/x\""));
    EXPECT_EQ(cookie_lines(j.jar, "a.b.c", "/x/1"), "Cookie: id=\"1\"\r\n");
}

TEST(CookieFormat, ClientNeverSendsASecureCookie)
{
    Jar j;
    j.parse("s=1; Secure; Path=/");
    j.parse("p=2; Path=/");
    // The Secure cookie is left out of the client's Cookie line.
    EXPECT_EQ(cookie_lines(j.jar, "a.b.c", "/"), "Cookie: p=\"2\"\r\n");
    // The server's answer still carries it.
    EXPECT_EQ(set_cookie_lines(j.jar, "a.b.c", "/"), "Set-Cookie: s=1;Version=1;p=2;Version=1\r\n");
}

TEST(CookieFormat, ReplyDropsThePortAndQuotesOnlyWhatCameQuoted)
{
    Jar j;
    j.parse("id=42; Path=/");
    j.parse("q=\"a b\"; Path=/");
    j.parse("r=\"x;y\"; Path=/");
    j.parse("s=\"1,2\"; Path=/");
    EXPECT_EQ(set_cookie_lines(j.jar, "a.b.c:8080", "/"),
              "Set-Cookie: id=42;Version=1;q=\"a b\";Version=1;r=\"x;y\";Version=1;s=\"1,2\";Version=1\r\n");
    // An empty host or a null jar produces no lines.
    EXPECT_EQ(set_cookie_lines(j.jar, "", "/"), "");
    EXPECT_EQ(set_cookie_lines(nullptr, "a.b.c", "/"), "");
}

TEST(CookieFormat, ReplyCarriesDomainVersionAndMaxAge)
{
    Jar j;
    j.parse("$Version=1; id=1; Domain=.b.c; Path=/");
    j.parse("t=2; Max-Age=100; Path=/");
    std::string lines = set_cookie_lines(j.jar, "a.b.c", "/");
    // The versioned line first, then the version-0 one.
    const std::string first = "Set-Cookie: id=1;Domain=\".b.c\";Version=1\r\n";
    ASSERT_EQ(lines.substr(0, first.size()), first);
    std::string second = lines.substr(first.size());
    // Max-Age is the number of seconds left, so it is 99 if the clock ticked since the parse.
    EXPECT_TRUE(second == "Set-Cookie: t=2;Version=1;Max-Age=100\r\n" ||
                second == "Set-Cookie: t=2;Version=1;Max-Age=99\r\n")
        << second;
    auto *t = static_cast<cookie_t *>(pbuf_getat(j.jar->cookies, 1));
    // Once the expiry is in the past, the remaining age is written as 0 rather than a negative
    // number.
    t->vp = 1;  // long past
    EXPECT_NE(set_cookie_lines(j.jar, "a.b.c", "/").find("t=2;Version=1;Max-Age=0\r\n"), std::string::npos);
}

}  // namespace
