#pragma once
// Rows of `clients`: the detected coding clients.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "utils/command_result.hpp"

namespace norvex {

struct Client {
    std::string id;
    std::string name;
    std::string client_type;  // column `type`
    bool is_installed = false;
    std::optional<std::string> config_path;
    std::optional<std::string> version;
    std::optional<int64_t> last_check;
    std::optional<int64_t> last_sync;
    int64_t created_at = 0;
    int64_t updated_at = 0;

    bool operator==(const Client&) const = default;
};

void to_json(Json& out, const Client& client);

namespace client_dao {
// Reads the columns by name; a value of the wrong storage class is an `AppError::Database`.
Result<Client> from_row(const sqlite::Row& row);
}  // namespace client_dao

// Callers hold the SharedDatabase lock while they use it:
//   auto db = shared.lock(); auto client = ClientDao(*db).find_by_id(id);
class ClientDao {
public:
    explicit ClientDao(const Database& db) : db_(db) {}

    // The one row with that id; none is the row-not-found `Database` error.
    Result<Client> find_by_id(const std::string& id) const;
    // The newest row (greatest `created_at`) of that type; none is the row-not-found `Database` error.
    Result<Client> find_by_type(const std::string& client_type) const;
    // Every row, newest first.
    Result<std::vector<Client>> list() const;
    // Records one detection in one transaction: every row of the type is updated, or a first row is
    // inserted with a new id. `now` is read once and goes into every time column written.
    Result<void> save_detection(const std::string& client_type, const std::string& name, bool is_installed,
                                const std::optional<std::string>& version,
                                const std::optional<std::string>& config_path,
                                const std::function<int64_t()>& now) const;

private:
    const Database& db_;
};

}  // namespace norvex
