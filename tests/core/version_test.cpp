/*
 * Checks the version text against fixed expected strings. It covers the platform description, the
 * release string built in storage the caller supplies, and the banner printed to standard output.
 * The banner is printed between two dashed lines, each as long as the banner itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "version.h"

static std::string str(slice_t s) { return std::string(s.ptr, s.len); }

static std::string framed(const std::string &text)
{
    // One dash per byte of the banner text. The 51-byte banner below therefore gets a line of 51
    // dashes above and below it, and each of the three lines ends in a newline.
    std::string dashes(text.size(), '-');
    return dashes + "\n" + text + "\n" + dashes + "\n";
}

TEST(Version, SystemText)
{
    EXPECT_EQ(str(version_getos()), "Linux 64-bit, x86");
    EXPECT_EQ(version_getos().len, 17u);
}

TEST(Version, ReleaseBuildAndDateInCallerStorage)
{
    char buf[256];
    slice_t v = version_get(buf, "8.1.5");
    EXPECT_EQ(str(v), "8.1.5.26437d/2026-10-30");
    // The slice must point into buf itself, so its text lives in the caller's array and not in
    // storage of its own.
    EXPECT_EQ(v.ptr, buf);
    EXPECT_EQ(str(version_get(buf, "2.2.0")), "2.2.0.26437d/2026-10-30");
}

TEST(Version, BannerBytes)
{
    const std::string text = "ZUVANTA 8.1.5.26437d/2026-10-30 (Linux 64-bit, x86)";
    ASSERT_EQ(text.size(), 51u);
    // Capturing must start before the call and is read once after it. Reading the capture ends it,
    // so each loop pass below starts a fresh one.
    testing::internal::CaptureStdout();
    version_info();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), framed(text));
}

TEST(Version, FrameFollowsTheBannerLength)
{
    struct Case {
        const char *product, *release, *text;
    } cases[] = {
        {"ZUVSINK", "2.2.0", "ZUVSINK 2.2.0.26437d/2026-10-30 (Linux 64-bit, x86)"},
        {"X", "1", "X 1.26437d/2026-10-30 (Linux 64-bit, x86)"},
        {"A-MUCH-LONGER-PRODUCT-NAME", "10.20.30",
         "A-MUCH-LONGER-PRODUCT-NAME 10.20.30.26437d/2026-10-30 (Linux 64-bit, x86)"},
    };
    for (const auto &tc : cases) {
        testing::internal::CaptureStdout();
        version_info2(tc.product, tc.release);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), framed(tc.text));
    }
}
