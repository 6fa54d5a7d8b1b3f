#include "calendar/joinlink.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FindJoinLink, FirstLinkOfAKnownService) {
    struct Case {
        std::string text;
        std::optional<std::string> link;
    };
    const std::vector<Case> cases = {
        {"Join (https://example.zoom.us/j/123456789).", "https://example.zoom.us/j/123456789"},
        {"https://zoom.us/j/1?pwd=a&amp;from=b,,;:!?)]}", "https://zoom.us/j/1?pwd=a&from=b"},
        {"a https://meet.google.com/x then https://zoom.us/j/2", "https://meet.google.com/x"},
        {"https://teams.microsoft.com/l/meetup-join/19%3a/0", "https://teams.microsoft.com/l/"
                                                               "meetup-join/19%3a/0"},
        {"https://teams.microsoft.com/meet/42?p=x", "https://teams.microsoft.com/meet/42?p=x"},
        {"https://teams.live.com/meet/9<br>", "https://teams.live.com/meet/9"},
        {"https://agency.zoomgov.com/j/5'", "https://agency.zoomgov.com/j/5"},
        {"https://b\xC3\xBC_ro.zoom.us/my/room\xC2\xA0next", "https://b\xC3\xBC_ro.zoom.us/my/room"},
        {"https://a.b.zoom.us/j/1", std::nullopt},     // two labels below the host
        {"HTTPS://ZOOM.US/J/1", std::nullopt},         // case matters
        {"http://zoom.us/j/1", std::nullopt},
        {"https://zoom.us/s/1", std::nullopt},
        {"https://meet.google.com/", std::nullopt},   // nothing after the path
        {"https://teams.live.com/l/meetup-join/1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(calendar::find_join_link(c.text), c.link) << c.text;
}

}  // namespace
