#pragma once
// Lossless TOML 1.0.0 documents: strict parsing, typed reading, and edits that leave every untouched byte of
// the user's file as it was. The document is its text; parsing indexes it, and every edit splices the text
// and parses it again, so a document can never hold something that does not read back.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.hpp"

namespace norvex::toml {

// Deepest nesting of tables, arrays and inline tables a document may have; deeper input is refused so that
// hostile files cannot exhaust the stack.
inline constexpr std::size_t kMaxNestingDepth = 128;

enum class Kind {
    String,
    Integer,
    Float,
    Boolean,
    OffsetDateTime,
    LocalDateTime,
    LocalDate,
    LocalTime,
    Array,
    InlineTable,
    Table,
    ArrayOfTables,
};

// How a (non-inline) table came to exist in the text.
enum class TableForm {
    Root,      // the document's top level
    Header,    // has its own [header] line (also each element of an array of tables)
    Implicit,  // exists only because a deeper header names it, or was created without a header
    Dotted,    // exists only through dotted keys such as a.b = 1
};

struct DateTime {
    bool has_date = false;
    bool has_time = false;
    bool has_offset = false;
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    std::string fraction;        // digits after the decimal point of the seconds, as written
    int offset_minutes = 0;      // east of UTC
};

using Path = std::vector<std::string>;

class Document;

// One node of a parsed document: a value, a table or an array of tables.
class Item {
public:
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // Items come and go by the ten thousand with every parse; a small per-thread store of freed ones spares
    // the heap most of that traffic.
    static void* operator new(std::size_t size);
    static void operator delete(void* item, std::size_t size) noexcept;

    Kind kind() const { return kind_; }
    // Meaningful for Kind::Table only.
    TableForm form() const { return form_; }

    bool is_table() const { return kind_ == Kind::Table; }
    bool is_inline_table() const { return kind_ == Kind::InlineTable; }
    bool is_table_like() const { return is_table() || is_inline_table(); }
    bool is_value() const { return kind_ != Kind::Table && kind_ != Kind::ArrayOfTables; }

    const std::string* as_string() const { return kind_ == Kind::String ? &string_ : nullptr; }
    std::optional<std::int64_t> as_integer() const;
    std::optional<double> as_float() const;
    std::optional<bool> as_bool() const;
    const DateTime* as_datetime() const;

    // Tables and inline tables: members in document order. Arrays and arrays of tables: elements.
    std::size_t size() const;
    const Item* get(std::string_view key) const;
    bool contains(std::string_view key) const { return get(key) != nullptr; }
    const std::vector<std::pair<std::string, std::unique_ptr<Item>>>& members() const { return members_; }
    const Item& at(std::size_t index) const { return *elements_.at(index); }

private:
    friend class Document;
    friend struct Parser;
    explicit Item(Kind kind) : kind_(kind) {}

    Item* find(std::string_view key) const;
    Item* add(std::string key, std::unique_ptr<Item> child);

    Kind kind_;
    TableForm form_ = TableForm::Root;
    // A table made by dotted keys inside an inline table: it has no text of its own.
    bool extendable_ = false;
    bool bool_ = false;
    std::uint32_t depth_ = 0;

    std::string string_;
    std::int64_t integer_ = 0;
    double float_ = 0;
    std::unique_ptr<DateTime> datetime_;
    std::vector<std::unique_ptr<Item>> elements_;
    std::vector<std::pair<std::string, std::unique_ptr<Item>>> members_;
    // Built only once a table grows past a few keys; small tables are searched in order.
    std::unique_ptr<std::map<std::string, std::size_t, std::less<>>> index_;

    // Where the item lives in the text.
    std::size_t value_begin_ = 0, value_end_ = 0;
    long entry_ = -1;    // the key = value line that defines a value directly in a table
    long section_ = -1;  // header tables: their own section; dotted tables: the section holding their keys
};

// A new value to write; its text is how the editor spells it.
class Value {
public:
    static Value string(std::string_view text);
    static Value integer(std::int64_t number);
    static Value boolean(bool flag);
    static Value array(const std::vector<Value>& elements);

    const std::string& repr() const { return repr_; }

private:
    explicit Value(std::string repr) : repr_(std::move(repr)) {}
    std::string repr_;
};

enum class TableStyle {
    Header,    // printed with its own [header] line
    Implicit,  // no header of its own: only headers of tables below it (or its keys' header) appear
};

struct Layout;

class Document {
public:
    // Refuses anything that is not TOML 1.0.0; the message names line and column.
    static Result<Document> parse(std::string_view text);

    Document();
    Document(const Document& other);
    Document& operator=(const Document& other);
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    // The whole document; untouched text is byte-identical to what was parsed.
    const std::string& text() const { return text_; }
    const Item& root() const { return *root_; }
    // The item at a key path; paths do not descend into arrays of tables.
    const Item* get(const Path& path) const;
    // True when the top level holds no key.
    bool empty() const { return root_->size() == 0; }

    // Sets a key. An existing value keeps the spacing around it and its trailing comment; an existing table is
    // replaced by the value. A new key goes at the end of its table (top-level keys: before the first header).
    // The parent table must exist and must not be an inline table.
    Result<void> set(const Path& path, const Value& value);
    // Creates an empty table where nothing exists yet; its parent must be a table.
    Result<void> create_table(const Path& path, TableStyle style);
    // Puts a table with exactly these keys at the path, replacing whatever was there; a header table keeps its
    // header line and place.
    Result<void> set_table(const Path& path, const std::vector<std::pair<std::string, Value>>& entries);
    // Removes a key or a table with everything below it. False when there was nothing to remove.
    Result<bool> remove(const Path& path);
    // Replaces the item at the path by the item at the same path of another document, with its formatting.
    Result<void> copy_from(const Document& source, const Path& path);
    // The item's own text, for comparing items: a value with the spacing before it and the spacing and comment
    // after it on its line; a table with its header and key lines. Nothing when the path holds nothing.
    std::optional<std::string> print(const Path& path) const;

private:
    Result<void> replace_text(std::string text);
    Result<void> splice(std::size_t begin, std::size_t end, std::string_view with);
    void graft_pending();
    std::size_t new_table_point(const Path& parent) const;
    std::string section_block(std::size_t begin, const std::string& lines) const;
    std::string section_text(const std::vector<std::size_t>& indices, const std::string& newline) const;
    std::vector<std::pair<std::size_t, std::size_t>> table_spans(const Path& path, const Item& table) const;
    std::string value_text(const Item& item) const;
    Result<void> has_own_text(const Path& path, const Item* item) const;
    Result<const Item*> make_room(const Path& path);
    Result<void> insert_key(const Path& parent_path, const Item& parent, const std::string& key,
                            const std::string& after_key);

    std::string text_;
    std::string newline_ = "\n";
    std::unique_ptr<Item> root_;
    std::unique_ptr<Layout> layout_;
    std::vector<Path> pending_;  // tables created without a header that nothing in the text names yet
};

}  // namespace norvex::toml
