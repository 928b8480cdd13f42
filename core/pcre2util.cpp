/*
 * Scope-exit release helpers for PCRE2 objects: each frees what the pointer holds, skips NULL, and
 * clears the pointer.
 */
#include "pcre2util.h"

void matcher_free_match_data_ptr(pcre2_match_data **match_data)
{
    if (match_data == nullptr || *match_data == nullptr)
        return;
    pcre2_match_data_free(*match_data);
    *match_data = nullptr;
}

void matcher_pcre2_code_free_ptr(pcre2_code **code)
{
    if (code == nullptr || *code == nullptr)
        return;
    pcre2_code_free(*code);
    *code = nullptr;
}
