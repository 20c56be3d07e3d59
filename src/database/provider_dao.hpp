#pragma once
// Rows of `providers`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.hpp"
#include "utils/command_result.hpp"

namespace norvex {

struct Provider {
    std::string id;
    std::string name;
    std::string base_url;
    std::string protocol;  // "anthropic", "openai" or "gemini"
    // The key a client is to use with this provider; memory only: empty from a row, never in JSON.
    std::string api_key;
    std::optional<std::string> api_key_id;
    bool is_active = false;
    int32_t health_score = 0;
    std::string health_status;
    int64_t created_at = 0;
    int64_t updated_at = 0;

    bool operator==(const Provider&) const = default;
};

void to_json(Json& out, const Provider& provider);

namespace provider_dao {
// The stored `api_key` column is not read; a NULL `health_status` becomes "unknown".
Result<Provider> from_row(const sqlite::Row& row);
}  // namespace provider_dao

// Checks, in order, a provider's name (not blank), base URL (absolute HTTP(S) with a host and no credentials,
// query or fragment) and protocol; the first failure is `AppError::InvalidInput`. Nothing is normalised.
Result<void> validate_provider(std::string_view name, std::string_view base_url, std::string_view protocol);

class ProviderDao {
public:
    explicit ProviderDao(const Database& db) : db_(db) {}

    // Every row, newest first.
    Result<std::vector<Provider>> list() const;
    // The one row with that id; none is the row-not-found `Database` error.
    Result<Provider> find_by_id(const std::string& id) const;

private:
    const Database& db_;
};

}  // namespace norvex
