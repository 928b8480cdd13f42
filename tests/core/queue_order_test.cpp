// Queue entry as a whole: enumeration order, copying, queue order, XML dump,
// bulk deletion and expiry.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hux.h"
#include "queuetype.h"
#include "zuvdir.h"

namespace {

// Owns a fresh entry created at time 0, 0 and frees it at scope end; converts to QE * so it passes
// straight to the qe_ calls.
struct QeHolder {
    QE *qe = qe_create_at2(0, 0);
    ~QeHolder() { qe_free0(qe); }
    QE *operator->() const { return qe; }
    operator QE *() const { return qe; }
};

// Copy of one visited option, so it can be checked after the walk ends.
struct Seen {
    int key;
    std::string text;
    bool deleted;
    hux_state_t state;
};

void record(hux_option_t *option, void *arg)
{
    // Copied with its length, so binary values keep their NUL bytes.
    static_cast<std::vector<Seen> *>(arg)->push_back({option->key,
                                                      std::string(vbuf_notnull(&option->vbuf), option->vbuf.len),
                                                      hux_option_isdeleted(option) != 0, option->state});
}

std::vector<int> keys_of(const std::vector<Seen> &seen)
{
    std::vector<int> keys;
    for (const Seen &s : seen)
        keys.push_back(s.key);
    return keys;
}

// deleted 0 visits the fields that hold a value; 1 visits those that are unset or deleted.
std::vector<Seen> enumerate(QE *qe, int deleted)
{
    std::vector<Seen> seen;
    qe_foreach_option2(qe, record, &seen, deleted);
    return seen;
}

std::string xml_of(QE *qe)
{
    char *buf = nullptr;
    size_t size = 0;
    // open_memstream gathers the dump in memory; fclose fixes buf and size, and the buffer is then
    // the caller's to free.
    FILE *fp = open_memstream(&buf, &size);
    queue_printxml(fp, qe);
    fclose(fp);
    std::string out(buf, size);
    free(buf);
    return out;
}

class QueueOrderTest : public ::testing::Test {
protected:
    // Option tables are set up for each test and shut down in TearDown.
    void SetUp() override { hux_init_options(); }
    // Read when the fixture is built, so TearDown can restore it after the XML tests change it.
    char saved_hide = hide_passwords;
    void TearDown() override
    {
        hide_passwords = saved_hide;
        hux_options_shutdown();
    }
};

// ---------------------------------------------------------------- enumeration

TEST_F(QueueOrderTest, NewEntryEnumeratesOnlyItsLiveDefaults)
{
    QeHolder qe;
    // A new entry holds three defaults, valued 1, 8 and 3; the added ID is listed ahead of them,
    // so the order comes from the key, not from insertion.
    EXPECT_EQ(keys_of(enumerate(qe, 0)), (std::vector<int>{HUX_KEY_MSGTYPE, HUX_KEY_STATUS, HUX_KEY_QPRIORITY}));
    qe_option_add(qe, HUX_KEY_ID, "77");
    std::vector<Seen> seen = enumerate(qe, 0);
    EXPECT_EQ(keys_of(seen), (std::vector<int>{HUX_KEY_ID, HUX_KEY_MSGTYPE, HUX_KEY_STATUS, HUX_KEY_QPRIORITY}));
    EXPECT_EQ(seen[0].text, "77");
    EXPECT_EQ(seen[1].text, "1");
    EXPECT_EQ(seen[2].text, "8");
    EXPECT_EQ(seen[3].text, "3");
}

TEST_F(QueueOrderTest, EveryFieldInItsOrder)
{
    QeHolder qe;
    // Added in an order unlike the enumeration's.
    qe_option_add(qe, HUX_KEY_NOTE, "first in list");
    qe_option_add(qe, HUX_KEY_CHARGE_RESELLER, "cr");
    qe_option_add(qe, HUX_KEY_CHARGE_COST, "cc");
    qe_option_add(qe, HUX_KEY_CHARGE, "ch");
    qe_option_add(qe, HUX_KEY_ORIGDESTADDR, "od");
    qe_option_add(qe, HUX_KEY_ORIGSOURCEADDR, "os");
    qe_option_add(qe, HUX_KEY_PDUSEQMAX, "2");
    qe_option_add(qe, HUX_KEY_XUSERNAME, "xu");
    qe_option_add(qe, HUX_KEY_QPRIORITY, "1");
    qe_option_add(qe, HUX_KEY_DCS, "8");
    qe_option_add(qe, HUX_KEY_ENDMSECS, "0");
    qe_option_add(qe, HUX_KEY_ENDSECS, "500");
    qe_option_add(qe, HUX_KEY_STARTMSECS, "5");
    qe_option_add(qe, HUX_KEY_STARTSECS, "400");
    qe_option_add(qe, HUX_KEY_SMSCID, "sid");
    qe_option_add(qe, HUX_KEY_STATUS, "2");
    qe_option_add(qe, HUX_KEY_CONNECTOR, "con");
    qe_option_add(qe, HUX_KEY_MESSAGEMODE, "1");
    qe_option_add(qe, HUX_KEY_ROUTE, "rt");
    qe_option_add(qe, HUX_KEY_SMSCOP, "1");
    qe_option_add(qe, HUX_KEY_REMOTEIP, "ip");
    qe_option_add(qe, HUX_KEY_PRIORITY, "1");
    qe_option_add(qe, HUX_KEY_CHARCODE, "4");
    qe_option_add(qe, HUX_KEY_MSGCLASS, "1");
    qe_option_add(qe, HUX_KEY_MSGTYPE, "3");
    qe_option_add(qe, HUX_KEY_USERNAME, "u");
    qe_option_add(qe, HUX_KEY_DELTIME, "300");
    qe_option_add(qe, HUX_KEY_DLR, "1");
    qe_option_add(qe, HUX_KEY_VP, "60");
    qe_option_add(qe, HUX_KEY_MESSAGE, "m");
    qe_option_add(qe, HUX_KEY_DESTPORT, "80");
    qe_option_add(qe, HUX_KEY_DESTADDRNPI, "1");
    qe_option_add(qe, HUX_KEY_DESTADDRTON, "1");
    qe_option_add(qe, HUX_KEY_DESTADDR, "d");
    qe_option_add(qe, HUX_KEY_SOURCESUBADDRESS, "ss");
    qe_option_add(qe, HUX_KEY_SOURCEADDRNPI, "1");
    qe_option_add(qe, HUX_KEY_SOURCEADDRTON, "1");
    qe_option_add(qe, HUX_KEY_SOURCEADDR, "s");
    qe_option_add(qe, HUX_KEY_INSTANCE, "2");
    qe_option_add(qe, HUX_KEY_ID, "9");
    // The walk keeps one fixed order by key, whatever the adding order; NOTE, DELTIME and INSTANCE
    // come after all numbered fields.
    std::vector<Seen> seen = enumerate(qe, 0);
    EXPECT_EQ(keys_of(seen), (std::vector<int>{1,
                                               2,
                                               3,
                                               4,
                                               5,
                                               8,
                                               9,
                                               10,
                                               14,
                                               16,
                                               18,
                                               19,
                                               22,
                                               25,
                                               27,
                                               28,
                                               32,
                                               34,
                                               36,
                                               38,
                                               42,
                                               59,
                                               61,
                                               64,
                                               93,
                                               94,
                                               95,
                                               96,
                                               113,
                                               118,
                                               119,
                                               133,
                                               134,
                                               135,
                                               191,
                                               192,
                                               201,
                                               HUX_KEY_NOTE,
                                               HUX_KEY_DELTIME,
                                               HUX_KEY_INSTANCE}));
    for (const Seen &s : seen)
        EXPECT_FALSE(s.deleted) << "key " << s.key;
    // The header travels in binary: 16-bit ports, destination 80, source 0.
    EXPECT_EQ(seen[8].text, std::string("\x06\x05\x04\x00\x50\x00\x00", 7));
    EXPECT_EQ(seen[17].text, "ip");
    EXPECT_EQ(seen[26].text, "500");
    EXPECT_EQ(seen[27].text, "0");
}

TEST_F(QueueOrderTest, FieldsOnlyCountWhenTheyCarryAValue)
{
    struct Case {
        int key;
        const char *text;
        bool listed;
    } cases[] = {
        {HUX_KEY_PRIORITY, "0", false},  {HUX_KEY_PRIORITY, "1", true},     {HUX_KEY_PRIORITY, "2", true},
        {HUX_KEY_PRIORITY, "3", false},  {HUX_KEY_MESSAGEMODE, "0", false}, {HUX_KEY_MESSAGEMODE, "3", true},
        {HUX_KEY_PDUSEQMAX, "0", false}, {HUX_KEY_PDUSEQMAX, "1", true},    {HUX_KEY_ENDSECS, "0", false},
        {HUX_KEY_ENDSECS, "1", true},    {HUX_KEY_ENDMSECS, "-5", true},    {HUX_KEY_REMOTEIP, "", false},
        {HUX_KEY_MESSAGE, "", true},
    };
    // Each case uses a fresh entry, so only one field decides: a 0 in PRIORITY, MESSAGEMODE,
    // PDUSEQMAX or ENDSECS, a PRIORITY of 3 and an empty REMOTEIP count as unset, while an empty
    // MESSAGE and a negative ENDMSECS count as set.
    for (const Case &c : cases) {
        QeHolder qe;
        qe_option_add(qe, c.key, c.text);
        std::vector<int> keys = keys_of(enumerate(qe, 0));
        bool listed = std::find(keys.begin(), keys.end(), c.key) != keys.end();
        EXPECT_EQ(listed, c.listed) << "key " << c.key << " text '" << c.text << "'";
    }
}

TEST_F(QueueOrderTest, DeletedModeVisitsWhatIsNotSet)
{
    QeHolder qe;
    qe_option_add(qe, HUX_KEY_DESTADDR, "d");
    qe_option_add(qe, HUX_KEY_NOTE, "n");
    qe_option_add(qe, HUX_KEY_RETCODE, "r");
    qe_option_delete(qe, HUX_KEY_RETCODE);
    // The unset fields come in the same key order, then RETCODE, deleted from the option list;
    // DESTADDR and NOTE, which hold values, are absent.
    std::vector<Seen> seen = enumerate(qe, 1);
    EXPECT_EQ(
        keys_of(seen),
        (std::vector<int>{1,  2,  3,  4,  5,  9,  10, 14, 16,  18,  19,  22,  27,  28,  32,  34,  36,
                          38, 42, 59, 64, 93, 94, 95, 96, 113, 119, 133, 134, 135, 191, 192, 201, HUX_KEY_RETCODE}));
    // Temporaries carry the deleted mark; PRIORITY and MESSAGEMODE are there
    // because their default values do not count as set.
    for (const Seen &s : seen) {
        bool live_default = s.key == HUX_KEY_PRIORITY || s.key == HUX_KEY_MESSAGEMODE;
        EXPECT_EQ(s.deleted, !live_default) << "key " << s.key;
    }
}

// Records the header option's state as handed in and marks it updated; other options are
// untouched.
void mark_updated(hux_option_t *option, void *arg)
{
    if (option->key == HUX_KEY_UDH) {
        *static_cast<hux_state_t *>(arg) = option->state;
        option->state = HUX_STATE_UPDATED;
    }
}

TEST_F(QueueOrderTest, HeaderStateTravelsThroughTheCallback)
{
    QeHolder qe;
    qe_option_addint(qe, HUX_KEY_DESTPORT, 80);
    qe->udh_state = HUX_STATE_SAVED;
    hux_state_t seen_state = HUX_STATE_NEW;
    // The header reaches the callback with udh_state as its state, and the state set there is
    // written back to the entry.
    qe_foreach_option(qe, mark_updated, &seen_state);
    EXPECT_EQ(seen_state, HUX_STATE_SAVED);
    EXPECT_EQ(qe->udh_state, HUX_STATE_UPDATED);
}

TEST_F(QueueOrderTest, ListWalkers)
{
    QeHolder qe;
    qe_option_add(qe, HUX_KEY_RETCODE, "1");
    qe_option_add(qe, HUX_KEY_NOTE, "n");
    qe_option_add(qe, HUX_KEY_RETCODE, "2");
    qe_option_add(qe, HUX_KEY_REASON, "gone");
    qe_option_delete(qe, HUX_KEY_REASON);
    std::vector<Seen> seen;
    // Walks only the entry's option list, in insertion order with repeated keys kept; fixed fields
    // and defaults are skipped.
    qe_foreach_oh_option(qe, record, &seen);
    EXPECT_EQ(keys_of(seen), (std::vector<int>{HUX_KEY_RETCODE, HUX_KEY_NOTE, HUX_KEY_RETCODE}));
    seen.clear();
    // With 1 the list walk shows only the deleted option.
    qe_foreach_oh_option2(qe, record, &seen, 1);
    EXPECT_EQ(keys_of(seen), (std::vector<int>{HUX_KEY_REASON}));
    seen.clear();
    // Visits every list option with the key, in the order added.
    qe_foreach_keyed_option(qe, HUX_KEY_RETCODE, record, &seen);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "1");
    EXPECT_EQ(seen[1].text, "2");
}

TEST_F(QueueOrderTest, CopyToListAppendsEverySetField)
{
    QeHolder qe;
    qe_option_add(qe, HUX_KEY_ID, "5");
    qe_option_add(qe, HUX_KEY_MESSAGE, "hello");
    qe_option_add(qe, HUX_KEY_REMOTEIP, "1.2.3.4");
    qe_option_add(qe, HUX_KEY_NOTE, "note");
    hux_oh_t oh;
    hux_oh_init(&oh, 0);
    hux_option_add(&oh, HUX_KEY_REASON, "kept");
    // Appends after what the list already holds: the fixed fields that have values, in key order,
    // then the entry's list options.
    qe_copy_to_oh(qe, &oh);
    std::vector<int> keys;
    for (int i = 0; i < hux_oh_noptions(&oh); i++)
        keys.push_back(static_cast<hux_option_t *>(pbuf_getat(&oh.options, i))->key);
    EXPECT_EQ(keys, (std::vector<int>{HUX_KEY_REASON, HUX_KEY_ID, HUX_KEY_MESSAGE, HUX_KEY_MSGTYPE, HUX_KEY_REMOTEIP,
                                      HUX_KEY_STATUS, HUX_KEY_QPRIORITY, HUX_KEY_NOTE}));
    EXPECT_STREQ(hux_oh_get(&oh, HUX_KEY_REMOTEIP), "1.2.3.4");
    EXPECT_STREQ(hux_oh_get(&oh, HUX_KEY_ID), "5");
    // The copies are the list's own: changing the entry leaves them alone.
    qe_option_replace(qe, HUX_KEY_NOTE, "changed");
    EXPECT_STREQ(hux_oh_get(&oh, HUX_KEY_NOTE), "note");
    hux_oh_destroy(&oh);
}

// ---------------------------------------------------------------- queue order

struct Spec {
    // Equal ids compare equal whatever else differs; otherwise the id breaks the last tie.
    int64_t id;
    int qpriority;  // INT_MIN: left unset
    // Seconds and microseconds passed to qe_create_at2, which the hold-until cases treat as the
    // hold time.
    long sec;
    long usec;
    int64_t retry_offset;
};

// Builds an entry from a spec; the caller frees it with qe_free0.
QE *make(const Spec &s)
{
    QE *qe = qe_create_at2(s.sec, static_cast<int>(s.usec));
    qe->id_private = s.id;
    // Deleting leaves the queue priority unset, which the order treats as 3.
    if (s.qpriority == INT_MIN)
        qe_option_delete(qe, HUX_KEY_QPRIORITY);
    else
        qe_option_addint(qe, HUX_KEY_QPRIORITY, s.qpriority);
    qe->retry_offset = s.retry_offset;
    return qe;
}

// Reduces a comparison to -1, 0 or 1 so only its sign is checked.
int sign(int v) { return (v > 0) - (v < 0); }

TEST_F(QueueOrderTest, QueueOrder)
{
    // Checks in order: equal ids give 0, then lower qpriority, earlier seconds, earlier
    // microseconds, smaller retry offset and smaller id come first.
    struct Case {
        const char *what;
        Spec a;
        Spec b;
        int expected;
    } cases[] = {
        {"same id, everything else differs", {5, 1, 10, 0, 0}, {5, 9, 1, 9, 7}, 0},
        {"lower qpriority first despite later hold", {1, 1, 900, 0, 0}, {2, 3, 100, 0, 0}, -1},
        {"unset qpriority counts as 3", {1, INT_MIN, 100, 0, 0}, {2, 2, 900, 0, 0}, 1},
        {"unset equals 3", {1, INT_MIN, 100, 0, 0}, {2, 3, 900, 0, 0}, -1},
        {"earlier seconds first", {9, 3, 100, 999999, 0}, {1, 3, 101, 0, 0}, -1},
        {"earlier microseconds first", {9, 3, 100, 1, 0}, {1, 3, 100, 2, 0}, -1},
        {"smaller retry offset first", {9, 3, 100, 1, -5}, {1, 3, 100, 1, 5}, -1},
        {"all equal: smaller id first", {1, 3, 100, 1, 5}, {2, 3, 100, 1, 5}, -1},
        // Extremes where a subtraction would overflow.
        {"id extremes", {INT64_MIN, 3, 0, 0, 0}, {INT64_MAX, 3, 0, 0, 0}, -1},
        {"qpriority extremes", {1, INT_MAX, 0, 0, 0}, {2, INT_MIN + 1, 0, 0, 0}, 1},
        {"retry offset extremes", {1, 3, 0, 0, INT64_MAX}, {2, 3, 0, 0, INT64_MIN}, 1},
        {"hold-until extremes", {1, 3, LONG_MIN, 0, 0}, {2, 3, LONG_MAX, 0, 0}, -1},
    };
    for (const Case &c : cases) {
        QE *a = make(c.a);
        QE *b = make(c.b);
        EXPECT_EQ(sign(queuecompare(a, b)), c.expected) << c.what;
        // Swapping the arguments must flip the sign in every case.
        EXPECT_EQ(sign(queuecompare(b, a)), -c.expected) << c.what << " (swapped)";
        qe_free0(a);
        qe_free0(b);
    }
}

TEST_F(QueueOrderTest, StatusOk)
{
    // Walks every status value from NOT_SET to LAST.
    for (int s = HUX_STATUS_NOT_SET; s <= HUX_STATUS_LAST; s++)
        EXPECT_EQ(qe_statusok(static_cast<hux_status_t>(s)),
                  s == HUX_STATUS_DELIVERED || s == HUX_STATUS_RELAYED ? 1 : 0)
            << s;
}

// ---------------------------------------------------------------- XML dump

TEST_F(QueueOrderTest, XmlDump)
{
    QeHolder qe;
    qe_option_add(qe, HUX_KEY_ID, "7");
    qe_option_add(qe, HUX_KEY_MESSAGE, "hi");
    qe_option_add(qe, HUX_KEY_NOTE, "a<b & \"c\"");
    qe_option_add(qe, 7, "raw");
    qe_option_add(qe, HUX_KEY_KEYWORD, "kw");
    qe->holduntil.tv_sec = 1000;
    qe->tries = 2;
    // Fields with values come in key order, then list options, then holduntil and tries; MESSAGE
    // and KEYWORD are written as hex with an encoding attribute, other text is escaped, and key 7,
    // which has no name, is written as num_7.
    EXPECT_EQ(xml_of(qe), "<qe>\n"
                          " <id>7</id>\n"
                          " <message encoding='hex'>6869</message>\n"
                          " <msgtype>1</msgtype>\n"
                          " <status>8</status>\n"
                          " <qpriority>3</qpriority>\n"
                          " <note>a&lt;b &amp; &quot;c&quot;</note>\n"
                          " <num_7>raw</num_7>\n"
                          " <keyword encoding='hex'>6B77</keyword>\n"
                          " <holduntil>1000</holduntil>\n"
                          " <tries>2</tries>\n"
                          "</qe>\n");
}

TEST_F(QueueOrderTest, XmlDumpOmitsZeroTimesAndHidesPasswordsWhenAsked)
{
    QeHolder qe;
    qe_option_add(qe, HUX_KEY_PASSWORD, "s3cret");
    hide_passwords = 0;
    // With holduntil and tries still 0, no elements are written for them.
    EXPECT_EQ(xml_of(qe), "<qe>\n"
                          " <msgtype>1</msgtype>\n"
                          " <status>8</status>\n"
                          " <qpriority>3</qpriority>\n"
                          " <password>s3cret</password>\n"
                          "</qe>\n");
    hide_passwords = 1;
    EXPECT_EQ(xml_of(qe).find("s3cret"), std::string::npos);
    // Hidden passwords keep their element but show * for the value.
    EXPECT_NE(xml_of(qe).find(" <password>*</password>\n"), std::string::npos);
}

// ---------------------------------------------------------------- whole entry

TEST_F(QueueOrderTest, DeleteNonsystemKeepsSystemFields)
{
    QeHolder qe;
    for (int key : {HUX_KEY_DESTADDR, HUX_KEY_SOURCEADDR, HUX_KEY_MESSAGE, HUX_KEY_CHARGE, HUX_KEY_CHARGE_COST,
                    HUX_KEY_CHARGE_RESELLER, HUX_KEY_USERNAME, HUX_KEY_CONNECTOR})
        qe_option_add(qe, key, "v");
    qe_option_add(qe, HUX_KEY_DLR, "1");
    qe_option_add(qe, HUX_KEY_VP, "60");
    qe_option_add(qe, HUX_KEY_NOTE, "user");         // not system
    qe_option_add(qe, HUX_KEY_RETCODE, "0");         // system
    qe_option_add(qe, HUX_KEY_ORIGSOURCEADDR, "o");  // cached, untouched
    qe_option_add(qe, 7, "no keyword");
    // Content fields, DLR, VP, NOTE and the unnamed key 7 go; RETCODE, USERNAME, CONNECTOR and
    // ORIGSOURCEADDR stay.
    qe_delete_nonsystem(qe);
    for (int key : {HUX_KEY_DESTADDR, HUX_KEY_SOURCEADDR, HUX_KEY_MESSAGE, HUX_KEY_CHARGE, HUX_KEY_CHARGE_COST,
                    HUX_KEY_CHARGE_RESELLER, HUX_KEY_NOTE, hux_key_t(7)})
        EXPECT_EQ(qe_option_get(qe, key), nullptr) << "key " << key;
    // The default -9 comes back only when the field is absent.
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_DLR, -9), -9);
    EXPECT_EQ(qe_option_getint(qe, HUX_KEY_VP, -9), -9);
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_RETCODE), "0");
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_USERNAME), "v");
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_CONNECTOR), "v");
    EXPECT_STREQ(qe_option_get(qe, HUX_KEY_ORIGSOURCEADDR), "o");
}

TEST_F(QueueOrderTest, ExpireAt)
{
    // Expiry is STARTSECS plus VP; a missing field, or a VP of 0 or less, gives 0, and the last
    // case checks that the sum of two 31-bit maxima is not cut to 32 bits.
    struct Case {
        const char *vp;
        const char *start;
        time_t expected;
    } cases[] = {
        {"3600", "1000", 4600}, {"3600", nullptr, 0}, {nullptr, "1000", 0},
        {"0", "1000", 0},       {"-5", "1000", 0},    {"2147483647", "2147483647", time_t(2147483647) * 2},
    };
    for (const Case &c : cases) {
        QeHolder qe;
        if (c.vp != nullptr)
            qe_option_add(qe, HUX_KEY_VP, c.vp);
        if (c.start != nullptr)
            qe_option_add(qe, HUX_KEY_STARTSECS, c.start);
        EXPECT_EQ(qe_expire_at(qe), c.expected) << (c.vp ? c.vp : "-") << " " << (c.start ? c.start : "-");
    }
    // A null entry also gives 0.
    EXPECT_EQ(qe_expire_at(nullptr), 0);
}

}  // namespace
