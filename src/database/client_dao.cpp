#include "database/client_dao.hpp"

#include "database/record_json.hpp"

namespace norvex {

void to_json(Json& out, const Client& c) {
    out = Json::object();
    out["id"] = c.id;
    out["name"] = c.name;
    out["client_type"] = c.client_type;
    out["is_installed"] = c.is_installed;
    out["config_path"] = nullable(c.config_path);
    out["version"] = nullable(c.version);
    out["last_check"] = nullable(c.last_check);
    out["last_sync"] = nullable(c.last_sync);
    out["created_at"] = c.created_at;
    out["updated_at"] = c.updated_at;
}

Result<Client> client_dao::from_row(const sqlite::Row& row) {
    sqlite::FirstError e;
    Client c;
    c.id = e(row.text("id"));
    c.name = e(row.text("name"));
    c.client_type = e(row.text("type"));
    c.is_installed = e(row.boolean("is_installed"));
    c.config_path = e(row.optional_text("config_path"));
    c.version = e(row.optional_text("version"));
    c.last_check = e(row.optional_int64("last_check"));
    c.last_sync = e(row.optional_int64("last_sync"));
    c.created_at = e(row.int64("created_at"));
    c.updated_at = e(row.int64("updated_at"));
    if (e.error) return fail(*e.error);
    return c;
}

Result<Client> ClientDao::find_by_id(const std::string& id) const {
    return db_.fetch_one<Client>("SELECT * FROM clients WHERE id=?", {id}, client_dao::from_row);
}

Result<Client> ClientDao::find_by_type(const std::string& client_type) const {
    return db_.fetch_one<Client>("SELECT * FROM clients WHERE type=? ORDER BY created_at DESC LIMIT 1", {client_type},
                                 client_dao::from_row);
}

Result<std::vector<Client>> ClientDao::list() const {
    return db_.fetch_all<Client>("SELECT * FROM clients ORDER BY created_at DESC", {}, client_dao::from_row);
}

}  // namespace norvex
