// What a handler of a received request gives back to its dispatcher.
#pragma once

struct QE;

struct connectorresp_t {
    int delayed;   // non-zero: the server sends the answer later
    QE *qe;        // the queue entry made from an incoming message, or NULL
    void *respop;  // the protocol's response record
};
