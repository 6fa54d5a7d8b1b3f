// The credential store on Linux: the Secret Service of the desktop session (gnome-keyring,
// KWallet's bridge, ...) through libsecret. An entry is a password item with two attributes,
// "service" and "user"; any item with those attributes matches, whatever schema wrote it, so
// both programs and every later version find the same entry.
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <string>

namespace platform {
namespace {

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
        GError* error = nullptr;
        SecretValue* value = secret_service_lookup_sync(service_, entry_schema(),
                                                        attributes.get(), nullptr, &error);
        if (error) {
            return core::fail(CredentialError{CredentialError::Kind::Failed,
                                              take_message(error, "lookup failed")});
        }
        if (!value) return core::fail(CredentialError{CredentialError::Kind::NoEntry, {}});
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string text(bytes ? bytes : "", bytes ? length : 0);
        secret_value_unref(value);
        return text;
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
