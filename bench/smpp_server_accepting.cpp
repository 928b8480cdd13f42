// The SMPP server harness as a stand-alone server for the load benchmark:
// its hooks accept every bind and message, keep nothing and record nothing.
// Usage: smpp_server_accepting blocking|polling [seconds]; prints the port.
// ZUV_BENCH_OWN_HOOKS: the hooks below replace the suite's.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "connector.h"
#include "serverhooks.h"
#include "smpp_server_harness.h"

namespace {
std::atomic<int64_t> next_id{1};
}

int accessuser_login(connectorchild_t *, const vbuf_t *, const vbuf_t *) { return 0; }
int cc_check_credits(connectorchild_t *) { return 0; }
QE *connector_createqe(connectorchild_t *) { return qe_create(); }
void qe_free(QE *qe) { qe_free0(qe); }

int connector_handle_received(connectorchild_t *, QE *qe, qeid_t *id, vbuf_t *)
{
    const int64_t n = next_id++;
    if (id != nullptr) {
        id->id = n;
        snprintf(id->id_s, sizeof id->id_s, "%lld", static_cast<long long>(n));
    }
    qe_free0(qe);
    return 0;
}

void ct_update2(connectorthread_t *ct, int)
{
    if (ct != nullptr && ct->cc != nullptr)
        ct->state = cc_getstate(ct->cc);
}

int ct_add_pending(connectorthread_t *ct, oppending_t *oppending)
{
    int rc = fd_write_vbuf(ct->cc->FD, &oppending->vbuf);
    qepdu_free(oppending->qepdu);
    oppending_free(oppending);
    return rc < 0 ? rc : 0;
}

void cc_setstate(connectorchild_t *cc, thread_state_t state)
{
    mutex_guard_t guard(&cc->threadlock);
    cc->threadstate = state;
}

int main(int argc, char **argv)
{
    if (argc < 2 || (strcmp(argv[1], "blocking") != 0 && strcmp(argv[1], "polling") != 0)) {
        fprintf(stderr, "usage: %s blocking|polling [seconds]\n", argv[0]);
        return 2;
    }
    const int secs = argc > 2 ? atoi(argv[2]) : 3600;
    smpp_harness_t server(strcmp(argv[1], "blocking") == 0 ? smpp_read_mode_t::blocking : smpp_read_mode_t::polling);
    printf("%d\n", server.port());
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    return 0;
}
