// Endpoint addresses: parsing, alternatives and the circuit breaker.
#include "url.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "log.h"
#include "periodiclog.h"
#include "util.h"

namespace {

// One recognised address prefix, with the port text and ssl value that url_init stores when the
// address starts with it. An address without a listed prefix keeps an empty port and ssl 0 unless
// it gives its own.
struct scheme_t {
    std::string_view prefix;
    const char *port;
    int ssl;
};

constexpr scheme_t schemes[] = {
    {"http://", "80", 0},
    {"https://", "443", 1},
    {"mysql://", "3306", 0},
};

// Returns the first entry whose prefix starts text, or nullptr. No prefix here is the start of
// another, so the order of the table does not change the result.
const scheme_t *find_scheme(std::string_view text)
{
    for (const scheme_t &s : schemes)
        if (text.starts_with(s.prefix))
            return &s;
    return nullptr;
}

// ST_AFTER_COLON holds the text before a ':' in remembered until it is known what that text is: a
// '@' makes it a username, while a '/' or the end makes it a host. ST_IN_BRACKETS lets an IPv6
// address hold colons.
enum scan_state_t { ST_START, ST_AFTER_COLON, ST_IN_BRACKETS, ST_AFTER_BRACKET };

// An offset and length inside the text after the scheme, the same text the spans are later cut
// from.
struct span_t {
    size_t pos;
    size_t len;
};

// What one address piece (the text after its scheme) is made of.
struct scan_t {
    // Views into the scanned text, not copies: they are valid only while that text is, so url_init
    // copies them into its buffers before returning.
    std::string_view host, port, username, password;
    bool have_port = false;
    bool have_username = false;
    bool have_password = false;
    size_t path = std::string_view::npos;  // the "/" that ended the scan
    bool invalid = false;
    bool alternatives = false;
    size_t alt_start = 0;           // just after the first "|"
    std::vector<span_t> passwords;  // every password seen, for masking
};

// keep_going carries on past an invalid character so that masking still finds
// passwords behind it.
scan_t scan_address(std::string_view rest, bool keep_going)
{
    // mark is where the piece being read started; remembered keeps the text before ':' or inside
    // brackets until its role is known. Worked case "u:pw@h:5432/db": ':' at 1 remembers "u"; '@'
    // at 4 makes "u" the username and records the password span {2,2}; ':' at 6 remembers "h"; '/'
    // at 11 gives host "h", port "5432" and path 11.
    scan_t s;
    scan_state_t state = ST_START;
    size_t mark = 0;
    std::string_view remembered;
    size_t i = 0;
    while (i < rest.size()) {
        char c = rest[i];
        switch (state) {
        case ST_START:
            // A '/' before any ':' ends the host; everything from here on is the path.
            if (c == '/') {
                s.host = rest.substr(mark, i - mark);
                s.path = i;
                return s;
            }
            if (c == ':') {
                remembered = rest.substr(mark, i - mark);
                mark = i + 1;
                state = ST_AFTER_COLON;
            } else if (c == '@') {
                s.username = rest.substr(mark, i - mark);
                s.have_username = true;
                mark = i + 1;
            } else if (c == '[') {
                mark = i + 1;
                state = ST_IN_BRACKETS;
            } else if (c == '|') {
                s.alternatives = true;
                s.alt_start = i + 1;
                return s;
            }
            break;
        case ST_AFTER_COLON:
            // Only '/' and '@' end this state; a second ':' is taken into the port text, so
            // "a:b:c" yields host "a" and port "b:c".
            if (c == '/') {
                s.host = remembered;
                s.port = rest.substr(mark, i - mark);
                s.have_port = true;
                s.path = i;
                return s;
            }
            if (c == '@') {
                s.username = remembered;
                s.have_username = true;
                s.password = rest.substr(mark, i - mark);
                s.have_password = true;
                s.passwords.push_back({mark, i - mark});
                mark = i + 1;
                state = ST_START;
            }
            break;
        case ST_IN_BRACKETS:
            // Everything up to ']' is the host without its brackets: "[::1]:80" gives host "::1"
            // and, through the following ':', port "80".
            if (c == ']') {
                remembered = rest.substr(mark, i - mark);
                state = ST_AFTER_BRACKET;
            }
            break;
        case ST_AFTER_BRACKET:
            if (c == ':') {
                mark = i + 1;
                state = ST_AFTER_COLON;
                break;
            }
            // Any character other than ':' after ']' is invalid. With keep_going the scan starts
            // over at this same character without advancing i, so a later "user:pw@" still has its
            // password span recorded.
            s.invalid = true;
            if (!keep_going)
                return s;
            state = ST_START;
            mark = i;
            continue;  // the character starts over in the start state
        }
        ++i;
    }
    // Input ended without '/' or '|': "user@host" ends here in ST_START with host "host", and
    // "host:8080" in ST_AFTER_COLON with port "8080".
    switch (state) {
    case ST_START: s.host = rest.substr(mark); break;
    case ST_AFTER_COLON:
        s.host = remembered;
        s.port = rest.substr(mark);
        s.have_port = true;
        break;
    case ST_IN_BRACKETS:
    case ST_AFTER_BRACKET:
        // a bracketed address always goes on with ":" and a port
        s.invalid = true;
        break;
    }
    return s;
}

// vbuf_set_slice empties the buffer first, so this replaces any earlier value such as the scheme's
// default port.
void set_text(vbuf_t *vbuf, std::string_view v) { vbuf_set_slice(vbuf, to_slice(v)); }

// The alternative pieces after the first "|": every piece but the last, then the last.
template <typename Func>
void for_each_piece(std::string_view pieces, Func func)
{
    // For "a|b|RR" func gets ("a", false), ("b", false), ("RR", true); empty input or a trailing
    // '|' gives an empty last piece, which the callers still see.
    for (;;) {
        size_t bar = pieces.find('|');
        if (bar == std::string_view::npos) {
            func(pieces, true);
            return;
        }
        func(pieces.substr(0, bar), false);
        pieces.remove_prefix(bar + 1);
    }
}

// Given to pbuf_init as the element release function for alternatives, so each stored alternative
// is released with url_free.
void url_free_element(void *element) { url_free(static_cast<url_t *>(element)); }

void append_view(vbuf_t *out, std::string_view v) { vbuf_append2(out, v.data(), static_cast<int>(v.size())); }

// Owns the masked text of one address for a single log call and frees it on scope exit; copying is
// deleted so the buffer is freed exactly once. The vbuf form goes through slice_from_vbuf, so a
// buffer whose value is not set masks to "".
struct masked_t {
    vbuf_t text;
    explicit masked_t(const vbuf_t *address)
    {
        vbuf_init0(&text);
        url_append_masked(&text, slice_from_vbuf(address));
    }
    explicit masked_t(slice_t address)
    {
        vbuf_init0(&text);
        url_append_masked(&text, address);
    }
    ~masked_t() { vbuf_freeptr(&text); }
    const char *c_str() const { return vbuf_notnull(&text); }
    masked_t(const masked_t &) = delete;
    masked_t &operator=(const masked_t &) = delete;
};

}  // namespace

void url_append_masked(vbuf_t *out, slice_t address)
{
    if (out == nullptr || address.ptr == nullptr || address.len == 0)
        return;
    std::string_view text(address.ptr, address.len);
    if (const scheme_t *scheme = find_scheme(text)) {
        append_view(out, scheme->prefix);
        text.remove_prefix(scheme->prefix.size());
    }
    scan_t s = scan_address(text, true);
    // Without alternatives the copy runs to the end of the text, path included; with them it stops
    // just after the first '|'.
    size_t end = s.alternatives ? s.alt_start : text.size();
    size_t pos = 0;
    for (const span_t &pw : s.passwords) {
        append_view(out, text.substr(pos, pw.pos - pos));
        if (pw.len > 0)
            vbuf_appendbyte(out, '*');
        pos = pw.pos + pw.len;
    }
    append_view(out, text.substr(pos, end - pos));
    if (!s.alternatives)
        return;
    for_each_piece(text.substr(end), [out](std::string_view piece, bool last) {
        url_append_masked(out, to_slice(piece));
        if (!last)
            vbuf_appendbyte(out, '|');
    });
}

// Puts every field into its empty state. url_destroy and url_free expect this to have run, as they
// free the buffers and destroy the array and the lock. The breaker starts closed with the initial
// back-off.
void url_init0(url_t *url)
{
    if (url == nullptr)
        return;
    url->circuit_state = URL_CIRCUIT_CLOSED;
    url->ssl = 0;
    vbuf_init0(&url->url);
    vbuf_init0(&url->host);
    vbuf_init0(&url->port);
    vbuf_init0(&url->path);
    vbuf_init0(&url->username);
    vbuf_init0(&url->password);
    url->flags = 0;
    url->next_alternative = 0;
    pbuf_init(&url->alternatives, 4, 0, url_free_element);
    mutex_init(&url->lock);
    url->blocked_for = URL_BLOCKED_FOR_INITIAL;
    url->blocked_until = 0;
    url->sslinfo = nullptr;
}

// The url is initialised even when false is returned, so url_free stays valid on it. The scheme's
// default port is stored first and replaced by an explicit port. Text after the first '|' becomes
// one url_t per piece, each parsed in full with its own scheme and port; pieces that fail to parse
// are left out without notice.
bool url_init(url_t *url, slice_t address)
{
    if (url == nullptr)
        return false;
    url_init0(url);
    if (address.ptr == nullptr || address.len == 0)
        return false;
    // The masked copy is built only when it will be logged.
    if (log_should_log(LOG_LEVEL_DEBUG)) {
        masked_t masked(address);
        xlog(LOG_LEVEL_DEBUG, "%s: Parsing `%s'\n", __func__, masked.c_str());
    }

    std::string_view rest(address.ptr, address.len);
    if (const scheme_t *scheme = find_scheme(rest)) {
        vbuf_append(&url->port, scheme->port);
        url->ssl = scheme->ssl;
        rest.remove_prefix(scheme->prefix.size());
    }
    // Kept as given after the scheme, with alternatives and path, for the masked log lines of
    // url_perform_one.
    set_text(&url->url, rest);

    scan_t s = scan_address(rest, false);
    if (s.invalid)
        return false;
    if (s.alternatives) {
        for_each_piece(rest.substr(s.alt_start), [url](std::string_view piece, bool last) {
            // "RR" counts only as the last piece; anywhere else it is parsed as an address whose
            // host is "RR".
            if (last && piece == "RR") {
                url->flags |= URL_FLAG_ROUND_ROBIN;
                return;
            }
            if (url_t *alt = url_create2(to_slice(piece)))
                pbuf_append(&url->alternatives, alt);
        });
    } else {
        set_text(&url->host, s.host);
        if (s.have_port)
            set_text(&url->port, s.port);
    }
    if (s.have_username)
        set_text(&url->username, s.username);
    if (s.have_password)
        set_text(&url->password, s.password);
    // The path keeps its leading '/': "h/db" gives "/db". With alternatives the scan stopped
    // before any '/', so the path there is always "/".
    if (s.path != std::string_view::npos)
        set_text(&url->path, rest.substr(s.path));
    else
        vbuf_set_slice(&url->path, slice_t{1, "/"});

    // With alternatives the address's own host and port are copied from the first stored
    // alternative, so code that reads host and port directly still finds an endpoint.
    int nalt = pbuf_size(&url->alternatives);
    if (nalt > 0) {
        const url_t *first = static_cast<const url_t *>(pbuf_getat(&url->alternatives, 0));
        vbuf_set_slice(&url->host, slice_from_vbuf(&first->host));
        vbuf_set_slice(&url->port, slice_from_vbuf(&first->port));
    }

    // The password never reaches a log line.
    const char *password = vbuf_length(&url->password) > 0 ? "*" : "";
    if (nalt > 0)
        xlog(LOG_LEVEL_DEBUG2,
             "%s: got host `%s', port %s, username `%s', password `%s', path `%s', %d "
             "alternatives\n",
             __func__, vbuf_notnull(&url->host), vbuf_notnull(&url->port), vbuf_notnull(&url->username), password,
             vbuf_notnull(&url->path), nalt);
    else
        xlog(LOG_LEVEL_DEBUG2, "%s: got host `%s', port %s, username `%s', password `%s', path `%s'\n", __func__,
             vbuf_notnull(&url->host), vbuf_notnull(&url->port), vbuf_notnull(&url->username), password,
             vbuf_notnull(&url->path));
    return true;
}

url_t *url_create_empty()
{
    auto *url = static_cast<url_t *>(log_calloc(1, sizeof(url_t), __func__));
    url_init0(url);
    return url;
}

// Null for an empty address or one url_init rejects; the half-built url is freed here, so the
// caller never sees it.
url_t *url_create2(slice_t address)
{
    if (address.ptr == nullptr || address.len == 0)
        return nullptr;
    auto *url = static_cast<url_t *>(log_calloc(1, sizeof(url_t), __func__));
    if (!url_init(url, address)) {
        url_free(url);
        return nullptr;
    }
    return url;
}

url_t *url_create(const char *address)
{
    if (address == nullptr)
        return nullptr;
    return url_create2(slice_t{static_cast<uint32_t>(strlen(address)), address});
}

url_t *url_create_from_vbuf(const vbuf_t *address)
{
    if (address == nullptr)
        return nullptr;
    return url_create2(slice_from_vbuf(address));
}

// Copies text fields, flags and ssl, and duplicates each alternative in turn, recursively. The
// lock is held only to read circuit_state; blocked_for, blocked_until, next_alternative and
// sslinfo keep the values url_init0 gave them. The const_cast is needed because locking changes
// the mutex of a const url.
url_t *url_dup(const url_t *other)
{
    if (other == nullptr)
        return nullptr;
    url_t *url = url_create_empty();
    {
        mutex_guard_t guard(const_cast<mutex_t *>(&other->lock));
        url->circuit_state = other->circuit_state;
    }
    url->ssl = other->ssl;
    url->flags = other->flags;
    vbuf_appendbuf(&url->url, &other->url);
    vbuf_appendbuf(&url->host, &other->host);
    vbuf_appendbuf(&url->port, &other->port);
    vbuf_appendbuf(&url->path, &other->path);
    vbuf_appendbuf(&url->username, &other->username);
    vbuf_appendbuf(&url->password, &other->password);
    int n = pbuf_size(&other->alternatives);
    for (int i = 0; i < n; i++)
        if (auto *alt = static_cast<const url_t *>(pbuf_getat(&other->alternatives, i)))
            pbuf_append(&url->alternatives, url_dup(alt));
    return url;
}

// Releases what the url holds but not the url_t itself, so it also suits a url_t not made by
// url_create. The buffers are set empty again, but the lock is destroyed, so the url needs
// url_init0 before any further use.
void url_destroy(url_t *url)
{
    if (url == nullptr)
        return;
    for (vbuf_t *v : {&url->url, &url->host, &url->port, &url->path, &url->username, &url->password}) {
        vbuf_freeptr(v);
        vbuf_init0(v);
    }
    pbuf_destroy(&url->alternatives);
    mutex_destroy(&url->lock);
}

void url_free(url_t *url)
{
    if (url == nullptr)
        return;
    url_destroy(url);
    log_free(url, __func__);
}

void url_free_ptr(url_t **url)
{
    if (url == nullptr)
        return;
    url_free(*url);
    *url = nullptr;
}

// The circuit breaker around one call of func. It returns -1 without calling func while the
// breaker is open and blocked_until has not passed. Otherwise it returns func's non-zero result
// after a failure, or 0 on success. func runs without the lock, so several threads may make the
// trial call at once.
int url_perform_one(url_t *url, pbuf_func_find_rw_t func, void *arg)
{
    if (url == nullptr || func == nullptr)
        return -1;
    bool retry = false;
    {
        mutex_guard_t guard(&url->lock);
        if (url->circuit_state == URL_CIRCUIT_OPEN) {
            // Still paused while get_timing_secs() is at or before blocked_until; only a later
            // second allows the trial call.
            if (!(url->blocked_until < get_timing_secs()))
                return -1;
            retry = true;
        }
    }
    if (retry && log_should_log(LOG_LEVEL_DEBUG)) {
        masked_t masked(&url->url);
        xlog(LOG_LEVEL_DEBUG, "%s: url `%s' is worth trying again\n", __func__, masked.c_str());
    }

    int r = func(url, arg);

    if (r != 0) {
        int paused;
        {
            mutex_guard_t guard(&url->lock);
            // Each failure doubles the pause up to the cap. From the initial 10 seconds the pauses
            // run 20, 40, 80 and 160, then 300, since 160 is above half the cap.
            url->blocked_for = url->blocked_for > URL_BLOCKED_FOR_MAX / 2 ? URL_BLOCKED_FOR_MAX : url->blocked_for * 2;
            url->blocked_until = get_timing_secs() + url->blocked_for;
            url->circuit_state = URL_CIRCUIT_OPEN;
            paused = url->blocked_for;
        }
        vbuf_t text;
        vbuf_init0(&text);
        vbuf_append(&text, "URL `");
        url_append_masked(&text, slice_from_vbuf(&url->url));
        vbuf_append_s_i_s(&text, "' is not working correctly, paused for ", paused, " seconds");
        periodic_entry(nullptr, LOG_LEVEL_WARNING, &text);
        vbuf_freeptr(&text);
        return r;
    }
    mutex_guard_t guard(&url->lock);
    // A success halves the back-off while it is above the initial value, so after failures the
    // next pause grows from a lower start (300 becomes 150).
    if (url->blocked_for > URL_BLOCKED_FOR_INITIAL)
        url->blocked_for /= 2;
    url->circuit_state = URL_CIRCUIT_CLOSED;
    return 0;
}

// Without alternatives this is url_perform_one on the url itself. With them the parent's own
// breaker is not used: each alternative is tried once, starting at next_alternative and wrapping.
// The first one whose call succeeds is returned, or nullptr when all fail or are paused.
url_t *url_perform(url_t *url, pbuf_func_find_rw_t func, void *arg)
{
    if (url == nullptr)
        return nullptr;
    int n = pbuf_size(&url->alternatives);
    if (n == 0)
        return url_perform_one(url, func, arg) == 0 ? url : nullptr;
    // Shared by the connections using this URL; a stale value only changes
    // which alternative goes first.
    int start = __atomic_load_n(&url->next_alternative, __ATOMIC_RELAXED);
    if (start < 0 || start >= n)
        start = 0;
    for (int k = 0; k < n; k++) {
        // With n = 3 and start 2 the order is 2, 0, 1. Under round robin, success at 0 makes 1 the
        // next start; without it the start is not moved here and list order decides.
        int ix = (start + k) % n;
        auto *alt = static_cast<url_t *>(pbuf_getat(&url->alternatives, ix));
        if (alt == nullptr)
            continue;
        if (url_perform_one(alt, func, arg) == 0) {
            if (url->flags & URL_FLAG_ROUND_ROBIN)
                __atomic_store_n(&url->next_alternative, (ix + 1) % n, __ATOMIC_RELAXED);
            return alt;
        }
    }
    return nullptr;
}

// Compares host bytes, port bytes and ssl; username, password and path are not compared.
// vbuf_length gives 0 for a buffer whose value is not set, so an unset and an empty host count as
// equal. The comparison is case-sensitive.
int url_same_endpoint(const url_t *a, const url_t *b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    auto same = [](const vbuf_t *x, const vbuf_t *y) {
        int n = vbuf_length(x);
        return n == vbuf_length(y) && (n == 0 || memcmp(x->ptr, y->ptr, n) == 0);
    };
    return same(&a->host, &b->host) && same(&a->port, &b->port) && a->ssl == b->ssl;
}
