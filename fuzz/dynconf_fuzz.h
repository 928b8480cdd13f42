// Set-up shared by the configuration reader's fuzz targets: the module, once,
// with a home directory that does not exist, so relative paths never open.
#pragma once

#include "dynconf3.h"
#include "zuvdir.h"

inline void dynconf_fuzz_init()
{
    static bool ready = [] {
        static char home[] = "/nonexistent-zuv-home";
        zuvdir = home;
        dynconf3_init();
        return true;
    }();
    (void)ready;
}
