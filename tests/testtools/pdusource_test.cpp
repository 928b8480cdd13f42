#include "pdusource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pdulog_gen.h"

namespace {

std::vector<std::string> read_all(logfile_t *lf)
{
    std::vector<std::string> out;
    vbuf_t line;
    vbuf_init0(&line);
    int n;
    while ((n = logfile_readline(lf, &line)) >= 0)
        out.emplace_back(line.ptr ? line.ptr : "", n);
    vbuf_freeptr(&line);
    return out;
}

struct Sources {
    pbuf_t p;
    Sources() { pbuf_init(&p, 4, 4, logfile_free); }
    ~Sources() { pbuf_destroy(&p); }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (int i = 0; i < pbuf_size(&p); i++)
            out.push_back(static_cast<logfile_t *>(pbuf_getat(&p, i))->name.ptr);
        return out;
    }
};

TEST(PduSource, RotatedCopiesOldestFirst)
{
    pdulog_home_t home;
    pdulog_write(home.log("pdu.a"), {"base"}, 300);
    pdulog_write(home.log("pdu.a.1"), {"one-1", "one-2"}, 200);
    pdulog_write(home.log("pdu.a.3"), {"three"}, 100);
    logfile_t *lf = logfile_create2(home.log("pdu.a").c_str(), 9);
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"three", "one-1", "one-2", "base"}));
    EXPECT_EQ(logfile_readline(lf, nullptr), -1);  // stays exhausted
    logfile_free(lf);

    // A single source is its file only; a smaller suffix skips older copies.
    lf = logfile_create_single(home.log("pdu.a").c_str());
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"base"}));
    logfile_free(lf);
    lf = logfile_create2(home.log("pdu.a").c_str(), 2);
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"one-1", "one-2", "base"}));
    logfile_free(lf);
}

TEST(PduSource, MissingFiles)
{
    pdulog_home_t home;
    pdulog_write(home.log("pdu.a.2"), {"two"}, 100);
    logfile_t *lf = logfile_create2(home.log("pdu.a").c_str(), 9);
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"two"}));
    logfile_free(lf);
    lf = logfile_create2(home.log("pdu.none").c_str(), 9);
    EXPECT_TRUE(read_all(lf).empty());
    logfile_free(lf);
    logfile_free(nullptr);
}

// A suffix from the command line may be huge: the copies that exist are
// found without trying every number below it.
TEST(PduSource, HugeSuffixFindsTheCopiesQuickly)
{
    pdulog_home_t home;
    pdulog_write(home.log("pdu.a"), {"base"}, 300);
    pdulog_write(home.log("pdu.a.7"), {"seven"}, 200);
    pdulog_write(home.log("pdu.a.123456"), {"far"}, 100);
    pdulog_write(home.log("pdu.a.0099"), {"not canonical"}, 100);
    auto start = std::chrono::steady_clock::now();
    logfile_t *lf = logfile_create2(home.log("pdu.a").c_str(), 2000000000);
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"far", "seven", "base"}));
    logfile_free(lf);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PduSource, LineContents)
{
    pdulog_home_t home;
    std::string path = home.log("pdu.x");
    FILE *fp = fopen(path.c_str(), "w");
    std::string long_line(100000, 'q');
    fputs("cr\r\n\nlong:", fp);
    fputs(long_line.c_str(), fp);
    fputs("\nnul", fp);
    fputc(0, fp);
    fputs("byte\nlast without feed", fp);
    fclose(fp);
    logfile_t *lf = logfile_create_single(path.c_str());
    EXPECT_EQ(read_all(lf), (std::vector<std::string>{"cr\r", "", "long:" + long_line, std::string("nul\0byte", 8),
                                                      "last without feed"}));
    logfile_free(lf);
}

TEST(PduSource, OrderByModificationTime)
{
    pdulog_home_t home;
    pdulog_write(home.log("pdu.new"), {}, 500);
    pdulog_write(home.log("pdu.old"), {}, 100);
    // Equal times: the older rotated copy (higher suffix) first.
    pdulog_write(home.log("pdu.a"), {}, 300);
    pdulog_write(home.log("pdu.a.1"), {}, 300);
    pdulog_write(home.log("pdu.a.2"), {}, 300);
    Sources s;
    for (const char *n : {"pdu.a", "pdu.new", "pdu.a.1", "pdu.missing", "pdu.old", "pdu.a.2"})
        pbuf_append(&s.p, logfile_create_single(home.log(n).c_str()));
    logfile_sort(&s.p);
    EXPECT_EQ(s.names(), (std::vector<std::string>{home.log("pdu.missing"), home.log("pdu.old"), home.log("pdu.a.2"),
                                                   home.log("pdu.a.1"), home.log("pdu.a"), home.log("pdu.new")}));
}

TEST(PduSource, ScanTakesBaseFilesOnly)
{
    pdulog_home_t home;
    for (const char *n : {"pdu.", "pdu.a.1", "pdux", "pdu.a", "pdu.b", "other"})
        pdulog_write(home.log(n), {}, 100);
    std::string dir = home.dir + "/log/";
    Sources all;
    logfile_scan(&all.p, dir.c_str(), nullptr, 9, "prog.cpp");
    logfile_sort(&all.p);
    EXPECT_EQ(all.names(), (std::vector<std::string>{dir + "pdu.a", dir + "pdu.b"}));
    EXPECT_EQ(static_cast<logfile_t *>(pbuf_getat(&all.p, 0))->suffix, 9);

    Sources one;
    logfile_scan(&one.p, dir.c_str(), "b", 3, "prog.cpp");
    EXPECT_EQ(one.names(), (std::vector<std::string>{dir + "pdu.b"}));

    Sources none;
    testing::internal::CaptureStdout();
    logfile_scan(&none.p, "/nonexistent/log/", nullptr, 9, "prog.cpp");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "prog.cpp:scan: can not open directory `/nonexistent/log/'\n");
    EXPECT_EQ(pbuf_size(&none.p), 0);
}

}  // namespace
