/*
 * Shares databases by file name: a load returns the object already registered or opens and
 * registers a new one, and consumers then keep it there. The release that leaves a database
 * without consumers closes it and drops it from the map, so a later load opens the file afresh. A
 * page counts as one consumer, registered under the address of the state itself. Menu updates and
 * syncs of new databases are merely recorded in public members for a test to read.
 */
#pragma once
// A window state for the tests of the application window's panels: a real
// registry of open databases (SkypeDatabase objects on real files, closed
// when their last consumer lets go), pages as names only, and the running
// imports.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/skype_database.h"
#include "gui/app/window_state.h"
#include "live/archive_thread.h"

namespace parlaverse::gui::test {

class TestWindowState : public WindowState {
public:
    explicit TestWindowState(wxWindow* page = nullptr) : m_page(page) {}
    // Imports are told to stop first, while the databases are still open.
    ~TestWindowState() override {
        for (auto& [filename, worker] : imports) worker->stop(false);
        for (auto& [filename, db] : databases) db->close();
    }

    // The map is written after the constructor succeeds, so a file that fails to open gives null
    // and leaves no entry. A loaded database has no consumer yet.
    std::shared_ptr<SkypeDatabase> load_database(const std::string& filename) override {
        if (auto db = find_database(filename)) return db;
        try {
            auto db = std::make_shared<SkypeDatabase>(filename);
            databases[filename] = db;
            return db;
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    // The insert succeeds for a new name alone, so loading a page twice registers one consumer,
    // which one close releases. With the default null page, a null result does not tell failure
    // from success.
    wxWindow* load_database_page(const std::string& filename) override {
        auto db = load_database(filename);
        if (!db) return nullptr;
        if (pages.insert(filename).second) add_consumer(db, this);
        return m_page;
    }
    std::shared_ptr<SkypeDatabase> find_database(const std::string& filename) const override {
        auto it = databases.find(filename);
        return it == databases.end() ? nullptr : it->second;
    }
    void add_consumer(const std::shared_ptr<SkypeDatabase>& db, const void* consumer) override {
        databases[db->filename()] = db;
        db->register_consumer(consumer);
    }
    void release_consumer(const std::string& filename, const void* consumer) override {
        auto db = find_database(filename);
        if (!db) return;
        db->unregister_consumer(consumer);
        // The local pointer keeps the object alive while its map entry is erased.
        if (!db->has_consumers()) {
            db->close();
            databases.erase(filename);
        }
    }
    bool has_page(const std::string& filename) const override { return pages.contains(filename); }
    bool is_importing(const std::string& filename) const override { return imports.contains(filename); }
    void add_import(const std::string& filename, std::shared_ptr<live::SkypeArchiveThread> worker) override {
        imports[filename] = std::move(worker);
    }
    void remove_import(const std::string& filename) override { imports.erase(filename); }
    void update_recent_menu() override { ++recent_menu_updates; }
    void sync_new_database(const std::string& filename, const std::string& password) override {
        synced_new.emplace_back(filename, password);
    }
    const std::vector<std::string>& memory_images() const override { return m_images; }

    /// Closes the page of the file as the window's tab close does.
    void close_page(const std::string& filename) {
        if (pages.erase(filename)) release_consumer(filename, this);
    }

    std::map<std::string, std::shared_ptr<SkypeDatabase>> databases;
    std::set<std::string> pages;
    std::vector<std::pair<std::string, std::string>> synced_new;  // file, password
    std::map<std::string, std::shared_ptr<live::SkypeArchiveThread>> imports;
    int recent_menu_updates = 0;

private:
    wxWindow* m_page;
    std::vector<std::string> m_images;
};

}  // namespace parlaverse::gui::test
