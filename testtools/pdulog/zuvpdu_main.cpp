#include "util.h"
#include "zuvpdu.h"

int main(int argc, char **argv)
{
    program_start("zuvpdu", 1);
    int status = zuvpdu::zuvpdu_main(argc, argv);
    // Lines that never reached standard output fail the run as a read does.
    return close_stdout_status("zuvpdu", status, 1);
}
