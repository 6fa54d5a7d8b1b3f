#include "core/strict_json.hpp"

#include <vector>

namespace core::json {
namespace {

using Json = nlohmann::json;

// Builds the tree event by event, keeping a stack of the open containers, and refuses a key that
// its object already holds (a tree built the usual way would keep the last one silently).
class TreeBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit TreeBuilder(const std::function<bool(std::string_view)>& may_repeat_keys)
        : may_repeat_keys_(may_repeat_keys) {}

    Json root;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        // Only the object that is the value of a key may be one whose keys repeat.
        const bool repeats = slot_ != nullptr && may_repeat_keys_ && may_repeat_keys_(key_);
        return open(Json::object(), repeats);
    }
    bool start_array(std::size_t) override { return open(Json::array(), false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (open_.empty() || !open_.back().value->is_object()) return false;
        Json& object = *open_.back().value;
        if (object.contains(name) && !open_.back().repeats) return false;
        slot_ = &object[name];
        key_ = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Where the next value goes: the slot a key opened, the end of the open array, or the root.
    Json* place() {
        if (open_.empty()) {
            if (placed_root_) return nullptr;
            placed_root_ = true;
            return &root;
        }
        Json& container = *open_.back().value;
        if (container.is_array()) {
            container.push_back(nullptr);
            return &container.back();
        }
        Json* slot = slot_;
        slot_ = nullptr;
        return slot;
    }

    bool put(Json value) {
        Json* target = place();
        if (target == nullptr) return false;
        *target = std::move(value);
        return true;
    }

    bool open(Json empty, bool repeats) {
        Json* target = place();
        if (target == nullptr) return false;
        *target = std::move(empty);
        open_.push_back({target, repeats});
        return true;
    }

    bool close() {
        if (open_.empty()) return false;
        open_.pop_back();
        return true;
    }

    struct Open {
        Json* value;
        bool repeats;
    };

    const std::function<bool(std::string_view)>& may_repeat_keys_;
    std::vector<Open> open_;
    Json* slot_ = nullptr;
    std::string key_;
    bool placed_root_ = false;
};

}  // namespace

std::optional<nlohmann::json> parse_strict(
    std::string_view text, const std::function<bool(std::string_view key)>& may_repeat_keys) {
    // The reader would skip a byte-order mark by itself.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    TreeBuilder builder(may_repeat_keys);
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) return std::nullopt;
    return std::move(builder.root);
}

}  // namespace core::json
