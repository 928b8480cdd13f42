// The mail-exchanger cache: answer decoding on hand-made DNS messages, the
// exchanger order and result hand-out, and the sending limits. Nothing here
// queries a server: every exchanger either holds addresses or is numeric.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

#include "dnstype.h"
#include "list.h"
#include "util.h"

namespace {

// The comma expression registers the AVL list type during static initialisation, before any test
// creates a domain or the domain list.
const bool registered = (list_add_registrar(LISTTYPE_AVL_QUILL, avl_quill_register), true);

// Standard DNS record type codes used in the built messages.
constexpr int T_A = 1, T_CNAME = 5, T_MX = 15, T_AAAA = 28;

// A vbuf with no buffer reads as the empty string, so unset names and cnames compare equal to "".
std::string str(const vbuf_t *v) { return v->ptr ? std::string(v->ptr, v->len) : std::string(); }

// A response with one question; answer records are owned by the question's
// name through a compression pointer unless told otherwise.
struct Message {
    // Wire bytes of the message being built.
    std::vector<uint8_t> b;
    // Answers appended so far; rr() copies this count into the header.
    int answers = 0;

    // Header fields in order: ID, flags (OR-ed with rcode in the low bits), one question, then
    // answer, authority and additional counts. The question follows with class 1.
    explicit Message(const char *qname, int qtype, int rcode = 0)
    {
        u16(0x1234);
        u16(0x8180 | rcode);  // response, recursion desired and available
        u16(1);
        u16(0);  // answer count, patched by rr()
        u16(0);
        u16(0);
        name(qname);
        u16(qtype);
        u16(1);
    }
    // Network byte order: high byte first.
    void u16(unsigned v)
    {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xffff);
    }
    // Dotted text to DNS labels: each part is preceded by its length and a zero byte ends the
    // name, so "mx.test" becomes 2 m x 4 t e s t 0.
    static std::vector<uint8_t> labels(const std::string &dotted)
    {
        std::vector<uint8_t> out;
        size_t start = 0;
        while (start < dotted.size()) {
            size_t dot = dotted.find('.', start);
            if (dot == std::string::npos)
                dot = dotted.size();
            out.push_back(uint8_t(dot - start));
            out.insert(out.end(), dotted.begin() + start, dotted.begin() + dot);
            start = dot + 1;
        }
        out.push_back(0);
        return out;
    }
    void name(const std::string &dotted)
    {
        auto l = labels(dotted);
        b.insert(b.end(), l.begin(), l.end());
    }
    // Appends one answer with class 1 and the given TTL. The header's answer count in bytes 6 and
    // 7 is rewritten each time, so it always matches the records present.
    void rr(int type, const std::vector<uint8_t> &rdata, uint32_t ttl = 300)
    {
        // A compression pointer to offset 12, where the question name starts right after the
        // 12-byte header.
        u16(0xC00C);
        u16(type);
        u16(1);
        u32(ttl);
        u16(unsigned(rdata.size()));
        b.insert(b.end(), rdata.begin(), rdata.end());
        answers++;
        b[6] = uint8_t(answers >> 8);
        b[7] = uint8_t(answers);
    }
    int len() const { return int(b.size()); }
    const unsigned char *data() const { return b.data(); }
};

// MX data: a 16-bit preference followed by the exchanger name as uncompressed labels.
std::vector<uint8_t> mx(unsigned prio, const std::string &host)
{
    std::vector<uint8_t> r = {uint8_t(prio >> 8), uint8_t(prio)};
    auto l = Message::labels(host);
    r.insert(r.end(), l.begin(), l.end());
    return r;
}

// A malformed literal fails the test here instead of quietly producing zero bytes.
std::vector<uint8_t> ipv4(const char *text)
{
    std::vector<uint8_t> r(4);
    EXPECT_EQ(inet_pton(AF_INET, text, r.data()), 1);
    return r;
}

std::vector<uint8_t> ipv6(const char *text)
{
    std::vector<uint8_t> r(16);
    EXPECT_EQ(inet_pton(AF_INET6, text, r.data()), 1);
    return r;
}

// The addresses of an exchanger as numeric text, in order.
std::vector<std::string> addresses(const mx_record_t *m)
{
    std::vector<std::string> out;
    for (int i = 0; i < pbuf_size(&m->a_records); i++) {
        auto *ip = static_cast<const ip_record_t *>(pbuf_getat(&m->a_records, i));
        char text[INET6_ADDRSTRLEN] = "";
        if (ip->addr.sa.sa_family == AF_INET)
            inet_ntop(AF_INET, &ip->addr.sin.sin_addr, text, sizeof text);
        else
            inet_ntop(AF_INET6, &ip->addr.sin6.sin6_addr, text, sizeof text);
        // Each address must point back at the exchanger that holds it.
        EXPECT_EQ(ip->mx_record, m);
        out.push_back(text);
    }
    return out;
}

// Owns one domain entry for the length of a test, and lists its exchangers as preference and name,
// in stored order.
struct Domain {
    domaininfo_t d;
    explicit Domain(const char *name) { domaininfo_init(&d, name, nullptr); }
    ~Domain() { domaininfo_destroy(&d); }
    std::vector<std::pair<int, std::string>> exchangers() const
    {
        std::vector<std::pair<int, std::string>> out;
        for (int i = 0; i < pbuf_size(&d.records); i++) {
            auto *m = static_cast<const mx_record_t *>(pbuf_getat(&d.records, i));
            out.emplace_back(m->prio, str(&m->name));
        }
        return out;
    }
    mx_record_t *at(int i) { return static_cast<mx_record_t *>(pbuf_getat(&d.records, i)); }
};

// A standalone exchanger with preference 10, used to test address answers without a domain.
struct Mx {
    mx_record_t *m;
    explicit Mx(const char *name = "mx.example.test", long ttl = 300) : m(mx_record_create(10, name, ttl)) {}
    ~Mx() { mx_record_free(m); }
};

// Result slot that starts zeroed. text() formats it as preference, exchanger name, address and
// address length; the expectations show 16 for IPv4 and 28 for IPv6.
struct Result {
    zuv_ipaddr_t r;
    Result()
    {
        memset(&r.addr, 0, sizeof r.addr);
        r.addrlen = 0;
        r.prio = 0;
        vbuf_init0(&r.name);
    }
    ~Result() { vbuf_freeptr(&r.name); }
    std::string text() const
    {
        char ip[INET6_ADDRSTRLEN] = "";
        xinet_ntoa(reinterpret_cast<const sockaddr *>(&r.addr), ip, sizeof ip);
        return std::to_string(r.prio) + " " + str(&r.name) + " " + ip + " " + std::to_string(r.addrlen);
    }
};

// ---- MX answers ----

TEST(DnsMxAnswer, ExchangersInPreferenceOrderWithTheirTimeToLive)
{
    // The records arrive out of preference order, and the second one has its own TTL of 600.
    Message m("example.test", T_MX);
    m.rr(T_MX, mx(20, "mx2.example.test"), 600);
    m.rr(T_MX, mx(10, "mx1.example.test"), 300);
    m.rr(T_MX, mx(30, "mx3.example.test"), 300);
    Domain d("example.test");
    // The clock is read on both sides of the parse, so valid_until can be bracketed without
    // knowing the exact time.
    time_t before = xgetsecs2("test");
    EXPECT_EQ(dns_parse_mx_answer(&d.d, m.data(), m.len()), 3);
    time_t after = xgetsecs2("test");
    using V = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(d.exchangers(), (V{{10, "mx1.example.test"}, {20, "mx2.example.test"}, {30, "mx3.example.test"}}));
    EXPECT_GE(d.at(1)->valid_until, before + 600);
    EXPECT_LE(d.at(1)->valid_until, after + 600);
    // An MX answer only names exchangers; addresses come from separate A and AAAA answers.
    EXPECT_EQ(pbuf_size(&d.at(0)->a_records), 0);
}

TEST(DnsMxAnswer, OnlyMxRecordsOfSoundLengthAreRead)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int, std::vector<uint8_t>>> records;
        std::vector<std::pair<int, std::string>> expect;
    };
    // A CNAME "x.mxhost.test" read as MX data would give preference 0x0178
    // and the exchanger "mxhost.test".
    const std::vector<Case> cases = {
        {"CNAME before the MX",
         {{T_CNAME, Message::labels("x.mxhost.test")}, {T_MX, mx(10, "mx.target.test")}},
         {{10, "mx.target.test"}}},
        {"A record in an MX answer",
         {{T_A, ipv4("192.0.2.1")}, {T_MX, mx(5, "mx.example.test")}},
         {{5, "mx.example.test"}}},
        {"preference without a name", {{T_MX, {0, 10}}, {T_MX, mx(7, "ok.test")}}, {{7, "ok.test"}}},
        {"empty data", {{T_MX, {}}}, {}},
        {"name pointer past the message", {{T_MX, {0, 1, 0xC0, 0xFF}}}, {}},
        {"name pointer to itself", {{T_MX, {0, 1, 0xC0, 44}}}, {}},
    };
    // Each case gets a fresh message and domain, so results never carry over between cases.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // In the pointer cases the MX data starts at offset 42: 12 header, 14 question name, 4
        // type and class, and 12 record head. The pointer byte therefore sits at 44 and refers to
        // itself.
        Message m("example.test", T_MX);
        for (const auto &[type, rdata] : c.records)
            m.rr(type, rdata);
        Domain d("example.test");
        dns_parse_mx_answer(&d.d, m.data(), m.len());
        EXPECT_EQ(d.exchangers(), c.expect);
    }
}

TEST(DnsMxAnswer, CompressedExchangerNameIsExpanded)
{
    Message m("example.test", T_MX);
    // Preference 10, the label "mx", then a pointer to offset 12, which expands to
    // mx.example.test.
    m.rr(T_MX, {0, 10, 2, 'm', 'x', 0xC0, 0x0C});  // "mx" + the question's name
    Domain d("example.test");
    ASSERT_EQ(dns_parse_mx_answer(&d.d, m.data(), m.len()), 1);
    EXPECT_EQ(str(&d.at(0)->name), "mx.example.test");
}

TEST(DnsMxAnswer, BrokenMessagesAddNothing)
{
    Message whole("example.test", T_MX);
    whole.rr(T_MX, mx(10, "mx.example.test"));
    Domain d("example.test");
    // Every cut of the message short of its end.
    for (int len = 0; len < whole.len(); len++)
        EXPECT_EQ(dns_parse_mx_answer(&d.d, whole.data(), len), 0) << "length " << len;
    // The same domain is reused across all cut lengths, so an empty list shows that no partial
    // parse added anything.
    EXPECT_TRUE(d.exchangers().empty());

    // An answer count larger than the records present.
    Message lying("example.test", T_MX);
    lying.rr(T_MX, mx(10, "mx.example.test"));
    // Raises the answer count to 5 while only one record exists. The parse must stop at the end of
    // the data and add at most that one exchanger.
    lying.b[7] = 5;
    dns_parse_mx_answer(&d.d, lying.data(), lying.len());
    EXPECT_LE(d.exchangers().size(), 1u);
}

// ---- address answers ----

TEST(DnsAddressAnswer, RecordsOfTheAskedTypeAndLength)
{
    struct Case {
        const char *what;
        int asked;
        std::vector<std::pair<int, std::vector<uint8_t>>> records;
        bool found;
        std::vector<std::string> addrs;
        std::string cname;
    };
    // The found flag is the parser's return value. A records must be exactly 4 bytes and AAAA
    // exactly 16, other types are skipped, and a CNAME is stored only when CNAME was asked for.
    const std::vector<Case> cases = {
        {"A in order found",
         T_A,
         {{T_A, ipv4("192.0.2.2")}, {T_A, ipv4("192.0.2.1")}},
         true,
         {"192.0.2.2", "192.0.2.1"},
         ""},
        {"A of 3 and 5 bytes",
         T_A,
         {{T_A, {192, 0, 2}}, {T_A, ipv4("192.0.2.9")}, {T_A, {192, 0, 2, 8, 1}}},
         true,
         {"192.0.2.9"},
         ""},
        {"AAAA of 15 bytes only", T_AAAA, {{T_AAAA, std::vector<uint8_t>(15, 0x20)}}, false, {}, ""},
        {"AAAA beside an A",
         T_AAAA,
         {{T_A, ipv4("192.0.2.3")}, {T_AAAA, ipv6("2001:db8::3")}},
         true,
         {"2001:db8::3"},
         ""},
        {"CNAME in an A answer is not taken", T_A, {{T_CNAME, Message::labels("real.example.test")}}, false, {}, ""},
        {"CNAME answer", T_CNAME, {{T_CNAME, Message::labels("real.example.test")}}, true, {}, "real.example.test"},
        {"A in a CNAME answer is not taken", T_CNAME, {{T_A, ipv4("192.0.2.4")}}, false, {}, ""},
        {"MX in an A answer", T_A, {{T_MX, mx(10, "mx.example.test")}}, false, {}, ""},
        {"the same A twice", T_A, {{T_A, ipv4("192.0.2.5")}, {T_A, ipv4("192.0.2.5")}}, true, {"192.0.2.5"}, ""},
        {"CNAME with a broken name", T_CNAME, {{T_CNAME, {0xC0}}}, false, {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Message m("mx.example.test", c.asked);
        for (const auto &[type, rdata] : c.records)
            m.rr(type, rdata);
        Mx x;
        // Each case uses a fresh exchanger, so the addresses listed are only those from this
        // answer.
        EXPECT_EQ(mx_record_parse_answer(x.m, c.asked, m.data(), m.len()), c.found);
        EXPECT_EQ(addresses(x.m), c.addrs);
        EXPECT_EQ(str(&x.m->cname), c.cname);
    }
}

TEST(DnsAddressAnswer, AnswersReadAgainAddNoDuplicates)
{
    Message m6("mx.example.test", T_AAAA);
    m6.rr(T_AAAA, ipv6("2001:db8::1"));
    Message m4("mx.example.test", T_A);
    m4.rr(T_A, ipv4("192.0.2.1"));
    m4.rr(T_A, ipv4("192.0.2.2"));
    Mx x;
    // Reading the same answers three times must leave each address stored once, AAAA first because
    // it was read first.
    for (int round = 0; round < 3; round++) {
        mx_record_parse_answer(x.m, T_AAAA, m6.data(), m6.len());
        mx_record_parse_answer(x.m, T_A, m4.data(), m4.len());
    }
    EXPECT_EQ(addresses(x.m), (std::vector<std::string>{"2001:db8::1", "192.0.2.1", "192.0.2.2"}));
}

TEST(DnsAddressAnswer, BrokenMessagesFindNothing)
{
    Message whole("mx.example.test", T_A);
    whole.rr(T_A, ipv4("192.0.2.1"));
    // Every cut length gets a fresh exchanger, since a partly filled one would hide a failure.
    for (int len = 0; len < whole.len(); len++) {
        Mx x;
        EXPECT_FALSE(mx_record_parse_answer(x.m, T_A, whole.data(), len)) << "length " << len;
    }
    // Rcode 3 with no answers must report nothing found.
    Message nx("nx.example.test", T_A, 3);
    Mx x;
    EXPECT_FALSE(mx_record_parse_answer(x.m, T_A, nx.data(), nx.len()));
}

// ---- handing out results ----

TEST(DnsResults, NumericDomainIsItsOwnExchanger)
{
    // The expected text has preference 0 and uses the literal as both the exchanger name and the
    // address.
    const struct {
        const char *domain;
        std::string first;
    } cases[] = {
        {"192.0.2.7", "0 192.0.2.7 192.0.2.7 16"},
        {"2001:db8::7", "0 2001:db8::7 2001:db8::7 28"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.domain);
        Domain d(c.domain);
        Result r;
        // A numeric domain yields exactly one result and adds nothing to the exchanger list.
        ASSERT_TRUE(domain_get_first(&d.d, &r.r));
        EXPECT_EQ(r.text(), c.first);
        EXPECT_FALSE(domain_get_next(&d.d, &r.r));
        EXPECT_TRUE(d.exchangers().empty());
    }
}

TEST(DnsResults, ExchangersAndAddressesInOrderThenConsumed)
{
    Domain d("192.0.2.99");  // numeric, so an emptied cache never queries
    Message m("192.0.2.99", T_MX);
    m.rr(T_MX, mx(20, "192.0.2.20"));  // numeric exchanger: no query either
    m.rr(T_MX, mx(10, "mx.example.test"));
    ASSERT_EQ(dns_parse_mx_answer(&d.d, m.data(), m.len()), 2);
    Message m6("mx.example.test", T_AAAA);
    m6.rr(T_AAAA, ipv6("2001:db8::10"));
    Message m4("mx.example.test", T_A);
    m4.rr(T_A, ipv4("192.0.2.10"));
    // AAAA is read before A, which sets the order in which this exchanger's addresses are handed
    // out.
    mx_record_parse_answer(d.at(0), T_AAAA, m6.data(), m6.len());
    mx_record_parse_answer(d.at(0), T_A, m4.data(), m4.len());

    Result r;
    std::vector<std::string> seen;
    // Walks every result. Lowest preference comes first, then the exchanger's addresses in stored
    // order, then the next exchanger.
    for (bool ok = domain_get_first(&d.d, &r.r); ok; ok = domain_get_next(&d.d, &r.r))
        seen.push_back(r.text());
    EXPECT_EQ(seen, (std::vector<std::string>{"10 mx.example.test 2001:db8::10 28", "10 mx.example.test 192.0.2.10 16",
                                              "20 192.0.2.20 192.0.2.20 16"}));
    // Results are consumed as they are handed out, so a full walk leaves no exchangers.
    EXPECT_TRUE(d.exchangers().empty());
}

TEST(DnsResults, ExpiredAndUntimedExchangersAreDropped)
{
    Domain d("192.0.2.60");
    domaininfo_t *dp = &d.d;
    // TTLs of -1 and 0: the result below shows both exchangers dropped, falling back to the
    // numeric domain itself.
    pbuf_appendsorted(&dp->records, mx_record_create(1, "192.0.2.61", -1));
    pbuf_appendsorted(&dp->records, mx_record_create(2, "192.0.2.62", 0));
    Result r;
    ASSERT_TRUE(domain_get_first(dp, &r.r));
    EXPECT_EQ(r.text(), "0 192.0.2.60 192.0.2.60 16");
}

TEST(DnsResults, RemovingAResultTakesThatAddressOnly)
{
    Domain d("192.0.2.98");
    Message m("192.0.2.98", T_MX);
    m.rr(T_MX, mx(10, "mx.example.test"));
    dns_parse_mx_answer(&d.d, m.data(), m.len());
    Message m4("mx.example.test", T_A);
    m4.rr(T_A, ipv4("192.0.2.1"));
    m4.rr(T_A, ipv4("192.0.2.2"));
    mx_record_parse_answer(d.at(0), T_A, m4.data(), m4.len());

    Result r;
    ASSERT_TRUE(domain_get_first(&d.d, &r.r));
    // The result's address is rewritten in place to pick which stored address gets removed.
    auto &sin = *reinterpret_cast<sockaddr_in *>(&r.r.addr);
    inet_pton(AF_INET, "192.0.2.2", &sin.sin_addr);
    // Only the address matching both the exchanger name and the IP is removed.
    domain_remove_result(&d.d, &r.r);
    EXPECT_EQ(addresses(d.at(0)), std::vector<std::string>{"192.0.2.1"});
    // Another exchanger's name removes nothing.
    vbuf_set_slice(&r.r.name, slice_t{4, "else"});
    inet_pton(AF_INET, "192.0.2.1", &sin.sin_addr);
    domain_remove_result(&d.d, &r.r);
    EXPECT_EQ(addresses(d.at(0)), std::vector<std::string>{"192.0.2.1"});
    vbuf_set_slice(&r.r.name, slice_t{15, "mx.example.test"});
    domain_remove_result(&d.d, &r.r);
    EXPECT_TRUE(d.exchangers().empty());
}

TEST(DnsResults, EqualPreferencesOrderedByTieBreak)
{
    Domain d("192.0.2.97");
    // Fixes the random tie-break values so the ordering check repeats.
    srand(1);
    Message m("192.0.2.97", T_MX);
    for (int i = 1; i <= 8; i++)
        m.rr(T_MX, mx(10, "192.0.2." + std::to_string(i)));
    ASSERT_EQ(dns_parse_mx_answer(&d.d, m.data(), m.len()), 8);
    // Exchangers of equal preference must be stored in ascending tie-break order.
    for (int i = 1; i < 8; i++)
        EXPECT_LT(d.at(i - 1)->rnd, d.at(i)->rnd);
}

// ---- the domain list and limits ----

TEST(DnsCache, DomainsFoundByNameAndPortAndReturnedLocked)
{
    ASSERT_EQ(dns_init(nullptr), 0);
    list_t *first = domains;
    // A second init keeps the existing domain list instead of replacing it.
    ASSERT_EQ(dns_init(nullptr), 0);
    EXPECT_EQ(domains, first);

    domaininfo_t *a = dns_getlockeddomain("example.test", nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(str(&a->port), "25");
    // The domain comes back locked, so trying the mutex again from this thread must fail.
    EXPECT_NE(pthread_mutex_trylock(&a->lock->mutex), 0);
    dns_domainunlock(a);
    EXPECT_EQ(dns_getlockeddomain("example.test", "25"), a);
    dns_domainunlock(a);
    // A null port means "25", so it finds the same entry as an explicit "25".
    EXPECT_EQ(dns_getlockeddomain("example.test", nullptr), a);
    dns_domainunlock(a);
    // The same name with another port is a separate entry, which gives two entries in total.
    domaininfo_t *b = dns_getlockeddomain("example.test", "587");
    EXPECT_NE(b, a);
    EXPECT_EQ(str(&b->port), "587");
    dns_domainunlock(b);
    EXPECT_EQ(list_size(domains), 2);
    EXPECT_EQ(dns_cleanup_thread(), DNS_NO_RESOLVER_STATE);
    // Destroying the cache frees the list and resets the global to null.
    dns_destroy();
    EXPECT_EQ(domains, nullptr);
}

TEST(DnsCache, DomainOrder)
{
    Domain x("x.test"), y("y.test");
    x.d.lookup = 5;
    y.d.lookup = 6;
    // A lower lookup value sorts first. With equal lookups, more sessions sorts later, then a
    // configured domain sorts after an unconfigured one.
    EXPECT_LT(dns_sortdomains(&x.d, &y.d), 0);
    y.d.lookup = 5;
    x.d.sessions = 2;
    y.d.sessions = 1;
    EXPECT_GT(dns_sortdomains(&x.d, &y.d), 0);
    x.d.sessions = 1;
    x.d.flags = DOMAININFO_CONFIGURED;
    EXPECT_GT(dns_sortdomains(&x.d, &y.d), 0);
    y.d.flags = DOMAININFO_CONFIGURED;
    EXPECT_EQ(dns_sortdomains(&x.d, &y.d), 0);
}

TEST(DnsCache, ThrottleBySessionMinuteAndPause)
{
    int saved = default_mailsperminute;
    // The default is read when the domain is initialised, so restoring it right away still leaves
    // this domain at 2 mails per minute.
    default_mailsperminute = 2;
    Domain d("example.test");
    default_mailsperminute = saved;
    d.d.mailspersession = 3;
    d.d.sessions = 1;
    time_t now = get_timing_secs();

    EXPECT_TRUE(dns_throttleok(&d.d, 1));
    dns_mailsent(&d.d, now);
    EXPECT_TRUE(dns_throttleok(&d.d, 1));
    dns_mailsent(&d.d, now);
    // Two mails sent within the current minute reach the per-minute limit of 2.
    EXPECT_FALSE(dns_throttleok(&d.d, 1));  // two in the last minute

    // A limit of 0 turns the minute check off, leaving only the session limit of 3.
    d.d.mailsperminute = 0;
    EXPECT_TRUE(dns_throttleok(&d.d, 0));
    dns_mailsent(&d.d, now);
    EXPECT_FALSE(dns_throttleok(&d.d, 1));  // three this session
    // Releasing ends a session and resets the per-session mail count. A second release keeps
    // sessions at 0 rather than going negative.
    dns_domainrelease(&d.d);
    EXPECT_EQ(d.d.sessions, 0);
    EXPECT_EQ(d.d.mailsthissession, 0);
    EXPECT_TRUE(dns_throttleok(&d.d, 1));
    dns_domainrelease(&d.d);
    EXPECT_EQ(d.d.sessions, 0);

    // Pausing holds the domain for at least retrytime seconds, and sending is refused until then.
    dns_pause(&d.d);
    EXPECT_GE(d.d.holduntil, now + d.d.retrytime);
    EXPECT_FALSE(dns_throttleok(&d.d, 1));
}

// Use and release must balance; the entry count returns to 0 after two of each.
TEST(DnsCache, EntriesCounted)
{
    Domain d("example.test");
    dns_usedomain(&d.d);
    dns_usedomain(&d.d);
    dns_releasedomain(&d.d);
    EXPECT_EQ(d.d.entries, 1);
    dns_releasedomain(&d.d);
    EXPECT_EQ(d.d.entries, 0);
}

// Limits a fresh domain gets when no configuration is passed in.
TEST(DnsCache, DefaultLimits)
{
    Domain d("example.test");
    EXPECT_EQ(d.d.maxsessions, 1);
    EXPECT_EQ(d.d.mailspersession, 0);
    EXPECT_EQ(d.d.mailsperminute, 0);
    EXPECT_EQ(d.d.retrytime, 300);
    EXPECT_EQ(d.d.minute_filter, nullptr);
    EXPECT_EQ(str(&d.d.port), "25");
}

}  // namespace
