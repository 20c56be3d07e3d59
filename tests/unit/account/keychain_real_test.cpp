// One run against a real Secret Service; ctest starts it under dbus-run-session with gnome-keyring-daemon
// (test account_real_keychain). Elsewhere it is skipped.
#include <cstdlib>

#include "account_fixture.hpp"

namespace norvex::account::testing {
namespace {

TEST(RealKeychainTest, StoreReplaceReadDelete) {
    if (!std::getenv("NORVEX_REAL_KEYCHAIN")) GTEST_SKIP() << "needs a Secret Service session";
    // The service answers; only a hang may meet this limit, however loaded the machine.
    auto store = keychain::system_store(std::chrono::seconds(60));
    const std::string account = keychain_account("https://127.0.0.1:1/");
    auto absent = store->read(kKeychainService, account);
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_FALSE(*absent);
    auto stored = store->store(kKeychainService, account, "first");
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(store->store(kKeychainService, account, R"({"accessToken":"令牌"})"));
    auto read = store->read(kKeychainService, account);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, R"({"accessToken":"令牌"})");
    EXPECT_EQ(store->remove(kKeychainService, account).value(), true);
    EXPECT_EQ(store->remove(kKeychainService, account).value(), false);

    // The session commands on the real store.
    Context c;
    c.service.site = "https://127.0.0.1:1";
    c.keychain = store;
    SignInState state;
    opencode::SidecarSlot sidecar;
    c.state = &state;
    c.sidecar = &sidecar;
    EXPECT_EQ(*desktop_local_owner(c), Json(nullptr));
    Session s{std::string(20, 't'), "user-1", "https://127.0.0.1:1/"};
    ASSERT_TRUE(store->store(kKeychainService, keychain_account(s.site), s.render()));
    EXPECT_EQ(*desktop_local_owner(c), Json(s.owner()));
    store->store(kKeychainService, keychain_account(s.site), "{damaged");
    EXPECT_EQ(*desktop_logout(c), Json(nullptr));
    EXPECT_FALSE(*store->read(kKeychainService, keychain_account(s.site)));
}

}  // namespace
}  // namespace norvex::account::testing
