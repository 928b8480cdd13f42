// A test fixture for PDU lines: connection (smsc,1) of a connector "smsc",
// its lines captured with the gate open for the text line.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "connector.h"
#include "pdulines.h"
#include "pdulog.h"

namespace testhooks {

struct PduConnection : ::testing::Test {
    std::unique_ptr<pdulines_t> log;
    connector_t *c = nullptr;
    connectorchild_t *cc = nullptr;

    void SetUp() override
    {
        log = std::make_unique<pdulines_t>(PDULOG_LINE);
        c = connector_create(slice_t{4, "smsc"});
        cc = connectorchild_create(c, 1);
    }
    void TearDown() override
    {
        connectorchild_destroy(cc);
        connector_free(c);
        log.reset();
    }
};

}  // namespace testhooks
