// TLS layer without sessions: version names, contexts, random numbers and
// digests.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "ssl_fixture.h"

#include <cstdlib>
#include <openssl/rand.h>

namespace tlstest {
namespace {

// Adds nothing to TlsTest; it exists to group the layer tests under their own name.
class SslLayer : public TlsTest {};

// Only the exact spellings listed are known: SSL3/SSLv3 map to 768 up through TLS1_3/TLSv1.3 at
// 772, and plain TLS or TLS1 mean 769. Other letter case, surrounding blanks, unknown versions,
// the empty string and NULL all give 0.
TEST_F(SslLayer, VersionNames)
{
    const struct {
        const char *name;
        int version;
    } cases[] = {
        {"SSL3", 768},    {"SSLv3", 768},   {"TLS", 769},    {"TLS1", 769},    {"TLSv1", 769},
        {"TLS1_1", 770},  {"TLSv1.1", 770}, {"TLS1_2", 771}, {"TLSv1.2", 771}, {"TLS1_3", 772},
        {"TLSv1.3", 772}, {"tlsv1.2", 0},   {"TLSV1.2", 0},  {"", 0},          {nullptr, 0},
        {"TLSv1.2 ", 0},  {" TLSv1.2", 0},  {"TLSv1.4", 0},  {"TLSv1.", 0},    {"SSLv2", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ssl_version_by_name(c.name), c.version) << (c.name ? c.name : "NULL");
}

// Names below 771 are still returned as their number but log a warning that quotes the spelling
// used. 771 and above, and unknown names, log nothing.
TEST_F(SslLayer, VersionsBelowTls12AreStoredWithAWarning)
{
    const struct {
        const char *name;
        int version;
        bool warned;
    } cases[] = {{"SSLv3", 768, true},    {"TLS", 769, true},     {"TLSv1.1", 770, true}, {"TLS1_1", 770, true},
                 {"TLSv1.2", 771, false}, {"TLS1_3", 772, false}, {"bogus", 0, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(ssl_version_by_name(c.name), c.version) << c.name;
        // captured() restarts the capture, so each case sees only the lines it caused.
        auto lines = captured();
        EXPECT_EQ(count_captured(lines, std::string("`") + c.name + "' is older than TLSv1.2"), c.warned ? 1 : 0)
            << c.name;
        if (!c.warned) {
            EXPECT_TRUE(lines.empty()) << c.name << ": " << (lines.empty() ? "" : lines[0]);
        }
    }
    // Logged as a warning, not as an error.
    EXPECT_NE(general_log().find("WARNING  ssl_version_by_name: protocol version `SSLv3' is older"), std::string::npos)
        << general_log();
}

// ---- contexts ----

struct init_case_t {
    // label names the generated test and is all PrintTo shows; ok says whether ssl_init should
    // return a context.
    const char *label;
    const char *keyfile;  // a fixture's name, or relative to the home directory when it starts with "home:"
    const char *password;
    const char *cafile;  // likewise; "" = none
    bool ok;
    const char *message;  // a captured line containing this (with the resolved path), when given
};
void PrintTo(const init_case_t &c, std::ostream *os) { *os << c.label; }

class SslInit : public SslLayer, public ::testing::WithParamInterface<init_case_t> {
protected:
    // An empty name stays empty, meaning no file. "home:" is stripped to leave a relative path
    // that ssl_init is expected to read below the home directory. Any other name is a fixture
    // file.
    std::string resolve(const char *name)
    {
        std::string n = name;
        if (n.empty())
            return n;
        if (n.rfind("home:", 0) == 0)
            return n.substr(5);
        return fix(name);
    }
};

TEST_P(SslInit, Cases)
{
    const init_case_t &c = GetParam();
    // Relative names are read below the home directory.
    fs::create_directories(fs::path(home) / "certs");
    // These copies are what the RelativePaths case finds; RelativeMissing names a file left out on
    // purpose.
    fs::copy_file(fix("server.pem"), fs::path(home) / "certs" / "gw.pem");
    fs::copy_file(fix("ca.pem"), fs::path(home) / "certs" / "ca.pem");

    std::string keyfile = resolve(c.keyfile), cafile = resolve(c.cafile);
    sslinfo_t *info = ssl_init(keyfile.c_str(), c.password, cafile.c_str(), 0);
    auto lines = captured();
    EXPECT_EQ(info != nullptr, c.ok);
    if (c.message != nullptr) {
        // A message mentioning verify_locations concerns the CA file, any other the key file. A
        // relative path is prefixed with home because the log shows it resolved.
        std::string path = std::string(c.message).find("verify_locations") != std::string::npos ? cafile : keyfile;
        if (!path.empty() && path[0] != '/')
            path = home + "/" + path;
        std::string want = std::string("ssl_use_keyfile: ") + c.message + path;
        EXPECT_EQ(count_captured(lines, want), 1) << want << "\nfirst line: " << (lines.empty() ? "" : lines[0]);
        // The library's own reason follows a failed load; a file that is not
        // there gives the one line.
        if (path == keyfile || path == home + "/" + keyfile) {
            EXPECT_GE(lines.size(), 2u);
        } else {
            EXPECT_EQ(lines.size(), 1u);
        }
    } else {
        EXPECT_TRUE(lines.empty()) << lines[0];
    }
    if (std::string(c.label) == "KeyOfAnotherCertificate") {
        EXPECT_EQ(count_captured(lines, "key values mismatch"), 1);
    }
    // On success the resolved CA path is kept in caname, and current holds that file's
    // modification time.
    if (info != nullptr && !cafile.empty()) {
        std::string want = cafile[0] == '/' ? cafile : home + "/" + cafile;
        EXPECT_EQ(std::string(vbuf_tostring(&info->caname)), want);
        struct stat st;
        ASSERT_EQ(stat(want.c_str(), &st), 0);
        EXPECT_EQ(info->current, st.st_mtime);
    }
    // The _ptr variant frees the context and sets the caller's pointer to NULL.
    sslinfo_free_p(&info);
    EXPECT_EQ(info, nullptr);
}

// mismatch.pem pairs the server certificate with the client's key. WrongPassword differs from the
// right one by its last character only. NoPassword must fail rather than ask for a password.
INSTANTIATE_TEST_SUITE_P(
    Table, SslInit,
    ::testing::Values(
        init_case_t{"NoKeyNoCa", "", nullptr, "", true, nullptr},
        init_case_t{"NoKeyWithCa", "", nullptr, "ca.pem", true, nullptr},
        init_case_t{"NoKeyMissingCa", "", nullptr, "missing-ca.pem", false, "SSL_CTX_load_verify_locations `"},
        init_case_t{"KeyMissingCa", "server.pem", nullptr, "missing-ca.pem", false, "SSL_CTX_load_verify_locations `"},
        init_case_t{"PlainKey", "server.pem", nullptr, "", true, nullptr},
        init_case_t{"CaBundle", "server.pem", nullptr, "bundle.pem", true, nullptr},
        init_case_t{"EmptyKeyFile", "empty.pem", nullptr, "", false, "Read cert failed "},
        init_case_t{"MissingKeyFile", "no-such.pem", nullptr, "", false, "Read cert failed "},
        init_case_t{"RightPassword", "server_enc.pem", fixtures_t::PASSWORD, "", true, nullptr},
        init_case_t{"WrongPassword", "server_enc.pem", "s3cret pas", "", false,
                    "Could not read the private key from file `"},
        // Never a prompt on a terminal.
        init_case_t{"NoPassword", "server_enc.pem", nullptr, "", false, "Could not read the private key from file `"},
        // The library refuses the key already when it is loaded.
        init_case_t{"KeyOfAnotherCertificate", "mismatch.pem", nullptr, "", false,
                    "Could not read the private key from file `"},
        init_case_t{"RelativePaths", "home:certs/gw.pem", nullptr, "home:certs/ca.pem", true, nullptr},
        init_case_t{"RelativeMissing", "home:certs/none.pem", nullptr, "", false, "Read cert failed "}),
    [](const ::testing::TestParamInfo<init_case_t> &info) { return std::string(info.param.label); });

TEST_F(SslLayer, PasswordNeverLogged)
{
    // Raising the level to debug and logging to stdout makes the password callback's trace lines
    // visible. The checks use "s3cret" so that even part of the password in the output would be
    // caught.
    thread_loglevel = LOG_LEVEL_DEBUG2;
    debug_enabled = 1;
    logstdout = 1;
    testing::internal::CaptureStdout();
    sslinfo_t *good = ssl_init(fix("server_enc.pem").c_str(), fixtures_t::PASSWORD, "", 0);
    sslinfo_t *bad = ssl_init(fix("server_enc.pem").c_str(), "wrong one", "", 0);
    std::string out = testing::internal::GetCapturedStdout();
    logstdout = 0;
    debug_enabled = 0;
    thread_loglevel = LOG_LEVEL_INFO;
    EXPECT_NE(good, nullptr);
    EXPECT_EQ(bad, nullptr);
    EXPECT_NE(out.find("ssl_pempasswdcb: enter"), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    EXPECT_EQ(out.find("wrong one"), std::string::npos) << out;
    sslinfo_free(good);
}

TEST_F(SslLayer, FreeAcceptsNull)
{
    sslinfo_free(nullptr);
    sslinfo_free_p(nullptr);
    sslinfo_t *none = nullptr;
    sslinfo_free_p(&none);
    // With a NULL context ssl_new returns NULL; the other calls give 0 or do nothing.
    EXPECT_EQ(ssl_new(nullptr, 0, 1, "localhost", nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ssl_get_peer_cert(nullptr, nullptr), 0);
    EXPECT_EQ(ssl_pending(nullptr), 0);
    ssl_destroy(nullptr);
}

// ---- random numbers and digests ----

// A random source that fails, and counts what is added to it.
struct failing_rand_t {
    // Static so the calls recorded stay readable after the object that installed the method is
    // gone.
    static inline std::vector<std::pair<int, double>> adds;
    static int bytes(unsigned char *, int) { return 0; }
    static int add(const void *, int num, double entropy)
    {
        adds.emplace_back(num, entropy);
        return 1;
    }
    static int seed(const void *buf, int num) { return add(buf, num, num); }
    static int status() { return 0; }
    // The RAND_METHOD slots in order are seed, bytes, cleanup, add, pseudorand and status. Random
    // bytes always fail, status reports the generator as not ready, and seeding is recorded as an
    // add counting its length as entropy.
    RAND_METHOD method = {seed, bytes, nullptr, add, bytes, status};

    failing_rand_t()
    {
        adds.clear();
        // The method is installed process-wide; the destructor puts back the default, so the
        // failing source lasts only for the object's scope.
        RAND_set_rand_method(&method);
    }
    ~failing_rand_t() { RAND_set_rand_method(RAND_OpenSSL()); }
};

TEST_F(SslLayer, RandomWithoutTheLibraryUsesGetrandomNotRandom)
{
    // Seeding with 4711 and taking one value records where the C library's sequence starts. After
    // reseeding, the same value on the next call shows that ssl_random drew nothing from random().
    srandom(4711);
    long first = random();
    srandom(4711);
    long a, b;
    {
        failing_rand_t failing;
        a = ssl_random();
        b = ssl_random();
    }
    // The C library's sequence was not touched.
    EXPECT_EQ(random(), first);
    // With RAND_bytes failing, ssl_random still returns two different values and logs one error
    // for each call.
    EXPECT_NE(a, b);
    auto lines = captured();
    EXPECT_EQ(count_captured(lines, "ssl_random: RAND_bytes failed"), 2);
    EXPECT_NE(general_log().find("ERROR    ssl_random: RAND_bytes failed"), std::string::npos) << general_log();
}

TEST_F(SslLayer, RandomFromTheLibrary)
{
    srandom(4711);
    long first = random();
    srandom(4711);
    long values[4];
    for (long &v : values)
        v = ssl_random();
    EXPECT_EQ(random(), first);
    // With the library working, four values are not all equal and nothing is logged.
    EXPECT_FALSE(values[0] == values[1] && values[1] == values[2] && values[2] == values[3]);
    EXPECT_TRUE(captured().empty());

    unsigned char buf[64] = {};
    EXPECT_EQ(ssl_random_bytes(buf, sizeof buf), 1);
    EXPECT_NE(std::string(reinterpret_cast<char *>(buf), sizeof buf), std::string(sizeof buf, '\0'));
    // A null buffer gets 0, while a filled buffer gets 1.
    EXPECT_EQ(ssl_random_bytes(nullptr, 8), 0);
}

TEST_F(SslLayer, SeedClaimsNoEntropyForPidAndTime)
{
    {
        failing_rand_t failing;
        // The checks below run after the failing method is removed, which works because adds is
        // static.
        ssl_seed();
    }
    // The two system log files do not exist here; what was added is the
    // process id (4 bytes) and the time of day (16 bytes), neither counted.
    ASSERT_EQ(failing_rand_t::adds.size(), 2u);
    EXPECT_EQ(failing_rand_t::adds[0].first, 4);
    EXPECT_EQ(failing_rand_t::adds[0].second, 0.0);
    EXPECT_EQ(failing_rand_t::adds[1].first, 16);
    EXPECT_EQ(failing_rand_t::adds[1].second, 0.0);
    EXPECT_EQ(count_captured(captured(), "ssl_seed: Entropy is missing..."), 1);

    // A healthy generator is left alone.
    failing_rand_t::adds.clear();
    ssl_seed();
    EXPECT_TRUE(failing_rand_t::adds.empty());
    // With the default generator back in place, ssl_seed logs nothing.
    EXPECT_TRUE(captured().empty());
}

TEST_F(SslLayer, Sha256)
{
    const struct {
        std::string in;
        const char *hex;
    } cases[] = {
        {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {std::string("a\0b", 3), nullptr},  // bytes after a NUL count: compared with the openssl command
    };
    for (const auto &c : cases) {
        unsigned char digest[32];
        ssl_sha256_digest(c.in.data(), c.in.size(), digest);
        Buf hex;
        vbuf_appendhex2(&hex.v, digest, 32);
        if (c.hex == nullptr) {
            std::string file = home + "/nul.bin";
            write_file(file, c.in);
            std::string out = sh("openssl dgst -sha256 -r '" + file + "'");
            // `openssl dgst -r` starts its line with 64 lowercase hex digits; they are upper-cased
            // to match vbuf_appendhex2's output.
            std::string want = out.substr(0, 64);
            for (char &ch : want)
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(hex.str(), want);
        } else {
            EXPECT_EQ(hex.str(), c.hex) << c.in;
        }
    }
}

}  // namespace
}  // namespace tlstest
