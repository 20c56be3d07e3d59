/*
 * Wraps the SQLite C API. Connection opens a file and prepares or runs SQL, Statement binds
 * parameters and steps through results, and Row reads one result's columns by name with
 * storage-class checks. A Row holds the statement's raw handle and shares its lazily built map
 * from names to indexes, so it reads whatever row the statement is on and must not outlive its
 * Statement. Every failure becomes an AppError::database, with its text and debug form built here.
 */
#include "database/sqlite.hpp"

#include <limits>

namespace norvex::sqlite {

AppError row_not_found() { return AppError::database(std::string(kRowNotFound), "RowNotFound"); }

AppError pool_timed_out() { return AppError::database(std::string(kPoolTimedOut), "PoolTimedOut"); }

AppError engine_error(int code, std::string_view message) {
    // For example, code 5 with message "x" gives "error returned from database: (code: 5) x".
    std::string text = "error returned from database: (code: " + std::to_string(code) + ") " + std::string(message);
    std::string debug =
        "Database(SqliteError { code: " + std::to_string(code) + ", message: " + debug_quote(message) + " })";
    return AppError::database(std::move(text), std::move(debug));
}

AppError decode_error(std::string_view column, std::string_view message) {
    std::string text = "error occurred while decoding column \"" + std::string(column) + "\": " + std::string(message);
    return AppError::database(
        text, "ColumnDecode { index: " + debug_quote(column) + ", source: " + debug_quote(message) + " }");
}

namespace {

AppError last_error(sqlite3* db) {
    // A null handle means open could not even allocate one, which SQLite reports as out of memory.
    if (!db) return engine_error(SQLITE_NOMEM, "out of memory");
    return engine_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

std::string_view storage_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        case SQLITE_BLOB:
            return "BLOB";
        default:
            return "NULL";
    }
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), columns_(std::move(other.columns_)) {
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The current statement is finalized before taking over the other one, so it does not
        // leak.
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        columns_ = std::move(other.columns_);
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Result<void> Statement::bind_all(const Params& params) {
    // The count must match exactly; too many or too few parameters fail before anything is bound.
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt_)) {
        return fail(engine_error(SQLITE_RANGE, "wrong number of parameters for the statement"));
    }
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite parameter positions start at 1.
        int at = static_cast<int>(i) + 1;
        int rc = std::visit(
            [&](const auto& value) -> int {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, std::nullptr_t>) {
                    return sqlite3_bind_null(stmt_, at);
                } else if constexpr (std::is_same_v<V, int64_t>) {
                    return sqlite3_bind_int64(stmt_, at, value);
                } else if constexpr (std::is_same_v<V, double>) {
                    return sqlite3_bind_double(stmt_, at, value);
                } else if constexpr (std::is_same_v<V, Blob>) {
                    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the params need not outlive
                    // the call.
                    return sqlite3_bind_blob64(stmt_, at, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
                } else {
                    // Any other alternative is bound as UTF-8 text of its exact size.
                    return sqlite3_bind_text64(stmt_, at, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                }
            },
            params[i]);
        if (rc != SQLITE_OK) return fail(last_error(db_));
    }
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(last_error(db_));
}

Row Statement::row() const {
    // The map is built on the first call and then shared by every Row, so each column lookup costs
    // one map search.
    if (!columns_) {
        auto columns = std::make_shared<ColumnIndex>();
        const int n = sqlite3_column_count(stmt_);
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(stmt_, i);
            // emplace keeps an existing key, so when two result columns are named id, the first
            // one is read.
            if (name) columns->emplace(name, i);  // the first column of a name wins
        }
        columns_ = std::move(columns);
    }
    return Row(stmt_, columns_);
}

// ---- Row ----

Result<int> Row::index(std::string_view column) const {
    auto it = columns_->find(std::string(column));
    if (it == columns_->end()) {
        return fail(AppError::database("no column found for name: " + std::string(column),
                                       "ColumnNotFound(" + debug_quote(column) + ")"));
    }
    return it->second;
}

// The column's index when it holds a value of the wanted storage class, nullopt when it holds NULL.
Result<std::optional<int>> Row::present(std::string_view column, int wanted, std::string_view wanted_name) const {
    auto at = index(column);
    if (!at) return fail(at.error());
    int type = sqlite3_column_type(stmt_, *at);
    if (type == SQLITE_NULL) return std::optional<int>{};
    // An INTEGER is accepted where REAL is wanted, and sqlite3_column_double converts it, so 3
    // reads as 3.0. Anything else is a decode error, including TEXT that holds digits.
    if (type != wanted && !(wanted == SQLITE_FLOAT && type == SQLITE_INTEGER)) {
        return fail(decode_error(column, "mismatched types; expected " + std::string(wanted_name) + ", found " +
                                             std::string(storage_name(type))));
    }
    return std::optional<int>(*at);
}

namespace {

template <class T>
Result<T> required(std::string_view column, Result<std::optional<T>> value) {
    if (!value) return fail(value.error());
    // Required reads turn NULL into a decode error instead of a default value.
    if (!*value) return fail(decode_error(column, "unexpected null; try decoding as an optional"));
    return std::move(**value);
}

}  // namespace

Result<std::optional<std::string>> Row::optional_text(std::string_view column) const {
    auto at = present(column, SQLITE_TEXT, "TEXT");
    if (!at) return fail(at.error());
    if (!*at) return std::optional<std::string>{};
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, **at));
    int size = sqlite3_column_bytes(stmt_, **at);
    // The size comes from sqlite3_column_bytes after the text call, so text with embedded NUL
    // bytes is kept whole. A null pointer becomes an empty string.
    return std::optional<std::string>(std::string(data ? data : "", static_cast<size_t>(size)));
}

Result<std::string> Row::text(std::string_view column) const { return required(column, optional_text(column)); }

Result<std::optional<int64_t>> Row::optional_int64(std::string_view column) const {
    auto at = present(column, SQLITE_INTEGER, "INTEGER");
    if (!at) return fail(at.error());
    if (!*at) return std::optional<int64_t>{};
    return std::optional<int64_t>(sqlite3_column_int64(stmt_, **at));
}

Result<int64_t> Row::int64(std::string_view column) const { return required(column, optional_int64(column)); }

Result<std::optional<int32_t>> Row::optional_int32(std::string_view column) const {
    auto wide = optional_int64(column);
    if (!wide) return fail(wide.error());
    if (!*wide) return std::optional<int32_t>{};
    // The range is checked after reading 64 bits, so 3000000000 fails instead of wrapping.
    if (**wide < std::numeric_limits<int32_t>::min() || **wide > std::numeric_limits<int32_t>::max()) {
        return fail(decode_error(column, "integer out of range for a 32-bit value"));
    }
    return std::optional<int32_t>(static_cast<int32_t>(**wide));
}

Result<int32_t> Row::int32(std::string_view column) const { return required(column, optional_int32(column)); }

Result<bool> Row::boolean(std::string_view column) const {
    auto value = int64(column);
    if (!value) return fail(value.error());
    // Any nonzero integer is true, such as 2 or -1; a REAL or TEXT flag fails inside int64.
    return *value != 0;
}

Result<std::optional<double>> Row::optional_float64(std::string_view column) const {
    auto at = present(column, SQLITE_FLOAT, "REAL");
    if (!at) return fail(at.error());
    if (!*at) return std::optional<double>{};
    return std::optional<double>(sqlite3_column_double(stmt_, **at));
}

Result<double> Row::float64(std::string_view column) const { return required(column, optional_float64(column)); }

Result<std::vector<unsigned char>> Row::blob(std::string_view column) const {
    auto at = present(column, SQLITE_BLOB, "BLOB");
    if (!at) return fail(at.error());
    // Blobs have no optional reader, so NULL always fails here.
    if (!*at) return fail(decode_error(column, "unexpected null; try decoding as an optional"));
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, **at));
    int size = sqlite3_column_bytes(stmt_, **at);
    return std::vector<unsigned char>(data, data + size);
}

// ---- Connection ----

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path, OpenFlags flags) {
    std::string name = path.native();
    // An embedded NUL would cut the name short at c_str and open a different path, so such a name
    // is refused.
    if (name.find('\0') != std::string::npos) {
        return fail(engine_error(SQLITE_CANTOPEN, "unable to open database file"));
    }
    // Only a name starting with "file:" could be taken for a URI where URI names are enabled globally.
    if (name.rfind("file:", 0) == 0) name = "./" + name;
    // With NOMUTEX, a connection must not be used from two threads at once; the pool lends each
    // connection to one borrower at a time.
    int mode = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (flags.create ? SQLITE_OPEN_CREATE : 0);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, mode, nullptr);
    if (rc != SQLITE_OK) {
        AppError error = last_error(db);
        // SQLite can return a handle even when opening fails, and that handle must still be
        // closed.
        sqlite3_close_v2(db);
        return fail(std::move(error));
    }
    // Extended codes make last_error report the detailed result code instead of the primary one.
    sqlite3_extended_result_codes(db, 1);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() { sqlite3_close_v2(db_); }

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return fail(last_error(db_));
    }
    // Text made only of comments or white space prepares to no statement with SQLITE_OK, and that
    // case is reported as misuse.
    if (!stmt) return fail(engine_error(SQLITE_MISUSE, "empty statement"));
    return Statement(db_, stmt);
}

Result<void> Connection::execute_script(const std::string& sql) {
    char* message = nullptr;
    // sqlite3_exec runs every statement in the text, whereas prepare compiles only the first.
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message is copied into text before sqlite3_free releases it.
        std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return fail(engine_error(sqlite3_extended_errcode(db_), text));
    }
    return {};
}

Result<int64_t> Connection::execute(std::string_view sql, const Params& params) {
    auto stmt = prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(params); !bound) return fail(bound.error());
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) break;
    }
    // This is the count of rows changed by the most recent INSERT, UPDATE or DELETE on this
    // connection; any other statement leaves the earlier count in place.
    return static_cast<int64_t>(sqlite3_changes64(db_));
}

Result<void> Connection::set_busy_timeout_ms(int ms) {
    if (sqlite3_busy_timeout(db_, ms) != SQLITE_OK) return fail(last_error(db_));
    return {};
}

bool Connection::ping() {
    auto stmt = prepare("SELECT 1");
    if (!stmt) return false;
    auto row = stmt->step();
    // True only when SELECT 1 returns a row, so a prepare or step error counts as a dead
    // connection.
    return row && *row;
}

}  // namespace norvex::sqlite
