// Message options and option lists.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "hux.h"

namespace {

// Reads the value through hux_option_get2 with its length, so embedded NUL bytes survive into the
// string; a null pointer becomes "<absent>", which keeps an absent value apart from an empty one.
std::string text(const hux_option_t *o)
{
    int len = 0;
    const char *p = hux_option_get2(o, &len);
    return p ? std::string(p, len) : std::string("<absent>");
}

// An option list that is destroyed with its test.
struct List {
    // The list under test; init in the constructor and destroy in the destructor pair up, so every
    // test leaves nothing allocated.
    hux_oh_t oh;
    // The size is a capacity hint: InitAndAlloc shows that 3 yields 8 inline slots and 20 yields
    // 20 slots.
    explicit List(int size = 0) { hux_oh_init(&oh, size); }
    ~List() { hux_oh_destroy(&oh); }
    // Reads the i-th stored pointer straight from oh.options, with no key lookup, so tests can see
    // deleted entries and storage order; i must be below hux_oh_noptions.
    hux_option_t *at(int i) const { return static_cast<hux_option_t *>(pbuf_getat(&oh.options, i)); }
    // Keys in storage order, deleted entries included; the sort, copy and replace tests compare
    // against this.
    std::vector<int> keys() const
    {
        std::vector<int> k;
        for (int i = 0; i < hux_oh_noptions(&oh); i++)
            k.push_back(at(i)->key);
        return k;
    }
};

// Holds an option by value on the stack; hux_option_clear in the destructor releases whatever
// value the test set.
struct Option {
    hux_option_t o;
    explicit Option(int key = 0) { hux_option_init_with_key(&o, key); }
    ~Option() { hux_option_clear(&o); }
};

// ---------------------------------------------------------------- one option

TEST(Option, FreshOptionReadsAsAbsent)
{
    Option opt(16);
    EXPECT_EQ(opt.o.valuetype, HUX_TYPE_NONE);
    EXPECT_EQ(opt.o.state, HUX_STATE_NEW);
    EXPECT_EQ(opt.o.key, 16);
    // A fresh option counts as deleted until a setter gives it a value.
    EXPECT_EQ(hux_option_isdeleted(&opt.o), 1);
    // The value buffer starts on its inline array, so nothing is allocated yet.
    EXPECT_EQ(opt.o.vbuf.ptr, opt.o.vbuf.abuf);
    EXPECT_EQ(hux_option_get(&opt.o), nullptr);
    EXPECT_EQ(hux_option_get_vbuf(&opt.o), nullptr);
    EXPECT_EQ(hux_option_get_slice(&opt.o).len, 0u);
    // Preset to 99 so the check proves get2 writes 0 for an absent value instead of leaving len
    // alone.
    int len = 99;
    EXPECT_EQ(hux_option_get2(&opt.o, &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(hux_option_getint(&opt.o, -9), -9);
    EXPECT_EQ(hux_option_getint64(&opt.o, -9), -9);
    // Zero is a real value: it clears the deleted mark and reads back as the text "0".
    hux_option_setint(&opt.o, 0);
    EXPECT_EQ(hux_option_isdeleted(&opt.o), 0);
    EXPECT_EQ(text(&opt.o), "0");
}

TEST(Option, NullOptionIsIgnored)
{
    // Readers given a null option return their default, 0 or null, and setters and free return
    // without effect; note isdeleted gives 0 here but 1 for a fresh option.
    EXPECT_EQ(hux_option_isdeleted(nullptr), 0);
    EXPECT_EQ(hux_option_get(nullptr), nullptr);
    EXPECT_EQ(hux_option_getint(nullptr, 5), 5);
    EXPECT_EQ(hux_option_gettime(nullptr, 5), 5);
    EXPECT_EQ(hux_option_dup(nullptr), nullptr);
    hux_option_setint(nullptr, 1);
    hux_option_setstring(nullptr, "x", 1);
    hux_option_setdeleted(nullptr, 1);
    hux_option_free(nullptr);
}

// Text form and type of every setter.
TEST(Option, SettersWriteTypeNumberAndText)
{
    // Each setter runs on an option that already holds int 77, so every case also checks that both
    // the type and the text of the old value are replaced; a null text with length 5 still yields
    // an empty STRING.
    struct Case {
        const char *name;
        void (*set)(hux_option_t *);
        hux_type_t type;
        std::string text;
    } cases[] = {
        {"int", [](hux_option_t *o) { hux_option_setint(o, -2147483647 - 1); }, HUX_TYPE_INT, "-2147483648"},
        {"int64", [](hux_option_t *o) { hux_option_setint64(o, 10000000000LL); }, HUX_TYPE_INT64, "10000000000"},
        {"time", [](hux_option_t *o) { hux_option_settime(o, 1700000000); }, HUX_TYPE_TIME, "1700000000"},
        {"string", [](hux_option_t *o) { hux_option_setstring(o, "a\0b", 3); }, HUX_TYPE_STRING,
         std::string("a\0b", 3)},
        {"null string", [](hux_option_t *o) { hux_option_setstring(o, nullptr, 5); }, HUX_TYPE_STRING, ""},
        {"slice",
         [](hux_option_t *o) {
             // The slice length of 2 bounds the copy, so only "xy" of "xyz" is stored.
             hux_option_set_slice(o, slice_t{2, "xyz"});
         },
         HUX_TYPE_STRING, "xy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Option opt(3);
        hux_option_setint(&opt.o, 77);
        c.set(&opt.o);
        EXPECT_EQ(opt.o.valuetype, c.type);
        // text() compares by length, so the "a\0b" case checks that the stored value keeps all
        // three bytes.
        EXPECT_EQ(text(&opt.o), c.text);
    }
}

TEST(Option, StateFollowsChanges)
{
    // NEW stays NEW whether or not the value changes, SAVED becomes UPDATED only on a different
    // value, and UPDATED never goes back.
    struct Case {
        hux_state_t start;
        bool same;
        hux_state_t result;
    } cases[] = {
        {HUX_STATE_NEW, true, HUX_STATE_NEW},         {HUX_STATE_NEW, false, HUX_STATE_NEW},
        {HUX_STATE_SAVED, true, HUX_STATE_SAVED},     {HUX_STATE_SAVED, false, HUX_STATE_UPDATED},
        {HUX_STATE_UPDATED, true, HUX_STATE_UPDATED}, {HUX_STATE_UPDATED, false, HUX_STATE_UPDATED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << (c.same ? " same" : " other"));
        // One option per setter (int, string, int64, time), so every setter's change test is
        // covered by the same table.
        Option i(1), s(2), l(3), t(4);
        hux_option_setint(&i.o, 5);
        hux_option_setstring(&s.o, "abc", 3);
        hux_option_setint64(&l.o, 1LL << 40);
        hux_option_settime(&t.o, 1000);
        // The start state is forced after the first set, because setting a fresh option leaves it
        // NEW.
        for (Option *o : {&i, &s, &l, &t})
            o->o.state = c.start;
        // "same" writes back the equal value; "other" differs by one unit or one byte.
        hux_option_setint(&i.o, c.same ? 5 : 6);
        hux_option_setstring(&s.o, c.same ? "abc" : "abd", 3);
        hux_option_setint64(&l.o, c.same ? 1LL << 40 : 1);
        hux_option_settime(&t.o, c.same ? 1000 : 1001);
        for (Option *o : {&i, &s, &l, &t})
            EXPECT_EQ(o->o.state, c.result) << o->o.key;
    }
    // Another type with the same number is a change.
    Option opt(1);
    hux_option_setint(&opt.o, 5);
    opt.o.state = HUX_STATE_SAVED;
    // Int 5 and int64 5 have the same number but different types, so the option counts as changed.
    hux_option_setint64(&opt.o, 5);
    EXPECT_EQ(opt.o.state, HUX_STATE_UPDATED);
    EXPECT_EQ(opt.o.valuetype, HUX_TYPE_INT64);

    // Asking for UPDATED on an option that is still NEW leaves it NEW, while SAVED is taken as
    // asked.
    hux_option_setstate(&opt.o, HUX_STATE_NEW);
    hux_option_setstate(&opt.o, HUX_STATE_UPDATED);
    EXPECT_EQ(opt.o.state, HUX_STATE_NEW);
    hux_option_setstate(&opt.o, HUX_STATE_SAVED);
    EXPECT_EQ(opt.o.state, HUX_STATE_SAVED);
}

TEST(Option, StringComparesAllBytes)
{
    Option opt(16);
    hux_option_setstring(&opt.o, "ab\0cd", 5);
    opt.o.state = HUX_STATE_SAVED;
    // The change lies after the NUL, so a comparison that stopped at the NUL would miss it and
    // leave SAVED.
    hux_option_setstring(&opt.o, "ab\0xy", 5);  // equal up to the NUL, different after it
    EXPECT_EQ(text(&opt.o), std::string("ab\0xy", 5));
    EXPECT_EQ(opt.o.state, HUX_STATE_UPDATED);
}

TEST(Option, NullTextOfTheSameLengthEmptiesWithoutStateChange)
{
    Option opt(16);
    hux_option_setstring(&opt.o, "abc", 3);
    opt.o.state = HUX_STATE_SAVED;
    // A null pointer with the old length empties the value, yet the state stays SAVED and the type
    // stays STRING, as these checks pin down.
    hux_option_setstring(&opt.o, nullptr, 3);
    EXPECT_EQ(text(&opt.o), "");
    EXPECT_EQ(opt.o.state, HUX_STATE_SAVED);
    EXPECT_EQ(opt.o.valuetype, HUX_TYPE_STRING);
}

TEST(Option, SettersReviveADeletedOption)
{
    Option opt(16);
    hux_option_setstring(&opt.o, "abc", 3);
    opt.o.state = HUX_STATE_SAVED;
    // The mark hides the value from readers but keeps it stored, as the next two checks show.
    hux_option_setdeleted(&opt.o, 1);
    EXPECT_EQ(hux_option_get(&opt.o), nullptr);
    EXPECT_EQ(opt.o.valuetype, HUX_TYPE_STRING);  // the value stays behind the mark
    // Writing back the same bytes revives the option, and the state stays SAVED because the kept
    // value compares equal.
    hux_option_setstring(&opt.o, "abc", 3);
    EXPECT_EQ(text(&opt.o), "abc");
    EXPECT_EQ(opt.o.state, HUX_STATE_SAVED);
}

TEST(Option, SetFromItsOwnTextAndLongValues)
{
    Option opt(16);
    std::string longtext(100, 'x');
    longtext += "tail";
    // 104 bytes, enough to need storage beyond the inline array.
    hux_option_setstring(&opt.o, longtext.data(), static_cast<int>(longtext.size()));
    EXPECT_EQ(text(&opt.o), longtext);
    const char *own = hux_option_get(&opt.o);
    // The source points at "tail" inside the option's own storage, so the setter must cope with
    // input that overlaps its target.
    hux_option_setstring(&opt.o, own + 100, 4);
    EXPECT_EQ(text(&opt.o), "tail");
    hux_option_setint(&opt.o, 1);  // back to a short text on the same buffer
    EXPECT_EQ(text(&opt.o), "1");
}

TEST(Option, NumericReaders)
{
    // The int reader clamps int64 values to INT_MIN or INT_MAX, but truncates time values.
    // 0x1FFFFFFFF has its low 32 bits all set, so getint gives -1. Strings are read as decimal
    // after leading blanks and one sign, and reading stops at the first non-digit: "0x1F" gives 0
    // and "010" gives 10. A string with no digits gives the default.
    struct Case {
        const char *name;
        void (*set)(hux_option_t *);
        int asint;
        int64_t asint64;
    } cases[] = {
        {"int", [](hux_option_t *o) { hux_option_setint(o, -5); }, -5, -5},
        {"int64 big", [](hux_option_t *o) { hux_option_setint64(o, 10000000000LL); }, INT_MAX, 10000000000LL},
        {"int64 small", [](hux_option_t *o) { hux_option_setint64(o, -10000000000LL); }, INT_MIN, -10000000000LL},
        {"time low bits", [](hux_option_t *o) { hux_option_settime(o, (time_t)0x1FFFFFFFFLL); }, -1, 0x1FFFFFFFFLL},
        {"digits then letters", [](hux_option_t *o) { hux_option_setstring(o, "12ab", 4); }, 12, 12},
        {"blank and sign", [](hux_option_t *o) { hux_option_setstring(o, "  -7x", 5); }, -7, -7},
        {"plus", [](hux_option_t *o) { hux_option_setstring(o, "+8", 2); }, 8, 8},
        {"letters", [](hux_option_t *o) { hux_option_setstring(o, "abc", 3); }, -99, -99},
        {"empty", [](hux_option_t *o) { hux_option_setstring(o, "", 0); }, -99, -99},
        {"decimal only", [](hux_option_t *o) { hux_option_setstring(o, "0x1F", 4); }, 0, 0},
        {"leading zero is decimal", [](hux_option_t *o) { hux_option_setstring(o, "010", 3); }, 10, 10},
        // Beyond the reader's range: the default, never a cut-down number.
        {"beyond int", [](hux_option_t *o) { hux_option_setstring(o, "4294967301", 10); }, -99, 4294967301LL},
        {"beyond int64", [](hux_option_t *o) { hux_option_setstring(o, "99999999999999999999", 20); }, -99, -99},
        {"none", [](hux_option_t *o) { hux_option_setdeleted(o, 0); }, -99, -99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Option opt(3);
        c.set(&opt.o);
        EXPECT_EQ(hux_option_getint(&opt.o, -99), c.asint);
        EXPECT_EQ(hux_option_getint64(&opt.o, -99), c.asint64);
        // The time reader is checked to agree with the int64 reader in every case.
        EXPECT_EQ(hux_option_gettime(&opt.o, -99), static_cast<time_t>(c.asint64));
    }
}

TEST(Option, DupAndInitFromCopyTheValue)
{
    // Heap option with a 20-byte value; freed below like every create_* result.
    hux_option_t *src = hux_option_create_string(16, "0123456789abcdefghij", 20);
    src->state = HUX_STATE_SAVED;
    hux_option_t *copy = hux_option_dup(src);
    // The copy owns its own buffer, so freeing src later leaves the copy's text intact.
    EXPECT_NE(copy->vbuf.ptr, src->vbuf.ptr);
    EXPECT_EQ(text(copy), text(src));
    EXPECT_EQ(copy->state, HUX_STATE_SAVED);
    EXPECT_EQ(copy->key, 16);
    hux_option_setdeleted(src, 1);
    // Duplicating a deleted option keeps the deleted mark.
    hux_option_t *deleted = hux_option_dup(src);
    EXPECT_EQ(hux_option_isdeleted(deleted), 1);
    hux_option_free(src);
    EXPECT_EQ(text(copy), "0123456789abcdefghij");

    Option from;
    hux_option_t *n = hux_option_create_int64(9, -3);
    // init_from copies key, type and value but resets the state to NEW, unlike dup, which kept
    // SAVED.
    hux_option_init_from(&from.o, n);
    EXPECT_EQ(from.o.key, 9);
    EXPECT_EQ(from.o.valuetype, HUX_TYPE_INT64);
    EXPECT_EQ(hux_option_getint64(&from.o, 0), -3);
    EXPECT_EQ(from.o.state, HUX_STATE_NEW);

    Option fromNone;
    // Created with no value, so the option built from it reads as deleted.
    hux_option_t *none = hux_option_create(12);
    hux_option_init_from(&fromNone.o, none);
    EXPECT_EQ(fromNone.o.key, 12);
    EXPECT_EQ(hux_option_isdeleted(&fromNone.o), 1);

    Option fromString;
    hux_option_init_from(&fromString.o, copy);
    EXPECT_EQ(text(&fromString.o), "0123456789abcdefghij");

    // src was freed above; these are the remaining heap options.
    for (hux_option_t *o : {copy, deleted, n, none})
        hux_option_free(o);
}

TEST(Option, InitHelpers)
{
    Option a, b, c, d;
    hux_option_init_int(&a.o, 4, 7);
    hux_option_init_time(&b.o, 20, 99);
    hux_option_init_string(&c.o, 2, "x", 1);
    vbuf_t v;
    vbuf_init0(&v);
    vbuf_append(&v, "vb");
    // The value is copied out of v: v is freed before d's text is read.
    hux_option_init_vbuf(&d.o, 8, &v);
    vbuf_freeptr(&v);
    EXPECT_EQ(text(&a.o), "7");
    EXPECT_EQ(b.o.valuetype, HUX_TYPE_TIME);
    EXPECT_EQ(text(&c.o), "x");
    EXPECT_EQ(text(&d.o), "vb");
    EXPECT_EQ(d.o.key, 8);
    // Every init helper starts its option in the NEW state.
    for (Option *o : {&a, &b, &c, &d})
        EXPECT_EQ(o->o.state, HUX_STATE_NEW);
}

// ---------------------------------------------------------------- custom option

TEST(CustomOption, Layout)
{
    // The stored layout is one length byte for the name, then the name, then the value, with the
    // first '=' dropped. "=xy" gives a zero-length name, "a==b" keeps the second '=' in the value,
    // and "key=" keeps an empty value. Both two-byte inputs, text with no '=' and empty text are
    // refused. A 254-byte name is stored with the length byte 0xFE.
    std::string name254(254, 'n'), name255(255, 'n');
    struct Case {
        std::string in;
        bool made;
        std::string stored;
    } cases[] = {
        {"a=b", true,
         std::string("\x01"
                     "ab",
                     3)},
        {"=xy", true,
         std::string("\x00"
                     "xy",
                     3)},
        {"a==b", true,
         std::string("\x01"
                     "a=b",
                     4)},
        {"key=", true,
         std::string("\x03"
                     "key",
                     4)},
        {"ab", false, ""},
        {"a=", false, ""},
        {"abc", false, ""},
        {"", false, ""},
        {name254 + "=v", true, std::string(1, '\xFE') + name254 + "v"},
        {name255 + "=v", false, ""},  // the length byte cannot hold it
        {std::string(300, 'n') + "=v", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.substr(0, 20));
        // Returns null when the text cannot be encoded; hux_option_free below accepts that null.
        hux_option_t *opt = hux_option_create_custom_option(c.in.data(), static_cast<int>(c.in.size()));
        ASSERT_EQ(opt != nullptr, c.made);
        if (opt) {
            EXPECT_EQ(opt->key, CUSTOM_OPTION);
            EXPECT_EQ(opt->valuetype, HUX_TYPE_STRING);
            EXPECT_EQ(text(opt), c.stored);
        }
        hux_option_free(opt);

        List list;
        // Adding with the CUSTOM_OPTION key goes through the same encoding and adds nothing when
        // it fails.
        hux_option_add2(&list.oh, CUSTOM_OPTION, c.in.data(), static_cast<int>(c.in.size()));
        EXPECT_EQ(hux_oh_noptions(&list.oh), c.made ? 1 : 0);
        if (c.made) {
            EXPECT_EQ(text(hux_option_get0(&list.oh, CUSTOM_OPTION)), c.stored);
        }
    }
    EXPECT_EQ(hux_option_create_custom_option(nullptr, 5), nullptr);
    // Only len bytes count: the "=" beyond them is not seen.
    EXPECT_EQ(hux_option_create_custom_option("abc=d", 3), nullptr);
}

TEST(CustomOption, ReplaceStoresTheSameLayoutAsAdd)
{
    List list;
    // "k" has length 1, so the stored bytes are 0x01 then "kv1".
    hux_option_replace2(&list.oh, CUSTOM_OPTION, "k=v1", 4);
    EXPECT_EQ(text(list.at(0)), std::string("\x01"
                                            "kv1",
                                            4));
    // Replacing an existing custom option rewrites that entry in place instead of appending a
    // second one.
    hux_option_replace(&list.oh, CUSTOM_OPTION, "name=v2");
    ASSERT_EQ(hux_oh_noptions(&list.oh), 1);
    EXPECT_EQ(text(list.at(0)), std::string("\x04"
                                            "namev2",
                                            7));
    // A text that cannot be encoded leaves the option as it was.
    hux_option_replace(&list.oh, CUSTOM_OPTION, "novalue");
    EXPECT_EQ(text(list.at(0)), std::string("\x04"
                                            "namev2",
                                            7));
    EXPECT_EQ(hux_oh_noptions(&list.oh), 1);
}

// ---------------------------------------------------------------- option lists

TEST(OptionList, InitAndAlloc)
{
    List three(3), twenty(20);
    // A small size stays on the inline local_array with 8 slots.
    EXPECT_EQ(three.oh.options.allocated, 8);
    EXPECT_EQ(three.oh.options.ptr, three.oh.options.local_array);
    EXPECT_EQ(twenty.oh.options.allocated, 20);
    EXPECT_EQ(three.oh.flags, 0);
    // A negative size gives no list at all.
    EXPECT_EQ(hux_options_alloc(-1), nullptr);
    hux_oh_t *oh = hux_options_alloc(0);
    ASSERT_NE(oh, nullptr);
    EXPECT_EQ(hux_oh_noptions(oh), 0);
    EXPECT_EQ(hux_oh_persisted(oh), 0);
    oh->flags |= HUX_FLAG_PERSISTED;
    EXPECT_EQ(hux_oh_persisted(oh), 1);
    // Thirty adds go well past the inline slots, so the list must grow and keep its entries
    // readable.
    for (int i = 1; i <= 30; i++)
        hux_option_addint(oh, i, i);
    EXPECT_EQ(hux_oh_getint(oh, 30, 0), 30);
    // Frees the list and sets the caller's pointer to null; a null pointer-to-pointer is accepted.
    hux_oh_free_ptr(&oh);
    EXPECT_EQ(oh, nullptr);
    hux_oh_free_ptr(nullptr);
    EXPECT_EQ(hux_oh_noptions(nullptr), 0);
}

TEST(OptionList, AddersKeepOrderAndIgnoreBadKeys)
{
    List list;
    // Key 0 and negative keys are refused by every adder, so none of these four calls adds an
    // entry.
    hux_option_add(&list.oh, 0, "zero");
    hux_option_add(&list.oh, -4, "negative");
    hux_option_addint(&list.oh, 0, 1);
    hux_oh_add0(&list.oh, hux_option_create_string(0, "x", 1));  // released, not leaked
    hux_oh_add0(&list.oh, nullptr);
    EXPECT_EQ(hux_oh_noptions(&list.oh), 0);

    hux_option_add(&list.oh, 16, "one");
    // A null text still adds an entry, stored as an empty STRING, as the checks on index 1 show.
    hux_option_add(&list.oh, 2, nullptr);
    // A repeated key is appended after the earlier one, never merged.
    hux_option_addint(&list.oh, 16, 2);
    hux_option_addint64(&list.oh, 17, 1LL << 33);
    hux_option_addtime(&list.oh, 20, 86400);
    vbuf_t v;
    vbuf_init0(&v);
    vbuf_append2(&v, "b\0c", 3);
    hux_option_addbuf(&list.oh, 21, &v);
    vbuf_freeptr(&v);
    hux_oh_add0(&list.oh, hux_option_create_int(8, 5));
    EXPECT_EQ(list.keys(), (std::vector<int>{16, 2, 16, 17, 20, 21, 8}));
    EXPECT_EQ(text(list.at(1)), "");
    EXPECT_EQ(list.at(1)->valuetype, HUX_TYPE_STRING);
    EXPECT_EQ(hux_oh_get(&list.oh, 16), std::string("one"));  // the first one wins
    EXPECT_EQ(hux_oh_getint64(&list.oh, 17, 0), 1LL << 33);
    EXPECT_EQ(hux_oh_gettime(&list.oh, 20, 0), 86400);
    int len = 0;
    // The buffer holds a NUL, so its value is read back by length, not as a C string.
    EXPECT_EQ(std::string(hux_oh_get2(&list.oh, 21, &len), 3), std::string("b\0c", 3));
    EXPECT_EQ(len, 3);
    EXPECT_EQ(hux_oh_get_slice(&list.oh, 21).len, 3u);
    // Int 5 reads back as the one-byte text "5".
    EXPECT_EQ(hux_oh_get_vbuf(&list.oh, 8)->len, 1u);
    for (int i = 0; i < hux_oh_noptions(&list.oh); i++)
        EXPECT_EQ(list.at(i)->state, HUX_STATE_NEW);

    // A null list is ignored by the adders.
    hux_option_add(nullptr, 16, "x");
    hux_option_addint(nullptr, 16, 1);
}

TEST(OptionList, AddtmUsesLocalTime)
{
    List list;
    // Fields left at zero mean midnight-based seconds of zero; tm_isdst -1 lets mktime choose
    // daylight saving.
    struct tm tm = {};
    tm.tm_year = 124;
    tm.tm_mon = 1;
    tm.tm_mday = 29;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    struct tm copy = tm;
    // mktime runs on a copy because it normalises the struct it is given.
    time_t expected = mktime(&copy);
    hux_option_addtm(&list.oh, 20, &tm);
    // A null tm adds nothing, so only key 20 is in the list.
    hux_option_addtm(&list.oh, 21, nullptr);
    ASSERT_EQ(hux_oh_noptions(&list.oh), 1);
    EXPECT_EQ(list.at(0)->valuetype, HUX_TYPE_TIME);
    EXPECT_EQ(hux_oh_gettime(&list.oh, 20, 0), expected);
}

TEST(OptionList, DeleteMarksEveryOptionAndReplaceRevivesTheFirst)
{
    List list;
    hux_option_add(&list.oh, 8, "a");
    hux_option_add(&list.oh, 16, "m");
    hux_option_add(&list.oh, 8, "b");
    list.at(0)->state = HUX_STATE_SAVED;
    // Every entry with key 8 is marked deleted but kept in place, so the count stays 3 and readers
    // skip both.
    hux_option_delete(&list.oh, 8);
    EXPECT_EQ(hux_oh_noptions(&list.oh), 3);
    EXPECT_EQ(hux_option_get0(&list.oh, 8), nullptr);
    EXPECT_EQ(hux_oh_get(&list.oh, 8), nullptr);
    EXPECT_EQ(hux_oh_getint(&list.oh, 8, 4), 4);
    // Only the deleted-aware lookups still find the first key-8 entry; getraw with 0 refuses
    // deleted entries.
    EXPECT_EQ(hux_oh_get_deleted(&list.oh, 8), list.at(0));
    EXPECT_EQ(hux_option_getraw(&list.oh, 8, 1), list.at(0));
    EXPECT_EQ(hux_option_getraw(&list.oh, 8, 0), nullptr);
    EXPECT_EQ(list.at(0)->state, HUX_STATE_SAVED);  // delete leaves states alone

    // Replace revives the first key-8 entry in place; since it was SAVED and the value differs, it
    // becomes UPDATED.
    hux_option_replace2(&list.oh, 8, "c", 1);
    EXPECT_EQ(hux_oh_noptions(&list.oh), 3);
    EXPECT_EQ(hux_option_get0(&list.oh, 8), list.at(0));
    EXPECT_EQ(text(list.at(0)), "c");
    EXPECT_EQ(list.at(0)->state, HUX_STATE_UPDATED);
    EXPECT_EQ(hux_option_isdeleted(list.at(2)), 1);  // the later one stays deleted

    // A null text makes key 16 read as absent afterwards, unlike add, which stored an empty
    // string.
    hux_option_replace(&list.oh, 16, nullptr);
    EXPECT_EQ(hux_oh_get(&list.oh, 16), nullptr);
    // Key 0, a negative key and a null list are ignored, as the final read of key 8 confirms.
    hux_option_delete(&list.oh, 0);
    hux_option_delete(&list.oh, -1);
    hux_option_delete(nullptr, 8);
    EXPECT_EQ(hux_oh_get(&list.oh, 8), std::string("c"));
}

TEST(OptionList, DeletedEntryInFrontOfALiveOne)
{
    List list;
    hux_option_add(&list.oh, 8, "old");
    hux_option_delete(&list.oh, 8);
    hux_option_add(&list.oh, 8, "live");
    EXPECT_EQ(hux_oh_get(&list.oh, 8), std::string("live"));
    // Replace goes to the first entry with the key, the deleted one at index 0, not to the live
    // one behind it.
    hux_option_replace(&list.oh, 8, "new");
    EXPECT_EQ(text(list.at(0)), "new");
    EXPECT_EQ(text(list.at(1)), "live");  // kept as a second value
    pbuf_t all;
    // PBUF_NOFREE: the pbuf only borrows the options' vbufs and must not free them.
    pbuf_init(&all, 0, 0, PBUF_NOFREE);
    // Collects a pointer to the vbuf of each live key-8 entry, in list order.
    hux_option_getpbuf(&list.oh, 8, &all);
    ASSERT_EQ(pbuf_size(&all), 2);
    EXPECT_EQ(pbuf_getat(&all, 0), &list.at(0)->vbuf);
    EXPECT_EQ(pbuf_getat(&all, 1), &list.at(1)->vbuf);
    // Key 0 leaves the pbuf untouched, so the two earlier pointers remain.
    hux_option_getpbuf(&list.oh, 0, &all);
    EXPECT_EQ(pbuf_size(&all), 2);
    pbuf_destroy(&all);
}

TEST(OptionList, TypedReplace)
{
    List list;
    // Each typed replace appends when the key is not yet present.
    hux_option_replaceint(&list.oh, 9, 1);
    hux_option_replaceint64(&list.oh, 10, 5);
    hux_option_replacetime(&list.oh, 11, 6);
    EXPECT_EQ(list.keys(), (std::vector<int>{9, 10, 11}));
    hux_option_delete(&list.oh, 9);
    // Key 9 was deleted; replacing revives that entry instead of adding one, so the count stays 3.
    hux_option_replaceint(&list.oh, 9, 2);
    hux_option_replaceint64(&list.oh, 10, 7);
    hux_option_replacetime(&list.oh, 11, 8);
    EXPECT_EQ(hux_oh_noptions(&list.oh), 3);
    EXPECT_EQ(hux_oh_getint(&list.oh, 9, 0), 2);
    EXPECT_EQ(list.at(1)->valuetype, HUX_TYPE_INT64);
    EXPECT_EQ(hux_oh_gettime(&list.oh, 11, 0), 8);
    // Key 0 is refused here too.
    hux_option_replaceint(&list.oh, 0, 1);
    vbuf_t v;
    vbuf_init0(&v);
    vbuf_append(&v, "s");
    // Replacing with a buffer turns the int entry into a STRING.
    hux_option_replace_vbuf(&list.oh, 9, &v);
    vbuf_freeptr(&v);
    EXPECT_EQ(list.at(0)->valuetype, HUX_TYPE_STRING);
    EXPECT_EQ(text(list.at(0)), "s");
    EXPECT_EQ(hux_oh_noptions(&list.oh), 3);
}

TEST(OptionList, Replace0TakesOverTheFirstEntry)
{
    List list;
    hux_option_add(&list.oh, 8, "short");
    hux_option_delete(&list.oh, 8);
    // 27 bytes, longer than the "short" value the first entry held, so the entry must take the
    // larger value.
    hux_option_t *mine = hux_option_create_string(8, "a value longer than sixteen", 27);
    mine->state = HUX_STATE_SAVED;
    // The first key-8 entry takes mine's value and state, including SAVED, and loses its deleted
    // mark; mine itself is then freed.
    hux_oh_replace0(&list.oh, mine);  // mine is freed here
    ASSERT_EQ(hux_oh_noptions(&list.oh), 1);
    EXPECT_EQ(text(list.at(0)), "a value longer than sixteen");
    EXPECT_EQ(list.at(0)->state, HUX_STATE_SAVED);
    EXPECT_EQ(hux_option_isdeleted(list.at(0)), 0);

    // With no entry for key 9, the option is appended.
    hux_oh_replace0(&list.oh, hux_option_create_int(9, 1));
    EXPECT_EQ(list.keys(), (std::vector<int>{8, 9}));
    hux_oh_replace0(&list.oh, nullptr);
    hux_oh_replace0(nullptr, hux_option_create_int(9, 1));
}

TEST(OptionList, SortCopyAndSaved)
{
    List list;
    for (int key : {30, 2, 17, 2, 1})
        hux_option_addint(&list.oh, key, key);
    // Ascending by key, duplicates kept.
    hux_oh_sort(&list.oh);
    EXPECT_EQ(list.keys(), (std::vector<int>{1, 2, 2, 17, 30}));

    hux_option_delete(&list.oh, 17);
    // Every live entry becomes SAVED; the deleted key-17 entry, now at index 3, keeps NEW.
    hux_oh_saved(&list.oh);
    EXPECT_EQ(list.at(0)->state, HUX_STATE_SAVED);
    EXPECT_EQ(list.at(3)->state, HUX_STATE_NEW);  // deleted ones keep theirs

    List dest;
    vbuf_t id;
    vbuf_init0(&id);
    vbuf_append(&id, "4711");
    // dest gets the id as a STRING entry with key 1 first, then deep copies of the live entries;
    // the deleted key 17 is left out.
    hux_oh_copy(&id, &list.oh, &dest.oh);
    vbuf_freeptr(&id);
    EXPECT_EQ(dest.keys(), (std::vector<int>{1, 1, 2, 2, 30}));
    EXPECT_EQ(text(dest.at(0)), "4711");
    EXPECT_EQ(dest.at(0)->valuetype, HUX_TYPE_STRING);
    EXPECT_EQ(dest.at(1)->state, HUX_STATE_SAVED);
    EXPECT_NE(dest.at(1), list.at(0));
}

TEST(OptionList, ClearKeepsTheListUsable)
{
    List list;
    for (int i = 1; i <= 12; i++)
        hux_option_add(&list.oh, i, "a text longer than the inline buffer");
    // Twelve long values force heap use; clear frees them and leaves the list empty but ready for
    // new adds.
    hux_oh_clear(&list.oh);
    EXPECT_EQ(hux_oh_noptions(&list.oh), 0);
    hux_option_add(&list.oh, 3, "again");
    EXPECT_EQ(hux_oh_get(&list.oh, 3), std::string("again"));
    // Destroy also leaves the list usable, and List's destructor later destroys it a second time.
    hux_oh_destroy(&list.oh);
    EXPECT_EQ(hux_oh_noptions(&list.oh), 0);
    hux_option_add(&list.oh, 4, "after destroy");
    EXPECT_EQ(hux_oh_noptions(&list.oh), 1);
}

}  // namespace
