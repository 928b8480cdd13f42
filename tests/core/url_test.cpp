#include "url.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "periodiclog.h"
#include "util.h"
#include "zuvdir.h"

namespace {

std::string str(const vbuf_t &v) { return std::string(vbuf_notnull(&v), vbuf_length(&v)); }

struct UrlPtr {
    url_t *u;
    explicit UrlPtr(url_t *p) : u(p) {}
    ~UrlPtr() { url_free(u); }
    url_t *operator->() const { return u; }
    url_t *get() const { return u; }
    UrlPtr(const UrlPtr &) = delete;
    UrlPtr &operator=(const UrlPtr &) = delete;
};

url_t *alt(const url_t *u, int i) { return static_cast<url_t *>(pbuf_getat(&u->alternatives, i)); }

struct FormCase {
    const char *address;
    int ssl;
    const char *url;
    const char *host;
    const char *port;
    const char *path;
    const char *username;
    const char *password;
};

const FormCase kForms[] = {
    {"http://joe:secret@www.example.com:8080/a/b", 0, "joe:secret@www.example.com:8080/a/b", "www.example.com", "8080",
     "/a/b", "joe", "secret"},
    {"https://secure.example.com", 1, "secure.example.com", "secure.example.com", "443", "/", "", ""},
    {"http://plain.example.com/", 0, "plain.example.com/", "plain.example.com", "80", "/", "", ""},
    {"mysql://db.example.com/zuv", 0, "db.example.com/zuv", "db.example.com", "3306", "/zuv", "", ""},
    {"gw.example.com:2775", 0, "gw.example.com:2775", "gw.example.com", "2775", "/", "", ""},
    {"gw.example.com", 0, "gw.example.com", "gw.example.com", "", "/", "", ""},
    {"[::1]:2775", 0, "[::1]:2775", "::1", "2775", "/", "", ""},
    {"https://[2001:db8::7]:8443/api/v1", 1, "[2001:db8::7]:8443/api/v1", "2001:db8::7", "8443", "/api/v1", "", ""},
    {"http://ann:pw@[fe80::1]:81/x", 0, "ann:pw@[fe80::1]:81/x", "fe80::1", "81", "/x", "ann", "pw"},
    {"http://ann@host.example/x", 0, "ann@host.example/x", "host.example", "80", "/x", "ann", ""},
    // An empty port after the colon replaces the scheme's default.
    {"http://host.example:/x", 0, "host.example:/x", "host.example", "", "/x", "", ""},
    // A second colon belongs to the port text.
    {"h:1:2", 0, "h:1:2", "h", "1:2", "/", "", ""},
    // The scheme is recognised in lower case only.
    {"HTTP://h", 0, "HTTP://h", "HTTP", "", "//h", "", ""},
};

TEST(UrlParse, FormsTable)
{
    for (const FormCase &c : kForms) {
        SCOPED_TRACE(c.address);
        UrlPtr u(url_create(c.address));
        ASSERT_NE(u.get(), nullptr);
        EXPECT_EQ(u->ssl, c.ssl);
        EXPECT_EQ(str(u->url), c.url);
        EXPECT_EQ(str(u->host), c.host);
        EXPECT_EQ(str(u->port), c.port);
        EXPECT_EQ(str(u->path), c.path);
        EXPECT_EQ(str(u->username), c.username);
        EXPECT_EQ(str(u->password), c.password);
        EXPECT_EQ(pbuf_size(&u->alternatives), 0);
        EXPECT_EQ(u->flags, 0);
        EXPECT_EQ(u->circuit_state, URL_CIRCUIT_CLOSED);
        EXPECT_EQ(u->blocked_for, 10);
    }
}

TEST(UrlParse, InvalidAndEmptyAddresses)
{
    // A bracketed host must go on with ":" and a port.
    for (const char *bad : {"[::1]/x", "http://[::1]x:80/", "[::1]", "[::1", "http://[::1]"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(url_create(bad), nullptr);
        url_t u;
        EXPECT_FALSE(url_init(&u, slice_t{static_cast<uint32_t>(strlen(bad)), bad}));
        url_destroy(&u);
    }
    EXPECT_EQ(url_create(""), nullptr);
    EXPECT_EQ(url_create(nullptr), nullptr);
    EXPECT_EQ(url_create_from_vbuf(nullptr), nullptr);
    vbuf_t empty;
    vbuf_init0(&empty);
    EXPECT_EQ(url_create_from_vbuf(&empty), nullptr);
    EXPECT_FALSE(url_init(nullptr, slice_t{1, "h"}));

    // Only the slice's bytes count.
    const char text[] = "host.example:99/path-and-more";
    UrlPtr u(url_create2(slice_t{15, text}));
    ASSERT_NE(u.get(), nullptr);
    EXPECT_EQ(str(u->host), "host.example");
    EXPECT_EQ(str(u->port), "99");
    EXPECT_EQ(str(u->path), "/");
}

TEST(UrlParse, Alternatives)
{
    UrlPtr u(url_create("http://|http://a.example:81/x|https://b.example|RR"));
    ASSERT_NE(u.get(), nullptr);
    ASSERT_EQ(pbuf_size(&u->alternatives), 2);
    EXPECT_EQ(u->flags & URL_FLAG_ROUND_ROBIN, URL_FLAG_ROUND_ROBIN);
    EXPECT_EQ(str(u->host), "a.example");
    EXPECT_EQ(str(u->port), "81");
    EXPECT_EQ(str(u->path), "/");
    EXPECT_EQ(str(alt(u.get(), 0)->path), "/x");
    EXPECT_EQ(alt(u.get(), 1)->ssl, 1);
    EXPECT_EQ(str(alt(u.get(), 1)->host), "b.example");
    EXPECT_EQ(str(alt(u.get(), 1)->port), "443");

    // Invalid and empty pieces are dropped; "RR" counts only as the last piece.
    UrlPtr v(url_create("|[::1]/x||c.example:9|RR|d.example"));
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(v->flags, 0);
    ASSERT_EQ(pbuf_size(&v->alternatives), 3);
    EXPECT_EQ(str(alt(v.get(), 0)->host), "c.example");
    EXPECT_EQ(str(alt(v.get(), 1)->host), "RR");
    EXPECT_EQ(str(alt(v.get(), 2)->host), "d.example");
    EXPECT_EQ(str(v->host), "c.example");
    EXPECT_EQ(str(v->port), "9");

    UrlPtr none(url_create("|"));
    ASSERT_NE(none.get(), nullptr);
    EXPECT_EQ(pbuf_size(&none->alternatives), 0);
    EXPECT_EQ(str(none->host), "");
}

TEST(UrlMask, PasswordsReplaced)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"http://joe:secret@h:80/a", "http://joe:*@h:80/a"},
        {"joe:secret@h", "joe:*@h"},
        {"a:p1@b:p2@h/x", "a:*@b:*@h/x"},
        {"joe:@h", "joe:@h"},
        {"joe@h:80", "joe@h:80"},
        {"|http://u:p1@a:1|https://v:p2@b|RR", "|http://u:*@a:1|https://v:*@b|RR"},
        // Masking goes on behind a character that makes the address invalid.
        {"[::1]x:pw@h", "[::1]x:*@h"},
        {"h:80/path:x@y", "h:80/path:x@y"},
    };
    for (const auto &c : cases) {
        vbuf_t out;
        vbuf_init0(&out);
        url_append_masked(&out, slice_t{static_cast<uint32_t>(strlen(c.in)), c.in});
        EXPECT_EQ(str(out), c.out) << c.in;
        vbuf_freeptr(&out);
    }
}

// Log lines echoed on stdout at every level.
struct VerboseLog {
    int saved_level = thread_loglevel;
    VerboseLog()
    {
        logserver_alloc();
        thread_loglevel = LOG_LEVEL_DEBUG2;
        logstdout = 1;
        testing::internal::CaptureStdout();
    }
    std::string stop()
    {
        std::string out = testing::internal::GetCapturedStdout();
        thread_loglevel = saved_level;
        logstdout = 0;
        logserver_free();
        return out;
    }
};

int always_fail(void *, void *) { return 1; }
int always_ok(void *, void *) { return 0; }

TEST(UrlMask, LogLinesNeverShowThePassword)
{
    VerboseLog log;
    url_t *u = url_create("http://joe:hunter2@h.example:80/a|x");
    ASSERT_NE(u, nullptr);
    url_t *alts = url_create("|https://ann:opensesame@b.example|RR");
    url_perform_one(u, always_fail, nullptr);
    u->blocked_until = 0;
    url_perform_one(u, always_ok, nullptr);
    std::string out = log.stop();
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    EXPECT_EQ(out.find("opensesame"), std::string::npos) << out;
    EXPECT_NE(out.find("url_init: Parsing `http://joe:*@h.example:80/a|x'"), std::string::npos) << out;
    EXPECT_NE(out.find("url_init: got host `h.example', port 80, username `joe', password `*', "
                       "path `/a|x'\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(", 1 alternatives\n"), std::string::npos) << out;
    EXPECT_NE(out.find("url_perform_one: url `joe:*@h.example:80/a|x' is worth trying again"), std::string::npos)
        << out;
    url_free(alts);
    url_free(u);
}

TEST(UrlBreaker, FailureMessageGoesToRateLimitedLogMasked)
{
    logserver_alloc();
    periodic_init();
    UrlPtr u(url_create("http://joe:secret@h:8080/a"));
    ASSERT_NE(u.get(), nullptr);
    EXPECT_EQ(url_perform_one(u.get(), always_fail, nullptr), 1);
    vbuf_t text;
    vbuf_init0(&text);
    vbuf_append(&text, "URL `joe:*@h:8080/a' is not working correctly, paused for 20 seconds");
    periodic_entry_t e;
    EXPECT_EQ(periodic_lookup(&text, &e), 1);
    EXPECT_EQ(periodic_size(), 1);
    vbuf_freeptr(&text);
    periodic_clear();
    logserver_free();
}

// Scripted attempt: pops the next result and counts the calls per address.
struct Script {
    std::vector<int> results;
    size_t next = 0;
    std::vector<url_t *> calls;
};

int scripted(void *element, void *arg)
{
    auto *s = static_cast<Script *>(arg);
    s->calls.push_back(static_cast<url_t *>(element));
    return s->next < s->results.size() ? s->results[s->next++] : 0;
}

TEST(UrlBreaker, BackOffDoublesAndHalves)
{
    UrlPtr u(url_create("h.example:80"));
    Script s{{7, 7, 7, 0}};
    for (int expected : {20, 40, 80}) {
        time_t before = get_timing_secs();
        EXPECT_EQ(url_perform_one(u.get(), scripted, &s), 7);
        time_t after = get_timing_secs();
        EXPECT_EQ(u->circuit_state, URL_CIRCUIT_OPEN);
        EXPECT_EQ(u->blocked_for, expected);
        EXPECT_GE(u->blocked_until, before + expected);
        EXPECT_LE(u->blocked_until, after + expected);

        // While paused the attempt is skipped without calling func.
        size_t calls = s.calls.size();
        EXPECT_EQ(url_perform_one(u.get(), scripted, &s), -1);
        EXPECT_EQ(s.calls.size(), calls);
        // The pause has run out.
        u->blocked_until = get_timing_secs() - 1;
    }
    EXPECT_EQ(url_perform_one(u.get(), scripted, &s), 0);
    EXPECT_EQ(u->circuit_state, URL_CIRCUIT_CLOSED);
    EXPECT_EQ(u->blocked_for, 40);
    EXPECT_EQ(s.calls.size(), 4u);
}

TEST(UrlBreaker, PauseUntilTheCurrentSecondStillSkips)
{
    // Tried again only once blocked_until lies before the current second: a
    // pause until this very second still skips. Read on the breaker's clock,
    // and looked at again when a second turned meanwhile.
    for (int tries = 0; tries < 10; tries++) {
        UrlPtr u(url_create("h.example"));
        Script s{{1, 1}};
        url_perform_one(u.get(), scripted, &s);
        const time_t now = get_timing_secs();
        u->blocked_until = now;
        int rc = url_perform_one(u.get(), scripted, &s);
        if (get_timing_secs() != now)
            continue;
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(s.calls.size(), 1u);
        return;
    }
    FAIL() << "a second turned at every try";
}

TEST(UrlBreaker, CeilingAndHalvingSteps)
{
    UrlPtr u(url_create("h.example"));
    std::vector<int> seen;
    for (int i = 0; i < 8; i++) {
        url_perform_one(u.get(), always_fail, nullptr);
        u->blocked_until = 0;
        seen.push_back(u->blocked_for);
    }
    EXPECT_EQ(seen, (std::vector<int>{20, 40, 80, 160, 300, 300, 300, 300}));
    seen.clear();
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(url_perform_one(u.get(), always_ok, nullptr), 0);
        seen.push_back(u->blocked_for);
    }
    EXPECT_EQ(seen, (std::vector<int>{150, 75, 37, 18, 9, 9, 9}));
}

TEST(UrlPerform, RoundRobinTakesAlternativesInTurn)
{
    UrlPtr u(url_create("|a.example:1|b.example:2|c.example:3|RR"));
    ASSERT_EQ(pbuf_size(&u->alternatives), 3);
    Script s;
    std::vector<url_t *> got;
    for (int i = 0; i < 4; i++)
        got.push_back(url_perform(u.get(), scripted, &s));
    EXPECT_EQ(got, (std::vector<url_t *>{alt(u.get(), 0), alt(u.get(), 1), alt(u.get(), 2), alt(u.get(), 0)}));
    EXPECT_EQ(u->next_alternative, 1);
}

TEST(UrlPerform, WithoutRoundRobinTheFirstWorkingIsPreferred)
{
    UrlPtr u(url_create("|a.example:1|b.example:2|c.example:3"));
    url_t *a = alt(u.get(), 0), *b = alt(u.get(), 1);
    // a fails once; b answers and keeps answering while a is paused.
    Script s{{1, 0, 0}};
    EXPECT_EQ(url_perform(u.get(), scripted, &s), b);
    EXPECT_EQ(url_perform(u.get(), scripted, &s), b);
    EXPECT_EQ(s.calls, (std::vector<url_t *>{a, b, b}));
    EXPECT_EQ(u->next_alternative, 0);
    EXPECT_EQ(a->circuit_state, URL_CIRCUIT_OPEN);

    // Once a's pause is over it is first again.
    a->blocked_until = 0;
    EXPECT_EQ(url_perform(u.get(), scripted, &s), a);
    EXPECT_EQ(a->circuit_state, URL_CIRCUIT_CLOSED);
}

TEST(UrlPerform, RoundRobinSkipsFailingAndNoneWorking)
{
    UrlPtr u(url_create("|a.example:1|b.example:2|RR"));
    url_t *a = alt(u.get(), 0), *b = alt(u.get(), 1);
    Script s{{1, 0}};
    EXPECT_EQ(url_perform(u.get(), scripted, &s), b);
    EXPECT_EQ(u->next_alternative, 0);
    // a is paused and b fails: nothing works, each tried at most once.
    Script t{{1}};
    EXPECT_EQ(url_perform(u.get(), scripted, &t), nullptr);
    EXPECT_EQ(t.calls, (std::vector<url_t *>{b}));
    (void)a;

    UrlPtr single(url_create("h.example:1"));
    EXPECT_EQ(url_perform(single.get(), always_ok, nullptr), single.get());
    EXPECT_EQ(url_perform(single.get(), always_fail, nullptr), nullptr);
    EXPECT_EQ(url_perform(single.get(), always_ok, nullptr), nullptr);  // paused
    EXPECT_EQ(url_perform(nullptr, always_ok, nullptr), nullptr);
}

TEST(UrlPerform, SharedBetweenThreads)
{
    UrlPtr u(url_create("|a.example:1|b.example:2|c.example:3|RR"));
    std::atomic<int> successes{0};
    auto worker = [&](int seed) {
        unsigned r = static_cast<unsigned>(seed);
        for (int i = 0; i < 2000; i++) {
            r = r * 1103515245u + 12345u;
            auto fn = (r >> 16) % 3 == 0 ? always_fail : always_ok;
            if (url_perform(u.get(), fn, nullptr) != nullptr)
                successes++;
            if (i % 50 == 0)
                for (int k = 0; k < 3; k++) {
                    mutex_guard_t g(&alt(u.get(), k)->lock);
                    alt(u.get(), k)->blocked_until = 0;
                }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back(worker, t + 1);
    for (auto &t : threads)
        t.join();
    EXPECT_GT(successes.load(), 0);
    for (int k = 0; k < 3; k++) {
        EXPECT_GE(alt(u.get(), k)->blocked_for, 10);
        EXPECT_LE(alt(u.get(), k)->blocked_for, 300);
    }
    EXPECT_GE(u->next_alternative, 0);
    EXPECT_LT(u->next_alternative, 3);
}

TEST(UrlRecord, DupCopiesAddressAndStartsBreakerAfresh)
{
    UrlPtr u(url_create("https://joe:pw@[::1]:8443/p"));
    url_perform_one(u.get(), always_fail, nullptr);
    u->flags = URL_FLAG_ROUND_ROBIN;
    u->next_alternative = 2;
    UrlPtr d(url_dup(u.get()));
    EXPECT_EQ(d->circuit_state, URL_CIRCUIT_OPEN);
    EXPECT_EQ(d->blocked_for, 10);
    EXPECT_EQ(d->blocked_until, 0);
    EXPECT_EQ(d->next_alternative, 0);
    EXPECT_EQ(d->flags, URL_FLAG_ROUND_ROBIN);
    EXPECT_EQ(d->ssl, 1);
    EXPECT_EQ(str(d->url), "joe:pw@[::1]:8443/p");
    EXPECT_EQ(str(d->host), "::1");
    EXPECT_EQ(str(d->port), "8443");
    EXPECT_EQ(str(d->path), "/p");
    EXPECT_EQ(str(d->username), "joe");
    EXPECT_EQ(str(d->password), "pw");
    EXPECT_EQ(d->sslinfo, nullptr);

    UrlPtr a(url_create("|x.example:1|y.example:2|RR"));
    UrlPtr ad(url_dup(a.get()));
    ASSERT_EQ(pbuf_size(&ad->alternatives), 2);
    EXPECT_NE(alt(ad.get(), 0), alt(a.get(), 0));
    EXPECT_EQ(str(alt(ad.get(), 1)->host), "y.example");
    EXPECT_EQ(url_dup(nullptr), nullptr);
}

TEST(UrlRecord, EmptyDestroyAndFreePtr)
{
    url_t *e = url_create_empty();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->blocked_for, 10);
    EXPECT_EQ(e->circuit_state, URL_CIRCUIT_CLOSED);
    EXPECT_EQ(vbuf_length(&e->host), 0);
    url_free_ptr(&e);
    EXPECT_EQ(e, nullptr);
    url_free_ptr(&e);
    url_free_ptr(nullptr);
    url_free(nullptr);

    url_t local;
    ASSERT_TRUE(url_init(&local, slice_t{14, "|a:1|b:2|c:3|R"}));
    EXPECT_EQ(pbuf_size(&local.alternatives), 4);
    url_destroy(&local);
    EXPECT_EQ(pbuf_size(&local.alternatives), 0);
    EXPECT_EQ(vbuf_length(&local.host), 0);
}

TEST(UrlRecord, SameEndpoint)
{
    struct {
        const char *a, *b;
        int same;
    } cases[] = {
        {"http://h.example/x", "h.example:80/y", 1},
        {"http://u:p@h.example/x", "http://h.example:80", 1},
        {"https://h.example", "h.example:443", 0},  // TLS differs
        {"https://h.example", "https://h.example:443/z", 1},
        {"h.example:81", "h.example:80", 0},
        {"h.example", "H.example", 0},
        {"[::1]:80", "::1", 0},
    };
    for (const auto &c : cases) {
        UrlPtr a(url_create(c.a)), b(url_create(c.b));
        EXPECT_EQ(url_same_endpoint(a.get(), b.get()), c.same) << c.a << " vs " << c.b;
    }
    UrlPtr a(url_create("h"));
    EXPECT_EQ(url_same_endpoint(a.get(), nullptr), 0);
    EXPECT_EQ(url_same_endpoint(nullptr, a.get()), 0);
}

}  // namespace
