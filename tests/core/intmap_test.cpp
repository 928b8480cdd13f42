/*
 * Tests for integer-keyed maps and the walkers over a TCMAP. Maps of four kinds (int, int pair,
 * string, int plus string) are filled from text files or by direct adds, then read back through
 * lookups that fall back to a caller's default. IntMapFile gives each test a fresh temporary
 * directory, writes the content to map.txt there, and calls map_read with stderr captured, so
 * parse errors can be checked. Text and MapPtr own a vbuf and a map for one scope. The last test
 * stores pointers in a TCMAP and walks it with both callback forms.
 */
#include "tcdriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "zuvdir.h"

namespace fs = std::filesystem;

namespace {

// Owns one vbuf for a scope; copying is deleted so the buffer is freed exactly once. str() goes
// through vbuf_notnull, so an empty buffer reads as "".
struct Text {
    vbuf_t v;
    Text() { vbuf_init0(&v); }
    explicit Text(const std::string &s)
    {
        vbuf_init0(&v);
        vbuf_append2(&v, s.data(), static_cast<int>(s.size()));
    }
    ~Text() { vbuf_freeptr(&v); }
    std::string str() const { return std::string(vbuf_notnull(&v), vbuf_length(&v)); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
};

// Frees the map at scope end; map_free accepts null, as DirectAddAndLookups checks.
struct MapPtr {
    map_t *m;
    explicit MapPtr(maptype_t t) : m(map_create(t)) {}
    ~MapPtr() { map_free(m); }
    map_t *get() const { return m; }
    MapPtr(const MapPtr &) = delete;
    MapPtr &operator=(const MapPtr &) = delete;
};

// The slice borrows s's bytes, so s must outlive it.
slice_t slice_of(const std::string &s) { return slice_t{static_cast<uint32_t>(s.size()), s.data()}; }

class IntMapFile : public ::testing::Test {
protected:
    fs::path dir;
    std::string dir_str;

    void SetUp() override
    {
        char tmpl[] = "/tmp/intmap_test.XXXXXX";
        // mkdtemp fills in the XXXXXX in place, giving each test its own directory.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dir_str = dir.string();
    }
    void TearDown() override
    {
        // One test points zuvdir at dir_str's storage, which this fixture owns, so zuvdir is reset
        // before the directory and string go away.
        zuvdir = nullptr;
        fs::remove_all(dir);
    }
    std::string write(const std::string &name, const std::string &content)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before map_read opens it.
        std::ofstream(dir / name, std::ios::binary) << content;
        return (dir / name).string();
    }
    // Reads content as a map file of the kind; stderr kept in err.
    int read(map_t *map, const std::string &content, std::string *err = nullptr)
    {
        std::string path = write("map.txt", content);
        testing::internal::CaptureStderr();
        int r = map_read(map, slice_of(path));
        std::string e = testing::internal::GetCapturedStderr();
        if (err)
            *err = e;
        return r;
    }
};

TEST_F(IntMapFile, IntLines)
{
    MapPtr m(MAP_INT);
    // Comment lines, empty and blank lines are skipped; a tab separates like a space, and text
    // after the pair is ignored. Key 1 ends at 3 because the later line wins, "007" is read as 7,
    // and the CRLF line still parses.
    ASSERT_EQ(read(m.get(), "# error code map\n"
                            "1 2\n"
                            "\n"
                            "   \n"
                            "10\t20 anything after the match is ignored\n"
                            "1   3   # a later line replaces the value\n"
                            "2147483647 0\n"
                            "007 8\r\n"),
              0);
    EXPECT_EQ(map_get(m.get(), 1, -1), 3);
    EXPECT_EQ(map_get(m.get(), 10, -1), 20);
    EXPECT_EQ(map_get(m.get(), INT_MAX, -1), 0);
    EXPECT_EQ(map_get(m.get(), 7, -1), 8);
    // 2 appears only as a value, never as a key.
    EXPECT_EQ(map_get(m.get(), 2, -1), -1);
    int a = -1, b = -1;
    // For MAP_INT only the first out-value is filled.
    EXPECT_EQ(map_get_values(m.get(), 10, &a, &b), 1);
    EXPECT_EQ(a, 20);
    EXPECT_EQ(b, -1);  // one int only
}

// A stray NUL byte in a line neither changes that line's numbers nor swallows
// the line after it.
TEST_F(IntMapFile, NulByteStaysInsideItsLine)
{
    MapPtr m(MAP_INT);
    // The length 10 is given so the NUL byte goes into the file.
    ASSERT_EQ(read(m.get(), std::string("1 2\0x\n3 4\n", 10)), 0);
    EXPECT_EQ(map_get(m.get(), 1, -1), 2);
    EXPECT_EQ(map_get(m.get(), 3, -1), 4);
}

TEST_F(IntMapFile, IntIntLines)
{
    MapPtr m(MAP_INT_INT);
    ASSERT_EQ(read(m.get(), "7 2\n8 2 5\n9 1 2 3\n"), 0);
    struct {
        int key, r1, r2;
    } expected[] = {{7, 2, 0}, {8, 2, 5}, {9, 1, 2}};
    for (const auto &e : expected) {
        int r1 = -1, r2 = -1;
        EXPECT_EQ(map_get_values(m.get(), e.key, &r1, &r2), 1) << e.key;
        EXPECT_EQ(r1, e.r1) << e.key;
        EXPECT_EQ(r2, e.r2) << e.key;
        EXPECT_EQ(map_get(m.get(), e.key, -1), e.r1);
    }
    int r1 = -1;
    // Either out-pointer may be null; a missing key returns 0 and leaves r1 alone.
    EXPECT_EQ(map_get_values(m.get(), 8, &r1, nullptr), 1);
    EXPECT_EQ(r1, 2);
    EXPECT_EQ(map_get_values(m.get(), 8, nullptr, nullptr), 1);
    r1 = 42;
    EXPECT_EQ(map_get_values(m.get(), 6, &r1, nullptr), 0);
    EXPECT_EQ(r1, 42);
}

TEST_F(IntMapFile, StringLines)
{
    MapPtr m(MAP_STRING);
    ASSERT_EQ(read(m.get(), "3 word # comment\n4 two  words  \n5\tx\n"), 0);
    struct {
        int key;
        const char *text;
    } expected[] = {{3, "word"}, {4, "two  words"}, {5, "x"}};
    for (const auto &e : expected) {
        Text t("prefix:");
        EXPECT_EQ(map_get_string(m.get(), e.key, &t.v), 1);
        // map_get_string appends to what the buffer holds, so "prefix:" stays in front.
        EXPECT_EQ(t.str(), std::string("prefix:") + e.text);
    }
    Text keep("kept");
    EXPECT_EQ(map_get_string(m.get(), 99, &keep.v), 0);
    EXPECT_EQ(keep.str(), "kept");
}

TEST_F(IntMapFile, IntStringLines)
{
    MapPtr m(MAP_INT_STRING);
    ASSERT_EQ(read(m.get(), "4 12 two words\n5 13\n6 14 x\n6 15\n"), 0);
    Text mess("old");
    // map_get_int_string replaces the buffer's content instead of appending; "old" is gone.
    EXPECT_EQ(map_get_int_string(m.get(), 4, -1, &mess.v), 12);
    EXPECT_EQ(mess.str(), "two words");
    EXPECT_EQ(map_get_int_string(m.get(), 5, -1, &mess.v), 13);
    EXPECT_EQ(mess.str(), "");
    // The later line without text replaced the earlier record whole.
    Text again("old");
    EXPECT_EQ(map_get_int_string(m.get(), 6, -1, &again.v), 15);
    EXPECT_EQ(again.str(), "");
    EXPECT_EQ(map_get_int_string(m.get(), 4, -1, nullptr), 12);
    Text untouched("untouched");
    EXPECT_EQ(map_get_int_string(m.get(), 7, -9, &untouched.v), -9);
    EXPECT_EQ(untouched.str(), "untouched");
}

TEST_F(IntMapFile, BadLineStopsTheFileAtItsRow)
{
    struct {
        maptype_t type;
        const char *bad;
    } cases[] = {
        {MAP_INT, " 5 6"},  // leading blank
        {MAP_INT, "-5 6"},  // negative key
        {MAP_INT, "5 -6"},  // negative value
        {MAP_INT, "5"},     // no value
        {MAP_INT, "5x 6"},
        {MAP_INT_INT, "five 6"},
        {MAP_STRING, "5"},
        {MAP_INT_STRING, "5 text"},  // the int is missing
        {MAP_INT, "99999999999 6"},  // beyond an int: would wrap to another key
        {MAP_INT, "5 2147483648"},
        {MAP_INT_INT, "5 6 4294967296"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bad);
        MapPtr m(c.type);
        std::string err;
        std::string content = std::string("1 10\n# comment\n") + c.bad + "\n2 20\n";
        // The read fails with -1 and names the row, the full path and the line text on stderr; row
        // 1 stays stored and row 4 is never read.
        EXPECT_EQ(read(m.get(), content, &err), -1);
        EXPECT_NE(err.find(std::string("Parse failed on row 3 in file ") + dir_str + "/map.txt: `" + c.bad + "'"),
                  std::string::npos)
            << err;
        EXPECT_EQ(map_get_values(m.get(), 1, nullptr, nullptr), 1);  // earlier rows stay
        EXPECT_EQ(map_get_values(m.get(), 2, nullptr, nullptr), 0);  // later rows not read
        EXPECT_EQ(map_get_values(m.get(), 5, nullptr, nullptr), 0);
    }
}

TEST_F(IntMapFile, MissingFileAndRelativeName)
{
    MapPtr m(MAP_INT);
    EXPECT_EQ(map_read(m.get(), slice_of(dir_str + "/absent.txt")), -1);
    // A null map fails like a missing file.
    EXPECT_EQ(map_read(nullptr, slice_of(dir_str + "/absent.txt")), -1);

    write("errors.map", "1 2\n");
    // A relative name is looked up under zuvdir.
    zuvdir = dir_str.data();
    EXPECT_EQ(map_read(m.get(), slice_of("errors.map")), 0);
    EXPECT_EQ(map_get(m.get(), 1, 0), 2);

    MapPtr unknown(static_cast<maptype_t>(9));
    // A map of type 9 refuses even a file that exists.
    EXPECT_EQ(map_read(unknown.get(), slice_of("errors.map")), -1);
}

TEST(IntMap, DirectAddAndLookups)
{
    MapPtr m(MAP_INT_STRING);
    Text empty, text("abc");
    // Direct adds accept a negative key, which the file parser rejects.
    map_add_int_string(m.get(), -1, 5, &text.v);
    map_add_int_string(m.get(), 2, 6, &empty.v);
    map_add_int_string(m.get(), 3, 7, nullptr);
    Text mess;
    EXPECT_EQ(map_get_int_string(m.get(), -1, 0, &mess.v), 5);
    EXPECT_EQ(mess.str(), "abc");
    EXPECT_EQ(map_get(m.get(), 2, 0), 6);
    EXPECT_EQ(map_get(m.get(), 3, 0), 7);
    Text raw;
    EXPECT_EQ(map_get_string(m.get(), -1, &raw.v), 1);
    // MAP_INT_STRING stores an int followed by the text, so the raw record is sizeof(int) plus 3
    // bytes.
    EXPECT_EQ(raw.str().size(), sizeof(int) + 3);

    // Records shorter than an int never give an int.
    MapPtr s(MAP_STRING);
    Text ab("ab");
    map_add_string(s.get(), 1, &ab.v);
    map_add_string(s.get(), 2, &empty.v);
    EXPECT_EQ(map_get(s.get(), 1, -7), -7);
    EXPECT_EQ(map_get_int_string(s.get(), 1, -8, nullptr), -8);
    int r1 = 99;
    // The key is found, so 1 is returned, but r1 is left as it was.
    EXPECT_EQ(map_get_values(s.get(), 1, &r1, nullptr), 1);
    EXPECT_EQ(r1, 99);
    Text got;
    EXPECT_EQ(map_get_string(s.get(), 2, &got.v), 1);
    EXPECT_EQ(got.str(), "");

    MapPtr ii(MAP_INT_INT);
    map_add2(ii.get(), 1, 3, 4);
    // A single-value add overwrites the pair, so the second value becomes 0.
    map_add(ii.get(), 1, 9);  // replaces the pair
    int a = 0, b = 0;
    EXPECT_EQ(map_get_values(ii.get(), 1, &a, &b), 1);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(b, 0);

    // Every call here tolerates a null map, returning its default or 0.
    EXPECT_EQ(map_get(nullptr, 1, 5), 5);
    EXPECT_EQ(map_get_values(nullptr, 1, &a, &b), 0);
    EXPECT_EQ(map_get_string(nullptr, 1, &got.v), 0);
    EXPECT_EQ(map_get_int_string(nullptr, 1, 4, &got.v), 4);
    map_add(nullptr, 1, 1);
    map_free(nullptr);
}

TEST(IntMap, ReaderRefusesWithoutMap)
{
    map_reader_info_t info;
    EXPECT_EQ(map_reader_info_init(&info, nullptr), -1);
    EXPECT_EQ(map_reader(nullptr, nullptr), -1);
    MapPtr m(MAP_INT);
    ASSERT_EQ(map_reader_info_init(&info, m.get()), 0);
    // map_reader parses one line into the map that info was built for.
    Text line("12 34");
    EXPECT_EQ(map_reader(&info, &line.v), 0);
    EXPECT_EQ(map_get(m.get(), 12, 0), 34);
    // info_dest tolerates a second call and a null argument.
    info_dest(&info);
    info_dest(&info);
    info_dest(nullptr);
}

void collect(void *element, void *arg)
{
    // element points at the stored pointer's target, the int itself.
    static_cast<std::vector<int> *>(arg)->push_back(*static_cast<int *>(element));
}

// The callback gets a const argument, so the caller passes the address of a pointer to the output
// vector.
void collect_ro(void *element, const void *arg)
{
    // The const argument carries a pointer to the output.
    (*static_cast<std::vector<int> *const *>(arg))->push_back(*static_cast<int *>(element));
}

TEST(IntMap, WalkersVisitEveryStoredPointer)
{
    TCMAP *map = tcmapnew();
    int values[] = {10, 20, 30};
    for (int &v : values) {
        // The value stored is the pointer p itself, sizeof(p) bytes, which the walkers
        // dereference.
        void *p = &v;
        tcmapput(map, &v, sizeof(v), &p, sizeof(p));
    }
    // Not a pointer value: skipped.
    tcmapput(map, "x", 1, "y", 1);
    std::vector<int> seen;
    tcmap_foreach(map, collect, &seen);
    EXPECT_EQ(seen, (std::vector<int>{10, 20, 30}));  // insertion order
    std::vector<int> seen_ro;
    std::vector<int> *out = &seen_ro;
    tcmap_foreach_ro(map, collect_ro, &out);
    EXPECT_EQ(seen_ro, seen);
    // A null map or a null callback is ignored.
    tcmap_foreach(nullptr, collect, &seen);
    tcmap_foreach(map, nullptr, &seen);
    tcmapdel(map);
}

}  // namespace
