// One environment entry through the override reader.
#include <cstdint>
#include <string>

#include "dynconf_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    dynconf_fuzz_init();
    // An environment entry is a C string, usually with the prefix.
    std::string entry = "ZUV_" + std::string(reinterpret_cast<const char *>(data), size);
    dynconf3_t *conf = dc3_create();
    dc3_load_env_entry(conf, entry.c_str());
    dc3_load_env_entry(conf, entry.c_str() + 4);
    dynconf3_discard(conf);
    return 0;
}
