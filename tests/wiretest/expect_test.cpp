// Expected values against received bytes: "*", patterns, the hexadecimal
// form, macros that store and demand values, the year, and the messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "entry.h"
#include "wiretest.h"

namespace {

slice_t sl(const std::string &s) { return slice_t{static_cast<uint32_t>(s.size()), s.data()}; }

// Fixture: each test gets a fresh global macro map, a log captured in memory, the year fixed at
// 2024 and instance 1 of an SMPP connector named "smsc", which the messages show as "smsc,1".
struct Expect : ::testing::Test {
    char *runlog = nullptr;
    size_t runlog_len = 0;
    pdu_connector_t *smsc = nullptr;
    instance_t *instance = nullptr;

    void SetUp() override
    {
        // Log output goes into runlog so that log() can read back what string_is_ok printed.
        prlog_stream = open_memstream(&runlog, &runlog_len);
        verbosity = 0;
        map = tcmapnew();
        // A fixed year keeps the ${YEAR} cases stable: the table accepts 2024 and 2025 but rejects
        // 2026.
        wiretest_set_year(2024);
        smsc = pdu_connector_create(slice_t{4, "smsc"});
        smsc->protocol = PROTOCOL_SMPP;
        instance = pdu_connector_get_instance(smsc, 1);
    }
    void TearDown() override
    {
        pdu_connector_free(smsc);
        tcmapdel(map);
        map = nullptr;
        wiretest_patterns_free();
        // runlog is freed only after fclose, because the memory stream keeps writing to that
        // buffer while it is open.
        fclose(prlog_stream);
        prlog_stream = nullptr;
        free(runlog);
    }
    // Returns everything logged since the last call, then rewinds the stream so the next call sees
    // only new messages; Messages relies on this to check one message per call.
    std::string log()
    {
        fflush(prlog_stream);
        std::string s(runlog, runlog_len);
        fseek(prlog_stream, 0, SEEK_SET);
        runlog_len = 0;
        return s;
    }
    int ok(const std::string &expected, const std::string &received)
    {
        // The option -1 and the name "MESSAGEID" appear in the messages checked by Messages; the
        // result is 1 on a match and 0 otherwise.
        return string_is_ok(-1, "MESSAGEID", sl(expected), instance, sl(received));
    }
    void store(const std::string &name, const std::string &value)
    {
        // The key is exactly the name's bytes, with no terminator, which is why tcmapget(map,
        // "ID", 2, ...) finds it.
        tcmapput(map, name.data(), static_cast<int>(name.size()), value.data(), static_cast<int>(value.size()));
    }
};

TEST_F(Expect, Table)
{
    struct Case {
        std::string stored;  // "NAME=value" stored before, or ""
        std::string expected;
        std::string received;
        int result;
    } cases[] = {
        {"", "*", "x", 1},
        {"", "/^12", "1234", 1},
        {"", "/34", "1234", 0},
        {"", "/4865", "Hello", 1},  // the hex form matches the pattern
        {"", "48656C6C6F", "Hello", 1},
        {"", "abc", "abcd", 0},
        {"", "abcd", "abc", 0},
        {"", "", "", 1},
        {"ID=0A1B", "$ID", "0A1B", 1},
        {"ID=0A1B", "$ID", "0A1C", 0},
        {"ID=41", "$ID", "42", 1},
        {"ID=41", "$ID", "40", 1},
        {"ID=41", "$ID", "44", 0},
        {"ID=99", "$ID", "100", 0},
        {"ID=18446744073709551615", "$ID", "18446744073709551614", 1},
        {"ID=99999999999999999999", "$ID", "99999999999999999998", 0},  // beyond 64 bits: exact only
        {"ID=-1", "$ID", "-2", 0},
        {"ID=0A1B", "id:${ID}", "id:0A1B", 1},
        {"ID=0A1B", "id:$#{ID}", "id:30413142", 1},
        {"ID=0A1B", "id:$#{ID}", "id:0A1B", 0},
        {"", "${YEAR}-01-01", "2024-01-01", 1},
        {"", "${YEAR}-01-01", "2025-01-01", 1},
        {"", "${YEAR}-01-01", "2026-01-01", 0},
        {"", "${YEAR}", "20", 0},
        {"", "a${NOPE}b", "ab", 1},
        {"", "${}", "", 0},
        {"", "$", "", 1},  // a "$" without a name stores nothing and demands nothing
    };
    // The map is cleared for each case, so a value stored by an earlier case cannot satisfy or
    // fail a later one.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored + " | " + c.expected + " | " + c.received);
        tcmapclear(map);
        if (!c.stored.empty()) {
            // Splits at the first '=': "ID=0A1B" stores "0A1B" under "ID".
            auto eq = c.stored.find('=');
            store(c.stored.substr(0, eq), c.stored.substr(eq + 1));
        }
        EXPECT_EQ(ok(c.expected, c.received), c.result);
        // Drains the log so that one case's messages do not pile up into the next.
        log();
    }
}

TEST_F(Expect, StoreFormStoresTheRestOnce)
{
    // With ID unset, "$ID" takes the rest of the received bytes after "id:", so the map gets
    // "0A1B".
    EXPECT_EQ(ok("id:$ID", "id:0A1B"), 1);
    int len = 0;
    const void *v = tcmapget(map, "ID", 2, &len);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(v), static_cast<size_t>(len)), "0A1B");
    // Once ID is stored, the same form demands its value, so "0A1C" then fails.
    EXPECT_EQ(ok("$ID", "0A1B"), 1);
    EXPECT_EQ(ok("$ID", "0A1C"), 0);
    EXPECT_EQ(ok("id:$ID", "id:"), 0);  // nothing left to store or compare
}

TEST_F(Expect, Messages)
{
    EXPECT_EQ(ok("*", ""), 0);
    EXPECT_EQ(log(), "*** string_is_ok: option -1 (MESSAGEID) should not be empty\n");
    EXPECT_EQ(ok("/^9", "12"), 0);
    EXPECT_EQ(log(), "*** string_is_ok: smsc,1 expected MESSAGEID to match `/^9' (length 3) but got `12' (length 2)\n");
    EXPECT_EQ(ok("ab", "ac"), 0);
    EXPECT_EQ(log(), "*** string_is_ok: smsc,1 expected MESSAGEID to be `ab' (length 2) but got `ac' (length 2)\n");
    EXPECT_EQ(ok("", "x"), 0);
    EXPECT_EQ(log(), "*** string_is_ok: smsc,1 expected MESSAGEID to be empty but got `x'\n");
    EXPECT_EQ(ok("/(", "x"), 0);
    std::string l = log();
    // Only the start of the message is checked: rfind at position 0 serves as a prefix test.
    EXPECT_EQ(l.rfind("*** string_matches: Parse error of regexp /( at 1: ", 0), 0u) << l;
    EXPECT_EQ(ok("${YEAR}", "1999"), 0);
    EXPECT_EQ(log().rfind("*** string_compare_with_macros: bad year, got `1999'\n", 0), 0u);
}

// A stored value that looks like a pattern, "*" or a macro is compared
// literally once the log substitutes it into a line that is compared.
TEST_F(Expect, SubstitutedValuesAreLiteral)
{
    for (const std::string stored : {"/x", "*", "a$B"}) {
        SCOPED_TRACE(stored);
        tcmapclear(map);
        store("ID", stored);
        vbuf_t value;
        vbuf_init0(&value);
        vbuf_append(&value, "$ID");
        // With flag 1 the substituted text is then compared literally: "/x" is accepted only as
        // "/x", and "xyz" is rejected.
        file_update_string_with_macros(&value, map, 1);
        slice_t expected = slice_from_vbuf(&value);
        EXPECT_EQ(string_is_ok(-1, "X", expected, instance, sl(stored)), 1);
        EXPECT_EQ(string_is_ok(-1, "X", expected, instance, sl("xyz")), 0);
        // The buffer is reset before the same macro is expanded in its sent form.
        vbuf_init(&value);
        vbuf_append(&value, "$ID");
        file_update_string_with_macros(&value, map, 0);  // sent: the bytes themselves
        EXPECT_EQ(std::string(vbuf_notnull(&value)), stored);
        vbuf_freeptr(&value);
        log();
    }
}

}  // namespace
