/*
 * Wraps one libpq connection that is opened lazily and reopened after the server drops it.
 * ensure() connects with short timeouts and silences notices. exec() calls ensure(), runs the
 * statement with text parameters, and copies every row into a Result as strings before clearing
 * the libpq result, so nothing libpq owns outlives the call. A failure on a live connection is
 * returned at once, while a lost connection is closed so that the next attempt, or the next call,
 * reconnects.
 */
#include "server/store/pg_connection.h"

#include <libpq-fe.h>

namespace pk10 {
namespace {

// Strips the trailing newlines and spaces that libpq puts on its messages; a null message becomes
// empty text.
std::string trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// libpq reports notices on stderr unless told otherwise; the service has no use for them.
void ignoreNotice(void*, const char*) {}

}  // namespace

PgConnection::PgConnection(std::string uri) : uri_(std::move(uri)) {}

PgConnection::~PgConnection() {
    close();
}

void PgConnection::close() {
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
}

bool PgConnection::connected() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

bool PgConnection::ensure(std::string& error) {
    if (connected()) {
        return true;
    }
    // A handle left in a failed state is finished first, so replacing it does not leak it.
    close();
    // These bound a connection attempt and notice a dead server within seconds; settings in
    // the URI (expanded from dbname, which comes last) win over them.
    const char* const keywords[] = {"connect_timeout",  "keepalives_idle", "keepalives_interval",
                                    "keepalives_count", "dbname",          nullptr};
    const char* const values[] = {"5", "5", "2", "3", uri_.c_str(), nullptr};
    conn_ = PQconnectdbParams(keywords, values, 1);
    // PQconnectdbParams gives null only when it cannot allocate the connection object, hence the
    // out-of-memory message for that case.
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        error = "cannot connect to PostgreSQL: " +
                (conn_ ? trimmed(PQerrorMessage(conn_)) : std::string("out of memory"));
        close();
        return false;
    }
    PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
    return true;
}

PgConnection::Result PgConnection::exec(const std::string& sql,
                                        std::initializer_list<std::string> params, bool retry) {
    return exec(sql, std::vector<std::string>(params), retry);
}

PgConnection::Result PgConnection::exec(const std::string& sql,
                                        const std::vector<std::string>& params, bool retry) {
    Result result;
    // With retry, two attempts run; if ensure() fails on the first, the loop just moves on, and
    // its message stays in result.error if the second attempt also fails.
    for (int attempt = 0; attempt < (retry ? 2 : 1); ++attempt) {
        if (!ensure(result.error)) {
            continue;
        }
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const std::string& param : params) {
            values.push_back(param.c_str());
        }
        // Without parameters a text may hold several statements (the schema steps).
        PGresult* res = values.empty()
                            ? PQexec(conn_, sql.c_str())
                            : PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()),
                                           nullptr, values.data(), nullptr, nullptr, 0);
        // A null result is treated as a fatal error, so the message is then taken from the
        // connection instead.
        const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            result.ok = true;
            result.error.clear();
            const int rows = PQntuples(res);
            const int columns = PQnfields(res);
            result.rows.resize(static_cast<std::size_t>(rows));
            for (int row = 0; row < rows; ++row) {
                auto& out = result.rows[static_cast<std::size_t>(row)];
                out.reserve(static_cast<std::size_t>(columns));
                for (int column = 0; column < columns; ++column) {
                    // The length is passed so that values holding zero bytes are copied whole;
                    // libpq gives an empty string for a NULL column.
                    out.emplace_back(PQgetvalue(res, row, column),
                                     static_cast<std::size_t>(PQgetlength(res, row, column)));
                }
            }
            const char* affected = PQcmdTuples(res);
            // PQcmdTuples is empty for commands without a row count, such as BEGIN, which gives 0
            // here.
            result.affected = affected && *affected ? std::strtol(affected, nullptr, 10) : 0;
            PQclear(res);
            return result;
        }
        result.error = trimmed(res ? PQresultErrorMessage(res) : PQerrorMessage(conn_));
        PQclear(res);
        // A query refused by a live server is not retried; a lost connection is.
        if (PQstatus(conn_) == CONNECTION_OK) {
            return result;
        }
        // Closing the dead connection makes the next attempt's ensure() open a fresh one.
        close();
    }
    return result;
}

}  // namespace pk10
