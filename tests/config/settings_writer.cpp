// One writer of ours for the lost-update test: `settings_writer <name> <steps>` adds the entry
// "/<name>/<i>" at step i and removes "/<name>/<i-1>" at every third step, and with each addition
// sets a key of its own ("a": bubble_count, any other name: bubble_lifetime_secs). Each save
// pauses inside its lock, so other writers' changes land while it is under way. Exit status 0
// when every save succeeded.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "config/settings_change.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string name = argv[1];
    const int steps = std::stoi(argv[2]);
    config::SaveOptions options;
    options.before_write = [] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };
    auto entry = [&](int i) {
        return config::ConfiguredCalendarSource{
            config::IcsSource{"/" + name + "/" + std::to_string(i), true}};
    };
    for (int i = 0; i < steps; ++i) {
        config::Change add;
        add.source = config::SourceEdit{config::SourceEdit::Add{entry(i), false}};
        if (name == "a") {
            add.keys = {"bubble_count"};
            add.values.bubble_count = static_cast<std::uint8_t>(1 + i % 30);
        } else {
            add.keys = {"bubble_lifetime_secs"};
            add.values.bubble_lifetime_secs = static_cast<std::uint32_t>(101 + i);
        }
        auto saved = config::save_change(add, options);
        if (saved && i % 3 == 2) {
            config::Change remove;
            remove.source = config::SourceEdit{
                config::SourceEdit::Remove{{"ics:/" + name + "/" + std::to_string(i - 1), 0}}};
            saved = config::save_change(remove, options);
        }
        if (!saved) {
            std::fprintf(stderr, "%s: step %d failed: %s\n", name.c_str(), i,
                         saved.error().text().c_str());
            return 1;
        }
    }
    return 0;
}
