#pragma once
// Generic-password items addressed by (service, account), behind one interface: the Secret Service
// (libsecret) on Linux, an in-memory store for tests. No access ever asks the user: a locked store fails.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace norvex::keychain {

// Failure descriptions never carry item data.
template <class T>
using Result = std::expected<T, std::string>;

class Store {
public:
    virtual ~Store() = default;
    // The item's data, or none when there is no such item.
    virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
    // Replaces the data of an existing item in place, or creates it.
    virtual Result<void> store(std::string_view service, std::string_view account, std::string_view data) = 0;
    // True when an item was deleted, false when there was none.
    virtual Result<bool> remove(std::string_view service, std::string_view account) = 0;
};

// Longest one access to the Secret Service may take before it is abandoned as a failure.
inline constexpr std::chrono::milliseconds kSecretServiceDeadline{5000};

// The user's default Secret Service collection, and nothing else: a missing or locked one fails every access.
std::shared_ptr<Store> system_store(std::chrono::milliseconds deadline = kSecretServiceDeadline);

// For tests: items in memory, with switchable failures.
class MemoryStore : public Store {
public:
    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
    Result<void> store(std::string_view service, std::string_view account, std::string_view data) override;
    Result<bool> remove(std::string_view service, std::string_view account) override;

    void put(std::string_view service, std::string_view account, std::string data);
    std::optional<std::string> get(std::string_view service, std::string_view account) const;
    std::size_t size() const;

    bool fail_read = false;
    bool fail_store = false;
    bool fail_remove = false;
    // Runs (unlocked) just before a store takes effect, e.g. to race a sign-out against it.
    std::function<void()> before_store;

private:
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace norvex::keychain
