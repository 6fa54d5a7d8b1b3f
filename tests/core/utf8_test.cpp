/*
 * Tests core::utf8's is_valid, lossy and skip_bom. Each row gives whether the bytes are valid
 * UTF-8 and what lossy yields: invalid input becomes U+FFFD (EF BF BD), one per byte for the
 * overlong, surrogate and above-U+10FFFF rows, but one for a valid sequence cut off at the end.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
};

TEST(Utf8, ValidityAndLossyDecoding) {
    const std::vector<Utf8Case> cases = {
        {"ascii", "abc", true, "abc"},
        {"two-byte", "caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"em dash", "\xE2\x80\x94", true, "\xE2\x80\x94"},
        {"four-byte", "\xF0\x9F\x94\x94", true, "\xF0\x9F\x94\x94"},
        {"latin-1 byte", "a\xE9z", false, "a\xEF\xBF\xBDz"},
        {"overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated at end", "ok\xE2\x80", false, "ok\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::utf8::is_valid(c.bytes), c.valid) << c.name;
        EXPECT_EQ(core::utf8::lossy(c.bytes), c.lossy) << c.name;
    }
}

TEST(Utf8, SkipBom) {
    // Only a leading EF BB BF is removed; text without it comes back unchanged.
    EXPECT_EQ(core::utf8::skip_bom("\xEF\xBB\xBFx = 1"), "x = 1");
    EXPECT_EQ(core::utf8::skip_bom("x"), "x");
}

}  // namespace
