#include "util.h"
#include "zuvlfa.h"

int main(int argc, char **argv)
{
    program_start("zuvlfa", 1);
    int status = zuvlfa::zuvlfa_main(argc, argv);
    // A report that never reached standard output fails the run as a read does.
    return close_stdout_status("zuvlfa", status, 1);
}
