// Mail-exchanger cache: MX, AAAA, A and CNAME queries through the system
// resolver, one record per domain and port, and per-domain sending limits.
#include "dnstype.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <resolv.h>
#include <string>
#include <string_view>
#include <strings.h>

#include "dynconf.h"
#include "errorfilter.h"
#include "list.h"
#include "log.h"
#include "util.h"

// Cache of every known domain, ordered by dns_sortdomains and owning its entries, which it frees
// with domaininfo_free; created by dns_init and freed by dns_destroy.
list_t *domains = nullptr;

// Limits for domains without their own section, overwritten by a "*" domain section; a
// mails-per-session or mails-per-minute value of 0 or less means no limit, as dns_throttleok
// checks only values above 0.
int default_sessions = 1;
int default_mailspersession = 0;
int default_mailsperminute = 0;
// Seconds added to the current time by dns_pause; with 300, a paused domain is held for five
// minutes.
int default_retrytime = 300;
int default_port = 25;

namespace {

// The calling thread's resolver: queries over TCP on a connection kept open.
struct resolver_t {
    struct __res_state state;
    bool initialised;
};
// Static thread storage starts zeroed, so initialised is false in every new thread until
// resolver_get succeeds there.
thread_local resolver_t resolver;

// Sets up the thread's resolver on first use; on failure it returns null and leaves initialised
// false, so the next call tries again.
struct __res_state *resolver_get()
{
    if (!resolver.initialised) {
        memset(&resolver.state, 0, sizeof resolver.state);
        if (res_ninit(&resolver.state) != 0) {
            xlog(LOG_LEVEL_DEBUG2, "%s: res_ninit failed\n", __func__);
            return nullptr;
        }
        // RES_USEVC sends queries over TCP and RES_STAYOPEN keeps that connection between queries
        // until dns_cleanup_thread closes it.
        resolver.state.options |= RES_USEVC | RES_STAYOPEN;
        resolver.initialised = true;
    }
    return &resolver.state;
}

// One query into a buffer of its own; the answer length, or the resolver's
// negative result. A length past the buffer is cut to the buffer.
int run_query(const char *name, int type, std::unique_ptr<unsigned char[]> &answer)
{
    struct __res_state *state = resolver_get();
    if (state == nullptr)
        return -1;
    // res_nquery can report the full length of an answer that did not fit, so the length is capped
    // to keep the parser inside the buffer.
    answer.reset(new unsigned char[DNS_ANSWER_SIZE]);
    int len = res_nquery(state, name, ns_c_in, type, answer.get(), DNS_ANSWER_SIZE);
    if (len > DNS_ANSWER_SIZE)
        len = DNS_ANSWER_SIZE;
    return len;
}

slice_t cstr_slice(const char *s) { return slice_t{static_cast<uint32_t>(strlen(s)), s}; }

// Lookup key for dns_matchbyname; a null port matches the domain on any port.
struct domain_key_t {
    const char *name;
    const char *port;
};

int mx_record_equal(void *element, const void *arg) { return mx_record_compare(element, arg) == 0; }

// Adds an exchanger in sorted position, or frees it when one of the same
// preference and tie-break is there already.
void domain_add_mx(domaininfo_t *domain, mx_record_t *mx)
{
    // Duplicates are judged by mx_record_compare, that is by preference and random tie-break, not
    // by name; either way the caller's record is consumed.
    if (pbuf_find(&domain->records, mx_record_equal, mx) != nullptr) {
        mx_record_free(mx);
        return;
    }
    pbuf_appendsorted(&domain->records, mx);
}

void domain_remove_mx(domaininfo_t *domain, mx_record_t *mx)
{
    // Removes this exact record by pointer identity and frees it, so the caller must not use mx
    // afterwards.
    pbuf_removebyfunc2_ro(&domain->records, pbuf_cmp_pointer, mx, mx_record_free, 1);
}

// A record created with a negative TTL has valid_until -1, which is below any current time, so it
// lasts only until the next expiry sweep.
int mx_record_expired(void *element, const void *arg)
{
    const mx_record_t *mx = static_cast<const mx_record_t *>(element);
    return mx->valid_until <= *static_cast<const time_t *>(arg);
}

// Points bytes at the raw address and returns its length, 4 for IPv4 and 16 for IPv6; any other
// family gives 0 and leaves bytes unset.
size_t family_bytes(int family, const void **bytes, const ip_sockaddr_t *addr)
{
    if (family == AF_INET) {
        *bytes = &addr->sin.sin_addr;
        return 4;
    }
    if (family == AF_INET6) {
        *bytes = &addr->sin6.sin6_addr;
        return 16;
    }
    return 0;
}

struct address_key_t {
    int family;
    const void *bytes;
};

// Matches on family and address bytes alone; the port is not compared.
int ip_record_matches(void *element, const void *arg)
{
    const ip_record_t *ip = static_cast<const ip_record_t *>(element);
    const address_key_t *key = static_cast<const address_key_t *>(arg);
    if (ip->addr.sa.sa_family != key->family)
        return 0;
    const void *bytes = nullptr;
    size_t n = family_bytes(key->family, &bytes, &ip->addr);
    return n > 0 && memcmp(bytes, key->bytes, n) == 0;
}

int mx_record_named(void *element, const void *arg)
{
    return vbuf_strcmp(&static_cast<const mx_record_t *>(element)->name, static_cast<const char *>(arg)) == 0;
}

// Replaces any earlier per-minute filter; a limit of 0 or less leaves the domain without one,
// which dns_throttleok reads as unlimited.
void domain_set_limits(domaininfo_t *domain, int sessions, int mailspersession, int mailsperminute, int retrytime)
{
    domain->maxsessions = sessions;
    domain->mailspersession = mailspersession;
    domain->mailsperminute = mailsperminute;
    domain->retrytime = retrytime;
    error_filter_free(domain->minute_filter);
    domain->minute_filter = mailsperminute > 0 ? error_filter_create(60, mailsperminute) : nullptr;
}

// A null name or a length of 0 or less gives an empty view, which dns_read_domain skips.
std::string_view section_name(int namelen, const char *name)
{
    return namelen > 0 && name != nullptr ? std::string_view(name, namelen) : std::string_view();
}

// Reads only the "*" section; dns_init runs this pass over all sections before dns_read_domain, so
// every domain section inherits these values whatever the section order.
void dns_read_defaults(int namelen, const char *name, conf_section_t *section, void *)
{
    if (section_name(namelen, name) != "*")
        return;
    default_sessions = (int)dynconf3_section_get_long_value(section, CONF_DOMAIN_SESSIONS, default_sessions);
    default_mailspersession =
        (int)dynconf3_section_get_long_value(section, CONF_DOMAIN_MAILSPERSESSION, default_mailspersession);
    default_mailsperminute =
        (int)dynconf3_section_get_long_value(section, CONF_DOMAIN_MAILSPERMINUTE, default_mailsperminute);
    default_retrytime = (int)dynconf3_section_get_long_value(section, CONF_DOMAIN_RETRYTIME, default_retrytime);
    default_port = (int)dynconf3_section_get_long_value(section, CONF_DOMAIN_PORT, default_port);
}

void dns_read_domain(int namelen, const char *name, conf_section_t *section, void *)
{
    std::string_view sname = section_name(namelen, name);
    if (sname.empty() || sname == "*")
        return;
    std::string domainname(sname);
    // The port becomes part of the domain's key as text, so 587 is stored as "587" and is matched
    // by string.
    long port = dynconf3_section_get_long_value(section, CONF_DOMAIN_PORT, default_port);
    char porttext[24];
    snprintf(porttext, sizeof porttext, "%ld", port);
    auto *domain = static_cast<domaininfo_t *>(log_calloc(1, sizeof(domaininfo_t), __func__));
    domaininfo_init(domain, domainname.c_str(), porttext);
    // The domain's lock is held while its limits are set and it is inserted, and released when the
    // guard leaves scope.
    mutex_guard_t g(domain->lock);
    domain_set_limits(
        domain, (int)dynconf3_section_get_long_value(section, CONF_DOMAIN_SESSIONS, default_sessions),
        (int)dynconf3_section_get_long_value(section, CONF_DOMAIN_MAILSPERSESSION, default_mailspersession),
        (int)dynconf3_section_get_long_value(section, CONF_DOMAIN_MAILSPERMINUTE, default_mailsperminute),
        (int)dynconf3_section_get_long_value(section, CONF_DOMAIN_RETRYTIME, default_retrytime));
    // Configured domains are inserted with lookup still 0 from domaininfo_init, and the flag also
    // breaks ties in dns_sortdomains.
    domain->flags |= DOMAININFO_CONFIGURED;
    list_insert(domains, domain);
}

}  // namespace

// ---- records ----

void domaininfo_init(domaininfo_t *domain, const char *name, const char *port)
{
    if (domain == nullptr)
        return;
    // Zeroing first makes all counters, flags, times and minute_filter start at 0 or null before
    // domain_set_limits replaces the filter.
    memset(static_cast<void *>(domain), 0, sizeof *domain);
    vbuf_init0(&domain->domainname);
    vbuf_append(&domain->domainname, name != nullptr ? name : "");
    vbuf_init0(&domain->port);
    if (port != nullptr)
        vbuf_append(&domain->port, port);
    else
        vbuf_appendint(&domain->port, default_port);
    domain->lock = mutex_create();
    // The record list owns its exchangers and keeps them sorted lowest preference first, so index
    // 0 is always the next one to try.
    pbuf_init(&domain->records, 0, 0, mx_record_free);
    domain->records.func_sort = mx_record_compare;
    domain_set_limits(domain, default_sessions, default_mailspersession, default_mailsperminute, default_retrytime);
}

// Releases only the members; domaininfo_free also releases the struct and is the list's free
// function.
void domaininfo_destroy(domaininfo_t *domain)
{
    if (domain == nullptr)
        return;
    pbuf_destroy(&domain->records);
    error_filter_free(domain->minute_filter);
    domain->minute_filter = nullptr;
    mutex_free(domain->lock);
    domain->lock = nullptr;
    vbuf_freeptr(&domain->domainname);
    vbuf_freeptr(&domain->port);
}

void domaininfo_free(void *domain)
{
    if (domain == nullptr)
        return;
    domaininfo_destroy(static_cast<domaininfo_t *>(domain));
    log_free(domain, __func__);
}

mx_record_t *mx_record_create(int prio, const char *name, long ttl)
{
    auto *mx = static_cast<mx_record_t *>(log_calloc(1, sizeof(mx_record_t), __func__));
    mx->prio = prio;
    // Random tie-break so exchangers of equal preference are tried in a random order.
    mx->rnd = static_cast<uint32_t>(rand());
    // A TTL of 3600 read at time 1000 gives valid_until 4600; a negative TTL marks a record
    // expired at the next sweep.
    mx->valid_until = ttl < 0 ? -1 : xgetsecs2(__func__) + ttl;
    vbuf_init0(&mx->name);
    vbuf_append(&mx->name, name != nullptr ? name : "");
    vbuf_init0(&mx->cname);
    pbuf_init(&mx->a_records, 0, 0, nullptr);
    return mx;
}

void mx_record_free(void *p)
{
    if (p == nullptr)
        return;
    auto *mx = static_cast<mx_record_t *>(p);
    pbuf_destroy(&mx->a_records);
    vbuf_freeptr(&mx->name);
    vbuf_freeptr(&mx->cname);
    log_free(mx, __func__);
}

int mx_record_compare(const void *a, const void *b)
{
    const mx_record_t *x = static_cast<const mx_record_t *>(a);
    const mx_record_t *y = static_cast<const mx_record_t *>(b);
    if (x->prio != y->prio)
        return x->prio < y->prio ? -1 : 1;
    if (x->rnd != y->rnd)
        return x->rnd < y->rnd ? -1 : 1;
    return 0;
}

// Returns false for a null argument, an unknown family or an address the exchanger already holds,
// so true means an address was added.
bool mx_record_add_address(mx_record_t *mx, int family, const void *bytes)
{
    if (mx == nullptr || bytes == nullptr || (family != AF_INET && family != AF_INET6))
        return false;
    // A canonical name followed again must not add what the exchanger has.
    address_key_t key = {family, bytes};
    if (pbuf_find(&mx->a_records, ip_record_matches, &key) != nullptr)
        return false;
    auto *ip = static_cast<ip_record_t *>(log_calloc(1, sizeof(ip_record_t), __func__));
    ip->addr.sa.sa_family = static_cast<sa_family_t>(family);
    if (family == AF_INET)
        memcpy(&ip->addr.sin.sin_addr, bytes, 4);
    else
        memcpy(&ip->addr.sin6.sin6_addr, bytes, 16);
    // Back link used by zuv_ipaddr_set for the exchanger's name and preference.
    ip->mx_record = mx;
    pbuf_append(&mx->a_records, ip);
    return true;
}

// A literal IPv4 or IPv6 address becomes the exchanger's address without a query; a host name
// fails both parses and returns false, which callers read as needing a DNS lookup.
bool mx_record_add_numeric(mx_record_t *mx, const char *text)
{
    if (mx == nullptr || text == nullptr)
        return false;
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text, bytes) == 1)
        return mx_record_add_address(mx, AF_INET, bytes);
    if (inet_pton(AF_INET6, text, bytes) == 1)
        return mx_record_add_address(mx, AF_INET6, bytes);
    return false;
}

void zuv_ipaddr_set(zuv_ipaddr_t *result, const ip_record_t *ip)
{
    if (result == nullptr || ip == nullptr)
        return;
    memset(&result->addr, 0, sizeof result->addr);
    // Only the family and address are copied in; any address that is not IPv4 is copied as IPv6.
    if (ip->addr.sa.sa_family == AF_INET) {
        result->addrlen = sizeof(struct sockaddr_in);
        memcpy(&result->addr, &ip->addr.sin, sizeof(struct sockaddr_in));
    } else {
        result->addrlen = sizeof(struct sockaddr_in6);
        memcpy(&result->addr, &ip->addr.sin6, sizeof(struct sockaddr_in6));
    }
    const mx_record_t *mx = ip->mx_record;
    vbuf_set_slice(&result->name, slice_from_vbuf(&mx->name));
    result->prio = static_cast<uint16_t>(mx->prio);
}

// ---- answer decoding ----

int dns_parse_mx_answer(domaininfo_t *domain, const unsigned char *answer, int len)
{
    if (domain == nullptr || answer == nullptr || len <= 0)
        return 0;
    ns_msg msg;
    int rc = ns_initparse(answer, len, &msg);
    if (rc < 0) {
        xlog(LOG_LEVEL_DEBUG2, "%s: ns_initparse returned %d\n", "dns_lookup_mx", rc);
        return 0;
    }
    int added = 0;
    int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; i++) {
        ns_rr rr;
        rc = ns_parserr(&msg, ns_s_an, i, &rr);
        if (rc < 0) {
            xlog(LOG_LEVEL_DEBUG2, "%s: ns_parserr(%d) returned %d\n", "dns_lookup_mx", i, rc);
            continue;
        }
        // A preference and at least a one-byte name; other types (a CNAME
        // of the domain) carry no exchanger.
        if (ns_rr_type(rr) != ns_t_mx || ns_rr_rdlen(rr) < 3)
            continue;
        const unsigned char *rdata = ns_rr_rdata(rr);
        // The first two rdata bytes are the preference in network order, so bytes 0x00 0x0a give
        // 10, and the exchanger's possibly compressed name follows.
        int prio = ns_get16(rdata);
        char name[DNS_NAME_SIZE];
        if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rdata + 2, name, sizeof name) < 0)
            continue;
        mx_record_t *mx = mx_record_create(prio, name, static_cast<long>(ns_rr_ttl(rr)));
        xlog(LOG_LEVEL_DEBUG2, "%s: adding mx_record for %s at %p to list at %p\n", "dns_lookup_mx", name,
             static_cast<void *>(mx), static_cast<void *>(&domain->records));
        // Counting the list before and after tells whether domain_add_mx kept the record or freed
        // it.
        int before = pbuf_size(&domain->records);
        domain_add_mx(domain, mx);
        if (pbuf_size(&domain->records) > before)
            added++;
    }
    return added;
}

// Fills the exchanger from an answer to one query type and returns true if any record of that type
// was seen, even if its address was already held.
bool mx_record_parse_answer(mx_record_t *mx, int type, const unsigned char *answer, int len)
{
    if (mx == nullptr || answer == nullptr || len <= 0)
        return false;
    ns_msg msg;
    int rc = ns_initparse(answer, len, &msg);
    if (rc < 0) {
        xlog(LOG_LEVEL_DEBUG2, "%s: ns_initparse returned %d\n", "mx_record_lookup_type", rc);
        return false;
    }
    bool found = false;
    int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; i++) {
        ns_rr rr;
        rc = ns_parserr(&msg, ns_s_an, i, &rr);
        if (rc < 0) {
            printf("ns_parserr(%d) returned %d\n", i, rc);
            continue;
        }
        // Only the type asked for: a CNAME inside an A answer names the
        // alias the server already followed.
        int rrtype = ns_rr_type(rr);
        if (rrtype != type)
            continue;
        const unsigned char *rdata = ns_rr_rdata(rr);
        int rdlen = ns_rr_rdlen(rr);
        char text[DNS_NAME_SIZE];
        if (rrtype == ns_t_cname) {
            if (rdlen < 1 || dn_expand(ns_msg_base(msg), ns_msg_end(msg), rdata, text, sizeof text) < 0)
                continue;
            // With several CNAME records the last one read is kept.
            vbuf_set_slice(&mx->cname, cstr_slice(text));
            xlog(LOG_LEVEL_DEBUG2, "%s: found CNAME `%s'\n", "mx_record_lookup_type", text);
            found = true;
        } else if (rrtype == ns_t_aaaa) {
            // Address records of the wrong length are skipped rather than copied.
            if (rdlen != 16)
                continue;
            mx_record_add_address(mx, AF_INET6, rdata);
            xlog(LOG_LEVEL_DEBUG2, "%s: found AAAA record %s\n", "mx_record_lookup_type",
                 inet_ntop(AF_INET6, rdata, text, sizeof text));
            found = true;
        } else if (rrtype == ns_t_a) {
            if (rdlen != 4)
                continue;
            mx_record_add_address(mx, AF_INET, rdata);
            xlog(LOG_LEVEL_DEBUG2, "%s: found A record %s\n", "mx_record_lookup_type",
                 inet_ntop(AF_INET, rdata, text, sizeof text));
            found = true;
        }
    }
    return found;
}

// ---- queries ----

int dns_lookup_mx(domaininfo_t *domain)
{
    if (domain == nullptr)
        return 0;
    std::unique_ptr<unsigned char[]> answer;
    int len = run_query(vbuf_notnull(&domain->domainname), ns_t_mx, answer);
    if (len < 0) {
        xlog(LOG_LEVEL_DEBUG2, "%s: query with response size %d returned %d\n", __func__, DNS_ANSWER_SIZE, len);
        return 0;
    }
    return dns_parse_mx_answer(domain, answer.get(), len);
}

bool mx_record_lookup_type(mx_record_t *mx, const char *name, int type)
{
    if (mx == nullptr || name == nullptr)
        return false;
    std::unique_ptr<unsigned char[]> answer;
    int len = run_query(name, type, answer);
    if (len < 0) {
        xlog(LOG_LEVEL_DEBUG2, "%s: res_nquery returned %d\n", __func__, len);
        return false;
    }
    return mx_record_parse_answer(mx, type, answer.get(), len);
}

// True when the exchanger holds any address, including ones added by earlier calls.
bool mx_record_lookup(mx_record_t *mx)
{
    if (mx == nullptr)
        return false;
    std::string name(vbuf_notnull(&mx->name));
    // A chain of canonical names, each step bounded and ended by a loop back
    // to the name just asked.
    for (int step = 0; step <= DNS_MAX_CNAME_FOLLOW; step++) {
        // The AAAA result is not used to decide: only a found A record ends the walk, and an
        // IPv6-only host ends it when no CNAME follows.
        mx_record_lookup_type(mx, name.c_str(), ns_t_aaaa);
        if (mx_record_lookup_type(mx, name.c_str(), ns_t_a))
            break;
        if (!mx_record_lookup_type(mx, name.c_str(), ns_t_cname))
            break;
        std::string cname(vbuf_notnull(&mx->cname));
        // For mail.example with CNAME host.example, the next round queries host.example; an empty
        // name, one equal to the name just asked or one leading back to the exchanger's own name
        // stops the walk, as does reaching DNS_MAX_CNAME_FOLLOW + 1 rounds.
        if (cname.empty() || strcasecmp(cname.c_str(), name.c_str()) == 0 ||
            strcasecmp(cname.c_str(), vbuf_notnull(&mx->name)) == 0)
            break;
        name = cname;
    }
    return pbuf_size(&mx->a_records) > 0;
}

// ---- the cache ----

int dns_sortdomains(const void *a, const void *b)
{
    const domaininfo_t *x = static_cast<const domaininfo_t *>(a);
    const domaininfo_t *y = static_cast<const domaininfo_t *>(b);
    if (x->lookup != y->lookup)
        return x->lookup < y->lookup ? -1 : 1;
    if (x->sessions != y->sessions)
        return x->sessions < y->sessions ? -1 : 1;
    int xc = x->flags & DOMAININFO_CONFIGURED;
    int yc = y->flags & DOMAININFO_CONFIGURED;
    return xc == yc ? 0 : (xc < yc ? -1 : 1);
}

int dns_matchbyname(const void *item, const void *arg)
{
    const domaininfo_t *domain = static_cast<const domaininfo_t *>(item);
    const domain_key_t *key = static_cast<const domain_key_t *>(arg);
    if (vbuf_strcmp(&domain->domainname, key->name) != 0)
        return 0;
    if (key->port != nullptr && vbuf_strcmp(&domain->port, key->port) != 0)
        return 0;
    xlog(LOG_LEVEL_DEBUG2, "%s: Found cached domain `%s' on port %s\n", __func__, key->name,
         vbuf_notnull(&domain->port));
    return 1;
}

// Does nothing and returns 0 once the cache exists; returns -1 only if the list cannot be created,
// and holds the list lock while both configuration passes run.
int dns_init(const dynconf3_t *conf)
{
    if (domains != nullptr)
        return 0;
    domains = list_create(LISTTYPE_AVL_QUILL, dns_sortdomains, domaininfo_free);
    if (domains == nullptr)
        return -1;
    list_lock(domains);
    if (conf != nullptr)
        dynconf3_foreach_section(conf, CONF_SECTION_DOMAIN, dns_read_defaults, nullptr);
    xlog(LOG_LEVEL_DEBUG, "%s: Default domain maxsession=%d, mps=%d, mpp=%d, retrytime=%d port=%d\n", __func__,
         default_sessions, default_mailspersession, default_mailsperminute, default_retrytime, default_port);
    if (conf != nullptr)
        dynconf3_foreach_section(conf, CONF_SECTION_DOMAIN, dns_read_domain, nullptr);
    list_unlock(domains);
    return 0;
}

// Frees every cached domain and clears the pointer, so dns_init can build the cache again.
void dns_destroy()
{
    xlog(LOG_LEVEL_DEBUG, "%s: enter, clearing %d domains\n", __func__, list_size(domains));
    zuvlist_free(domains);
    domains = nullptr;
    xlog(LOG_LEVEL_DEBUG, "%s: done\n", __func__);
}

// Returns the domain with its mutex held, creating it with default limits when no cached entry
// matches; the caller must release it with dns_domainunlock.
domaininfo_t *dns_getlockeddomain(const char *domainname, const char *port)
{
    if (domainname == nullptr)
        return nullptr;
    xlog(LOG_LEVEL_DEBUG, "%s: Looking for entry for domain %s, port %s\n", __func__, domainname,
         port != nullptr ? port : "(null)");
    if (domains == nullptr)
        return nullptr;
    list_lock(domains);
    domain_key_t key = {domainname, port};
    // The entry is taken out and inserted again because changing lookup changes its place in the
    // sorted list.
    auto *domain = static_cast<domaininfo_t *>(list_extractbyfunc(domains, dns_matchbyname, &key));
    if (domain == nullptr) {
        domain = static_cast<domaininfo_t *>(log_calloc(1, sizeof(domaininfo_t), __func__));
        domaininfo_init(domain, domainname, port);
    }
    // The domain is locked before the list is unlocked, so no other thread can take it between
    // lookup and return.
    mutex_lock(domain->lock);
    domain->lookup = get_timing_secs();
    list_insert(domains, domain);
    list_unlock(domains);
    xlog(LOG_LEVEL_DEBUG2, "%s: Looking for entry for domain %s done\n", __func__, domainname);
    return domain;
}

void dns_domainlock(domaininfo_t *domain)
{
    if (domain != nullptr)
        mutex_lock(domain->lock);
}

void dns_domainunlock(domaininfo_t *domain)
{
    if (domain != nullptr)
        mutex_unlock(domain->lock);
}

// Needs the domain lock held; exchangers with no usable address are resolved on demand and dropped
// when resolution fails, so false means the record list ran empty.
bool domain_store_first_a_record(domaininfo_t *domain, zuv_ipaddr_t *result)
{
    if (domain == nullptr)
        return false;
    while (pbuf_size(&domain->records) > 0) {
        auto *mx = static_cast<mx_record_t *>(pbuf_getat(&domain->records, 0));
        if (mx == nullptr) {
            // Null slots are compacted out before the first entry is read again.
            pbuf_compress(&domain->records);
            continue;
        }
        if (pbuf_size(&mx->a_records) == 0 && !mx_record_add_numeric(mx, vbuf_notnull(&mx->name)))
            mx_record_lookup(mx);
        auto *ip = static_cast<const ip_record_t *>(pbuf_getat(&mx->a_records, 0));
        if (ip != nullptr) {
            zuv_ipaddr_set(result, ip);
            return true;
        }
        domain_remove_mx(domain, mx);
    }
    return false;
}

// Tries in turn a literal address as the domain name, then an MX query, then the domain itself as
// the exchanger, as mail routing does for a domain without MX records; later calls reuse cached
// records until they expire.
bool domain_get_first(domaininfo_t *domain, zuv_ipaddr_t *result)
{
    if (domain == nullptr)
        return false;
    mutex_guard_t g(domain->lock);
    time_t now = xgetsecs2(__func__);
    // Drops expired exchangers first, so records created with a negative TTL are rebuilt on every
    // call.
    pbuf_removebyfunc2_ro(&domain->records, mx_record_expired, &now, mx_record_free, 1);
    const char *name = vbuf_notnull(&domain->domainname);
    if (pbuf_size(&domain->records) == 0) {
        mx_record_t *mx = mx_record_create(0, name, -1);
        if (mx_record_add_numeric(mx, name))
            domain_add_mx(domain, mx);
        else
            mx_record_free(mx);
    }
    if (pbuf_size(&domain->records) == 0)
        dns_lookup_mx(domain);
    if (pbuf_size(&domain->records) == 0)
        domain_add_mx(domain, mx_record_create(0, name, DNS_IMPLICIT_MX_TTL));
    return domain_store_first_a_record(domain, result);
}

// Removes the address last returned before picking the first remaining one, so repeated calls walk
// through each address of each exchanger in preference order.
bool domain_get_next(domaininfo_t *domain, zuv_ipaddr_t *result)
{
    if (domain == nullptr)
        return false;
    mutex_guard_t g(domain->lock);
    domain_remove_result_locked(domain, result);
    return domain_store_first_a_record(domain, result);
}

// Needs the domain lock held; finds the first exchanger with the result's name, removes the
// matching address and drops the exchanger once it has none left.
void domain_remove_result_locked(domaininfo_t *domain, const zuv_ipaddr_t *result)
{
    if (domain == nullptr || result == nullptr)
        return;
    auto *mx = static_cast<mx_record_t *>(pbuf_find(&domain->records, mx_record_named, vbuf_notnull(&result->name)));
    if (mx == nullptr)
        return;
    ip_sockaddr_t addr;
    memset(&addr, 0, sizeof addr);
    memcpy(&addr, &result->addr, sizeof addr);
    // An address of unknown family yields no key bytes, so nothing is removed, though an empty
    // exchanger is still dropped.
    address_key_t key = {addr.sa.sa_family, nullptr};
    if (family_bytes(key.family, &key.bytes, &addr) > 0)
        pbuf_removebyfunc_ro(&mx->a_records, ip_record_matches, &key);
    if (pbuf_size(&mx->a_records) == 0)
        domain_remove_mx(domain, mx);
}

void domain_remove_result(domaininfo_t *domain, const zuv_ipaddr_t *result)
{
    if (domain == nullptr)
        return;
    mutex_guard_t g(domain->lock);
    domain_remove_result_locked(domain, result);
}

// Post-decrement means the message is logged when the count goes from 1 to 0; the domain stays
// cached.
void dns_releasedomain(domaininfo_t *domain)
{
    if (domain == nullptr)
        return;
    mutex_guard_t g(domain->lock);
    if (domain->entries-- == 1)
        xlog(LOG_LEVEL_DEBUG, "%s: No more entries for domain %s\n", __func__, vbuf_notnull(&domain->domainname));
}

void dns_usedomain(domaininfo_t *domain)
{
    if (domain == nullptr)
        return;
    mutex_guard_t g(domain->lock);
    domain->entries++;
}

// The count never goes below 0, and the per-session mail count restarts when the last session
// ends.
void dns_domainrelease(domaininfo_t *domain)
{
    if (domain == nullptr)
        return;
    mutex_guard_t g(domain->lock);
    if (domain->sessions > 0) {
        domain->sessions--;
        if (domain->sessions == 0)
            domain->mailsthissession = 0;
    }
}

// Feeds both limits that dns_throttleok checks: the per-session count and the per-minute filter.
void dns_mailsent(domaininfo_t *domain, time_t now)
{
    if (domain == nullptr)
        return;
    mutex_guard_t g(domain->lock);
    domain->mailsthissession++;
    if (domain->minute_filter != nullptr)
        error_filter_mark(domain->minute_filter, now);
}

void dns_pause(domaininfo_t *domain)
{
    if (domain == nullptr)
        return;
    mutex_guard_t g(domain->lock);
    domain->holduntil = get_timing_secs() + domain->retrytime;
}

// Checks in order the hold set by dns_pause, the per-session limit and the per-minute filter; pass
// 0 for lockit when the caller already holds the lock, as after dns_getlockeddomain.
bool dns_throttleok(domaininfo_t *domain, int lockit)
{
    if (domain == nullptr)
        return false;
    if (lockit)
        mutex_lock(domain->lock);
    const char *name = vbuf_notnull(&domain->domainname);
    time_t now = get_timing_secs();
    bool ok;
    if (now < domain->holduntil) {
        xlog(LOG_LEVEL_DEBUG2, "%s: Domain %s locked for another %d seconds\n", __func__, name,
             (int)(domain->holduntil - now));
        ok = false;
    } else if (domain->mailspersession > 0 && domain->mailsthissession >= domain->mailspersession) {
        xlog(LOG_LEVEL_DEBUG, "%s: Domain %s has already sent %d mail%s this session\n", __func__, name,
             domain->mailspersession, domain->mailsthissession == 1 ? "" : "s");
        ok = false;
    } else if (domain->mailsperminute <= 0) {
        ok = true;
    } else if (!error_filter_above_limit(domain->minute_filter, now)) {
        xlog(LOG_LEVEL_DEBUG2, "%s: Domain %s can send at least one more message this minute.\n", __func__, name);
        ok = true;
    } else {
        xlog(LOG_LEVEL_INFO, "%s: Domain %s has already sent at least %d emails the last minute, pausing.\n", __func__,
             name, domain->mailsperminute);
        ok = false;
    }
    if (lockit)
        mutex_unlock(domain->lock);
    return ok;
}

// Closes only the calling thread's resolver; a thread whose resolver was never set up gets
// DNS_NO_RESOLVER_STATE.
int dns_cleanup_thread()
{
    if (!resolver.initialised)
        return DNS_NO_RESOLVER_STATE;
    res_nclose(&resolver.state);
    resolver.initialised = false;
    return 0;
}
