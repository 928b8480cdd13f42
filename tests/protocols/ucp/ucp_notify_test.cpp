// UCP notification texts (fixed sentences, default and configured templates)
// and the error tables: built-in rows, map files read and re-read, clean-up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "connector.h"
#include "log.h"
#include "pbuf.h"
#include "testutil.h"
#include "ucp-notify.h"
#include "zuvdir.h"

namespace fs = std::filesystem;

namespace {

// 2023-11-14 22:13:20 UTC
constexpr time_t kWhen = 1700000000;

// Decodes pairs of hex digits; an odd last digit is dropped because a pair needs i + 1 inside the
// string.
std::string unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A template piece as 'text':key, or null:key when it holds no text.
std::string piece_str(const acision_msgpart_t *p)
{
    return std::string(p->text != nullptr ? "'" + std::string(p->text) + "'" : "null") + ":" + std::to_string(p->key);
}

// All pieces of a parsed template in order, separated by single spaces; an empty template gives
// "".
std::string pieces(const pbuf_t *tpl)
{
    std::string out;
    for (int i = 0; i < pbuf_size(tpl); i++)
        out += (i ? " " : "") + piece_str(static_cast<const acision_msgpart_t *>(pbuf_getat(tpl, i)));
    return out;
}

// Each case gets its own temporary directory as zuvdir, a UTC zone and a fresh UCP connector with
// one child.
class UcpNotifyTest : public ::testing::Test {
protected:
    fs::path home;
    std::string home_str;
    SavedZone zone;
    connector_t *c = nullptr;
    connectorchild_t *cc = nullptr;

    void SetUp() override
    {
        char tmpl[] = "/tmp/ucpnotifyXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        home_str = home.string();
        zuvdir = home_str.data();
        SavedZone::set("UTC0");
        c = connector_create(slice_t{4, "smsc"});
        c->protocol = PROTOCOL_UCP;
        cc = connector_createchild(c);
    }

    // The connector is freed before the registry and the process-wide UCP tables, and zuvdir is
    // cleared before the directory is removed.
    void TearDown() override
    {
        connector_free(c);
        pbuf_free_ptr(&connectors);
        ucp_cleanup();
        logserver_free();
        zuvdir = nullptr;
        fs::remove_all(home);
    }

    void templates_on() { c->flags2 |= UCP_FLAGS2_DLR_TEMPLATES; }

    std::string file(const std::string &name, const std::string &text)
    {
        write_file(home / name, text);
        return (home / name).string();
    }

    // Builds a notification text for the child at kWhen, checks that its hex uses uppercase digits
    // only, and returns the decoded text.
    std::string format(hux_status_t status, int merr = 0, const char *src = "SRC1", const char *dst = "4912",
                       const char *ref = "0101")
    {
        Buf out;
        ucp_format_dlr_amsg(cc, &out.v, src, dst, ref, status, merr, kWhen);
        std::string hex = out.str();
        for (char ch : hex)
            EXPECT_FALSE(ch >= 'a' && ch <= 'f') << hex;
        return unhex(hex);
    }

    // The error text that append_mers writes for merr, through whatever maps are loaded at the
    // time.
    std::string mers(int merr)
    {
        Buf out;
        append_mers(cc, &out.v, merr);
        return out.str();
    }
};

TEST_F(UcpNotifyTest, FixedSentencesWithoutTemplateFlag)
{
    Buf out;
    // Without UCP_FLAGS2_DLR_TEMPLATES the raw output is uppercase hex of a fixed sentence,
    // compared here before any decoding.
    ucp_format_dlr_amsg(cc, &out.v, "SRC", "4912", "0101", HUX_STATUS_QUEUED, 0, kWhen);
    EXPECT_EQ(out.str(),
              "4D65737361676520666F7220343931322C2077697468206964656E74696669636174696F6E20303130312068617320"
              "6265656E206275666665726564");

    // Templates are built, but without the flag they are not used.
    ucp_init_acision_messages();  // templates exist but the flag is off
    // Only INPROCESS, QUEUED and RELAYED get the "has been buffered" sentence; every other status
    // from -1 to 12 gets "reached final status".
    for (int s = -1; s <= 12; s++) {
        bool buffered = s == HUX_STATUS_INPROCESS || s == HUX_STATUS_QUEUED || s == HUX_STATUS_RELAYED;
        EXPECT_EQ(format(static_cast<hux_status_t>(s)), std::string("Message for 4912, with identification 0101") +
                                                            (buffered ? " has been buffered" : " reached final status"))
            << s;
    }
}

TEST_F(UcpNotifyTest, DefaultTemplatesForEveryStatus)
{
    templates_on();
    ucp_init_acision_messages();
    const std::string head = "Message for 4912, with identification 0101";
    const std::string delivered = head + " has been delivered on 2023-11-14 at 22:13:20 (SRC1).";
    const std::string buffered = head + " has been buffered (SRC1).";
    const std::string deleted = head + " could not be delivered, because it has been deleted (SRC1).";
    // With merr 106 the failure sentence names "SC congestion" and the code.
    const std::string failed = head + " could not be delivered (SRC1), because SC congestion (code 106).";
    // The fixed keyword form, used when a status has no template: -1, 0, 12 and 99 here.
    const std::string fixed = "MOAD SRC1 MRAD 4912 MERR 106 MSCTS 0101 MADD4 2023-11-14 MADT2 22:13:20";
    struct {
        int status;
        std::string text;
    } cases[] = {
        {-1, fixed},  {0, fixed},     {1, delivered}, {2, buffered}, {3, failed},
        {4, deleted}, {5, failed},    {6, failed},    {7, failed},   {8, buffered},
        {9, failed},  {10, buffered}, {11, failed},   {12, fixed},   {99, fixed},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(format(static_cast<hux_status_t>(tc.status), 106), tc.text) << tc.status;

    // merr 65283 gives "VP exceeded" in the failure template for EXPIRED.
    EXPECT_EQ(format(HUX_STATUS_EXPIRED, 65283),
              head + " could not be delivered (SRC1), because VP exceeded (code 65283).");
    // UNKNOWN shares the FAILED template; 12 and -1 have none.
    EXPECT_EQ(ucp_get_acision_msg(cc, HUX_STATUS_UNKNOWN), ucp_get_acision_msg(cc, HUX_STATUS_FAILED));
    EXPECT_EQ(ucp_get_acision_msg(cc, static_cast<hux_status_t>(12)), nullptr);
    EXPECT_EQ(ucp_get_acision_msg(cc, static_cast<hux_status_t>(-1)), nullptr);
}

TEST_F(UcpNotifyTest, TemplatesNotBuiltGiveTheFixedForm)
{
    templates_on();
    // With the flag on and no templates built, the fixed form is used, and null addresses and
    // reference leave empty fields, hence the double spaces.
    EXPECT_EQ(format(HUX_STATUS_DELIVERED, 0, nullptr, nullptr, nullptr),
              "MOAD  MRAD  MERR 0 MSCTS  MADD4 2023-11-14 MADT2 22:13:20");
}

TEST_F(UcpNotifyTest, ConfiguredTemplateFillsEveryField)
{
    templates_on();
    ucp_init_acision_messages();
    // The DELIVERED slot is replaced with a template that uses every keyword once.
    pbuf_putat(acision_messages, HUX_STATUS_DELIVERED,
               acision_parse_msg("@MRAD<-@MOAD [@MERR/@MERS] @MSCTS on @MADD4 at @MADT2."));
    EXPECT_EQ(format(HUX_STATUS_DELIVERED, 191, "31600", "4912", "ABC"),
              "4912<-31600 [191/invalid response received] ABC on 2023-11-14 at 22:13:20.");
    // A template that ends inside its last keyword keeps it as text.
    pbuf_putat(acision_messages, HUX_STATUS_DELIVERED, acision_parse_msg("to @MRAD"));
    EXPECT_EQ(format(HUX_STATUS_DELIVERED), "to @MRAD");
}

TEST_F(UcpNotifyTest, ParsingTemplates)
{
    zuvdir = home_str.data();
    // The log server is set up and captured so the parse warnings can be compared line by line.
    logserver_alloc();
    log_capture();
    struct {
        const char *text;
        std::string pieces;
        std::vector<std::string> logged;
    } cases[] = {
        {"", "", {}},
        {"plain", "'plain':0", {}},
        {"Hi @MRAD.", "'Hi ':2 '.':0", {}},
        {"@MRAD", "'@MRAD':0", {}},
        {"x @MRAD", "'x @MRAD':0", {}},
        {"@MOAD@MRAD@MERR@MERS@MSCTS@MADD4@MADT2!", "null:1 null:2 null:3 null:4 null:5 null:6 null:7 '!':0", {}},
        // The "@" that ends an empty word starts the next keyword.
        {"@@MRAD.", "null:0 null:2 '.':0", {"acision_parse_msg: unknown keyword `'\n"}},
        {"@@MRAD", "null:0 '@MRAD':0", {"acision_parse_msg: unknown keyword `'\n"}},
        {"a@FOO b", "'a':0 ' b':0", {"acision_parse_msg: unknown keyword `FOO'\n"}},
        {"@moad.", "null:0 'moad.':0", {"acision_parse_msg: unknown keyword `'\n"}},
        {"@MSCTSX.", "null:0 '.':0", {"acision_parse_msg: unknown keyword `MSCTSX'\n"}},
        {"@MADD @MADT2 ", "null:0 ' ':7 ' ':0", {"acision_parse_msg: unknown keyword `MADD'\n"}},
        {"@ @", "null:0 ' @':0", {"acision_parse_msg: unknown keyword `'\n"}},
    };
    for (const auto &tc : cases) {
        pbuf_t *tpl = acision_parse_msg(tc.text);
        EXPECT_EQ(pieces(tpl), tc.pieces) << tc.text;
        EXPECT_EQ(captured_log_lines(), tc.logged) << tc.text;
        // The capture is restarted after each case so the next one sees only its own log lines.
        log_capture();
        pbuf_free(tpl);
    }
    // A null template text gives a null result.
    EXPECT_EQ(acision_parse_msg(nullptr), nullptr);
}

TEST_F(UcpNotifyTest, KeywordMatchAndPieces)
{
    // kwmatch is 1 only when the given length equals the keyword's length and that many characters
    // match: "MRADX" with 4 matches, with 5 it does not.
    EXPECT_EQ(kwmatch("MRAD", 4, "MRAD"), 1);
    EXPECT_EQ(kwmatch("MRADX", 4, "MRAD"), 1);
    EXPECT_EQ(kwmatch("MRA", 3, "MRAD"), 0);
    EXPECT_EQ(kwmatch("MRADX", 5, "MRAD"), 0);
    EXPECT_EQ(kwmatch("", 0, ""), 1);
    // The piece holds the first three characters; a length of 0 or -1 leaves its text null.
    acision_msgpart_t *p = acision_msgpart_create2("abcdef", 3, ACISION_MERR);
    EXPECT_EQ(piece_str(p), "'abc':3");
    acision_msgpart_free(p);
    p = acision_msgpart_create2("abc", 0, ACISION_MERS);
    EXPECT_EQ(piece_str(p), "null:4");
    acision_msgpart_free(p);
    p = acision_msgpart_create2("abc", -1, ACISION_NONE);
    EXPECT_EQ(p->text, nullptr);
    acision_msgpart_free(p);
    // Freeing a null piece is allowed.
    acision_msgpart_free(nullptr);
}

TEST_F(UcpNotifyTest, BuiltInMersTexts)
{
    struct {
        int merr;
        const char *text;
    } cases[] = {
        {0, "unknown"},
        {2, "Syntax error"},
        {190, "invalid response received"},
        {191, "invalid response received"},
        {65283, "VP exceeded"},
        {999, ""},
        {-1, ""},
        {242, "ESME has returned status 0x66 ESME_RX_T_APP N or other status code not mentioned in error 240 and 241"},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(mers(tc.merr), tc.text) << tc.merr;
}

TEST_F(UcpNotifyTest, MersFromFilesGlobalFirstThenConnector)
{
    // The process-wide map is searched before the connector's, and the built-in texts answer last,
    // as merr 6 shows; a "#" and what follows it on a row is not part of the text.
    std::string global = file("global.map", "2 global two\n");
    std::string own = file("own.map", "2 own two\n999 own 999 # comment\n");
    ucp_read_merr_to_mers_map(c, to_slice(own));
    EXPECT_EQ(mers(2), "own two");
    EXPECT_EQ(mers(999), "own 999");
    ucp_read_merr_to_mers_map(nullptr, to_slice(global));
    EXPECT_EQ(mers(2), "global two");
    EXPECT_EQ(mers(999), "own 999");
    EXPECT_EQ(mers(6), "AdC not valid");
}

TEST_F(UcpNotifyTest, MersFileReReadMissingAndMalformed)
{
    std::string first = file("first.map", "7 first\n");
    std::string second = file("second.map", "8 second\n");
    ucp_read_merr_to_mers_map(c, to_slice(first));
    // The old map pointer is kept only to check that the re-read builds a new one.
    auto *old = c->merr_to_mers_map;
    EXPECT_EQ(mers(7), "first");
    // Re-reading replaces the map (ASan would report the old one leaked).
    ucp_read_merr_to_mers_map(c, to_slice(second));
    EXPECT_NE(c->merr_to_mers_map, old);
    // merr 7 is gone after reading second.map, so the re-read is not a merge.
    EXPECT_EQ(mers(7), "");
    EXPECT_EQ(mers(8), "second");
    // An empty name keeps the map.
    ucp_read_merr_to_mers_map(c, slice_t{0, ""});
    EXPECT_EQ(mers(8), "second");
    // A missing file leaves a fresh empty map: the built-in texts answer.
    ucp_read_merr_to_mers_map(c, to_slice((home / "missing.map").string()));
    EXPECT_NE(c->merr_to_mers_map, nullptr);
    EXPECT_EQ(mers(8), "");
    EXPECT_EQ(mers(2), "Syntax error");
    // Rows before a malformed line stay; the rest of the file is not read.
    std::string bad = file("bad.map", "# comment\n\n10 ten\n-5 minus\n11 eleven\n");
    ucp_read_merr_to_mers_map(c, to_slice(bad));
    EXPECT_EQ(mers(10), "ten");
    EXPECT_EQ(mers(11), "");
}

TEST_F(UcpNotifyTest, MessageErrorTable)
{
    int rsn = -7, merr = -7;
    ucp_from_message_error(6, &rsn, &merr);
    // Before the table is built the call leaves both outputs as they were, -7 here.
    EXPECT_EQ(std::make_pair(rsn, merr), std::make_pair(-7, -7)) << "not built yet";
    populate_message_tree();
    map_t *built = message_error_map;
    // A second populate keeps the same map.
    populate_message_tree();
    EXPECT_EQ(message_error_map, built);
    struct {
        int code;
        int rsn;
        int merr;
    } cases[] = {
        {6, 106, 12},  {7, 127, 2},   {10, 101, 6},   {69, 105, 105}, {98, 205, 22}, {192, 203, 2}, {193, 127, 2},
        {196, 127, 2}, {197, -1, -1}, {254, 108, 22}, {255, 127, 2},  {256, -1, -1}, {0, -1, -1},   {-1, -1, -1},
    };
    for (const auto &tc : cases) {
        // Outputs are reset to -1 first, so cases that expect -1, -1 pass whether the call writes
        // them or leaves them.
        rsn = merr = -1;
        ucp_from_message_error(tc.code, &rsn, &merr);
        EXPECT_EQ(std::make_pair(rsn, merr), std::make_pair(tc.rsn, tc.merr)) << tc.code;
    }
}

// Network table: built-in rows only when some connector relays and has not
// opted out; then the connector's own table before the process-wide one.
TEST_F(UcpNotifyTest, NetworkErrorTable)
{
    auto lookup = [&](int code) {
        int rsn = -1, merr = -1;
        ucp_from_network_error(cc, code, &rsn, &merr);
        return std::make_pair(rsn, merr);
    };
    // Once added, the connector belongs to the registry, which TearDown frees; c is cleared so it
    // is not freed through c as well.
    connector_add(c);
    c = nullptr;  // owned by the registry now
    auto *own = static_cast<connector_t *>(pbuf_getat(connectors, 0));

    // No connector has proxies yet, so no built-in rows are loaded.
    ucp_populate_network_tree();
    EXPECT_EQ(lookup(44), std::make_pair(-1, -1));
    ucp_cleanup();

    // A proxy configuration with its lock initialised makes the connector count as relaying, but
    // UCP_FLAGS2_NO_NETWORK_ROWS still keeps the built-in rows out.
    own->proxies = static_cast<proxyconfig_t *>(log_calloc(1, sizeof(proxyconfig_t), "test"));
    mutex_init(&own->proxies->lock);
    own->flags2 = UCP_FLAGS2_NO_NETWORK_ROWS;
    ucp_populate_network_tree();
    EXPECT_EQ(lookup(44), std::make_pair(-1, -1));
    ucp_cleanup();

    own->flags2 = 0;
    ucp_populate_network_tree();
    struct {
        int code;
        int rsn;
        int merr;
    } cases[] = {
        {0, 9, 0},      {1, 101, 101},  {3, -1, -1},    {43, 208, 143}, {44, 106, 144}, {46, 106, 146}, {48, 106, 148},
        {49, 210, 149}, {60, 107, 160}, {69, 107, 169}, {70, -1, -1},   {71, 107, 171}, {83, 10, 183},  {91, 10, 191},
        {92, 119, 192}, {243, 10, 243}, {246, 10, 246}, {247, -1, -1},  {305, 10, 305},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(lookup(tc.code), std::make_pair(tc.rsn, tc.merr)) << tc.code;

    // The connector's rows come before the built-in ones: code 1 becomes 5, 55; "3 6" has no merr
    // and gives 0; code 2 still comes from the built-in rows as 101, 102.
    std::string nec = file("nec.map", "1 5 55\n3 6\n");
    ucp_read_smpp_nec_to_ucp_map(own, to_slice(nec));
    EXPECT_EQ(lookup(1), std::make_pair(5, 55));
    EXPECT_EQ(lookup(3), std::make_pair(6, 0));
    EXPECT_EQ(lookup(2), std::make_pair(101, 102));
    // Re-read: the old table is replaced, not merged.
    std::string nec2 = file("nec2.map", "2 7 77\n");
    ucp_read_smpp_nec_to_ucp_map(own, to_slice(nec2));
    // With nec2.map read, code 1 falls back to the built-in 101, 101.
    EXPECT_EQ(lookup(1), std::make_pair(101, 101));
    EXPECT_EQ(lookup(2), std::make_pair(7, 77));
}

TEST_F(UcpNotifyTest, SmppToEcTable)
{
    populate_smpp_to_ec_map(c);
    // The table hangs on the connector and a second populate keeps the same map.
    auto *map = static_cast<map_t *>(c->smpp_to_ucp_ec_map);
    ASSERT_NE(map, nullptr);
    populate_smpp_to_ec_map(c);
    EXPECT_EQ(c->smpp_to_ucp_ec_map, map);
    Buf text;
    struct {
        int status;
        int ec;
    } cases[] = {{1, 2},    {3, 4},   {6, 12},  {9, -1},   {103, 247}, {104, -1},
                 {191, -1}, {192, 2}, {196, 2}, {197, -1}, {255, 2}};
    for (const auto &tc : cases)
        EXPECT_EQ(map_get_int_string(map, tc.status, -1, &text.v), tc.ec) << tc.status;

    // File rows go into that same map: code 3 becomes 99 with its text, a row without text ("9 5")
    // is still taken, and codes the file does not name keep their built-in values, as code 6 with
    // 12 shows.
    std::string ec = file("ec.map", "3 99 bad thing\n9 5\n");
    ucp_read_esme_to_ec_map(c, to_slice(ec));
    EXPECT_EQ(map_get_int_string(map, 3, -1, &text.v), 99);
    EXPECT_EQ(text.str(), "bad thing");
    EXPECT_EQ(map_get_int_string(map, 9, -1, &text.v), 5);
    EXPECT_EQ(map_get_int_string(map, 6, -1, &text.v), 12);
}

// connector_clear frees the UCP maps of a UCP connector only; a connector of
// another protocol keeps them (freed here by hand).
TEST_F(UcpNotifyTest, ConnectorClearFreesTheMapsOfUcpConnectorsOnly)
{
    // Each pass fills all three maps and clears the connector; for non-UCP protocols
    // ucp_cleanup_connector frees what connector_clear left, so the next pass starts empty.
    for (protocol_t p : {PROTOCOL_UCP, PROTOCOL_SMPP, PROTOCOL_CIMD2, PROTOCOL_HUX}) {
        c->protocol = p;
        populate_smpp_to_ec_map(c);
        ucp_read_smpp_nec_to_ucp_map(c, to_slice(file("n.map", "1 2 3\n")));
        ucp_read_merr_to_mers_map(c, to_slice(file("m.map", "1 one\n")));
        connector_clear(c, 0);
        const bool kept = p != PROTOCOL_UCP;
        EXPECT_EQ(c->smpp_to_ucp_ec_map != nullptr, kept) << p;
        EXPECT_EQ(c->smpp_nec_to_ucp_rsn_merr_map != nullptr, kept) << p;
        EXPECT_EQ(c->merr_to_mers_map != nullptr, kept) << p;
        ucp_cleanup_connector(c);
    }
}

// Everything a UCP connector and the process hold is freed: by connector_free
// through connector_clear, and by ucp_cleanup (leaks would fail under ASan).
TEST_F(UcpNotifyTest, LoadMapsAndCleanup)
{
    std::string global = file("g.map", "4 global four\n");
    Buf name;
    vbuf_append(&name.v, global.c_str());
    // ucp_load_maps builds the templates, the message error table and the connector's SMPP-to-EC
    // table, and reads the process-wide text map from the given file name.
    ucp_load_maps(c, &name.v);
    EXPECT_NE(acision_messages, nullptr);
    EXPECT_NE(message_error_map, nullptr);
    EXPECT_NE(c->smpp_to_ucp_ec_map, nullptr);
    ASSERT_NE(merr_to_mers_map, nullptr);
    EXPECT_EQ(mers(4), "global four");
    map_t *g = merr_to_mers_map;
    ucp_load_maps(c, &name.v);  // the process-wide text map is read once
    EXPECT_EQ(merr_to_mers_map, g);

    ucp_read_smpp_nec_to_ucp_map(c, to_slice(file("n.map", "1 2 3\n")));
    ucp_read_merr_to_mers_map(c, to_slice(file("m.map", "1 one\n")));
    // ucp_cleanup_connector nulls the connector's three maps; calling it again, or with a null
    // connector, is accepted.
    ucp_cleanup_connector(c);
    EXPECT_EQ(c->smpp_to_ucp_ec_map, nullptr);
    EXPECT_EQ(c->smpp_nec_to_ucp_rsn_merr_map, nullptr);
    EXPECT_EQ(c->merr_to_mers_map, nullptr);
    ucp_cleanup_connector(c);
    ucp_cleanup_connector(nullptr);

    // connector_clear frees them for a UCP connector.
    populate_smpp_to_ec_map(c);
    ucp_read_merr_to_mers_map(c, to_slice(file("m.map", "1 one\n")));
    connector_clear(c, 0);
    EXPECT_EQ(c->smpp_to_ucp_ec_map, nullptr);
    EXPECT_EQ(c->merr_to_mers_map, nullptr);

    ucp_populate_network_tree();
    // ucp_cleanup frees and nulls every process-wide table; a second call is accepted, and the
    // templates can be built again afterwards.
    ucp_cleanup();
    EXPECT_EQ(acision_messages, nullptr);
    EXPECT_EQ(message_error_map, nullptr);
    EXPECT_EQ(network_error_map, nullptr);
    EXPECT_EQ(merr_to_mers_map, nullptr);
    ucp_cleanup();
    // Built again after a clean-up.
    ucp_init_acision_messages();
    EXPECT_NE(ucp_get_acision_msg(cc, HUX_STATUS_DELIVERED), nullptr);
}

TEST_F(UcpNotifyTest, TablesBuiltOnceUnderConcurrency)
{
    std::vector<std::thread> threads;
    // Eight threads build every table at once and look up a text while doing so; all tables must
    // exist afterwards.
    for (int i = 0; i < 8; i++)
        threads.emplace_back([this] {
            ucp_init_acision_messages();
            populate_message_tree();
            ucp_populate_network_tree();
            populate_smpp_to_ec_map(c);
            for (int k = 0; k < 50; k++)
                (void)mers(190);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_NE(acision_messages, nullptr);
    EXPECT_NE(message_error_map, nullptr);
    EXPECT_NE(network_error_map, nullptr);
    EXPECT_NE(c->smpp_to_ucp_ec_map, nullptr);
}

TEST_F(UcpNotifyTest, ReReadWhileReading)
{
    std::string a = file("a.map", "1 from a\n");
    std::string b = file("b.map", "1 from b\n");
    ucp_read_merr_to_mers_map(nullptr, to_slice(a));
    // While the process-wide map is re-read 50 times, a reader must always see either whole file's
    // text, never an empty one.
    std::thread reader([this] {
        for (int k = 0; k < 200; k++) {
            std::string t = mers(1);
            EXPECT_TRUE(t == "from a" || t == "from b") << t;
        }
    });
    for (int k = 0; k < 50; k++)
        ucp_read_merr_to_mers_map(nullptr, to_slice(k % 2 ? a : b));
    reader.join();
}

}  // namespace
