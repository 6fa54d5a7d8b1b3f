// The credential store on Linux: the Secret Service of the desktop session (gnome-keyring,
// KWallet's bridge, ...) through libsecret. An entry is a password item with two attributes,
// "service" and "user"; any item with those attributes matches, whatever schema wrote it, so
// both programs and every later version find the same entry.
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <optional>
#include <string>

namespace platform {
namespace {

// Why an entry cannot be read while its keyring stays locked (the user declined to unlock it).
constexpr const char* kLocked = "the keyring is locked";

const SecretSchema* entry_schema() {
    static const SecretSchema schema = {
        "wrenbell.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes the error and gives its message (or a generic one).
std::string take_message(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

// The attribute table of one entry; it borrows the texts, which outlive it.
class Attributes {
  public:
    Attributes(const std::string& service, const std::string& user)
        : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("service"),
                            const_cast<char*>(service.c_str()));
        g_hash_table_insert(table_, const_cast<char*>("user"), const_cast<char*>(user.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return table_; }

  private:
    GHashTable* table_;
};

class SecretServiceStore final : public CredentialStore {
  public:
    explicit SecretServiceStore(SecretService* service) : service_(service) {}
    ~SecretServiceStore() override { g_object_unref(service_); }
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    core::Result<std::string, CredentialError> read(std::string_view service,
                                                    std::string_view user) override {
        const std::string s(service), u(user);
        Attributes attributes(s, u);
        // A plain lookup answers "nothing" both for a name that was never stored and for one
        // behind a keyring whose unlock the user declined. Only the first means there is no
        // entry: the caller would otherwise make a new key over the one still kept there.
        auto found = find(attributes);
        if (!found) {
            return core::fail(CredentialError{CredentialError::Kind::Failed, found.error()});
        }
        if (*found) return std::move(**found);
        // Nothing matched. A locked collection may hide its entries, so "no entry" counts only
        // once the collection new entries go into is open.
        auto opened = unlock_default_collection();
        if (!opened) {
            return core::fail(CredentialError{CredentialError::Kind::Failed, opened.error()});
        }
        if (*opened) {
            found = find(attributes);
            if (!found) {
                return core::fail(CredentialError{CredentialError::Kind::Failed, found.error()});
            }
            if (*found) return std::move(**found);
        }
        return core::fail(CredentialError{CredentialError::Kind::NoEntry, {}});
    }

    core::Result<void, std::string> write(std::string_view service, std::string_view user,
                                          std::string_view secret) override {
        const std::string s(service), u(user);
        Attributes attributes(s, u);
        const std::string label = s + ": " + u;
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                              "text/plain");
        GError* error = nullptr;
        const gboolean stored =
            secret_service_store_sync(service_, entry_schema(), attributes.get(),
                                      SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                      &error);
        secret_value_unref(value);
        if (!stored || error) return core::fail(take_message(error, "store failed"));
        return {};
    }

  private:
    // The secret of the first matching entry, unlocked first (the keyring asks the user); nothing
    // when no entry matches. A match that stays locked is an error.
    core::Result<std::optional<std::string>, std::string> find(const Attributes& attributes) {
        GError* error = nullptr;
        GList* items = secret_service_search_sync(
            service_, entry_schema(), attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &error);
        if (error) {
            g_list_free_full(items, g_object_unref);
            return core::fail(take_message(error, "search failed"));
        }
        if (!items) return std::optional<std::string>();
        core::Result<std::optional<std::string>, std::string> result =
            core::fail(std::string(kLocked));
        auto* item = static_cast<SecretItem*>(items->data);
        if (!secret_item_get_locked(item)) {
            if (SecretValue* value = secret_item_get_secret(item)) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                result =
                    std::optional<std::string>(std::string(bytes ? bytes : "", bytes ? length : 0));
                secret_value_unref(value);
            } else {
                result = core::fail(std::string("the keyring gave no secret for the entry"));
            }
        }
        g_list_free_full(items, g_object_unref);
        return result;
    }

    // Opens the collection that new entries go into, asking the user when it is locked: true
    // when it was locked and is open now, false when it was open already or does not exist yet
    // (storing creates it), an error when it stays locked.
    core::Result<bool, std::string> unlock_default_collection() {
        GError* error = nullptr;
        SecretCollection* collection = secret_collection_for_alias_sync(
            service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        if (error) {
            if (collection) g_object_unref(collection);
            return core::fail(take_message(error, "could not open the default keyring"));
        }
        if (!collection) return false;
        if (!secret_collection_get_locked(collection)) {
            g_object_unref(collection);
            return false;
        }
        GList* objects = g_list_append(nullptr, collection);
        GList* unlocked = nullptr;
        secret_service_unlock_sync(service_, objects, nullptr, &unlocked, &error);
        const bool open = unlocked != nullptr;
        g_list_free_full(unlocked, g_object_unref);
        g_list_free(objects);
        g_object_unref(collection);
        if (error) return core::fail(take_message(error, "unlock failed"));
        if (!open) return core::fail(std::string(kLocked));
        return true;
    }

    SecretService* service_;
};

}  // namespace

core::Result<std::shared_ptr<CredentialStore>, std::string> open_credential_store() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return core::fail(take_message(error, "no Secret Service in this session"));
    if (error) g_error_free(error);
    return std::shared_ptr<CredentialStore>(std::make_shared<SecretServiceStore>(service));
}

}  // namespace platform
