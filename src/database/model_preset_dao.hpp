#pragma once
// Rows of `model_presets`: the seed presets written at every start and their reads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "utils/command_result.hpp"

namespace norvex {

struct ModelPreset {
    std::string id;
    std::string name;
    std::string provider;
    std::string model_id;
    int32_t context_window = 0;
    int32_t max_tokens = 0;
    bool supports_streaming = false;
    bool supports_function_calling = false;
    double cost_per_1k_input = 0.0;
    double cost_per_1k_output = 0.0;
    std::optional<std::string> description;
    int64_t created_at = 0;

    bool operator==(const ModelPreset&) const = default;
};

void to_json(Json& out, const ModelPreset& preset);

namespace model_preset_dao {
Result<ModelPreset> from_row(const sqlite::Row& row);
}

class ModelPresetDao {
public:
    explicit ModelPresetDao(const Database& db) : db_(db) {}

    // Inserts the preset unless a row with its `model_id` exists already.
    Result<void> insert_preset(ModelPreset preset) const;
    // Every preset but the hidden one, by provider then name.
    Result<std::vector<ModelPreset>> list() const;
    // The presets of one provider (exact text), by name, without the hidden one.
    Result<std::vector<ModelPreset>> find_by_provider(const std::string& provider) const;

private:
    const Database& db_;
};

// The four fixed presets, each with a new random id and the creation time `now`.
Result<void> seed_model_presets(const Database& db, int64_t now);

}  // namespace norvex
