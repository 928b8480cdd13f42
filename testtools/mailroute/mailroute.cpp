// mailroute: prints the exchangers of one mail domain with their addresses,
// in the order the mail-exchanger cache hands them out.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "dnstype.h"
#include "list.h"
#include "pbuf.h"
#include "tcp.h"
#include "util.h"
#include "vbuftype.h"

namespace {

// Element destructor given to pbuf_init for the rows: frees both texts, then the row that
// collect_row allocated.
void hostinfo_free(void *p)
{
    auto *row = static_cast<hostinfo_t *>(p);
    vbuf_freeptr(&row->hostname);
    vbuf_freeptr(&row->ipbuf);
    log_free(row, "hostinfo_free");
}

void collect_row(pbuf_t *rows, const zuv_ipaddr_t *result)
{
    auto *row = static_cast<hostinfo_t *>(log_calloc(1, sizeof(hostinfo_t), "collect_row"));
    // Five digits and the terminator fit; snprintf cuts a longer preference.
    snprintf(row->prio, sizeof row->prio, "%d", (int)result->prio);
    vbuf_init0(&row->hostname);
    vbuf_appendbuf(&row->hostname, &result->name);
    row->family = result->addr.ss_family;
    vbuf_init0(&row->ipbuf);
    char text[INET6_ADDRSTRLEN] = "";
    // The address text of the result's sockaddr, taken through the stack buffer.
    vbuf_append(&row->ipbuf, xinet_ntoa(reinterpret_cast<const struct sockaddr *>(&result->addr), text, sizeof text));
    pbuf_append(rows, row);
}

void print_rows(pbuf_t *rows)
{
    // The widths start at the header lengths, "PRIO" 4 and "HOSTNAME" 8, so the headers always fit
    // their columns.
    int priowidth = 4;
    int namewidth = 8;
    for (int i = 0; i < pbuf_size(rows); i++) {
        auto *row = static_cast<const hostinfo_t *>(pbuf_getat(rows, i));
        priowidth = std::max(priowidth, (int)strlen(row->prio));
        namewidth = std::max(namewidth, vbuf_length(&row->hostname));
    }
    // A negative width left-aligns the hostname column; the preference is right-aligned.
    printf("%*s  %*s  %-4s  %s\n", priowidth, "PRIO", -namewidth, "HOSTNAME", "TYPE", "IP");
    for (int i = 0; i < pbuf_size(rows); i++) {
        auto *row = static_cast<const hostinfo_t *>(pbuf_getat(rows, i));
        // Any family other than AF_INET6 prints as "A".
        printf("%*s  %*s  %-4s  %s\n", priowidth, row->prio, -namewidth, vbuf_notnull(&row->hostname),
               row->family == AF_INET6 ? "AAAA" : "A", vbuf_notnull(&row->ipbuf));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    program_start("mailroute", 1);
    if (argc < 2) {
        printf("usage: %s domain\n", argv[0]);
        return close_stdout_status("mailroute", 0, 1);
    }
    // Seeded from the process id, so runs do not share one rand() sequence.
    srand(static_cast<unsigned>(getpid()));
    list_add_registrar(LISTTYPE_AVL_QUILL, avl_quill_register);
    dns_init(nullptr);

    // The domain comes back locked; the lock is dropped at once, and the reference is held until
    // dns_releasedomain.
    domaininfo_t *domain = dns_getlockeddomain(argv[1], nullptr);
    dns_domainunlock(domain);

    // The name buffer is filled by domain_get_first and domain_get_next and freed after the table.
    zuv_ipaddr_t result;
    memset(&result.addr, 0, sizeof result.addr);
    result.addrlen = 0;
    result.prio = 0;
    vbuf_init0(&result.name);

    // A false first call means the domain gave no exchanger address at all.
    if (!domain_get_first(domain, &result)) {
        printf("no hits of any kind\n");
    } else {
        pbuf_t rows;
        pbuf_init(&rows, 0, 0, hostinfo_free);
        // The first result is already in hand; each domain_get_next overwrites result with the
        // next one.
        do
            collect_row(&rows, &result);
        while (domain_get_next(domain, &result));
        print_rows(&rows);
        pbuf_destroy(&rows);
    }

    vbuf_freeptr(&result.name);
    // The domain is released before the thread's resolver state and the cache as a whole.
    dns_releasedomain(domain);
    dns_cleanup_thread();
    dns_destroy();
    // The table is the result: a table that never reached standard output fails.
    return close_stdout_status("mailroute", 0, 1);
}
