// The store of shared files kept in a folder beside the database and
// indexed in its "_shared_files_" table.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/conf.h"
#include "core/dates.h"
#include "core/error.h"
#include "core/log.h"
#include "core/media.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "core/util.h"
#include "db/write_support.h"
#include "identifiers/identifiers.h"

namespace fs = std::filesystem;

namespace parlaverse {

namespace {

// The settings template filled the way its "%(filename)s" form reads; absent
// when it holds any other placeholder.
std::optional<std::string> fill_template(const std::string& text, const std::string& filename) {
    // With filename "x.db", "a%%b_%(filename)s" becomes "a%b_x.db". A "%" before anything else, or
    // alone at the end, gives nullopt, and default_share_path then uses the setting's text
    // unfilled.
    static const std::string FIELD = "%(filename)s";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
        } else if (text.compare(i, 2, "%%") == 0) {
            out += '%';
            ++i;
        } else if (text.compare(i, FIELD.size(), FIELD) == 0) {
            out += filename;
            // One less than the field's length, because the loop's own ++i steps over the last
            // character.
            i += FIELD.size() - 1;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The path without "." and ".." steps and without a trailing separator.
fs::path normal(const fs::path& path) {
    // "/data/x/../store/" becomes "/data/store/" and then "/data/store", so two spellings of one
    // folder compare equal. The root has no file name either and is kept as it is.
    fs::path result = path.lexically_normal();
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path())
        result = result.parent_path();
    return result;
}

// Whether path lies strictly below folder (both already resolved).
bool is_below(const fs::path& path, const fs::path& folder) {
    // Compares step by step and not as text, so "/a/bc" is not below "/a/b" although the string
    // begins with it. The folder itself is not below itself, since p has then reached its end.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end();
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    // weakly_canonical follows the links in the part of the path that exists and treats the rest
    // lexically, so it also works for a file or folder not yet made. On an error the path is just
    // tidied by its text.
    fs::path result = fs::weakly_canonical(path, ec);
    return ec ? normal(path) : normal(result);
}

bool is_regular(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link and not at its target, so a link to a regular file gives
    // false, as does a missing path. Code that overwrites, moves or deletes a stored file relies
    // on this.
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool is_nonempty_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && !fs::is_empty(path, ec);
}

// Moves a file, copying it when the target lies on another file system.
void move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        // With copy_options::none an existing target makes the copy throw. The source is removed
        // after the copy has succeeded, so a failed copy leaves the original in its place.
        fs::copy_file(from, to, fs::copy_options::none);
        fs::remove(from);
        return;
    }
    if (ec) throw fs::filesystem_error("rename", from, to, ec);
}

// Writes the bytes into a new file beside target and renames it over
// target, so that target is either whole and new or untouched.
void write_atomically(const fs::path& target, const std::string& content) {
    // The temporary file sits in the target's own folder so that the rename stays on one file
    // system, where it can replace the target in one step.
    fs::path temp = unique_path(target.parent_path() / ".storing.partial");
    try {
        {
            // The inner block closes the stream before the rename. The flush comes before the last
            // check so that a write error held back by buffering is seen while the target is still
            // untouched.
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out) throw OsError(errno, "could not create " + temp.string() + ": " + std::strerror(errno));
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            out.flush();
            if (!out) throw OsError(errno, "could not write " + temp.string() + ": " + std::strerror(errno));
        }
        fs::rename(temp, target);
    } catch (...) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
}

}  // namespace

// A template of "%(filename)s files" and the database "/data/main.db" give "/data/main.db files".
// A relative result is placed in the database's folder and not in the working directory.
fs::path SkypeDatabase::default_share_path(const std::string& filename) {
    std::string text = conf::get_string("ShareDirectoryTemplate");
    fs::path folder = fill_template(text, filename).value_or(text);
    if (folder.is_relative()) folder = fs::path(filename).parent_path() / folder;
    return normal(folder);
}

fs::path SkypeDatabase::template_share_path() const { return default_share_path(m_filename); }

// The "ShareDirectory" option wins over the template unless it is absent, null or empty. A
// relative option is read from the database's folder, which matches the short form that
// rename_share_path stores, so it still holds when database and folder move together.
fs::path SkypeDatabase::get_share_path() {
    auto option = get_internal_option("ShareDirectory");
    if (!option || option->is_null() || option->text().empty()) return template_share_path();
    fs::path folder = option->text();
    if (folder.is_relative()) folder = fs::path(m_filename).parent_path() / folder;
    return normal(folder);
}

// Turns a row's "filepath" into a full path, or gives nullopt when it would leave the share
// folder. The file need not exist, so callers test for it themselves. With a null warn_action the
// refusal is silent, as get_shared_files_count wants for its plain count.
std::optional<fs::path> SkypeDatabase::shared_path_inside(const Row& row, const fs::path& share,
                                                          const char* warn_action) {
    std::string filepath = row.get("filepath").text();
    fs::path relative(filepath);
    // An empty name would mean the folder itself, and an absolute one would replace share in the
    // join below. has_root_name catches Windows forms such as "C:x", which count as relative but
    // name a drive.
    bool inside = !filepath.empty() && relative.is_relative() && !relative.has_root_name();
    fs::path path = normal(share / relative);
    // Lexically and after following links: a stored name may not climb out
    // with "..", nor through a link inside the folder that points elsewhere.
    if (inside) inside = is_below(path, normal(share)) && is_below(resolved(path), resolved(share));
    if (inside) return path;
    if (warn_action)
        log::warning("Refused {} shared file {} of message #{}: not inside the shared files folder {}.",
                     warn_action, quote_repr(filepath), row.get("msg_id").text(), share.string());
    return std::nullopt;
}

// Answers from m_shared_files first, so code that changes rows of "_shared_files_" must update or
// clear that map. Rows found are cached, while a message without a row is looked up again on the
// next call. The mutex is released during the query.
std::optional<Row> SkypeDatabase::get_shared_file(int64_t message_id) {
    if (!is_open()) return std::nullopt;
    {
        std::lock_guard lock(m_cache_mutex);
        auto it = m_shared_files.find(message_id);
        if (it != m_shared_files.end()) return it->second;
    }
    // Reading never changes the file: without the store's table there is no row.
    if (!get_table("_shared_files_")) return std::nullopt;
    auto cursor =
        execute("SELECT * FROM _shared_files_ WHERE msg_id = ?", std::vector<Value>{Value(message_id)});
    auto row = cursor ? cursor->next() : std::nullopt;
    if (row) {
        std::lock_guard lock(m_cache_mutex);
        m_shared_files.insert_or_assign(message_id, *row);
    }
    return row;
}

std::optional<fs::path> SkypeDatabase::get_shared_file_path(int64_t message_id) {
    auto row = get_shared_file(message_id);
    if (!row) return std::nullopt;
    return shared_path_inside(*row, get_share_path(), "reading");
}

// Gives nullopt when there is no row, no file inside the folder or a failed read, which is logged.
// An empty file gives an empty string, so test the optional and not the text's length.
std::optional<std::string> SkypeDatabase::get_shared_file_content(int64_t message_id) {
    auto path = get_shared_file_path(message_id);
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) return std::nullopt;
    try {
        std::ifstream in(*path, std::ios::binary);
        if (!in) throw Error("OSError", "could not open " + path->string() + ": " + std::strerror(errno));
        std::ostringstream bytes;
        // For an empty file this sets the fail bit on bytes and not on in, so the check below
        // reports real read errors alone.
        bytes << in.rdbuf();
        if (in.bad()) throw Error("OSError", "could not read " + path->string());
        return std::move(bytes).str();
    } catch (const std::exception& e) {
        log::exception(fmt::format("Error reading {}.", path->string()), e);
        return std::nullopt;
    }
}

// Builds the filter and appends its values to params, which must be bound with the returned text.
// Chats and contacts are joined by OR. With both lists empty the result is "", which selects each
// row of the table, so delete_shared_files called without a filter clears the store.
std::string SkypeDatabase::shared_files_where(const std::vector<ChatPtr>& chats,
                                              const std::vector<ContactPtr>& contacts,
                                              std::vector<Value>& params) const {
    std::vector<std::string> clauses;
    std::vector<std::string> identities;
    // For contacts bob and the account "me" and chat 7, params holds bob, me, 7 and the text is "
    // WHERE author = ? OR author IN (?) OR convo_id IN (?)". Bob lands in the first placeholder,
    // which does no harm because both test author and are joined by OR. The chat ids must still be
    // added after the contacts, since their column differs.
    for (const auto& c : contacts) {
        if (!c) continue;
        if (c->is_account) {
            if (!m_id) continue;
            params.emplace_back(*m_id);
            clauses.push_back("author = ?");
        } else {
            params.emplace_back(c->identity);
            identities.push_back("?");
        }
    }
    if (!identities.empty()) clauses.push_back("author IN (" + join(identities, ", ") + ")");
    std::vector<std::string> chat_ids;
    for (const auto& c : chats)
        if (c) {
            params.emplace_back(c->id);
            chat_ids.push_back("?");
        }
    if (!chat_ids.empty()) clauses.push_back("convo_id IN (" + join(chat_ids, ", ") + ")");
    if (chats.empty() && contacts.empty()) return "";
    // Given only entries that select nothing (no account name): no row.
    if (clauses.empty()) return " WHERE 0";
    return " WHERE " + join(clauses, " OR ");
}

// Counts files that are present on disk, not rows: a row whose file is gone or lies outside the
// folder adds nothing. No contacts means files by anyone.
int64_t SkypeDatabase::get_shared_files_count(const std::vector<ContactPtr>& contacts) {
    if (!is_open() || !get_table("_shared_files_")) return 0;
    fs::path share = get_share_path();
    if (!is_nonempty_folder(share)) return 0;
    std::vector<Value> params;
    std::string sql = "SELECT * FROM _shared_files_" + shared_files_where({}, contacts, params);
    int64_t count = 0;
    if (auto cursor = execute(sql, params))
        while (auto row = cursor->next())
            if (auto path = shared_path_inside(*row, share, nullptr)) {
                std::error_code ec;
                if (fs::is_regular_file(*path, ec)) ++count;
            }
    return count;
}

namespace {

// The name a message's file is stored under, before it is made unique: the
// message's local time, author and the file's name.
std::string stored_name(const Row& message, int64_t message_id, const std::string& content,
                        const ShareMetadata& metadata) {
    std::string base = metadata.filename;
    // A file without a name takes the message id and the type found from its content, so message
    // 42 with type png gives "42.png".
    if (base.empty()) base = std::to_string(message_id) + "." + get_file_type(content, metadata.category);
    // safe_filename gets the whole joined name, because author and file name both come from
    // message data and may hold characters that a file name cannot.
    return safe_filename(format_local(message.get("timestamp").integer(), "%Y%m%d_%H%M%S") + "_" +
                         message.get("author").text() + "_" + base);
}

// The columns of a store row as written, in one header that every row shares.
const std::shared_ptr<const RowHeader>& stored_header() {
    // stored_row pushes its values in exactly this order and SharedFileWriter binds by it, so a
    // column added here needs its value at the same place there. "filename" is the name the
    // sender's metadata gives, "filepath" the name used on disk. The id is left out because the
    // database assigns it.
    static const auto header = std::make_shared<const RowHeader>(std::vector<std::string>{
        "msg_id", "convo_id", "author", "filesize", "filename", "filepath", "url", "docid", "category", "mimetype"});
    return header;
}

// The store row of a message's file written at target.
Row stored_row(const Row& message, int64_t message_id, const std::string& content,
               const ShareMetadata& metadata, const fs::path& target) {
    // Empty text is stored as null for url, docid, category and mimetype, whereas filename goes in
    // as it is, even when empty.
    auto text = [](const std::string& v) { return v.empty() ? Value() : Value(v); };
    // Just the last step of the path is kept, relative to the share folder. The target must be the
    // path write_shared_file returned, since the name may have changed to make it unique.
    std::string filepath = target.filename().string();
    std::string docid = metadata.docid;
    // A docid given in the metadata is kept; otherwise it is taken from the url where one can be
    // found.
    if (docid.empty() && !metadata.url.empty())
        docid = identifiers::get_content_id(metadata.url).value_or("");
    std::string mimetype = metadata.mimetype;
    if (mimetype.empty()) mimetype = get_mime_type(content, metadata.category, filepath).value_or("");
    std::vector<Value> values;
    values.reserve(stored_header()->size());
    values.emplace_back(message_id);
    values.push_back(message.get("convo_id"));
    values.emplace_back(message.get("author").text());
    values.emplace_back(static_cast<int64_t>(content.size()));
    values.emplace_back(metadata.filename);
    values.emplace_back(std::move(filepath));
    values.push_back(text(metadata.url));
    values.push_back(text(docid));
    values.push_back(text(metadata.category));
    values.push_back(text(mimetype));
    return Row(stored_header(), std::move(values));
}

// Writes a shared file's bytes at target, in place when it replaces the
// message's own earlier file, else under the first free name beside it, and
// logs it; the path written, or nothing when the write failed (logged).
std::optional<fs::path> write_shared_file(fs::path target, const std::string& content, int64_t message_id,
                                          bool make_folder, bool in_place) {
    // target is a copy because write_unique_file may settle on another name, and both the log line
    // and the caller need the name really used.
    try {
        if (make_folder) fs::create_directories(target.parent_path());
        if (in_place)
            write_atomically(target, content);
        else
            target = write_unique_file(target, content);
    } catch (const std::exception& e) {
        // A file that cannot be written is logged and left out; a disk that
        // takes nothing more fails the whole operation.
        if (is_storage_failure(e)) throw;
        log::exception(fmt::format("Failed to store local shared file {}.", target.string()), e);
        return std::nullopt;
    }
    log::info("Storing local shared file {} for message #{}.", target.string(), message_id);
    return target;
}

}  // namespace

// Stores or replaces the file of one message and returns the id of its row, or nullopt when the
// database is closed or the file could not be written. The new file is written first, then the
// row, and the earlier file is removed last, so up to the commit the old row still has its file.
// m_write_mutex is held throughout, so the prior row cannot be changed by another holder in
// between.
std::optional<int64_t> SkypeDatabase::store_shared_file(const Row& message, const std::string& content,
                                                        const ShareMetadata& metadata) {
    if (!is_open()) return std::nullopt;
    std::unique_lock write_lock(m_write_mutex);
    ensure_internal_schema();
    int64_t message_id = message.get("id").integer();
    auto prior = get_shared_file(message_id);

    fs::path share = get_share_path();
    fs::path target = share / stored_name(message, message_id, content, metadata);
    std::optional<fs::path> old_path;
    if (prior) {
        old_path = shared_path_inside(*prior, share, "overwriting");
        // An earlier path that is missing, a folder or a link is forgotten, so it is neither
        // overwritten nor removed below.
        if (old_path && !is_regular(*old_path)) old_path.reset();
    }
    // The message's own earlier file under the same name is replaced in
    // place; any other name is made unique, the file created there
    // exclusively, so no half file ever stands under a name in use.
    bool in_place = old_path && *old_path == normal(target);
    auto written = write_shared_file(target, content, message_id, true, in_place);
    if (!written) return std::nullopt;
    target = *written;

    Row row = stored_row(message, message_id, content, metadata, target);
    int64_t id = 0;
    try {
        WriteScope scope(*this);
        if (prior) {
            id = prior->get("id").integer();
            update_row("_shared_files_", row, *prior, std::nullopt, false);
        } else {
            id = insert_row("_shared_files_", row, false).value_or(0);
        }
        scope.commit();
    } catch (...) {
        // The row still names the earlier file, which is kept; the new one goes.
        std::error_code ec;
        // A file replaced in place stays, because the kept row still names that path.
        if (!in_place) fs::remove(target, ec);
        throw;
    }
    if (old_path && !in_place) {
        std::error_code ec;
        fs::remove(*old_path, ec);  // a file left behind is only clutter
    }
    row.set("id", Value(id));
    // The row is read back so that the cache holds what a later SELECT would give, with the
    // table's own columns and id. Should the read find nothing, the row built here, with its id
    // set, is cached.
    if (auto stored = execute("SELECT * FROM _shared_files_ WHERE id = ?", std::vector<Value>{Value(id)}))
        if (auto read = stored->next()) row = std::move(*read);
    std::lock_guard lock(m_cache_mutex);
    m_shared_files.insert_or_assign(message_id, row);
    return id;
}

// What the writer keeps between calls so that each file costs one prepared insert. db is a
// reference, so the database must outlive the writer. insert stays empty when the database was
// closed at construction, and store then returns nullopt.
struct SkypeDatabase::SharedFileWriter::State {
    explicit State(SkypeDatabase& database) : db(database) {}
    SkypeDatabase& db;
    fs::path share;
    bool folder_made = false;
    std::optional<write::RowInserter> insert;
};

// The tables must exist before get_table_columns is asked about them. The share folder is read
// once here, so a later change of the option is not followed by this writer.
SkypeDatabase::SharedFileWriter::SharedFileWriter(SkypeDatabase& db) : m_state(std::make_unique<State>(db)) {
    if (!db.is_open()) return;
    db.ensure_internal_schema();
    m_state->share = db.get_share_path();
    // The columns of the rows store_shared_file inserts, every one bound.
    m_state->insert.emplace(db.m_connection, format_sql_name("_shared_files_"), stored_header()->names(),
                            db.get_table_columns("_shared_files_"), false);
}

// Defined here, where State is complete, because the unique_ptr must be able to delete it.
SkypeDatabase::SharedFileWriter::~SharedFileWriter() = default;

// The quick way to add many files: unlike store_shared_file it looks for no earlier row, opens no
// WriteScope and leaves m_shared_files alone. It suits messages that have no stored file yet, as
// each call inserts a new row.
std::optional<int64_t> SkypeDatabase::SharedFileWriter::store(const Row& message, const std::string& content,
                                                              const ShareMetadata& metadata) {
    State& s = *m_state;
    if (!s.insert || !s.db.is_open()) return std::nullopt;
    int64_t message_id = message.get("id").integer();
    auto written = write_shared_file(s.share / stored_name(message, message_id, content, metadata), content,
                                     message_id, !s.folder_made, false);
    if (!written) return std::nullopt;
    // Set after a successful write, so a failed first attempt tries to make the folder again next
    // time.
    s.folder_made = true;
    const fs::path& target = *written;
    Row row = stored_row(message, message_id, content, metadata, target);
    try {
        // The pointers refer to values inside row, which must live until the insert is done. Their
        // number and order follow stored_header(), the same list the inserter was built with.
        std::vector<const Value*> values;
        for (const auto& value : row.values()) values.push_back(&value);
        return s.insert->insert(values);
    } catch (...) {
        std::error_code ec;
        fs::remove(target, ec);
        throw;
    }
}

// Returns the number of rows deleted, which can exceed the number of files removed: a row goes
// even when its file is missing, refused or cannot be deleted. Empty lists select the whole store.
int64_t SkypeDatabase::delete_shared_files(const std::vector<ChatPtr>& chats,
                                           const std::vector<ContactPtr>& contacts) {
    if (!is_open() || !get_table("_shared_files_")) return 0;
    WriteScope scope(*this);
    fs::path share = get_share_path();
    std::vector<Value> params;
    std::string where = shared_files_where(chats, contacts, params);
    int64_t files = 0;
    if (is_nonempty_folder(share)) {
        // The files go before the rows because the rows hold their paths. fetch_all ends the
        // reading before any file is touched.
        std::vector<Row> rows;
        if (auto cursor = execute("SELECT * FROM _shared_files_" + where, params)) rows = cursor->fetch_all();
        for (const auto& row : rows) {
            auto path = shared_path_inside(row, share, "deleting");
            // Only regular files: never a folder, never what a link points to.
            if (!path || !is_regular(*path)) continue;
            std::error_code ec;
            // remove returns false without an error when the file is already gone, which needs no
            // message.
            if (fs::remove(*path, ec)) {
                ++files;
            } else if (ec) {
                log::error("Error deleting {}: {}", path->string(), ec.message());
            }
        }
    }
    execute(
        "DELETE FROM _shared_files_ WHERE id IN (SELECT _shared_files_.id FROM _shared_files_" + where + ")",
        params)
        ->run();
    // changes() tells of the latest statement, so it must be read before another write runs on
    // this connection.
    int64_t count = m_connection.changes();
    scope.commit();
    {
        std::lock_guard lock(m_cache_mutex);
        // The filter may match any message, so the whole map is cleared. Otherwise get_shared_file
        // would go on returning deleted rows.
        m_shared_files.clear();
        m_table_rows.erase("_shared_files_");
        m_table_objects.erase("_shared_files_");
    }
    if (files) log::info("Deleted {} from disk.", plural("shared file", files));
    std::error_code ec;
    // The folder goes just when nothing is left in it; files that no row names, or that could not
    // be deleted, keep it.
    if (fs::is_directory(share, ec) && fs::is_empty(share, ec)) {
        if (fs::remove(share, ec))
            log::info("Deleted empty shared files folder {}.", share.string());
        else if (ec)
            log::error("Error deleting {}: {}", share.string(), ec.message());
    }
    return count;
}

// Moves the file of each row and stops with false at the first one that fails. Call it inside a
// WriteScope: moved then lets the caller carry the files back, while the changed rows are left
// uncommitted. Rows without a regular file inside the folder are skipped and stay as they are.
bool SkypeDatabase::move_shared_files(const fs::path& from, const fs::path& to,
                                      std::vector<std::pair<fs::path, fs::path>>& moved) {
    std::vector<Row> rows;
    // The rows are fetched in full first, because the loop updates the same table.
    if (auto cursor = execute("SELECT * FROM _shared_files_")) rows = cursor->fetch_all();
    for (const auto& row : rows) {
        auto path = shared_path_inside(row, from, "moving");
        if (!path || !is_regular(*path)) continue;
        fs::path target = unique_path(to / path->filename());
        try {
            move_file(*path, target);
        } catch (const std::exception& e) {
            log::error("Error renaming {} to {}: {}", path->string(), target.string(), e.what());
            return false;
        }
        // Recorded before the row is updated, so that if update_row throws the caller still knows
        // to move this file back.
        moved.emplace_back(*path, target);
        std::string name = target.filename().string();
        // The name differs when unique_path had to avoid a file in the new folder, or when the row
        // held a subfolder: "sub/a.png" is moved to "a.png". An unchanged name needs no write,
        // since rows are relative to the folder.
        if (name != row.get("filepath").text()) {
            Row changed = row;
            changed.set("filepath", Value(name));
            update_row("_shared_files_", changed, row, std::nullopt, false);
        }
    }
    return true;
}

// Points the store at another folder, or back at the template when folder is absent or empty, and
// takes the files along. A missing current folder changes just the option; a free target gets the
// whole folder by rename; an existing target, or one on another file system, gets the files one by
// one. Failures to move are logged and end the call with the old setting kept, while errors from
// the database are thrown after the files are moved back.
void SkypeDatabase::rename_share_path(const std::optional<fs::path>& folder) {
    if (!is_open()) return;
    std::unique_lock write_lock(m_write_mutex);
    ensure_internal_schema();
    fs::path base = fs::path(m_filename).parent_path();
    bool given = folder && !folder->empty();
    fs::path target =
        given ? normal(folder->is_relative() ? base / *folder : *folder) : template_share_path();
    fs::path current = get_share_path();
    // Resolving both catches one folder reached through a link, where moving files would mean
    // moving them onto themselves.
    if (target == current || resolved(target) == resolved(current)) return;

    std::error_code ec;
    bool current_exists = fs::is_directory(current, ec);
    // symlink_status counts a link that leads nowhere as existing, so it is not renamed over. The
    // folder test further down then refuses it.
    bool target_exists = fs::exists(fs::symlink_status(target, ec));
    bool move_files = current_exists && target_exists;
    bool renamed = false, created = false;
    if (current_exists && !target_exists) {
        log::info("Renaming shared files folder {} to {}.", current.string(), target.string());
        try {
            fs::create_directories(target.parent_path());
            std::error_code rename_error;
            fs::rename(current, target, rename_error);
            if (rename_error == std::errc::cross_device_link) {
                // A folder cannot be renamed across file systems, so an empty one is made and
                // filled file by file. created lets undo remove it again.
                created = fs::create_directory(target);
                move_files = true;
            } else if (rename_error) {
                throw fs::filesystem_error("rename", current, target, rename_error);
            } else {
                renamed = true;
            }
        } catch (const std::exception& e) {
            log::exception(
                fmt::format("Error renaming shared files path {} to {}.", current.string(), target.string()),
                e);
            return;
        }
    }
    if (move_files && !fs::is_directory(target, ec)) {
        log::error("Error renaming shared files path {} to {}: not a folder.", current.string(),
                   target.string());
        return;
    }

    // Files go back where the rows and the option still look for them when
    // any step fails.
    std::vector<std::pair<fs::path, fs::path>> moved;
    auto undo = [&] {
        std::error_code undo_error;
        if (renamed) {
            fs::rename(target, current, undo_error);
            if (undo_error)
                log::error("Error renaming {} to {}: {}", target.string(), current.string(),
                           undo_error.message());
        }
        // After a whole-folder rename this list is empty, because move_files is then false.
        // Otherwise the files return in reverse order, and one that fails does not stop the rest.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            try {
                move_file(it->second, it->first);
            } catch (const std::exception& e) {
                log::error("Error renaming {} to {}: {}", it->second.string(), it->first.string(), e.what());
            }
        }
        // remove refuses a folder that is not empty, so a file that could not be moved back is not
        // lost with it.
        if (created) fs::remove(target, undo_error);
    };
    try {
        // Changed rows and the new option share this scope and are committed together, so the
        // rows' names and the folder they are relative to cannot come apart.
        WriteScope scope(*this);
        if (move_files) {
            log::info("Moving shared files folder from {} to {}.", current.string(), target.string());
            if (!move_shared_files(current, target, moved)) {
                // move_shared_files has already logged the reason. Leaving without commit drops
                // the row changes, so the files must return to match them.
                undo();
                return;
            }
        }
        // Left empty when no folder was given, which makes set_internal_option delete the option
        // so that get_share_path falls back to the template.
        std::optional<Value> value;
        if (given) {
            fs::path relative = target.lexically_relative(base);
            // With the database in "/data", "/data/pics" is stored as "pics". "/other" would be
            // "../other" and is stored in full, as is the database's own folder, whose relative
            // form is ".".
            bool inside = !relative.empty() && *relative.begin() != ".." && relative != ".";
            value = Value((inside ? relative : target).string());
        }
        set_internal_option("ShareDirectory", value);
        scope.commit();
    } catch (...) {
        undo();
        throw;
    }
    {
        std::lock_guard lock(m_cache_mutex);
        // Cached rows may still hold file names from before the move.
        m_shared_files.clear();
    }
    // After a whole rename the old folder no longer exists and this does nothing. After a move
    // file by file it is removed if empty, so files that no row names stay where they are.
    if (move_files && fs::is_directory(current, ec) && fs::is_empty(current, ec) &&
        !fs::remove(current, ec) && ec)
        log::error("Error deleting {}: {}", current.string(), ec.message());
}

}  // namespace parlaverse
