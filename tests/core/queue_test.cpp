// Queue entry: where each key lives, defaults, set/get/delete round trips,
// the user data header and the life cycle.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/time.h>
#include <vector>

#include "hux.h"
#include "log.h"
#include "queuetype.h"
#include "testutil.h"
#include "url.h"
#include "zuvdir.h"

namespace {

// Holds one fresh entry created with a hold time of 1000 s and 5 µs, which NewEntryDefaults
// checks. The destructor frees it, so every loop iteration and test gets its own entry, released
// at scope end even after a failed EXPECT. The conversion operator lets the holder be passed
// straight to the qe_* functions.
struct QeHolder {
    QE *qe = qe_create_at2(1000, 5);
    ~QeHolder() { qe_free0(qe); }
    QE *operator->() const { return qe; }
    operator QE *() const { return qe; }
};

// Builds the string from the returned pointer and length rather than stopping at a NUL, so
// embedded zero bytes survive the comparison. A null result becomes the "<null>" sentinel. len
// starts at -1, so the EXPECT also catches a getter that returns null without setting the length
// to 0.
std::string get_text(const QE *qe, int key)
{
    int len = -1;
    const char *p = qe_option_get2(qe, key, &len);
    if (p == nullptr) {
        EXPECT_EQ(len, 0);
        return "<null>";
    }
    return std::string(p, static_cast<size_t>(len));
}

// Counts only live options with this key in the entry's generic option list (qe->oh.options).
// Empty slots and deleted options are skipped. Keys kept in dedicated fields or in the header
// never appear here, which is how the tests tell a field from a list entry.
int live_list_options(const QE *qe, int key)
{
    int n = 0;
    for (int i = 0; i < qe->oh.options.used; i++) {
        auto *o = static_cast<const hux_option_t *>(qe->oh.options.ptr[i]);
        if (o != nullptr && o->key == key && !hux_option_isdeleted(o))
            n++;
    }
    return n;
}

// Fallback passed to the getters, chosen so it cannot be mistaken for a stored value. Reading it
// back means the getter found nothing live for the key.
constexpr int NONE = -999;

// Initialises the option machinery before each test and shuts it down after, so no option state
// carries from one test into the next.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { hux_init_options(); }
    void TearDown() override { hux_options_shutdown(); }
};

// ---------------------------------------------------------------- defaults

TEST_F(QueueTest, NewEntryDefaults)
{
    QeHolder qe;
    struct Case {
        int key;
        int expected;
    } cases[] = {
        {HUX_KEY_MSGTYPE, 1},          {HUX_KEY_STATUS, 8},        {HUX_KEY_MESSAGEMODE, -1},
        {HUX_KEY_PRIORITY, 0},         {HUX_KEY_QPRIORITY, 3},     {HUX_KEY_INSTANCE, -1},
        {HUX_KEY_DELTIME, -1},         {HUX_KEY_MESSAGELEN, 0},    {HUX_KEY_ENDMSECS, NONE},
        {HUX_KEY_ENDSECS, NONE},       {HUX_KEY_STARTSECS, NONE},  {HUX_KEY_VP, NONE},
        {HUX_KEY_DLR, NONE},           {HUX_KEY_SOURCEPORT, NONE}, {HUX_KEY_CONCATSMSREF, NONE},
        {HUX_KEY_SOURCEADDRTON, NONE}, {HUX_KEY_PDUSEQMAX, NONE},  {HUX_KEY_RETCODE, NONE},
    };
    // Every key is read with NONE as the fallback. A number in the table is therefore a built-in
    // default held by the fresh entry, while NONE marks a key that reads as absent.
    for (const Case &c : cases)
        EXPECT_EQ(qe_option_getint(qe, c.key, NONE), c.expected) << "key " << c.key;
    EXPECT_STREQ(qe_id_s(qe), "");
    EXPECT_EQ(qe_id_i(qe), 0);
    EXPECT_EQ(qe->holduntil.tv_sec, 1000);
    EXPECT_EQ(qe->holduntil.tv_usec, 5);
    // DELTIME gives -1 from gettime too, not the fallback 7, so its default is a stored value
    // rather than an absent one.
    EXPECT_EQ(qe_option_gettime(qe, HUX_KEY_DELTIME, 7), -1);
    // All the defaults above live in the entry's own fields; the generic option list starts empty.
    EXPECT_EQ(hux_oh_noptions(&qe->oh), 0);
    for (int key :
         {HUX_KEY_SOURCEADDR, HUX_KEY_DESTADDR, HUX_KEY_MESSAGE, HUX_KEY_REMOTEIP, HUX_KEY_XUSERNAME, HUX_KEY_RETCODE})
        EXPECT_EQ(get_text(qe, key), "<null>") << "key " << key;
    // The stored defaults are live options that were never saved.
    EXPECT_EQ(qe->msgtype.state, HUX_STATE_NEW);
    // QPRIORITY's default is live and reads 3, while DLR's stored default is marked deleted, which
    // is why DLR reads NONE.
    EXPECT_FALSE(hux_option_isdeleted(&qe->qpriority));
    EXPECT_TRUE(hux_option_isdeleted(&qe->dlr));
}

TEST_F(QueueTest, NullEntryGivesDefaults)
{
    // Each getter given a null entry returns its fallback, or an empty id. The setters, delete and
    // both free functions also accept null, and the test only passes if none of them dereferences
    // it.
    EXPECT_STREQ(qe_id_s(nullptr), "");
    EXPECT_EQ(qe_id_i(nullptr), 0);
    EXPECT_EQ(qe_option_getint(nullptr, HUX_KEY_MSGTYPE, 42), 42);
    EXPECT_EQ(qe_option_gettime(nullptr, HUX_KEY_ENDSECS, 42), 42);
    EXPECT_EQ(qe_option_get(nullptr, HUX_KEY_MESSAGE), nullptr);
    EXPECT_EQ(qe_ismerging(nullptr), 0);
    qe_option_add(nullptr, HUX_KEY_MESSAGE, "x");
    qe_option_delete(nullptr, HUX_KEY_MESSAGE);
    qe_free0(nullptr);
    QE *p = nullptr;
    // qe_free_ptr takes the address of the caller's pointer; with that pointer already null it
    // must do nothing.
    qe_free_ptr(&p);
}

// ---------------------------------------------------------------- routing

enum Place { STRING_SLOT, INT_SLOT, HEADER, PLAIN, PLAIN_AND_LIST, BUFFER, LIST };

// One row per key: the text handed to qe_option_add, the place the value is expected to land, and
// the number expected back.
struct Route {
    int key;
    const char *text;
    Place place;
    int number;  // expected int read-back for numeric places
};

// Every cached key, plus list keys, stored from text.
const Route routes[] = {
    {HUX_KEY_SOURCEADDR, "4711", STRING_SLOT, 0},
    {HUX_KEY_SOURCEADDRTON, "0x10", INT_SLOT, 16},
    {HUX_KEY_SOURCEADDRNPI, "010", INT_SLOT, 8},
    {HUX_KEY_SOURCESUBADDRESS, "sub", STRING_SLOT, 0},
    {HUX_KEY_SOURCEPORT, "5000", HEADER, 5000},
    {HUX_KEY_DESTADDR, "+467", STRING_SLOT, 0},
    {HUX_KEY_DESTADDRTON, "1", INT_SLOT, 1},
    {HUX_KEY_DESTADDRNPI, "9", INT_SLOT, 9},
    {HUX_KEY_DESTPORT, "0x2390", HEADER, 9104},
    {HUX_KEY_MESSAGE, "hello", STRING_SLOT, 0},
    {HUX_KEY_VP, "3600", INT_SLOT, 3600},
    {HUX_KEY_DLR, "7", INT_SLOT, 7},
    {HUX_KEY_DELTIME, "1234", PLAIN_AND_LIST, 1234},
    {HUX_KEY_USERNAME, "alice", STRING_SLOT, 0},
    {HUX_KEY_MSGTYPE, "3", INT_SLOT, 3},
    {HUX_KEY_MSGCLASS, "2", INT_SLOT, 2},
    {HUX_KEY_CHARCODE, "UCS2", INT_SLOT, 4},
    {HUX_KEY_PRIORITY, "2", INT_SLOT, 2},
    {HUX_KEY_REMOTEIP, "10.0.0.1", BUFFER, 0},
    {HUX_KEY_SMSCOP, "9", INT_SLOT, 9},
    {HUX_KEY_ROUTE, "r1", STRING_SLOT, 0},
    {HUX_KEY_MESSAGEMODE, "2", INT_SLOT, 2},
    {HUX_KEY_CONNECTOR, "smpp1", STRING_SLOT, 0},
    {HUX_KEY_STATUS, "1", INT_SLOT, 1},
    {HUX_KEY_SMSCID, "abc", STRING_SLOT, 0},
    {HUX_KEY_CONCATSMSREF, "77", HEADER, 77},
    {HUX_KEY_CONCATSMSSEQ, "2", HEADER, 2},
    {HUX_KEY_CONCATSMSMAX, "3", HEADER, 3},
    {HUX_KEY_INSTANCE, "4", PLAIN_AND_LIST, 4},
    {HUX_KEY_STARTSECS, "1700000000", INT_SLOT, 1700000000},
    {HUX_KEY_STARTMSECS, "250", INT_SLOT, 250},
    {HUX_KEY_ENDSECS, "1700000100", PLAIN, 1700000100},
    {HUX_KEY_ENDMSECS, "999", PLAIN, 999},
    {HUX_KEY_DCS, "8", INT_SLOT, 8},
    {HUX_KEY_QPRIORITY, "1", INT_SLOT, 1},
    {HUX_KEY_XUSERNAME, "bob", BUFFER, 0},
    {HUX_KEY_PDUSEQMAX, "3", INT_SLOT, 3},
    {HUX_KEY_ORIGSOURCEADDR, "o1", STRING_SLOT, 0},
    {HUX_KEY_ORIGDESTADDR, "o2", STRING_SLOT, 0},
    {HUX_KEY_CHARGE, "c1", STRING_SLOT, 0},
    {HUX_KEY_CHARGE_COST, "c2", STRING_SLOT, 0},
    {HUX_KEY_CHARGE_RESELLER, "c3", STRING_SLOT, 0},
    {HUX_KEY_RETCODE, "5", LIST, 5},
    {HUX_KEY_MESSAGE_NOT_PERSISTED, "np", LIST, 0},
    {HUX_KEY_MSISDN, "0x1F", LIST, 0},
};

TEST_F(QueueTest, EachKeyIsStoredInItsPlace)
{
    // Each row gets a new entry, so one key's storage cannot influence the next row's checks.
    for (const Route &r : routes) {
        SCOPED_TRACE("key " + std::to_string(r.key));
        QeHolder qe;
        qe_option_add(qe, r.key, r.text);
        // Only LIST and PLAIN_AND_LIST keys show up in the generic list. A PLAIN_AND_LIST key
        // (DELTIME, INSTANCE) keeps a field value and one list copy.
        int expected_list = r.place == LIST || r.place == PLAIN_AND_LIST ? 1 : 0;
        EXPECT_EQ(live_list_options(qe, r.key), expected_list);
        switch (r.place) {
        case STRING_SLOT:
        case BUFFER:
        case LIST:
            EXPECT_EQ(get_text(qe, r.key), r.text);
            // String slots and buffers have no numeric view, so getint must return NONE. A LIST
            // key parses its text; rows whose number is 0 carry no expected number and skip the
            // check.
            if (r.place != LIST || r.number != 0) {
                EXPECT_EQ(qe_option_getint(qe, r.key, NONE), r.place == LIST ? r.number : NONE);
            }
            break;
        case INT_SLOT:
        case HEADER:
        case PLAIN:
        case PLAIN_AND_LIST:
            // Numeric places are checked through both the int and the int64 getter. The texts show
            // base-0 parsing: "0x2390" reads 9104, "010" reads 8, and "0x10" reads 16.
            EXPECT_EQ(qe_option_getint(qe, r.key, NONE), r.number);
            EXPECT_EQ(qe_option_getint64(qe, r.key, NONE), r.number);
            break;
        }
        // Only HEADER keys (ports and concatenation numbers) allocate a user data header; every
        // other place must leave udh null.
        EXPECT_EQ(qe->udh != nullptr, r.place == HEADER);
        // Nothing else of the entry moved.
        if (r.key != HUX_KEY_MSGTYPE) {
            EXPECT_EQ(qe_option_getint(qe, HUX_KEY_MSGTYPE, NONE), 1);
        }
        if (r.key != HUX_KEY_STATUS) {
            EXPECT_EQ(qe_option_getint(qe, HUX_KEY_STATUS, NONE), 8);
        }
    }
}

// The type a key reports depends on its place, not on the list.
TEST_F(QueueTest, TypesFollowThePlaces)
{
    QeHolder qe;
    struct Case {
        int key;
        hux_type_t type;
    } cases[] = {
        {HUX_KEY_SOURCEADDR, HUX_TYPE_STRING}, {HUX_KEY_REMOTEIP, HUX_TYPE_STRING},
        {HUX_KEY_XUSERNAME, HUX_TYPE_STRING},  {HUX_KEY_CHARGE_RESELLER, HUX_TYPE_STRING},
        {HUX_KEY_SOURCEPORT, HUX_TYPE_INT},    {HUX_KEY_MESSAGELEN, HUX_TYPE_INT},
        {HUX_KEY_DELTIME, HUX_TYPE_INT},       {HUX_KEY_CHARCODE, HUX_TYPE_INT},
        {HUX_KEY_CONCATSMSMAX, HUX_TYPE_INT},  {HUX_KEY_ENDMSECS, HUX_TYPE_INT},
        {HUX_KEY_QPRIORITY, HUX_TYPE_INT},     {HUX_KEY_RETCODE, HUX_TYPE_NONE},
    };
    // String slots and buffers report STRING, and numeric fields report INT whether they sit in a
    // field, the header or a plain slot. RETCODE, with nothing stored in the list, reports NONE.
    for (const Case &c : cases)
        EXPECT_EQ(qe_option_gettype(qe, c.key), c.type) << "key " << c.key;
    // SCTS has no field of its own; once a time is added to the list, its type reads TIME.
    qe_option_addtime(qe, HUX_KEY_SCTS, 99);
    EXPECT_EQ(qe_option_gettype(qe, HUX_KEY_SCTS), HUX_TYPE_TIME);
}

// The id text is parsed in base 0 into a 64-bit value and kept as decimal text. For example, "017"
// is octal 15 and reads back as "15". 9007199254740993 is 2^53+1, which a double cannot hold
// exactly, so the exact match shows the value stays integral. A 20-digit input saturates at
// LLONG_MAX.
TEST_F(QueueTest, IdIsReadInBaseZeroAndKeptAsDecimalText)
{
    struct Case {
        const char *text;
        int64_t id;
        const char *id_s;
    } cases[] = {
        {"0x10", 16, "16"},
        {"017", 15, "15"},
        {"9007199254740993", 9007199254740993LL, "9007199254740993"},
        {"99999999999999999999", LLONG_MAX, "9223372036854775807"},
    };
    for (const Case &c : cases) {
        QeHolder qe;
        qe_option_add(qe, HUX_KEY_ID, c.text);
        EXPECT_EQ(qe_id_i(qe), c.id) << c.text;
        EXPECT_STREQ(qe_id_s(qe), c.id_s) << c.text;
        EXPECT_EQ(get_text(qe, HUX_KEY_ID), c.id_s);
        slice_t s = qe_id_slice(qe);
        EXPECT_EQ(std::string(s.ptr, s.len), c.id_s);
        // The id lives in the entry's own fields and adds nothing to the option list.
        EXPECT_EQ(hux_oh_noptions(&qe->oh), 0);
    }
}

TEST_F(QueueTest, CharcodeTextIsACharsetName)
{
    struct Case {
        const char *text;
        int code;
    } cases[] = {{"UCS2", 4}, {"utf-8", 32}, {"GSM7", 1}, {"16", 16}, {"klingon", 3}};
    // A charset name maps to its code, and numeric text such as "16" is taken as the number. An
    // unknown name such as "klingon" yields 3.
    for (const Case &c : cases) {
        QeHolder qe;
        qe_option_add(qe, HUX_KEY_CHARCODE, c.text);
        EXPECT_EQ(qe_option_getint(qe, HUX_KEY_CHARCODE, NONE), c.code) << c.text;
    }
}

// Text that is not a number leaves an int field deleted; a number beyond int
// saturates instead of wrapping to an unrelated value.
TEST_F(QueueTest, NumericTextRules)
{
    // Every case first stores "5", then the test text. A NONE result thus shows the bad text
    // deleted the earlier value instead of leaving 5. " 12xyz" gives 12 because leading blanks are
    // skipped and trailing junk is ignored. "4294967297" is 2^32+1 and becomes INT_MAX instead of
    // wrapping to 1. DELTIME falls back to its default -1 once deleted.
    struct Case {
        int key;
        const char *text;
        int expected;
    } cases[] = {
        {HUX_KEY_MSGCLASS, "", NONE},     {HUX_KEY_MSGCLASS, "abc", NONE},     {HUX_KEY_MSGCLASS, " 12xyz", 12},
        {HUX_KEY_MSGCLASS, "-0x10", -16}, {HUX_KEY_VP, "4294967297", INT_MAX}, {HUX_KEY_VP, "-4294967297", INT_MIN},
        {HUX_KEY_DELTIME, "abc", -1},     {HUX_KEY_ENDMSECS, "x", NONE},
    };
    for (const Case &c : cases) {
        QeHolder qe;
        qe_option_add(qe, c.key, "5");
        qe_option_add(qe, c.key, c.text);
        EXPECT_EQ(qe_option_getint(qe, c.key, NONE), c.expected) << "key " << c.key << " text '" << c.text << "'";
        // This holds for DELTIME as well, so a failed parse also removes the list copy that key
        // normally keeps.
        EXPECT_EQ(live_list_options(qe, c.key), 0);
    }
}

// ---------------------------------------------------------------- round trips

TEST_F(QueueTest, ListKeysAddSecondValuesAndReplaceLeavesOne)
{
    // A second add on a list key appends, and a read returns the first live value ("1"). Replace
    // deletes every live copy and stores one value. Replace with nullptr leaves none, so the read
    // gives "<null>".
    QeHolder qe;
    qe_option_add(qe, HUX_KEY_RETCODE, "1");
    qe_option_add(qe, HUX_KEY_RETCODE, "2");
    EXPECT_EQ(live_list_options(qe, HUX_KEY_RETCODE), 2);
    EXPECT_EQ(get_text(qe, HUX_KEY_RETCODE), "1");
    qe_option_replace(qe, HUX_KEY_RETCODE, "3");
    EXPECT_EQ(live_list_options(qe, HUX_KEY_RETCODE), 1);
    EXPECT_EQ(get_text(qe, HUX_KEY_RETCODE), "3");
    // The deleted option was reused, not a third one appended.
    EXPECT_EQ(hux_oh_noptions(&qe->oh), 2);
    qe_option_replace(qe, HUX_KEY_RETCODE, nullptr);
    EXPECT_EQ(get_text(qe, HUX_KEY_RETCODE), "<null>");
}

TEST_F(QueueTest, CachedKeysReplaceInPlace)
{
    QeHolder qe;
    // Cached keys have a single slot: a second add overwrites instead of appending, and nothing
    // reaches the option list.
    qe_option_add(qe, HUX_KEY_DESTADDR, "111");
    qe_option_add(qe, HUX_KEY_DESTADDR, "222");
    EXPECT_EQ(get_text(qe, HUX_KEY_DESTADDR), "222");
    qe_option_addint(qe, HUX_KEY_DLR, 1);
    qe_option_replaceint(qe, HUX_KEY_DLR, 3);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_DLR, NONE), 3);
    // 2^32+60 reads back through getint as 60, its low 32 bits, not as a saturated value.
    qe_option_replaceint64(qe, HUX_KEY_VP, (int64_t(1) << 32) + 60);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_VP, NONE), 60);
    EXPECT_EQ(hux_oh_noptions(&qe->oh), 0);
}

TEST_F(QueueTest, DeleteRules)
{
    struct Case {
        int key;
        const char *text;
        int after;  // getint with NONE after the delete
    } cases[] = {
        {HUX_KEY_MSGTYPE, "3", 1},       {HUX_KEY_DLR, "1", NONE},        {HUX_KEY_QPRIORITY, "1", NONE},
        {HUX_KEY_DELTIME, "50", -1},     {HUX_KEY_ENDSECS, "50", NONE},   {HUX_KEY_ENDMSECS, "50", NONE},
        {HUX_KEY_SOURCEPORT, "50", -1},  {HUX_KEY_DESTPORT, "50", -1},    {HUX_KEY_CONCATSMSREF, "50", -1},
        {HUX_KEY_CONCATSMSSEQ, "1", -1}, {HUX_KEY_CONCATSMSMAX, "2", -1}, {HUX_KEY_RETCODE, "50", NONE},
        {HUX_KEY_INSTANCE, "50", 50},    {HUX_KEY_STARTSECS, "50", NONE}, {HUX_KEY_SMPP_USSD_SERVICE_OP, "50", NONE},
    };
    // after is what getint returns once the key is deleted. MSGTYPE returns to its default 1, and
    // the header keys read -1, the header's unset value. INSTANCE keeps 50 in its field even
    // though its list copy is gone.
    for (const Case &c : cases) {
        QeHolder qe;
        qe_option_add(qe, c.key, c.text);
        qe_option_delete(qe, c.key);
        EXPECT_EQ(qe_option_getint(qe, c.key, NONE), c.after) << "key " << c.key;
        EXPECT_EQ(live_list_options(qe, c.key), 0) << "key " << c.key;
    }
    // Deleting a string slot or buffer key makes it read as null.
    QeHolder qe;
    qe_option_add(qe, HUX_KEY_REMOTEIP, "1.2.3.4");
    qe_option_add(qe, HUX_KEY_USERNAME, "u");
    qe_option_delete(qe, HUX_KEY_REMOTEIP);
    qe_option_delete(qe, HUX_KEY_USERNAME);
    EXPECT_EQ(get_text(qe, HUX_KEY_REMOTEIP), "<null>");
    EXPECT_EQ(get_text(qe, HUX_KEY_USERNAME), "<null>");
}

TEST_F(QueueTest, DeltimeAndInstanceKeepAListCopy)
{
    QeHolder qe;
    // The second add overwrites the one list copy in place: noptions stays 1. Replace elsewhere
    // reuses a deleted slot instead of appending, so noptions also counts deleted slots.
    qe_option_add(qe, HUX_KEY_DELTIME, "0x100");
    qe_option_add(qe, HUX_KEY_DELTIME, "300");
    EXPECT_EQ(qe_option_gettime(qe, HUX_KEY_DELTIME, 0), 300);
    ASSERT_EQ(live_list_options(qe, HUX_KEY_DELTIME), 1);
    EXPECT_EQ(hux_oh_getint(&qe->oh, HUX_KEY_DELTIME, NONE), 300);
    EXPECT_EQ(hux_oh_noptions(&qe->oh), 1);

    // For INSTANCE, addint and replaceint update both the field and a single live list copy.
    qe_option_addint(qe, HUX_KEY_INSTANCE, 2);
    EXPECT_EQ(qe->instance, 2);
    EXPECT_EQ(hux_oh_getint(&qe->oh, HUX_KEY_INSTANCE, NONE), 2);
    qe_option_replaceint(qe, HUX_KEY_INSTANCE, 6);
    EXPECT_EQ(qe->instance, 6);
    EXPECT_EQ(live_list_options(qe, HUX_KEY_INSTANCE), 1);
    EXPECT_EQ(hux_oh_getint(&qe->oh, HUX_KEY_INSTANCE, NONE), 6);
}

TEST_F(QueueTest, MessageNotPersistedIsReadInPlaceOfMessage)
{
    QeHolder qe;
    // While a not-persisted message is present, it is read in place of MESSAGE, and qe_get_message
    // reports flag 1. MESSAGELEN stays 6, the length of "stored", so it follows the stored message
    // only. Deleting the transient text brings "stored" back with flag 0.
    qe_option_add(qe, HUX_KEY_MESSAGE, "stored");
    qe_option_add(qe, HUX_KEY_MESSAGE_NOT_PERSISTED, "transient!");
    EXPECT_EQ(get_text(qe, HUX_KEY_MESSAGE), "transient!");
    int len = 0, flags = 0;
    const char *m = qe_get_message(qe, &len, &flags);
    EXPECT_EQ(std::string(m, len), "transient!");
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_MESSAGELEN, NONE), 6);
    qe_option_delete(qe, HUX_KEY_MESSAGE_NOT_PERSISTED);
    m = qe_get_message(qe, &len, &flags);
    EXPECT_EQ(std::string(m, len), "stored");
    EXPECT_EQ(flags, 0);
}

TEST_F(QueueTest, TimesAndWideIntegers)
{
    QeHolder qe;
    // 5000000000 needs more than 32 bits and still reads back exactly, so ENDSECS holds a 64-bit
    // time. replacetime leaves one live SCTS option.
    qe_option_addtime(qe, HUX_KEY_STARTSECS, 1700000000);
    qe_option_addtime(qe, HUX_KEY_ENDSECS, int64_t(5000000000));
    qe_option_addtime(qe, HUX_KEY_SCTS, 1234);
    EXPECT_EQ(qe_option_gettime(qe, HUX_KEY_STARTSECS, 0), 1700000000);
    EXPECT_EQ(qe_option_gettime(qe, HUX_KEY_ENDSECS, 0), int64_t(5000000000));
    EXPECT_EQ(qe_option_gettime(qe, HUX_KEY_SCTS, 0), 1234);
    qe_option_replacetime(qe, HUX_KEY_SCTS, 99);
    EXPECT_EQ(qe_option_gettime(qe, HUX_KEY_SCTS, 0), 99);
    EXPECT_EQ(live_list_options(qe, HUX_KEY_SCTS), 1);

    // CREDITS has no field, so it lands in the list typed INT64. The int64 setters also fill int
    // fields such as DLR and STARTMSECS, including a negative value.
    qe_option_addint64(qe, HUX_KEY_CREDITS, int64_t(1) << 40);
    EXPECT_EQ(hux_option_get0(&qe->oh, HUX_KEY_CREDITS)->valuetype, HUX_TYPE_INT64);
    EXPECT_EQ(hux_oh_getint64(&qe->oh, HUX_KEY_CREDITS, 0), int64_t(1) << 40);
    qe_option_addint64(qe, HUX_KEY_DLR, 4);
    EXPECT_EQ(qe_option_getint64(qe, HUX_KEY_DLR, 0), 4);
    qe_option_addint64(qe, HUX_KEY_STARTMSECS, -7);
    EXPECT_EQ(qe_option_getint64(qe, HUX_KEY_STARTMSECS, 0), -7);
}

TEST_F(QueueTest, Add0TakesOwnershipWhereverTheOptionGoes)
{
    // add0 hands over a ready option object. The entry stores it in a field, the header or the
    // list according to its key, and a null option is ignored.
    QeHolder qe;
    qe_option_add0(qe, hux_option_create_string(HUX_KEY_SOURCEADDR, "src", 3));
    qe_option_add0(qe, hux_option_create_int(HUX_KEY_DCS, 8));
    qe_option_add0(qe, hux_option_create_string(HUX_KEY_XUSERNAME, "imp", 3));
    // A UDH option is parsed into the header; the assertions below show reference 7, max 2 and
    // sequence 1.
    qe_option_add0(qe, hux_option_create_string(HUX_KEY_UDH, "\x05\x00\x03\x07\x02\x01", 6));
    qe_option_add0(qe, hux_option_create_string(HUX_KEY_PROTOCOLID, "64", 2));
    // An INSTANCE option given through add0 fills the field and leaves exactly one list copy.
    qe_option_add0(qe, hux_option_create_int(HUX_KEY_INSTANCE, 3));
    qe_option_add0(qe, nullptr);
    EXPECT_EQ(get_text(qe, HUX_KEY_SOURCEADDR), "src");
    EXPECT_EQ(qe->sourceaddr.state, HUX_STATE_NEW);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_DCS, NONE), 8);
    EXPECT_EQ(get_text(qe, HUX_KEY_XUSERNAME), "imp");
    ASSERT_NE(qe->udh, nullptr);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_CONCATSMSREF, NONE), 7);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_CONCATSMSMAX, NONE), 2);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_CONCATSMSSEQ, NONE), 1);
    EXPECT_EQ(get_text(qe, HUX_KEY_PROTOCOLID), "64");
    EXPECT_EQ(qe->instance, 3);
    EXPECT_EQ(live_list_options(qe, HUX_KEY_INSTANCE), 1);

    // replace0 leaves a single live PROTOCOLID, now "65".
    qe_option_replace0(qe, hux_option_create_string(HUX_KEY_PROTOCOLID, "65", 2));
    EXPECT_EQ(get_text(qe, HUX_KEY_PROTOCOLID), "65");
    EXPECT_EQ(live_list_options(qe, HUX_KEY_PROTOCOLID), 1);
    // An entry that is not there still releases the option (no leak under ASan).
    qe_option_add0(nullptr, hux_option_create_int(HUX_KEY_DCS, 1));
}

TEST_F(QueueTest, SettersFromBuffersAndSlices)
{
    QeHolder qe;
    vbuf_t buf;
    vbuf_init0(&buf);
    vbuf_append(&buf, "via-vbuf");
    // vbuf setters take the buffer's content. A slice is cut at its length, so 5 bytes of
    // "slice-extra" store "slice". A nullptr buffer in replace_vbuf clears the key.
    qe_option_addvbuf(qe, HUX_KEY_ROUTE, &buf);
    EXPECT_EQ(get_text(qe, HUX_KEY_ROUTE), "via-vbuf");
    qe_option_add_slice(qe, HUX_KEY_SMSCID, slice_t{5, "slice-extra"});
    EXPECT_EQ(get_text(qe, HUX_KEY_SMSCID), "slice");
    qe_option_replace_slice(qe, HUX_KEY_SMSCID, slice_t{2, "xy"});
    EXPECT_EQ(get_text(qe, HUX_KEY_SMSCID), "xy");
    qe_option_replace_vbuf(qe, HUX_KEY_ROUTE, nullptr);
    EXPECT_EQ(get_text(qe, HUX_KEY_ROUTE), "<null>");

    vbuf_init(&buf);
    qe_option_add(qe, HUX_KEY_CONNECTOR, "c");
    // With buf as left by vbuf_init, set_vbuf clears CONNECTOR. After "d" is appended, the same
    // call stores "d".
    qe_option_set_vbuf(qe, HUX_KEY_CONNECTOR, &buf);
    EXPECT_EQ(get_text(qe, HUX_KEY_CONNECTOR), "<null>");
    vbuf_append(&buf, "d");
    qe_option_set_vbuf(qe, HUX_KEY_CONNECTOR, &buf);
    EXPECT_EQ(get_text(qe, HUX_KEY_CONNECTOR), "d");
    vbuf_freeptr(&buf);

    // Bytes with NULs survive; a negative length or a NULL text changes nothing.
    qe_option_add2(qe, HUX_KEY_MESSAGE, "a\0b", 3);
    EXPECT_EQ(get_text(qe, HUX_KEY_MESSAGE), std::string("a\0b", 3));
    qe_option_add2(qe, HUX_KEY_MESSAGE, "zz", -1);
    qe_option_add(qe, HUX_KEY_MESSAGE, nullptr);
    qe_option_add2(qe, HUX_KEY_MESSAGE, nullptr, 4);
    EXPECT_EQ(get_text(qe, HUX_KEY_MESSAGE), std::string("a\0b", 3));

    vbuf_t out;
    vbuf_init0(&out);
    vbuf_append(&out, "old");
    // to_vbuf replaces the buffer's content rather than appending, so "old" is gone. A key with no
    // value empties the buffer.
    qe_option_to_vbuf(qe, HUX_KEY_MESSAGE, &out);
    EXPECT_EQ(std::string(out.ptr, out.len), std::string("a\0b", 3));
    qe_option_to_vbuf(qe, HUX_KEY_ROUTE, &out);
    EXPECT_EQ(out.len, 0u);
    vbuf_freeptr(&out);
}

TEST_F(QueueTest, MessageFromHex)
{
    QeHolder qe;
    // Every two hex digits become one byte, and MESSAGELEN follows the decoded length: 6 digits
    // give 3. Upper-case digits and a zero byte decode as well.
    qe_set_message_from_hex(qe, "68694a", 6);
    EXPECT_EQ(get_text(qe, HUX_KEY_MESSAGE), "hiJ");
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_MESSAGELEN, 0), 3);
    qe_set_message_from_hex(qe, "00FF", 4);
    EXPECT_EQ(get_text(qe, HUX_KEY_MESSAGE), std::string("\0\xff", 2));
}

TEST_F(QueueTest, CustomOptionsUseTheLengthPrefixedLayout)
{
    QeHolder qe;
    // Each custom option is one length byte, then the name, then the value: "name" gives \x04
    // followed by namevalue. An integer id is written as hex text, "0x1234" (6 characters), and
    // used as the name. Only two values come back, so the 0x99 call with an empty value adds
    // nothing.
    qe_option_add_custom(qe, slice_t{4, "name"}, "value", 5);
    qe_option_add_int_custom(qe, 0x1234, "v", 1);
    qe_option_add_int_custom(qe, 0x99, "", 0);
    pbuf_t values;
    pbuf_init(&values, 0, 0, PBUF_NOFREE);
    hux_option_getpbuf(&qe->oh, CUSTOM_OPTION, &values);
    ASSERT_EQ(pbuf_size(&values), 2);
    auto *first = static_cast<vbuf_t *>(pbuf_getat(&values, 0));
    auto *second = static_cast<vbuf_t *>(pbuf_getat(&values, 1));
    EXPECT_EQ(std::string(first->ptr, first->len), std::string("\x04namevalue"));
    EXPECT_EQ(std::string(second->ptr, second->len), std::string("\x06"
                                                                 "0x1234v"));
    pbuf_destroy(&values);

    // A name the length byte cannot describe is refused rather than misread.
    std::string longname(256, 'n');
    // The 256-byte name does not fit in one length byte; the count stays 2, so nothing was stored.
    qe_option_add_custom(qe, slice_t{256, longname.data()}, "v", 1);
    EXPECT_EQ(live_list_options(qe, CUSTOM_OPTION), 2);
}

// ---------------------------------------------------------------- user data header

TEST_F(QueueTest, PortOnEntryWithoutHeaderCreatesOne)
{
    QeHolder qe;
    // A port set on an entry without a header allocates one marked UDH_FLAG_FROM_OPTIONS. The
    // other port remains unset and reads -1.
    qe_option_addint(qe, HUX_KEY_SOURCEPORT, 9200);
    ASSERT_NE(qe->udh, nullptr);
    EXPECT_EQ(qe->udh->sourceport, 9200);
    EXPECT_EQ(qe->udh->flags & UDH_FLAG_FROM_OPTIONS, UDH_FLAG_FROM_OPTIONS);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_DESTPORT, NONE), -1);
}

TEST_F(QueueTest, UdhTextIsParsedIntoTheEntrysHeader)
{
    QeHolder qe;
    // 16-bit ports element: dest 0x0B84, source 0x23F0.
    const char ports[] = "\x06\x05\x04\x0b\x84\x23\xf0";
    qe_option_add2(qe, HUX_KEY_UDH, ports, 7);
    ASSERT_NE(qe->udh, nullptr);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_DESTPORT, 0), 0x0B84);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_SOURCEPORT, 0), 0x23F0);
    // Raw UDH text feeds only the header; no copy goes to the option list.
    EXPECT_EQ(hux_oh_noptions(&qe->oh), 0);
    // A malformed header releases it.
    qe_option_add2(qe, HUX_KEY_UDH, "\x09\x00", 2);
    // After the malformed text, the header is gone and DESTPORT falls back to the caller's 77.
    EXPECT_EQ(qe->udh, nullptr);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_DESTPORT, 77), 77);
}

TEST_F(QueueTest, UpdateUdhTracksStateAndRemoval)
{
    QeHolder qe;
    const char concat[] = "\x05\x00\x03\x2a\x02\x01";
    int xlen = 0;
    // xlen receives the number of bytes taken from the input, 6 here. A header built on a fresh
    // entry is in state NEW.
    qe_update_udh(qe, concat, &xlen, 6, 0);
    ASSERT_NE(qe->udh, nullptr);
    EXPECT_EQ(xlen, 6);
    EXPECT_EQ(qe->udh_state, HUX_STATE_NEW);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_CONCATSMSREF, 0), 0x2a);

    // From SAVED, a further update moves the header to UPDATED and sets no removal flag.
    qe->udh_state = HUX_STATE_SAVED;
    qe_update_udh(qe, concat, &xlen, 6, 0);
    EXPECT_EQ(qe->udh_state, HUX_STATE_UPDATED);
    EXPECT_EQ(qe->udh_flags & QE_UDH_REMOVED, 0);

    // Truncated input: the header goes and the removal is marked.
    qe_update_udh(qe, concat, &xlen, 3, 0);
    // Passing 3 bytes of the same data removes the header and sets QE_UDH_REMOVED.
    EXPECT_EQ(qe->udh, nullptr);
    EXPECT_EQ(qe->udh_flags & QE_UDH_REMOVED, QE_UDH_REMOVED);
    // Nothing to remove the second time.
    qe_update_udh(qe, concat, &xlen, 3, 0);
    // With no header left, the flag is cleared again.
    EXPECT_EQ(qe->udh_flags & QE_UDH_REMOVED, 0);

    // The CDMA form reads the ports into the header the entry has.
    qe_option_addint(qe, HUX_KEY_CONCATSMSSEQ, 1);
    // Adding CONCATSMSSEQ first gives the entry a header. The final argument 1 selects the CDMA
    // form, whose 4 bytes give source port 0x10 and destination port 0x20.
    qe->udh_state = HUX_STATE_SAVED;
    const char cdma[] = "\x00\x10\x00\x20";
    qe_update_udh(qe, cdma, &xlen, 4, 1);
    ASSERT_NE(qe->udh, nullptr);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_SOURCEPORT, 0), 0x10);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_DESTPORT, 0), 0x20);
    EXPECT_EQ(qe->udh_state, HUX_STATE_UPDATED);
}

// A deleted port or concatenation number is unset, so the generated header
// carries no element with a port or reference of 0.
TEST_F(QueueTest, DeletedHeaderFieldsAreNotGenerated)
{
    QeHolder qe;
    qe_option_addint(qe, HUX_KEY_DESTPORT, 2948);
    qe_option_addint(qe, HUX_KEY_CONCATSMSREF, 5);
    qe_option_addint(qe, HUX_KEY_CONCATSMSSEQ, 1);
    qe_option_addint(qe, HUX_KEY_CONCATSMSMAX, 2);
    vbuf_t out;
    vbuf_init0(&out);
    // With a port and a full set of concatenation numbers, generation produces bytes.
    udh_generate(qe->udh, &out);
    EXPECT_GT(out.len, 0u);
    qe_option_delete(qe, HUX_KEY_DESTPORT);
    qe_option_delete(qe, HUX_KEY_CONCATSMSREF);
    vbuf_init(&out);
    udh_generate(qe->udh, &out);
    // After DESTPORT and CONCATSMSREF are deleted, the remaining sequence and max numbers alone
    // produce no output.
    EXPECT_EQ(out.len, 0u);
    vbuf_freeptr(&out);
}

// ---------------------------------------------------------------- life cycle

TEST_F(QueueTest, MessagelenCannotBeSetAndSaysSo)
{
    // Sets a temporary home directory in zuvdir and starts the log server with capture, so the
    // warnings can be read back afterwards.
    char tmpl[] = "/tmp/queuetestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string home = tmpl;
    zuvdir = home.data();
    logserver_alloc();
    log_capture();
    {
        QeHolder qe;
        qe_option_add(qe, HUX_KEY_ID, "42");
        qe_option_add(qe, HUX_KEY_MESSAGE, "abc");
        qe_option_addint(qe, HUX_KEY_MESSAGELEN, 9);
        qe_option_add(qe, HUX_KEY_MESSAGELEN, "12");
        // MESSAGELEN is derived from the message, 3 for "abc". Both attempts to set it are
        // ignored, and nothing reaches the option list.
        EXPECT_EQ(qe_option_getint(qe, HUX_KEY_MESSAGELEN, NONE), 3);
        EXPECT_EQ(hux_oh_noptions(&qe->oh), 0);
    }
    // The captured lines are taken before the log server is freed. Cleanup runs before any ASSERT,
    // whose early return would otherwise skip it.
    pbuf_t *lines = log_get_captured();
    logserver_free();
    zuvdir = nullptr;
    std::filesystem::remove_all(home);
    ASSERT_NE(lines, nullptr);
    std::vector<std::string> texts;
    for (int i = 0; i < pbuf_size(lines); i++)
        texts.emplace_back(static_cast<char *>(pbuf_getat(lines, i)));
    pbuf_free(lines);
    // One line per rejected attempt, naming the setter used and the entry's id 42.
    EXPECT_EQ(texts, (std::vector<std::string>{"qe_option_addint: Trying to set message len to 9 on message 42\n",
                                               "qe_option_add2: Trying to set message len to 12 on message 42\n"}));
}

// Counters bumped by the custom free callbacks, so the test can see each one ran exactly once.
int freed_proxydata = 0;
int freed_op = 0;
void count_proxydata(void *p)
{
    freed_proxydata++;
    free(p);
}
void count_op(void *p)
{
    freed_op++;
    free(p);
}

// Everything the entry owns is released by qe_free0 (ASan reports leaks).
TEST_F(QueueTest, FreeReleasesEverythingOwned)
{
    // Reset first, because these globals keep their values from earlier tests.
    freed_proxydata = freed_op = 0;
    QE *qe = qe_create();
    // Every owned member is filled here, so a leak report would point at anything qe_free_ptr
    // leaves behind.
    qe_option_add(qe, HUX_KEY_MESSAGE, "a long message that lives on the heap");
    qe_option_add(qe, HUX_KEY_REMOTEIP, "a long remote ip text on the heap");
    qe_option_add(qe, HUX_KEY_NOTE, "a note in the option list");
    qe_option_addint(qe, HUX_KEY_DESTPORT, 80);
    qe->parts = pbuf_create(2, 0, nullptr);
    pbuf_append(qe->parts, malloc(10));
    qe->merged_parts = pbuf_create(2, 0, nullptr);
    static int route_a;
    pbuf_append(&qe->preferredroute, &route_a);
    qe->url = url_create("http://example.invalid/x");
    qe->dlr_proxydata = malloc(8);
    qe->proxydata = malloc(8);
    qe->proxydata_free = count_proxydata;
    qe->op = malloc(8);
    qe->op_free = count_op;
    vbuf_append(&qe->fetched_for, "holder name that is rather long");
    qe_free_ptr(&qe);
    // qe_free_ptr also nulls the caller's pointer.
    EXPECT_EQ(qe, nullptr);
    EXPECT_EQ(freed_proxydata, 1);
    EXPECT_EQ(freed_op, 1);

    // Without its own free function proxydata goes through the memory wrapper.
    qe = qe_create();
    qe->proxydata = malloc(8);
    qe_free0(qe);
}

TEST_F(QueueTest, ClearEmptiesTheEntry)
{
    QE *qe = qe_create_at(50);
    qe_option_add(qe, HUX_KEY_DESTADDR, "x");
    qe_option_add(qe, HUX_KEY_NOTE, "n");
    qe_option_add(qe, HUX_KEY_XUSERNAME, "x");
    qe_option_addint(qe, HUX_KEY_SOURCEPORT, 1);
    // qe_clear drops fields, options and the header. Even MSGTYPE reads NONE afterwards, because
    // no default is restored; only holduntil keeps its 50.
    qe_clear(qe);
    EXPECT_EQ(qe->udh, nullptr);
    EXPECT_EQ(get_text(qe, HUX_KEY_DESTADDR), "<null>");
    EXPECT_EQ(get_text(qe, HUX_KEY_NOTE), "<null>");
    EXPECT_EQ(get_text(qe, HUX_KEY_XUSERNAME), "<null>");
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_MSGTYPE, NONE), NONE);
    EXPECT_EQ(qe->holduntil.tv_sec, 50);
    mutex_init(&qe->lock);  // qe_free0 clears again, which destroys the lock once more
    qe_free0(qe);
}

TEST_F(QueueTest, CreateTakesTheTime)
{
    struct timeval tv = {12345, 678};
    // Both seconds and microseconds are copied into holduntil.
    QE *a = qe_create_at_timeval(&tv);
    EXPECT_EQ(a->holduntil.tv_sec, 12345);
    EXPECT_EQ(a->holduntil.tv_usec, 678);
    qe_free0(a);
    // The entry takes the fine real-time clock: bracketed by that clock, at
    // a moment when time() still shows the previous second.
    wait_until_time_lags();
    // Folds a timeval into one microsecond count so comparisons include the fraction; {12345, 678}
    // becomes 12345000678.
    auto usecs = [](const timeval &tv) { return tv.tv_sec * 1000000LL + tv.tv_usec; };
    timeval before, after;
    gettimeofday(&before, nullptr);
    QE *b = qe_create();
    gettimeofday(&after, nullptr);
    // holduntil lies between two gettimeofday readings, so it was taken from that clock.
    EXPECT_GE(usecs(b->holduntil), usecs(before));
    EXPECT_LE(usecs(b->holduntil), usecs(after));
    qe_free0(b);
}

TEST_F(QueueTest, MergingFlag)
{
    QeHolder qe;
    // The merging bit is 0x04 in flags. Setting and clearing it leaves the preset 0x40 untouched:
    // 0x40 becomes 0x44, then 0x40 again.
    qe->flags = 0x40;
    qe_setmerging(qe, 1);
    EXPECT_EQ(qe_ismerging(qe), 1);
    EXPECT_EQ(qe->flags, 0x44);
    qe_setmerging(qe, 0);
    EXPECT_EQ(qe_ismerging(qe), 0);
    EXPECT_EQ(qe->flags, 0x40);
    // qe_gettries returns the tries field as stored.
    qe->tries = 3;
    EXPECT_EQ(qe_gettries(qe), 3);
}

}  // namespace
