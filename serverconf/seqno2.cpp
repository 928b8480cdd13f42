/*
 * Always returns node 0 and never reads the configuration argument.
 */
#include "seqno2.h"

int get_nodeid(const dynconf3_t *) { return 0; }
