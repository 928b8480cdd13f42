// zuvclient: interactive administration shell for the gateway server.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "list.h"
#include "log.h"
#include "util.h"
#include "version.h"
#include "zuvclient.h"
#include "zuvdir.h"

namespace {

// The last step of every way out: output that never reached standard output
// fails a run that had not failed already.
int finish(int status) { return close_stdout_status("zuvclient", status, 1); }

void print_program_help()
{
    version_info();
    fputs("Syntax:\nzuvclient [options]\n\n", stdout);
    fputs("Options:\n", stdout);
    fputs("--help                Display this help information\n", stdout);
    client_session_help(22);
}

}  // namespace

// Returns the index of the first argument that does not start with '-', or -1 after reporting an
// unknown option.
int get_options(int argc, char **argv)
{
    int i = 1;
    for (; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-')
            break;
        // Session options are tried first, so they take precedence over the names below.
        if (client_session_option(a, &i, argc, argv)) {
            continue;
        } else if (client_option_is(a, "--debug", "-debug")) {
            // Debug: log level 5, with log output sent to standard output.
            xloglevel = 5;
            logstdout = 1;
        } else if (client_option_is(a, "--help", "-help", "-h")) {
            print_program_help();
            // --help ends the program here, so callers never see it return.
            exit(finish(0));
        } else {
            fail_invalidoption("zuvclient", a);
            return -1;
        }
    }
    return i;
}

int main(int argc, char **argv)
{
    program_start("zuvclient", 1);
    list_add_registrar(LISTTYPE_LL, ll_register);
    // Logs on and fills isadmin from the reply; a negative result is the exit status, negated.
    int r = client_init(argc, argv, &isadmin);
    if (r < 0) {
        client_exit(nullptr);
        // For example, r = -2 exits with status 2; client_exit gets null because no socket was
        // taken yet.
        return finish(-r);
    }
    // The socket reference that every zuvclient request uses.
    fb = fd_fb_get(client_cc->FD);
    fputs("Zuvanta client\n", stdout);
    fputs("Type \"help\" for more information\n", stdout);
    printf("Administrator: %s\n", isadmin ? "YES" : "NO");

    // promptbuf is allocated before serve; set_prompt also copes with an unallocated buffer.
    vbuf_init0(&promptbuf);
    serve();

    fputs("Bye...\n", stdout);
    // curname may still hold the connector of the last context.
    free_char_ptr(&curname);
    vbuf_freeptr(&promptbuf);
    client_exit(fb);
    // Cleared so nothing uses the socket after client_exit.
    fb = nullptr;
    return finish(0);
}
