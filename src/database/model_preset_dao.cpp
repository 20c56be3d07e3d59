/*
 * Stores and reads model presets. seed_model_presets builds one ModelPreset per entry of a fixed
 * table, gives each a fresh id and the caller's time, and passes it to insert_preset.
 * insert_preset uses INSERT OR IGNORE, so a row that breaks a table constraint is skipped without
 * error instead of failing. Both reads leave out one fixed model_id and decode their rows through
 * model_preset_dao::from_row.
 */
#include "database/model_preset_dao.hpp"

#include "database/record_json.hpp"
#include "utils/text_ids.hpp"

namespace norvex {

void to_json(Json& out, const ModelPreset& p) {
    out = Json::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["provider"] = p.provider;
    out["model_id"] = p.model_id;
    out["context_window"] = p.context_window;
    out["max_tokens"] = p.max_tokens;
    out["supports_streaming"] = p.supports_streaming;
    out["supports_function_calling"] = p.supports_function_calling;
    out["cost_per_1k_input"] = p.cost_per_1k_input;
    out["cost_per_1k_output"] = p.cost_per_1k_output;
    out["description"] = nullable(p.description);
    out["created_at"] = p.created_at;
}

// Unlike Model, every numeric and flag column here is required, and only description may be NULL.
Result<ModelPreset> model_preset_dao::from_row(const sqlite::Row& row) {
    sqlite::FirstError e;
    ModelPreset p;
    p.id = e(row.text("id"));
    p.name = e(row.text("name"));
    p.provider = e(row.text("provider"));
    p.model_id = e(row.text("model_id"));
    p.context_window = e(row.int32("context_window"));
    p.max_tokens = e(row.int32("max_tokens"));
    p.supports_streaming = e(row.boolean("supports_streaming"));
    p.supports_function_calling = e(row.boolean("supports_function_calling"));
    p.cost_per_1k_input = e(row.float64("cost_per_1k_input"));
    p.cost_per_1k_output = e(row.float64("cost_per_1k_output"));
    p.description = e(row.optional_text("description"));
    p.created_at = e(row.int64("created_at"));
    if (e.error) return fail(*e.error);
    return p;
}

// Takes the preset by value so its strings can be moved into the parameters. Counts and flags are
// bound as 64-bit integers, with flags as 1 or 0, which from_row reads back through boolean. The
// parameter order must match the column list.
Result<void> ModelPresetDao::insert_preset(ModelPreset p) const {
    auto done = db_.execute(
        "INSERT OR IGNORE INTO model_presets (id, name, provider, model_id, context_window, max_tokens, "
        "supports_streaming, supports_function_calling, cost_per_1k_input, cost_per_1k_output, description, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {std::move(p.id), std::move(p.name), std::move(p.provider), std::move(p.model_id),
         static_cast<int64_t>(p.context_window), static_cast<int64_t>(p.max_tokens),
         static_cast<int64_t>(p.supports_streaming ? 1 : 0), static_cast<int64_t>(p.supports_function_calling ? 1 : 0),
         p.cost_per_1k_input, p.cost_per_1k_output,
         p.description ? sqlite::Param(std::move(*p.description)) : sqlite::Param(nullptr), p.created_at});
    // Only a failure is reported, because the value on success is never looked at, so an ignored
    // row counts as success too.
    if (!done) return fail(done.error());
    return {};
}

Result<std::vector<ModelPreset>> ModelPresetDao::list() const {
    // SELECT * relies on the table's column names matching the ones from_row asks for; a name that
    // is missing is a ColumnNotFound error from Row::index.
    return db_.fetch_all<ModelPreset>(
        "SELECT * FROM model_presets WHERE model_id != 'claude-3-7-opus-20250219' ORDER BY provider, name", {},
        model_preset_dao::from_row);
}

Result<std::vector<ModelPreset>> ModelPresetDao::find_by_provider(const std::string& provider) const {
    return db_.fetch_all<ModelPreset>(
        "SELECT * FROM model_presets WHERE provider = ? AND model_id != 'claude-3-7-opus-20250219' ORDER BY name",
        {provider}, model_preset_dao::from_row);
}

Result<void> seed_model_presets(const Database& db, int64_t now) {
    struct Seed {
        const char* name;
        const char* provider;
        const char* model_id;
        int32_t context_window;
        int32_t max_tokens;
        double input;
        double output;
        const char* description;
    };
    // The entries are inserted in order, and the first insert that fails ends the loop and returns
    // its error, so later entries are not tried.
    static constexpr Seed kSeeds[] = {
        {"Claude 3.5 Sonnet", "anthropic", "claude-3-5-sonnet-20241022", 200000, 8192, 0.003, 0.015,
         "Balance of speed and capability"},
        {"GPT-4 Turbo", "openai", "gpt-4-turbo-2024-04-09", 128000, 4096, 0.01, 0.03, "Latest GPT-4 with vision"},
        {"GPT-3.5 Turbo", "openai", "gpt-3.5-turbo-0125", 16385, 4096, 0.0005, 0.0015, "Fast and cost-effective"},
        {"Gemini 2.0 Flash", "google", "gemini-2.0-flash-exp", 1000000, 8192, 0.0, 0.0,
         "Experimental model with large context"},
    };
    ModelPresetDao dao(db);
    for (const auto& s : kSeeds) {
        // Every seeded preset is marked as supporting streaming and function calling, and only the
        // table's names, numbers and descriptions differ.
        ModelPreset preset{.id = new_uuid_v4(),
                           .name = s.name,
                           .provider = s.provider,
                           .model_id = s.model_id,
                           .context_window = s.context_window,
                           .max_tokens = s.max_tokens,
                           .supports_streaming = true,
                           .supports_function_calling = true,
                           .cost_per_1k_input = s.input,
                           .cost_per_1k_output = s.output,
                           .description = s.description,
                           .created_at = now};
        if (auto r = dao.insert_preset(std::move(preset)); !r) return r;
    }
    return {};
}

}  // namespace norvex
