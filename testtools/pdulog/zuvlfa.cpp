#include "zuvlfa.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <deque>
#include <bit>
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "log.h"
#include "pduline.h"
#include "util.h"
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
// The connector found last; freed with the others.
lfa_connector_t *last_connector = nullptr;
// Forgets the connector names and numbers of a run.
void connector_names_reset();
uint64_t next_serial = 1;
uint32_t next_session_number = 0;

void pdu_release(pdu_t *pdu)
{
    vbuf_freeptr(&pdu->op);
    vbuf_freeptr(&pdu->opname);
    vbuf_freeptr(&pdu->rawdate);
    vbuf_freeptr(&pdu->split_value);
    vbuf_freeptr(&pdu->filter_value);
    delete pdu;
}

// Released records keep their buffers for the next line.
struct pdu_pool_t {
    std::vector<pdu_t *> records;
    pdu_pool_t() = default;
    pdu_pool_t(const pdu_pool_t &) = delete;
    pdu_pool_t &operator=(const pdu_pool_t &) = delete;
    ~pdu_pool_t() { clear(); }
    void clear()
    {
        for (pdu_t *p : records)
            pdu_release(p);
        records.clear();
        records.shrink_to_fit();
    }
};
pdu_pool_t pdu_pool;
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

// Whether an operation name contains "_RESP" (memmem prepares too much for
// a name this short).
bool has_resp(slice_t s)
{
    // A response's name ends with it.
    if (s.len >= 5 && memcmp(s.ptr + s.len - 5, "_RESP", 5) == 0)
        return true;
    for (uint32_t i = 0; i + 5 < s.len; i++)
        if (s.ptr[i] == '_' && memcmp(s.ptr + i + 1, "RESP", 4) == 0)
            return true;
    return false;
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
    char text[16] = {};  // "YYYY-MM-DD HH:MM"
    time_t t0 = 0;
    struct tm tm0 {};
};
// Each reading thread keeps its own.
thread_local minute_cache_t minute_cache;

void pending_clear(pdu_pending_t *p)
{
    for (pdu_waiting_t &e : p->slots)
        e.trn = -1;
    for (std::string &v : p->splits)
        v.clear();
    p->count = 0;
    p->order.clear();
    p->order_head = 0;
}

size_t pending_home(const pdu_pending_t *p, int trn)
{
    // Fibonacci hashing: sequence numbers in a row spread over the table.
    return (static_cast<uint32_t>(trn) * 0x9E3779B1u) & (p->slots.size() - 1);
}

// The slot of the request with this number (never -1), or the empty one
// where it would go.
size_t pending_slot(const pdu_pending_t *p, int trn)
{
    size_t mask = p->slots.size() - 1;
    size_t i = pending_home(p, trn);
    while (p->slots[i].trn != -1 && p->slots[i].trn != trn)
        i = (i + 1) & mask;
    return i;
}

// Takes the request in slot i out of the table, into *out and *split when
// given.
void pending_take(pdu_pending_t *p, size_t i, pdu_waiting_t *out, std::string *split = nullptr)
{
    bool splits = !p->splits.empty();
    if (out)
        *out = p->slots[i];
    if (split) {
        split->clear();
        if (splits)
            split->swap(p->splits[i]);
    }
    size_t mask = p->slots.size() - 1;
    // Entries behind the hole whose home lies at or before it move up, so that
    // every lookup still finds them before an empty slot.
    for (size_t j = (i + 1) & mask; p->slots[j].trn != -1; j = (j + 1) & mask) {
        size_t home = pending_home(p, p->slots[j].trn);
        if (((j - home) & mask) >= ((j - i) & mask)) {
            p->slots[i] = p->slots[j];
            if (splits)
                p->splits[i].swap(p->splits[j]);
            i = j;
        }
    }
    p->slots[i].trn = -1;
    if (splits)
        p->splits[i].clear();
    p->count--;
}

void pending_grow(pdu_pending_t *p)
{
    std::vector<pdu_waiting_t> old(p->slots.empty() ? 16 : 2 * p->slots.size());
    for (pdu_waiting_t &e : old)
        e.trn = -1;
    old.swap(p->slots);
    std::vector<std::string> old_splits;
    if (!p->splits.empty()) {
        old_splits.swap(p->splits);
        p->splits.resize(p->slots.size());
    }
    for (size_t i = 0; i < old.size(); i++) {
        if (old[i].trn == -1)
            continue;
        size_t at = pending_slot(p, old[i].trn);
        p->slots[at] = old[i];
        if (!old_splits.empty())
            p->splits[at].swap(old_splits[i]);
    }
}

// Whether an entry of the arrival queue still stands for a waiting request.
bool pending_live(const pdu_pending_t *p, const std::pair<uint64_t, int> &e)
{
    const pdu_waiting_t &slot = p->slots[pending_slot(p, e.second)];
    return slot.trn != -1 && slot.serial == e.first;
}

// A request of the step (with a number) starts to wait.
void pending_put(pdu_pending_t *p, const lfa_step_t *step)
{
    if (p->slots.empty())
        pending_grow(p);
    size_t i = pending_slot(p, step->trn);
    if (p->slots[i].trn != -1) {
        // A request with the same number replaces the one waiting.
        pending_take(p, i, nullptr);
    } else if (p->count >= PDU_PENDING_MAX) {
        while (!pending_live(p, p->order[p->order_head]))
            p->order_head++;
        pending_take(p, pending_slot(p, p->order[p->order_head].second), nullptr);
        p->order_head++;
    }
    if (2 * (p->count + 1) > p->slots.size())
        pending_grow(p);
    if (step->split.len && p->splits.empty())
        p->splits.resize(p->slots.size());
    size_t at = pending_slot(p, step->trn);
    pdu_waiting_t &w = p->slots[at];
    w.trn = step->trn;
    w.data_coding = static_cast<uint8_t>(step->data_coding);
    w.esm_class = static_cast<uint8_t>(step->esm_class);
    w.registered_delivery = static_cast<uint8_t>(step->registered_delivery);
    w.tv = step->tv;
    w.serial = next_serial++;
    if (step->split.len)
        p->splits[at].assign(step->split.ptr, step->split.len);
    p->count++;
    p->order.emplace_back(w.serial, w.trn);
    // Answered and evicted requests leave stale entries behind; drop them now
    // and then, so the queue stays within twice the waiting requests.
    if (p->order_head > p->order.size() / 2 || p->order.size() - p->order_head > 2 * p->count + 64) {
        size_t kept = 0;
        for (size_t i = p->order_head; i < p->order.size(); i++)
            if (pending_live(p, p->order[i]))
                p->order[kept++] = p->order[i];
        p->order.resize(kept);
        p->order_head = 0;
    }
}

// Takes the request with this number out of the table into *out and its
// split value into *split; false when none waits.
bool pending_answer(pdu_pending_t *p, int trn, pdu_waiting_t *out, std::string *split)
{
    if (p->count == 0)
        return false;
    size_t i = pending_slot(p, trn);
    if (p->slots[i].trn == -1)
        return false;
    pending_take(p, i, out, split);
    return true;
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
    session_clear(s);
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

char *put_2(char *p, int v)
{
    if (v >= 0 && v < 100) {
        *p++ = static_cast<char>('0' + v / 10);
        *p++ = static_cast<char>('0' + v % 10);
        return p;
    }
    return p + sprintf(p, "%02d", v);
}

// "%4d-%02d-%02d_%02d:%02d:%02d" of a broken-down time.
char *put_tm(char *p, const struct tm *tm)
{
    int year = tm->tm_year + 1900;
    if (year >= 1000 && year <= 9999)
        p = fmt_int(p, year);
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
    fprintf(stats_out(), "%s%4d-%02d-%02d_%02d:%02d:%02d", prefix, tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
            tm->tm_hour, tm->tm_min, tm->tm_sec);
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
    lfa_time_cache_clear();
    connector_names_reset();
    zuv_ready = true;
}

void zuv_free()
{
    if (!zuv_ready)
        return;
    for (lfa_connector_t *c : zuv.connectors)
        lfa_connector_free(c);
    zuv.connectors.clear();
    last_connector = nullptr;
    connector_names_reset();
    keyed_list_destroy(&zuv.stats);
    vbuf_freeptr(&zuv.split_key);
    vbuf_freeptr(&zuv.filter_key);
    vbuf_freeptr(&zuv.filter_value);
    pbuf_destroy(&logfiles);
    pdu_pool.clear();
    zuv_ready = false;
}

// ---------------------------------------------------------------------------
// Sources

logfile_t *logfile_create(const char *name) { return logfile_create2(name, LOGFILE_DEFAULT_SUFFIX); }

int scan()
{
    std::string dir(zuvdir ? zuvdir : "");
    dir += "/log/";
    return logfile_scan(&logfiles, dir.c_str(), nullptr, LOGFILE_DEFAULT_SUFFIX, "zuvlfa.cpp");
}

void zlfa_add_connector(const char *name)
{
    std::string base(zuvdir ? zuvdir : "");
    base += "/log/pdu.";
    base += name;
    std::string path = base;
    // Each copy is its own source; the sort by modification time orders them.
    for (long i = 1; i <= INT_MAX; i++) {
        FILE *fp = program_fopen(path.c_str(), "re");
        const logfile_failure_t why = fp ? LOGFILE_FILE : logfile_open_failure(path.c_str(), errno);
        if (fp)
            fclose(fp);
        if (why == LOGFILE_MISSING)
            break;
        // One that cannot be opened is named when its source is read.
        pbuf_append(&logfiles, logfile_create_single(path.c_str()));
        if (why == LOGFILE_PATH)
            break;
        path = base + "." + std::to_string(i);
    }
}

// ---------------------------------------------------------------------------
// Parsed lines

pdu_t *pdu_create(const char *rawdate, size_t len)
{
    pdu_t *pdu;
    if (!pdu_pool.records.empty()) {
        pdu = pdu_pool.records.back();
        pdu_pool.records.pop_back();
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
    if (rawdate)
        vbuf_append2(&pdu->rawdate, rawdate, static_cast<int>(len));
    return pdu;
}

void pdu_free(pdu_t *pdu)
{
    if (!pdu)
        return;
    if (pdu_pool.records.size() < PDU_POOL_MAX)
        pdu_pool.records.push_back(pdu);
    else
        pdu_release(pdu);
}

// The time stamp pattern, read by hand: behind the line pattern's stamp
// (four digits, "-", two, "-", two, blank, two, ":", two, ":", two, any
// character, six digits, blank) it adds only the first digit ranges below.
// The date, hour and minute text of the last minute converted is kept: a
// line of the same minute then needs only its seconds read.
void lfa_time_cache_clear() { minute_cache.valid = false; }

bool pdu_parse_date(pdu_t *pdu, const char *g, size_t len) { return lfa_parse_time(g, len, &pdu->tm, &pdu->tv); }

bool lfa_parse_time(const char *g, size_t len, struct tm *tm_out, struct timeval *tv_out)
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
    if (len < 27 || g[16] != ':' || g[17] > '5' || g[26] != ' ')
        return false;
    int sec = digits(17, 2), usec = digits(20, 6);
    if (sec < 0 || usec < 0)
        return false;
    if (!minute_cache.valid || memcmp(g, minute_cache.text, sizeof(minute_cache.text)) != 0) {
        if (g[0] != '2' || g[1] != '0' || g[4] != '-' || g[7] != '-' || g[10] != ' ' || g[13] != ':')
            return false;
        if (g[5] > '1' || g[8] > '3' || g[11] > '2' || g[14] > '5')
            return false;
        int f[5] = {digits(0, 4), digits(5, 2), digits(8, 2), digits(11, 2), digits(14, 2)};
        for (int v : f)
            if (v < 0)
                return false;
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
        memcpy(minute_cache.text, g, sizeof(minute_cache.text));
        minute_cache.t0 = t;
        minute_cache.tm0 = tm;
    }
    *tm_out = minute_cache.tm0;
    tm_out->tm_sec += sec;
    tv_out->tv_sec = minute_cache.t0 + sec;
    tv_out->tv_usec = usec;
    return true;
}

namespace {

// One key:value pair of the parameters; false for a key no record keeps.
bool params_take(pdu_params_t *p, slice_t key, slice_t value)
{
    int v;
    if (slice_is(key, "trn")) {
        p->trn = value_to_int(value, &v) ? v : -1;
    } else if (slice_is(key, "status")) {
        p->status = value_to_int(value, &v) ? v : 0;
    } else if (slice_is(key, "ESMCLASS")) {
        p->esm_class = value_to_int(value, &v) ? v : 0;
    } else if (slice_is(key, "DATACODING")) {
        p->data_coding = value_to_int(value, &v) ? v : 0;
    } else if (slice_is(key, "REGISTEREDDELIVERY")) {
        p->registered_delivery = value_to_int(value, &v) ? v : 0;
    } else if (slice_is_vbuf(key, &zuv.filter_key)) {
        p->filter_value = value;
    } else if (slice_is_vbuf(key, &zuv.split_key)) {
        p->split_value = value;
    } else {
        return false;
    }
    return true;
}

// Bits of the 16 bytes at p, bit i for p[i]: in *blanks the blanks, in
// *firsts the bytes that can begin a number's key or the colons before one
// (all of them when `any`).
inline void word_bits16(const char *p, bool any, unsigned *blanks, unsigned *firsts)
{
#ifdef __SSE2__
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    auto pair_from = [v](char c) {
        __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(c));
        return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(1)), d);
    };
    // "s"/"t", "D"/"E", "R" and ":".
    __m128i first =
        _mm_or_si128(_mm_or_si128(pair_from('s'), pair_from('D')),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('R')), _mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
    *blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    *firsts = any ? 0xFFFFu : static_cast<unsigned>(_mm_movemask_epi8(first));
#else
    unsigned b = 0, f = 0;
    for (int i = 0; i < 16; i++) {
        char c = p[i];
        b |= static_cast<unsigned>(c == ' ') << i;
        f |= static_cast<unsigned>(any || c == 's' || c == 't' || c == 'D' || c == 'E' || c == 'R' || c == ':') << i;
    }
    *blanks = b;
    *firsts = f;
#endif
}

// The same for the n bytes at p, at most 64, of a text that starts at
// `from`: whole blocks of 16 read as they are; a short last block is read as
// the 16 bytes that end it, all inside the text; only a text shorter than
// that goes through a copy.
inline void word_bits(const char *from, const char *p, size_t n, bool any, uint64_t *blanks, uint64_t *firsts)
{
    uint64_t b = 0, f = 0;
    unsigned bb, ff;
    size_t at = 0;
    for (; at + 16 <= n; at += 16) {
        word_bits16(p + at, any, &bb, &ff);
        b |= static_cast<uint64_t>(bb) << at;
        f |= static_cast<uint64_t>(ff) << at;
    }
    if (at < n) {
        size_t k = n - at;
        if (p + n - 16 >= from) {
            word_bits16(p + n - 16, any, &bb, &ff);
        } else {
            char block[16] = {};
            memcpy(block + 16 - k, p + at, k);
            word_bits16(block, any, &bb, &ff);
        }
        b |= static_cast<uint64_t>(bb >> (16 - k)) << at;
        f |= static_cast<uint64_t>(ff >> (16 - k)) << at;
    }
    *blanks = b;
    *firsts = f;
}

// The word at w begins with `key`, a colon and a first value byte.
inline bool word_has_key(const char *w, const char *end, const char *key, size_t klen)
{
    return static_cast<size_t>(end - w) >= klen + 2 && memcmp(w, key, klen) == 0 && w[klen] == ':' &&
           w[klen + 1] != ' ';
}

// The word at w is `key`, a colon and a first value byte: its value (up to
// the next blank) into *value.
bool word_is_pair_of(const char *w, const char *end, const char *key, size_t klen, slice_t *value)
{
    if (!word_has_key(w, end, key, klen))
        return false;
    const char *v = w + klen + 1;
    const char *e = v;
    while (e < end && *e != ' ')
        e++;
    *value = slice_t{static_cast<uint32_t>(e - v), v};
    return true;
}

// The word at w, when it is a pair of `key`, into the number `field`; the
// key's length is known here, so the comparison needs no call.
template <size_t N>
bool take_number(pdu_params_t *p, const char *w, const char *end, const char (&key)[N], int pdu_params_t::*field,
                 int bad)
{
    constexpr size_t klen = N - 1;
    if (!word_has_key(w, end, key, klen))
        return false;
    // Plain digits up to the word's end, as nearly every value is, are read
    // here at once; value_to_int takes the rest.
    const char *v = w + klen + 1;
    const char *e = v;
    int n = 0;
    while (e < end && e - v < 9 && *e >= '0' && *e <= '9')
        n = n * 10 + (*e++ - '0');
    if (e == end || *e == ' ') {
        p->*field = n;
        return true;
    }
    while (e < end && *e != ' ')
        e++;
    p->*field = value_to_int(slice_t{static_cast<uint32_t>(e - v), v}, &n) ? n : bad;
    return true;
}

// A key from the command line that a pair can carry: not empty, without
// blank or colon.
bool key_can_match(const vbuf_t *k)
{
    return k->len > 0 && !memchr(k->ptr, ' ', k->len) && !memchr(k->ptr, ':', k->len);
}

// The word starting at w (not a blank), when it is a pair of a wanted key;
// the numbers' keys come first, and what a value that is no number gives.
void params_take_word(pdu_params_t *p, const char *w, const char *end, bool filter, bool split)
{
    // Colons cannot start a key: the scanner steps over them.
    while (*w == ':')
        if (++w == end || *w == ' ')
            return;
    bool taken = false;
    switch (*w) {
    case 't': taken = take_number(p, w, end, "trn", &pdu_params_t::trn, -1); break;
    case 's': taken = take_number(p, w, end, "status", &pdu_params_t::status, 0); break;
    case 'E': taken = take_number(p, w, end, "ESMCLASS", &pdu_params_t::esm_class, 0); break;
    case 'D': taken = take_number(p, w, end, "DATACODING", &pdu_params_t::data_coding, 0); break;
    case 'R': taken = take_number(p, w, end, "REGISTEREDDELIVERY", &pdu_params_t::registered_delivery, 0); break;
    default: break;
    }
    if (taken)
        return;
    slice_t value;
    if (filter && word_is_pair_of(w, end, zuv.filter_key.ptr, zuv.filter_key.len, &value))
        p->filter_value = value;
    else if (split && word_is_pair_of(w, end, zuv.split_key.ptr, zuv.split_key.len, &value))
        p->split_value = value;
}

// Read on every line by the parsing threads: on a cache line of its own,
// away from what the pairing writes.
struct alignas(64) params_switch_t {
    bool by_word = true;
};
params_switch_t params_switch;

}  // namespace

bool &params_by_word = params_switch.by_word;

// The scanner's pairs are the blank-separated words that hold a colon with a
// byte behind it: the key runs from the word's first byte that is not a
// colon up to the next colon, the value from there to the end of the word.
// So the words are found with a bit per blank, and only those whose first
// byte can begin a wanted key are read.
void pdu_params_read(pdu_params_t *p, const char *params, size_t len)
{
    if (!params_switch.by_word) {
        size_t pos = 0;
        slice_t key, value;
        while (pduline_next_param(params, len, &pos, &key, &value))
            params_take(p, key, value);
        return;
    }
    const char *end = params + len;
    bool filter = key_can_match(&zuv.filter_key);
    bool split = key_can_match(&zuv.split_key);
    bool any = filter || split;
    uint64_t blank_before = 1;  // the start counts as behind a blank
    for (size_t base = 0; base < len; base += 64) {
        size_t n = std::min<size_t>(len - base, 64);
        uint64_t blanks, firsts;
        word_bits(params, params + base, n, any, &blanks, &firsts);
        // Bytes behind n are neither blanks nor firsts.
        uint64_t starts = ~blanks & firsts & ((blanks << 1) | blank_before);
        blank_before = blanks >> 63;
        for (; starts; starts &= starts - 1)
            params_take_word(p, params + base + std::countr_zero(starts), end, filter, split);
    }
}

void pdu_parse_params(pdu_t *pdu, const char *params, size_t len)
{
    pdu_params_t p{pdu->trn, pdu->status, pdu->esm_class, pdu->data_coding, pdu->registered_delivery, {}, {}};
    pdu_params_read(&p, params, len);
    pdu->trn = p.trn;
    pdu->status = p.status;
    pdu->esm_class = p.esm_class;
    pdu->data_coding = p.data_coding;
    pdu->registered_delivery = p.registered_delivery;
    if (p.filter_value.ptr)
        vbuf_set(&pdu->filter_value, p.filter_value);
    if (p.split_value.ptr)
        vbuf_set(&pdu->split_value, p.split_value);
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

namespace {

// Whether the statistics are those of the split value (not NULL). A value is
// kept as its C text, so length and bytes decide; without a split key every
// round trip asks for the empty one.
bool keyed_is(const keyed_stats_t *ks, const char *value, size_t n)
{
    return ks->value.len == n && (n == 0 || memcmp(ks->value.ptr, value, n) == 0);
}

}  // namespace

keyed_stats_t *keyed_list_find_or_create(keyed_list_t *list, const char *value)
{
    if (!value)
        value = "";
    size_t n = *value ? strlen(value) : 0;
    for (keyed_stats_t *ks : list->stats)
        if (keyed_is(ks, value, n))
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
            fprintf(stats_out(), "%s: key value `%s'\n", "keyed_list_report_latency", vtext(&ks->value));
        statistics_report_latency(ks->stats_outgoing, direction_word[DIRECTION_OUTGOING], connectorname, print_ratios);
        statistics_report_latency(ks->stats_incoming, direction_word[DIRECTION_INCOMING], connectorname, print_ratios);
    }
}

void keyed_list_flush_and_report_throughput(keyed_list_t *list)
{
    keyed_list_sort(list);
    for (keyed_stats_t *ks : list->stats) {
        if (list->stats.size() > 1)
            fprintf(stats_out(), "%s: key value `%s'\n", "keyed_list_flush_and_report_throughput", vtext(&ks->value));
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
    // Lines in a row nearly always name the same connector.
    lfa_connector_t *last = last_connector;
    if (last && last->name.len == len && memcmp(vtext(&last->name), name, len) == 0)
        return last;
    for (lfa_connector_t *c : zuv.connectors)
        if (c->name.len == len && memcmp(vtext(&c->name), name, len) == 0)
            return last_connector = c;
    auto *c = new lfa_connector_t;
    vbuf_init0(&c->name);
    vbuf_append2(&c->name, name, static_cast<int>(len));
    for (smooth_t &s : c->smooth)
        smooth_init(&s, CONNECTOR_SMOOTH_RATE);
    zuv.connectors.insert(zuv.connectors.begin(), c);
    return last_connector = c;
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
    s->number = next_session_number++;
    s->notified_slow[0] = s->notified_slow[1] = 0;
    s->keyed_last = nullptr;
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

namespace {

// Takes the session out of its connector, so that a line of the same
// instance starts a fresh one.
void session_detach(lfa_connector_t *c, session_t *s)
{
    c->sessions.erase(s->instance);
    if (s->instance >= 0 && static_cast<size_t>(s->instance) < c->session_index.size())
        c->session_index[s->instance] = nullptr;
}

// The session's statistics go to its connector, and the session is freed.
// With `later`, they are moved into a list of their own for the caller to
// add to the connector in the log's order.
void session_hand_over(lfa_connector_t *c, session_t *s, keyed_list_t **later = nullptr)
{
    if (later) {
        *later = new keyed_list_t;
        (*later)->stats.swap(s->stats.stats);
    } else {
        keyed_list_add_all(&c->stats, &s->stats, 1);
    }
    fprintf(stats_out(), "%s: connector `%s' clears instance %d\n", "lfa_connector_remove_session", vtext(&c->name),
            s->instance);
    session_free(s);
}

}  // namespace

void lfa_connector_remove_session(lfa_connector_t *c, session_t *s)
{
    session_detach(c, s);
    session_hand_over(c, s);
}

void session_clear(session_t *s)
{
    for (pdu_pending_t &p : s->unmatched)
        pending_clear(&p);
}

namespace {

// The statistics of a session whose lines have all been paired: reported,
// handed to its connector (or to *later, as session_hand_over), freed.
void session_report_close(session_t *s, keyed_list_t **later = nullptr)
{
    lfa_connector_t *c = s->connector;
    fprintf(stats_out(), "%s: connector %s instance %d\n", "session_close", vtext(&c->name), s->instance);
    keyed_list_flush_and_report_throughput(&s->stats);
    smooth_report(&s->smooth[DIRECTION_OUTGOING], direction_word[DIRECTION_OUTGOING]);
    smooth_report(&s->smooth[DIRECTION_INCOMING], direction_word[DIRECTION_INCOMING]);
    session_hand_over(c, s, later);
}

// A round trip as the statistics take it: the response's number and time,
// and what the request carried (the low bytes of its values, all that the
// smoothers read).
struct lfa_roundtrip_t {
    session_t *session;
    time_t sec;  // of the response: the statistics read no finer time
    const char *split_value;
    int x_n;
    int trn;
    lfa_clock_t clock;
    uint8_t dir;  // pdu_direction_t
    uint8_t data_coding;
    uint8_t esm_class;
    uint8_t registered_delivery;
};

// What a round trip does to its session: all but the connector's smoother.
// At the first round trip of a day the session's statistics go to the
// connector, or, with `later`, into a list of their own for the caller to add
// in the log's order (*later stays NULL on other days).
void session_roundtrip_own(const lfa_roundtrip_t *r, keyed_list_t **later)
{
    session_t *s = r->session;
    auto dir = static_cast<pdu_direction_t>(r->dir);
    int x_n = r->x_n;
    struct timeval roundtrip {
        static_cast<time_t>(x_n / 1000000), static_cast<suseconds_t>(x_n % 1000000)
    };
    smooth_t *sm = &s->smooth[dir];
    // As smooth_update, without the forecast it returns.
    struct tm tm = lfa_tm_of(&r->clock);
    smooth_feed(sm, x_n, tm.tm_hour, r->data_coding, r->esm_class, r->registered_delivery, 1);
    median_t *md = sm->median;
    {
        // One line per round trip: "%s: at %4d-%02d-%02d_%02d:%02d:%02d trn %d
        // x_n %d medians" and six "%.0f", put together without printf.
        char buf[64 + LFA_MEDIANS_SHOWN * 320];
        char *p = buf;
        static const char at[] = "session_update_pdu: at ";
        memcpy(p, at, sizeof(at) - 1);
        p += sizeof(at) - 1;
        // Round trips in a row mostly end in the same second.
        thread_local lfa_clock_t last_clock;
        thread_local char last_time[32];
        thread_local size_t last_time_len = 0;  // 0: none yet
        if (last_time_len == 0 || memcmp(&last_clock, &r->clock, sizeof last_clock) != 0) {
            last_time_len = put_tm(last_time, &tm) - last_time;
            last_clock = r->clock;
        }
        memcpy(p, last_time, last_time_len);
        p += last_time_len;
        memcpy(p, " trn ", 5);
        p = fmt_int(p + 5, r->trn);
        memcpy(p, " x_n ", 5);
        p = fmt_int(p + 5, x_n);
        memcpy(p, " medians", 8);
        p += 8;
        // All but the first stage keep their median for lines on end, and
        // its text with it.
        for (int i = 0; i < LFA_MEDIANS_SHOWN; i++) {
            *p++ = ' ';
            median_t &m = md[i];
            if (m.current_text_len) {
                memcpy(p, m.current_text, m.current_text_len);
                p += m.current_text_len;
                continue;
            }
            char *q = fmt_f0(p, m.current);
            size_t n = static_cast<size_t>(q - p);
            if (n <= sizeof m.current_text) {
                memcpy(m.current_text, p, n);
                m.current_text_len = static_cast<uint8_t>(n);
            }
            p = q;
        }
        *p++ = '\n';
        stats_write(buf, p - buf);
    }

    if (!s->notified_slow[dir] && md[5].current > 0 && md[3].current > 2 * md[5].current) {
        fprintf(stats_out(), "%s: slow %s", "session_update_pdu", direction_word[dir]);
        print_tm(" at ", &tm);
        fprintf(stats_out(), " with median quota %.2f\n", md[3].current / md[5].current);
        s->notified_slow[dir] = 1;
    }
    if (s->notified_slow[dir] && md[5].current > md[3].current) {
        const char *stable = smooth_stable(sm) ? "yes" : "no";
        fprintf(stats_out(), "%s: slow no more", "session_update_pdu");
        print_tm(" - ok at ", &tm);
        fprintf(stats_out(), ", stable says %s\n", stable);
        s->notified_slow[dir] = 0;
    }

    keyed_stats_t *ks = s->keyed_last;
    const char *value = r->split_value ? r->split_value : "";
    if (!ks || !keyed_is(ks, value, *value ? strlen(value) : 0))
        ks = s->keyed_last = keyed_list_find_or_create(&s->stats, value);
    statistics_t *stats = keyed_stats_of(ks, dir);
    if (tm.tm_mday != s->last_summary_at) {
        fprintf(stats_out(), "%s: stats before %4d-%02d-%02d\n", "session_update_pdu", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday);
        keyed_list_report_latency(&s->stats, vtext(&s->connector->name), 0);
        if (later) {
            // Added to an empty list, they come out the same and the
            // session's are cleared as the connector would clear them.
            *later = new keyed_list_t;
            keyed_list_add_all(*later, &s->stats, 1);
        } else {
            keyed_list_add_all(&s->connector->stats, &s->stats, 1);
        }
        s->last_summary_at = tm.tm_mday;
    }
    struct timeval response_time {
        r->sec, 0
    };
    statistics_roundtrip(stats, &roundtrip, &response_time, direction_word[dir], r->split_value);
}

// The round trip (x: log1p_of its microseconds) on the connector's
// smoother, which prints nothing.
void connector_roundtrip(lfa_connector_t *c, const lfa_roundtrip_t *r, double x)
{
    smooth_feed_log(&c->smooth[r->dir], x, r->clock.hour, r->data_coding, r->esm_class, r->registered_delivery, 0);
}

// A round trip on one thread: the session's smoother, its line, and then
// the connector's smoother, which prints nothing.
void session_report_roundtrip(const lfa_roundtrip_t *r)
{
    session_roundtrip_own(r, nullptr);
    connector_roundtrip(r->session->connector, r, log1p_of(r->x_n));
}

// Standard output written on a thread of its own while the logs are read:
// the report of a big log runs to hundreds of megabytes, and the kernel's
// copy of it would otherwise hold up the pairing. stdout is pointed at a
// stream whose full buffers go, in order, to that thread, which writes them
// to the descriptor of the real one; the statistics' sequencer hands it
// whole blocks of its own.
class lfa_write_behind_t {
public:
    lfa_write_behind_t() = default;
    ~lfa_write_behind_t() { finish(); }
    lfa_write_behind_t(const lfa_write_behind_t &) = delete;
    lfa_write_behind_t &operator=(const lfa_write_behind_t &) = delete;

    // false: stdout is left as it is.
    bool start()
    {
        int flush_error = fflush(stdout) != 0 ? errno : 0;
        fd_ = fileno(stdout);
        if (fd_ < 0)
            return false;
        cookie_io_functions_t io{};
        io.write = [](void *c, const char *buf, size_t n) -> ssize_t {
            return static_cast<lfa_write_behind_t *>(c)->queue(buf, n);
        };
        stream_ = fopencookie(this, "w", io);
        if (!stream_)
            return false;
        // glibc takes a size only with a buffer of the caller's.
        buffer_.resize(1 << 20);
        setvbuf(stream_, buffer_.data(), _IOFBF, buffer_.size());
        // What stdout lost so far is the writer's loss from here on.
        failed_ = flush_error != 0;
        error_ = flush_error;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            fclose(stream_);
            stream_ = nullptr;
            failed_ = false;
            error_ = 0;
            return false;
        }
        real_ = stdout;
        stdout = stream_;
        if (flush_error != 0)
            clearerr(real_);
        return true;
    }
    // errno of the write that lost output, 0 when none did; read after finish.
    int error() const { return error_; }
    // Everything written so far is out; stdout is the real one again.
    void finish()
    {
        if (!stream_)
            return;
        fflush(stream_);
        stdout = real_;
        {
            std::lock_guard<std::mutex> lock(mu_);
            closing_ = true;
        }
        queued_cv_.notify_one();
        thread_.join();
        fclose(stream_);
        stream_ = nullptr;
    }

    // Queues a block of output after what went before (stdout flushed
    // first), and leaves an empty one in its place.
    void put(std::string *block)
    {
        std::unique_lock<std::mutex> lock(mu_);
        room_cv_.wait(lock, [this] { return queued_.size() < QUEUED_MAX; });
        queued_.push_back(std::move(*block));
        block->clear();
        if (!spare_.empty()) {
            block->swap(spare_.back());
            spare_.pop_back();
            block->clear();
        }
        lock.unlock();
        queued_cv_.notify_one();
    }

private:
    static constexpr size_t QUEUED_MAX = 8;

    ssize_t queue(const char *buf, size_t n)
    {
        std::unique_lock<std::mutex> lock(mu_);
        room_cv_.wait(lock, [this] { return queued_.size() < QUEUED_MAX; });
        std::string v;
        if (!spare_.empty()) {
            v.swap(spare_.back());
            spare_.pop_back();
        }
        v.assign(buf, buf + n);
        queued_.push_back(std::move(v));
        lock.unlock();
        queued_cv_.notify_one();
        return static_cast<ssize_t>(n);
    }
    void run()
    {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            queued_cv_.wait(lock, [this] { return !queued_.empty() || closing_; });
            if (queued_.empty())
                return;
            std::string v = std::move(queued_.front());
            queued_.pop_front();
            lock.unlock();
            write_all(v.data(), v.size());
            lock.lock();
            spare_.push_back(std::move(v));
            room_cv_.notify_one();
        }
    }
    // As stdio would: a write that fails loses the rest of the output.
    void write_all(const char *p, size_t n)
    {
        while (n > 0 && !failed_) {
            ssize_t w = write(fd_, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                failed_ = true;
                error_ = w < 0 ? errno : EIO;
                break;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
    }

    int fd_ = -1;
    FILE *stream_ = nullptr;
    std::vector<char> buffer_;
    FILE *real_ = nullptr;
    bool failed_ = false;  // the writer's own
    int error_ = 0;        // the writer's own
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable queued_cv_;  // the writer waits for a buffer
    std::condition_variable room_cv_;    // the stream waits for room in the queue
    std::deque<std::string> queued_;
    std::vector<std::string> spare_;
    bool closing_ = false;
};

// Set while zuvlfa_main writes behind.
lfa_write_behind_t *write_thread = nullptr;

// Round trips, closed sessions and report lines, in the order the pairing
// makes them, for the statistics on threads of their own. What a session's
// statistics print depends on that session alone, so each session belongs
// to one of a few shard threads, which take their sessions' events of a
// batch in order and print into a text of their own. A sequencer thread
// then goes through the batch in order: it feeds the connectors' smoothers
// and statistics (which the sessions share, and whose sums depend on the
// order) and writes the shards' texts in the order of the events, in
// blocks handed whole to the writer thread when there is one. With one
// shard (a machine of few cores) the sequencer does its work itself. The
// pairing hands over batches and waits only when all are queued.
class lfa_stats_behind_t {
public:
    lfa_stats_behind_t() = default;
    ~lfa_stats_behind_t() { finish(); }
    lfa_stats_behind_t(const lfa_stats_behind_t &) = delete;
    lfa_stats_behind_t &operator=(const lfa_stats_behind_t &) = delete;

    bool start()
    {
        // The cores this process may run on, which a machine's count
        // overstates under an affinity mask.
        int cores = static_cast<int>(std::thread::hardware_concurrency());
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            cores = CPU_COUNT(&set);
        // Each shard costs the pairing and the sequencer some traffic:
        // a quarter of the cores, which the readers share too.
        int want = stats_shards ? static_cast<int>(std::min(stats_shards, SHARDS_MAX)) : cores / 4;
        shards_ = static_cast<unsigned>(std::clamp(want, 1, static_cast<int>(SHARDS_MAX)));
        // One shard: the sequencer does its work too, in the log's order, and
        // prints straight into its output.
        alone_ = shards_ == 1;
        batches_ = std::vector<batch_t>(BATCHES);
        for (batch_t &b : batches_) {
            b.events.resize(BATCH_EVENTS);
            b.outs.resize(BATCH_EVENTS);
            b.out.resize(shards_);
            free_.push_back(&b);
        }
        for (unsigned k = 0; k < shards_; k++) {
            cookie_io_functions_t io{};
            io.write = [](void *c, const char *buf, size_t n) -> ssize_t {
                (*static_cast<std::string **>(c))->append(buf, n);
                return static_cast<ssize_t>(n);
            };
            shard_t &sh = shard_state_[k];
            sh.fp = fopencookie(&sh.target, "w", io);
            if (!sh.fp) {
                close_streams();
                return false;
            }
            // Unbuffered: each piece lands in the batch's text as it is
            // printed, so the text ends where the event ends.
            setvbuf(sh.fp, nullptr, _IONBF, 0);
        }
        cur_ = take_free();
        // The sequencer writes on its own from here on, after what is printed.
        fflush(stdout);
        writer_ = write_thread;
        out_.reserve(OUT_BLOCK + (OUT_BLOCK >> 2));
        try {
            thread_ = std::thread([this] {
                if (alone_)
                    run_alone();
                else
                    run();
            });
        } catch (const std::system_error &) {
            close_streams();
            return false;
        }
        for (unsigned k = 0; k < shards_ && !alone_; k++) {
            try {
                shard_threads_.emplace_back([this, k] { run_shard(k); });
            } catch (const std::system_error &) {
                // The sequencer waits for every shard of a batch: without
                // all of them it cannot go on, so it stops at once.
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    shards_ = static_cast<unsigned>(shard_threads_.size());
                }
                if (shards_ == 0) {
                    finish();
                    return false;
                }
                break;
            }
        }
        return true;
    }
    // Runs what is queued and stops the threads.
    void finish()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (cur_ && cur_->used > 0)
                queued_.push_back(cur_);
            cur_ = nullptr;
            closing_ = true;
        }
        seq_cv_.notify_one();
        thread_.join();
        for (std::thread &t : shard_threads_)
            t.join();
        shard_threads_.clear();
        close_streams();
    }

    void roundtrip(const lfa_roundtrip_t &r, const std::string &split)
    {
        event_t &e = add(EVENT_ROUNDTRIP, r.session);
        e.roundtrip = r;
        e.roundtrip.split_value = nullptr;
        e.text_at = NO_TEXT;
        if (!split.empty())
            add_text(&e, split.data(), split.size());
        submit_if_full();
    }
    void close(session_t *s)
    {
        add(EVENT_CLOSE, s).roundtrip.session = s;
        submit_if_full();
    }
    void text(const char *t)
    {
        event_t &e = add(EVENT_TEXT, nullptr);
        add_text(&e, t, strlen(t));
        submit_if_full();
    }

private:
    static constexpr size_t BATCHES = 8;
    static constexpr size_t INFLIGHT_MAX = 3;
    static constexpr size_t BATCH_EVENTS = 4096;
    // A batch goes when its texts reach this, so that offsets stay small.
    static constexpr size_t BATCH_TEXT_MAX = size_t(1) << 26;
    static constexpr uint32_t NO_TEXT = UINT32_MAX;
    static constexpr unsigned SHARDS_MAX = 3;
    static constexpr size_t OUT_BLOCK = size_t(1) << 20;
    enum event_kind_t : uint8_t { EVENT_ROUNDTRIP, EVENT_CLOSE, EVENT_TEXT };
    // What the pairing writes, a cache line an event.
    struct alignas(64) event_t {
        lfa_roundtrip_t roundtrip;   // its split_value set by the shard
        lfa_connector_t *connector;  // of the session: a closed one is gone when the sequencer comes
        uint32_t text_at;            // split value or text, NUL-ended in the batch's text; NO_TEXT: none
        event_kind_t kind;
        uint8_t shard;
    };
    static_assert(sizeof(event_t) <= 64, "an event a cache line");
    // What the shard leaves for the sequencer.
    struct event_out_t {
        size_t out_at;  // what the shard printed, in its text of the batch
        size_t out_len;
        keyed_list_t *later;  // statistics the session handed over
        double x;             // log1p_of the round trip
    };
    struct batch_t {
        std::vector<event_t> events;  // sized once, the first `used` taken
        std::vector<event_out_t> outs;
        size_t used = 0;
        std::string text;
        std::vector<std::string> out;            // by shard
        std::vector<uint32_t> mine[SHARDS_MAX];  // the events of each shard
        unsigned shards_done = 0;
    };
    struct shard_t {
        FILE *fp = nullptr;
        std::string *target = nullptr;  // where fp writes: the shard's text of its batch
    };

    // What the sequencer writes goes out in blocks: to the writer's queue as
    // they are, or through stdout.
    void out_put(const char *p, size_t n) { out_.append(p, n); }
    void out_flush()
    {
        if (out_.empty())
            return;
        if (writer_) {
            writer_->put(&out_);
            out_.reserve(OUT_BLOCK + (OUT_BLOCK >> 2));
        } else {
            fwrite_unlocked(out_.data(), 1, out_.size(), stdout);
            out_.clear();
        }
    }
    void close_streams()
    {
        for (shard_t &sh : shard_state_)
            if (sh.fp) {
                fclose(sh.fp);
                sh.fp = nullptr;
            }
    }
    event_t &add(event_kind_t kind, const session_t *s)
    {
        event_t &e = cur_->events[cur_->used++];
        e.kind = kind;
        e.shard = static_cast<uint8_t>(s && !alone_ ? s->number % shards_ : 0);
        e.connector = s ? s->connector : nullptr;
        if (s && !alone_)
            cur_->mine[e.shard].push_back(static_cast<uint32_t>(cur_->used - 1));
        return e;
    }
    void add_text(event_t *e, const char *t, size_t n)
    {
        e->text_at = static_cast<uint32_t>(cur_->text.size());
        cur_->text.append(t, n);
        cur_->text.push_back('\0');
    }
    void submit_if_full()
    {
        if (cur_->used < BATCH_EVENTS && cur_->text.size() < BATCH_TEXT_MAX)
            return;
        {
            std::lock_guard<std::mutex> lock(mu_);
            queued_.push_back(cur_);
        }
        seq_cv_.notify_one();
        cur_ = take_free();
    }
    batch_t *take_free()
    {
        std::unique_lock<std::mutex> lock(mu_);
        free_cv_.wait(lock, [this] { return !free_.empty(); });
        batch_t *b = free_.front();
        free_.pop_front();
        return b;
    }
    // The sequencer: posts queued batches to the shards, a few ahead, and
    // finishes the oldest once every shard is through with it.
    void run()
    {
        std::deque<batch_t *> inflight;
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            seq_cv_.wait(lock, [&] {
                return (!queued_.empty() && inflight.size() < INFLIGHT_MAX) ||
                       (!inflight.empty() && inflight.front()->shards_done == shards_) ||
                       (closing_ && queued_.empty() && inflight.empty());
            });
            if (!queued_.empty() && inflight.size() < INFLIGHT_MAX) {
                batch_t *b = queued_.front();
                queued_.pop_front();
                b->shards_done = 0;
                posted_[posted_count_ % BATCHES] = b;
                posted_count_++;
                inflight.push_back(b);
                shard_cv_.notify_all();
                continue;
            }
            if (!inflight.empty() && inflight.front()->shards_done == shards_) {
                batch_t *b = inflight.front();
                inflight.pop_front();
                lock.unlock();
                merge(b);
                lock.lock();
                free_.push_back(b);
                free_cv_.notify_one();
                continue;
            }
            shards_stop_ = true;
            shard_cv_.notify_all();
            lock.unlock();
            out_flush();
            return;
        }
    }
    // The sequencer on its own: each event as one thread would take it.
    void run_alone()
    {
        shard_t &sh = shard_state_[0];
        sh.target = &out_;
        stats_out_set(sh.fp, sh.target);
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            seq_cv_.wait(lock, [&] { return !queued_.empty() || closing_; });
            if (queued_.empty())
                break;
            batch_t *b = queued_.front();
            queued_.pop_front();
            lock.unlock();
            for (size_t i = 0; i < b->used; i++) {
                event_t &e = b->events[i];
                if (e.kind == EVENT_TEXT) {
                    out_.append(b->text.data() + e.text_at);
                } else if (e.kind == EVENT_ROUNDTRIP) {
                    e.roundtrip.split_value = e.text_at == NO_TEXT ? "" : b->text.data() + e.text_at;
                    session_report_roundtrip(&e.roundtrip);
                } else {
                    session_report_close(e.roundtrip.session);
                }
            }
            b->used = 0;
            b->text.clear();
            for (std::vector<uint32_t> &m : b->mine)
                m.clear();
            if (out_.size() >= OUT_BLOCK)
                out_flush();
            lock.lock();
            free_.push_back(b);
            free_cv_.notify_one();
        }
        lock.unlock();
        out_flush();
        stats_out_set(nullptr);
    }
    void merge(batch_t *b)
    {
        for (size_t i = 0; i < b->used; i++) {
            const event_t &e = b->events[i];
            if (e.kind == EVENT_TEXT) {
                const char *t = b->text.data() + e.text_at;
                out_put(t, strlen(t));
                continue;
            }
            event_out_t &o = b->outs[i];
            if (e.kind == EVENT_ROUNDTRIP)
                connector_roundtrip(e.connector, &e.roundtrip, o.x);
            if (o.later) {
                keyed_list_add_all(&e.connector->stats, o.later, 1);
                keyed_list_destroy(o.later);
                delete o.later;
                o.later = nullptr;
            }
            out_put(b->out[e.shard].data() + o.out_at, o.out_len);
        }
        if (out_.size() >= OUT_BLOCK)
            out_flush();
        b->used = 0;
        b->text.clear();
        for (std::vector<uint32_t> &m : b->mine)
            m.clear();
    }
    void run_shard(unsigned k)
    {
        shard_t &sh = shard_state_[k];
        uint64_t taken = 0;
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            shard_cv_.wait(lock, [&] { return taken < posted_count_ || shards_stop_; });
            if (taken == posted_count_)
                break;
            batch_t *b = posted_[taken % BATCHES];
            taken++;
            lock.unlock();
            sh.target = &b->out[k];
            sh.target->clear();
            stats_out_set(sh.fp, sh.target);
            for (uint32_t i : b->mine[k]) {
                event_t &e = b->events[i];
                event_out_t &o = b->outs[i];
                o.out_at = sh.target->size();
                o.later = nullptr;
                if (e.kind == EVENT_ROUNDTRIP) {
                    e.roundtrip.split_value = e.text_at == NO_TEXT ? "" : b->text.data() + e.text_at;
                    session_roundtrip_own(&e.roundtrip, &o.later);
                    o.x = log1p_of(e.roundtrip.x_n);
                } else {
                    session_report_close(e.roundtrip.session, &o.later);
                }
                o.out_len = sh.target->size() - o.out_at;
            }
            lock.lock();
            if (++b->shards_done == shards_)
                seq_cv_.notify_one();
        }
        lock.unlock();
        stats_out_set(nullptr);
    }

    std::vector<batch_t> batches_;
    batch_t *cur_ = nullptr;  // the pairing's own
    std::thread thread_;
    std::vector<std::thread> shard_threads_;
    shard_t shard_state_[SHARDS_MAX];
    unsigned shards_ = 1;
    std::mutex mu_;
    std::condition_variable seq_cv_;    // the sequencer waits for a batch or the shards
    std::condition_variable free_cv_;   // the pairing waits for a free one
    std::condition_variable shard_cv_;  // the shards wait for a batch posted
    std::deque<batch_t *> queued_;
    std::deque<batch_t *> free_;
    batch_t *posted_[BATCHES] = {};
    uint64_t posted_count_ = 0;
    bool closing_ = false;
    bool shards_stop_ = false;
    bool alone_ = false;
    // The sequencer's own.
    lfa_write_behind_t *writer_ = nullptr;
    std::string out_;
};

// Set while process() runs the statistics on their own thread.
lfa_stats_behind_t *stats_thread = nullptr;

}  // namespace

void session_close(session_t *s)
{
    session_detach(s->connector, s);
    if (stats_thread) {
        // The waiting requests are the pairing's: it frees them here.
        session_clear(s);
        stats_thread->close(s);
    } else {
        session_report_close(s);
    }
}

namespace {

// A response of the step (with a number and a time) meets its request, if
// one waits.
void session_answer(session_t *s, const lfa_step_t *step)
{
    pdu_direction_t dir = static_cast<pdu_direction_t>(step->dir);
    pdu_waiting_t req;
    thread_local std::string split;
    if (!pending_answer(&s->unmatched[1 - dir], step->trn, &req, &split))
        return;
    // 64-bit, so that no pair of time stamps can wrap.
    int64_t rt = (static_cast<int64_t>(step->tv.tv_sec) - req.tv.tv_sec) * 1000000 +
                 (static_cast<int64_t>(step->tv.tv_usec) - req.tv.tv_usec);
    if (step->bind)
        session_clear(s);
    // A response before its request, or one that the 32-bit microsecond count
    // of the statistics cannot hold, is no round trip.
    if (rt < 0 || rt > INT32_MAX)
        return;
    lfa_roundtrip_t r{
        s,           step->tv.tv_sec,           split.c_str(),   static_cast<int>(rt), step->trn,
        step->clock, static_cast<uint8_t>(dir), req.data_coding, req.esm_class,        req.registered_delivery};
    if (stats_thread)
        stats_thread->roundtrip(r, split);
    else
        session_report_roundtrip(&r);
}

}  // namespace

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

void lfa_line_read(const char *line, size_t len, lfa_line_t *out)
{
    out->instance = -1;
    pduline_t m;
    if (pduline_match_line(line, len, &m) < 4)
        return;
    // Instance numbers must be non-negative and fit an int; others are no
    // connection this program can follow.
    out->instance = pduline_instance(m.group[PDULINE_INSTANCE], 0);
    if (out->instance < 0)
        return;
    out->rawdate = m.group[PDULINE_TIMESTAMP];
    out->have_time = lfa_parse_time(out->rawdate.ptr, len - (out->rawdate.ptr - line), &out->tm, &out->tv);
    out->connector = m.group[PDULINE_CONNECTOR];
    out->pdutype = PDUTYPE_UNKNOWN;
    if (m.group[PDULINE_CONNECTED_HOST].ptr)
        out->pdutype = CONNECT_OUT;
    else if (m.group[PDULINE_INCOMING_HOST].ptr)
        out->pdutype = CONNECT_IN;
    else if (m.group[PDULINE_DISCONNECTED].ptr)
        out->pdutype = DISCONNECT;
    else if (m.group[PDULINE_DIRECTION].ptr)  // "Read" or "Write"
        out->pdutype = m.group[PDULINE_DIRECTION].len == 5 ? WRITE_OP : READ_OP;
    out->opname = m.group[PDULINE_OPNAME];
    out->isreply = out->opname.ptr && has_resp(out->opname);
    out->enquire = out->opname.len >= 12 && memcmp(out->opname.ptr, "ENQUIRE_LINK", 12) == 0;
    out->params = pdu_params_t{-1, 0, 0, 0, 0, {}, {}};
    // Split on "op": the operation name, unless a parameter "op" follows.
    const char *split = zuv.split_key.ptr;
    if (out->opname.ptr && split && split[0] == 'o' && split[1] == 'p' && split[2] == 0)
        out->params.split_value = out->opname;
    slice_t params = m.group[PDULINE_PARAMS];
    out->have_params = params.ptr && params.len > 0;
    if (out->have_params)
        pdu_params_read(&out->params, params.ptr, params.len);
}

namespace {

// The connector names of the run, by number; any thread may add one. The
// parsing threads read the generation on every line: the names keep cache
// lines of their own.
struct alignas(64) connector_names_t {
    std::mutex mu;
    std::vector<std::string> names;
    // Moves on when a run starts afresh, while no reader runs.
    std::atomic<uint64_t> generation{1};
};
connector_names_t connector_names;

// Each thread's last name and its number: lines in a row nearly always name
// the same connector.
struct connector_id_cache_t {
    uint64_t generation = 0;
    std::string name;
    int id = -1;
};
thread_local connector_id_cache_t connector_id_cache;

// The pairing's connectors by number, made in the order of the log.
std::vector<lfa_connector_t *> connector_by_id;

void connector_names_reset()
{
    std::lock_guard<std::mutex> lock(connector_names.mu);
    connector_names.names.clear();
    connector_names.generation++;
    connector_by_id.clear();
}

// C strcmp of a text that may hold a NUL byte with one that holds none.
bool c_text_differs(slice_t s, const vbuf_t *v)
{
    const char *nul = static_cast<const char *>(memchr(s.ptr, 0, s.len));
    size_t n = nul ? static_cast<size_t>(nul - s.ptr) : s.len;
    return n != v->len || memcmp(s.ptr, vtext(v), n) != 0;
}

}  // namespace

int lfa_connector_id(slice_t name)
{
    connector_id_cache_t &c = connector_id_cache;
    std::string_view text(name.ptr, name.len);
    uint64_t generation = connector_names.generation.load(std::memory_order_relaxed);
    if (c.generation == generation && c.id >= 0 && text == c.name)
        return c.id;
    std::lock_guard<std::mutex> lock(connector_names.mu);
    std::vector<std::string> &names = connector_names.names;
    auto it = std::find(names.begin(), names.end(), text);
    if (it == names.end())
        it = names.insert(names.end(), std::string(text));
    c.generation = generation;
    c.name = *it;
    c.id = static_cast<int>(it - names.begin());
    return c.id;
}

lfa_clock_t lfa_clock_of(const struct tm *tm)
{
    return lfa_clock_t{static_cast<int16_t>(tm->tm_year), static_cast<int16_t>(tm->tm_mon),
                       static_cast<int16_t>(tm->tm_mday), static_cast<int16_t>(tm->tm_hour),
                       static_cast<int16_t>(tm->tm_min),  static_cast<int16_t>(tm->tm_sec)};
}

struct tm lfa_tm_of(const lfa_clock_t *c)
{
    struct tm tm {};
    tm.tm_year = c->year;
    tm.tm_mon = c->mon;
    tm.tm_mday = c->mday;
    tm.tm_hour = c->hour;
    tm.tm_min = c->min;
    tm.tm_sec = c->sec;
    return tm;
}

void lfa_line_step(const lfa_line_t *l, lfa_step_t *out)
{
    out->instance = l->instance;
    if (l->instance < 0)
        return;
    out->connector = lfa_connector_id(l->connector);
    out->kind = STEP_SESSION;
    out->dir = l->pdutype == WRITE_OP ? DIRECTION_INCOMING : DIRECTION_OUTGOING;
    out->bind = 0;
    const pdu_params_t &p = l->params;
    // Keep-alives and requests whose filter value is another pass by.
    if (l->enquire)
        return;
    if (l->have_params && !l->isreply && zuv.filter_key.len > 0 && p.filter_value.ptr && p.filter_value.len > 0 &&
        c_text_differs(p.filter_value, &zuv.filter_value))
        return;
    if (l->pdutype == DISCONNECT) {
        out->kind = STEP_DISCONNECT;
        return;
    }
    if (l->pdutype != READ_OP && l->pdutype != WRITE_OP)
        return;
    // Without a number it pairs with nothing; without a readable time it
    // would measure nonsense.
    out->trn = l->have_params ? p.trn : -1;
    out->tv = l->have_time ? l->tv : timeval{0, 0};
    if (out->trn == -1 || (out->tv.tv_sec == 0 && out->tv.tv_usec == 0))
        return;
    if (l->isreply) {
        out->kind = STEP_RESPONSE;
        out->bind = l->opname.len >= 4 && memcmp(l->opname.ptr, "BIND", 4) == 0;
        out->clock = lfa_clock_of(&l->tm);
        return;
    }
    out->kind = STEP_REQUEST;
    out->data_coding = p.data_coding;
    out->esm_class = p.esm_class;
    out->registered_delivery = p.registered_delivery;
    out->split = slice_t{0, nullptr};
    if (p.split_value.ptr) {
        const char *nul = static_cast<const char *>(memchr(p.split_value.ptr, 0, p.split_value.len));
        out->split =
            slice_t{nul ? static_cast<uint32_t>(nul - p.split_value.ptr) : p.split_value.len, p.split_value.ptr};
    }
}

// Kept out of the callers' view: to them a function that only prefetches
// has no effect, and the optimizer would drop the call.
__attribute__((noipa)) void lfa_step_prefetch(const lfa_step_t *step)
{
    if (step->instance < 0 || (step->kind != STEP_REQUEST && step->kind != STEP_RESPONSE))
        return;
    auto id = static_cast<size_t>(step->connector);
    if (id >= connector_by_id.size() || !connector_by_id[id])
        return;
    const lfa_connector_t *c = connector_by_id[id];
    if (step->instance >= static_cast<int>(c->session_index.size()))
        return;
    const session_t *s = c->session_index[step->instance];
    if (!s)
        return;
    const pdu_pending_t *p = &s->unmatched[step->kind == STEP_REQUEST ? step->dir : 1 - step->dir];
    if (p->slots.empty())
        return;
    __builtin_prefetch(&p->slots[pending_home(p, step->trn)], 1);
}

void lfa_step_apply(const lfa_step_t *step)
{
    if (step->instance < 0)
        return;
    auto id = static_cast<size_t>(step->connector);
    if (id >= connector_by_id.size())
        connector_by_id.resize(id + 1);
    lfa_connector_t *c = connector_by_id[id];
    if (!c) {
        std::string name;
        {
            std::lock_guard<std::mutex> lock(connector_names.mu);
            name = connector_names.names[id];
        }
        c = connector_by_id[id] = lfa_connector_find_or_create(name.data(), name.size());
    }
    session_t *s = lfa_connector_find_or_create_session(c, step->instance);
    switch (step->kind) {
    case STEP_DISCONNECT: session_close(s); break;
    case STEP_REQUEST: pending_put(&s->unmatched[step->dir], step); break;
    case STEP_RESPONSE: session_answer(s, step); break;
    case STEP_SESSION: break;
    }
}

void process_line(const char *line, size_t len)
{
    lfa_line_t l;
    lfa_line_read(line, len, &l);
    lfa_step_t step;
    lfa_line_step(&l, &step);
    lfa_step_apply(&step);
}

bool read_ahead = true;

namespace {

// Whole lines of a source as read from it, each ended by a line feed, and
// what they do to the pairing.
struct lfa_batch_t {
    std::vector<char> text;
    size_t used = 0;                // bytes of whole lines
    size_t lines = 0;               // steps written
    std::vector<lfa_step_t> steps;  // one per line; may hold more
    uint64_t seq = 0;               // place in the source
    bool ready = false;
};
constexpr size_t LFA_BATCH_TEXT = 1 << 20;
constexpr unsigned LFA_PARSERS_MAX = 3;

// A source read and parsed on worker threads, ahead of the pairing, which
// takes the batches in the order of the source. Workers take turns at the
// source to fill a batch and parse it on their own: lfa_line_read and
// lfa_line_step touch nothing but the options, their own thread's caches
// and the table of connector names (which numbers a name the same whoever
// asks first), so the result is that of reading line by line.
class lfa_read_ahead_t {
public:
    explicit lfa_read_ahead_t(logfile_t *logfile) : logfile_(logfile) {}
    ~lfa_read_ahead_t()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        free_cv_.notify_all();
        for (std::thread &t : workers_)
            t.join();
    }
    lfa_read_ahead_t(const lfa_read_ahead_t &) = delete;
    lfa_read_ahead_t &operator=(const lfa_read_ahead_t &) = delete;

    // false when no worker could be started.
    bool start()
    {
        // The cores this process may run on: more workers than that only
        // take turns.
        unsigned cores = std::thread::hardware_concurrency();
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
            cores = static_cast<unsigned>(CPU_COUNT(&set));
        unsigned n = std::clamp(cores > 1 ? cores - 1 : 1, 1u, LFA_PARSERS_MAX);
        // Each worker can fill one batch while the pairing works through
        // another and the next waits.
        batches_ = std::vector<lfa_batch_t>(2 * n + 2);
        for (lfa_batch_t &b : batches_)
            free_.push_back(&b);
        for (unsigned i = 0; i < n; i++) {
            try {
                workers_.emplace_back([this] { run(); });
            } catch (const std::system_error &) {
                break;
            }
        }
        return !workers_.empty();
    }

    // The next batch in order, or NULL at the end of the source; hand it back
    // with done() once its lines are applied.
    lfa_batch_t *next()
    {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            for (lfa_batch_t &b : batches_)
                if (b.ready && b.seq == next_out_)
                    return &b;
            if (eof_ && next_out_ == total_)
                return nullptr;
            ready_cv_.wait(lock);
        }
    }
    void done(lfa_batch_t *b)
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            b->ready = false;
            next_out_++;
            free_.push_back(b);
        }
        free_cv_.notify_one();
    }

private:
    // Fills the batch with the next whole lines of the source; false when
    // the source had nothing more. Only one worker at a time reads the
    // source, so the numbers of the batches follow it.
    bool fill(lfa_batch_t *b)
    {
        std::lock_guard<std::mutex> lock(source_mu_);
        if (source_done_)
            return false;
        // Back to the usual size after a long line.
        if (b->text.size() != LFA_BATCH_TEXT) {
            b->text.resize(LFA_BATCH_TEXT);
            b->text.shrink_to_fit();
        }
        b->used = logfile_read_lines(logfile_, &b->text);
        bool filled = b->used > 0;
        if (filled) {
            b->seq = batches_filled_++;
        } else {
            source_done_ = true;
            {
                std::lock_guard<std::mutex> state(mu_);
                eof_ = true;
                total_ = batches_filled_;
            }
            ready_cv_.notify_one();
        }
        return filled;
    }
    // The batch's lines into steps.
    static void parse(lfa_batch_t *b)
    {
        const char *p = b->text.data();
        const char *end = p + b->used;
        size_t i = 0;
        lfa_line_t l;
        while (p < end) {
            // The text ends with a line feed.
            const auto *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            // As the line reader hands it out: cut beyond 1 GiB.
            size_t len = std::min(static_cast<size_t>(nl - p), LOGFILE_LINE_MAX);
            // Grown only: the steps are written in full.
            if (i == b->steps.size())
                b->steps.resize(std::max<size_t>(2 * i, 4096));
            lfa_line_read(p, len, &l);
            lfa_line_step(&l, &b->steps[i++]);
            p = nl + 1;
        }
        b->lines = i;
    }
    void run()
    {
        for (;;) {
            lfa_batch_t *b;
            {
                std::unique_lock<std::mutex> lock(mu_);
                free_cv_.wait(lock, [this] { return !free_.empty() || stop_; });
                if (stop_)
                    return;
                b = free_.front();
                free_.pop_front();
            }
            bool filled = fill(b);
            if (filled)
                parse(b);
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (filled)
                    b->ready = true;
                else
                    free_.push_back(b);
            }
            if (!filled)
                return;
            ready_cv_.notify_one();
        }
    }

    logfile_t *logfile_;
    std::vector<lfa_batch_t> batches_;
    std::vector<std::thread> workers_;
    // The source's side, under source_mu_.
    std::mutex source_mu_;
    uint64_t batches_filled_ = 0;
    bool source_done_ = false;
    // The batches' side, under mu_.
    std::mutex mu_;
    std::condition_variable free_cv_;   // workers wait for a free batch
    std::condition_variable ready_cv_;  // the pairing waits for the next one
    std::deque<lfa_batch_t *> free_;
    uint64_t next_out_ = 0;  // number of the next batch to hand out
    uint64_t total_ = 0;     // number of batches, once eof_
    bool eof_ = false;
    bool stop_ = false;
};

}  // namespace

void process_file(logfile_t *logfile)
{
    int err = 0;
    long pos = 0;
    char text[256] = "";
    if (pduline_compile(&err, text, sizeof(text), &pos) != 0) {
        xlog(LOG_LEVEL_ERROR, "%s: regexp errorpos %ld: `%s'\n", "process_file", pos, text);
        return;
    }
    if (stats_thread) {
        std::string t = std::string("process_file: ") + vtext(&logfile->name) + "\n";
        stats_thread->text(t.c_str());
    } else {
        printf("%s: %s\n", "process_file", vtext(&logfile->name));
    }
    if (read_ahead) {
        lfa_read_ahead_t reader(logfile);
        if (reader.start()) {
            while (lfa_batch_t *b = reader.next()) {
                // The waiting requests a step looks up are fetched a few
                // steps ahead: the table is seldom in the cache by then.
                constexpr size_t AHEAD = 32;
                size_t n = b->lines;
                for (size_t i = 0; i < n; i++) {
                    if (i + AHEAD < n)
                        lfa_step_prefetch(&b->steps[i + AHEAD]);
                    lfa_step_apply(&b->steps[i]);
                }
                reader.done(b);
            }
            return;
        }
    }
    const char *line;
    int n;
    while ((n = logfile_readline_view(logfile, &line)) >= 0)
        process_line(line, n);
}

bool stats_behind = true;
unsigned stats_shards = 0;

void process()
{
    lfa_stats_behind_t stats;
    if (stats_behind && stats.start())
        stats_thread = &stats;
    for (int i = 0; i < pbuf_size(&logfiles); i++)
        process_file(static_cast<logfile_t *>(pbuf_getat(&logfiles, i)));
    stats.finish();
    stats_thread = nullptr;
}

bool write_behind = true;

int zuvlfa_main(int argc, char **argv)
{
    static char outbuf[1 << 20];
    setvbuf(stdout, outbuf, _IOFBF, sizeof(outbuf));
    logfile_program = "zuvlfa";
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
    const bool unlisted = connectors.empty() && optind >= argc && scan() != 0;
    logfile_sort(&logfiles);
    int lost = 0;
    {
        lfa_write_behind_t writer;
        if (write_behind && writer.start())
            write_thread = &writer;
        process();
        zuv_close_sessions();
        zuv_report();
        write_thread = nullptr;
        writer.finish();
        lost = writer.error();
    }
    int status = unlisted || logfile_read_errors(&logfiles) > 0 ? 1 : 0;
    if (lost != 0) {
        // Written past stdio: stdout itself never saw the loss.
        fprintf(stderr, "zuvlfa: write error: %s\n", strerror(lost));
        status = 1;
    }
    zuv_free();
    free(zuvdir);
    zuvdir = nullptr;
    return status;
}

}  // namespace zuvlfa
