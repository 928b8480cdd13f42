// Identity of this installation among the gateway's nodes.
#pragma once

struct dynconf3_t;

// The node number; a single installation is node 0.
int get_nodeid(const dynconf3_t *dc3);
