/*
 * Stores secrets by service and account, either in the desktop Secret Service through libsecret or
 * in an in-memory store. Each SecretServiceStore call makes its own Deadline, whose cancellable is
 * passed to every libsecret call, so one stalled step ends the whole access. read and remove
 * search the default collection through find, store writes to it, and each of these goes through
 * default_collection first. MemoryStore keeps a map under a lock and has switches that make its
 * calls fail.
 */
#include "platform/keychain.hpp"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <libsecret/secret.h>

namespace norvex::keychain {

namespace {

// A function-local static, so every call passes the same schema object; the null-named entry ends
// the attribute list.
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

// Frees the error after copying its message; with no error or no message, the fallback text is
// returned.
std::string take_error(GError* error, std::string_view fallback) {
    std::string text = error && error->message ? error->message : std::string(fallback);
    if (error) g_error_free(error);
    return text;
}

struct Attributes {
    // The table stores raw pointers, not copies, so the two strings are held here for as long as
    // the table is used; the keys are string literals.
    Attributes(std::string_view service, std::string_view account)
        : service_(service), account_(account), table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account_.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    std::string service_, account_;
    GHashTable* table;
};

// Cancels every call of one access once its time is up, so a Secret Service that hangs (or waits on a
// prompt someone else started) cannot hold the caller.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        // The watchdog waits until the limit passes or a stop is requested; the predicate never
        // holds, so nothing else ends the wait.
        watchdog_ = std::jthread([c = cancellable_, limit](std::stop_token stop) {
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            cv.wait_for(lock, stop, limit, [] { return false; });
            // Cancels only on time-out; a stop from the destructor means the access finished
            // first.
            if (!stop.stop_requested()) g_cancellable_cancel(c);
        });
    }
    ~Deadline() {
        // Stop and join before dropping the cancellable, so the watchdog never touches a freed
        // object.
        watchdog_.request_stop();
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    GCancellable* cancellable_;
    std::jthread watchdog_;
};

// Owns one reference to a GObject and drops it on destruction; it is not copyable, so the
// reference is released exactly once.
template <class T>
struct GObjectRef {
    explicit GObjectRef(T* p = nullptr) : ptr(p) {}
    ~GObjectRef() {
        if (ptr) g_object_unref(ptr);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    T* ptr;
};

struct ItemList {
    // Frees the list and drops the reference each item holds.
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    GList* items = nullptr;
};

class SecretServiceStore : public Store {
public:
    explicit SecretServiceStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}

    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
        // OPEN_SESSION is requested because reading transfers a secret value.
        Deadline deadline(deadline_);
        ItemList found;
        if (auto searched = find(deadline, SECRET_SERVICE_OPEN_SESSION, service, account, SECRET_SEARCH_NONE, found);
            !searched)
            return std::unexpected(std::move(searched.error()));
        // No matching item is an empty result, not an error; when several match, only the first is
        // read.
        if (!found.items) return std::optional<std::string>();
        auto* item = SECRET_ITEM(found.items->data);
        // A locked item fails rather than raising an unlock prompt.
        if (secret_item_get_locked(item)) return std::unexpected(std::string("item is locked"));
        // Loaded here rather than by the search, which would not let the deadline cancel it.
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, deadline.cancellable(), &error))
            return std::unexpected(failure(deadline, error, "item secret unavailable"));
        SecretValue* value = secret_item_get_secret(item);
        if (!value) return std::unexpected(std::string("item secret unavailable"));
        gsize length = 0;
        const gchar* data = secret_value_get(value, &length);
        // Copied with its length, so bytes after an embedded NUL are kept; the SecretValue is
        // released right after.
        std::optional<std::string> out(std::string(data, length));
        secret_value_unref(value);
        return out;
    }

    Result<void> store(std::string_view service, std::string_view account, std::string_view data) override {
        Deadline deadline(deadline_);
        auto collection = default_collection(deadline, SECRET_SERVICE_OPEN_SESSION);
        if (!collection) return std::unexpected(std::move(collection.error()));
        GObjectRef<SecretCollection> owned(*collection);
        Attributes attrs(service, account);
        // The item's label is the service name.
        const std::string label(service);
        const std::string secret(data);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* error = nullptr;
        // REPLACE overwrites the item with the same attributes in this collection rather than adding a second.
        GObjectRef<SecretItem> item(secret_item_create_sync(owned.ptr, schema(), attrs.table, label.c_str(), value,
                                                            SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(), &error));
        // Released whether or not creation succeeded.
        secret_value_unref(value);
        if (!item.ptr) return std::unexpected(failure(deadline, error, "store failed"));
        return {};
    }

    Result<bool> remove(std::string_view service, std::string_view account) override {
        Deadline deadline(deadline_);
        ItemList found;
        // SECRET_SEARCH_ALL returns every matching item, so duplicates are removed too; no session
        // is opened because no secret is read.
        if (auto searched = find(deadline, SECRET_SERVICE_NONE, service, account, SECRET_SEARCH_ALL, found); !searched)
            return std::unexpected(std::move(searched.error()));
        bool removed = false;
        for (GList* l = found.items; l; l = l->next) {
            GError* error = nullptr;
            if (!secret_item_delete_sync(SECRET_ITEM(l->data), deadline.cancellable(), &error))
                return std::unexpected(failure(deadline, error, "delete failed"));
            removed = true;
        }
        // False when nothing matched.
        return removed;
    }

private:
    static std::string failure(const Deadline& deadline, GError* error, std::string_view fallback) {
        // After a time-out, the library's own message is replaced by the time-out text.
        if (deadline.expired()) {
            if (error) g_error_free(error);
            return "secret service did not answer in time";
        }
        return take_error(error, fallback);
    }

    // The service first, then its default collection through it; a missing or locked collection would
    // need a prompt (to create or unlock it), so it fails here instead.
    static Result<SecretCollection*> default_collection(const Deadline& deadline, SecretServiceFlags flags) {
        GError* error = nullptr;
        GObjectRef<SecretService> service(secret_service_get_sync(flags, deadline.cancellable(), &error));
        if (!service.ptr) return std::unexpected(failure(deadline, error, "secret service unavailable"));
        SecretCollection* collection = secret_collection_for_alias_sync(
            service.ptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
        // An error fails the call even if a collection came back; a null result without an error
        // means no default collection exists.
        if (error) {
            if (collection) g_object_unref(collection);
            return std::unexpected(failure(deadline, error, "no default collection"));
        }
        if (!collection) return std::unexpected(std::string("no default collection"));
        if (secret_collection_get_locked(collection)) {
            g_object_unref(collection);
            return std::unexpected(std::string("default collection is locked"));
        }
        return collection;
    }

    // The items with these attributes in the default collection. Never SECRET_SEARCH_UNLOCK: a locked item is
    // returned locked rather than prompting.
    static Result<void> find(const Deadline& deadline, SecretServiceFlags open, std::string_view service,
                             std::string_view account, int flags, ItemList& out) {
        auto collection = default_collection(deadline, open);
        if (!collection) return std::unexpected(std::move(collection.error()));
        GObjectRef<SecretCollection> owned(*collection);
        Attributes attrs(service, account);
        GError* error = nullptr;
        // The returned list is owned by out, whose destructor releases it and its items.
        out.items = secret_collection_search_sync(owned.ptr, schema(), attrs.table, SecretSearchFlags(flags),
                                                  deadline.cancellable(), &error);
        if (error) return std::unexpected(failure(deadline, error, "search failed"));
        return {};
    }

    std::chrono::milliseconds deadline_;
};

}  // namespace

// Each call makes a new store; deadline bounds every single access.
std::shared_ptr<Store> system_store(std::chrono::milliseconds deadline) {
    return std::make_shared<SecretServiceStore>(deadline);
}

Result<std::optional<std::string>> MemoryStore::read(std::string_view service, std::string_view account) {
    std::lock_guard guard(lock_);
    // The fail_ switches make an operation fail before the map is touched.
    if (fail_read) return std::unexpected(std::string("read failure"));
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Result<void> MemoryStore::store(std::string_view service, std::string_view account, std::string_view data) {
    // before_store runs before the lock is taken and before fail_store is checked, so it runs even
    // for a store that then fails.
    if (before_store) before_store();
    std::lock_guard guard(lock_);
    if (fail_store) return std::unexpected(std::string("store failure"));
    items_[{std::string(service), std::string(account)}] = std::string(data);
    return {};
}

Result<bool> MemoryStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard guard(lock_);
    if (fail_remove) return std::unexpected(std::string("remove failure"));
    // erase returns the number of removed entries, so this is true only when one existed.
    return items_.erase({std::string(service), std::string(account)}) > 0;
}

// put and get ignore the fail_ switches and the before_store hook.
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
