// Keyword dictionary, status and operation names, and the option printers.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "hux.h"
#include "zuvdir.h"

namespace {

// Converts a slice to a std::string. A null pointer gives the empty string whatever the length, so
// a failed name lookup compares equal to "".
std::string str(slice_t s) { return s.ptr ? std::string(s.ptr, s.len) : std::string(); }
// A vbuf whose pointer is still null, as after vbuf_init0, reads as an empty string.
std::string str(const vbuf_t &v) { return std::string(v.ptr ? v.ptr : "", v.len); }
// Builds a slice over a C string without its terminator. The length is narrowed to the slice's
// 32-bit field.
slice_t sl(const char *s) { return slice_t{static_cast<uint32_t>(strlen(s)), s}; }

// Wraps a vbuf so it is initialised empty and freed at scope end, even when an ASSERT leaves the
// test early. Each loop iteration that declares one gets a fresh buffer.
struct Vbuf {
    vbuf_t v;
    Vbuf() { vbuf_init0(&v); }
    ~Vbuf() { vbuf_freeptr(&v); }
    std::string s() const { return str(v); }
};

// Builds the stock keyword table before each test and tears it down after. Entries added with
// hux_addkeyword in one test therefore never reach the next, and tests declared with plain TEST
// run with no dictionary at all.
class Dictionary : public ::testing::Test {
protected:
    void SetUp() override { hux_init_options(); }
    void TearDown() override { hux_options_shutdown(); }
};

// The dictionary written out independently of the code's table: flags, then "number NAME" rows.
const char *const kKeywordText[][2] = {
    {"9", "1 ID, 25 MSGTYPE, 34 REMOTEIP, 59 CONNECTOR, 60 OUTCONNECTOR, 61 STATUS, 64 SMSCID, "
          "93 STARTSECS, 94 STARTMSECS, 95 ENDSECS, 96 ENDMSECS, 118 QPRIORITY"},
    {"8", "2 SOURCEADDR, 3 SOURCEADDRTON, 4 SOURCEADDRNPI, 18 VP, 19 DLR, 28 CHARCODE"},
    {"1", "22 USERNAME, 23 PASSWORD, 38 ROUTE, 39 ROUTEDLR, 40 RETCODE, 83 STATE, 84 PROTOCOL, "
          "85 INSTANCES, 86 QUEUESIZE, 87 TYPE, 88 QSTATS1, 89 QSTATS5, 90 QSTATS15, 91 INSTANCE, "
          "98 CLIENTCONFIG, 99 COMPANY, 100 NAME, 101 PBNAME, 102 PBTYPE, 104 PBID, 105 ISADMIN, "
          "115 HEADER, 119 XUSERNAME, 129 DESTADDRTYPE, 134 ORIGSOURCEADDR, 135 ORIGDESTADDR, "
          "145 MMSDESTADDR, 148 TCPSOURCEIP, 156 QUOTEDREPLY, 157 QUOTEDREPLY_SEPARATOR, "
          "163 MESSAGEIDIN, 167 SCAADDR, 168 SCAADDRTON, 169 SCAADDRNPI, 174 SMTP_RET, "
          "175 INSTANCES_INUSE, 179 BUFFEREDSTATUS, 180 WAPAPPLICATION, 188 AUROUTE, "
          "189 AUROUTELIST, 190 PROXY, 191 CHARGE, 192 CHARGE_COST, 195 SMPP_PDU_HEADER, "
          "196 SMPP_PDU_BODY, 201 CHARGE_RESELLER, 210 ORIGINAL_UDH, 211 ORIGINAL_DCS, "
          "213 ROUTESAT, 218 REMOTEIP_OUT, 220 REMOTEPORT, 226 ORIGINAL_CHARCODE"},
    {"0", "5 SOURCESUBADDRESS, 6 SOURCEPORT, 8 DESTADDR, 9 DESTADDRTON, 10 DESTADDRNPI, "
          "11 DESTSUBADDRESS, 12 DESTPORT, 14 UDH, 15 UDHLEN, 16 MESSAGE, 17 MESSAGELEN, "
          "20 DELTIME, 21 SCTS, 26 MSGSUBTYPE, 27 MSGCLASS, 29 AUTHCODE, 31 REPLYPATH, "
          "32 PRIORITY, 33 TARIFFCLASS, 35 SYSTEMTYPE, 36 SMSCOP, 41 SERVICETYPE, "
          "42 MESSAGEMODE, 43 PROTOCOLID, 44 REPLACEIFPRESENT, 46 USERRESPONSECODE, "
          "52 MESSAGESTATE, 57 CANCELMODE, 58 INTERFACEVERSION, 62 SOURCENETWORKTYPE, "
          "66 DLREXPIRES, 68 TCPSOURCEPORT, 70 DLRADDRESS, 71 DLRPID, 72 DOMAIN, "
          "73 CONCATSMSREF, 74 CONCATSMSSEQ, 75 CONCATSMSMAX, 76 REQUIREPREFIX, 77 AUTHTON, "
          "78 AUTHNPI, 79 BILLINGID, 80 SINGLESHOT, 81 DLRID, 82 CONNECTORNAME, 97 NOTE, "
          "103 REASON, 106 UDHI, 108 LRADDR, 109 LRPID, 110 HPLMNADDR, 111 SUBJECT, 113 DCS, "
          "116 KEYWORD, 117 REMOVEPREFIX, 120 MAXINSTANCES, 123 MODE, 124 DBSQL, 125 DBNAME, "
          "126 DBDATA, 127 CREDITS, 128 SOURCEADDRTYPE, 130 REQUIREPREFIX_SOURCEADDR, "
          "131 REMOVEPREFIX_SOURCEADDR, 132 PDUSEQ, 133 PDUSEQMAX, 136 SERVICEDESCRIPTION, "
          "137 SENDERTS, 138 IMSI, 139 VLR, 140 ORIGID, 142 ACLENTRYWHOID, 143 ACLENTRYWHEREID, "
          "144 PLUGINARG, 146 MSISDN, 147 XPRIORITY, 149 SENDERADDRESS, 150 ORIGIN, "
          "151 SUBMITTS, 152 DONETS, 153 MESSAGEID, 154 INREPLYTO, 155 REFERENCES, "
          "158 SERVICETYPEIN, 159 SOURCEFULLNAME, 161 CONTENTLOCATION, 162 DESTFULLNAME, "
          "164 ORVIK_MOD, 165 ORVIK_FUNC, 166 ORVIK_UNIT, 170 REASONTEXT, 171 ITSSESSIONINFO, "
          "172 LASTDLRSECS, 173 LASTDLRMSECS, 176 DESTNETWORK, 177 TARIFFNAME, 178 SMPPOPTION, "
          "181 XSER_EXTRA, 182 MMS_RELAY_SERVER_ID, 185 OPERATOR, 186 MESSAGE_ERROR, "
          "187 NETWORK_ERROR, 193 CHARGE_PRICE_ID, 194 CHARGE_COST_PRICE_ID, 197 MMS, "
          "198 SMPP_DLR_TEXT, 199 CUSTOM_OPTION, 202 CHARGE_RESELLER_PRICE_ID, "
          "203 SMPP_USSD_SERVICE_OP, 204 MAXQUEUESIZE, 205 MAXQUEUESIZE_SOFT, 206 MCC, 207 MNC, "
          "208 MSC, 209 UCP_LRQ, 212 MESSAGE_NOT_PERSISTED, 214 GROUP, 215 DLR_MCC, 216 DLR_MNC, "
          "217 PART_ID, 219 HTTP_HEADERS, 221 EXTRA_DESTADDR, 222 IMPERSONATED, "
          "223 ORIGINAL_CHARGE, 224 ADDRESS, 227 ORIGINAL_ID, 228 ORIGINAL_DLR, "
          "229 THROTTLING_ROUTE, 230 CLIENT, 231 XCLIENT"},
};

// One expected dictionary row. flags is the group's number: bit 1 marks a system keyword and bit 8
// a database column, as the checks below read it, so group 9 is both, 8 column only, 1 system
// only, 0 neither.
struct Keyword {
    int key;
    std::string name;
    int flags;
};

// Splits each group's text at commas, then reads "number NAME" from each piece with >>, which
// skips the blank after the comma. For example " 25 MSGTYPE" in group "9" gives key 25, name
// MSGTYPE, flags 9.
std::vector<Keyword> expected_keywords()
{
    std::vector<Keyword> rows;
    for (const auto &group : kKeywordText) {
        std::istringstream in(group[1]);
        std::string item;
        while (std::getline(in, item, ',')) {
            std::istringstream fields(item);
            Keyword k{0, "", std::stoi(group[0])};
            fields >> k.key >> k.name;
            rows.push_back(k);
        }
    }
    return rows;
}

// Checks every expected row both ways (key to entry and name to key) against the code's table. It
// then checks that no key outside the list has an entry.
TEST_F(Dictionary, HoldsExactlyTheTwoHundredKeywordsBothWays)
{
    std::vector<Keyword> rows = expected_keywords();
    ASSERT_EQ(rows.size(), 200u);
    ASSERT_EQ(HUX_NKEYWORDS, 200);

    // Sized to 400 so it covers the whole probe range below; the largest listed key is 231.
    std::vector<bool> named(400, false);
    for (const Keyword &k : rows) {
        SCOPED_TRACE(k.name);
        named[k.key] = true;
        const hux_kwh_t *byKey = hux_getkwhfromkey(k.key);
        ASSERT_NE(byKey, nullptr);
        EXPECT_EQ(byKey->key, k.key);
        EXPECT_STREQ(byKey->keyword, k.name.c_str());
        EXPECT_EQ(byKey->system, k.flags);
        EXPECT_EQ(str(hux_getkeyword(k.key)), k.name);
        EXPECT_EQ(hux_getkwh(sl(k.name.c_str())), byKey);
        EXPECT_EQ(hux_getkey(sl(k.name.c_str())), k.key);
        // The system test yields exactly flags & 1, so groups 9 and 1 give 1. The column test is
        // normalised to 0 or 1 from bit 8.
        EXPECT_EQ(hux_issystemkwh(byKey), k.flags & 1);
        EXPECT_EQ(hux_isdbcolumnkwh(byKey), (k.flags & 8) ? 1 : 0);
    }
    int entries = 0;
    // Probes negative keys and numbers past the largest key. key >= 0 is tested first, so named is
    // never indexed with a negative value.
    for (int key = -5; key < 400; key++) {
        const hux_kwh_t *kwh = hux_getkwhfromkey(key);
        if (kwh != nullptr)
            entries++;
        EXPECT_EQ(kwh != nullptr, key >= 0 && named[key]) << key;
    }
    EXPECT_EQ(entries, 200);
    EXPECT_EQ(huxkwhs->allocated >= HUX_KWHS_SIZE, true);
}

TEST_F(Dictionary, KeyConstantsMatchTheTable)
{
    EXPECT_EQ(HUX_KEY_MESSAGE, 16);
    EXPECT_EQ(HUX_KEY_PASSWORD, 23);
    EXPECT_EQ(HUX_KEY_XCLIENT, 231);
    EXPECT_EQ(HUX_KEY_CUSTOM_OPTION, CUSTOM_OPTION);
}

// Names match exactly and case-sensitively. Numeric text follows C base prefixes, so "0x10" (hex),
// "020" (octal) and " 16" all give 16. A number with no entry is still returned as a key, but
// hux_getkwh gives null for it. Any value beyond an int yields -1 instead of wrapping, so
// 4294967312, which is 2^32 + 16, does not become 16.
TEST_F(Dictionary, GetkeyAndGetkwhReadNamesAndNumbers)
{
    const hux_kwh_t *message = hux_getkwhfromkey(16);
    struct Case {
        const char *text;
        int key;
        const hux_kwh_t *kwh;
    } cases[] = {
        {"MESSAGE", 16, message},
        {"message", 0, nullptr},  // names are case-sensitive
        {"16", 16, message},
        {"0x10", 16, message},
        {"020", 16, message},  // leading 0: octal
        {" 16", 16, message},
        {"999", 999, nullptr},  // a number without an entry is still a key
        {"7", 7, nullptr},
        {"", 0, nullptr},
        {"MESSAGEX", 0, nullptr},
        {"99999999999999999999", -1, nullptr},  // overflows the conversion
        {"2147483648", -1, nullptr},            // beyond an int: refused, not narrowed
        {"4294967312", -1, nullptr},            // 2^32 + 16 must not turn into MESSAGE
        {"-4294967280", -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hux_getkey(sl(c.text)), c.key);
        EXPECT_EQ(hux_getkwh(sl(c.text)), c.kwh);
    }
    // The slice bounds the name: bytes after it do not count.
    EXPECT_EQ(hux_getkey(slice_t{7, "MESSAGELEN"}), 16);
    // A length of 2 over "161" reads "16", which also gives 16.
    EXPECT_EQ(hux_getkey(slice_t{2, "161"}), 16);
}

// hux_getkeyword returns an empty slice for keys with no entry, including negative and very large
// ones. hux_getkeyword2 instead writes lowercase hex with a 0x prefix for such keys: 300 gives
// "0x12c" and 0 gives "0x0".
TEST_F(Dictionary, KeywordTextForms)
{
    EXPECT_EQ(hux_getkeyword(7).len, 0u);
    EXPECT_EQ(hux_getkeyword(-1).len, 0u);
    EXPECT_EQ(hux_getkeyword(100000).len, 0u);

    struct Case {
        int key;
        const char *text;
    } cases[] = {{16, "MESSAGE"}, {300, "0x12c"}, {7, "0x7"}, {0, "0x0"}, {231, "XCLIENT"}};
    for (const Case &c : cases) {
        Vbuf out;
        // The buffer starts with other text so the check shows hux_getkeyword2 replaces the
        // content rather than appending to it.
        vbuf_append(&out.v, "old text");
        hux_getkeyword2(c.key, &out.v);
        EXPECT_EQ(out.s(), c.text) << c.key;
    }
}

// Settability does not follow the system bit. ROUTE (38) and CHARGE (191) are in the system group
// yet settable, RETCODE (40) from the same group is not, and ID (1) and ORIGINAL_CHARCODE (226)
// are refused.
TEST_F(Dictionary, UserSettableKeys)
{
    struct Case {
        int key;
        int settable;
    } cases[] = {{38, 1}, {119, 1}, {191, 1}, {192, 1}, {201, 1}, {16, 1},  {2, 1},
                 {40, 0}, {22, 0},  {23, 0},  {1, 0},   {61, 0},  {226, 0}, {218, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(hux_is_user_settable(hux_getkwhfromkey(c.key)), c.settable) << c.key;
    // A null entry counts as user-settable, but as neither system nor database column.
    EXPECT_EQ(hux_is_user_settable(nullptr), 1);
    EXPECT_EQ(hux_issystemkwh(nullptr), 0);
    EXPECT_EQ(hux_isdbcolumnkwh(nullptr), 0);
}

// Runs outside the fixture. Before init, name lookups find nothing and hux_getkey("MESSAGE") gives
// 0, while numeric text still parses to 16 because it needs no table. Shutdown nulls huxkwhs, so
// name and key lookups fail again until the next init.
TEST(DictionaryLife, LookupsFindNothingOutsideInitAndShutdown)
{
    EXPECT_EQ(hux_getkwhfromkey(16), nullptr);
    EXPECT_EQ(hux_getkwh(sl("MESSAGE")), nullptr);
    EXPECT_EQ(hux_getkey(sl("MESSAGE")), 0);
    EXPECT_EQ(hux_getkey(sl("16")), 16);
    hux_init_options();
    EXPECT_EQ(hux_getkey(sl("MESSAGE")), 16);
    hux_options_shutdown();
    EXPECT_EQ(huxkwhs, nullptr);
    EXPECT_EQ(hux_getkwh(sl("MESSAGE")), nullptr);
    EXPECT_EQ(hux_getkeyword(16).len, 0u);
    // A second life builds the same dictionary again.
    hux_init_options();
    EXPECT_EQ(hux_getkey(sl("XCLIENT")), 231);
    hux_options_shutdown();
}

// Key 7 has no stock entry. Adding it twice replaces the whole entry: the first name stops
// resolving and the second call's flags apply.
TEST_F(Dictionary, AddkeywordReplacesAnEntryAndItsName)
{
    hux_addkeyword(7, "SEVEN", 1);
    EXPECT_EQ(hux_getkey(sl("SEVEN")), 7);
    EXPECT_EQ(hux_issystemkwh(hux_getkwhfromkey(7)), 1);
    hux_addkeyword(7, "SIEBEN", 0);
    EXPECT_EQ(hux_getkwh(sl("SEVEN")), nullptr);
    EXPECT_EQ(str(hux_getkeyword(7)), "SIEBEN");
}

// Status names are matched case-insensitively, and any int in text, negative or unlisted, passes
// through as itself. Trailing characters, a trailing blank, the name NOT_SET and numbers too large
// for an int all give 0. Null gives HUX_STATUS_UNKNOWN.
TEST(StatusNames, Getstatus)
{
    struct Case {
        const char *text;
        int status;
    } cases[] = {
        {"QUEUED", 8}, {"queued", 8},  {"Delivered", 1}, {"unknown", 11},    {"RELAYED", 10},
        {"8", 8},      {"99", 99},     {"-3", -3},       {"0", 0},           {"", 0},
        {"8x", 0},     {"QUEUED ", 0}, {"NOT_SET", 0},   {"99999999999", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hux_getstatus(c.text), c.status) << c.text;
    EXPECT_EQ(hux_getstatus(nullptr), HUX_STATUS_UNKNOWN);
}

// The name table has 12 entries, and entries 0 and 11 both read UNKNOWN. Out-of-range values such
// as 12, -1 and 1000 also map to "UNKNOWN".
TEST(StatusNames, Getstatusstr)
{
    const char *names[] = {"UNKNOWN",  "DELIVERED", "INPROCESS", "FAILED",   "DELETED", "EXPIRED",
                           "REJECTED", "CANCELED",  "QUEUED",    "ORPHANED", "RELAYED", "UNKNOWN"};
    for (int s = 0; s < 12; s++) {
        EXPECT_STREQ(huxstatusstrings[s], names[s]);
        EXPECT_STREQ(hux_getstatusstr(static_cast<hux_status_t>(s)), names[s]) << s;
    }
    for (int s : {12, -1, 1000})
        EXPECT_STREQ(hux_getstatusstr(static_cast<hux_status_t>(s)), "UNKNOWN") << s;
}

// The first request group is numbered 1 to 14 and the second 20 to 38. Each response is its
// request number plus 100, named with a _RESP suffix. Every other number, including 15 to 19, 115
// and negatives, reads UNKNOWN.
TEST(OperationNames, EveryNumber)
{
    const char *requests[] = {"LOGON",      "SENDMESSAGE",      "LOGOFF",        "BEGINBATCH",
                              "ENDBATCH",   "GETCONNECTORINFO", "REFRESH",       "GETCONNECTORQUEUE",
                              "GETORPHANS", "QUERYMESSAGE",     "DELETEMESSAGE", "MODIFYMESSAGE",
                              "KEEPALIVE",  "GETROUTELOG"};
    const char *requests2[] = {"PBCREATE",      "PBDELETE",        "PBADD",          "PBUPDATE",
                               "PBREMOVE",      "PBLIST",          "REQUESTMESSAGE", "CONNECTORHOLD",
                               "DBREQUEST",     "GETFIRSTMESSAGE", "CONFIRMMESSAGE", "GETDBINFO",
                               "RELOAD",        "MOVEMESSAGE",     "FORCECLOSE",     "RESCHEDULEMESSAGE",
                               "GETPLUGININFO", "GETGROUPINFO",    "GETMORVANEINFO"};
    // Slot 0 stays UNKNOWN, and negative operation numbers are compared against that slot.
    std::vector<std::string> expected(300, "UNKNOWN");
    for (int i = 0; i < 14; i++)
        expected[1 + i] = requests[i];
    for (int i = 0; i < 19; i++)
        expected[20 + i] = requests2[i];
    // The loop skips the unused numbers 15 to 19, so 115 to 119 keep UNKNOWN.
    for (int op = 1; op <= 38; op++)
        if (expected[op] != "UNKNOWN")
            expected[op + 100] = expected[op] + "_RESP";
    for (int op = -2; op < 300; op++)
        EXPECT_EQ(hux_opname(op), expected[op < 0 ? 0 : op]) << op;
    EXPECT_STREQ(hux_opname(102), "SENDMESSAGE_RESP");
    EXPECT_STREQ(hux_opname(138), "GETMORVANEINFO_RESP");
    EXPECT_STREQ(hux_opname(115), "UNKNOWN");
    EXPECT_STREQ(hux_opname(2147483647), "UNKNOWN");
}

// ---------------------------------------------------------------- printing

const char *test_names(int key)
{
    // Gives names to four keys and null for the rest. A null name makes the printers write "?"
    // followed by the key number.
    switch (key) {
    case 1: return "ONE";
    case 23: return "PASS";
    case 199: return "CUSTOM";
    case 5: return "BIN";
    default: return nullptr;
    }
}

// Saves hide_passwords and clears it for the object's lifetime. The destructor restores the saved
// value, so later tests still see passwords masked.
struct PasswordsShown {
    char saved = hide_passwords;
    PasswordsShown() { hide_passwords = 0; }
    ~PasswordsShown() { hide_passwords = saved; }
};

// The value mixes a blank, markup characters and a control byte, so each encoding visibly changes
// it. HEX gives two uppercase digits per byte and wins when URLENCODED is also set. HIDE alone
// leaves the value unmasked in this printer.
TEST(OptionPrint, FlagsChooseTheForm)
{
    hux_option_t *opt = hux_option_create_string(16, "a b<&>\x01", 7);
    struct Case {
        int flags;
        const char *out;
    } cases[] = {
        {0, "a b<&>\x01"},
        {HUX_FLAG_HEX, "6120623C263E01"},
        {HUX_FLAG_HEX | HUX_FLAG_URLENCODED, "6120623C263E01"},  // first rule wins
        {HUX_FLAG_HIDE, "a b<&>\x01"},
    };
    for (const Case &c : cases) {
        Vbuf out;
        hux_option_print(opt, &out.v, static_cast<hux_option_flag_t>(c.flags));
        EXPECT_EQ(out.s(), c.out) << c.flags;
    }
    // URL and character-data forms are the encoders' own.
    Vbuf url, urlref, cdata, cdataref;
    hux_option_print(opt, &url.v, HUX_FLAG_URLENCODED);
    vbuf_appendurldata2(&urlref.v, "a b<&>\x01", 7);
    EXPECT_EQ(url.s(), urlref.s());
    EXPECT_NE(url.s(), "a b<&>\x01");
    hux_option_print(opt, &cdata.v, HUX_FLAG_CDATAENCODED);
    vbuf_appendcdata2(&cdataref.v, "a b<&>\x01", 7);
    EXPECT_EQ(cdata.s(), cdataref.s());
    hux_option_free(opt);

    Vbuf num;
    // An integer option prints as signed decimal.
    hux_option_t *n = hux_option_create_int(17, -42);
    hux_option_print(n, &num.v, static_cast<hux_option_flag_t>(0));
    EXPECT_EQ(num.s(), "-42");
    hux_option_free(n);
}

// With CUSTOM_OPTION the option prints as name, "=", and the URL-encoded value. Adding FOR_MIME
// gives "name: value" with the value unencoded. With no flags the stored form comes out: a length
// byte (6 for "colour"), then the name and the value with no separator.
TEST(OptionPrint, CustomOptionForms)
{
    hux_option_t *opt = hux_option_create_custom_option("colour=dark red", 15);
    ASSERT_NE(opt, nullptr);
    Vbuf plain, mime, raw;
    hux_option_print(opt, &plain.v, HUX_FLAG_CUSTOM_OPTION);
    Vbuf ref;
    vbuf_append(&ref.v, "colour=");
    vbuf_appendurldata(&ref.v, "dark red");
    EXPECT_EQ(plain.s(), ref.s());
    hux_option_print(opt, &mime.v, HUX_FLAG_CUSTOM_OPTION | HUX_FLAG_CUSTOM_OPTION_FOR_MIME);
    EXPECT_EQ(mime.s(), "colour: dark red");
    hux_option_print(opt, &raw.v, static_cast<hux_option_flag_t>(0));
    EXPECT_EQ(raw.s(), std::string("\x06"
                                   "colourdark red"));
    hux_option_free(opt);

    // A length byte beyond the text stays inside the text.
    hux_option_t *bad = hux_option_create_string(199,
                                                 "\x50"
                                                 "ab",
                                                 3);
    Vbuf out;
    hux_option_print(bad, &out.v, HUX_FLAG_CUSTOM_OPTION);
    EXPECT_EQ(out.s(), "ab=");
    hux_option_free(bad);
}

// hux_print_fieldname writes "NAME:" and returns 0 when the name function, or the dictionary when
// that function is null, knows the key. Otherwise it writes "?number:" and returns 1.
TEST_F(Dictionary, FieldNameIntAndVbufPrinters)
{
    Vbuf a;
    EXPECT_EQ(hux_print_fieldname(&a.v, 1, test_names), 0);
    EXPECT_EQ(hux_print_fieldname(&a.v, 250, test_names), 1);
    EXPECT_EQ(hux_print_fieldname(&a.v, 16, nullptr), 0);  // dictionary names
    EXPECT_EQ(a.s(), "ONE:?250:MESSAGE:");

    Vbuf b;
    // hux_print_int puts a blank before each field even when the buffer is empty.
    hux_print_int(&b.v, -7, 1, test_names);
    hux_print_int(&b.v, 0, 250, test_names);
    EXPECT_EQ(b.s(), " ONE:-7 ?250:0");

    // Unknown keys print in hex even without the HEX flag, so 250 with "AB" gives "4142". HIDE
    // writes "*" and overrides HEX.
    Vbuf value, empty;
    vbuf_append(&value.v, "AB");
    struct Case {
        int key;
        int flag;
        const char *out;
    } cases[] = {
        {1, 0, " ONE:AB"},
        {1, HUX_FLAG_HEX, " ONE:4142"},
        {250, 0, " ?250:4142"},
        {1, HUX_FLAG_HIDE, " ONE:*"},
        {250, HUX_FLAG_HIDE | HUX_FLAG_HEX, " ?250:*"},
    };
    for (const Case &c : cases) {
        Vbuf out;
        hux_print_vbuf(&out.v, &value.v, c.key, test_names, c.flag);
        EXPECT_EQ(out.s(), c.out) << c.key << "/" << c.flag;
    }
    // Both an empty value and a null value write nothing at all, not even the field name.
    Vbuf none;
    hux_print_vbuf(&none.v, &empty.v, 1, test_names, 0);
    hux_print_vbuf(&none.v, nullptr, 1, test_names, 0);
    EXPECT_EQ(none.s(), "");
}

// Options print in insertion order, joined by single blanks. A deleted option (key 2) is skipped,
// and key 1 appears twice. Keys in the binary list print in hex, an unnamed key prints in hex, and
// key 199 prints in custom form.
TEST(OptionListPrint, LivePairsInOrder)
{
    hux_oh_t oh;
    hux_oh_init(&oh, 0);
    hux_option_add(&oh, 1, "first");
    hux_option_add(&oh, 250, "AB");
    hux_option_add(&oh, 2, "gone");
    hux_option_delete(&oh, 2);
    hux_option_add(&oh, 5, "\x01\xff");
    hux_option_add(&oh, 199, "k=v w");
    hux_option_addint(&oh, 1, 12);
    // Built by hand and appended directly so that a live option with key 0 exists. Marking it not
    // deleted means only its key keeps it out of the output.
    hux_option_t *zero = hux_option_create_string(0, "zero", 4);
    hux_option_setdeleted(zero, 0);
    pbuf_append(&oh.options, zero);  // a key of 0 is never printed

    // -1 ends the list of binary keys.
    const int binary[] = {5, -1};
    Vbuf out;
    hux_print(&oh, &out.v, test_names, binary);
    Vbuf custom;
    vbuf_append(&custom.v, "CUSTOM:k=");
    vbuf_appendurldata(&custom.v, "v w");
    EXPECT_EQ(out.s(), "ONE:first ?250:4142 BIN:01FF " + custom.s() + " ONE:12");

    // Without a binary list key 5 prints as text; an existing text gets one separating blank.
    Vbuf more;
    vbuf_append(&more.v, "head");
    hux_oh_t small;
    hux_oh_init(&small, 0);
    hux_option_add(&small, 5, "x");
    hux_print(&small, &more.v, test_names, nullptr);
    EXPECT_EQ(more.s(), "head BIN:x");
    hux_oh_destroy(&small);
    hux_oh_destroy(&oh);
}

// Masking is on by default, so key 23 prints as "*". The inner scope shows the clear text and
// restores masking before the list is destroyed.
TEST(OptionListPrint, PasswordsUnderKey23)
{
    hux_oh_t oh;
    hux_oh_init(&oh, 0);
    hux_option_add(&oh, 23, "secret");
    ASSERT_NE(hide_passwords, 0);  // masked from the start
    Vbuf hidden;
    hux_print(&oh, &hidden.v, test_names, nullptr);
    EXPECT_EQ(hidden.s(), "PASS:*");
    {
        PasswordsShown shown;
        Vbuf clear;
        hux_print(&oh, &clear.v, test_names, nullptr);
        EXPECT_EQ(clear.s(), "PASS:secret");
    }
    hux_oh_destroy(&oh);
}

// With no name function, names come from the dictionary. Key 7 has no entry, so it prints as "?7:"
// with its byte in hex.
TEST_F(Dictionary, ListPrintWithDictionaryNames)
{
    hux_oh_t oh;
    hux_oh_init(&oh, 0);
    hux_option_add(&oh, 8, "4512345678");
    hux_option_add(&oh, 16, "Hi");
    hux_option_add(&oh, 7, "\x10");
    Vbuf out;
    hux_print(&oh, &out.v, nullptr, nullptr);
    EXPECT_EQ(out.s(), "DESTADDR:4512345678 MESSAGE:Hi ?7:10");
    hux_oh_destroy(&oh);
}

// A null option, a null list or a null output buffer each return without writing anything.
TEST(OptionPrint, NullArgumentsDoNothing)
{
    Vbuf out;
    hux_option_print(nullptr, &out.v, HUX_FLAG_HEX);
    hux_print(nullptr, &out.v, test_names, nullptr);
    hux_print_int(nullptr, 1, 1, test_names);
    dumpstats();
    EXPECT_EQ(out.s(), "");
}

}  // namespace
