/*
 * Maps rows of the models table to Model records, and records to JSON. Each query starts from the
 * shared column list, adds its own filter and order, and hands every row to model_dao::from_row.
 * That function reads each column through the typed Row readers and fails the row on the collected
 * error. Capabilities are the one exception: they are parsed leniently from stored JSON text and
 * never fail a row.
 */
#include "database/model_dao.hpp"

#include "database/record_json.hpp"

namespace norvex {

namespace {

// Naming the columns fixes which ones from_row can look up, and every query appends its WHERE and
// ORDER BY to this text.
constexpr std::string_view kColumns =
    "SELECT id, name, provider_id, capabilities, context_window, input_price, output_price, is_active, created_at, "
    "updated_at FROM models";

}  // namespace

void to_json(Json& out, const Model& m) {
    out = Json::object();
    out["id"] = m.id;
    out["name"] = m.name;
    out["provider_id"] = m.provider_id;
    out["capabilities"] = nullable(m.capabilities);
    out["context_window"] = nullable(m.context_window);
    out["input_price"] = nullable(m.input_price);
    out["output_price"] = nullable(m.output_price);
    out["is_active"] = m.is_active;
    out["created_at"] = m.created_at;
    out["updated_at"] = m.updated_at;
}

std::optional<std::vector<std::string>> parse_capabilities(std::string_view text) {
    // A byte-order mark is no JSON white space, though the parser would skip it.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // With exceptions off, malformed text yields a discarded value, which is not an array and so
    // gives nullopt. For example, ["a", 1] stops at the number and the whole list is absent, while
    // [] gives an empty list.
    auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(parsed.size());
    for (const auto& item : parsed) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<Model> model_dao::from_row(const sqlite::Row& row) {
    sqlite::FirstError e;
    Model m;
    m.id = e(row.text("id"));
    m.name = e(row.text("name"));
    m.provider_id = e(row.text("provider_id"));
    // Capabilities never fail a row: text of any other shape, or a value of another storage class, is absent.
    if (auto text = row.optional_text("capabilities"); text && *text) m.capabilities = parse_capabilities(**text);
    m.context_window = e(row.optional_int32("context_window"));
    m.input_price = e(row.optional_float64("input_price"));
    m.output_price = e(row.optional_float64("output_price"));
    m.is_active = e(row.boolean("is_active"));
    m.created_at = e(row.int64("created_at"));
    m.updated_at = e(row.int64("updated_at"));
    if (e.error) return fail(*e.error);
    return m;
}

Result<std::vector<Model>> ModelDao::list() const {
    // The newest rows by created_at come first, and rows with equal times have no defined order.
    return db_.fetch_all<Model>(std::string(kColumns) + " ORDER BY created_at DESC", {}, model_dao::from_row);
}

Result<std::vector<Model>> ModelDao::list_by_provider(const std::string& provider_id) const {
    return db_.fetch_all<Model>(std::string(kColumns) + " WHERE provider_id = ? ORDER BY created_at DESC",
                                {provider_id}, model_dao::from_row);
}

Result<Model> ModelDao::find_by_id(const std::string& id) const {
    return db_.fetch_one<Model>(std::string(kColumns) + " WHERE id = ?", {id}, model_dao::from_row);
}

}  // namespace norvex
