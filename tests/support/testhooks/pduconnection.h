// A test fixture for PDU lines: connection (smsc,1) of a connector "smsc",
// its lines captured with the gate open for the text line.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "connector.h"
#include "pdulines.h"
#include "pdulog.h"

namespace testhooks {

// Connection (smsc,1) and its captured lines, for fixtures that have a base
// of their own.
struct pdu_connection_t {
    std::unique_ptr<pdulines_t> pdulog;
    connector_t *c = nullptr;
    connectorchild_t *cc = nullptr;

    void open_connection()
    {
        pdulog = std::make_unique<pdulines_t>(PDULOG_LINE);
        c = connector_create(slice_t{4, "smsc"});
        cc = connectorchild_create(c, 1);
    }
    void close_connection()
    {
        connectorchild_destroy(cc);
        connector_free(c);
        pdulog.reset();
    }
};

struct PduConnection : ::testing::Test, pdu_connection_t {
    void SetUp() override { open_connection(); }
    void TearDown() override { close_connection(); }
};

}  // namespace testhooks
