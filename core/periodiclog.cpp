/*
 * Rate-limits repeated log texts and also runs a separate progress-line logger. A text is logged
 * in full the first time it is seen. Later occurrences are only counted in a Tokyo Cabinet map
 * keyed by the text, and the count is reported once the entry's interval has passed. The interval
 * doubles after a due occurrence, up to a day, and shrinks by a quarter when a due check finds
 * nothing. periodic_init must run first; until then, and after periodic_clear, the map functions
 * return without effect.
 */
#include "periodiclog.h"

#include <atomic>
#include <cstring>
#include <string>

#include <tcutil.h>

#include "log.h"
#include "mutex.h"
#include "util.h"
#include "vbuftype.h"

namespace {

// Texts to entries, by value; NULL until periodic_init.
TCMAP *entries = nullptr;
mutex_t *lock = nullptr;
// Read outside the lock, hence atomic.
std::atomic<periodic_connection_log_t> connection_log{nullptr};

// Progress logger state; one thread only.
std::string current;
bool has_current = false;
bool has_last = false;
time_t last = 0;
int counter = 0;

// A text with a connection and no facility bits goes to the registered connection logger. Anything
// else is written with xlog at the given level.
void periodic_first_sighting(connectorchild_t *cc, int level, const char *text)
{
    periodic_connection_log_t conn_log = connection_log.load();
    if (cc != nullptr && (level & LOG_FACILITY_MASK) == 0 && conn_log != nullptr) {
        conn_log(cc, level, text);
        return;
    }
    xlog(level, "%s\n", text);
}

// d is the interval just ended. Up to 120 it is printed in seconds, and above that in whole
// minutes, e.g. 300 as 5 minutes.
void periodic_report(const periodic_entry_t *e, const char *text, int d)
{
    if (d <= 120)
        xlog(e->facility | LOG_LEVEL_INFO, "%s, %d more time%s during the past %d %s\n", text, e->count, "s", d,
             "seconds");
    else
        xlog(e->facility | LOG_LEVEL_INFO, "%s, %d more time%s during the past %d %s\n", text, e->count, "s", d / 60,
             "minutes");
}

// Report check of one entry; the caller holds the lock.
void periodic_check(periodic_entry_t *e, const char *text, int flag, time_t now)
{
    if (flag & PERIODIC_OCCURRENCE)
        e->count++;
    // A new entry starts with count 0, delta 5, after 0. Its first occurrence is due at once, but
    // a count of 1 prints nothing; delta becomes 10 and after becomes now+10. Occurrences within
    // those 10 seconds only count. The first one at or past after reports them with d 10, and
    // delta becomes 20.
    int d = e->delta;
    if (!(flag & PERIODIC_REPORT_NOW) && now < e->after)
        return;
    // Example: delta 40 becomes 30. Any result of 4 or less returns to the minimum 5.
    if (e->count == 0) {
        e->delta = e->delta * 3 / 4;
        if (e->delta <= 4)
            e->delta = PERIODIC_DELTA_MIN;
        return;
    }
    if (e->count > 1)
        periodic_report(e, text, d);
    e->count = 0;
    if (flag & PERIODIC_OCCURRENCE) {
        e->delta *= 2;
        if (e->delta > PERIODIC_DELTA_MAX)
            e->delta = PERIODIC_DELTA_MAX;
    }
    e->after = now + e->delta;
}

// Makes room for one more text by a final report of the least recently seen.
void periodic_evict_locked(time_t now)
{
    // Iteration follows map order, and each occurrence moves its text to the end, so the first key
    // is the least recently seen text.
    tcmapiterinit(entries);
    int ksiz = 0;
    const void *kbuf = tcmapiternext(entries, &ksiz);
    if (kbuf == nullptr)
        return;
    int vsiz = 0;
    const void *vbuf = tcmapget(entries, kbuf, ksiz, &vsiz);
    if (vbuf != nullptr && vsiz == static_cast<int>(sizeof(periodic_entry_t))) {
        periodic_entry_t e;
        memcpy(&e, vbuf, sizeof e);
        std::string text(static_cast<const char *>(kbuf), ksiz);
        // The forced check reports any pending count before the text is dropped.
        periodic_check(&e, text.c_str(), PERIODIC_REPORT_NOW, now);
    }
    tcmapout(entries, kbuf, ksiz);
}

// Entries are kept by value: the copy is read out, updated and put back.
void periodic_entry_locked(connectorchild_t *cc, int level, const char *text, int len, int flag, time_t now)
{
    if (entries == nullptr)
        return;
    periodic_entry_t e;
    int vsiz = 0;
    const void *vbuf = tcmapget(entries, text, len, &vsiz);
    if (vbuf != nullptr && vsiz == static_cast<int>(sizeof e)) {
        memcpy(&e, vbuf, sizeof e);
    } else {
        // A new text first makes room, then is logged in full. Its facility is taken from level,
        // so later reports keep it.
        if (tcmaprnum(entries) >= PERIODIC_MAX_ENTRIES)
            periodic_evict_locked(now);
        periodic_first_sighting(cc, level, text);
        e.count = 0;
        e.delta = PERIODIC_DELTA_MIN;
        e.facility = level & LOG_FACILITY_MASK;
        e.after = 0;
    }
    periodic_check(&e, text, flag, now);
    tcmapput(entries, text, len, &e, sizeof e);
    // An occurrence moves the text to the recent end of the map.
    if (flag & PERIODIC_OCCURRENCE)
        tcmapmove(entries, text, len, false);
}

// Checks every text without counting an occurrence. With flag 0, only due entries report, and none
// of them moves in the map.
void periodic_flush_locked(int flag, time_t now)
{
    if (entries == nullptr)
        return;
    // Keys first: the checks store entries back into the map.
    TCLIST *keys = tcmapkeys(entries);
    for (int i = 0; i < tclistnum(keys); i++) {
        int ksiz = 0;
        const char *kbuf = static_cast<const char *>(tclistval(keys, i, &ksiz));
        periodic_entry_locked(nullptr, 0, kbuf, ksiz, flag, now);
    }
    tclistdel(keys);
}

// When given, the suffix goes between the title and the counter.
void periodic_line(const char *suffix)
{
    if (suffix != nullptr)
        xlog(LOG_LEVEL_INFO, "%s%s, counter %d\n", current.c_str(), suffix, counter);
    else
        xlog(LOG_LEVEL_INFO, "%s, counter %d\n", current.c_str(), counter);
}

}  // namespace

// A repeated call keeps the existing lock and map.
void periodic_init()
{
    if (lock == nullptr)
        lock = mutex_create();
    mutex_guard_t guard(lock);
    if (entries == nullptr)
        entries = tcmapnew();
}

void periodic_entry2(connectorchild_t *cc, int level, const vbuf_t *text, time_t now)
{
    if (lock == nullptr || text == nullptr)
        return;
    mutex_guard_t guard(lock);
    periodic_entry_locked(cc, level, vbuf_notnull(text), vbuf_length(text), PERIODIC_OCCURRENCE, now);
}

void periodic_set_connection_log(periodic_connection_log_t log) { connection_log.store(log); }

void periodic_entry(connectorchild_t *cc, int level, const vbuf_t *text)
{
    periodic_entry2(cc, level, text, get_timing_secs());
}

void periodic_flush2(time_t now)
{
    if (lock == nullptr)
        return;
    mutex_guard_t guard(lock);
    periodic_flush_locked(0, now);
}

void periodic_flush() { periodic_flush2(get_timing_secs()); }

// Forces a final report of every text with a count above one, due or not, then deletes the map.
// The global lock pointer is cleared while still held, so later calls return early and
// periodic_init can build a fresh pair.
void periodic_clear()
{
    if (lock == nullptr)
        return;
    mutex_t *m = lock;
    mutex_lock(m);
    periodic_flush_locked(PERIODIC_REPORT_NOW, get_timing_secs());
    if (entries != nullptr) {
        tcmapdel(entries);
        entries = nullptr;
    }
    lock = nullptr;
    mutex_unlock(m);
    mutex_free(m);
}

int periodic_size()
{
    if (lock == nullptr)
        return 0;
    mutex_guard_t guard(lock);
    return entries ? static_cast<int>(tcmaprnum(entries)) : 0;
}

int periodic_lookup(const vbuf_t *text, periodic_entry_t *out)
{
    if (lock == nullptr || text == nullptr || out == nullptr)
        return 0;
    mutex_guard_t guard(lock);
    if (entries == nullptr)
        return 0;
    int vsiz = 0;
    const void *vbuf = tcmapget(entries, vbuf_notnull(text), vbuf_length(text), &vsiz);
    if (vbuf == nullptr || vsiz != static_cast<int>(sizeof *out))
        return 0;
    memcpy(out, vbuf, sizeof *out);
    return 1;
}

// Counts calls per title and prints at most one line per 5 seconds of the given time, plus a
// closing line when the title changes. Trace: A at 100 prints counter 1; at 102 the count becomes
// 2 silently; at 105 it prints counter 3. B at 106 prints A's line (counter 3) with the suffix of
// that call, then starts B at counter 1, unprinted until 111. A NULL title ends the current one
// the same way and then counts silently.
void periodic_log2(const char *title, const char *suffix, time_t now)
{
    bool same = title != nullptr ? has_current && current == title : !has_current;
    if (!same) {
        if (has_current) {
            periodic_line(suffix);
            last = now;
            has_last = true;
        }
        has_current = title != nullptr;
        current = title != nullptr ? title : "";
        counter = 0;
    }
    counter++;
    if (!has_current)
        return;
    if (has_last && now - last < 5)
        return;
    periodic_line(suffix);
    last = now;
    has_last = true;
}

void periodic_log(const char *title, const char *suffix) { periodic_log2(title, suffix, get_timing_secs()); }
