// Keyword look-up, KEY_<number> included, in every section type's map.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dynconf_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    dynconf_fuzz_init();
    // c_str() cuts the key at its first NUL byte.
    std::string key(reinterpret_cast<const char *>(data), size);
    for (int no = 0; no < CONF_SECTION_COUNT; no++) {
        conf_name_t name = dc3_get_name(dc3_keyword_map(static_cast<conf_section_no_t>(no)), key.c_str());
        // The name must lie in 0..CONF_WHITELIST, and any name other than CONF_NO_NAME must have
        // an entry.
        if (name < 0 || name > CONF_WHITELIST || (name != CONF_NO_NAME && dc3_get_entry(name) == nullptr))
            abort();
    }
    return 0;
}
