#pragma once
// Thin RAII layer over the SQLite C API: connections opened by file path, prepared statements with bound
// parameters, and rows read by column name with strict storage-class checks.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "utils/error.hpp"

namespace norvex::sqlite {

// The toolkit's own failure texts; they reach the interface after "Database error: ".
inline constexpr std::string_view kRowNotFound = "no rows returned by a query that expected to return at least one row";
inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";

AppError row_not_found();
AppError pool_timed_out();
// An engine failure: result code and the engine's message.
AppError engine_error(int code, std::string_view message);
// A value whose storage does not fit the field reading it.
AppError decode_error(std::string_view column, std::string_view message);

struct Blob {
    std::vector<unsigned char> bytes;
};
using Param = std::variant<std::nullptr_t, int64_t, double, std::string, Blob>;
using Params = std::vector<Param>;

class Row;
using ColumnIndex = std::unordered_map<std::string, int>;

class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    Result<void> bind_all(const Params& params);
    // True while a row is available.
    Result<bool> step();
    // The current row; valid until the next step().
    Row row() const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    mutable std::shared_ptr<const ColumnIndex> columns_;  // built at the first row
};

class Row {
public:
    Row(sqlite3_stmt* stmt, std::shared_ptr<const ColumnIndex> columns) : stmt_(stmt), columns_(std::move(columns)) {}

    Result<std::string> text(std::string_view column) const;
    Result<std::optional<std::string>> optional_text(std::string_view column) const;
    Result<int64_t> int64(std::string_view column) const;
    Result<std::optional<int64_t>> optional_int64(std::string_view column) const;
    Result<int32_t> int32(std::string_view column) const;
    Result<std::optional<int32_t>> optional_int32(std::string_view column) const;
    Result<bool> boolean(std::string_view column) const;
    // Integer storage widens to a float without loss of meaning; text never does.
    Result<double> float64(std::string_view column) const;
    Result<std::optional<double>> optional_float64(std::string_view column) const;
    Result<std::vector<unsigned char>> blob(std::string_view column) const;

private:
    Result<int> index(std::string_view column) const;
    Result<std::optional<int>> present(std::string_view column, int wanted, std::string_view wanted_name) const;

    sqlite3_stmt* stmt_;
    std::shared_ptr<const ColumnIndex> columns_;
};

// Reads several fields in a row and keeps the first failure, so a mapping reads as a list of assignments:
//   FirstError e; record.id = e(row.text("id")); ...; if (e.error) return fail(*e.error);
struct FirstError {
    std::optional<AppError> error;
    template <class T>
    T operator()(Result<T> value) {
        if (value) return std::move(*value);
        if (!error) error = std::move(value.error());
        return T{};
    }
};

struct OpenFlags {
    bool create = false;
};

class Connection {
public:
    // Opens the file by its path; the text is never read as a URI.
    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path, OpenFlags flags);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Result<Statement> prepare(std::string_view sql);
    // Runs a script of one or more statements without parameters.
    Result<void> execute_script(const std::string& sql);
    // Runs one statement; returns the number of rows it changed.
    Result<int64_t> execute(std::string_view sql, const Params& params = {});
    Result<void> set_busy_timeout_ms(int ms);
    // A cheap round trip that fails on a closed or broken handle.
    bool ping();

    sqlite3* handle() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// Runs the query and maps every row, in order.
template <class T, class Map>
Result<std::vector<T>> fetch_all(Connection& conn, std::string_view sql, const Params& params, Map map) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound) return fail(bound.error());
    std::vector<T> out;
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        Result<T> item = map(stmt->row());
        if (!item) return fail(item.error());
        out.push_back(std::move(*item));
    }
    return out;
}

// Runs the query and maps its first row; no row is the row-not-found failure.
template <class T, class Map>
Result<T> fetch_one(Connection& conn, std::string_view sql, const Params& params, Map map) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound) return fail(bound.error());
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return fail(row_not_found());
    return map(stmt->row());
}

}  // namespace norvex::sqlite
