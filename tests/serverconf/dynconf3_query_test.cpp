// Queries over a configuration: general values, sections, the INHERIT chain
// and the walks.
#include <atomic>
#include <thread>

#include "conftest.h"
#include "logrotate.h"
#include "url.h"

namespace {

// Loads a configuration from a written server.cfg and checks its readers. The readers cover
// general values, section values along connector INHERIT chains, loop reporting, list appends,
// value and section walks, log rotation settings and section lookup. The fixture owns `conf` and
// discards it in TearDown. A test that hands `conf` to `dynconf3_use` sets the field to null, so
// TearDown passes null instead of freeing the configuration that is now current. `free_text` and
// `free_url` are element destructors for `pbuf_create`, so `pbuf_free` releases every value an
// append put in a list.
void free_text(void *p) { vbuf_destroy(static_cast<vbuf_t *>(p)); }
// Element destructor for lists filled with address values.
void free_url(void *p) { url_free(static_cast<url_t *>(p)); }

class Query : public ConfTest {
protected:
    // Owned by the fixture until handed to `dynconf3_use`, after which tests must null it.
    dynconf3_t *conf = nullptr;

    // The configuration is discarded before the base fixture's own teardown runs.
    void TearDown() override
    {
        dynconf3_discard(conf);
        ConfTest::TearDown();
    }

    // A failed ASSERT here only leaves `load`; the calling test goes on running with `conf` null.
    void load(const std::string &text)
    {
        put("server.cfg", text);
        conf = dynconf3_new();
        ASSERT_NE(conf, nullptr);
    }

    const conf_section_t *connector(const char *name)
    {
        return dynconf3_find_section(conf, CONF_SECTION_CONNECTOR, name);
    }
};

TEST_F(Query, GeneralValues)
{
    load("MAX_BATCH_SIZE=12\nMAX_BATCH_SIZE=13\nDLR_DELAY=2.5\nSERVERNAME=gw\nIP_ALLOW=a\nIP_ALLOW=b\n"
         "MORVANE_PEER=peer1:4000\n");
    // With a repeated keyword the single-value getter returns the first value, 12.
    EXPECT_EQ(dynconf3_get_long_value(conf, CONF_MAX_BATCH_SIZE, -1), 12);
    EXPECT_EQ(dynconf3_get_long_value(conf, CONF_NODEID, -1), -1);
    EXPECT_DOUBLE_EQ(dynconf3_get_float_value(conf, CONF_DLR_DELAY, 0), 2.5);
    EXPECT_DOUBLE_EQ(dynconf3_get_float_value(conf, CONF_PROFILING_THRESHOLD, 0.25), 0.25);
    Buf text;
    // The buffer is filled first to show that the getter replaces its contents, and that an absent
    // keyword leaves it empty rather than keeping "old".
    vbuf_append(&text.v, "old");
    dynconf3_get_vbuf(conf, CONF_SERVERNAME, &text.v);
    EXPECT_EQ(text.str(), "gw");
    dynconf3_get_vbuf(conf, CONF_SPOOLDIR, &text.v);
    EXPECT_EQ(text.str(), "");
    dynconf3_get_vbuf(conf, CONF_SERVERNAME, nullptr);

    // The address value is reference-counted. `refcounter_get` yields a reference that must be
    // released, and the host comes parsed out of "peer1:4000".
    refcounter_t *peer = dynconf3_get_url_value(conf, CONF_MORVANE_PEER);
    void *p = nullptr;
    refobj_t *ref = refcounter_get(peer, &p);
    ASSERT_NE(ref, nullptr);
    EXPECT_STREQ(vbuf_tostring(&static_cast<url_t *>(p)->host), "peer1");
    refobj_release(ref);
    EXPECT_EQ(dynconf3_get_url_value(conf, CONF_MORVANE_ME), nullptr);
    EXPECT_EQ(dynconf3_get_url_value(nullptr, CONF_MORVANE_PEER), nullptr);

    pbuf_t *list = pbuf_create(0, 0, free_text);
    // Both IP_ALLOW values are appended in file order as text buffers.
    dynconf3_append_pbuf(conf, CONF_IP_ALLOW, CONF_TYPE_STRING, list);
    ASSERT_EQ(pbuf_size(list), 2);
    EXPECT_STREQ(vbuf_tostring(static_cast<vbuf_t *>(pbuf_getat(list, 0))), "a");
    EXPECT_STREQ(vbuf_tostring(static_cast<vbuf_t *>(pbuf_getat(list, 1))), "b");
    // Asking for the list as INTEGER adds nothing, so the size stays 2.
    dynconf3_append_pbuf(conf, CONF_IP_ALLOW, CONF_TYPE_INTEGER, list);
    EXPECT_EQ(pbuf_size(list), 2);
    pbuf_free(list);
}

// Without a configuration the getters answer from the current one, but for
// the text getter, which stays empty.
TEST_F(Query, NullConfigurationReadsTheCurrentOneButNotForText)
{
    load("MAX_BATCH_SIZE=12\nDLR_DELAY=2.5\nSERVERNAME=gw\n");
    // Before `dynconf3_use` there is no current configuration here, so null reads give the
    // defaults even though `conf` is loaded.
    EXPECT_EQ(dynconf3_get_long_value(nullptr, CONF_MAX_BATCH_SIZE, 7), 7);
    EXPECT_DOUBLE_EQ(dynconf3_get_float_value(nullptr, CONF_DLR_DELAY, 1.0), 1.0);
    dynconf3_use(conf);
    dynconf3_t *used = conf;
    conf = nullptr;  // owned by the module now
    EXPECT_EQ(dynconf3_get_long_value(nullptr, CONF_MAX_BATCH_SIZE, 7), 12);
    EXPECT_DOUBLE_EQ(dynconf3_get_float_value(nullptr, CONF_DLR_DELAY, 1.0), 2.5);
    Buf text;
    // Even with a current configuration, the text getter fills nothing when passed null.
    dynconf3_get_vbuf(nullptr, CONF_SERVERNAME, &text.v);
    EXPECT_EQ(text.str(), "");
    dynconf3_get_vbuf(used, CONF_SERVERNAME, &text.v);
    EXPECT_EQ(text.str(), "gw");
}

TEST_F(Query, InheritedValuesAndFound)
{
    load("CONNECTOR A <\nINHERIT=B\nTYPE=own\n>\nCONNECTOR B <\nADDRESS=x.example:1\nWINDOWSIZE=10\nMAXTRIES=3\n>\n");
    const conf_section_t *a = connector("A");
    const conf_section_t *b = connector("B");
    ASSERT_NE(a, nullptr);
    // A's ADDRESS comes from B through INHERIT, and both calls return the very same pointer.
    EXPECT_EQ(dynconf3_section_get_url_value(a, CONF_CONNECTOR_ADDRESS),
              dynconf3_section_get_url_value(b, CONF_CONNECTOR_ADDRESS));
    EXPECT_NE(dynconf3_section_get_url_value(a, CONF_CONNECTOR_ADDRESS), nullptr);
    // TYPE is not an address keyword, so the URL getter gives null although A sets TYPE.
    EXPECT_EQ(dynconf3_section_get_url_value(a, CONF_CONNECTOR_TYPE), nullptr);

    int found = -1;
    // `found` is 1 when the value comes only from an inherited section, and 0 with the default
    // when no section in the chain has it.
    EXPECT_EQ(dynconf3_section_get_long_value_or_empty(a, CONF_CONNECTOR_MAXTRIES, 0, &found), 3);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(dynconf3_section_get_long_value_or_empty(a, CONF_CONNECTOR_RETRYTIME, 9, &found), 9);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(dynconf3_section_get_long_value(a, CONF_CONNECTOR_MAXTRIES, 0), 3);
    // Without inheritance only A's own values count, and a null section also gives the default.
    EXPECT_EQ(dynconf3_section_get_long_value_without_inheritance(a, CONF_CONNECTOR_MAXTRIES, -1), -1);
    EXPECT_EQ(dynconf3_section_get_long_value_without_inheritance(nullptr, CONF_CONNECTOR_MAXTRIES, -1), -1);

    Buf text;
    // An integer keyword read through the string getter gives its text, "10".
    dynconf3_section_get_string_value_or_empty(a, CONF_CONNECTOR_WINDOWSIZE, &text.v, &found);
    EXPECT_EQ(text.str(), "10");
    EXPECT_EQ(found, 1);
    dynconf3_section_get_vbuf(a, CONF_CONNECTOR_TYPE, &text.v);
    EXPECT_EQ(text.str(), "own");
    dynconf3_section_get_string_value_or(a, CONF_CONNECTOR_MODE, "fallback", &text.v);
    EXPECT_EQ(text.str(), "fallback");
    dynconf3_section_get_string_value_or(a, CONF_CONNECTOR_TYPE, "fallback", &text.v);
    EXPECT_EQ(text.str(), "own");
}

// Only connector sections inherit.
TEST_F(Query, OtherSectionTypesDoNotInherit)
{
    load("PLUGIN p <\nCONFIG=c\n>\nCONNECTOR p <\nTYPE=t\n>\n");
    // A plug-in section with an INHERIT-like id value would never be followed.
    const conf_section_t *plugin = dynconf3_find_section(conf, CONF_SECTION_PLUGIN, "p");
    ASSERT_NE(plugin, nullptr);
    Buf text;
    // A connector keyword id asked of a plug-in section finds nothing, even though a connector
    // with the same name sets TYPE.
    dynconf3_section_get_vbuf(plugin, CONF_CONNECTOR_TYPE, &text.v);
    EXPECT_EQ(text.str(), "");
}

TEST_F(Query, LoopsEndTheChainAndAreReportedOnce)
{
    load("CONNECTOR A <\nINHERIT=B\n>\nCONNECTOR B <\nINHERIT=A\n>\n"
         "CONNECTOR P <\nINHERIT=Q\n>\nCONNECTOR Q <\nINHERIT=R\n>\nCONNECTOR R <\nINHERIT=Q\n>\n"
         "CONNECTOR S <\nINHERIT=nosuch\nMAXTRIES=4\n>\n");
    // A and B inherit each other. The query ends the chain, returns the default 5 and logs the
    // loop under the starting section.
    std::string out =
        logged([&] { EXPECT_EQ(dynconf3_section_get_long_value(connector("A"), CONF_CONNECTOR_MAXTRIES, 5), 5); });
    EXPECT_NE(out.find("INHERIT loop detected for connector `A'"), std::string::npos) << out;
    // Repeating the query must not log the same loop again.
    out = logged([&] { EXPECT_EQ(dynconf3_section_get_long_value(connector("A"), CONF_CONNECTOR_MAXTRIES, 5), 5); });
    EXPECT_EQ(out.find("INHERIT loop"), std::string::npos) << out;

    // A loop that does not pass through the starting section.
    out = logged([&] { EXPECT_EQ(dynconf3_section_get_long_value(connector("P"), CONF_CONNECTOR_MAXTRIES, 6), 6); });
    EXPECT_NE(out.find("INHERIT loop detected for connector `Q'"), std::string::npos) << out;

    // An INHERIT naming no existing section ends the chain without any message, and S's own values
    // are still found.
    out = logged([&] { EXPECT_EQ(dynconf3_section_get_long_value(connector("S"), CONF_CONNECTOR_RETRYTIME, 7), 7); });
    EXPECT_EQ(out.find("INHERIT"), std::string::npos);
    EXPECT_EQ(dynconf3_section_get_long_value(connector("S"), CONF_CONNECTOR_MAXTRIES, 7), 4);
}

// Many threads querying the same loop: one message in all.
TEST_F(Query, ConcurrentQueriesReportALoopOnce)
{
    load("CONNECTOR A <\nINHERIT=B\n>\nCONNECTOR B <\nINHERIT=A\n>\n");
    const conf_section_t *a = connector("A");
    std::string out = logged([&] {
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int t = 0; t < 8; t++)
            threads.emplace_back([&] {
                // Debug-level logging in every thread, so each thread could emit the message;
                // across 8×200 queries exactly one must appear.
                thread_loglevel = LOG_LEVEL_DEBUG2;
                for (int i = 0; i < 200; i++)
                    if (dynconf3_section_get_long_value(a, CONF_CONNECTOR_MAXTRIES, 5) != 5)
                        wrong++;
            });
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(wrong, 0);
    });
    size_t first = out.find("INHERIT loop detected");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("INHERIT loop detected", first + 1), std::string::npos) << out;
}

TEST_F(Query, AppendWalksTheChainFarthestAncestorFirst)
{
    // A→B→C→B loops, so each section's values are taken once, farthest ancestor first: C, then B
    // in file order, then A.
    load("CONNECTOR A <\nINHERIT=B\nACCESS=a1\nADDRESS=a.example:1\n>\n"
         "CONNECTOR B <\nACCESS=b1\nACCESS=b2\nINHERIT=C\n>\nCONNECTOR C <\nINHERIT=B\nACCESS=c1\n>\n");
    pbuf_t *list = pbuf_create(0, 0, free_text);
    dynconf3_section_append_pbuf(connector("A"), CONF_CONNECTOR_ACCESS, CONF_TYPE_STRING, list);
    ASSERT_EQ(pbuf_size(list), 4);
    const char *expected[] = {"c1", "b1", "b2", "a1"};
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(vbuf_tostring(static_cast<vbuf_t *>(pbuf_getat(list, i))), expected[i]);
    pbuf_free(list);

    pbuf_t *urls = pbuf_create(0, 0, free_url);
    // Only A sets ADDRESS, so one address is appended.
    dynconf3_section_append_pbuf(connector("A"), CONF_CONNECTOR_ADDRESS, CONF_TYPE_ADDRESS, urls);
    ASSERT_EQ(pbuf_size(urls), 1);
    EXPECT_STREQ(vbuf_tostring(&static_cast<url_t *>(pbuf_getat(urls, 0))->host), "a.example");
    pbuf_free(urls);
    // A null section and a null list are accepted without effect.
    dynconf3_section_append_pbuf(nullptr, CONF_CONNECTOR_ACCESS, CONF_TYPE_STRING, nullptr);
}

TEST_F(Query, ForeachValueGivesOwnValuesByAscendingId)
{
    // Only A's own values are visited, so B's MODE is absent. They come in ascending id order
    // (ACCESS 1, INHERIT 129, MAXTRIES 151, TYPE 271), with repeated values in file order;
    // MAXTRIES has an empty `string_value`.
    load("CONNECTOR A <\nINHERIT=B\nTYPE=t\nACCESS=x\nACCESS=y\nMAXTRIES=2\n>\nCONNECTOR B <\nMODE=m\n>\n");
    std::vector<std::string> seen;
    dynconf3_section_foreach_value(
        connector("A"),
        [](void *value, void *arg) {
            // The walk passes a `conf_value_info_t` as the argument, carrying the caller's pointer
            // in `arg` together with the id and entry.
            auto *info = static_cast<conf_value_info_t *>(arg);
            auto *out = static_cast<std::vector<std::string> *>(info->arg);
            out->push_back(std::to_string(info->name) + " " + vbuf_tostring(&info->entry->name) + " " +
                           vbuf_tostring(&static_cast<conf_value_t *>(value)->string_value));
        },
        &seen);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"1 ACCESS x", "1 ACCESS y", "129 INHERIT B", "151 MAXTRIES ", "271 TYPE t"}));
}

struct walk_t {
    std::vector<std::string> names;
    std::vector<int> types;
};

// The name comes with its length and is copied by that length.
void record_section(int namelen, const char *name, conf_section_t *section, void *arg)
{
    auto *w = static_cast<walk_t *>(arg);
    w->names.emplace_back(name, namelen);
    w->types.push_back(section->section_no);
}

TEST_F(Query, SectionWalksInOrderOfAppearance)
{
    // The environment variable defines a connector named zeta, which is listed before the file's
    // sections.
    const char *envs[] = {"ZUV_CONNECTOR_zeta__TYPE=x", nullptr};
    zuv_envp = const_cast<char **>(envs);
    load("SERVERNAME=gw\nCONNECTOR beta <\n>\nCONNECTOR alpha <\n>\nPLUGIN p <\n>\nCONNECTOR beta <\n>\n");
    walk_t w;
    dynconf3_foreach_section(conf, CONF_SECTION_CONNECTOR, record_section, &w);
    // The second "beta" block adds no entry: sections are listed once, at first appearance.
    EXPECT_EQ(w.names, (std::vector<std::string>{"zeta", "beta", "alpha"}));

    // The general values as one section named "general".
    walk_t g;
    const conf_section_t *general = nullptr;
    // The general values are walked as one section named "general" with section number 0.
    dynconf3_foreach_section(
        conf, CONF_SECTION_GENERAL,
        [](int namelen, const char *name, conf_section_t *section, void *arg) {
            record_section(namelen, name, section, arg);
            Buf text;
            dynconf3_section_get_vbuf(section, CONF_SERVERNAME, &text.v);
            static_cast<walk_t *>(arg)->names.push_back(text.str());
        },
        &g);
    (void)general;
    EXPECT_EQ(g.names, (std::vector<std::string>{"general", "gw"}));
    EXPECT_EQ(g.types, (std::vector<int>{0}));

    // Every type of the current configuration.
    dynconf3_use(conf);
    conf = nullptr;
    std::vector<std::string> all;
    // Walks every section type of the current configuration. The callback argument is a
    // `dynconf3_foreach_section_type_t` carrying the section number and the caller's pointer. The
    // expected list shows general as 0, connectors as 1 and plug-ins as 5.
    dynconf3_foreach_section_type(
        [](int namelen, const char *name, conf_section_t *, void *arg) {
            auto *t = static_cast<dynconf3_foreach_section_type_t *>(arg);
            static_cast<std::vector<std::string> *>(t->arg)->push_back(std::to_string(t->section_no) + " " +
                                                                       std::string(name, namelen));
        },
        &all);
    EXPECT_EQ(all, (std::vector<std::string>{"0 general", "1 zeta", "1 beta", "1 alpha", "5 p"}));
    // A null configuration and a null callback are both accepted.
    dynconf3_foreach_section(nullptr, CONF_SECTION_CONNECTOR, record_section, &w);
    dynconf3_foreach_section(dc3_current(), CONF_SECTION_CONNECTOR, nullptr, &w);
}

// Log rotation takes its settings from the configuration through the reader.
TEST_F(Query, RotationSettingsReachTheLog)
{
    load("ROTATELOGS=1d\nROTATELOGS_DEBUG=10m:5\n");
    rotate_params_t saved = global_rotate_params, saved_debug = rotate_params_debug;
    // ROTATELOGS=1d gives 86400 seconds and no size. ROTATELOGS_DEBUG=10m:5 gives a 10×1048576
    // byte size and a count of 5, so here "m" is a size, not minutes.
    log_update_rotate_values(conf);
    EXPECT_EQ(global_rotate_params.secs, 86400);
    EXPECT_EQ(global_rotate_params.size, 0);
    EXPECT_EQ(rotate_params_debug.secs, 0);
    EXPECT_EQ(rotate_params_debug.size, 10 * 1048576);
    EXPECT_EQ(rotate_params_debug.count, 5);
    // These are process globals, so they are restored for the tests that follow.
    global_rotate_params = saved;
    rotate_params_debug = saved_debug;
}

TEST_F(Query, FindSection)
{
    load("CONNECTOR c1 <\n>\nDB c1 <\nTYPE=x\n>\n");
    EXPECT_NE(dynconf3_find_section(conf, CONF_SECTION_CONNECTOR, "c1"), nullptr);
    // Sections are keyed by type and name, so the connector and the database called c1 are
    // different sections.
    EXPECT_NE(dynconf3_find_section(conf, CONF_SECTION_DB, "c1"),
              dynconf3_find_section(conf, CONF_SECTION_CONNECTOR, "c1"));
    // Names must match exactly. General has no section findable by the name "general", and an
    // out-of-range type or null configuration gives null.
    EXPECT_EQ(dynconf3_find_section(conf, CONF_SECTION_CONNECTOR, "c"), nullptr);
    EXPECT_EQ(dynconf3_find_section(conf, CONF_SECTION_GENERAL, "general"), nullptr);
    EXPECT_EQ(dynconf3_find_section(conf, CONF_SECTION_COUNT, "c1"), nullptr);
    EXPECT_EQ(dynconf3_find_section(nullptr, CONF_SECTION_CONNECTOR, "c1"), nullptr);
    // The locked variant gives null for a null name.
    EXPECT_EQ(dynconf3_find_section_locked(conf, CONF_SECTION_CONNECTOR, nullptr), nullptr);
}

}  // namespace
