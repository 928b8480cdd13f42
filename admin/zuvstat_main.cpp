// zuvstat: prints one report about the gateway server and exits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "list.h"
#include "log.h"
#include "util.h"
#include "version.h"
#include "zuvdir.h"
#include "zuvstat.h"

namespace {

// The last step of every way out: output that never reached standard output
// fails a run that had not failed already.
int finish(int status) { return close_stdout_status("zuvstat", status, 1); }

// Prints the version, then the shared session options with the same 22-column description indent
// as the lines below, then this tool's own options.
void print_program_help()
{
    version_info();
    printf("Syntax:\nzuvstat [options]\n\n");
    printf("Options:\n");
    client_session_help(22);
    printf("--db                  Database connections\n");
    printf("--detailed|-x         Instance information (detailed)\n");
    printf("--plugin              Plugins\n");
    printf("--groups              Connector groups\n");
    printf("--wide                Wide display\n");
    printf("--entry|-e <name>     Show only the name connector or database profile\n");
    printf("--client|-c <name>    Show only connections by the given client\n");
}

// Frees any earlier value first, so an option given twice keeps only its last value and the first
// copy is not left allocated.
void replace_text(char **target, const char *value)
{
    free_char_ptr(target);
    *target = xstrdup(value);
}

}  // namespace

// Walks argv from index 1 and stops at the first argument that does not start with '-'. Returns
// that index (argc when every argument is an option), or -1 after an unknown option. Session
// options are tried first, so they take precedence over any same-spelled option below.
int get_options(int argc, char **argv)
{
    int i = 1;
    for (; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            break;
        auto is = [&](const char *one, const char *two = nullptr, const char *three = nullptr) {
            return client_option_is(arg, one, two, three);
        };
        // i is passed by address so the session handler can step past a value it consumes.
        if (client_session_option(arg, &i, argc, argv)) {
            continue;
        } else if (is("--debug", "-debug")) {
            xloglevel = LOG_LEVEL_DEBUG;
            logstdout = 1;
        } else if (is("--help", "-help", "-h")) {
            print_program_help();
            // Help ends the run at once; finish still turns a failed write of the help text into a
            // failing status.
            exit(finish(0));
        } else if (is("--detailed", "-x")) {
            detailed = 1;
        } else if (is("--db", "-db")) {
            db = 1;
        } else if (is("--plugin", "-plugin")) {
            plugin = 1;
        } else if (is("--groups", "-groups")) {
            groups = 1;
        } else if (is("--morvane", "-morvane")) {
            morvane = 1;
        } else if (is("--wide", "-w")) {
            wide = 1;
        } else if (is("--entry", "-e")) {
            // Runs before argv[++i], so a missing value is caught here instead of being read past
            // the end.
            checkarg(arg, i, argc);
            replace_text(&selected_entry, argv[++i]);
        } else if (is("--client", "-c")) {
            checkarg(arg, i, argc);
            replace_text(&selected_user, argv[++i]);
            // Instance lines are printed only when detailed, and the client filter applies to
            // instance lines, so naming a client also turns detail on.
            detailed = 1;
        } else if (is("--format", "-f")) {
            checkarg(arg, i, argc);
            // atoi yields 0 for non-numeric text, which the check below rejects like any value
            // other than 1 or 2.
            format = atoi(argv[++i]);
            if (format != 1 && format != 2) {
                printf("The --format option value must be 1 or 2.\n");
                exit(finish(1));
            }
        } else if (is("--nz")) {
            skip_inactive = 1;
        } else {
            fail_invalidoption("zuvstat", arg);
            return -1;
        }
    }
    return i;
}

// Logs on, sizes the name column, runs exactly one report and logs off; the exit status always
// passes through finish.
int main(int argc, char **argv)
{
    program_start("zuvstat", 1);
    list_add_registrar(LISTTYPE_LL, ll_register);

    // client_init reports failure as a negative number whose negation becomes the exit status,
    // e.g. -2 exits with 2. client_exit gets no socket here, and option strings already set are
    // freed.
    int r = client_init(argc, argv, &isadmin);
    if (r < 0) {
        client_exit(nullptr);
        free_char_ptr(&selected_entry);
        free_char_ptr(&selected_user);
        return finish(-r);
    }

    // Fits the name column to the terminal, leaving 66 columns for the others and holding the
    // result between 14 and 30. For example, 80 columns give 14, 90 give 24 and 120 give 30. With
    // --wide, or when the size is unknown, namewidth keeps its value.
    if (!wide) {
        int rows = 0, cols = 0;
        if (stty_getwinsize(&rows, &cols) == 0 && cols > 0) {
            namewidth = cols - 66;
            if (namewidth > 30)
                namewidth = 30;
            if (namewidth < 14)
                namewidth = 14;
        }
    }

    ZUVSocket *fb = fd_fb_get(client_cc->FD);
    // Only the first selected report runs, in the order database, plug-in, groups, geo-redundancy;
    // with none selected the connector report runs.
    if (db)
        generate_dbstats(fb);
    else if (plugin)
        generate_plugin_stats(fb);
    else if (groups)
        generate_group_stats(fb);
    else if (morvane)
        generate_morvane_stats(fb);
    else
        generate_stats(fb);

    // Output is flushed before logging off; then the option strings are freed.
    flush_stdout();
    client_exit(fb);
    free_char_ptr(&selected_entry);
    free_char_ptr(&selected_user);
    return finish(0);
}
