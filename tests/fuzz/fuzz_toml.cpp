// libFuzzer target: any input either is refused or prints back byte for byte, and edits of any item of an
// accepted document neither crash nor leave a document that does not read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/toml.hpp"
#include "fuzz_check.hpp"

namespace {

using norvex::toml::Document;
using norvex::toml::Item;
using norvex::toml::Path;
using norvex::toml::TableStyle;
using norvex::toml::Value;

void collect(const Item& item, Path& path, std::vector<Path>& out) {
    if (out.size() >= 8) return;
    for (const auto& [key, child] : item.members()) {
        path.push_back(key);
        out.push_back(path);
        if (child->is_table_like() && path.size() < 4) collect(*child, path, out);
        path.pop_back();
        if (out.size() >= 8) return;
    }
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Every edit either applies or is refused for a reason of its own; an edit whose own text would not read back
// is a fault of the editor.
template <class R>
bool applied(const R& result) {
    if (!result) check(result.error().text().find("would leave invalid TOML") == std::string::npos);
    return result.has_value();
}

// The document each round of edits starts from; copying reads the whole text again, which is the target's
// own work, not the edits'.
Document copy_of(const Document& doc) {
    const norvex::fuzz::Unmetered pause;
    return doc;
}

// The edit that made the text has read it already.
void check_reads_back(const Document& doc) {
    const norvex::fuzz::Unmetered pause;
    auto again = Document::parse(doc.text());
    check(again.has_value() && again->text() == doc.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = Document::parse(text);
    if (!doc) return 0;
    check(doc->text() == text);

    std::vector<Path> paths;
    Path scratch;
    collect(doc->root(), scratch, paths);
    paths.push_back({"fuzz_new"});
    paths.push_back({"fuzz_table", "child"});

    for (const auto& path : paths) {
        (void)doc->print(path);
        Path child = path;
        child.push_back("k");

        Document edited = copy_of(*doc);
        if (applied(edited.set(path, Value::string("v\"\n")))) check(edited.get(path) && edited.get(path)->is_value());
        check_reads_back(edited);
        if (applied(edited.set(child, Value::array({Value::integer(1), Value::boolean(false)}))))
            check(edited.get(child) != nullptr);
        check_reads_back(edited);

        edited = copy_of(*doc);
        if (applied(edited.remove(path))) check(edited.get(path) == nullptr);
        check_reads_back(edited);
        if (applied(edited.copy_from(*doc, path))) check(edited.get(path) != nullptr);
        check_reads_back(edited);

        edited = copy_of(*doc);
        (void)applied(edited.create_table(path, TableStyle::Implicit));
        if (applied(edited.set_table(path, {{"a", Value::boolean(true)}}))) check(edited.get(path)->size() == 1);
        check_reads_back(edited);
        if (applied(edited.create_table(child, TableStyle::Header))) check(edited.get(child) != nullptr);
        check_reads_back(edited);
    }
    return 0;
}
