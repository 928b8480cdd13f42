// The engines that zuvsend registers with the client session, for tests
// that start a session over UCP, CIMD2 or SMPP.
#pragma once

void register_client_engines();
