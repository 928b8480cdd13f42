// PDU log lines as a test sees them: logging set up in a temporary home
// directory with the double's gate open, and the lines of a connector's PDU
// log read back.
#pragma once

#include <string>
#include <vector>

namespace testhooks {

struct pdulines_t {
    // gate: the double's connector_logpdu answer while this lives.
    explicit pdulines_t(int gate = 1);
    ~pdulines_t();
    pdulines_t(const pdulines_t &) = delete;
    pdulines_t &operator=(const pdulines_t &) = delete;

    // The file "pdu." + connector as it stands.
    std::string text(const std::string &connector) const;
    // Whole lines of "pdu." + connector, without their line feeds.
    std::vector<std::string> lines(const std::string &connector) const;
    // The same without time stamp and level name: what the writer built.
    std::vector<std::string> bodies(const std::string &connector) const;
    // Everything written to the debug log so far.
    std::string debug() const;

    std::string home;

private:
    std::string saved_zuvdir_;
    bool had_zuvdir_ = false;
    int saved_level_;
    char saved_hide_;
};

}  // namespace testhooks
