// Errors are values: every operation that can fail returns a Result.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace core {

// The plain error of modules that need nothing more than a human-readable text.
struct Error {
    std::string message;

    const std::string& text() const { return message; }
    friend bool operator==(const Error&, const Error&) = default;
};

// A Result must be looked at: dropping one on the floor is a compile-time warning.
template <class T, class E = Error>
class [[nodiscard]] Result : public tl::expected<T, E> {
public:
    using tl::expected<T, E>::expected;
    Result(const tl::expected<T, E>& other) : tl::expected<T, E>(other) {}
    Result(tl::expected<T, E>&& other) : tl::expected<T, E>(std::move(other)) {}
};

template <class E>
tl::unexpected<std::decay_t<E>> fail(E&& error) {
    return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

inline tl::unexpected<Error> fail_text(std::string text) {
    return tl::unexpected<Error>(Error{std::move(text)});
}

}  // namespace core
