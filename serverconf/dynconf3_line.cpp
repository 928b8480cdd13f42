// The configuration line pattern, evaluated by hand. PCRE2 backtracks over
// "(.*[^\s]+)(?:\s+#.*)" in time quadratic in the line's length and gives up
// at its match limit on long values; this walk finds the same alternative and
// the same groups in a few linear scans. The pattern stays the reference:
// tests and a fuzz target compare the two.
#include "dynconf3.h"

const char DC3_LINE_PATTERN[] = "(?:^#.*)|(>(?:\\s+#.*)?)|(?:([A-Z]+)\\s+([^\\s]+)\\s+<(?:\\s+#.*)?)|"
                                "(?:(?:([^=]+)(?:=(.*[^\\s]+))?)?(?:\\s+#.*))|(?:(?:([^=]+)(?:=(.*))?)?)";

namespace {

// PCRE2's \s without Unicode properties: TAB, LF, VT, FF, CR and blank.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct line_t {
    const char *s;
    size_t n;

    size_t space_end(size_t i) const
    {
        while (i < n && is_space(s[i]))
            i++;
        return i;
    }
    size_t nonspace_end(size_t i) const
    {
        while (i < n && !is_space(s[i]))
            i++;
        return i;
    }
    // Where ".*" starting at i stops: "." is anything but a line feed.
    size_t dot_end(size_t i) const
    {
        while (i < n && s[i] != '\n')
            i++;
        return i;
    }
    // Where the greedy "(?:\s+#.*)?" starting at i ends.
    size_t comment_end(size_t i) const
    {
        size_t g = space_end(i);
        if (g > i && g < n && s[g] == '#')
            return dot_end(g + 1);
        return i;
    }
};

void set_group(dc3_line_match_t *m, int group, size_t start, size_t end)
{
    m->start[group] = start;
    m->end[group] = end;
}

// "([A-Z]+)\s+([^\s]+)\s+<(?:\s+#.*)?": every quantifier is followed by a
// character it cannot take, so only the longest runs can match.
bool match_section(const line_t &l, dc3_line_match_t *m)
{
    size_t a = 0;
    while (a < l.n && l.s[a] >= 'A' && l.s[a] <= 'Z')
        a++;
    if (a == 0 || a >= l.n || !is_space(l.s[a]))
        return false;
    size_t b = l.space_end(a);
    size_t c = l.nonspace_end(b);
    if (c == b || c >= l.n || !is_space(l.s[c]))
        return false;
    size_t d = l.space_end(c);
    if (d >= l.n || l.s[d] != '<')
        return false;
    set_group(m, 2, 0, a);
    set_group(m, 3, b, c);
    m->end[0] = l.comment_end(d + 1);
    m->rc = 4;
    return true;
}

// "(?:([^=]+)(?:=(.*[^\s]+))?)?(?:\s+#.*)". The key k is the text before the
// first "=". With a value, PCRE2 ends ".*" as late as possible: the value runs
// to the last non-blank that blanks and a "#" follow. Without one, the key
// gives back characters until blanks and "#" follow it: the key ends one blank
// before the last "#" behind a blank. Else only "\s+#" at the start matches.
bool match_commented(const line_t &l, size_t k, dc3_line_match_t *m)
{
    if (k == 0)
        return false;
    if (k < l.n) {
        size_t limit = l.dot_end(k + 1);
        size_t best = DC3_UNSET, hash = 0;
        size_t i = k + 1;
        while (i < l.n && i <= limit) {
            if (!is_space(l.s[i])) {
                i++;
                continue;
            }
            size_t g = l.space_end(i);
            if (i >= k + 2 && g < l.n && l.s[g] == '#') {
                best = i;
                hash = g;
            }
            i = g;
        }
        if (best != DC3_UNSET) {
            set_group(m, 4, 0, k);
            set_group(m, 5, k + 1, best);
            m->end[0] = l.dot_end(hash + 1);
            m->rc = 6;
            return true;
        }
    }
    for (size_t q = k - 1; q >= 2; q--) {
        if (l.s[q] == '#' && is_space(l.s[q - 1])) {
            set_group(m, 4, 0, q - 1);
            m->end[0] = l.dot_end(q + 1);
            m->rc = 5;
            return true;
        }
    }
    size_t g = l.space_end(0);
    if (g > 0 && g < l.n && l.s[g] == '#') {
        m->end[0] = l.dot_end(g + 1);
        m->rc = 1;
        return true;
    }
    return false;
}

}  // namespace

int dc3_match_line(const char *line, size_t len, dc3_line_match_t *m)
{
    for (int i = 0; i < DC3_LINE_GROUPS; i++)
        m->start[i] = m->end[i] = DC3_UNSET;
    m->start[0] = 0;
    m->end[0] = 0;
    m->rc = 1;
    if (line == nullptr)
        len = 0;
    const line_t l{line, len};

    if (len > 0 && line[0] == '#') {
        m->end[0] = l.dot_end(1);
        return m->rc;
    }
    if (len > 0 && line[0] == '>') {
        set_group(m, 1, 0, l.comment_end(1));
        m->end[0] = m->end[1];
        m->rc = 2;
        return m->rc;
    }
    if (match_section(l, m))
        return m->rc;

    size_t k = 0;
    while (k < len && line[k] != '=')
        k++;
    if (match_commented(l, k, m))
        return m->rc;

    // "(?:([^=]+)(?:=(.*))?)?" always matches, if need be the empty text.
    if (k == 0)
        return m->rc;
    set_group(m, 6, 0, k);
    if (k == len) {
        m->end[0] = k;
        m->rc = 7;
        return m->rc;
    }
    set_group(m, 7, k + 1, l.dot_end(k + 1));
    m->end[0] = m->end[7];
    m->rc = 8;
    return m->rc;
}
