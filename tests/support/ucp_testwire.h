// UCP frames for tests that play the peer: one frame built from its parts
// (checksum included), and the frames found in received bytes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline std::string ucp_test_frame(int trn, char o_r, int ot, const std::string &data)
{
    char head[32];
    snprintf(head, sizeof head, "%02d/%05d/%c/%02d/", trn, static_cast<int>(data.size()) + 16, o_r, ot);
    std::string body = head + data;
    unsigned sum = 0;
    for (unsigned char ch : body)
        sum += ch;
    char cs[3];
    snprintf(cs, sizeof cs, "%02X", sum & 0xFF);
    return "\x02" + body + cs + "\x03";
}

// Each frame without STX, checksum and ETX.
inline std::vector<std::string> ucp_test_frames_in(const std::string &bytes)
{
    std::vector<std::string> out;
    size_t p = 0;
    while ((p = bytes.find('\x02', p)) != std::string::npos) {
        size_t e = bytes.find('\x03', p);
        if (e == std::string::npos)
            break;
        out.push_back(bytes.substr(p + 1, e - p - 3));
        p = e + 1;
    }
    return out;
}
