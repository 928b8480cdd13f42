// Protocol time stamps and relative validity periods.
#include "prototime.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "log.h"
#include "matcher.h"
#include "util.h"
#include "vbuftype.h"

// Writes only the last two digits of the magnitude, units first: 2024 gives "42", 7 gives "70" and
// -15 gives "51". The GSM form writes every field this way.
int calc_append_byteswapped(vbuf_t *vbuf, int value)
{
    if (value < 0)
        value = -value;
    const char b[2] = {static_cast<char>('0' + value % 10), static_cast<char>('0' + value / 10 % 10)};
    return vbuf_append2(vbuf, b, 2);
}

int calc_prototime_append_part(vbuf_t *vbuf, int value, int divisor)
{
    // A zero or negative divisor acts as 1, so the whole value is written and 0 is returned
    // instead of dividing by zero.
    if (divisor <= 0)
        divisor = 1;
    // Example: value 90061 with divisor 86400 writes "01" and returns 3661 for the next, smaller
    // unit.
    vbuf_appendint0(vbuf, value / divisor, 2);
    return value % divisor;
}

static void append2(vbuf_t *vbuf, int value) { vbuf_appendint0(vbuf, value, 2); }

// SMPP relative time units: a year of 372 days, a month of 31.
constexpr int SMPP_YEAR_SECS = 32140800;
constexpr int SMPP_MONTH_SECS = 2678400;

int calc_prototime(vbuf_t *vbuf, time_t secs, protocol_t protocol, const char *tz, int flags)
{
    if (vbuf == nullptr)
        return 0;
    const bool relative = (flags & PROTOTIME_RELATIVE) != 0;
    int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
    long offset = 0;
    // Only an absolute time is broken down in local time; for a relative one every field and the
    // offset stay 0, and only the SMPP branch reads secs itself.
    if (!relative) {
        struct tm tm {};
        localtime_r(&secs, &tm);
        year = tm.tm_year + 1900;
        mon = tm.tm_mon + 1;
        day = tm.tm_mday;
        hour = tm.tm_hour;
        min = tm.tm_min;
        sec = tm.tm_sec;
        // tm_gmtoff is the local zone's offset east of UTC in seconds, read only by the SMPP
        // quarter-hour suffix.
        offset = tm.tm_gmtoff;
    }
    const bool have_tz = tz != nullptr && *tz != '\0';
    // yymmddhhmmss, each field written by put.
    auto append_stamp = [&](auto put) {
        for (int value : {year % 100, mon, day, hour, min, sec})
            put(vbuf, value);
    };

    switch (protocol) {
    case PROTOCOL_UCP:
        // Day, month and year come in that order: 5 March 2024 14:07 gives "0503241407", with
        // seconds only under PROTOTIME_UCP_SECONDS.
        append2(vbuf, day);
        append2(vbuf, mon);
        append2(vbuf, year % 100);
        append2(vbuf, hour);
        append2(vbuf, min);
        if (flags & PROTOTIME_UCP_SECONDS)
            append2(vbuf, sec);
        break;
    case PROTOCOL_CIMD2: append_stamp(append2); break;
    case PROTOCOL_SMPP:
        if (relative) {
            // Only the low 31 bits of secs are kept, so the duration is a non-negative int before
            // the split.
            int rest = static_cast<int>(static_cast<uint64_t>(secs) & 0x7FFFFFFF);
            // Largest unit first, each step passing its remainder on: 90061 seconds gives
            // "000001010101", then "000R" fills the tenths and offset digits with zeros and marks
            // the time relative, 16 characters in all.
            rest = calc_prototime_append_part(vbuf, rest, SMPP_YEAR_SECS);
            rest = calc_prototime_append_part(vbuf, rest, SMPP_MONTH_SECS);
            rest = calc_prototime_append_part(vbuf, rest, 86400);
            rest = calc_prototime_append_part(vbuf, rest, 3600);
            rest = calc_prototime_append_part(vbuf, rest, 60);
            calc_prototime_append_part(vbuf, rest, 1);
            vbuf_append(vbuf, "000R");
            break;
        }
        append_stamp(append2);
        // The "0" is the tenths digit; then the caller's tz text, or the offset in quarter hours
        // with its sign after it: 3600 s gives "04+", -19800 s gives "22-".
        vbuf_append(vbuf, "0");
        if (have_tz) {
            vbuf_append(vbuf, tz);
        } else {
            long quarters = offset / 900;
            append2(vbuf, static_cast<int>(quarters < 0 ? -quarters : quarters));
            vbuf_append(vbuf, offset >= 0 ? "+" : "-");
        }
        break;
    case PROTOCOL_GSM:
        // 2024-03-05 14:07:09 gives "423050417090", then the tz text or "00".
        append_stamp(calc_append_byteswapped);
        vbuf_append(vbuf, have_tz ? tz : "00");
        break;
    default:
        // Any other protocol gets "2024-03-05 14:07:09" style text.
        vbuf_appendint0(vbuf, year, 4);
        vbuf_append(vbuf, "-");
        append2(vbuf, mon);
        vbuf_append(vbuf, "-");
        append2(vbuf, day);
        vbuf_append(vbuf, " ");
        append2(vbuf, hour);
        vbuf_append(vbuf, ":");
        append2(vbuf, min);
        vbuf_append(vbuf, ":");
        append2(vbuf, sec);
        break;
    }
    // The length is of the whole buffer, including whatever it held before this call.
    return vbuf_length(vbuf);
}

// Texts of the protocol numbers, for the debug line only.
static const char *protocol_text(int protocol)
{
    // Indexed by protocol number, so entry 12 fills the gap the enum leaves.
    static const char *const names[] = {"NONE", "HUX",  "HTTP", "SMTP", "UCP",  "CIMD", "CIMD2",
                                        "TAP",  "SMPP", "OIS",  "GSM",  "VOSK", "cdr",  "FAX",
                                        "MM1",  "EAIF", "MM7",  "PAP",  "CMG",  "DLL",  "ROUTE"};
    if (protocol < 0 || protocol >= static_cast<int>(sizeof names / sizeof names[0]))
        return "UNKNOWN";
    return names[protocol];
}

namespace {
enum field_t { F_YEAR, F_MON, F_DAY, F_HOUR, F_MIN, F_SEC };

// How one protocol's text is read: capture group i+1 fills the field order[i] names, for the first
// nfields groups.
struct time_pattern_t {
    const char *regexp;
    // Least result of matcher_match that accepts the text; UCP's is one below CIMD2's and the
    // 14-character SMPP pattern's, which have as many groups, because its seconds group is
    // optional.
    int required;
    field_t order[6];
    int nfields;
};

constexpr time_pattern_t ucp_pattern = {"([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})?",
                                        6,
                                        {F_DAY, F_MON, F_YEAR, F_HOUR, F_MIN, F_SEC},
                                        6};
constexpr time_pattern_t cimd2_pattern = {
    "([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})", 7, {F_YEAR, F_MON, F_DAY, F_HOUR, F_MIN, F_SEC}, 6};
constexpr time_pattern_t smpp14_pattern = {
    "([0-9]{4})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})", 7, {F_YEAR, F_MON, F_DAY, F_HOUR, F_MIN, F_SEC}, 6};
// Five groups and no seconds, so F_SEC keeps its default 0.
constexpr time_pattern_t smpp_pattern = {
    "([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})", 6, {F_YEAR, F_MON, F_DAY, F_HOUR, F_MIN, F_SEC}, 5};
constexpr time_pattern_t default_pattern = {"([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})",
                                            7,
                                            {F_YEAR, F_MON, F_DAY, F_HOUR, F_MIN, F_SEC},
                                            6};

// Destroys the matcher on every return once matcher_init_regexp has succeeded; it is built only
// after that success, so a failed init is never destroyed.
struct matcher_guard {
    regexp_matcher_t *m;
    ~matcher_guard() { matcher_destroy(m); }
};
}  // namespace

time_t calc_parsetime2(const char *str, protocol_t protocol, time_t now)
{
    if (str == nullptr)
        return 0;
    xlog(LOG_LEVEL_DEBUG2, "%s: parse date `%s' for protocol %s\n", "calc_parsetime2", str, protocol_text(protocol));
    struct tm tm {};
    localtime_r(&now, &tm);

    const time_pattern_t *pat;
    switch (protocol) {
    case PROTOCOL_UCP: pat = &ucp_pattern; break;
    case PROTOCOL_CIMD2: pat = &cimd2_pattern; break;
    // A 14-character SMPP text such as "20240305140709" is read with a four-digit year; any other
    // length with the five two-digit groups.
    case PROTOCOL_SMPP: pat = strlen(str) == 14 ? &smpp14_pattern : &smpp_pattern; break;
    default: pat = &default_pattern; break;
    }

    regexp_matcher_t matcher;
    if (matcher_init_regexp(&matcher, pat->regexp) != 0)
        return 0;
    matcher_guard guard{&matcher};
    int rc = matcher_match(&matcher, str);
    if (rc < pat->required)
        return 0;

    // val is indexed by field_t; date fields default to now, the year as tm_year (124 for 2024),
    // clock fields to 0, and each default is passed to matcher_result_int as the group's fallback.
    int val[6] = {tm.tm_year, tm.tm_mon + 1, tm.tm_mday, 0, 0, 0};
    for (int i = 0; i < pat->nfields; i++) {
        int def = pat->order[i] >= F_HOUR ? 0 : val[pat->order[i]];
        val[pat->order[i]] = matcher_result_int(&matcher, i + 1, def);
    }
    int year = val[F_YEAR];
    // Every year form ends as years since 1900: 2024 and "24" both give 124, "85" gives 85, the
    // default 124 stays.
    if (year > 1900)
        year -= 1900;
    if (year < 70)
        year += 100;

    xlog(LOG_LEVEL_DEBUG2, "%s: got year %d month %d days %d hour %d min %d sec %d\n", "calc_parsetime2", year,
         val[F_MON], val[F_DAY], val[F_HOUR], val[F_MIN], val[F_SEC]);
    tm.tm_year = year;
    tm.tm_mon = val[F_MON] - 1;
    tm.tm_mday = val[F_DAY];
    tm.tm_hour = val[F_HOUR];
    tm.tm_min = val[F_MIN];
    tm.tm_sec = val[F_SEC];
    // Whether daylight saving applies is a property of the date parsed, not of now.
    tm.tm_isdst = -1;
    // mktime folds out-of-range fields into the next unit, e.g. 31 April becomes 1 May; nothing is
    // range-checked before it.
    return mktime(&tm);
}

time_t calc_parsetime(const char *str, protocol_t protocol)
{
    return calc_parsetime2(str, protocol, xgetsecs2("calc_parsetime"));
}

int gsm340_parsevp(int vp)
{
    // Bands: 0 to 143 in 5-minute steps to 12 hours (143 gives 43200), 144 to 167 in half hours to
    // 24 hours, 168 to 196 in days to 30, 197 to 255 in weeks from 5 to 63 (255 gives 38102400);
    // anything else gives 0.
    if (vp >= 0 && vp <= 143)
        return (vp + 1) * 300;
    if (vp >= 144 && vp <= 167)
        return 43200 + (vp - 143) * 1800;
    if (vp >= 168 && vp <= 196)
        return (vp - 166) * 86400;
    if (vp >= 197 && vp <= 255)
        return (vp - 192) * 604800;
    return 0;
}

int gsm340_calcvp(int xsecs)
{
    // Rounds down within the band: 3600 gives 11, which reads back as 3600; anything below 600
    // seconds gives 0, which reads back as 300.
    if (xsecs <= 43200) {
        int vp = xsecs / 300 - 1;
        return vp < 0 ? 0 : vp;
    }
    if (xsecs <= 86400)
        return xsecs / 1800 + 119;
    if (xsecs <= 2592000)
        return xsecs / 86400 + 166;
    // Beyond 30 days whole weeks are counted, capped at 255; a duration between 30 days and 5
    // weeks gives 196, the 30-day value.
    int vp = xsecs / 604800 + 192;
    return vp > 255 ? 255 : vp;
}
