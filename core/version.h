// Release identity and the version banner.
#pragma once

#include "slice.h"

#define ZUV_PRODUCTNAME "ZUVANTA"
#define ZUV_RELEASE     "8.1.5"

extern const char p4build[];
extern const char version_builddate[];

slice_t version_getos();
// buf is a caller array of 256 bytes; returns relno.build/date as a slice over it.
slice_t version_get(char *buf, const char *relno);
void version_info2(const char *productname, const char *relno);
void version_info();
