#pragma once
// What the write-side tests share: settings and a log file in a temporary
// folder, and databases in the client's layout written with plain SQL.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "core/conf.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/skype_database.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse::test {

class WriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        settings.emplace(dir.path());
        log::add_file_handler(dir / "test.log");
    }
    void TearDown() override {
        log::remove_handlers();
        settings.reset();
    }

    /// A database file with every client table (or the given schema), then sql.
    std::filesystem::path make_file(const std::string& name, const std::string& sql = "",
                                    const std::string& schema = "") {
        auto path = dir / name;
        Connection c(path, Connection::Mode::Create);
        Transaction transaction(c);
        if (schema.empty()) {
            for (const auto& [table, create] : create_statements()) c.exec(std::string(create));
        } else {
            c.exec(schema);
        }
        if (!sql.empty()) c.exec(sql);
        transaction.commit();
        return path;
    }
    std::unique_ptr<SkypeDatabase> make_db(const std::string& name, const std::string& sql = "",
                                           const std::string& schema = "") {
        return std::make_unique<SkypeDatabase>(make_file(name, sql, schema));
    }

    /// The first column of the first row of a query run on a fresh connection
    /// to the file, so that only committed data is seen.
    static Value query_value(const std::filesystem::path& path, const std::string& sql) {
        Connection c(path, Connection::Mode::ReadOnly);
        auto row = c.execute(sql).next();
        return row && row->size() ? row->values()[0] : Value();
    }
    static std::vector<Row> query_rows(const std::filesystem::path& path, const std::string& sql) {
        Connection c(path, Connection::Mode::ReadOnly);
        return c.execute(sql).fetch_all();
    }

    std::string log_text() {
        log::flush();
        return read_file(dir / "test.log");
    }

    TempDir dir;
    std::optional<test::IsolatedSettings> settings;
};

}  // namespace parlaverse::test
