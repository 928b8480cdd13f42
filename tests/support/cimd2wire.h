// A plain CIMD2 frame around a header and parameter text, for tests.
#pragma once

#include <cstdio>
#include <string>

// STX, the text, its checksum (the sum of the bytes from STX, two upper-case
// hexadecimal digits) and ETX.
inline std::string cimd2_frame(const std::string &text)
{
    std::string f = "\x02" + text;
    unsigned sum = 0;
    for (unsigned char c : f)
        sum += c;
    char cs[3];
    snprintf(cs, sizeof cs, "%02X", sum & 0xFF);
    return f + cs + "\x03";
}
