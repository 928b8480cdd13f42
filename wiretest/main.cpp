// wiretest: replays PDU logs against a freshly started server.
#include <cstdlib>

#include "dynconf3.h"
#include "program.h"
#include "util.h"
#include "wiretest.h"
#include "zuvdir.h"

static void wt_connector_free_element(void *p) { pdu_connector_free(static_cast<pdu_connector_t *>(p)); }
static void file_free_element(void *p) { file_free(static_cast<file_t *>(p)); }

// The globals are set up before get_options, which may replace zuvd_binary and fill logdir. result
// stays 1 unless the options parse, logdir is not the server's own log directory, and both the
// configuration and the log directory load. The teardown below runs on every path before the exit.
int main(int argc, char **argv, char **envp)
{
    program_start("wiretest", 1);
    dynconf3_init();
    hux_init_options();
    entry_init();
    hide_passwords = 1;
    pdu_connectors = pbuf_create(16, 16, wt_connector_free_element);
    files = pbuf_create(4, 4, file_free_element);
    zuvdir = zuvdir_init();
    zuvd_binary = xstrdup("/opt/zuv/bin/zuvd");
    zuv_envp = envp;
    map = tcmapnew();
    wiretest_set_year(0);
    vbuf_init0(&logdir);
    int result = 1;
    if (get_options(argc, argv)) {
        if (logdir_is_servers())
            fprintf(stderr, "wiretest: `%s' is the log directory of the server it would start; give a copy\n",
                    vbuf_notnull(&logdir));
        else if (parse_server_config_files() && identify_log_files())
            result = wiretest_run();
    }
    tcmapdel(map);
    map = nullptr;
    dynconf3_destroy();
    pbuf_free_ptr(&pdu_connectors);
    pbuf_free_ptr(&files);
    hux_options_shutdown();
    entry_cleanup();
    wiretest_patterns_free();
    vbuf_freeptr(&logdir);
    free(zuvd_binary);
    nng_fini();
    // The exit status is result, except that a passing run becomes 1 when standard output could
    // not be fully written.
    exit(wiretest_output_status(result));
}
