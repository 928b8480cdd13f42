// Mail-exchanger cache: per mail domain and port, the exchangers by
// preference with their addresses, resolved through the system resolver,
// and the domain's sending limits.
#pragma once

#include <cstdint>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>

#include "mutex.h"
#include "pbuf.h"
#include "tcp.h"
#include "vbuftype.h"

struct dynconf3_t;
struct error_filter_t;
struct list_t;

// domaininfo_t.flags: the domain has a DOMAIN section of its own.
constexpr int32_t DOMAININFO_CONFIGURED = 0x1;

// Room for the largest answer a query over TCP can bring.
constexpr int DNS_ANSWER_SIZE = 65536;
// Buffer of an expanded domain name.
constexpr int DNS_NAME_SIZE = 1025;
// Canonical names followed for one exchanger before its lookup gives up.
constexpr int DNS_MAX_CNAME_FOLLOW = 8;
// dns_cleanup_thread: the calling thread never used the resolver.
constexpr int DNS_NO_RESOLVER_STATE = -568;

// Time to live of the exchanger that stands for a domain without MX records.
constexpr long DNS_IMPLICIT_MX_TTL = 3600;

struct domaininfo_t {
    vbuf_t domainname;
    mutex_t *lock;   // guards the records and the counters
    pbuf_t records;  // mx_record_t*, in mx_record_compare order
    int32_t flags;   // DOMAININFO_CONFIGURED
    int32_t mailsthissession;
    int32_t mailspersession;  // <= 0: no limit
    int32_t mailsperminute;   // <= 0: no limit
    int32_t mailsthisminute;  // not used
    int32_t maxsessions;
    int32_t sessions;
    int32_t retrytime;              // seconds of pause after a failure
    int32_t entries;                // users of the record
    time_t lookup;                  // monotonic seconds of the last lookup by name
    time_t lastmail;                // not used
    time_t holduntil;               // monotonic seconds
    error_filter_t *minute_filter;  // only with a per-minute limit
    vbuf_t port;                    // decimal text
};

struct mx_record_t {
    int32_t prio;
    uint32_t rnd;        // tie-break between equal preferences
    time_t valid_until;  // wall-clock seconds; -1: no time to live
    vbuf_t name;
    vbuf_t cname;
    pbuf_t a_records;  // ip_record_t*, in the order found
};

union ip_sockaddr_t {
    struct sockaddr sa;
    struct sockaddr_in sin;
    struct sockaddr_in6 sin6;
};

struct ip_record_t {
    ip_sockaddr_t addr;      // AF_INET or AF_INET6, port 0
    mx_record_t *mx_record;  // the exchanger it belongs to
};

// One printed row of mailroute.
struct hostinfo_t {
    char prio[6];
    vbuf_t hostname;
    int32_t family;
    vbuf_t ipbuf;
};

// The cached domains, ordered by dns_sortdomains; owns its domains.
extern list_t *domains;

extern int default_sessions;
extern int default_mailspersession;
extern int default_mailsperminute;
extern int default_retrytime;
extern int default_port;

// ---- the cache ----
int dns_init(const dynconf3_t *conf);
void dns_destroy();
domaininfo_t *dns_getlockeddomain(const char *domainname, const char *port);
void dns_domainlock(domaininfo_t *domain);
void dns_domainunlock(domaininfo_t *domain);
bool domain_get_first(domaininfo_t *domain, zuv_ipaddr_t *result);
bool domain_get_next(domaininfo_t *domain, zuv_ipaddr_t *result);
void domain_remove_result(domaininfo_t *domain, const zuv_ipaddr_t *result);
void domain_remove_result_locked(domaininfo_t *domain, const zuv_ipaddr_t *result);
bool domain_store_first_a_record(domaininfo_t *domain, zuv_ipaddr_t *result);
void dns_releasedomain(domaininfo_t *domain);
void dns_usedomain(domaininfo_t *domain);
void dns_domainrelease(domaininfo_t *domain);
// now: monotonic seconds, as dns_throttleok reads them.
void dns_mailsent(domaininfo_t *domain, time_t now);
void dns_pause(domaininfo_t *domain);
bool dns_throttleok(domaininfo_t *domain, int lockit);
int dns_cleanup_thread();

// Orders of the domain list and of a domain's exchangers; the list's match.
int dns_sortdomains(const void *a, const void *b);
int dns_matchbyname(const void *item, const void *arg);
int mx_record_compare(const void *a, const void *b);

// ---- records ----
// A domain with the default limits; port NULL for the default port.
void domaininfo_init(domaininfo_t *domain, const char *name, const char *port);
void domaininfo_destroy(domaininfo_t *domain);
void domaininfo_free(void *domain);
// ttl < 0: no time to live (valid_until -1).
mx_record_t *mx_record_create(int prio, const char *name, long ttl);
void mx_record_free(void *mx);
// Appends one address of the family (4 or 16 bytes) unless the exchanger
// holds it already; true when added.
bool mx_record_add_address(mx_record_t *mx, int family, const void *bytes);
// The text as a numeric IPv4 or IPv6 address, added to the exchanger.
bool mx_record_add_numeric(mx_record_t *mx, const char *text);
// Result of an address: its bytes, the exchanger's name and preference.
void zuv_ipaddr_set(zuv_ipaddr_t *result, const ip_record_t *ip);

// ---- queries ----
int dns_lookup_mx(domaininfo_t *domain);
bool mx_record_lookup(mx_record_t *mx);
bool mx_record_lookup_type(mx_record_t *mx, const char *name, int type);

// ---- answer decoding (what follows res_nquery) ----
// Adds the MX records of the answer to the domain's exchangers; the number added.
int dns_parse_mx_answer(domaininfo_t *domain, const unsigned char *answer, int len);
// Takes the records of the asked type (CNAME, AAAA or A) into the exchanger;
// true when at least one was found.
bool mx_record_parse_answer(mx_record_t *mx, int type, const unsigned char *answer, int len);
