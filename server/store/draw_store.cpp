/*
 * Picks the backend from the location text: a PostgreSQL URI prefix opens a PgDrawStore, and any
 * other text is taken as a SQLite file path.
 */
#include "server/store/draw_store.h"

#include "server/store/pg_draw_store.h"
#include "server/store/sqlite_draw_store.h"

namespace pk10 {

bool DrawStore::isPostgresUri(const std::string& where) {
    // rfind with start position 0 can only match at the beginning, so each test is a
    // case-sensitive prefix check.
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::unique_ptr<DrawStore> DrawStore::open(const std::string& where, std::string& error) {
    if (isPostgresUri(where)) {
        return PgDrawStore::open(where, error);
    }
    return SqliteDrawStore::open(where, error);
}

}  // namespace pk10
