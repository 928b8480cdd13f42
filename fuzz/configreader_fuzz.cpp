// Feeds fuzz input as a configuration file through the line reader, with and
// without comment cutting, and checks what the callback receives.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configreader.h"
#include "zuvdir.h"

namespace {

// Carries one read's settings into the callback: keep_hash says whether '#' may reach it, and
// last_row is the previous row, starting at 0 so that the first row must be at least 1.
struct Check {
    int keep_hash;
    int last_row;
};

int check_line(void *config, vbuf_t *line, int row)
{
    auto *check = static_cast<Check *>(config);
    // Each line handed over must be non-empty and have a NUL at ptr[len], so empty lines are never
    // delivered.
    if (line->len == 0 || line->ptr[line->len] != 0)
        abort();
    // Trailing whitespace must already be stripped.
    if (isspace(static_cast<unsigned char>(line->ptr[line->len - 1])))
        abort();
    if (!check->keep_hash && memchr(line->ptr, '#', line->len))
        abort();
    // Row numbers must strictly increase within one read.
    if (row <= check->last_row)
        abort();
    check->last_row = row;
    // Stop now and then so the failure path runs too.
    return line->ptr[0] == '!' ? 1 : 0;
}

std::string &home()
{
    // The directory is created once per process, and every run reuses the same path.
    static std::string dir = [] {
        char tmpl[] = "/tmp/configreader_fuzz.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            abort();
        return std::string(tmpl);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The reader gets only the bare name at 114, so the file is written under this directory.
    zuvdir = home().data();
    const std::string path = home() + "/fuzz.cfg";
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr)
        abort();
    if (size && fwrite(data, 1, size, fp) != size)
        abort();
    fclose(fp);

    const slice_t name{8, "fuzz.cfg"};
    // Each input is read twice: with flags 0, where no '#' may reach the callback, and with
    // comments kept.
    for (int flags : {0, CONFIG_READER_KEEP_HASH}) {
        config_reader_t reader{};
        config_reader_init_with_row(&reader, check_line, flags);
        Check check{flags & CONFIG_READER_KEEP_HASH, 0};
        const int rc = config_reader_read(&reader, name, &check);
        // A result of 1 comes from the callback stopping on a '!' line.
        if (rc != 0 && rc != 1)
            abort();
    }
    unlink(path.c_str());
    return 0;
}
