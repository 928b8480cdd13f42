// The keyword table against the published one (dynconf3_keywords.txt): every
// row, the totals, the aliases and the mandatory keywords.
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "conftest.h"

namespace {

// Reads the published keyword list and checks the built-in keyword maps against it, row by row and
// in total. The parsed file rows are compared with `dc3_get_name`, `dc3_get_entry` and
// `dynconf3_get_keyname`. `keywords_of` walks each section type's map, so the totals are counted
// from the code's own tables rather than from the file. Further tests cover alias pairs,
// per-section lookup, numbered keys, the mandatory options logged by `dynconf3_new` and the
// warning for an unused keyword. Each `row_t` holds the five whitespace-separated columns of one
// file line.
struct row_t {
    std::string section;
    std::string keyword;
    int id;
    std::string type;
    std::string importance;
};

// Indexed by section number, so the order must follow `conf_section_no_t`: `section_no` returns
// the position here, and the per-section totals use `section_names[no]` directly.
const char *const section_names[] = {"GENERAL", "CONNECTOR", "CONNECTORGROUP", "DB",      "DOMAIN",
                                     "PLUGIN",  "SATPOOL",   "SCHEDULE",       "SERVICE", "THROTTLE"};
// Indexed directly by `entry->type` with no bounds check, so the order must match the type values;
// a shifted entry shows up as every type name being wrong.
const char *const type_names[] = {"ADDRESS",
                                  "BOOLEAN",
                                  "CHARCODE",
                                  "DATABASE_PROFILE",
                                  "DIRECTORY_NAME",
                                  "EXECUTABLE_FILE",
                                  "FILE_NAME",
                                  "FLOAT",
                                  "INTEGER",
                                  "LOGLEVEL",
                                  "NON_NEGATIVE_INTEGER",
                                  "NON_ZERO_INTEGER",
                                  "PORT",
                                  "SSL_VERSION",
                                  "STATUS",
                                  "OPTIONAL_STRING",
                                  "STRING",
                                  "CONNECTOR_NAME",
                                  "TON",
                                  "NPI",
                                  "SCHEDULE_NAME"};
// Indexed by `entry->importance`. REPLACED never appears in the expected totals, so no keyword in
// the maps carries it.
const char *const importance_names[] = {"MANDATORY", "OPTIONAL", "REPLACED", "UNUSED"};

// Blank lines and lines starting with '#' are skipped, and every other line is split on whitespace
// into the five columns. A file that cannot be opened yields an empty vector, which then fails the
// 464-row assertion rather than passing silently.
std::vector<row_t> published()
{
    std::ifstream in(std::string(ZUV_TEST_DIR) + "/serverconf/dynconf3_keywords.txt");
    std::vector<row_t> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        row_t r;
        fields >> r.section >> r.keyword >> r.id >> r.type >> r.importance;
        rows.push_back(r);
    }
    return rows;
}

// Linear, case-sensitive search over the section names. It returns -1 for an unknown name, which
// the caller asserts against before using it as a section number.
int section_no(const std::string &name)
{
    for (int i = 0; i < CONF_SECTION_COUNT; i++)
        if (name == section_names[i])
            return i;
    return -1;
}

// Every keyword text of a section type's map, in the map's order.
std::vector<std::pair<std::string, int>> keywords_of(int no)
{
    std::vector<std::pair<std::string, int>> out;
    // `tcmapkeys` hands back a new list that this function owns; it is released with `tclistdel`
    // once every key is copied.
    TCLIST *keys = tcmapkeys(dc3_keyword_map(static_cast<conf_section_no_t>(no)));
    for (int i = 0; i < tclistnum(keys); i++) {
        int len = 0;
        // Keys are copied using the length reported by `tclistval` rather than relying on a
        // terminator.
        const char *k = static_cast<const char *>(tclistval(keys, i, &len));
        // Each key is resolved back through `dc3_get_name`, so both texts of an alias pair report
        // the single id they share.
        out.emplace_back(std::string(k, len), dc3_get_name(dc3_keyword_map(static_cast<conf_section_no_t>(no)),
                                                           std::string(k, len).c_str()));
    }
    tclistdel(keys);
    return out;
}

using KeywordTable = ConfTest;

TEST_F(KeywordTable, EveryPublishedRowResolvesWithItsTypeAndImportance)
{
    std::vector<row_t> rows = published();
    ASSERT_EQ(rows.size(), 464u);
    // The later row of an alias pair names the id.
    std::map<int, const row_t *> last;
    // Later rows overwrite earlier ones, so for an alias pair `last[id]` ends on the second
    // keyword. For example, DCS_FOR_IA5 and DCS_FOR_GSM7 both have id 38, so the expected keyname
    // for id 38 is DCS_FOR_GSM7.
    for (const row_t &r : rows)
        last[r.id] = &r;
    for (const row_t &r : rows) {
        // Tags every failure inside this iteration with the row's section and keyword.
        SCOPED_TRACE(r.section + " " + r.keyword);
        int no = section_no(r.section);
        // Fatal check, because a negative number would otherwise be cast to a section type and
        // passed to `dc3_keyword_map`.
        ASSERT_GE(no, 0);
        EXPECT_EQ(dc3_get_name(dc3_keyword_map(static_cast<conf_section_no_t>(no)), r.keyword.c_str()), r.id);
        const conf_entry_t *entry = dc3_get_entry(r.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(type_names[entry->type], r.type.c_str());
        EXPECT_STREQ(importance_names[entry->importance], r.importance.c_str());
        // Both rows of an alias pair must give back the later row's keyword as the id's name.
        EXPECT_STREQ(dynconf3_get_keyname(static_cast<conf_name_t>(r.id)), last[r.id]->keyword.c_str());
    }
}

TEST_F(KeywordTable, TotalsMatchThePublishedOnes)
{
    std::set<int> ids;
    std::map<std::string, int> per_section, per_importance, per_type;
    int rows = 0;
    // Counts come from the maps, not the file, so this checks the code's tables against the
    // published totals independently of the row test.
    for (int no = 0; no < CONF_SECTION_COUNT; no++) {
        for (const auto &[keyword, id] : keywords_of(no)) {
            rows++;
            ids.insert(id);
            per_section[section_names[no]]++;
            const conf_entry_t *entry = dc3_get_entry(id);
            ASSERT_NE(entry, nullptr) << keyword;
            per_importance[importance_names[entry->importance]]++;
            per_type[type_names[entry->type]]++;
        }
    }
    EXPECT_EQ(rows, 464);
    // There are 464 keyword texts but 458 ids. The difference of 6 is the six alias pairs, each of
    // which counts two texts under one id.
    EXPECT_EQ(ids.size(), 458u);
    // Only the lowest and highest ids are pinned; gaps between 1 and CONF_WHITELIST are not
    // checked here.
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), CONF_WHITELIST);
    // Counted per keyword text, so alias pairs count twice. The figures add up to 464:
    // 103+314+2+14+5+10+7+1+2+6.
    EXPECT_EQ(per_section, (std::map<std::string, int>{{"GENERAL", 103},
                                                       {"CONNECTOR", 314},
                                                       {"CONNECTORGROUP", 2},
                                                       {"DB", 14},
                                                       {"DOMAIN", 5},
                                                       {"PLUGIN", 10},
                                                       {"SATPOOL", 7},
                                                       {"SCHEDULE", 1},
                                                       {"SERVICE", 2},
                                                       {"THROTTLE", 6}}));
    // 7+443+14 = 464. The 7 mandatory texts match the seven messages expected in the
    // mandatory-keyword test.
    EXPECT_EQ(per_importance, (std::map<std::string, int>{{"MANDATORY", 7}, {"OPTIONAL", 443}, {"UNUSED", 14}}));
    EXPECT_EQ(per_type, (std::map<std::string, int>{{"ADDRESS", 8},
                                                    {"BOOLEAN", 117},
                                                    {"CHARCODE", 7},
                                                    {"DATABASE_PROFILE", 4},
                                                    {"DIRECTORY_NAME", 1},
                                                    {"EXECUTABLE_FILE", 2},
                                                    {"FILE_NAME", 25},
                                                    {"FLOAT", 2},
                                                    {"INTEGER", 40},
                                                    {"LOGLEVEL", 7},
                                                    {"NON_NEGATIVE_INTEGER", 65},
                                                    {"NON_ZERO_INTEGER", 1},
                                                    {"PORT", 2},
                                                    {"SSL_VERSION", 2},
                                                    {"STATUS", 2},
                                                    {"OPTIONAL_STRING", 14},
                                                    {"STRING", 131},
                                                    {"CONNECTOR_NAME", 10},
                                                    {"TON", 11},
                                                    {"NPI", 11},
                                                    {"SCHEDULE_NAME", 2}}));
}

TEST_F(KeywordTable, AliasesShareOneIdAndTheSecondNamesIt)
{
    struct Case {
        conf_section_no_t no;
        const char *first;
        const char *second;
        conf_name_t id;
    } cases[] = {
        {CONF_SECTION_CONNECTOR, "DCS_FOR_IA5", "DCS_FOR_GSM7", CONF_CONNECTOR_DCS_FOR_IA5},
        {CONF_SECTION_CONNECTOR, "DEFAULT_PROTOCOLID", "REPLACEPID", CONF_CONNECTOR_DEFAULT_PROTOCOLID},
        {CONF_SECTION_CONNECTOR, "LOGPDU", "PDULOG", CONF_CONNECTOR_PDULOG},
        {CONF_SECTION_CONNECTOR, "LOGPDUDB", "PDULOGDB", CONF_CONNECTOR_PDULOGDB},
        {CONF_SECTION_GENERAL, "LOGPDU", "PDULOG", CONF_PDULOG},
        {CONF_SECTION_GENERAL, "LOGPDUDB", "PDULOGDB", CONF_PDULOGDB},
    };
    // Both texts must map to the same id, and the reverse lookup must give the second text, even
    // where the id constant is named after the first (DCS_FOR_IA5).
    for (const auto &c : cases) {
        EXPECT_EQ(dc3_get_name(dc3_keyword_map(c.no), c.first), c.id) << c.first;
        EXPECT_EQ(dc3_get_name(dc3_keyword_map(c.no), c.second), c.id) << c.second;
        EXPECT_STREQ(dynconf3_get_keyname(c.id), c.second);
    }
    // Pins the numeric ids so that reordering the table cannot quietly renumber them.
    EXPECT_EQ(CONF_CONNECTOR_DCS_FOR_IA5, 38);
    EXPECT_EQ(CONF_CONNECTOR_DEFAULT_PROTOCOLID, 55);
    EXPECT_EQ(CONF_CONNECTOR_PDULOG, 184);
    EXPECT_EQ(CONF_PDULOGDB, 425);
    // An id with no keyword has no name, so the lookup gives null instead of a string.
    EXPECT_EQ(dynconf3_get_keyname(CONF_NO_NAME), nullptr);

    // Both keywords of a pair fill one value list.
    dynconf3_t *conf = dc3_create();
    // The connector section is left open (no closing '>'), so both lines go into
    // `conf->current_section`. A count of 2 shows that LOGPDU and PDULOG landed under the one id.
    ASSERT_EQ(read_lines(conf, {"CONNECTOR c <", "LOGPDU=1", "PDULOG=0"}), 0);
    EXPECT_EQ(count(conf, conf->current_section, CONF_CONNECTOR_PDULOG), 2);
    dynconf3_discard(conf);
}

TEST_F(KeywordTable, KeywordsAreKnownPerSectionType)
{
    // The same text resolves to a different id per section type, and ADDRESS is unknown at general
    // level. Lookup is case-sensitive ("address" fails), and a null map gives CONF_NO_NAME.
    EXPECT_EQ(dc3_get_name(dc3_keyword_map(CONF_SECTION_CONNECTOR), "ADDRESS"), CONF_CONNECTOR_ADDRESS);
    EXPECT_EQ(dc3_get_name(dc3_keyword_map(CONF_SECTION_DB), "ADDRESS"), CONF_DB_ADDRESS);
    EXPECT_EQ(dc3_get_name(dc3_keyword_map(CONF_SECTION_GENERAL), "ADDRESS"), CONF_NO_NAME);
    EXPECT_EQ(dc3_get_name(dc3_keyword_map(CONF_SECTION_GENERAL), "ROTATELOGS"), CONF_ROTATELOGS);
    EXPECT_EQ(dc3_get_name(dc3_keyword_map(CONF_SECTION_CONNECTOR), "ROTATELOGS"), CONF_CONNECTOR_ROTATELOGS);
    EXPECT_EQ(dc3_get_name(dc3_keyword_map(CONF_SECTION_CONNECTOR), "address"), CONF_NO_NAME);
    EXPECT_EQ(dc3_get_name(nullptr, "ADDRESS"), CONF_NO_NAME);
}

// KEY_<number> is KEY for any number strtol reads whole, base 0.
TEST_F(KeywordTable, NumberedKeysResolveToTheirKeyword)
{
    // Traced examples: 0x1f reads whole as hex 31 and 017 as octal 15. An empty suffix and -3 are
    // also accepted. "0x", "08" (octal stops at 8) and "2 " each leave characters unread, so they
    // fail.
    const TCMAP *connector = dc3_keyword_map(CONF_SECTION_CONNECTOR);
    struct Case {
        const char *key;
        conf_name_t id;
    } cases[] = {
        {"ACCESS_2", CONF_CONNECTOR_ACCESS},
        {"ACCESS_0x1f", CONF_CONNECTOR_ACCESS},
        {"ACCESS_017", CONF_CONNECTOR_ACCESS},
        {"ACCESS_", CONF_CONNECTOR_ACCESS},
        {"ACCESS_-3", CONF_CONNECTOR_ACCESS},
        {"ACCESS_x", CONF_NO_NAME},
        {"ACCESS_0x", CONF_NO_NAME},
        {"ACCESS_1_2", CONF_NO_NAME},
        {"ACCESS_2 ", CONF_NO_NAME},
        {"SSL_KEYFILE_9", CONF_CONNECTOR_SSL_KEYFILE},
        {"SSL_KEYFILE", CONF_CONNECTOR_SSL_KEYFILE},
        {"ADDRESS_08", CONF_NO_NAME},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dc3_get_name(connector, c.key), c.id) << c.key;
}

// A section of each type with no keyword at all: only connector groups,
// databases, satellite pools, services and throttles need some.
TEST_F(KeywordTable, MandatoryKeywordsPerSectionType)
{
    // One empty section of every type except GENERAL. Only the types that carry mandatory options
    // should produce messages.
    put("server.cfg", "CONNECTOR c <\n>\nCONNECTORGROUP g <\n>\nDB d <\n>\nDOMAIN m <\n>\nPLUGIN p <\n>\n"
                      "SATPOOL s <\n>\nSCHEDULE h <\n>\nSERVICE v <\n>\nTHROTTLE t <\n>\n");
    dynconf3_t *conf = nullptr;
    // `logged` captures log output while the configuration is built. The missing options make
    // `dynconf3_new` return null.
    std::string out = logged([&] { conf = dynconf3_new(); });
    EXPECT_EQ(conf, nullptr);
    const char *expected[] = {
        "section `g' is missing the mandatory option `CONNECTOR'",
        "section `d' is missing the mandatory option `TYPE'",
        "section `s' is missing the mandatory option `ADDRESSRANGE'",
        "section `v' is missing the mandatory option `URL'",
        "section `t' is missing the mandatory option `LIMIT'",
        "section `t' is missing the mandatory option `KEYS'",
        "section `t' is missing the mandatory option `TIMESPAN'",
    };
    // Each search starts at the previous hit, so the messages must appear in the listed order.
    // This pins THROTTLE's order as LIMIT, KEYS, TIMESPAN.
    size_t at = 0;
    for (const char *e : expected) {
        size_t found = out.find(e, at);
        EXPECT_NE(found, std::string::npos) << e << "\n" << out;
        if (found != std::string::npos)
            at = found;
    }
    // Connector, domain, plug-in and schedule sections must be accepted empty.
    EXPECT_EQ(out.find("section `c' is missing"), std::string::npos);
    EXPECT_EQ(out.find("section `m' is missing"), std::string::npos);
    EXPECT_EQ(out.find("section `p' is missing"), std::string::npos);
    EXPECT_EQ(out.find("section `h' is missing"), std::string::npos);

    // Supplying exactly the listed option for each demanding section type is enough for loading to
    // succeed.
    put("server.cfg", "CONNECTORGROUP g <\nCONNECTOR=a\n>\nDB d <\nTYPE=mysql\n>\nSATPOOL s <\nADDRESSRANGE=1-2\n>\n"
                      "SERVICE v <\nURL=http://h/\n>\nTHROTTLE t <\nLIMIT=1\nKEYS=k\nTIMESPAN=1s\n>\n");
    conf = dynconf3_new();
    EXPECT_NE(conf, nullptr);
    dynconf3_discard(conf);
}

TEST_F(KeywordTable, UnusedKeywordIsAcceptedAndDropped)
{
    dynconf3_t *conf = dc3_create();
    // A read that returns 0 accepts the line; the warning is the only trace it leaves.
    std::string out = logged([&] { EXPECT_EQ(read_lines(conf, {"TTLMESSAGE=1"}), 0); });
    EXPECT_NE(out.find("keyword `TTLMESSAGE' is no longer used and can safely be removed from the configuration"),
              std::string::npos);
    // Nothing is stored under the unused keyword's id, with null passed as the section.
    EXPECT_EQ(count(conf, nullptr, CONF_TTLMESSAGE), 0);
    dynconf3_discard(conf);
}

}  // namespace
