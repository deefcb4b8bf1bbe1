#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace pk10 {

// One libpq connection, reconnected on demand. Not thread-safe: each user holds its own or
// guards it.
class PgConnection {
public:
    explicit PgConnection(std::string uri);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects when not connected (or after the server dropped the connection); false with a
    // message when that fails.
    bool ensure(std::string& error);
    bool connected() const;
    void close();

    // A query's result: the rows as text (NULL read as ""), the affected row count.
    struct Result {
        bool ok = false;
        std::vector<std::vector<std::string>> rows;
        long affected = 0;
        std::string error;
    };
    // Runs `sql` with text parameters ($1, $2, ...); one reconnection and retry when the
    // connection was lost before the query and `retry` allows it.
    Result exec(const std::string& sql, std::initializer_list<std::string> params = {},
                bool retry = true);
    Result exec(const std::string& sql, const std::vector<std::string>& params, bool retry);

    pg_conn* raw() const { return conn_; }

private:
    std::string uri_;
    pg_conn* conn_ = nullptr;
};

}  // namespace pk10
