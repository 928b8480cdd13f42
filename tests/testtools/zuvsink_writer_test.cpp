// zuvsink's writer thread over a socket pair: it sleeps while nothing is due,
// wakes only for a reply due before its wake-up time, sends what is due in
// one write, and the dialog holds back while it is behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "list.h"
#include "testutil.h"
#include "zuvsink.h"
#include "zuvsink_testkit.h"

using namespace zuvsink;
using namespace std::chrono_literals;

namespace {

const bool registered = (list_add_registrar(LISTTYPE_AVL_QUILL, avl_quill_register), true);

class ZuvsinkWriter : public ::testing::Test {
protected:
    int sv[2] = {-1, -1};
    FaxData *handle = nullptr;
    ZUVSocket *fb = nullptr;
    sink_t conn;
    std::thread writer;
    std::atomic<pid_t> tid{0};

    void SetUp() override
    {
        set_defaults();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        handle = fd_create();
        fd_fb_create(handle, sv[0]);
        fb = fd_fb_get(handle);
        sink_connection_init(&conn, nullptr, fb);
        conn.has_writer = true;
        writer = std::thread([this] {
            tid = gettid();
            writer_worker(&conn);
        });
        ASSERT_TRUE(asleep());
    }
    void TearDown() override
    {
        // A writer still sending fails at once instead of blocking.
        shutdown(sv[1], SHUT_RDWR);
        conn.done = 1;
        list_wakeup(conn.replies);
        writer.join();
        sink_connection_free(&conn);
        fd_fb_release(fb);
        fd_fb_release(static_cast<ZUVSocket *>(handle));
        fd_free(handle);
        close(sv[1]);
        set_defaults();
    }
    // The writer waits on its list (a predicate, not a clock).
    bool asleep()
    {
        return eventually([this] {
            klvcond_lock(&conn.replies->nonempty);
            bool waiting = conn.writer_waiting;
            klvcond_unlock(&conn.replies->nonempty);
            return waiting;
        });
    }
    // The times the writer went to sleep, taken once it sleeps in its wait
    // on the list: in a futex call on the condition itself, not on its
    // mutex nor still on the way there (where the count lacks the sleep
    // to come, which would later pass for a wake-up). -1 when it does not.
    long sleeps()
    {
        const auto cond = reinterpret_cast<uintptr_t>(&conn.replies->nonempty.cond);
        return blocked_count_once_asleep(getpid(), tid, [cond](const ThreadLook &t) {
            return t.call == SYS_futex && t.arg >= cond && t.arg < cond + sizeof(pthread_cond_t);
        });
    }
    unsigned long written()
    {
        klvcond_lock(&conn.replies->nonempty);
        unsigned long n = conn.written;
        klvcond_unlock(&conn.replies->nonempty);
        return n;
    }
    void push(const std::string &text, msgtype_t type) { writer_push(&conn, vbuf_createbuf(text.c_str()), type); }
    // n bytes from the peer's end, "" when they do not come.
    std::string receive(size_t n)
    {
        std::string got;
        eventually([&] {
            char buf[4096];
            ssize_t k = recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT);
            if (k > 0)
                got.append(buf, static_cast<size_t>(k));
            return got.size() >= n;
        });
        return got;
    }
};

TEST_F(ZuvsinkWriter, SleepsWhileNothingIsQueued)
{
    long before = sleeps();
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(sleeps(), before);
}

TEST_F(ZuvsinkWriter, WakesOnlyForAnEarlierDueTime)
{
    response_delay = 30;  // a receipt 60 s on, a SAT reply 30 s on
    push("receipt", MSG_DLR);
    sink_flush(&conn);
    ASSERT_TRUE(asleep());
    long before = sleeps();
    ASSERT_GE(before, 0);

    // Due no earlier than the time it sleeps until: left asleep.
    push("receipt2", MSG_DLR);
    sink_flush(&conn);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sleeps(), before);

    // Due earlier: woken to sleep until then.
    push("sat", MSG_SATREPLY);
    sink_flush(&conn);
    ASSERT_TRUE(asleep());
    EXPECT_GT(sleeps(), before);
    EXPECT_EQ(written(), 0u);

    push("now", MSG_NODELAY);
    sink_flush(&conn);
    EXPECT_EQ(receive(3), "now");
}

TEST_F(ZuvsinkWriter, DueRepliesGoOutInOneWriteInTheirOrder)
{
    std::string all;
    // Below the number a dialog hands over at once.
    for (int i = 0; i < SINK_STAGE - 1; i++) {
        std::string r = "<" + std::to_string(i) + ">";
        all += r;
        push(r, MSG_NODELAY);
    }
    EXPECT_EQ(written(), 0u);  // nothing goes before the hand-over
    sink_flush(&conn);
    EXPECT_EQ(receive(all.size()), all);
    EXPECT_TRUE(eventually([&] { return written() == 1; }));
    EXPECT_TRUE(asleep());
    EXPECT_EQ(written(), 1u);
}

// With the writer asleep and nothing queued falling due first, the dialog
// sends what is due itself: the writer is not woken.
TEST_F(ZuvsinkWriter, DueRepliesLeaveWithoutWakingTheWriter)
{
    response_delay = 30;  // the SAT reply waits 30 s in the list
    push("later", MSG_SATREPLY);
    sink_flush(&conn);
    ASSERT_TRUE(asleep());
    long before = sleeps();
    ASSERT_GE(before, 0);
    response_delay = 0;
    push("<a>", MSG_NORMAL);
    push("<b>", MSG_NODELAY);
    sink_flush(&conn);
    // The writer's order: a reply sent at once before one due this second.
    EXPECT_EQ(receive(6), "<b><a>");
    EXPECT_EQ(sleeps(), before);
    EXPECT_EQ(conn.queued.load(), 1);
}

// What the socket does not take at once goes out before anything made later,
// whether the dialog or the writer sends it.
TEST_F(ZuvsinkWriter, RepliesTheSocketCannotTakeKeepTheirOrder)
{
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    std::string all;
    for (int i = 0; i < 3 * SINK_STAGE; i++) {
        std::string r = "<" + std::to_string(i) + std::string(500, '.') + ">";
        all += r;
        push(r, MSG_NODELAY);
        if (i % 7 == 0)
            sink_flush(&conn);
    }
    sink_flush(&conn);
    EXPECT_EQ(receive(all.size()), all);
    EXPECT_TRUE(eventually([&] { return conn.queued.load() == 0; }));
}

// Past the bound of queued replies, with the earliest due, the dialog waits
// for the writer, and goes on as soon as the client reads again.
TEST_F(ZuvsinkWriter, DialogWaitsForRoomWhileTheWriterIsBehind)
{
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    const int count = SINK_MAX_QUEUED + 1000;
    const std::string reply(1000, 'r');
    for (int i = 0; i < count; i++)
        push(reply, MSG_NODELAY);
    sink_flush(&conn);
    // The peer reads nothing: the writer blocks and the queue stays long.
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(conn.queued.load(), SINK_MAX_QUEUED);

    std::atomic<bool> room{false};
    std::thread dialog([&] { room = sink_wait_room(&conn) == 1; });
    // Once it waits (not merely not yet begun), it goes on waiting.
    auto reader_waiting = [this] {
        klvcond_lock(&conn.replies->nonempty);
        bool waiting = conn.reader_waiting;
        klvcond_unlock(&conn.replies->nonempty);
        return waiting;
    };
    EXPECT_TRUE(eventually(reader_waiting));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(reader_waiting());
    EXPECT_FALSE(room.load());
    // The client reads: the writer gets on and the dialog with it.
    std::string got = receive(reply.size() * count);
    dialog.join();
    EXPECT_TRUE(room.load());
    EXPECT_EQ(got.size(), reply.size() * count);
}

}  // namespace
