/*
 * Writes chats, contacts and query results to CSV, Excel, HTML, text or SQL files. export_chats is
 * the way in for chats: it puts them all into one workbook, or spreads them over worker threads
 * that each read, name and write one chat at a time. Messages travel as a pull, a function that
 * hands out the next record, through range check, counting and parser to the writer, so a long
 * chat need not be in memory as a whole. HTML and text chats are written in two steps, the message
 * part first, because the statistics at the head of the document are known just after the last
 * message was rendered. The worker threads share their bookkeeping under a single mutex and take
 * turns in list order for naming and logging.
 */
#include "export/chat_export.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <optional>
#include <sstream>

#include "core/conf.h"
#include "core/dates.h"
#include "core/error.h"
#include "core/log.h"
#include "core/media.h"
#include "core/regex.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "core/util.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "export/chat_document.h"
#include "export/csv_writer.h"
#include "export/spill_buffer.h"
#include "export/export_objects.h"
#include "export/record_objects.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "export/xlsx_writer.h"
#include "message/emoticons.h"
#include "message/parser.h"
#include "message/render.h"

namespace fs = std::filesystem;

namespace parlaverse {

// The filters must stand in the same order as the extensions in CHAT_EXTS, since a file dialog
// gives back the position of the chosen filter. The same holds for each pair of lists below.
const std::string CHAT_WILDCARD =
    "CSV spreadsheet (*.csv)|*.csv|Excel workbook (*.xlsx)|*.xlsx|HTML document (*.html)|*.html|"
    "HTML document with shared files in subfolder (*.html)|*.html|Text document (*.txt)|*.txt";
const std::vector<std::string> CHAT_EXTS = {"csv", "xlsx", "html", "html", "txt"};

// Positions outside the list are pulled to its ends: -1 gives csv and 9 gives txt. Position 3
// gives html with the files flag set, while position 2 gives html without it.
ChatFormatChoice chat_format_choice(int filter_index) {
    size_t index = std::min<size_t>(static_cast<size_t>(std::max(filter_index, 0)), CHAT_EXTS.size() - 1);
    // The fourth entry is HTML with the shared files in a subfolder.
    return {CHAT_EXTS[index], index == 3};
}

const std::string CHAT_WILDCARD_SINGLEFILE = "Excel workbook (*.xlsx)|*.xlsx";
const std::vector<std::string> CHAT_EXTS_SINGLEFILE = {"xlsx"};
const std::string CONTACT_WILDCARD =
    "CSV spreadsheet (*.csv)|*.csv|Excel workbook (*.xlsx)|*.xlsx|"
    "HTML document (*.html)|*.html|Text document (*.txt)|*.txt";
const std::vector<std::string> CONTACT_EXTS = {"csv", "xlsx", "html", "txt"};
const std::string DATA_WILDCARD =
    "CSV spreadsheet (*.csv)|*.csv|Excel workbook (*.xlsx)|*.xlsx|"
    "HTML document (*.html)|*.html|SQL INSERT statements (*.sql)|*.sql";
const std::vector<std::string> DATA_EXTS = {"csv", "xlsx", "html", "sql"};
const std::string IMAGE_WILDCARD = "BMP image (*.bmp)|*.bmp|JPG image (*.jpg)|*.jpg|PNG image (*.png)|*.png";
const std::vector<std::string> IMAGE_EXTS = {"bmp", "jpg", "png"};

namespace {

// A failure to create the folder is not reported by itself, because opening the file then fails
// and throws with the full path. An existing file is emptied.
std::ofstream open_output(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("OSError", "could not create " + path.string());
    return out;
}

// The flush comes before the check, so that an error in the last buffered bytes, such as a full
// disk, is noticed. The file is closed in either case before the error is thrown.
void finish_output(std::ofstream& out, const fs::path& path) {
    out.flush();
    bool good = out.good();
    out.close();
    if (!good) throw Error("OSError", "could not write " + path.string());
}

// Pieces of UTF-8 text, each at most size bytes, never ending inside a
// character nor between a carriage return and its line feed.
std::shared_ptr<ScriptSequence> text_pieces(std::shared_ptr<std::istream> in, size_t size) {
    // Holds the bytes kept back from one piece and put in front of the next. It is shared so that
    // it lives as long as the sequence does.
    auto carry = std::make_shared<std::string>();
    // Read into a buffer left unfilled: a string resized to the piece size
    // would be zeroed first, which for the many small chats of an export cost
    // more than reading them.
    std::shared_ptr<char[]> buffer(std::make_unique_for_overwrite<char[]>(size));
    return make_sequence([in, carry, size, buffer]() -> std::optional<ScriptValue> {
        std::string piece = std::move(*carry);
        carry->clear();
        // The bytes carried over count towards the size, so a piece does not grow beyond it.
        size_t want = size > piece.size() ? size - piece.size() : 0;
        if (want) {
            in->read(buffer.get(), static_cast<std::streamsize>(want));
            piece.append(buffer.get(), static_cast<size_t>(in->gcount()));
        }
        // The end is reached when nothing was carried over and the read brought nothing. A read
        // that stops exactly at the end of the data does not set eof, so the held-back bytes come
        // out in one more round.
        if (piece.empty()) return std::nullopt;
        // At the end of the data nothing follows that could complete a character or a line end, so
        // the rest is passed on as it is.
        if (!in->eof()) {
            size_t cut = piece.size();
            // Back over continuation bytes to the lead byte of the last character.
            size_t lead = cut;
            while (lead > 0 && cut - lead < 4 && (static_cast<unsigned char>(piece[lead - 1]) & 0xC0) == 0x80)
                --lead;
            if (lead > 0) {
                auto c = static_cast<unsigned char>(piece[lead - 1]);
                size_t length = c < 0x80             ? 1
                                : (c & 0xE0) == 0xC0 ? 2
                                : (c & 0xF0) == 0xE0 ? 3
                                : (c & 0xF8) == 0xF0 ? 4
                                                     : 1;
                // Example with the euro sign, three bytes long: if the piece ends after two of
                // them, the lead byte asks for 3 while 2 are there, so the cut moves in front of
                // the lead byte and both bytes wait for the next piece.
                if (cut - (lead - 1) < length) cut = lead - 1;
            }
            // The line feed may be the first byte of the next piece. Parted from it, the carriage
            // return would be converted as a line end of its own and the text would gain an empty
            // line.
            if (cut > 0 && piece[cut - 1] == '\r') --cut;
            // Holding back the whole piece would return an empty one and could repeat without end,
            // so it is let through instead.
            if (cut == 0) cut = piece.size();  // nothing sensible to hold back
            *carry = piece.substr(cut);
            piece.resize(cut);
        }
        return ScriptValue(std::move(piece));
    });
}

// A pull over messages in hand.
MessagePull pull_of(std::vector<MessageRecord> messages) {
    auto items = std::make_shared<std::vector<MessageRecord>>(std::move(messages));
    auto position = std::make_shared<size_t>(0);
    return [items, position]() -> std::optional<MessageRecord> {
        if (*position >= items->size()) return std::nullopt;
        return (*items)[(*position)++];
    };
}

// The chat's own messages in the range, read as a stream.
MessagePull query_messages(SkypeDatabase& db, const ChatPtr& chat, const ChatExportOptions& options) {
    MessageQuery query;
    query.chat = chat;
    query.timestamp_from = options.start;
    query.timestamp_to = options.end;
    query.use_cache = false;  // an export streams: no chat's messages are kept
    query.connection = options.reader;
    auto stream = std::make_shared<MessageStream>(db.get_messages(query));
    return [stream]() { return stream->next(); };
}

// The pull with one message already taken put back in front.
MessagePull put_back(MessageRecord first, MessagePull rest) {
    auto head = std::make_shared<std::optional<MessageRecord>>(std::move(first));
    return [head, rest = std::move(rest)]() -> std::optional<MessageRecord> {
        if (*head) {
            auto m = std::move(*head);
            head->reset();
            return m;
        }
        return rest();
    };
}

// The messages to export for a chat, or absent when the chat is skipped.
std::optional<MessagePull> chat_messages(SkypeDatabase& db, const ChatPtr& chat,
                                         const ChatExportOptions& options) {
    if (options.messages) return pull_of(*options.messages);
    bool ranged = options.start || options.end;
    // A chat whose message count is unknown is treated as having messages, so it is not skipped by
    // mistake.
    bool has_messages = !chat->message_count || *chat->message_count > 0;
    if (ranged && has_messages && !options.noskip) {
        // Whether the range holds anything is found by taking one message from the real query,
        // which avoids a separate counting query.
        MessagePull pull = query_messages(db, chat, options);
        auto first = pull();
        if (!first) return std::nullopt;
        return put_back(std::move(*first), std::move(pull));
    }
    // A chat without messages has none in any range either.
    if (!has_messages && !options.noskip) return std::nullopt;
    return query_messages(db, chat, options);
}

std::string lower_extension(const fs::path& path) { return ascii_lower(path.extension().string()); }

std::string date_text(const Timestamp& t) { return t ? format_local(*t, "%d.%m.%Y") : ""; }

// Counts messages as they are handed out and reports them now and then.
MessagePull counting(MessagePull pull, int64_t& count, const std::function<void(int64_t)>& progress) {
    return [pull = std::move(pull), &count, progress]() -> std::optional<MessageRecord> {
        auto m = pull();
        if (m) {
            ++count;
            if (progress && count % 1000 == 0) progress(count);
        }
        return m;
    };
}

// Threads an export of many chats runs on: one per core, a few at most
// (each holds a chat's statistics and message part).
size_t export_threads() {
    unsigned cores = std::thread::hardware_concurrency();
    // The standard allows hardware_concurrency to return 0 when the number is unknown, which the
    // lower bound turns into one thread.
    return std::clamp<size_t>(cores, 1, 4);
}

PostProcess line_ends() {
    // Text with no carriage return already has the line ends it needs.
    return [](std::string text) {
        if (text.find('\r') == std::string::npos) return text;
        return convert_lf(text);
    };
}

}  // namespace

// Replaces each of the three line end forms by newline. A carriage return directly followed by a
// line feed counts as one: "a\r\nb\rc" has two line ends, not three. Text after the last line end
// is copied unchanged.
std::string convert_lf(std::string_view text, std::string_view newline) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) break;
        out.append(text, start, end - start);
        out += newline;
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    out.append(text, start);
    return out;
}

// Understands "%%" for a percent sign and "%(name)s" for a field. An unknown field leaves nothing
// behind, and an opening "%(" without its end is copied as it stands together with the rest of the
// pattern.
std::string fill_name_template(const std::string& pattern, const std::map<std::string, std::string>& values) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (pattern.compare(i, 2, "%(") == 0) {
            size_t close = pattern.find(")s", i + 2);
            if (close == std::string::npos) {
                out += pattern.substr(i);
                break;
            }
            auto it = values.find(pattern.substr(i + 2, close - i - 2));
            if (it != values.end()) out += it->second;
            // Moves to the closing "s", and the loop's own step then goes past it. In "%(title)s"
            // the bracket is at 7, so i becomes 8 and continues at 9.
            i = close + 1;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// The columns of the chat row come first and the named values after them, so on a clash of names
// the value prepared in the record wins. Null columns are left out, which makes them unknown
// fields for the name template.
std::map<std::string, std::string> chat_name_fields(const ChatRecord& chat) {
    std::map<std::string, std::string> fields;
    for (size_t i = 0; i < chat.row.size(); ++i)
        if (!chat.row.values()[i].is_null()) fields[chat.row.names()[i]] = chat.row.values()[i].text();
    fields["id"] = std::to_string(chat.id);
    fields["identity"] = chat.identity;
    fields["title"] = chat.title;
    fields["title_long"] = chat.title_long;
    fields["title_long_lc"] = chat.title_long_lc;
    fields["type_name"] = chat.type_name;
    fields["people"] = chat.people;
    return fields;
}

// Connects the message markup to the templates. The hooks are global and are therefore set once,
// however many exports or threads ask for it.
void install_markup_hooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        MarkupHooks hooks;
        hooks.quote_frame = [](bool for_export) {
            // One template object per thread, since messages of different chats are rendered at
            // the same time. The same applies to the two templates below.
            static thread_local Template quote(template_text("MESSAGE_QUOTE"), false);
            return quote.expand({{"export", for_export}});
        };
        hooks.message_files = [](const MessageRecord&, const std::vector<Row>& files) {
            ScriptList items;
            for (const Row& f : files) {
                ScriptMap item = {{"filename", f.get("filename").text()}};
                std::string path = f.get("filepath").text();
                // A file without a local path is still listed, by name alone and without a link.
                if (!path.empty()) item.emplace_back("url", path_to_url(path));
                items.push_back(ScriptValue::map(std::move(item)));
            }
            static thread_local Template files_template(template_text("CHAT_MESSAGE_FILE"), true, true);
            return files_template.expand({{"files", ScriptValue::list(std::move(items))}});
        };
        hooks.message_media = [](const MessageRecord& message, const SharedMediaEntry& entry,
                                 const std::string& content, const std::optional<std::string>& mimetype) {
            ScriptMap ns = {{"url", entry.data.url},
                            {"docid", entry.data.docid},
                            {"category", entry.data.category},
                            {"author", entry.author},
                            {"author_name", entry.author_name},
                            {"success", entry.success},
                            {"content", content},
                            {"message", script_message(std::make_shared<const MessageRecord>(message))}};
            // Values that are unknown are left out altogether, so the template can test for the
            // name itself.
            if (!entry.data.filename.empty()) ns.emplace_back("filename", entry.data.filename);
            if (entry.data.filesize) ns.emplace_back("filesize", *entry.data.filesize);
            if (entry.datetime) ns.emplace_back("datetime", *entry.datetime);
            if (entry.filepath) ns.emplace_back("filepath", entry.filepath->string());
            if (mimetype) ns.emplace_back("mimetype", *mimetype);
            static thread_local Template media_template(template_text("CHAT_MESSAGE_MEDIA"), true, true);
            return media_template.expand(ns);
        };
        set_markup_hooks(std::move(hooks));
    });
}

// Writes one chat as HTML or text, chosen by the extension of filename. The first value returned
// is 1 if any message was read and 0 otherwise, the second is the parser's own total.
std::pair<int64_t, int64_t> export_chat_template(const ChatPtr& chat, const fs::path& filename,
                                                 SkypeDatabase& db, MessagePull messages,
                                                 const ChatExportOptions& options) {
    // Has to happen before the first message is rendered, because the markup calls the hooks.
    install_markup_hooks();
    bool html = lower_extension(filename) == ".html";
    MessageParser parser(db, chat, true);
    // The text document shows counts and dates, no word clouds and no list
    // of files.
    parser.set_word_clouds(html);
    parser.set_transfer_rows(html);
    std::optional<fs::path> files_folder;
    // The folder stands beside the document and takes its name from it: "chat.html" gets
    // "chat_files".
    if (options.files_folder) files_folder = filename.parent_path() / (filename.stem().string() + "_files");

    // The message part is kept in memory while small: most chats are, and
    // creating and deleting a file for each costs more than writing it (the
    // file system scans for a free inode past the ones just deleted).
    SpillBuffer message_part(unique_path(fs::path(filename.string() + ".messages")));
    int64_t count = 0;
    {
        std::ostream out(&message_part);
        MessagePull pull = counting(std::move(messages), count, options.progress);
        // The sequence refers to the local pull, which is sound because the template consumes it
        // completely before this block ends. Each record is moved into its own object, so the
        // template can let go of a message once it is written.
        auto sequence = make_sequence([&pull]() -> std::optional<ScriptValue> {
            auto m = pull();
            if (!m) return std::nullopt;
            return ScriptValue(
                std::make_shared<MessageObject>(std::make_shared<MessageRecord>(std::move(*m))));
        });
        ScriptMap ns = {{"db", script_database(db)},
                        {"chat", script_chat(chat)},
                        {"messages", ScriptValue(sequence)},
                        {"parser", script_parser(parser)},
                        {"images", script_images()}};
        if (files_folder) ns.emplace_back("files_folder", files_folder->string());
        Template part(template_text(html ? "CHAT_MESSAGES_HTML" : "CHAT_MESSAGES_TXT"), false, html);
        part.stream(out, ns);
        // The stream keeps its error state, so one check after rendering covers all the writes
        // before it.
        if (!out) throw Error("OSError", "could not write the messages of " + filename.string());
        // Ends writing before reader is called for the second pass.
        message_part.finish();
    }

    // Complete from here on, since all messages have gone through the parser. Reading the dates or
    // totals any earlier would give partial values.
    ChatStatistics& stats = parser.get_collected_stats();
    ScriptMap ns = {{"db", script_database(db)},           {"chat", script_chat(chat)},
                    {"date1", date_text(stats.startdate)}, {"date2", date_text(stats.enddate)},
                    {"message_count", stats.total},        {"images", script_images()}};
    ScriptList used;
    for (const auto& [key, by_author] : stats.emoticons)
        if (find_emoticon(key)) used.push_back(key);
    ns.emplace_back("emoticons_used", ScriptValue::list(std::move(used)));
    if (html)
        for (auto& entry : chat_html_namespace(db, chat, parser)) ns.push_back(std::move(entry));
    // The finished message part is fed into the document in pieces of 64 KiB, so it need not be
    // loaded as one string. The pieces respect line ends, which the conversion in the document
    // template relies on.
    ns.emplace_back("message_buffer", ScriptValue(text_pieces(message_part.reader(), 65536)));

    std::ofstream out = open_output(filename);
    Template document(template_text(html ? "CHAT_HTML" : "CHAT_TXT"), false, html, line_ends());
    document.stream(out, ns);
    finish_output(out, filename);
    return {count > 0 ? 1 : 0, stats.total};
}

// Writes a header row and one row per message. The chat counts as exported even when it has no
// messages, because the file with its header exists.
std::pair<int64_t, int64_t> export_chat_csv(const ChatPtr& chat, const fs::path& filename, SkypeDatabase& db,
                                            MessagePull messages, const ChatExportOptions& options) {
    MessageParser parser(db, chat, false);
    CsvWriter writer(filename);
    writer.writerow({Value("Time"), Value("Author"), Value("Message")});
    int64_t count = 0;
    MessagePull pull = counting(std::move(messages), count, options.progress);
    while (auto m = pull()) {
        std::string text = parser.parse_text(*m);
        writer.writerow({Value(format_local(m->timestamp(), "%Y-%m-%d %H:%M:%S")),
                         Value(db.get_author_name(*m)), Value(text)});
    }
    writer.close();
    return {1, count};
}

// Puts all chats into one workbook, with a sheet for each. Returns the number of chats that had
// messages and the number of messages. A chat kept by noskip gets a sheet but does not count if it
// is empty.
std::pair<int64_t, int64_t> export_chats_xlsx(const std::vector<ChatPtr>& chats, const fs::path& filename,
                                              SkypeDatabase& db, const ChatExportOptions& options) {
    std::error_code ec;
    if (filename.has_parent_path()) fs::create_directories(filename.parent_path(), ec);
    std::optional<XlsxWriter> writer;  // made with the first chat's sheet
    int64_t chat_count = 0, total = 0;
    std::string account = db.id().value_or("");
    XlsxStyle header_style{"", {{3, "boldhidden"}}};
    // Column styles by position: time, author, text and identity. The two styles differ in the
    // author column alone, which tells the account's own messages from those of others.
    const XlsxStyle local_style{"", {{0, "timestamp"}, {1, "local"}, {2, "wrap"}, {3, "hidden"}}};
    const XlsxStyle remote_style{"", {{0, "timestamp"}, {1, "remote"}, {2, "wrap"}, {3, "hidden"}}};
    for (const ChatPtr& chat : chats) {
        auto messages = chat_messages(db, chat, options);
        if (!messages) continue;
        MessageParser parser(db, chat, false);
        // The writer is created together with its first sheet, so this waits until a chat is found
        // that is not skipped and can lend its title.
        if (!writer)
            writer.emplace(filename, chat->title, std::vector<size_t>{2});
        else
            writer->add_sheet(chat->title);
        writer->set_header(true);
        writer->writerow(
            {std::string("Time"), std::string("Author"), std::string("Message"), std::string("Skype Name")},
            header_style);
        writer->set_header(false);
        int64_t count = 0;
        // The writer counts from zero for each chat, so the messages of the chats before are
        // added. After a first chat of 1500 messages, the report at 1000 in the second one passes
        // on 2500.
        auto report = options.progress
                          ? std::function<void(int64_t)>([&](int64_t n) { options.progress(total + n); })
                          : std::function<void(int64_t)>();
        MessagePull pull = counting(std::move(*messages), count, report);
        // The same four cells are refilled for each row, which saves an allocation per message.
        std::vector<XlsxCell> cells(4);
        while (auto m = pull()) {
            std::string author = m->row.get("author").text();
            const XlsxStyle& style = author == account ? local_style : remote_style;
            cells[0] = XlsxDateTime{m->timestamp()};
            cells[1] = db.get_author_name(*m);
            cells[2] = parser.parse_text(*m);
            // The move comes last, since the author is needed above to choose the style.
            cells[3] = std::move(author);
            writer->writerow(cells, style);
        }
        if (count > 0) ++chat_count;
        total += count;
    }
    // If all chats were skipped, a workbook with one unnamed sheet is still written, so the file
    // the caller expects exists.
    if (!writer) writer.emplace(filename, "", std::vector<size_t>{2});
    writer->close();
    return {chat_count, total};
}

// With options.multi, path is a folder and each chat gets a file named after the template in the
// settings. Otherwise path is the file itself. The result lists files in the order of chats, and
// the first error stops the export and is thrown on the calling thread.
ChatExportResult export_chats(const std::vector<ChatPtr>& chats, const fs::path& path,
                              const std::string& format, SkypeDatabase& db,
                              const ChatExportOptions& options) {
    std::string status = fmt::format("Exporting {} from {} {}to {}.", plural("chat", chats), db.filename(),
                                     "as " + ascii_upper(format) + " ", path.string());
    log::info("{}", status);
    ChatExportResult result;
    if (format == "xlsx" && !options.multi) {
        auto [chat_count, message_count] = export_chats_xlsx(chats, path, db, options);
        result.files.push_back(path);
        result.chats = chat_count;
        result.messages = message_count;
        return result;
    }
    fs::path folder = options.multi ? path : path.parent_path();
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);

    // Chats are handed out in list order to a few threads, each reading
    // through a connection of its own: most of an export is rendering, which
    // one chat at a time keeps to one core. Names and the "Exporting" lines
    // still come in list order, so that chats of the same title are numbered
    // as before; the progress total is the sum over the threads.
    size_t threads = options.messages ? 1
                                      : std::min<size_t>(options.threads ? options.threads : export_threads(),
                                                         chats.size());
    std::vector<Connection> readers;
    for (size_t i = 0; threads > 1 && i < threads; ++i) {
        readers.push_back(db.open_reader());
        // If one connection cannot be opened, all are given up and the export runs on the calling
        // thread alone. Setting threads to 1 also ends this loop.
        if (!readers.back().is_open()) {
            readers.clear();
            threads = 1;
        }
    }

    // The outcome for one chat, stored at its place in the list, so that the order of the results
    // does not depend on which thread finishes first. Without a file the chat was skipped.
    struct Done {
        std::optional<fs::path> file;
        int64_t chats = 0, messages = 0;
    };
    std::vector<Done> done(chats.size());
    std::mutex mutex;
    std::condition_variable turn;
    size_t next_chat = 0;                                // the next chat to take
    size_t next_named = 0;                               // the next chat whose name is due
    std::set<fs::path> names;                            // given to files still being written
    int64_t finished = 0;                                // messages of the chats done
    // At least one slot is needed, because the calling thread uses slot 0 even when there are no
    // chats at all.
    std::vector<int64_t> running(std::max<size_t>(threads, 1), 0);  // of the chat each thread is in
    std::exception_ptr failure;
    size_t failed_chat = chats.size();

    // Called with the lock held.
    auto report = [&]() {
        if (!options.progress) return;
        int64_t total = finished;
        for (int64_t n : running) total += n;
        options.progress(total);
    };

    auto work = [&](size_t thread, const Connection* reader) {
        for (;;) {
            size_t index;
            {
                std::lock_guard lock(mutex);
                // A failure anywhere keeps further chats from being started. Chats already past
                // the naming step are still finished by their threads.
                if (failure || next_chat >= chats.size()) return;
                index = next_chat++;
            }
            const ChatPtr& chat = chats[index];
            try {
                // Each chat works on its own copy of the options, since the reader and the
                // progress function set here differ from thread to thread.
                ChatExportOptions chat_options = options;
                chat_options.reader = reader;
                // Done before waiting for the turn, so the queries of several chats run side by
                // side and just the naming is in sequence.
                auto messages = chat_messages(db, chat, chat_options);
                fs::path filename = path;
                {
                    std::unique_lock lock(mutex);
                    // Chat 5 may be ready before chat 4 and then waits until next_named is 5. The
                    // failure test is needed because a chat that failed never takes its turn, and
                    // those behind it would wait forever.
                    turn.wait(lock, [&] { return next_named == index || failure; });
                    if (failure) return;
                    if (!messages) {
                        log::info("Skipping exporting {}: no messages.", chat->title_long_lc);
                    } else {
                        log::info("Exporting {}.", chat->title_long_lc);
                        if (options.multi) {
                            std::string name = fill_name_template(conf::get_string("ExportChatTemplate"),
                                                                  chat_name_fields(*chat));
                            // A name is taken if a file has it or if another thread has claimed it
                            // but not finished the file. Choosing and claiming happen under one
                            // lock, so two chats with the same title cannot end up with the same
                            // name.
                            filename = unique_path(folder / safe_filename(name + "." + format),
                                                   [&](const fs::path& p) { return names.count(p) > 0; });
                            names.insert(filename);
                        }
                    }
                    report();
                    // Skipped chats have to move the turn on as well, or all later chats would
                    // stay blocked.
                    ++next_named;
                }
                // All waiting threads are woken because each waits for a different index, and
                // waking a single one might reach the wrong thread.
                turn.notify_all();
                if (!messages) continue;

                chat_options.messages.reset();
                if (options.progress)
                    chat_options.progress = [&, thread](int64_t n) {
                        std::lock_guard lock(mutex);
                        running[thread] = n;
                        report();
                    };
                std::pair<int64_t, int64_t> counts;
                if (format == "xlsx") {
                    // The workbook writer reads the chat's messages itself.
                    chat_options.multi = false;
                    counts = export_chats_xlsx({chat}, filename, db, chat_options);
                } else if (format == "csv") {
                    counts = export_chat_csv(chat, filename, db, std::move(*messages), chat_options);
                } else {
                    counts = export_chat_template(chat, filename, db, std::move(*messages), chat_options);
                }
                // The chat's messages move from running to finished under one lock, so no report
                // can count them twice or miss them. Its name is released here, as the written
                // file now occupies it.
                std::lock_guard lock(mutex);
                done[index] = {filename, counts.first, counts.second};
                finished += counts.second;
                running[thread] = 0;
                names.erase(filename);
            } catch (...) {
                {
                    std::lock_guard lock(mutex);
                    // When several chats fail, the error of the one earliest in the list is kept,
                    // so the error thrown does not depend on which thread failed first.
                    if (!failure || index < failed_chat) {
                        failure = std::current_exception();
                        failed_chat = index;
                    }
                }
                // Wakes the threads waiting for their turn, so they see the failure and leave.
                turn.notify_all();
                return;
            }
        }
    };

    if (threads <= 1) {
        work(0, nullptr);
    } else {
        // The calling thread works along as thread 0, so one helper fewer is started. The jthread
        // destructors join at the end of this block, which is why failure and done can be read
        // below without the lock.
        std::vector<std::jthread> helpers;
        for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t, &readers[t]);
        work(0, &readers[0]);
    }
    if (failure) std::rethrow_exception(failure);

    for (Done& d : done) {
        if (!d.file) continue;
        result.files.push_back(std::move(*d.file));
        result.chats += d.chats;
        result.messages += d.messages;
    }
    // Brings the progress to the exact final number, including the messages since the last full
    // thousand.
    if (options.progress) options.progress(result.messages);
    return result;
}

// HTML and text go through a template. CSV is written row by row, and any other format is written
// as a workbook.
void export_contacts(const std::vector<ContactPtr>& contacts, const fs::path& filename,
                     const std::string& format, SkypeDatabase& db) {
    if (format == "html" || format == "txt") {
        ScriptList items;
        for (const auto& c : contacts) items.push_back(script_contact(c));
        ScriptMap ns = {{"contacts", ScriptValue::list(std::move(items))},
                        {"db", script_database(db)},
                        {"images", script_images()}};
        std::ofstream out = open_output(filename);
        bool html = format == "html";
        Template t(template_text(html ? "EXPORT_CONTACTS_HTML" : "EXPORT_CONTACTS_TXT"), false, html,
                   line_ends());
        t.stream(out, ns);
        finish_output(out, filename);
        return;
    }
    // The field set: the contact fields, the account's for the account alone,
    // or both merged when the account is among others.
    bool has_account = false;
    for (const auto& c : contacts) has_account = has_account || c->is_account;
    std::vector<std::pair<std::string, std::string>> fields;
    if (contacts.size() == 1 && has_account) {
        fields = account_field_titles();
    } else if (has_account) {
        fields = account_field_titles();
        const auto& contact_fields = contact_field_titles();
        // Example with contact fields A, B, C, D and account fields A, C: B is placed before C,
        // the next contact field already present, and D, which has none after it, goes to the end,
        // giving A, B, C, D.
        for (size_t i = 0; i < contact_fields.size(); ++i) {
            const auto& field = contact_fields[i];
            bool present = std::any_of(fields.begin(), fields.end(),
                                       [&](const auto& f) { return f.first == field.first; });
            if (present) continue;
            // Before the first account field that follows it in the contact order.
            auto position = fields.end();
            for (size_t j = i + 1; j < contact_fields.size() && position == fields.end(); ++j)
                position = std::find_if(fields.begin(), fields.end(),
                                        [&](const auto& f) { return f.first == contact_fields[j].first; });
            // The insertion invalidates iterators into fields, so position is searched anew in
            // each round.
            fields.insert(position, field);
        }
    } else {
        fields = contact_field_titles();
    }
    std::vector<std::string> labels;
    for (const auto& [name, title] : fields) labels.push_back(title + " (" + name + ")");
    auto values_of = [&](const ContactPtr& c) {
        std::vector<std::string> values;
        for (const auto& [name, title] : fields)
            values.push_back(format_contact_field(*c, name).value_or(""));
        return values;
    };
    std::error_code ec;
    if (filename.has_parent_path()) fs::create_directories(filename.parent_path(), ec);
    if (format == "csv") {
        CsvWriter writer(filename);
        std::vector<Value> header(labels.begin(), labels.end());
        writer.writerow(header);
        for (const auto& c : contacts) {
            auto values = values_of(c);
            writer.writerow(std::vector<Value>(values.begin(), values.end()));
        }
        writer.close();
    } else {
        XlsxWriter writer(filename, "Skype contacts");
        writer.set_header(true);
        writer.writerow(std::vector<XlsxCell>(labels.begin(), labels.end()));
        writer.set_header(false);
        for (const auto& c : contacts) {
            auto values = values_of(c);
            writer.writerow(std::vector<XlsxCell>(values.begin(), values.end()));
        }
        writer.close();
    }
}

bool export_grid(GridSource grid, const fs::path& filename, const std::string& title, SkypeDatabase& db,
                 const std::string& sql_query, const std::string& table) {
    std::string extension = lower_extension(filename);
    if (extension == ".csv" || extension == ".xlsx") {
        std::error_code ec;
        if (filename.has_parent_path()) fs::create_directories(filename.parent_path(), ec);
        if (extension == ".csv") {
            CsvWriter writer(filename);
            if (!sql_query.empty()) {
                std::string flat = sql_query;
                // The query takes one cell above the header. Line ends in it become spaces, so it
                // stays on a single line of the file.
                for (char& c : flat)
                    if (c == '\r' || c == '\n') c = ' ';
                writer.writerow({Value(flat)});
            }
            writer.writerow(std::vector<Value>(grid.columns.begin(), grid.columns.end()));
            while (auto row = grid.next()) {
                std::vector<Value> values;
                // The values follow the column list and not the order within the row. A column
                // that the row lacks becomes an empty cell, so the later ones do not shift.
                for (const auto& column : grid.columns)
                    values.push_back(row->contains(column) ? row->get(column) : Value());
                writer.writerow(values);
            }
            writer.close();
        } else {
            XlsxWriter writer(filename, table.empty() ? "SQL Query" : table);
            if (!sql_query.empty()) writer.writerow({sql_query}, XlsxStyle{"bold", {}}, 0, false);
            writer.set_header(true);
            writer.writerow(std::vector<XlsxCell>(grid.columns.begin(), grid.columns.end()));
            writer.set_header(false);
            while (auto row = grid.next()) {
                std::vector<XlsxCell> values;
                for (const auto& column : grid.columns)
                    values.push_back(row->contains(column) ? xlsx_cell(row->get(column)) : XlsxCell{});
                writer.writerow(values);
            }
            writer.close();
        }
        return true;
    }
    bool sql = extension == ".sql";
    ScriptList columns(grid.columns.begin(), grid.columns.end());
    auto next = grid.next;
    // The template asks for one row at a time, so a large table is not collected in memory first.
    auto rows = make_sequence([next]() -> std::optional<ScriptValue> {
        auto row = next();
        if (!row) return std::nullopt;
        return ScriptValue(script_object(*row));
    });
    // In SQL the title stands in a comment line, which a line end in it
    // (a table name can hold one) would end early, making the rest a statement.
    std::string shown_title = title;
    if (sql)
        for (char& c : shown_title)
            if (c == '\r' || c == '\n') c = ' ';
    // The SQL output needs a table to insert into, so the result of a free query goes into one
    // called "results".
    std::string name = sql && table.empty() ? "results" : table;
    ScriptMap ns = {{"db", script_database(db)},
                    {"title", shown_title},
                    {"columns", ScriptValue::list(columns)},
                    {"row_count", grid.row_count},
                    {"rows", ScriptValue(rows)},
                    {"sql", sql_query},
                    {"table", name},
                    {"images", script_images()}};
    if (sql) {
        if (!table.empty()) {
            std::string create;
            if (auto info = db.get_table(table)) create = info->sql;
            if (!create.empty()) {
                static const Regex head("^\\s*CREATE\\s+TABLE\\s+", Regex::CASELESS);
                // Turns "CREATE TABLE Foo (a)" into "CREATE TABLE IF NOT EXISTS Foo (a)", so the
                // script can run on a database that has the table already. The match ends after
                // the white space, so the table name follows directly. A statement with another
                // beginning is kept as it is.
                if (auto m = head.search(create); m && m->start() == 0)
                    create = m->group() + "IF NOT EXISTS " + create.substr(m->end());
                ns.emplace_back("create_sql", create + ";");
            }
        } else {
            // A query result has no stored definition, so one is made up from the column names,
            // quoted as needed and without types, which SQLite accepts.
            std::string quoted;
            for (const auto& column : grid.columns)
                quoted += (quoted.empty() ? "" : ", ") + format_sql_name(column);
            ns.emplace_back("create_sql", "CREATE TABLE " + format_sql_name(name) + " (" + quoted + ")");
        }
    }
    std::ofstream out = open_output(filename);
    Template t(template_text(sql ? "SQL_TXT" : "GRID_HTML"), false, !sql, line_ends());
    t.stream(out, ns);
    finish_output(out, filename);
    return true;
}

}  // namespace parlaverse
