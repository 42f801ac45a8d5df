#pragma once

// select_sidecar and upsert_sidecar for an operation that reads and writes
// many rows on one connection (the index of a whole mods folder): each
// statement is prepared once, on its first use, and reset after each row, so
// it holds no read open between rows. The connection must outlive this.

#include <optional>
#include <string_view>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "base/result.h"
#include "model/sidecar_records.h"
#include "storage/sidecar_index.h"
#include "storage/sidecar_store.h"

namespace korvel::storage {

class SidecarRowStatements {
public:
    explicit SidecarRowStatements(SQLite::Database& db)
        : m_db(db)
        , m_index(db)
    {
    }
    Result<SidecarRow> select(std::string_view key);
    Result<void> upsert(std::string_view key, model::SidecarModMetadata const& record);
    // As upsert; the record's entries go once its text and claims are made.
    Result<void> upsert_letting_go_entries(std::string_view key, model::SidecarModMetadata& record);

private:
    Result<void> write(std::string_view key, model::SidecarModMetadata const& record,
        std::vector<model::SidecarInstalledFile>* let_go);

    SQLite::Database& m_db;
    std::optional<SQLite::Statement> m_select;
    std::optional<SQLite::Statement> m_upsert;
    SelfIndexedRows m_index;
};

}
