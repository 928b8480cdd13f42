/*
 * Tests the driver that opens hash and B-tree database files, named from a base name plus a .hdb
 * or .bdb suffix, in the spool directory. The fixture points the global spooldir at a fresh
 * temporary directory before each test, then clears it and deletes the directory afterwards. A
 * file the library reads as corrupt fails the open and is renamed aside with a .broken suffix,
 * numbered when older copies exist, unless the caller asks to keep it. Failures from permissions,
 * missing descriptors or a directory in the file's place move nothing. Tests that change the user
 * or the descriptor limit run in a forked child.
 */
#include "tcdriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "zuvdir.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p)
{
    // Reads the whole file as bytes; a missing file reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path &p, const std::string &content)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// A spool directory of its own for every test.
class TcDriver : public ::testing::Test {
protected:
    fs::path dir;
    std::string dir_str;

    void SetUp() override
    {
        char tmpl[] = "/tmp/tcdriver_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dir_str = dir.string();
        // spooldir points into dir_str's buffer, so dir_str must not change while a test runs.
        spooldir = dir_str.data();
    }
    void TearDown() override
    {
        spooldir = nullptr;
        fs::remove_all(dir);
    }

    // Names in the spool directory, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> v;
        for (auto &e : fs::directory_iterator(dir))
            v.push_back(e.path().filename().string());
        // Sorted because directory iteration order is unspecified, so lists can be compared as
        // written.
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(TcDriver, PathsLieInTheSpoolDirectory)
{
    vbuf_t v;
    vbuf_init0(&v);
    vbuf_append(&v, "old content");
    // v already holds other text, so a match shows the path replaces the buffer's content rather
    // than being appended.
    tc_getdbpath("queue", &v);
    EXPECT_STREQ(v.ptr, (dir_str + "/queue.hdb").c_str());
    tc_getdbpath_b("dlr", &v);
    EXPECT_STREQ(v.ptr, (dir_str + "/dlr.bdb").c_str());
    vbuf_freeptr(&v);
}

TEST_F(TcDriver, HashPutCloseReopen)
{
    TCHDB *db = reinterpret_cast<TCHDB *>(1);
    ASSERT_EQ(tc_init("store", &db, 1 << 20), 0);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(fs::exists(dir / "store.hdb"));
    ASSERT_TRUE(tchdbput2(db, "k1", "v1"));
    ASSERT_TRUE(tchdbput2(db, "k2", "v2"));
    tc_close(db);

    // Only an existing file, no creation: the records are back.
    ASSERT_EQ(tc_init2("store", &db, -1, TC_INIT_EXISTING), 0);
    ASSERT_NE(db, nullptr);
    // tchdbget2 returns an allocated copy that the caller frees.
    char *v = tchdbget2(db, "k1");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "v1");
    free(v);
    EXPECT_EQ(tchdbrnum(db), 2u);
    tc_close(db);

    ASSERT_EQ(tc_open("store", &db), 0);
    v = tchdbget2(db, "k2");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "v2");
    free(v);
    tc_close(db);

    // tc_open never creates.
    EXPECT_EQ(tc_open("absent", &db), -1);
    // A failed tc_open still writes null to the handle.
    EXPECT_EQ(db, nullptr);
    EXPECT_FALSE(fs::exists(dir / "absent.hdb"));
}

int reverse_cmp(const char *a, int asiz, const char *b, int bsiz, void *)
{
    // Negating the lexical comparison keeps the tree's keys in descending order.
    return -tccmplexical(a, asiz, b, bsiz, nullptr);
}

TEST_F(TcDriver, BtreeUsesCompareFunctionAndReopens)
{
    TCBDB *db = nullptr;
    ASSERT_EQ(tc_init_b("index", &db, -1, reverse_cmp, 0), 0);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(fs::exists(dir / "index.bdb"));
    for (const char *k : {"b", "c", "a"})
        ASSERT_TRUE(tcbdbput2(db, k, "x"));
    tc_close_b(db);

    // The reopen passes the same comparator; the cursor's order "cba", for keys put as b, c, a,
    // shows the stored tree follows it.
    ASSERT_EQ(tc_init_b("index", &db, 1 << 20, reverse_cmp, TC_INIT_EXISTING), 0);
    ASSERT_NE(db, nullptr);
    std::string order;
    BDBCUR *cur = tcbdbcurnew(db);
    for (bool ok = tcbdbcurfirst(cur); ok; ok = tcbdbcurnext(cur)) {
        char *k = tcbdbcurkey2(cur);
        order += k;
        free(k);
    }
    tcbdbcurdel(cur);
    EXPECT_EQ(order, "cba");
    tc_close_b(db);
}

TEST_F(TcDriver, ExistingOnlyFlagOnMissingFileCreatesNothing)
{
    TCHDB *h = reinterpret_cast<TCHDB *>(1);
    // A missing file with the existing-only flag is no error. The call returns 0, writes null over
    // the preset handle, and creates nothing.
    EXPECT_EQ(tc_init2("missing", &h, -1, TC_INIT_EXISTING), 0);
    EXPECT_EQ(h, nullptr);
    TCBDB *b = reinterpret_cast<TCBDB *>(1);
    EXPECT_EQ(tc_init_b("missing", &b, -1, tccmplexical, TC_INIT_EXISTING), 0);
    EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(names().empty());
}

TEST_F(TcDriver, CorruptHashFileMovedAsideNeverOverwritingOldCopies)
{
    const std::vector<std::string> expected_names = {"store.hdb.broken", "store.hdb.broken.1", "store.hdb.broken.2"};
    for (size_t i = 0; i < expected_names.size(); i++) {
        // Each round fills the file with a different byte ('a', 'b', 'c'), so each kept copy can
        // be told apart.
        std::string garbage(4000, static_cast<char>('a' + i));
        write_file(dir / "store.hdb", garbage);
        TCHDB *db = reinterpret_cast<TCHDB *>(1);
        // Corrupt content fails the open with -1 and a null handle. The file is renamed to the
        // first free name: .broken, then .broken.1, then .broken.2.
        EXPECT_EQ(tc_init("store", &db, -1), -1);
        EXPECT_EQ(db, nullptr);
        EXPECT_FALSE(fs::exists(dir / "store.hdb"));
        EXPECT_EQ(slurp(dir / expected_names[i]), garbage);
    }
    // Each earlier copy kept its own content.
    for (size_t i = 0; i < expected_names.size(); i++)
        EXPECT_EQ(slurp(dir / expected_names[i]), std::string(4000, static_cast<char>('a' + i)));

    // With the file gone, the next open starts a fresh database.
    TCHDB *db = nullptr;
    // With no file left, the same name creates an empty database.
    ASSERT_EQ(tc_init("store", &db, -1), 0);
    tc_close(db);
}

TEST_F(TcDriver, CorruptBtreeFileMovedAside)
{
    for (const char *expected : {"tree.bdb.broken", "tree.bdb.broken.1"}) {
        write_file(dir / "tree.bdb", std::string(4000, 'z'));
        TCBDB *db = nullptr;
        EXPECT_EQ(tc_init_b("tree", &db, -1, tccmplexical, 0), -1);
        EXPECT_EQ(db, nullptr);
        EXPECT_FALSE(fs::exists(dir / "tree.bdb"));
        EXPECT_TRUE(fs::exists(dir / expected));
    }
    // A hash file opened as a tree is corrupt for the tree reader too.
    TCHDB *h = nullptr;
    ASSERT_EQ(tc_init("other", &h, -1), 0);
    tc_close(h);
    fs::rename(dir / "other.hdb", dir / "other.bdb");
    TCBDB *db = nullptr;
    // A file written by the hash side fails the B-tree open as corrupt and is moved aside the same
    // way.
    EXPECT_EQ(tc_init_b("other", &db, -1, tccmplexical, 0), -1);
    EXPECT_TRUE(fs::exists(dir / "other.bdb.broken"));
}

TEST_F(TcDriver, KeepBrokenFlagLeavesCorruptFile)
{
    write_file(dir / "store.hdb", std::string(4000, 'q'));
    TCHDB *db = nullptr;
    // TC_INIT_KEEP_BROKEN still fails the open but leaves the file under its own name.
    EXPECT_EQ(tc_init2("store", &db, -1, TC_INIT_KEEP_BROKEN), -1);
    EXPECT_EQ(names(), (std::vector<std::string>{"store.hdb"}));
}

TEST_F(TcDriver, OpenFailureThatIsNoCorruptionMovesNothing)
{
    // A directory where the file should be.
    fs::create_directory(dir / "store.hdb");
    fs::create_directory(dir / "tree.bdb");
    TCHDB *h = nullptr;
    // A directory in the file's place fails both opens, but no content is read as corrupt, so
    // nothing is renamed.
    EXPECT_EQ(tc_init("store", &h, -1), -1);
    TCBDB *b = nullptr;
    EXPECT_EQ(tc_init_b("tree", &b, -1, tccmplexical, 0), -1);
    EXPECT_EQ(names(), (std::vector<std::string>{"store.hdb", "tree.bdb"}));
}

// Runs body in a child process; its exit status is the result.
template <typename Body>
int in_child(Body body)
{
    // The child ends with _exit, so it runs no atexit handlers or stdio flushes inherited from the
    // test process. Its return value, cut to the 0..255 exit status, is the result.
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    // Returns -1 when the fork or the wait fails, or when the child ended other than by exiting.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(TcDriver, PermissionProblemMovesNothing)
{
    TCHDB *db = nullptr;
    ASSERT_EQ(tc_init("store", &db, -1), 0);
    ASSERT_TRUE(tchdbput2(db, "k", "v"));
    tc_close(db);
    TCBDB *bdb = nullptr;
    ASSERT_EQ(tc_init_b("tree", &bdb, -1, tccmplexical, 0), 0);
    tc_close_b(bdb);
    const std::string before = slurp(dir / "store.hdb");

    // Whoever runs the test: the directory lets anyone rename, the files let
    // nobody but their owner read.
    fs::permissions(dir, fs::perms::all);
    // With owner-only rights and a directory open to all, another user can rename entries in the
    // directory but cannot read the files.
    fs::permissions(dir / "store.hdb", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir / "tree.bdb", fs::perms::owner_read | fs::perms::owner_write);
    int rc = in_child([] {
        // As root, the group is switched before the user, since after giving up root the group
        // could no longer be changed. The codes 10, 11 and 12 tell which step failed.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 10;
        // A process that isn't root cannot change user, so it removes its own rights instead;
        // these chmods reach the parent's files too.
        if (geteuid() != 0) {
            // Not root: take the owner's rights away as well.
            chmod((std::string(spooldir) + "/store.hdb").c_str(), 0);
            chmod((std::string(spooldir) + "/tree.bdb").c_str(), 0);
        }
        TCHDB *h = nullptr;
        // Unreadable files must fail the open with -1 and a null handle, without being moved
        // aside.
        if (tc_init("store", &h, -1) != -1 || h != nullptr)
            return 11;
        TCBDB *b = nullptr;
        if (tc_init_b("tree", &b, -1, tccmplexical, 0) != -1 || b != nullptr)
            return 12;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // Restores owner rights after the child's chmod, so the parent can read the file and remove
    // the directory.
    fs::permissions(dir / "store.hdb", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir / "tree.bdb", fs::perms::owner_read | fs::perms::owner_write);
    // Only the two original names remain, with unchanged content: nothing was moved or rewritten.
    EXPECT_EQ(names(), (std::vector<std::string>{"store.hdb", "tree.bdb"}));
    EXPECT_EQ(slurp(dir / "store.hdb"), before);
}

TEST_F(TcDriver, DescriptorShortageMovesNothing)
{
    TCHDB *db = nullptr;
    ASSERT_EQ(tc_init("store", &db, -1), 0);
    tc_close(db);
    // The limit is lowered in a child, so the shortage cannot affect the test process.
    int rc = in_child([] {
        struct rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
            return 10;
        rl.rlim_cur = 64;
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return 11;
        // dup fails once every descriptor below the limit of 64 is taken, so the open finds none
        // free.
        while (dup(0) >= 0) {
        }
        TCHDB *h = nullptr;
        return tc_init("store", &h, -1) == -1 ? 0 : 12;
    });
    EXPECT_EQ(rc, 0);
    // Running out of descriptors fails the open but is not taken as corruption.
    EXPECT_EQ(names(), (std::vector<std::string>{"store.hdb"}));
}

TEST_F(TcDriver, MoveNeverReplacesAnExistingCopy)
{
    write_file(dir / "x.hdb", "new");
    write_file(dir / "x.hdb.broken", "old");
    write_file(dir / "x.hdb.broken.1", "older");
    vbuf_t path;
    vbuf_init0(&path);
    vbuf_append(&path, (dir_str + "/x.hdb").c_str());
    // Since .broken and .broken.1 exist, the move takes .broken.2 and leaves both older copies as
    // they were.
    EXPECT_EQ(tc_move(&path), 0);
    EXPECT_EQ(slurp(dir / "x.hdb.broken"), "old");
    EXPECT_EQ(slurp(dir / "x.hdb.broken.1"), "older");
    EXPECT_EQ(slurp(dir / "x.hdb.broken.2"), "new");
    // Nothing left to move.
    EXPECT_EQ(tc_move(&path), -1);
    vbuf_freeptr(&path);
}

TEST_F(TcDriver, CloseAndRemoveEmpty)
{
    TCHDB *db = nullptr;
    ASSERT_EQ(tc_init("full", &db, -1), 0);
    ASSERT_TRUE(tchdbput2(db, "k", "v"));
    mutex_t *lock = mutex_create();
    // With a record left, the call returns 0, keeps the database open and keeps the lock.
    EXPECT_EQ(tc_close_and_remove_empty(&db, &lock, "full"), 0);
    EXPECT_NE(db, nullptr);
    EXPECT_NE(lock, nullptr);
    ASSERT_TRUE(tchdbout2(db, "k"));
    // Once the last record is gone, the call returns 1 after closing the database, freeing the
    // lock, nulling both handles and deleting the file.
    EXPECT_EQ(tc_close_and_remove_empty(&db, &lock, "full"), 1);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(lock, nullptr);
    EXPECT_FALSE(fs::exists(dir / "full.hdb"));
    // Null handles give 0 and nothing is done.
    EXPECT_EQ(tc_close_and_remove_empty(&db, &lock, "full"), 0);

    TCBDB *bdb = nullptr;
    ASSERT_EQ(tc_init_b("tree", &bdb, -1, tccmplexical, 0), 0);
    ASSERT_TRUE(tcbdbput2(bdb, "k", "v"));
    lock = mutex_create();
    EXPECT_EQ(tc_close_and_remove_empty_b(&bdb, &lock, "tree"), 0);
    EXPECT_TRUE(fs::exists(dir / "tree.bdb"));
    ASSERT_TRUE(tcbdbout2(bdb, "k"));
    EXPECT_EQ(tc_close_and_remove_empty_b(&bdb, &lock, "tree"), 1);
    EXPECT_EQ(bdb, nullptr);
    EXPECT_EQ(lock, nullptr);
    EXPECT_FALSE(fs::exists(dir / "tree.bdb"));
}

TEST_F(TcDriver, RemoveAndRecreate)
{
    TCHDB *db = nullptr;
    ASSERT_EQ(tc_init("store", &db, -1), 0);
    ASSERT_TRUE(tchdbput2(db, "k", "v"));
    // Recreating yields an open, empty database under the same name.
    ASSERT_EQ(tc_recreate("store", &db), 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(tchdbrnum(db), 0u);
    tc_close(db);
    EXPECT_EQ(tc_remove("store"), 0);
    EXPECT_FALSE(fs::exists(dir / "store.hdb"));
    // Removing a file that no longer exists returns -1.
    EXPECT_EQ(tc_remove("store"), -1);

    // Each close call accepts null.
    tc_close(nullptr);
    tc_close_b(nullptr);
    tc_close_table(nullptr);
}

}  // namespace
