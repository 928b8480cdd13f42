// The double's answers to hooks that only the CIMD2 tests program.
#include "serverhooks.h"
#include "testhooks.h"

int connector_get_vp(const connector_t *, const QE *) { return testhooks::state().cimd2_vp; }
