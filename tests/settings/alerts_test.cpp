/*
 * Checks the alert-time rules of the settings program and the alerts section that uses them.
 * Minutes are turned into short text, and lists into a phrase. The custom field's text is parsed
 * into whole minutes. Add and remove requests are applied to the stored list with range, count and
 * non-empty limits, each with a fixed error text. The section page is driven through its preset
 * chips, removable custom chips and custom field, and the list saved on disk is checked after each
 * action.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/alerts.hpp"
#include "settings/section_page.hpp"

namespace {

using namespace wrenbell_settings;
using settings_test::SectionPage;
using Minutes = std::vector<std::uint32_t>;

TEST(AlertTimes, TextOfOneValueAndOfAList) {
    const struct {
        std::uint32_t minutes;
        const char* text;
    } values[] = {{1, "1 min"},     {45, "45 min"},    {59, "59 min"},       {60, "1 hour"},
                  {90, "90 min"},   {119, "119 min"},  {120, "2 hours"},     {1440, "24 hours"}};
    // Minutes are written in hours only when they are an exact multiple of 60: 60 gives 1 hour and
    // 120 gives 2 hours, but 90 and 119 stay in minutes.
    for (const auto& v : values) EXPECT_EQ(alert_time_text(v.minutes), v.text) << v.minutes;

    const struct {
        Minutes list;
        const char* phrase;
    } lists[] = {{{}, ""},
                 {{60}, "1 hour"},
                 {{15, 5}, "15 min and 5 min"},
                 {{60, 30, 15}, "1 hour, 30 min and 15 min"},
                 {{120, 30, 5}, "2 hours, 30 min and 5 min"}};
    // An empty list gives an empty phrase. The last two items are joined by "and" and earlier ones
    // by commas, in the order given.
    for (const auto& l : lists) EXPECT_EQ(describe_alert_times(l.list), l.phrase);
}

TEST(AlertTimes, FieldTakesWholeUnsignedMinutesOnly) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> minutes;
    } cases[] = {
        {"45", 45u},          {"  +45 ", 45u},          {"0", 0u},
        {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"abc", std::nullopt},
        {"-5", std::nullopt}, {"2.5", std::nullopt},     {"+", std::nullopt},
        {"", std::nullopt},   {"1 2", std::nullopt},     {"++4", std::nullopt},
    };
    // Surrounding spaces and one leading plus are accepted. 4294967295 is the largest
    // std::uint32_t, so one more is refused, and signs, decimals, inner spaces and a doubled plus
    // are refused too. Zero parses here, because the range is checked later.
    for (const auto& c : cases) EXPECT_EQ(parse_alert_minutes(c.text), c.minutes) << c.text;
}

TEST(AlertTimes, RequestsKeepTheListInRangeShortAndNeverEmpty) {
    // A full list: eight times, the most allowed.
    const Minutes eight{60, 45, 30, 20, 15, 10, 5, 1};
    const std::string range = "Alert time must be between 1 and 1440 minutes";
    // The cases show the rules. A range error (1 to 1440) is reported before any removal is looked
    // at. Adding an existing value or removing an absent one is accepted without change. A ninth
    // value is refused, but re-adding one of the eight is not. The result is sorted largest first,
    // with duplicates merged, as {5, 15, 15} plus 30 becomes {30, 15, 5}.
    const struct {
        const char* what;
        Minutes before;
        AlertTimeRequest request;
        Minutes after;
        std::optional<std::string> error;
    } cases[] = {
        {"add sorts largest first", {15, 5}, {45, true}, {45, 15, 5}, std::nullopt},
        {"add present changes nothing", {15, 5}, {5, true}, {15, 5}, std::nullopt},
        {"remove", {15, 5}, {15, false}, {5}, std::nullopt},
        {"remove absent changes nothing", {15, 5}, {30, false}, {15, 5}, std::nullopt},
        {"remove the last one", {5}, {5, false}, {5}, "Keep at least one alert time"},
        {"zero", {15, 5}, {0, true}, {15, 5}, range},
        {"above a day", {15, 5}, {1441, true}, {15, 5}, range},
        {"a day", {15, 5}, {1440, true}, {1440, 15, 5}, std::nullopt},
        {"range comes before removal", {15, 5}, {0, false}, {15, 5}, range},
        {"a ninth", eight, {90, true}, eight, "At most 8 alert times are allowed"},
        {"one of the eight again", eight, {30, true}, eight, std::nullopt},
        {"stored list tidied", {5, 15, 15}, {30, true}, {30, 15, 5}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto outcome = apply_alert_time_request(c.before, c.request);
        EXPECT_EQ(outcome.error, c.error) << c.what;
        // A refused request must leave the list exactly as it was before the request.
        EXPECT_EQ(outcome.minutes, c.error ? c.before : c.after) << c.what;
    }
}

TEST(AlertsSection, ChipsToggleAndCustomValuesAreAddedAndRemoved) {
    // Starts the section with the default configuration, whose list is 15 and 5, as the first
    // add's result shows.
    SectionPage page(alerts_section);
    page.frame();
    for (const char* preset : {"1 hour", "30 min", "15 min", "10 min", "5 min", "1 min"}) {
        EXPECT_TRUE(page.ui->drawn(preset)) << preset;
    }
    // Custom values appear as chips with a "×" to remove them; 45 is not in the list yet.
    EXPECT_FALSE(page.ui->drawn("45 min \u00D7"));

    // Spaces and a plus around the number are accepted, as the parser allows.
    page.type_into("custom minutes", "  +45 ");
    page.click("Add");
    EXPECT_EQ(page.on_disk().alert_minutes, (Minutes{45, 15, 5}));
    // An accepted add empties the custom field.
    EXPECT_TRUE(page.app->custom_alert_minutes.empty());
    EXPECT_TRUE(page.ui->drawn("45 min \u00D7"));

    // Clicking a custom chip removes its value, and clicking a preset chip that is not selected
    // adds it.
    page.click("45 min \u00D7");  // removes it
    page.click("30 min");         // adds a preset
    EXPECT_EQ(page.on_disk().alert_minutes, (Minutes{30, 15, 5}));

    // 120 is entered as a custom value, so its chip reads "2 hours ×" rather than counting as a
    // preset.
    for (const char* text : {"120", "90"}) {
        page.type_into("custom minutes", text);
        page.click("Add");
    }
    EXPECT_TRUE(page.ui->drawn("2 hours \u00D7"));
    EXPECT_TRUE(page.ui->drawn("90 min \u00D7"));
    EXPECT_FALSE(page.app->alert_error);
}

TEST(AlertsSection, RefusalsAreShownAndKeepTheList) {
    config::Config only_five;
    only_five.alert_minutes = {5};
    SectionPage page(alerts_section, only_five);
    // Clicking the only selected preset asks to remove it, which is refused.
    page.click("5 min");
    EXPECT_EQ(page.app->alert_error, "Keep at least one alert time");
    EXPECT_TRUE(page.ui->drawn("alert error"));
    EXPECT_EQ(page.on_disk().alert_minutes, Minutes{5});

    // Text that does not parse stays in the field so it can be corrected.
    for (const char* bad : {"abc", "-5", "2.5", "+"}) {
        page.type_into("custom minutes", bad);
        page.click("Add");
        EXPECT_EQ(page.app->alert_error, "Enter a whole number of minutes") << bad;
        EXPECT_EQ(page.app->custom_alert_minutes, bad);
    }
    // Zero parses, so the range error applies, and this time the field is cleared.
    page.type_into("custom minutes", "0");
    page.click("Add");
    EXPECT_EQ(page.app->alert_error, "Alert time must be between 1 and 1440 minutes");
    EXPECT_TRUE(page.app->custom_alert_minutes.empty());

    // An accepted request that changes nothing clears the message and leaves the file alone.
    page.age_config_file();
    // 5 is already the whole list, so the add is accepted, changes nothing and clears the earlier
    // error.
    page.type_into("custom minutes", "5");
    page.click("Add");
    EXPECT_FALSE(page.app->alert_error);
    EXPECT_FALSE(page.config_written());
    EXPECT_EQ(page.on_disk().alert_minutes, Minutes{5});
}

}  // namespace
