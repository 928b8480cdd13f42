#include "zuvlfa.h"

int main(int argc, char **argv) { return zuvlfa::zuvlfa_main(argc, argv); }
