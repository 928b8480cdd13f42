#include "zuvlfa.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"
#include "pduline.h"
#include "zuvdir.h"

namespace zuvlfa {

zuv_t zuv;
pbuf_t logfiles;
const char *const timestamp_pattern =
    "(20[0-9]+)-([0-1][0-9])-([0-3][0-9]) ([0-2][0-9]):([0-5][0-9]):([0-5][0-9])(?:.([0-9]+))?\\s+.*";

namespace {

constexpr const char *direction_word[2] = {"outgoing", "incoming"};
constexpr double SESSION_SMOOTH_RATE = 0.01;
constexpr double CONNECTOR_SMOOTH_RATE = 0.0001;

bool zuv_ready = false;
uint64_t next_serial = 1;

// Released records keep their buffers for the next line.
std::vector<pdu_t *> pdu_pool;
constexpr size_t PDU_POOL_MAX = 1024;

const char *vtext(const vbuf_t *v) { return vbuf_notnull(v); }

bool slice_is(slice_t s, const char *text)
{
    size_t n = strlen(text);
    return s.len == n && memcmp(s.ptr, text, n) == 0;
}

bool slice_is_vbuf(slice_t s, const vbuf_t *v)
{
    return v->len > 0 && s.len == v->len && memcmp(s.ptr, v->ptr, s.len) == 0;
}

// C strtol base 10 of a value; false when it holds no number or one beyond
// an int.
bool value_to_int(slice_t s, int *out)
{
    // Plain digits that cannot overflow, as nearly every value is, are read
    // here; strtol takes the rest.
    if (s.len > 0 && s.len <= 9) {
        int v = 0;
        uint32_t i = 0;
        for (; i < s.len && s.ptr[i] >= '0' && s.ptr[i] <= '9'; i++)
            v = v * 10 + (s.ptr[i] - '0');
        if (i == s.len) {
            *out = v;
            return true;
        }
    }
    char small[64];
    std::string big;
    const char *text;
    if (s.len < sizeof(small)) {
        memcpy(small, s.ptr, s.len);
        small[s.len] = 0;
        text = small;
    } else {
        big.assign(s.ptr, s.len);
        text = big.c_str();
    }
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *out = static_cast<int>(v);
    return true;
}

void vbuf_set(vbuf_t *v, slice_t s)
{
    vbuf_init(v);
    vbuf_append2(v, s.ptr, static_cast<int>(s.len));
}

// Local time of the last minute converted, so that mktime runs once a
// minute of log rather than once a line.
struct minute_cache_t {
    bool valid = false;
    int key[5] = {0, 0, 0, 0, 0};
    time_t t0 = 0;
    struct tm tm0 {};
} minute_cache;

void pending_clear(pdu_pending_t *p)
{
    for (auto &e : p->by_trn)
        pdu_free(e.second);
    p->by_trn.clear();
    p->order.clear();
}

// Whether an entry of the arrival queue still stands for a waiting request.
bool pending_live(const pdu_pending_t *p, const std::pair<uint64_t, int> &e)
{
    auto it = p->by_trn.find(e.second);
    return it != p->by_trn.end() && it->second->serial == e.first;
}

void pending_put(pdu_pending_t *p, pdu_t *pdu)
{
    auto it = p->by_trn.find(pdu->trn);
    if (it != p->by_trn.end()) {
        // A request with the same number replaces the one waiting.
        pdu_free(it->second);
        p->by_trn.erase(it);
    } else if (p->by_trn.size() >= PDU_PENDING_MAX) {
        while (!pending_live(p, p->order.front()))
            p->order.pop_front();
        auto victim = p->by_trn.find(p->order.front().second);
        pdu_free(victim->second);
        p->by_trn.erase(victim);
        p->order.pop_front();
    }
    pdu->serial = next_serial++;
    p->by_trn.emplace(pdu->trn, pdu);
    p->order.emplace_back(pdu->serial, pdu->trn);
    // Answered requests leave stale entries behind; drop them now and then,
    // so the queue stays within twice the waiting requests.
    if (p->order.size() > 2 * p->by_trn.size() + 64) {
        std::deque<std::pair<uint64_t, int>> live;
        for (const auto &e : p->order)
            if (pending_live(p, e))
                live.push_back(e);
        p->order.swap(live);
    }
}

statistics_t *keyed_stats_of(keyed_stats_t *ks, pdu_direction_t dir)
{
    return dir == DIRECTION_OUTGOING ? ks->stats_outgoing : ks->stats_incoming;
}

void keyed_list_sort(keyed_list_t *list)
{
    std::sort(list->stats.begin(), list->stats.end(), [](const keyed_stats_t *a, const keyed_stats_t *b) {
        return strcmp(vtext(&a->value), vtext(&b->value)) < 0;
    });
}

void session_free(session_t *s)
{
    if (!s)
        return;
    pending_clear(&s->unmatched_pdus_outgoing);
    pending_clear(&s->unmatched_pdus_incoming);
    keyed_list_destroy(&s->stats);
    delete s;
}

void lfa_connector_free(lfa_connector_t *c)
{
    for (auto &e : c->sessions)
        session_free(e.second);
    c->sessions.clear();
    c->session_index.clear();
    keyed_list_destroy(&c->stats);
    vbuf_freeptr(&c->name);
    delete c;
}

// Decimal digits of v at p; the end.
char *put_int(char *p, long long v)
{
    char tmp[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
    do
        tmp[n++] = static_cast<char>('0' + u % 10);
    while (u /= 10);
    if (v < 0)
        *p++ = '-';
    while (n)
        *p++ = tmp[--n];
    return p;
}

char *put_2(char *p, int v)
{
    if (v >= 0 && v < 100) {
        *p++ = static_cast<char>('0' + v / 10);
        *p++ = static_cast<char>('0' + v % 10);
        return p;
    }
    return p + sprintf(p, "%02d", v);
}

// "%.0f" of v: the integral values the medians take print without the
// floating-point formatter; others go through it.
char *put_f0(char *p, double v)
{
    if (std::isfinite(v) && v > -1e15 && v < 1e15) {
        double r = std::nearbyint(v);  // ties to even, as printf rounds
        if (r == 0 && std::signbit(v)) {
            *p++ = '-';
            *p++ = '0';
            return p;
        }
        return put_int(p, static_cast<long long>(r));
    }
    return p + sprintf(p, "%.0f", v);
}

// "%4d-%02d-%02d_%02d:%02d:%02d" of a broken-down time.
char *put_tm(char *p, const struct tm *tm)
{
    int year = tm->tm_year + 1900;
    if (year >= 1000 && year <= 9999)
        p = put_int(p, year);
    else
        p += sprintf(p, "%4d", year);
    *p++ = '-';
    p = put_2(p, tm->tm_mon + 1);
    *p++ = '-';
    p = put_2(p, tm->tm_mday);
    *p++ = '_';
    p = put_2(p, tm->tm_hour);
    *p++ = ':';
    p = put_2(p, tm->tm_min);
    *p++ = ':';
    return put_2(p, tm->tm_sec);
}

void print_tm(const char *prefix, const struct tm *tm)
{
    printf("%s%4d-%02d-%02d_%02d:%02d:%02d", prefix, tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour,
           tm->tm_min, tm->tm_sec);
}

}  // namespace

void zuv_init()
{
    if (zuv_ready)
        zuv_free();
    zuv.tolerance = 1.0;
    statistics_tolerance = 1.0;
    zuv.connectors.clear();
    zuv.stats.stats.clear();
    vbuf_init0(&zuv.split_key);
    vbuf_init0(&zuv.filter_key);
    vbuf_init0(&zuv.filter_value);
    pbuf_init(&logfiles, 10, 10, logfile_free);
    minute_cache.valid = false;
    zuv_ready = true;
}

void zuv_free()
{
    if (!zuv_ready)
        return;
    for (lfa_connector_t *c : zuv.connectors)
        lfa_connector_free(c);
    zuv.connectors.clear();
    keyed_list_destroy(&zuv.stats);
    vbuf_freeptr(&zuv.split_key);
    vbuf_freeptr(&zuv.filter_key);
    vbuf_freeptr(&zuv.filter_value);
    pbuf_destroy(&logfiles);
    for (pdu_t *p : pdu_pool) {
        vbuf_freeptr(&p->op);
        vbuf_freeptr(&p->opname);
        vbuf_freeptr(&p->rawdate);
        vbuf_freeptr(&p->split_value);
        vbuf_freeptr(&p->filter_value);
        delete p;
    }
    pdu_pool.clear();
    pdu_pool.shrink_to_fit();
    zuv_ready = false;
}

// ---------------------------------------------------------------------------
// Sources

logfile_t *logfile_create(const char *name) { return logfile_create2(name, LOGFILE_DEFAULT_SUFFIX); }

void scan()
{
    std::string dir(zuvdir ? zuvdir : "");
    dir += "/log/";
    logfile_scan(&logfiles, dir.c_str(), nullptr, LOGFILE_DEFAULT_SUFFIX, "zuvlfa.cpp");
}

void zlfa_add_connector(const char *name)
{
    std::string base(zuvdir ? zuvdir : "");
    base += "/log/pdu.";
    base += name;
    std::string path = base;
    // Each copy is its own source; the sort by modification time orders them.
    for (long i = 1; i <= INT_MAX; i++) {
        FILE *fp = fopen(path.c_str(), "re");
        if (!fp)
            break;
        fclose(fp);
        pbuf_append(&logfiles, logfile_create_single(path.c_str()));
        path = base + "." + std::to_string(i);
    }
}

// ---------------------------------------------------------------------------
// Parsed lines

pdu_t *pdu_create(const char *rawdate, size_t len)
{
    pdu_t *pdu;
    if (!pdu_pool.empty()) {
        pdu = pdu_pool.back();
        pdu_pool.pop_back();
        vbuf_init(&pdu->op);
        vbuf_init(&pdu->opname);
        vbuf_init(&pdu->rawdate);
        vbuf_init(&pdu->split_value);
        vbuf_init(&pdu->filter_value);
    } else {
        pdu = new pdu_t;
        vbuf_init0(&pdu->op);
        vbuf_init0(&pdu->opname);
        vbuf_init0(&pdu->rawdate);
        vbuf_init0(&pdu->split_value);
        vbuf_init0(&pdu->filter_value);
    }
    pdu->pdutype = PDUTYPE_UNKNOWN;
    memset(&pdu->tm, 0, sizeof(pdu->tm));
    pdu->tv = timeval{0, 0};
    pdu->data_coding = pdu->esm_class = pdu->registered_delivery = 0;
    pdu->isreply = 0;
    pdu->trn = -1;
    pdu->status = 0;
    pdu->serial = 0;
    if (rawdate)
        vbuf_append2(&pdu->rawdate, rawdate, static_cast<int>(len));
    return pdu;
}

void pdu_free(pdu_t *pdu)
{
    if (!pdu)
        return;
    if (pdu_pool.size() < PDU_POOL_MAX) {
        pdu_pool.push_back(pdu);
        return;
    }
    vbuf_freeptr(&pdu->op);
    vbuf_freeptr(&pdu->opname);
    vbuf_freeptr(&pdu->rawdate);
    vbuf_freeptr(&pdu->split_value);
    vbuf_freeptr(&pdu->filter_value);
    delete pdu;
}

// The time stamp pattern, read by hand: behind the line pattern's stamp
// (four digits, "-", two, "-", two, blank, two, ":", two, ":", two, any
// character, six digits, blank) it adds only the first digit ranges below.
bool pdu_parse_date(pdu_t *pdu, const char *g, size_t len)
{
    auto digits = [g](int at, int n) {
        int v = 0;
        for (int i = 0; i < n; i++) {
            if (g[at + i] < '0' || g[at + i] > '9')
                return -1;
            v = v * 10 + (g[at + i] - '0');
        }
        return v;
    };
    if (len < 27 || g[0] != '2' || g[1] != '0' || g[4] != '-' || g[7] != '-' || g[10] != ' ' || g[13] != ':' ||
        g[16] != ':' || g[26] != ' ')
        return false;
    if (g[5] > '1' || g[8] > '3' || g[11] > '2' || g[14] > '5' || g[17] > '5')
        return false;
    int f[7] = {digits(0, 4), digits(5, 2), digits(8, 2), digits(11, 2), digits(14, 2), digits(17, 2), digits(20, 6)};
    for (int v : f)
        if (v < 0)
            return false;
    const int key[5] = {f[0], f[1], f[2], f[3], f[4]};
    if (!minute_cache.valid || memcmp(key, minute_cache.key, sizeof(key)) != 0) {
        struct tm tm {};
        tm.tm_year = f[0] - 1900;
        tm.tm_mon = f[1] - 1;
        tm.tm_mday = f[2];
        tm.tm_hour = f[3];
        tm.tm_min = f[4];
        tm.tm_sec = 0;
        tm.tm_isdst = -1;  // whatever the local rules say for that day
        time_t t = mktime(&tm);
        if (t == static_cast<time_t>(-1)) {
            minute_cache.valid = false;
            return false;
        }
        minute_cache.valid = true;
        memcpy(minute_cache.key, key, sizeof(key));
        minute_cache.t0 = t;
        minute_cache.tm0 = tm;
    }
    pdu->tm = minute_cache.tm0;
    pdu->tm.tm_sec += f[5];
    pdu->tv.tv_sec = minute_cache.t0 + f[5];
    pdu->tv.tv_usec = f[6];
    return true;
}

void pdu_parse_params(pdu_t *pdu, const char *params, size_t len)
{
    size_t pos = 0;
    slice_t key, value;
    while (pduline_next_param(params, len, &pos, &key, &value)) {
        int v;
        if (slice_is(key, "trn")) {
            pdu->trn = value_to_int(value, &v) ? v : -1;
        } else if (slice_is(key, "status")) {
            pdu->status = value_to_int(value, &v) ? v : 0;
        } else if (slice_is(key, "ESMCLASS")) {
            pdu->esm_class = value_to_int(value, &v) ? v : 0;
        } else if (slice_is(key, "DATACODING")) {
            pdu->data_coding = value_to_int(value, &v) ? v : 0;
        } else if (slice_is(key, "REGISTEREDDELIVERY")) {
            pdu->registered_delivery = value_to_int(value, &v) ? v : 0;
        } else if (slice_is_vbuf(key, &zuv.filter_key)) {
            vbuf_set(&pdu->filter_value, value);
        } else if (slice_is_vbuf(key, &zuv.split_key)) {
            vbuf_set(&pdu->split_value, value);
        }
    }
}

// ---------------------------------------------------------------------------
// Statistics keyed by split value

void keyed_list_destroy(keyed_list_t *list)
{
    for (keyed_stats_t *ks : list->stats) {
        vbuf_freeptr(&ks->value);
        statistics_free(ks->stats_outgoing);
        statistics_free(ks->stats_incoming);
        delete ks;
    }
    list->stats.clear();
}

keyed_stats_t *keyed_list_find_or_create(keyed_list_t *list, const char *value)
{
    if (!value)
        value = "";
    for (keyed_stats_t *ks : list->stats)
        if (strcmp(vtext(&ks->value), value) == 0)
            return ks;
    auto *ks = new keyed_stats_t;
    vbuf_init0(&ks->value);
    vbuf_append(&ks->value, value);
    ks->stats_outgoing = statistics_create();
    ks->stats_incoming = statistics_create();
    list->stats.push_back(ks);
    return ks;
}

void keyed_list_add_all(keyed_list_t *target, keyed_list_t *source, int clear_source)
{
    for (keyed_stats_t *s : source->stats) {
        keyed_stats_t *t = keyed_list_find_or_create(target, vtext(&s->value));
        statistics_add_all_buckets(t->stats_outgoing, s->stats_outgoing, clear_source);
        statistics_add_all_buckets(t->stats_incoming, s->stats_incoming, clear_source);
    }
}

void keyed_list_report_latency(keyed_list_t *list, const char *connectorname, int print_ratios)
{
    keyed_list_sort(list);
    for (keyed_stats_t *ks : list->stats) {
        if (vbuf_length(&ks->value) > 0)
            printf("%s: key value `%s'\n", "keyed_list_report_latency", vtext(&ks->value));
        statistics_report_latency(ks->stats_outgoing, direction_word[DIRECTION_OUTGOING], connectorname, print_ratios);
        statistics_report_latency(ks->stats_incoming, direction_word[DIRECTION_INCOMING], connectorname, print_ratios);
    }
}

void keyed_list_flush_and_report_throughput(keyed_list_t *list)
{
    keyed_list_sort(list);
    for (keyed_stats_t *ks : list->stats) {
        if (list->stats.size() > 1)
            printf("%s: key value `%s'\n", "keyed_list_flush_and_report_throughput", vtext(&ks->value));
        for (pdu_direction_t dir : {DIRECTION_INCOMING, DIRECTION_OUTGOING}) {
            statistics_flush_bucket(keyed_stats_of(ks, dir), direction_word[dir], vtext(&ks->value));
            statistics_report_throughput(keyed_stats_of(ks, dir), direction_word[dir]);
        }
    }
}

// ---------------------------------------------------------------------------
// Connectors and sessions

lfa_connector_t *lfa_connector_find_or_create(const char *name, size_t len)
{
    for (lfa_connector_t *c : zuv.connectors)
        if (c->name.len == len && memcmp(vtext(&c->name), name, len) == 0)
            return c;
    auto *c = new lfa_connector_t;
    vbuf_init0(&c->name);
    vbuf_append2(&c->name, name, static_cast<int>(len));
    for (smooth_t &s : c->smooth)
        smooth_init(&s, CONNECTOR_SMOOTH_RATE);
    zuv.connectors.insert(zuv.connectors.begin(), c);
    return c;
}

session_t *lfa_connector_find_or_create_session(lfa_connector_t *c, int instance)
{
    bool small = instance >= 0 && instance < LFA_SESSION_INDEX_MAX;
    if (small && static_cast<size_t>(instance) < c->session_index.size() && c->session_index[instance])
        return c->session_index[instance];
    auto it = c->sessions.find(instance);
    if (it != c->sessions.end())
        return it->second;
    auto *s = new session_t;
    s->last_summary_at = 0;
    s->connector = c;
    s->instance = instance;
    s->notified_slow[0] = s->notified_slow[1] = 0;
    for (smooth_t &sm : s->smooth)
        smooth_init(&sm, SESSION_SMOOTH_RATE);
    c->sessions.emplace(instance, s);
    if (small) {
        if (c->session_index.size() <= static_cast<size_t>(instance))
            c->session_index.resize(instance + 1);
        c->session_index[instance] = s;
    }
    return s;
}

void lfa_connector_remove_session(lfa_connector_t *c, session_t *s)
{
    keyed_list_add_all(&c->stats, &s->stats, 1);
    printf("%s: connector `%s' clears instance %d\n", "lfa_connector_remove_session", vtext(&c->name), s->instance);
    c->sessions.erase(s->instance);
    if (s->instance >= 0 && static_cast<size_t>(s->instance) < c->session_index.size())
        c->session_index[s->instance] = nullptr;
    session_free(s);
}

pdu_t *pdu_op_with_same_trn(pdu_pending_t *pending, int trn)
{
    auto it = pending->by_trn.find(trn);
    if (it == pending->by_trn.end())
        return nullptr;
    pdu_t *pdu = it->second;
    pending->by_trn.erase(it);
    return pdu;
}

void session_clear(session_t *s)
{
    pending_clear(&s->unmatched_pdus_outgoing);
    pending_clear(&s->unmatched_pdus_incoming);
}

void session_close(session_t *s)
{
    lfa_connector_t *c = s->connector;
    printf("%s: connector %s instance %d\n", "session_close", vtext(&c->name), s->instance);
    keyed_list_flush_and_report_throughput(&s->stats);
    smooth_report(&s->smooth[DIRECTION_OUTGOING], direction_word[DIRECTION_OUTGOING]);
    smooth_report(&s->smooth[DIRECTION_INCOMING], direction_word[DIRECTION_INCOMING]);
    lfa_connector_remove_session(c, s);
}

void session_update_pdu(session_t *s, pdu_t *pdu, pdu_pending_t *requests, pdu_pending_t *responses,
                        pdu_direction_t dir)
{
    // Without a number it pairs with nothing; without a readable time it
    // would measure nonsense.
    if (pdu->trn == -1 || (pdu->tv.tv_sec == 0 && pdu->tv.tv_usec == 0)) {
        pdu_free(pdu);
        return;
    }
    if (!pdu->isreply) {
        pending_put(requests, pdu);
        return;
    }
    pdu_t *req = pdu_op_with_same_trn(responses, pdu->trn);
    if (!req) {
        pdu_free(pdu);
        return;
    }
    // 64-bit, so that no pair of time stamps can wrap.
    int64_t rt = (static_cast<int64_t>(pdu->tv.tv_sec) - req->tv.tv_sec) * 1000000 +
                 (static_cast<int64_t>(pdu->tv.tv_usec) - req->tv.tv_usec);
    if (strncmp(vtext(&pdu->opname), "BIND", 4) == 0)
        session_clear(s);
    // A response before its request, or one that the 32-bit microsecond count
    // of the statistics cannot hold, is no round trip.
    if (rt < 0 || rt > INT32_MAX) {
        pdu_free(req);
        pdu_free(pdu);
        return;
    }
    struct timeval roundtrip {
        static_cast<time_t>(rt / 1000000), static_cast<suseconds_t>(rt % 1000000)
    };
    int x_n = static_cast<int>(rt);
    smooth_t *sm = &s->smooth[dir];
    smooth_update(sm, x_n, req, pdu, 1);
    smooth_update(&s->connector->smooth[dir], x_n, req, pdu, 0);
    const median_t *md = sm->median;
    {
        // One line per round trip: "%s: at %4d-%02d-%02d_%02d:%02d:%02d trn %d
        // x_n %d medians" and six "%.0f", put together without printf.
        char buf[512];
        char *p = buf;
        static const char at[] = "session_update_pdu: at ";
        memcpy(p, at, sizeof(at) - 1);
        p = put_tm(p + sizeof(at) - 1, &pdu->tm);
        memcpy(p, " trn ", 5);
        p = put_int(p + 5, pdu->trn);
        memcpy(p, " x_n ", 5);
        p = put_int(p + 5, x_n);
        memcpy(p, " medians", 8);
        p += 8;
        for (int i = 0; i < 6; i++) {
            *p++ = ' ';
            p = put_f0(p, md[i].current);
        }
        *p++ = '\n';
        fwrite_unlocked(buf, 1, p - buf, stdout);
    }

    if (!s->notified_slow[dir] && md[5].current > 0 && md[3].current > 2 * md[5].current) {
        printf("%s: slow %s", "session_update_pdu", direction_word[dir]);
        print_tm(" at ", &pdu->tm);
        printf(" with median quota %.2f\n", md[3].current / md[5].current);
        s->notified_slow[dir] = 1;
    }
    if (s->notified_slow[dir] && md[5].current > md[3].current) {
        const char *stable = smooth_stable(sm) ? "yes" : "no";
        printf("%s: slow no more", "session_update_pdu");
        print_tm(" - ok at ", &pdu->tm);
        printf(", stable says %s\n", stable);
        s->notified_slow[dir] = 0;
    }

    keyed_stats_t *ks = keyed_list_find_or_create(&s->stats, vtext(&req->split_value));
    statistics_t *stats = keyed_stats_of(ks, dir);
    if (pdu->tm.tm_mday != s->last_summary_at) {
        printf("%s: stats before %4d-%02d-%02d\n", "session_update_pdu", pdu->tm.tm_year + 1900, pdu->tm.tm_mon + 1,
               pdu->tm.tm_mday);
        keyed_list_report_latency(&s->stats, vtext(&s->connector->name), 0);
        keyed_list_add_all(&s->connector->stats, &s->stats, 1);
        s->last_summary_at = pdu->tm.tm_mday;
    }
    statistics_roundtrip(stats, &roundtrip, &pdu->tv, direction_word[dir], vtext(&req->split_value));
    pdu_free(req);
    pdu_free(pdu);
}

void session_add_pdu(session_t *s, pdu_t *pdu)
{
    switch (pdu->pdutype) {
    case DISCONNECT:
        pdu_free(pdu);
        session_close(s);
        break;
    case READ_OP:
        session_update_pdu(s, pdu, &s->unmatched_pdus_outgoing, &s->unmatched_pdus_incoming, DIRECTION_OUTGOING);
        break;
    case WRITE_OP:
        session_update_pdu(s, pdu, &s->unmatched_pdus_incoming, &s->unmatched_pdus_outgoing, DIRECTION_INCOMING);
        break;
    default: pdu_free(pdu); break;
    }
}

// ---------------------------------------------------------------------------
// End of run

void zuv_close_sessions()
{
    printf("%s: closing sessions on %d connectors\n", "zuv_close_sessions", static_cast<int>(zuv.connectors.size()));
    for (lfa_connector_t *c : zuv.connectors) {
        while (!c->sessions.empty())
            session_close(c->sessions.begin()->second);
        smooth_report(&c->smooth[DIRECTION_OUTGOING], "total outgoing");
        smooth_report(&c->smooth[DIRECTION_INCOMING], "total incoming");
        keyed_list_add_all(&zuv.stats, &c->stats, 0);
    }
}

void zuv_report()
{
    for (lfa_connector_t *c : zuv.connectors) {
        printf("%s: Total stats for connector `%s'\n", "zuv_report", vtext(&c->name));
        keyed_list_report_latency(&c->stats, vtext(&c->name), 1);
    }
}

// ---------------------------------------------------------------------------
// Reading

void process_line(const char *line, size_t len)
{
    pduline_t m;
    if (pduline_match(line, len, &m) < 4)
        return;
    // Instance numbers must be non-negative and fit an int; others are no
    // connection this program can follow.
    int instance = pduline_instance(m.group[PDULINE_INSTANCE], 0);
    if (instance < 0)
        return;

    slice_t ts = m.group[PDULINE_TIMESTAMP];
    pdu_t *pdu = pdu_create(ts.ptr, ts.len);
    pdu_parse_date(pdu, ts.ptr, len - (ts.ptr - line));

    slice_t cname = m.group[PDULINE_CONNECTOR];
    lfa_connector_t *c = lfa_connector_find_or_create(cname.ptr, cname.len);
    session_t *s = lfa_connector_find_or_create_session(c, instance);

    if (pduline_group_set(&m, PDULINE_CONNECTED_HOST))
        pdu->pdutype = CONNECT_OUT;
    else if (pduline_group_set(&m, PDULINE_INCOMING_HOST))
        pdu->pdutype = CONNECT_IN;
    else if (pduline_group_set(&m, PDULINE_DISCONNECTED))
        pdu->pdutype = DISCONNECT;
    else if (pduline_group_set(&m, PDULINE_DIRECTION))
        pdu->pdutype = slice_is(m.group[PDULINE_DIRECTION], "Write") ? WRITE_OP : READ_OP;

    slice_t opname = m.group[PDULINE_OPNAME];
    if (opname.ptr) {
        vbuf_set(&pdu->opname, opname);
        if (opname.len >= 12 && memcmp(opname.ptr, "ENQUIRE_LINK", 12) == 0) {
            pdu_free(pdu);
            return;
        }
        pdu->isreply = memmem(opname.ptr, opname.len, "_RESP", 5) != nullptr;
        if (vbuf_strcmp(&zuv.split_key, "op") == 0)
            vbuf_set(&pdu->split_value, opname);
    }
    slice_t params = m.group[PDULINE_PARAMS];
    if (params.ptr && params.len > 0) {
        pdu_parse_params(pdu, params.ptr, params.len);
        if (!pdu->isreply && zuv.filter_key.len > 0 && pdu->filter_value.len > 0 &&
            strcmp(vtext(&pdu->filter_value), vtext(&zuv.filter_value)) != 0) {
            pdu_free(pdu);
            return;
        }
    }
    session_add_pdu(s, pdu);
}

void process_file(logfile_t *logfile)
{
    int err = 0;
    long pos = 0;
    char text[256] = "";
    if (pduline_compile(&err, text, sizeof(text), &pos) != 0) {
        xlog(LOG_LEVEL_ERROR, "%s: regexp errorpos %ld: `%s'\n", "process_file", pos, text);
        return;
    }
    printf("%s: %s\n", "process_file", vtext(&logfile->name));
    const char *line;
    int n;
    while ((n = logfile_readline_view(logfile, &line)) >= 0)
        process_line(line, n);
}

void process()
{
    for (int i = 0; i < pbuf_size(&logfiles); i++)
        process_file(static_cast<logfile_t *>(pbuf_getat(&logfiles, i)));
}

int zuvlfa_main(int argc, char **argv)
{
    static char outbuf[1 << 16];
    setvbuf(stdout, outbuf, _IOFBF, sizeof(outbuf));
    zuv_init();
    zuvdir = zuvdir_init();
    std::vector<const char *> connectors;
    const char *prog = argv[0];
    optind = 1;
    int c;
    while ((c = getopt(argc, argv, "c:e:k:s:t:")) != -1) {
        switch (c) {
        case 'c':
            printf("%s: will examine connector `%s'\n", prog, optarg);
            connectors.push_back(optarg);
            break;
        case 'k': {
            const char *eq = strchr(optarg, '=');
            if (!eq) {
                printf("%s: the -k parameter must be 'key=value'\n", prog);
                break;
            }
            vbuf_init(&zuv.filter_key);
            vbuf_append2(&zuv.filter_key, optarg, static_cast<int>(eq - optarg));
            vbuf_init(&zuv.filter_value);
            vbuf_append(&zuv.filter_value, eq + 1);
            printf("%s: will only examine entries where key `%s' is `%s'\n", prog, vtext(&zuv.filter_key),
                   vtext(&zuv.filter_value));
            break;
        }
        case 's':
            vbuf_init(&zuv.split_key);
            vbuf_append(&zuv.split_key, optarg);
            printf("%s: will split on key `%s'\n", prog, optarg);
            break;
        case 't':
            zuv.tolerance = strtod(optarg, nullptr);
            statistics_tolerance = zuv.tolerance;
            printf("%s: will use tolerance %.2f\n", prog, zuv.tolerance);
            break;
        default: fprintf(stderr, "%s: unknown option key `%c'\n", prog, c); break;
        }
    }
    for (const char *name : connectors)
        zlfa_add_connector(name);
    for (int i = optind; i < argc; i++)
        pbuf_append(&logfiles, logfile_create_single(argv[i]));
    if (connectors.empty() && optind >= argc)
        scan();
    logfile_sort(&logfiles);
    process();
    zuv_close_sessions();
    zuv_report();
    fflush(stdout);
    zuv_free();
    free(zuvdir);
    zuvdir = nullptr;
    return 0;
}

}  // namespace zuvlfa
