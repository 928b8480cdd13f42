// PCRE2 in its 8-bit code-unit form, as every pattern user of the library
// sees it, plus the clean-up helpers for scope-exit release.
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

// Free the match data held in *match_data and set the pointer to NULL.
// A NULL pointer, or one holding NULL, is ignored.
void matcher_free_match_data_ptr(pcre2_match_data **match_data);

// Free the compiled pattern held in *code and set the pointer to NULL.
void matcher_pcre2_code_free_ptr(pcre2_code **code);
