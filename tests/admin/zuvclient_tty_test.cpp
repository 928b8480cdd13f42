// zuvclient on a terminal: the prompt follows the context, and a line
// recalled from the history is run again.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "huxstandin.h"

namespace fs = std::filesystem;

namespace {

std::string F(const std::string &op, const std::string &lines = "") { return "\x02" + op + "\n" + lines + "\x03"; }

// The terminal side of the shell: what it wrote so far, and waits for text.
struct terminal_t {
    int master = -1;
    pid_t pid = -1;
    std::string seen;
    size_t mark = 0;  // where the next wait starts looking

    // true once needle appears after the previous match. The limit only
    // bounds a failure: under load the shell may take long to get there.
    bool expect(const std::string &needle, int timeout_ms = 60000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t at = seen.find(needle, mark);
            if (at != std::string::npos) {
                mark = at + needle.size();
                return true;
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{master, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return false;
            char buf[1024];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                return false;
            seen.append(buf, static_cast<size_t>(n));
        }
    }

    // Types keys once the line editor reads them one by one. It prints its
    // prompt before it leaves the terminal's line mode, and a Ctrl-D typed in
    // line mode becomes an end-of-line marker, not a key.
    bool type(const std::string &keys, int timeout_ms = 60000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        termios t{};
        while (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) != 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            expect("\x01never", 10);  // keeps the output drained meanwhile
        }
        return write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
};

TEST(ZuvclientTerminal, PromptAndHistory)
{
    char tmpl[] = "/tmp/zuvclientttyXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path home = tmpl;

    huxstandin::Standin standin;
    standin.reply({"040:0", "105:1"});
    ASSERT_TRUE(standin.start());
    std::ofstream(home / "client.cfg") << "HOST=127.0.0.1\nPORT=" << standin.port()
                                       << "\nUSERNAME=user\nPASSWORD=secret\n";
    const char *env = getenv("ZUV_BIN_DIR");
    std::string program = std::string(env != nullptr ? env : ZUV_BIN_DIR) + "/zuvclient";

    terminal_t term;
    winsize ws{24, 100, 0, 0};
    term.pid = forkpty(&term.master, nullptr, nullptr, &ws);
    ASSERT_GE(term.pid, 0);
    if (term.pid == 0) {
        setenv("ZUVDIR", tmpl, 1);
        setenv("TERM", "xterm", 1);
        setenv("HOME", tmpl, 1);  // no personal editor settings
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }

    const std::string address = "127.0.0.1:" + std::to_string(standin.port());
    EXPECT_TRUE(term.expect("Administrator: YES"));
    EXPECT_TRUE(term.expect(address + " (top)> "));
    ASSERT_TRUE(term.type("connector smsc1\r"));
    EXPECT_TRUE(term.expect(address + " (connector smsc1)> "));
    ASSERT_TRUE(term.type("top\r"));
    EXPECT_TRUE(term.expect(address + " (top)> "));
    // Two lines back in the history, by arrow key and by the editor's key.
    ASSERT_TRUE(term.type("\x1b[A\x10\r"));
    EXPECT_TRUE(term.expect(address + " (connector smsc1)> "));
    ASSERT_TRUE(standin.wait_frames(3, 60000));
    // End of input on an empty line ends the shell.
    ASSERT_TRUE(term.type("\x04"));
    EXPECT_TRUE(term.expect("Bye..."));

    int wstatus = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(term.pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(term.pid, SIGKILL);
            waitpid(term.pid, &wstatus, 0);
            break;
        }
        // Keep the terminal drained so the shell never blocks on output.
        term.expect("\x01never", 50);
    }
    close(term.master);
    EXPECT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);

    ASSERT_TRUE(standin.wait_ended_connections(1, 60000));
    std::vector<std::string> got;
    for (const auto &f : standin.frames())
        got.push_back(f.bytes);
    const std::vector<std::string> want = {F("001", "022:user\n023:secret\n"), F("006", "059:smsc1\n"),
                                           F("006", "059:smsc1\n"), F("003")};
    EXPECT_EQ(got, want) << term.seen;
    standin.stop();
    fs::remove_all(home);
}

}  // namespace
