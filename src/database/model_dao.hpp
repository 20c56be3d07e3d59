#pragma once
// Rows of `models`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.hpp"
#include "utils/command_result.hpp"

namespace norvex {

struct Model {
    std::string id;
    std::string name;  // the identifier a client sends
    std::string provider_id;
    std::optional<std::vector<std::string>> capabilities;
    std::optional<int32_t> context_window;
    std::optional<double> input_price;
    std::optional<double> output_price;
    bool is_active = false;
    int64_t created_at = 0;
    int64_t updated_at = 0;

    bool operator==(const Model&) const = default;
};

void to_json(Json& out, const Model& model);

// The stored text as a list when it is exactly one JSON array of strings; anything else is absent.
std::optional<std::vector<std::string>> parse_capabilities(std::string_view text);

namespace model_dao {
Result<Model> from_row(const sqlite::Row& row);
}

class ModelDao {
public:
    explicit ModelDao(const Database& db) : db_(db) {}

    // Every row, active or not, newest first.
    Result<std::vector<Model>> list() const;
    // The rows whose `provider_id` equals the text exactly, newest first.
    Result<std::vector<Model>> list_by_provider(const std::string& provider_id) const;
    // The one row with that id; none is the row-not-found `Database` error.
    Result<Model> find_by_id(const std::string& id) const;

private:
    const Database& db_;
};

}  // namespace norvex
