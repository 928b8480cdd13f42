// Feeds fuzz input as "client.cfg" through the client's reader and compares
// the settings it keeps with a plain model of the format.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "client.h"
#include "zuvdir.h"

// The reader's module also holds the start-up, which calls the program's
// parser; this target never starts a session.
int get_options(int, char **) { return 0; }

namespace {

// Creates one temporary directory per process on first call and reuses it after that.
std::string &home()
{
    static std::string dir = [] {
        // Memory-backed when available: every run writes the file anew.
        char tmpl[] = "/dev/shm/clientcfg_fuzz.XXXXXX";
        char fallback[] = "/tmp/clientcfg_fuzz.XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            return std::string(tmpl);
        if (mkdtemp(fallback) == nullptr)
            abort();
        return std::string(fallback);
    }();
    // Registers the exit cleanup only once; the handler calls home() again, by which time dir is
    // already set.
    static bool cleanup = [] {
        atexit([] {
            unlink((home() + "/client.cfg").c_str());
            rmdir(home().c_str());
        });
        return true;
    }();
    (void)cleanup;
    return dir;
}

// An empty optional means the key never appeared in the file.
struct Model {
    std::optional<std::string> host, port, user, password;
};

// Applies the line rules the target expects the reader to keep. Lines shorter than three
// characters, lines starting with # and lines without '=' are skipped, and a later key overrides
// an earlier one; for example "HOST=a\nHOST=b" gives host "b".
Model model_of(std::string_view data)
{
    Model m;
    while (!data.empty()) {
        size_t nl = data.find('\n');
        std::string_view line = data.substr(0, nl);
        // A last line without a trailing newline is still processed.
        data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
        if (line.size() < 3 || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, eq);
        std::string value(line.substr(eq + 1));
        if (key == "HOST")
            m.host = value;
        else if (key == "PORT")
            m.port = value;
        else if (key == "USERNAME")
            m.user = value.substr(0, value.find('\0'));  // kept as a C string
        else if (key == "PASSWORD")
            m.password = value.substr(0, value.find('\0'));
    }
    return m;
}

void check_text(const vbuf_t &v, const std::optional<std::string> &want)
{
    // An empty buffer is read as "" so ptr is never used when len is zero, and an absent key must
    // leave the text empty.
    std::string got(v.len ? v.ptr : "", v.len);
    if (got != want.value_or(""))
        abort();
}

void check_cstr(const char *s, const std::optional<std::string> &want)
{
    // The reader must leave the pointer null exactly when the key is absent.
    if ((s == nullptr) != !want.has_value())
        abort();
    if (s != nullptr && *want != s)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = home() + "/client.cfg";
    FILE *fp = fopen(path.c_str(), "w");
    if (fp == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, fp) != size)
        abort();
    fclose(fp);

    // Points zuvdir at the directory so the reader finds client.cfg there; the string is static,
    // so the pointer stays valid.
    zuvdir = home().data();
    if (client_config_read() != 0)
        abort();
    Model m = model_of(std::string_view(reinterpret_cast<const char *>(data), size));
    check_text(client_host, m.host);
    check_text(client_port, m.port);
    check_cstr(client_username, m.user);
    check_cstr(client_password, m.password);

    // Resets every global the reader fills, so a key missing from the next input is not hidden by
    // this run's value.
    zuvdir = nullptr;
    free(client_username);
    client_username = nullptr;
    free(client_password);
    client_password = nullptr;
    vbuf_freeptr(&client_host);
    // vbuf_init0 after vbuf_freeptr makes the buffer ready for the next read.
    vbuf_init0(&client_host);
    vbuf_freeptr(&client_port);
    vbuf_init0(&client_port);
    return 0;
}
