// CIMD2 incoming operations: reading one operation off a connection and
// dispatching it.
#include "cimd2type.h"
#include "connectorthread.h"

int cimd2_readop(connectorthread_t *, const deadline_t *) { return -1; }
