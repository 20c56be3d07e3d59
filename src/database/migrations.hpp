#pragma once
// The schema migrations compiled into the program and their bookkeeping table.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "database/sqlite.hpp"
#include "utils/error.hpp"

namespace norvex {

struct EmbeddedMigration {
    int64_t version;
    std::string_view description;
    std::string_view sql;  // the exact bytes of the migration file
};

// Generated at build time from migrations/*.sql, in ascending version order.
std::span<const EmbeddedMigration> embedded_migrations();

using Sha384 = std::array<unsigned char, 48>;
Sha384 sha384(std::string_view bytes);

inline constexpr std::string_view kMigrationsTable = "_schema_migrations";

// Brings the schema up to date on one connection. Every failure is `AppError::Other` naming the version
// concerned; a migration whose SQL fails is rolled back and leaves no bookkeeping row.
Result<void> apply_migrations(sqlite::Connection& conn, std::span<const EmbeddedMigration> migrations);

}  // namespace norvex
