// zuvsend's message file read in the test's own process, with a limit small
// enough to reach: each kind of file at the limit and one byte past it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>

#include "zuvsend.h"

namespace {

enum class Source {
    Regular,   // a file that tells its size (in memory)
    Pipe,      // written by a thread: no size, data in several reads
    Endless,   // /dev/zero
    SizeZero,  // a /proc file: size 0, content "Linux\n"
};

struct FileCase {
    const char *name;
    Source source;
    size_t size;  // bytes of a regular file or through a pipe
    long limit;
    bool loaded;
};

std::ostream &operator<<(std::ostream &os, const FileCase &c) { return os << c.name; }

// Above one growth of the buffer (64 KiB) and above a pipe's buffer.
constexpr long BIG = 200000;

const FileCase kFileCases[] = {
    {"regular_at_limit", Source::Regular, 100, 100, true},
    {"regular_past_limit", Source::Regular, 101, 100, false},
    // The buffer grows to 64 KiB, 128 KiB, then the limit.
    {"pipe_at_limit", Source::Pipe, BIG, BIG, true},
    {"pipe_past_limit", Source::Pipe, BIG + 1, BIG, false},
    // Stops one byte past the longest file taken.
    {"file_without_end", Source::Endless, 0, BIG, false},
    // A size that says nothing: read to the end, as a pipe.
    {"size_zero_at_limit", Source::SizeZero, 0, 6, true},
    {"size_zero_past_limit", Source::SizeZero, 0, 5, false},
};

// Every byte value, in an order that no shift of the data keeps.
std::string content(size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i++)
        out[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return out;
}

class ZuvsendLoadfile : public ::testing::TestWithParam<FileCase> {
protected:
    // A pipe refused early leaves its writer without a reader.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
    void TearDown() override
    {
        free_char_ptr(&message);
        messagelen = 0;
        fromfile = nullptr;
    }
};

// Each file is read by its name: a descriptor's under /proc/self/fd for a
// regular file in memory and for a pipe.
TEST_P(ZuvsendLoadfile, TakesUpToTheLimit)
{
    const FileCase &c = GetParam();
    std::string data = c.source == Source::SizeZero ? "Linux\n" : content(c.size);
    std::string path;
    int fds[2] = {-1, -1};
    std::thread writer;
    switch (c.source) {
    case Source::Regular:
        fds[0] = memfd_create("message", 0);
        ASSERT_GE(fds[0], 0);
        ASSERT_EQ(write(fds[0], data.data(), data.size()), static_cast<ssize_t>(data.size()));
        path = "/proc/self/fd/" + std::to_string(fds[0]);
        break;
    case Source::Pipe:
        ASSERT_EQ(pipe(fds), 0);
        path = "/proc/self/fd/" + std::to_string(fds[0]);
        writer = std::thread([&] {
            for (size_t at = 0; at < data.size();) {
                ssize_t n = write(fds[1], data.data() + at, data.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            close(fds[1]);
        });
        break;
    case Source::Endless: path = "/dev/zero"; break;
    case Source::SizeZero: path = "/proc/sys/kernel/ostype"; break;
    }
    fromfile = path.c_str();

    testing::internal::CaptureStdout();
    int r = loadfile(c.limit);
    std::string out = testing::internal::GetCapturedStdout();
    if (fds[0] >= 0)
        close(fds[0]);
    if (writer.joinable())
        writer.join();

    if (c.loaded) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(out, "");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(std::string(message, static_cast<size_t>(messagelen)), data);
    } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(out, "Couldn't load data from `" + path + "'\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZuvsendLoadfile, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase> &info) { return std::string(info.param.name); });

}  // namespace
