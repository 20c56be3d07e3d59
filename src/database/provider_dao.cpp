#include "database/provider_dao.hpp"

#include "database/record_json.hpp"

namespace norvex {

void to_json(Json& out, const Provider& p) {
    out = Json::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["base_url"] = p.base_url;
    out["protocol"] = p.protocol;
    out["api_key_id"] = nullable(p.api_key_id);
    out["is_active"] = p.is_active;
    out["health_score"] = p.health_score;
    out["health_status"] = p.health_status;
    out["created_at"] = p.created_at;
    out["updated_at"] = p.updated_at;
}

Result<Provider> provider_dao::from_row(const sqlite::Row& row) {
    sqlite::FirstError e;
    Provider p;
    p.id = e(row.text("id"));
    p.name = e(row.text("name"));
    p.base_url = e(row.text("base_url"));
    p.protocol = e(row.text("protocol"));
    p.api_key_id = e(row.optional_text("api_key_id"));
    p.is_active = e(row.boolean("is_active"));
    p.health_score = e(row.int32("health_score"));
    p.health_status = e(row.optional_text("health_status")).value_or("unknown");
    p.created_at = e(row.int64("created_at"));
    p.updated_at = e(row.int64("updated_at"));
    if (e.error) return fail(*e.error);
    return p;
}

Result<std::vector<Provider>> ProviderDao::list() const {
    auto conn = db_.acquire();
    if (!conn) return fail(conn.error());
    return sqlite::fetch_all<Provider>(**conn, "SELECT * FROM providers ORDER BY created_at DESC", {},
                                       provider_dao::from_row);
}

Result<Provider> ProviderDao::find_by_id(const std::string& id) const {
    auto conn = db_.acquire();
    if (!conn) return fail(conn.error());
    return sqlite::fetch_one<Provider>(**conn, "SELECT * FROM providers WHERE id = ?", {id}, provider_dao::from_row);
}

}  // namespace norvex
