/*
 * Sets up a test's logging in a fresh temporary directory and reads back what the log server wrote
 * there. The constructor saves the thread's log level, the password-hiding flag and ZUVLOGDIR,
 * points zuvdir at the new directory, starts the log server and resets the hook double with the
 * given gate. The destructor undoes each step and deletes the directory. The readers reopen the
 * files under home + "/log" on every call, so they see whatever has been written so far.
 */
#include "pdulines.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log.h"
#include "testhooks.h"
#include "zuvdir.h"

namespace testhooks {

namespace {

// Time stamp with the year, a blank, the level name padded to 9.
constexpr size_t PREFIX_LEN = 27 + 9;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

pdulines_t::pdulines_t(int gate) : saved_level_(thread_loglevel), saved_hide_(hide_passwords)
{
    const char *tmp = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp fills in the trailing XXXXXX in place,
    // so it needs this writable, NUL-terminated copy.
    std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/pdulines.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    home = buf.data();
    if (const char *ev = getenv("ZUVLOGDIR")) {
        saved_zuvdir_ = ev;
        had_zuvdir_ = true;
    }
    // ZUVLOGDIR stays unset while this lives. The destructor puts it back only if it was set
    // before.
    unsetenv("ZUVLOGDIR");
    zuvdir = home.data();
    logserver_alloc();
    reset();
    state().logpdu_gate = gate;
}

pdulines_t::~pdulines_t()
{
    logserver_free();
    reset();
    zuvdir = nullptr;
    thread_loglevel = saved_level_;
    hide_passwords = saved_hide_;
    if (had_zuvdir_)
        setenv("ZUVLOGDIR", saved_zuvdir_.c_str(), 1);
    std::error_code ec;
    // The error_code form keeps remove_all from throwing out of the destructor.
    std::filesystem::remove_all(home, ec);
}

std::string pdulines_t::text(const std::string &connector) const { return slurp(home + "/log/pdu." + connector); }

std::vector<std::string> pdulines_t::lines(const std::string &connector) const
{
    std::vector<std::string> out;
    std::istringstream in(text(connector));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> pdulines_t::bodies(const std::string &connector) const
{
    std::vector<std::string> out;
    // A line counts as a PDU line when it has at least 36 characters and holds " INFO     " at
    // offsets 26 to 35; its body starts at 36. Any other line is kept inside a marker, so the
    // result has as many entries as lines() does.
    for (const auto &line : lines(connector))
        out.push_back(line.size() >= PREFIX_LEN && line.compare(26, 10, " INFO     ") == 0
                          ? line.substr(PREFIX_LEN)
                          : "<not a PDU line: " + line + ">");
    return out;
}

std::string pdulines_t::debug() const { return slurp(home + "/log/debug"); }

}  // namespace testhooks
