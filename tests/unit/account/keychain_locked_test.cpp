// The Secret Service when it cannot be used without asking the user, or does not answer at all. ctest starts
// each under its own dbus-run-session: account_locked_keychain with a gnome-keyring whose collection this
// test locks, account_keychain_deadline with a stand-in that never answers. Elsewhere they are skipped.
#include <atomic>
#include <cstdlib>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "account_fixture.hpp"

namespace norvex::account::testing {
namespace {

// A session bus connection of its own (not the process's shared one), with a filter that sees every message.
class PrivateConnection {
public:
    PrivateConnection(GDBusMessageFilterFunction filter, void* data) {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        EXPECT_TRUE(address) << (error ? error->message : "");
        if (address)
            ptr = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        g_free(address);
        EXPECT_TRUE(ptr) << (error ? error->message : "");
        if (error) g_error_free(error);
        if (ptr) g_dbus_connection_add_filter(ptr, filter, data, nullptr);
    }
    ~PrivateConnection() {
        if (!ptr) return;
        g_dbus_connection_close_sync(ptr, nullptr, nullptr);
        g_object_unref(ptr);
    }
    PrivateConnection(const PrivateConnection&) = delete;
    PrivateConnection& operator=(const PrivateConnection&) = delete;

    // A call to the bus itself; null (with a test failure) when it fails.
    GVariant* call_bus(const char* interface, const char* method, GVariant* args, const GVariantType* reply_type) {
        if (!ptr) return nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(ptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", interface,
                                                      method, args, reply_type, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                      &error);
        EXPECT_TRUE(reply) << method << ": " << (error ? error->message : "");
        if (error) g_error_free(error);
        return reply;
    }

    GDBusConnection* ptr = nullptr;
};

// Sees every call on the session bus that would start or answer an unlock prompt, and the alias look-ups
// that show the watch itself works.
class PromptWatch {
public:
    PromptWatch() {
        GVariant* reply = connection_.call_bus(
            "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
            g_variant_new_parsed("([%s, %s, %s, %s], @u 0)", "interface='org.freedesktop.Secret.Prompt'",
                                 "type='method_call',member='Unlock'", "type='method_call',member='CreateCollection'",
                                 "type='method_call',member='ReadAlias'"),
            nullptr);
        if (reply) g_variant_unref(reply);
    }
    int prompts() const { return prompts_; }
    int alias_lookups() const { return alias_lookups_; }

    // The watch sees messages in bus order on a thread of its own: once it has seen a marker look-up sent
    // now, it has counted everything sent before.
    bool caught_up() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        EXPECT_TRUE(bus) << (error ? error->message : "");
        if (error) g_error_free(error);
        if (!bus) return false;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                      "org.freedesktop.Secret.Service", "ReadAlias",
                                                      g_variant_new("(s)", kMarker), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        g_object_unref(bus);
        return eventually([this] { return marker_seen_.load(); });
    }

private:
    static constexpr const char* kMarker = "norvex-watch-marker";

    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
        if (!incoming) return message;
        auto* watch = static_cast<PromptWatch*>(self);
        const std::string_view interface = g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "";
        const std::string_view member = g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "";
        const auto type = g_dbus_message_get_message_type(message);
        if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) return message;
        GVariant* body = g_dbus_message_get_body(message);
        if (member == "ReadAlias" && body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
            const gchar* name = nullptr;
            g_variant_get(body, "(&s)", &name);
            if (std::string_view(name) == kMarker)
                watch->marker_seen_ = true;
            else
                ++watch->alias_lookups_;
        } else if (member == "ReadAlias") {
            ++watch->alias_lookups_;
        } else if (interface == "org.freedesktop.Secret.Prompt" || member == "Unlock" || member == "CreateCollection") {
            ++watch->prompts_;
        }
        // A monitor must never answer what it sees.
        g_object_unref(message);
        return nullptr;
    }

    std::atomic<int> prompts_{0};
    std::atomic<int> alias_lookups_{0};
    std::atomic<bool> marker_seen_{false};
    PrivateConnection connection_{&PromptWatch::filter, this};
};

void lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    EXPECT_EQ(locked, 1) << (error ? error->message : "");
    EXPECT_TRUE(secret_collection_get_locked(collection));
    g_object_unref(collection);
    g_object_unref(service);
}

class LockedKeychainTest : public AccountTest {};

TEST_F(LockedKeychainTest, FailsWithoutPromptingAndLeavesTheLockFree) {
    if (!std::getenv("NORVEX_LOCKED_KEYCHAIN")) GTEST_SKIP() << "needs a Secret Service session with a locked keyring";
    lock_default_collection();
    PromptWatch watch;
    // Generous, so every failure below is the locked keyring's, never a time-out.
    auto keychain = keychain::system_store(std::chrono::seconds(60));
    const std::string account = item_account();

    EXPECT_FALSE(keychain->store(kKeychainService, account, "data"));
    EXPECT_FALSE(keychain->read(kKeychainService, account));
    EXPECT_FALSE(keychain->remove(kKeychainService, account));

    Context c = ctx();
    c.keychain = keychain;
    EXPECT_EQ(seen(desktop_login_password(c, "alice", kPassword, std::nullopt)).error(),
              "无法恢复本机登录会话，请检查系统凭据存储是否可用。");
    EXPECT_EQ(seen(desktop_account(c)).error(), "无法恢复本机登录会话，请检查系统凭据存储是否可用。");
    EXPECT_EQ(seen(desktop_local_owner(c)).error(), "无法恢复本机登录会话，请检查系统凭据存储是否可用。");
    // A session saved through the locked store is refused and its token given up.
    // A token the service confirms cannot be kept in the locked store (the in-memory copy is not used here).
    const Session confirmed = sign_in_directly();
    EXPECT_EQ(seen(save_login(c, site(), confirmed.access_token, state.generation.load())).error(),
              "无法保存本机登录会话，请检查系统凭据存储是否可用。");

    ASSERT_TRUE(watch.caught_up());
    EXPECT_GT(watch.alias_lookups(), 0);
    EXPECT_EQ(watch.prompts(), 0);
}

// Owns the Secret Service name on the bus and never answers a call to it.
class SilentSecretService {
public:
    SilentSecretService() {
        // 4: do not queue behind another owner.
        GVariant* reply = connection_.call_bus("org.freedesktop.DBus", "RequestName",
                                               g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"));
        if (!reply) return;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        EXPECT_EQ(result, 1u) << "the name org.freedesktop.secrets is taken";
        g_variant_unref(reply);
    }

private:
    static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    PrivateConnection connection_{&SilentSecretService::drop_calls, nullptr};
};

TEST(KeychainDeadlineTest, AServiceThatNeverAnswersFailsEveryAccess) {
    if (!std::getenv("NORVEX_HUNG_KEYCHAIN")) GTEST_SKIP() << "needs a private session bus";
    SilentSecretService silent;
    auto keychain = keychain::system_store(std::chrono::milliseconds(300));
    const std::string account = keychain_account("https://127.0.0.1:1/");
    const auto error_of = [](const auto& result) { return result ? std::string("<answered>") : result.error(); };
    const std::string expired = "secret service did not answer in time";
    EXPECT_EQ(error_of(keychain->read(kKeychainService, account)), expired);
    EXPECT_EQ(error_of(keychain->store(kKeychainService, account, "data")), expired);
    EXPECT_EQ(error_of(keychain->remove(kKeychainService, account)), expired);
}

}  // namespace
}  // namespace norvex::account::testing
