/*
 * Keeps passwords in the desktop's credential store through libsecret's blocking calls. Storing,
 * lookup and removal use the same schema and the same pair of attributes, title and path, which
 * together identify one item. A reported error is turned into a CredentialStoreError.
 */
#include "core/secret_store.h"

#include <libsecret/secret.h>

#include "core/error.h"

namespace parlaverse::secret_store {

namespace {

// The schema name and attribute names are part of how items are found, so changing them leaves
// passwords already stored out of reach.
const SecretSchema* schema() {
    static const SecretSchema instance = {
        "net.parlaverse.DatabasePassword",
        SECRET_SCHEMA_NONE,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"database", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &instance;
}

// Takes ownership of error and frees it once its message is copied; a null error gives the general
// message alone.
[[noreturn]] void fail(const char* action, GError* error) {
    std::string message = std::string("could not ") + action + " the password in the credential store";
    if (error) {
        message += ": ";
        message += error->message;
        g_error_free(error);
    }
    throw Error("CredentialStoreError", message);
}

}  // namespace

void store(const std::string& title, const std::string& path, const std::string& secret) {
    GError* error = nullptr;
    std::string label = title + " password for " + path;
    // The attributes are variadic name and value pairs ended by a null pointer, and the names must
    // be those in the schema.
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             secret.c_str(), nullptr, &error, "application",
                                             title.c_str(), "database", path.c_str(), nullptr);
    if (!ok || error) fail("store", error);
}

std::optional<std::string> lookup(const std::string& title, const std::string& path) {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                               title.c_str(), "database", path.c_str(), nullptr);
    // Checked before the value, because a null value without an error means only that nothing is
    // stored.
    if (error) fail("read", error);
    if (!value) return std::nullopt;
    std::string result(value);
    secret_password_free(value);
    return result;
}

void clear(const std::string& title, const std::string& path) {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "application", title.c_str(),
                               "database", path.c_str(), nullptr);
    // The returned flag is not used: it is also false when no item matched, and removing an absent
    // password is no failure here.
    if (error) fail("remove", error);
}

}  // namespace parlaverse::secret_store
