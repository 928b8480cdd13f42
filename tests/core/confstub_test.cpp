/*
 * Checks how the configuration and TLS entry points linked into these tests behave. Every number
 * getter returns the default it is given, text, list and section-walk calls leave caller data
 * untouched and never call back, parsers and unit lookups give 0, and no TLS session is created.
 * Keyword identifiers are pinned to fixed integers so that a reordered enum is caught. ssl_random
 * must follow the C library random() sequence, so seeding with srandom makes it repeatable.
 */
#include <cstdlib>
#include <gtest/gtest.h>

#include "dynconf.h"
#include "pbuf.h"
#include "slice.h"
#include "sslapi.h"
#include "vbuftype.h"

namespace {

TEST(ConfStub, NumberGettersReturnTheCallersDefault)
{
    EXPECT_EQ(dynconf3_get_long_value(nullptr, CONF_LOGLEVEL, 4), 4);
    EXPECT_EQ(dynconf3_get_long_value(nullptr, CONF_LOGYEAR, -17), -17);
    // A null first argument is accepted, and the result depends only on the default.
    EXPECT_EQ(dynconf3_section_get_long_value(nullptr, CONF_CONNECTOR_KEEPALIVE, 300), 300);
    EXPECT_DOUBLE_EQ(dynconf3_get_float_value(nullptr, CONF_PROFILING_THRESHOLD, -1.5), -1.5);
}

TEST(ConfStub, TextListAndWalkLeaveTheCallersDataAlone)
{
    vbuf_t *text = vbuf_createbuf("kept");
    dynconf3_get_vbuf(nullptr, CONF_ROTATELOGS, text);
    EXPECT_STREQ(vbuf_tostring(text), "kept");
    EXPECT_EQ(vbuf_length(text), 4);

    // PBUF_NOFREE is passed so that freeing the list does not release text, which is destroyed
    // separately below.
    pbuf_t *list = pbuf_create(4, 0, PBUF_NOFREE);
    pbuf_append(list, text);
    dynconf3_section_append_pbuf(nullptr, CONF_CONNECTOR_ROUTE, CONF_TYPE_CONNECTOR_NAME, list);
    EXPECT_EQ(pbuf_size(list), 1);
    EXPECT_EQ(pbuf_getat(list, 0), text);
    pbuf_free(list);
    vbuf_destroy(text);

    int calls = 0;
    dynconf3_foreach_section(
        nullptr, CONF_SECTION_CONNECTOR,
        [](int, const char *, conf_section_t *, void *arg) { ++*static_cast<int *>(arg); }, &calls);
    EXPECT_EQ(calls, 0);
}

TEST(ConfStub, ParsersAndUnitsGiveZero)
{
    slice_t file = {10, "server.cfg"};
    EXPECT_EQ(dynconf3_parsefile(nullptr, file, 1), 0);
    EXPECT_EQ(dynconf_time_unit('D'), 0);
    EXPECT_EQ(dynconf_size_unit('G'), 0);

    vbuf_t *text = vbuf_createbuf("100M:5");
    // Odd sentinel values show that no output parameter is written.
    off_t vals[2] = {11, 12};
    int nvals = 13;
    char unit = 'x';
    EXPECT_EQ(dynconf_parse_rotate_values("ROTATELOGS", text, vals, &nvals, &unit), 0);
    EXPECT_EQ(vals[0], 11);
    EXPECT_EQ(vals[1], 12);
    EXPECT_EQ(nvals, 13);
    EXPECT_EQ(unit, 'x');
    vbuf_destroy(text);
}

TEST(ConfStub, KeywordIdsKeepTheirNumbers)
{
    struct {
        conf_name_t name;
        int id;
    } cases[] = {
        {CONF_NO_NAME, 0},
        {CONF_CONNECTOR_ACCESS, 1},
        {CONF_CONNECTOR_DCS_FOR_IA5, 38},
        {CONF_CONNECTOR_DEFAULT_PROTOCOLID, 55},
        {CONF_CONNECTOR_PDULOG, 184},
        {CONF_CONNECTOR_ROTATELOGS, 222},
        {CONF_CONNECTORGROUP_CONNECTOR, 311},
        {CONF_SAT_ADDRESSRANGE, 342},
        {CONF_THROTTLE_TIMESPAN, 357},
        {CONF_VOSK_SOCKET_DIRECTORY, 392},
        {CONF_GENERAL_CONNECTOR_LOGLEVEL, 398},
        {CONF_PDULOG, 424},
        {CONF_ROTATELOGS, 433},
        {CONF_ROTATELOGS_DEBUG, 434},
        {CONF_WHITELIST, 458},
    };
    // Each listed keyword must keep its integer, which catches inserted or reordered enum entries.
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<int>(c.name), c.id);
}

TEST(SslStub, NoSessionIsEverOpened)
{
    int version = 7;
    vbuf_t *cipher = vbuf_createbuf("unchanged");
    // version and cipher are checked afterwards to show that a failed open writes neither.
    EXPECT_EQ(ssl_new(nullptr, 0, 1, "example.invalid", cipher, &version, nullptr, nullptr), nullptr);
    EXPECT_EQ(version, 7);
    EXPECT_STREQ(vbuf_tostring(cipher), "unchanged");
    vbuf_destroy(cipher);

    char buf[8] = "abc";
    int dummy = 0;
    // A read returns 0 bytes and leaves the buffer as it was.
    EXPECT_EQ(ssl_read(&dummy, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(ssl_write(&dummy, "xyz", 3), 0);
    EXPECT_EQ(ssl_pending(&dummy), 0);
    ssl_destroy(nullptr);
    sslinfo_free(nullptr);
}

TEST(SslStub, RandomIsTheCLibrarySequence)
{
    // Drawing five values after a fixed seed, then reseeding, lets ssl_random be compared call by
    // call.
    srandom(12345);
    long want[5];
    for (long &w : want)
        w = random();
    srandom(12345);
    for (long w : want)
        EXPECT_EQ(ssl_random(), w);
}

}  // namespace
