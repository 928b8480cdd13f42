// The run log and the state that every part of the replay shares.
#include <cstdarg>
#include <cstdio>

#include "instance.h"
#include "zuvdir.h"

int verbosity = 0;
std::atomic<int> all_ok{1};
FILE *prlog_stream = nullptr;
pbuf_t *pdu_connectors = nullptr;

void prlog(int level, const char *format, ...)
{
    if (verbosity < level)
        return;
    FILE *out = prlog_stream != nullptr ? prlog_stream : stderr;
    va_list ap;
    va_start(ap, format);
    // One write per line, so lines of the callbacks' threads never interleave.
    char buf[4096];
    int n = 0;
    if (level <= 0)
        n = snprintf(buf, sizeof buf, "*** ");
    int m = vsnprintf(buf + n, sizeof buf - static_cast<size_t>(n), format, ap);
    va_end(ap);
    if (m < 0)
        return;
    size_t len = static_cast<size_t>(n) + static_cast<size_t>(m);
    if (len >= sizeof buf)
        len = sizeof buf - 1;
    fwrite(buf, 1, len, out);
    fflush(out);
}

const char *prlog_password(const char *value) { return hide_passwords ? "*" : (value != nullptr ? value : ""); }

#if defined(__SANITIZE_THREAD__)
// nng is not built with ThreadSanitizer, so the order its own atomics give
// (a closed dialer handed to its reaper thread) is invisible to it: the
// reaper's destroy of the dialer's mutex would be reported against our close.
extern "C" const char *__tsan_default_suppressions() { return "race_top:pthread_mutex_destroy\n"; }
#endif
