#include "zuvpdu.h"

int main(int argc, char **argv) { return zuvpdu::zuvpdu_main(argc, argv); }
