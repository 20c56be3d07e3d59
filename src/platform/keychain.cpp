#include "platform/keychain.hpp"

#include <libsecret/secret.h>

namespace norvex::keychain {

namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "com.norvex.desktop.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &value;
}

std::string take_error(GError* error, std::string_view fallback) {
    std::string text = error && error->message ? error->message : std::string(fallback);
    if (error) g_error_free(error);
    return text;
}

struct Attributes {
    Attributes(std::string_view service, std::string_view account)
        : service_(service), account_(account), table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account_.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    std::string service_, account_;
    GHashTable* table;
};

class SecretServiceStore : public Store {
public:
    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
        GError* error = nullptr;
        SecretService* ss = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!ss) return std::unexpected(take_error(error, "secret service unavailable"));
        Attributes attrs(service, account);
        // No SECRET_SEARCH_UNLOCK: a locked item fails instead of prompting.
        GList* items = secret_service_search_sync(ss, schema(), attrs.table,
                                                  SecretSearchFlags(SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
        g_object_unref(ss);
        if (error) return std::unexpected(take_error(error, "search failed"));
        if (!items) return std::optional<std::string>();
        auto* item = SECRET_ITEM(items->data);
        Result<std::optional<std::string>> out = std::unexpected(std::string("item is locked"));
        if (!secret_item_get_locked(item)) {
            SecretValue* value = secret_item_get_secret(item);
            if (!value) {
                out = std::unexpected(std::string("item secret unavailable"));
            } else {
                gsize length = 0;
                const gchar* data = secret_value_get(value, &length);
                out = std::optional<std::string>(std::string(data, length));
                secret_value_unref(value);
            }
        }
        g_list_free_full(items, g_object_unref);
        return out;
    }

    Result<void> store(std::string_view service, std::string_view account, std::string_view data) override {
        GError* error = nullptr;
        SecretCollection* collection = secret_collection_for_alias_sync(
            nullptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        if (error) return std::unexpected(take_error(error, "no default collection"));
        // A locked collection would need an unlock prompt: fail instead. A missing one is created by the store.
        if (collection) {
            bool locked = secret_collection_get_locked(collection);
            g_object_unref(collection);
            if (locked) return std::unexpected(std::string("default collection is locked"));
        }
        std::string label = std::string(service);
        std::string secret(data);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &error, "service", std::string(service).c_str(),
                                                        "account", std::string(account).c_str(), nullptr);
        secret_value_unref(value);
        if (!ok) return std::unexpected(take_error(error, "store failed"));
        return {};
    }

    Result<bool> remove(std::string_view service, std::string_view account) override {
        GError* error = nullptr;
        SecretService* ss = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        if (!ss) return std::unexpected(take_error(error, "secret service unavailable"));
        Attributes attrs(service, account);
        GList* items = secret_service_search_sync(ss, schema(), attrs.table, SECRET_SEARCH_ALL, nullptr, &error);
        g_object_unref(ss);
        if (error) return std::unexpected(take_error(error, "search failed"));
        bool removed = false;
        Result<bool> out = false;
        for (GList* l = items; l; l = l->next) {
            if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error)) {
                out = std::unexpected(take_error(error, "delete failed"));
                error = nullptr;
                break;
            }
            removed = true;
        }
        g_list_free_full(items, g_object_unref);
        if (!out) return out;
        return removed;
    }
};

}  // namespace

std::shared_ptr<Store> system_store() { return std::make_shared<SecretServiceStore>(); }

Result<std::optional<std::string>> MemoryStore::read(std::string_view service, std::string_view account) {
    std::lock_guard guard(lock_);
    if (fail_read) return std::unexpected(std::string("read failure"));
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Result<void> MemoryStore::store(std::string_view service, std::string_view account, std::string_view data) {
    if (before_store) before_store();
    std::lock_guard guard(lock_);
    if (fail_store) return std::unexpected(std::string("store failure"));
    items_[{std::string(service), std::string(account)}] = std::string(data);
    return {};
}

Result<bool> MemoryStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard guard(lock_);
    if (fail_remove) return std::unexpected(std::string("remove failure"));
    return items_.erase({std::string(service), std::string(account)}) > 0;
}

void MemoryStore::put(std::string_view service, std::string_view account, std::string data) {
    std::lock_guard guard(lock_);
    items_[{std::string(service), std::string(account)}] = std::move(data);
}

std::optional<std::string> MemoryStore::get(std::string_view service, std::string_view account) const {
    std::lock_guard guard(lock_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::size_t MemoryStore::size() const {
    std::lock_guard guard(lock_);
    return items_.size();
}

}  // namespace norvex::keychain
