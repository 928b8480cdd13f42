// The message id rewritten for the SMPP peer, and the UCP-to-SMPP status
// map read from a file over the built-in pairs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "ctwire.h"
#include "smpp-drv.h"
#include "tcdriver.h"
#include "testutil.h"

namespace {

// The slice points into `s`, so `s` must outlive every use of the slice.
slice_t slice_of(const std::string &s) { return slice_t{static_cast<uint32_t>(s.size()), s.data()}; }

// Each call starts on a buffer holding "stale", and the expected output never contains it, so
// printing replaces the buffer's contents. Hex output is upper case from the numeric id. In
// decimal the output equals the text given, and a null text gives an empty result.
TEST(SmppPrintId, DecimalTextOrUpperCaseHex)
{
    const struct {
        int64_t id;
        const char *text;
        int hex;
        const char *want;
    } cases[] = {
        {255, "255", 0, "255"},
        {255, "255", 1, "FF"},
        {0, "0", 1, "0"},
        {0xABCDEF0123LL, "737894400291", 1, "ABCDEF0123"},
        {0xABCDEF0123LL, "737894400291", 0, "737894400291"},
        {INT64_MAX, "9223372036854775807", 1, "7FFFFFFFFFFFFFFF"},
        {7, nullptr, 0, ""},
    };
    for (const auto &c : cases) {
        Buf out;
        vbuf_append(&out.v, "stale");
        smpp_print_id(&out.v, c.id, c.text, c.hex);
        EXPECT_EQ(out.str(), c.want) << c.id << " hex " << c.hex;
    }
}

TEST(SmppUpdateId, FlagsDecideWhetherAndHow)
{
    // Incoming connector's flags2 0x800 or the outgoing connector's flags2
    // 0x100000 rewrite MESSAGEIDIN; the incoming connector's flags 0x400000
    // asks for hexadecimal.
    const struct {
        int in_flags, in_flags2, out_flags2;
        const char *want;
    } cases[] = {
        {0, 0, 0, "orig"},
        {0x400000, 0, 0, "orig"},
        {0, 0x800, 0, "48879"},
        {0, 0, 0x100000, "48879"},
        {0, 0x800, 0x100000, "48879"},
        {0x400000, 0x800, 0, "BEEF"},
        {0x400000, 0, 0x100000, "BEEF"},
        {0, 0x7FF, 0xFFFFF, "orig"},  // neighbouring bits do nothing
    };
    for (const auto &c : cases) {
        CtWire in;
        CtWire out;
        in.c->flags = c.in_flags;
        in.c->flags2 = c.in_flags2;
        out.c->flags2 = c.out_flags2;
        // The outgoing connector's hex flag has no say.
        out.c->flags = 0x400000;
        QE *qe = qe_create();
        // 48879 is 0xBEEF, so the hex cases expect "BEEF" and the decimal ones the id unchanged.
        qe_option_replace(qe, HUX_KEY_ID, "48879");
        qe_option_add(qe, HUX_KEY_MESSAGEIDIN, "orig");
        smpp_update_id(in.cc, out.c, qe);
        EXPECT_STREQ(qe_option_get(qe, HUX_KEY_MESSAGEIDIN), c.want)
            << std::hex << c.in_flags << " " << c.in_flags2 << " " << c.out_flags2;
        qe_free0(qe);
    }
}

TEST(SmppUpdateId, AddsTheIdWhenAbsentAndToleratesMissingParts)
{
    CtWire in;
    in.c->flags2 = 0x800;
    QE *qe = qe_create();
    qe_option_replace(qe, HUX_KEY_ID, "12");
    // With no MESSAGEIDIN present, the rewrite adds it. The outgoing connector may be null.
    smpp_update_id(in.cc, nullptr, qe);
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_MESSAGEIDIN), "12");
    // A null queue entry is accepted and changes nothing.
    smpp_update_id(in.cc, nullptr, nullptr);
    // Without an incoming connection only the outgoing flag counts.
    CtWire out;
    out.c->flags2 = 0x100000;
    qe_option_replace(qe, HUX_KEY_ID, "13");
    smpp_update_id(nullptr, out.c, qe);
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_MESSAGEIDIN), "13");
    qe_free0(qe);
}

TEST(SmppUpdateId, InstalledAsTheConnectorsHook)
{
    CtWire w;
    smpp_func_setup(w.c);
    // smpp_func_setup installs smpp_update_id as the connector's update_id hook.
    EXPECT_EQ(w.c->func_update_id, smpp_update_id);
    connector_clear(w.c, 0);
}

// Each test gets its own temporary directory from mkdtemp, removed again in TearDown. `get`
// returns -1 for a code that has no entry in the map.
class SmppMapFile : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/smpp_map_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string file(const std::string &text)
    {
        auto path = dir / "ucp2smpp.map";
        write_file(path, text);
        return path.string();
    }
    static int get(const connector_t *c, int key) { return map_get(static_cast<map_t *>(c->ucp_to_smpp_map), key, -1); }
};

TEST_F(SmppMapFile, FilePairsGoOverTheBuiltInOnes)
{
    CtWire w;
    smpp_func_setup(w.c);
    // Comment lines, blank lines and trailing "#" comments are skipped. 24 gets a new value and
    // 200 and 104 are added, while the built-in pairs 1, 23 and 38 stay as they were. 39 has no
    // entry, so get returns -1.
    std::string path = file("# ucp ec -> smpp status\n24 88\n\n200 69   # new\n104 21\n");
    EXPECT_EQ(smpp_read_ucp_to_smpp_map(w.c, slice_of(path)), 0);
    const struct {
        int ucp, smpp;
    } want[] = {{24, 88}, {200, 69}, {104, 21}, {1, 8}, {23, 21}, {38, 255}, {39, -1}};
    for (const auto &p : want)
        EXPECT_EQ(get(w.c, p.ucp), p.smpp) << p.ucp;
    // Clearing the connector frees the map and leaves a null pointer behind.
    connector_clear(w.c, 0);
    EXPECT_EQ(w.c->ucp_to_smpp_map, nullptr);
}

TEST_F(SmppMapFile, BuiltInPairsMadeFirstWhenTheConnectorHasNone)
{
    CtWire w;
    ASSERT_EQ(w.c->ucp_to_smpp_map, nullptr);
    // The map is still null here, so reading builds the built-in pairs first. 5 is then set from
    // the file, while 6 keeps its built-in value 11.
    EXPECT_EQ(smpp_read_ucp_to_smpp_map(w.c, slice_of(file("5 99\n"))), 0);
    EXPECT_EQ(get(w.c, 5), 99);
    EXPECT_EQ(get(w.c, 6), 11);
    smpp_cleanup_connector(w.c);
}

// The map goes with the connector whatever protocol the connector speaks.
TEST(SmppMapClear, FreedWithAConnectorOfAnyProtocol)
{
    // populate_ucp_to_smpp_map works on a connector of any protocol, and connector_clear releases
    // the map for each one.
    for (protocol_t p : {PROTOCOL_SMPP, PROTOCOL_UCP, PROTOCOL_CIMD2, PROTOCOL_HUX}) {
        CtWire w(p);
        populate_ucp_to_smpp_map(w.c);
        ASSERT_NE(w.c->ucp_to_smpp_map, nullptr) << p;
        connector_clear(w.c, 0);
        EXPECT_EQ(w.c->ucp_to_smpp_map, nullptr) << p;
    }
}

TEST_F(SmppMapFile, FailuresLeaveWhatWasRead)
{
    CtWire w;
    smpp_func_setup(w.c);
    // A missing file changes nothing.
    EXPECT_EQ(smpp_read_ucp_to_smpp_map(w.c, slice_of((dir / "absent").string())), -1);
    EXPECT_EQ(get(w.c, 1), 8);
    // A bad line stops the reading; the lines before it stay.
    testing::internal::CaptureStderr();
    // Row 1 is applied before row 2 fails, so 1 becomes 9. Row 3 is never read, so 2 keeps its
    // built-in 255.
    EXPECT_EQ(smpp_read_ucp_to_smpp_map(w.c, slice_of(file("1 9\nnot a pair\n2 7\n"))), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Parse failed on row 2"), std::string::npos) << err;
    EXPECT_EQ(get(w.c, 1), 9);
    EXPECT_EQ(get(w.c, 2), 255);
    // A null connector fails with -1 before any of the file is applied.
    EXPECT_EQ(smpp_read_ucp_to_smpp_map(nullptr, slice_of(file("1 9\n"))), -1);
    connector_clear(w.c, 0);
}

}  // namespace
