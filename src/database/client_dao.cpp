/*
 * Maps rows of `clients` to and from `Client` values and runs its queries through a borrowed
 * `Database`. Reads take one pooled connection per statement via `fetch_one` and `fetch_all`,
 * while `save_detection` holds one connection for its whole count, write and commit.
 */
#include "database/client_dao.hpp"

#include "database/record_json.hpp"
#include "utils/text_ids.hpp"

namespace norvex {

// The JSON key is "client_type" while the column is `type`; optional fields become JSON null when
// empty.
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

// Every column read passes through `e`, and the row fails only after all reads, with the error `e`
// kept.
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

Result<void> ClientDao::save_detection(const std::string& client_type, const std::string& name, bool is_installed,
                                       const std::optional<std::string>& version,
                                       const std::optional<std::string>& config_path,
                                       const std::function<int64_t()>& now) const {
    // Read once so `last_check`, `created_at` and `updated_at` all get the same value.
    const int64_t at = now ? now() : unix_now();
    // BEGIN and COMMIT belong to a connection, so the count, the write and the commit must all run
    // on this one.
    auto conn = db_.acquire();
    if (!conn) return fail(conn.error());
    sqlite::Connection& c = **conn;
    if (auto begun = c.execute_script("BEGIN"); !begun) return fail(begun.error());
    auto write = [&]() -> Result<void> {
        // The count decides between updating and inserting; the mapper reads the result column by
        // its literal name "COUNT(*)".
        auto count = sqlite::fetch_one<int64_t>(c, "SELECT COUNT(*) FROM clients WHERE type=?", {client_type},
                                                [](const sqlite::Row& row) { return row.int64("COUNT(*)"); });
        if (!count) return fail(count.error());
        const sqlite::Param installed = int64_t{is_installed ? 1 : 0};
        const sqlite::Param path = config_path ? sqlite::Param(*config_path) : sqlite::Param(nullptr);
        const sqlite::Param ver = version ? sqlite::Param(*version) : sqlite::Param(nullptr);
        // The update touches every row of the type but leaves `name`, `last_sync` and `created_at`
        // as they were; the insert starts the row inactive.
        Result<int64_t> done = *count != 0
            ? c.execute("UPDATE clients SET is_installed=?,config_path=?,version=?,last_check=?,updated_at=? WHERE type=?",
                        {installed, path, ver, at, at, client_type})
            : c.execute("INSERT INTO clients (id,name,type,is_installed,config_path,version,is_active,last_check,"
                        "created_at,updated_at) VALUES (?,?,?,?,?,?,0,?,?,?)",
                        {new_uuid_v4(), name, client_type, installed, path, ver, at, at, at});
        if (!done) return fail(done.error());
        // Committing inside the lambda means a failed COMMIT also leads to the ROLLBACK below.
        if (auto committed = c.execute_script("COMMIT"); !committed) return fail(committed.error());
        return {};
    };
    auto written = write();
    // The ROLLBACK's own result is dropped so the caller sees the error that caused it.
    if (!written) (void)c.execute_script("ROLLBACK");
    return written;
}

}  // namespace norvex
