// The five enumerations of the settings, written in config.toml by their lower-case names.
// Each is a small struct around an unscoped `Value` so that `BubbleShape::Pill` reads naturally,
// switches work, and the names travel with the type.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace config {
namespace detail {

template <std::size_t N>
constexpr std::optional<std::uint8_t> index_of(const std::array<std::string_view, N>& names,
                                               std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

}  // namespace detail

struct DisplayMode {
    enum Value : std::uint8_t { VisualOnly, Concise, Verbose };
    static constexpr std::array<std::string_view, 3> names{"visual_only", "concise", "verbose"};
    Value value = Concise;
    constexpr DisplayMode(Value v = Concise) : value(v) {}
    constexpr operator Value() const { return value; }
    constexpr std::string_view name() const { return names[value]; }
    // Strict: an unknown name is an error,
    // "unknown variant `{}`, expected one of `visual_only`, `concise`, `verbose`".
    static core::Result<DisplayMode, std::string> from_name(std::string_view text);
};

// The other four are tolerant: a name they do not know reads as their value 0.
struct BubbleShape {
    enum Value : std::uint8_t { Card, Pill, Ellipse, Hexagon };
    static constexpr std::array<std::string_view, 4> names{"card", "pill", "ellipse", "hexagon"};
    Value value = Card;
    constexpr BubbleShape(Value v = Card) : value(v) {}
    constexpr operator Value() const { return value; }
    constexpr std::string_view name() const { return names[value]; }
    static constexpr BubbleShape from_name(std::string_view text) {
        return Value(detail::index_of(names, text).value_or(0));
    }
};

struct BubblePath {
    enum Value : std::uint8_t {
        Classic, Rise, Fall, LeftToRight, RightToLeft, Wave, Zigzag, Perimeter
    };
    static constexpr std::array<std::string_view, 8> names{
        "classic", "rise", "fall", "left_to_right", "right_to_left", "wave", "zigzag",
        "perimeter"};
    Value value = Classic;
    constexpr BubblePath(Value v = Classic) : value(v) {}
    constexpr operator Value() const { return value; }
    constexpr std::string_view name() const { return names[value]; }
    static constexpr BubblePath from_name(std::string_view text) {
        return Value(detail::index_of(names, text).value_or(0));
    }
};

struct AlertSound {
    enum Value : std::uint8_t { Off, Chime, Bell, Drop, Custom };
    static constexpr std::array<std::string_view, 5> names{"off", "chime", "bell", "drop",
                                                           "custom"};
    Value value = Off;
    constexpr AlertSound(Value v = Off) : value(v) {}
    constexpr operator Value() const { return value; }
    constexpr std::string_view name() const { return names[value]; }
    static constexpr AlertSound from_name(std::string_view text) {
        return Value(detail::index_of(names, text).value_or(0));
    }
};

struct PopSoundKind {
    enum Value : std::uint8_t { Pop, Click, Bloop, Custom };
    static constexpr std::array<std::string_view, 4> names{"pop", "click", "bloop", "custom"};
    Value value = Pop;
    constexpr PopSoundKind(Value v = Pop) : value(v) {}
    constexpr operator Value() const { return value; }
    constexpr std::string_view name() const { return names[value]; }
    static constexpr PopSoundKind from_name(std::string_view text) {
        return Value(detail::index_of(names, text).value_or(0));
    }
};

}  // namespace config
