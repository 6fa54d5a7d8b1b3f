#include "core/strict_json.hpp"

#include <vector>

namespace core::json {
namespace {

using Json = nlohmann::json;

// Builds the tree event by event, keeping a stack of the open containers, and refuses a key that
// its object already holds (a tree built the usual way would keep the last one silently).
class TreeBuilder final : public nlohmann::json_sax<Json> {
  public:
    explicit TreeBuilder(const RepeatRule& may_repeat) : may_repeat_(may_repeat) {}

    Json root;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (open_.empty() || !open_.back().value->is_object()) return false;
        Json& object = *open_.back().value;
        if (object.contains(name) && !repeat_allowed(name)) return false;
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

    bool open(Json empty) {
        // What the new container stands under: the key just read, or a step into an array.
        std::string under;
        if (!open_.empty()) under = open_.back().value->is_array() ? "[]" : key_;
        Json* target = place();
        if (target == nullptr) return false;
        *target = std::move(empty);
        open_.push_back({target, std::move(under)});
        return true;
    }

    bool repeat_allowed(std::string_view name) const {
        if (!may_repeat_) return false;
        std::vector<std::string> path;
        for (std::size_t i = 1; i < open_.size(); ++i) path.push_back(open_[i].under);
        return may_repeat_(path, name);
    }

    bool close() {
        if (open_.empty()) return false;
        open_.pop_back();
        return true;
    }

    struct Open {
        Json* value;
        std::string under;
    };

    const RepeatRule& may_repeat_;
    std::vector<Open> open_;
    Json* slot_ = nullptr;
    std::string key_;
    bool placed_root_ = false;
};

}  // namespace

std::optional<nlohmann::json> parse_strict(std::string_view text, const RepeatRule& may_repeat) {
    // The reader would skip a byte-order mark by itself, and it takes a zero byte for the end of
    // the text, ignoring whatever follows. JSON has no place for either.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    TreeBuilder builder(may_repeat);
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
