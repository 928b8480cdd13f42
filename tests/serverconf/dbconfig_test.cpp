// The configuration's way into database tables (statements recorded by the
// hooks double, which quotes as MySQL does) and back from exported files.
#include <map>

#include "confutils.h"
#include "conftest.h"
#include "dbresult.h"
#include "seqno2.h"
#include "testhooks.h"

namespace {

dbresult_t *rows(std::vector<std::vector<std::string>> table)
{
    // The column count comes from the first row's width, or 0 for an empty table. Each field is
    // copied into a vbuf of its own, and nrows is counted here as each row is appended.
    dbresult_t *r = dbresult_create(table.empty() ? 0 : static_cast<int>(table[0].size()));
    for (const auto &fields : table) {
        dbrow_t *row = dbrow_create(static_cast<int>(fields.size()));
        for (const auto &f : fields)
            pbuf_append(&row->fields, vbuf_createbuf2(f.data(), static_cast<int>(f.size())));
        pbuf_append(&r->rows, row);
        r->nrows++;
    }
    return r;
}

// A result with no rows, only lastid, as an INSERT answers; the connector test reads 17 from it as
// the new id.
dbresult_t *inserted(int64_t id)
{
    dbresult_t *r = dbresult_create(0);
    r->lastid = id;
    return r;
}

// answers is a std::map, so prefixes are tried in sorted order and the first that matches wins.
// The prefixes these tests use never overlap, so each statement matches at most one.
class DbConfig : public ConfTest {
protected:
    dynconf3_t *conf = nullptr;
    // Answers by statement prefix; a statement without answer gets none.
    std::map<std::string, std::function<void *()>> answers;

    void SetUp() override
    {
        ConfTest::SetUp();
        testhooks::reset();
        // A handle of 1 means a database is available; WithoutHandleNothingHappens sets 0.
        testhooks::state().db_handle = 1;
        // The answer is built again for each matching statement, so every fetch gets a fresh
        // result. A null result stands for a statement that returned nothing.
        testhooks::state().db_fetch = [this](const std::string &sql) -> void * {
            for (auto &[prefix, answer] : answers)
                if (sql.compare(0, prefix.size(), prefix) == 0)
                    return answer();
            return nullptr;
        };
    }
    void TearDown() override
    {
        // The configuration is discarded before ConfTest::TearDown destroys the configuration
        // module and logging.
        dynconf3_discard(conf);
        testhooks::reset();
        ConfTest::TearDown();
    }

    void load(const std::string &text)
    {
        // The file goes under the home directory that ConfTest made zuvdir before dynconf3_new
        // builds the configuration. ASSERT_NE returns from load only, not from the test.
        put("server.cfg", text);
        conf = dynconf3_new();
        ASSERT_NE(conf, nullptr);
    }

    // Every statement sent, fetched or run, in order.
    static std::vector<std::string> statements()
    {
        // Keeps the SQL of every run and fetch call, in the order the hooks recorded them.
        std::vector<std::string> out;
        for (const auto &c : testhooks::calls())
            if (c.hook == "dbh_run_sql" || c.hook == "dbh_fetch_sql")
                out.push_back(c.args);
        return out;
    }
};

// A new connector: its id from the INSERT, its options replaced.
TEST_F(DbConfig, ConnectorWithThreeValuesIsOneInsertOfThreeRows)
{
    put("maps/a.map", "");
    // The name carries a quote so that its escaping as \' is checked. MAPPING is an absolute path
    // below home, and it is stored relative to home as 'maps/a.map'.
    load("CONNECTOR smsc'1 <\nTYPE=OUTGOING\nMAPPING=" + home_str + "/maps/a.map\nWINDOWSIZE=10\n>\n");
    // The first "SELECT id" gets no answer, so the connector counts as new. COALESCE answers 4,
    // which becomes connector_order, and the INSERT's lastid 17 is the id of the DELETE and of
    // every option row.
    answers["SELECT COALESCE"] = [] { return rows({{"4"}}); };
    answers["INSERT INTO cfg_connectors "] = [] { return inserted(17); };
    std::string out = logged([&] { dynconf_init_dbconfig(conf); });
    // Options are written in key-name order (MAPPING, TYPE, WINDOWSIZE) with keyorder 1 to 3, all
    // as one INSERT.
    EXPECT_EQ(statements(),
              (std::vector<std::string>{
                  "SELECT id FROM cfg_connectors WHERE name='smsc\\'1'",
                  "SELECT COALESCE(MAX(connector_order), 0) + 1 FROM cfg_connectors",
                  "INSERT INTO cfg_connectors (name, connector_order, updated) VALUES ('smsc\\'1', 4, NOW())",
                  "DELETE FROM cfg_connectoroptions WHERE connectorid=17",
                  "INSERT INTO cfg_connectoroptions (connectorid, keyorder, keyname, value, updated) VALUES "
                  "(17, 1, 'MAPPING', 'maps/a.map', NOW()), (17, 2, 'TYPE', 'OUTGOING', NOW()), "
                  "(17, 3, 'WINDOWSIZE', '10', NOW())",
              }));
    EXPECT_NE(out.find("Added 1 connector, 0 plugins, 0 sat pools to configuration in database.\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Not importing general options into the database.\n"), std::string::npos);
    // The import releases its database handle exactly once.
    EXPECT_EQ(testhooks::calls("dbh_release").size(), 1u);
}

TEST_F(DbConfig, KnownConnectorGetsNumbersUnquoted)
{
    load("CONNECTOR c <\nMAXTRIES=3\nDEFAULT_SOURCEADDRTON=5\nLOGPDU=true\nDEFAULT_DLR_IN=-2\n>\n");
    // The id lookup answers 8, so no connector INSERT follows. Numbers are written unquoted,
    // LOGPDU=true is stored under PDULOG as 1, and the rows are sorted by stored name.
    answers["SELECT id FROM cfg_connectors"] = [] { return rows({{"8"}}); };
    dynconf_init_dbconfig(conf);
    EXPECT_EQ(statements(),
              (std::vector<std::string>{
                  "SELECT id FROM cfg_connectors WHERE name='c'",
                  "DELETE FROM cfg_connectoroptions WHERE connectorid=8",
                  "INSERT INTO cfg_connectoroptions (connectorid, keyorder, keyname, value, updated) VALUES "
                  "(8, 1, 'DEFAULT_DLR_IN', -2, NOW()), (8, 2, 'DEFAULT_SOURCEADDRTON', 5, NOW()), "
                  "(8, 3, 'MAXTRIES', 3, NOW()), (8, 4, 'PDULOG', 1, NOW())",
              }));
}

TEST_F(DbConfig, ConnectorWithoutValuesOnlyLosesItsOptions)
{
    load("CONNECTOR empty <\n>\n");
    // A connector with no values loses its old options and gets no options INSERT, yet still
    // counts as added.
    answers["SELECT id FROM cfg_connectors"] = [] { return rows({{"3"}}); };
    std::string out = logged([&] { dynconf_init_dbconfig(conf); });
    EXPECT_EQ(statements(), (std::vector<std::string>{"SELECT id FROM cfg_connectors WHERE name='empty'",
                                                      "DELETE FROM cfg_connectoroptions WHERE connectorid=3"}));
    EXPECT_NE(out.find("Added 1 connector,"), std::string::npos);
}

TEST_F(DbConfig, ConnectorWithoutIdIsSkipped)
{
    // No statement gets an answer, so the id lookup, the order query and the INSERT all return
    // nothing; the connector is left out of the count.
    load("CONNECTOR lost <\nTYPE=x\n>\n");
    std::string out = logged([&] { dynconf_init_dbconfig(conf); });
    EXPECT_NE(out.find("can't get id for connector `lost'"), std::string::npos);
    EXPECT_EQ(statements().size(), 3u);  // the two look-ups and the INSERT without result
    EXPECT_NE(out.find("Added 0 connectors, 0 plugins, 0 sat pools"), std::string::npos);
}

TEST_F(DbConfig, PluginsAndPools)
{
    put("lib/p.so", "");
    load("PLUGIN p1 <\nLIBRARY=lib/p.so\nCONFIG=c=1\n>\nPLUGIN p2 <\nINSTANCES=3\nOFFSET=-1\nDBPROFILE=main\n>\n"
         "SATPOOL s1 <\nADDRESSRANGE=100-199\nTHREADED=1\nEXPIRE=60\n>\nSATPOOL s2 <\nADDRESSRANGE=5\n>\n");
    // p1 and s1 have no id, so they are inserted with defaults (instances 1, offset 0, flags 0).
    // p2 and s2 have ids 5 and 6, so they are updated in place. Neither plugins nor pools get a
    // DELETE.
    answers["SELECT id FROM cfg_plugins WHERE name='p2'"] = [] { return rows({{"5"}}); };
    answers["SELECT id FROM cfg_satpools WHERE name='s2'"] = [] { return rows({{"6"}}); };
    std::string out = logged([&] { dynconf_init_dbconfig(conf); });
    EXPECT_EQ(statements(),
              (std::vector<std::string>{
                  "SELECT id FROM cfg_plugins WHERE name='p1'",
                  "INSERT INTO cfg_plugins (name, updated, instances, offset, library, config) VALUES "
                  "('p1', NOW(), 1, 0, 'lib/p.so', 'c=1')",
                  "SELECT id FROM cfg_plugins WHERE name='p2'",
                  "UPDATE cfg_plugins SET name='p2', updated=NOW(), instances=3, offset=-1, dbprofile='main' "
                  "WHERE id=5",
                  "SELECT id FROM cfg_satpools WHERE name='s1'",
                  "INSERT INTO cfg_satpools (name, updated, threaded, quoted_reply, ignore_destaddr, random, expire, "
                  "addressrange) VALUES ('s1', NOW(), 1, 0, 0, 0, 60, '100-199')",
                  "SELECT id FROM cfg_satpools WHERE name='s2'",
                  "UPDATE cfg_satpools SET name='s2', updated=NOW(), threaded=0, quoted_reply=0, ignore_destaddr=0, "
                  "random=0, expire=0, addressrange='5' WHERE id=6",
              }))
        << out;
    EXPECT_NE(out.find("Added 0 connectors, 2 plugins, 2 sat pools"), std::string::npos);
}

TEST_F(DbConfig, PoolWithoutRangeHasNoRangeColumn)
{
    // Built straight from lines, without a file, so the pool has RANDOM but no ADDRESSRANGE; the
    // INSERT, which is the last statement, then has no addressrange column.
    dynconf3_t *c = dc3_create();
    ASSERT_EQ(read_lines(c, {"SATPOOL s <", "RANDOM=1"}), 0);
    dynconf_init_dbconfig(c);
    dynconf3_discard(c);
    EXPECT_EQ(statements().back(), "INSERT INTO cfg_satpools (name, updated, threaded, quoted_reply, ignore_destaddr, "
                                   "random, expire) VALUES ('s', NOW(), 0, 0, 0, 1, 0)");
}

TEST_F(DbConfig, SummaryCountsOneConnectorAndTwoPlugins)
{
    // Counts are written singular for one and plural otherwise, as "1 connector, 2 plugins, 0 sat
    // pools".
    load("CONNECTOR c <\n>\nPLUGIN a <\n>\nPLUGIN b <\n>\n");
    answers["SELECT id FROM cfg_connectors"] = [] { return rows({{"1"}}); };
    std::string out = logged([&] { dynconf_init_dbconfig(conf); });
    EXPECT_NE(out.find("Added 1 connector, 2 plugins, 0 sat pools to configuration in database.\n"), std::string::npos)
        << out;
}

TEST_F(DbConfig, WithoutHandleNothingHappens)
{
    // Without a handle the import only logs its message and sends nothing.
    testhooks::state().db_handle = 0;
    load("CONNECTOR c <\n>\n");
    std::string out = logged([&] { dynconf_init_dbconfig(conf); });
    EXPECT_NE(out.find("dynconf_init_dbconfig: this operation requires a DB section and DBPROFILE"), std::string::npos);
    EXPECT_TRUE(statements().empty());
}

// Table names are written into statements as they are: a prefix that is no
// plain name stops the import before any statement.
TEST_F(DbConfig, TablePrefixMustBeAPlainName)
{
    // Each accepted case gives two statements for plugin p: the id lookup and the INSERT. The
    // SERVERNAME line leaves the table prefix unset.
    for (const char *prefix : {"TABLE_PREFIX=zuv_", "TABLE_PREFIX=Zuv2_", "SERVERNAME=none"}) {
        testhooks::reset();
        testhooks::state().db_handle = 1;
        dynconf3_t *c = dc3_create();
        ASSERT_EQ(read_lines(c, {prefix, "PLUGIN p <"}), 0);
        dynconf_init_dbconfig(c);
        EXPECT_EQ(statements().size(), 2u) << prefix;
        dynconf3_discard(c);
    }
    // Any character other than a letter, digit or '_' stops the import before its first statement.
    // The handle is still released once, and dynconf3_update_dbconfig sends nothing either.
    for (const char *prefix : {"x; DROP TABLE y; --", "a-b", "a.b", "a b"}) {
        testhooks::reset();
        testhooks::state().db_handle = 1;
        dynconf3_t *c = dc3_create();
        ASSERT_EQ(read_lines(c, {std::string("TABLE_PREFIX=") + prefix, "PLUGIN p <"}), 0);
        std::string out = logged([&] { dynconf_init_dbconfig(c); });
        EXPECT_TRUE(statements().empty()) << prefix;
        EXPECT_NE(out.find("may hold only letters, digits and `_'"), std::string::npos) << out;
        EXPECT_EQ(out.find("Added"), std::string::npos);
        EXPECT_EQ(testhooks::calls("dbh_release").size(), 1u);
        out = logged([&] {
            Buf tm;
            vbuf_append(&tm.v, "20260304");
            dynconf3_update_dbconfig(c, &tm.v);
        });
        EXPECT_TRUE(statements().empty()) << prefix;
        dynconf3_discard(c);
    }
}

TEST_F(DbConfig, UpdateRecordsTheExportLoaded)
{
    load("SERVERNAME=gw\n");
    Buf tm;
    // The stamp carries a quote: the SQL escapes it as \' while the log line shows it as given.
    vbuf_append(&tm.v, "2026'03");
    std::string out = logged([&] { dynconf3_update_dbconfig(conf, &tm.v); });
    EXPECT_EQ(statements(), (std::vector<std::string>{"INSERT INTO zuvsystem (keyname, value) VALUES "
                                                      "('dbconfig_lastok', '2026\\'03') ON DUPLICATE KEY UPDATE "
                                                      "value='2026\\'03'"}));
    EXPECT_NE(out.find("Set zuvsystem.dbconfig_lastok to `2026'03'"), std::string::npos);
    // A configuration with only SERVERNAME set gives node id 0.
    EXPECT_EQ(get_nodeid(conf), 0);
}

TEST(DbResult, RowsAndFields)
{
    // Two rows of four fields, so the first row's fields are numbered 0 to 3.
    dbresult_t *r = rows({{"12abc", "x", "2.5", "99999999999"}, {"-3", "", "", ""}});
    dbrow_t *row = dbresult_fetchrow(r);
    ASSERT_NE(row, nullptr);
    // dbrow_int reads the leading digits of "12abc" as 12; a field with no number or an index past
    // the row gives the default.
    EXPECT_EQ(dbrow_int(row, 0, -1), 12);
    EXPECT_EQ(dbrow_int(row, 1, -1), -1);
    EXPECT_EQ(dbrow_int(row, 9, -1), -1);
    // Values beyond int give the default, while dbrow_int64 still reads them in full.
    EXPECT_EQ(dbrow_int(row, 3, -1), -1);  // beyond int: the default, not a wrapped number
    EXPECT_EQ(dbrow_int64(row, 3, -1), 99999999999);
    EXPECT_DOUBLE_EQ(dbrow_double(row, 2, 0), 2.5);
    EXPECT_DOUBLE_EQ(dbrow_double(row, 9, 7), 0);
    EXPECT_DOUBLE_EQ(dbrow_double(nullptr, 0, 7), 7);
    EXPECT_STREQ(vbuf_tostring(dbrow_field(row, 1)), "x");
    EXPECT_EQ(dbrow_field(row, 4), nullptr);
    EXPECT_EQ(dbrow_field(nullptr, 0), nullptr);
    EXPECT_EQ(dbrow_int(nullptr, 0, 5), 5);
    // dbrow_fetchrow moves through the rows in order and returns null after the last one.
    EXPECT_EQ(dbrow_int(dbresult_fetchrow(r), 0, 0), -3);
    EXPECT_EQ(dbresult_fetchrow(r), nullptr);
    // dbresult_get_row does not move the cursor: the same index gives the same row, and an index
    // past the last row gives null.
    EXPECT_EQ(dbresult_get_row(r, 1), dbresult_get_row(r, 1));
    EXPECT_EQ(dbresult_get_row(r, 2), nullptr);
    EXPECT_EQ(dbresult_fetchrow(nullptr), nullptr);
    // dbresult_free_ptr also sets the caller's pointer to null, and dbresult_free accepts null.
    dbresult_free_ptr(&r);
    EXPECT_EQ(r, nullptr);
    dbresult_free(nullptr);
}

// ---- reading an export ----

class DbExport : public DbConfig {};

TEST_F(DbExport, ReadsTheNamedExportInNameOrder)
{
    // The named export is read, and lastok is left alone. Only files ending in .cfg with a name
    // before the extension are read, in name order, so a.cfg comes before b.cfg. The first
    // SERVERNAME is then "from-a", two values in all, and the BOGUS files are never parsed.
    put("dbconfig/20260304/b.cfg", "SERVERNAME=from-b\nCONNECTOR c <\nTYPE=b\n");
    put("dbconfig/20260304/a.cfg", "SERVERNAME=from-a\nCONNECTOR a <\n>\n");
    put("dbconfig/20260304/z.txt", "BOGUS=1\n");
    put("dbconfig/20260304/.cfg", "BOGUS=1\n");
    put("dbconfig/lastok/a.cfg", "SERVERNAME=lastok\n");
    dynconf3_t *c = dc3_create();
    Buf tm;
    vbuf_append(&tm.v, "20260304");
    std::string out = logged([&] { EXPECT_EQ(dynconf_read_dbconfig(c, &tm.v), 0); });
    EXPECT_EQ(text(first(c, nullptr, CONF_SERVERNAME)), "from-a");
    EXPECT_EQ(count(c, nullptr, CONF_SERVERNAME), 2);
    EXPECT_NE(out.find("Reading configuration files from `" + home_str + "/dbconfig/20260304'"), std::string::npos);
    dynconf3_discard(c);
}

TEST_F(DbExport, FallsBackToLastok)
{
    put("dbconfig/lastok/connectors.cfg", "SERVERNAME=lastok\n");
    // An empty stamp, a missing directory and names with path parts all fall back to lastok. Only
    // the names with path parts also log a message.
    const struct {
        const char *tmbuf;
        const char *message;
    } cases[] = {
        {"", nullptr},
        {"19990101", nullptr},
        {"../../etc", "`../../etc' is no export directory name, reading `lastok'"},
        {"a/b", "is no export directory name"},
    };
    for (const auto &c : cases) {
        dynconf3_t *d = dc3_create();
        Buf tm;
        vbuf_append(&tm.v, c.tmbuf);
        std::string out = logged([&] { EXPECT_EQ(dynconf_read_dbconfig(d, &tm.v), 0); });
        EXPECT_EQ(text(first(d, nullptr, CONF_SERVERNAME)), "lastok") << c.tmbuf;
        if (c.message != nullptr) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
        dynconf3_discard(d);
    }
}

TEST_F(DbExport, MissingDirectories)
{
    dynconf3_t *d = dc3_create();
    Buf tm;
    // With neither directory present, an empty stamp still gives 0 and a named stamp gives -1.
    std::string out = logged([&] { EXPECT_EQ(dynconf_read_dbconfig(d, &tm.v), 0); });
    EXPECT_NE(out.find("Can't open `" + home_str + "/dbconfig/lastok', but that is ok since the DB seems empty"),
              std::string::npos)
        << out;
    vbuf_append(&tm.v, "20260304");
    out = logged([&] { EXPECT_EQ(dynconf_read_dbconfig(d, &tm.v), -1); });
    EXPECT_NE(out.find("Can't open neither `" + home_str + "/dbconfig/lastok' nor sibling directory `20260304'"),
              std::string::npos)
        << out;
    dynconf3_discard(d);
}

TEST_F(DbExport, AFailingFileStopsTheReading)
{
    put("dbconfig/lastok/a.cfg", "SERVERNAME=a\n");
    put("dbconfig/lastok/b.cfg", "BOGUS=1\n");
    put("dbconfig/lastok/c.cfg", "SPOOLDIR=c\n");
    dynconf3_t *d = dc3_create();
    Buf tm;
    std::string out;
    // Standard error is captured only to keep the parse error out of the test output, and it is
    // dropped.
    testing::internal::CaptureStderr();
    out = logged([&] { EXPECT_NE(dynconf_read_dbconfig(d, &tm.v), 0); });
    testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("dynconf_parsefile returned -1 for `" + home_str + "/dbconfig/lastok/b.cfg'"), std::string::npos)
        << out;
    // The failing b.cfg stops the reading, so c.cfg is never read and SPOOLDIR stays unset.
    EXPECT_EQ(first(d, nullptr, CONF_SPOOLDIR), nullptr);
    dynconf3_discard(d);
}

}  // namespace
