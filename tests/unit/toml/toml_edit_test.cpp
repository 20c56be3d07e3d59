// Editing TOML documents: every edit changes only the text it must, and the result reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "formats/toml.hpp"

namespace {

using norvex::toml::Document;
using norvex::toml::Kind;
using norvex::toml::Path;
using norvex::toml::TableForm;
using norvex::toml::TableStyle;
using norvex::toml::Value;

// When parsing fails, this records a non-fatal failure with the parser's message and returns an
// empty Document, so the rest of the test still runs against a valid object.
Document parsed(const std::string& text) {
    auto doc = Document::parse(text);
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().text());
    return doc ? std::move(*doc) : Document();
}

// Lines and columns are 1-based and counted in characters. In the escape case, s, space, =, space
// and the quote take columns 1 to 5, so the backslash is column 6. In the UTF-8 case, é takes one
// column although it is two bytes, which puts the bad byte at column 7.
TEST(TomlParse, RefusesWithLineAndColumn) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"a = 1\na = 2\n", "TOML parse error at line 2, column 1: duplicate key `a`"},
        {"[t]\nx = 1\n[t]\n", "TOML parse error at line 3, column 1: table `t` is already defined"},
        {"s = \"\\q\"\n", "TOML parse error at line 1, column 6: invalid escape sequence"},
        {"d = 2023-02-29\n", "TOML parse error at line 1, column 5: date out of range"},
        {"k = \"é\xff\"\n", "TOML parse error at line 1, column 7: invalid UTF-8"},
        {"# bell \x07\n", "TOML parse error at line 1, column 8: control character in a comment"},
        {"[a]\nb.c = 1\n[a.b]\n", "TOML parse error at line 3, column 1: table `a.b` is already defined"},
        {"t = {x = 1}\n[t.y]\n", "TOML parse error at line 2, column 1: `t` is not a table"},
    };
    for (const auto& c : cases) {
        auto doc = Document::parse(c.text);
        ASSERT_FALSE(doc.has_value()) << c.text;
        EXPECT_EQ(doc.error().text(), c.message) << c.text;
    }
}

// Looks up the first, a middle and the last of 40 keys, checks that k40 is absent, and checks that
// a duplicate of the first or the last key is still rejected.
TEST(TomlParse, LargeTablesFindEveryKeyAndRefuseDuplicates) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    const Document doc = parsed(text);
    EXPECT_EQ(doc.root().size(), 40u);
    EXPECT_EQ(doc.get({"k3"})->as_integer(), 3);
    EXPECT_EQ(doc.get({"k39"})->as_integer(), 39);
    EXPECT_EQ(doc.get({"k40"}), nullptr);
    EXPECT_FALSE(Document::parse(text + "k3 = 0\n").has_value());
    EXPECT_FALSE(Document::parse(text + "k39 = 0\n").has_value());
}

// Nesting one level past kMaxNestingDepth is rejected and one level below it is accepted; exactly
// the limit is not tested. The dotted key built here has kMaxNestingDepth + 2 parts: the leading k
// plus kMaxNestingDepth + 1 more.
TEST(TomlParse, RefusesNestingDeeperThanTheLimit) {
    std::string deep(norvex::toml::kMaxNestingDepth + 1, '[');
    EXPECT_FALSE(Document::parse("a = " + deep + std::string(deep.size(), ']') + "\n").has_value());
    std::string ok(norvex::toml::kMaxNestingDepth - 1, '[');
    EXPECT_TRUE(Document::parse("a = " + ok + std::string(ok.size(), ']') + "\n").has_value());
    std::string path = "k";
    for (std::size_t i = 0; i < norvex::toml::kMaxNestingDepth + 1; ++i) path += ".k";
    EXPECT_FALSE(Document::parse(path + " = 1\n").has_value());
}

// Each form comes from a different spelling: braces give an inline table, a key prefix gives a
// dotted table, [header] gives a header table, a table known only through [implicit.child] is
// implicit, and [[list]] gives an array of tables. The root therefore holds 5 entries.
TEST(TomlRead, TellsTheFormsOfTablesApart) {
    const Document doc = parsed(
        "top = { inline = true }\n"
        "dotted.key = 1\n"
        "[header]\n"
        "[implicit.child]\n"
        "[[list]]\n"
        "[[list]]\n");
    EXPECT_EQ(doc.get({"top"})->kind(), Kind::InlineTable);
    EXPECT_EQ(doc.get({"dotted"})->form(), TableForm::Dotted);
    EXPECT_EQ(doc.get({"header"})->form(), TableForm::Header);
    EXPECT_EQ(doc.get({"implicit"})->form(), TableForm::Implicit);
    EXPECT_EQ(doc.get({"list"})->kind(), Kind::ArrayOfTables);
    EXPECT_EQ(doc.get({"list"})->size(), 2u);
    EXPECT_EQ(doc.get({"top", "inline"})->as_bool(), true);
    EXPECT_EQ(doc.get({"dotted", "key"})->as_integer(), 1);
    EXPECT_EQ(doc.root().size(), 5u);
}

// One set() case: the text before the edit, the path and value to set, and the exact text expected
// afterwards.
struct SetCase {
    const char* name;
    std::string before;
    Path path;
    Value value;
    std::string after;
};

// Replacing a value rewrites only the value's text, keeping the spacing, the trailing comment and
// the line ending. A new key goes after the last key of its section, ahead of any trailing
// comments and blank lines. A new top-level key goes above the first header and below a leading
// comment that is separated from that header by a blank line.
TEST(TomlSet, KeepsDecorationAndPlacesNewKeys) {
    const SetCase cases[] = {
        {"value keeps spacing and comment", "a   =   1   # one\n", {"a"}, Value::integer(2), "a   =   2   # one\n"},
        {"indented key in a section, CRLF", "[t]\r\n  k = \"v\" # c\r\n", {"t", "k"}, Value::string("w"),
         "[t]\r\n  k = \"w\" # c\r\n"},
        {"member of an inline table", "x = { a = 1, b = 2 }\n", {"x", "b"}, Value::boolean(true),
         "x = { a = 1, b = true }\n"},
        {"multi-line value replaced whole", "a = [\n  1,\n  2,\n] # end\n", {"a"},
         Value::array({Value::string("m1"), Value::string("m2")}), "a = [\"m1\", \"m2\"] # end\n"},
        {"top-level key goes before the first header", "top = 1\n\n[a]\nx = 1\n", {"k"}, Value::string("v"),
         "top = 1\nk = \"v\"\n\n[a]\nx = 1\n"},
        {"first top-level key goes after a leading comment", "# head\n\n[a]\nx = 1\n", {"k"}, Value::string("v"),
         "# head\n\nk = \"v\"\n\n[a]\nx = 1\n"},
        {"first top-level key sits above the header and its comment", "# about a\n[a]\n", {"k"},
         Value::integer(1), "k = 1\n\n# about a\n[a]\n"},
        {"new key ends its section", "[a]\nx = 1\n# trailing\n\n[b]\n", {"a", "y"}, Value::integer(2),
         "[a]\nx = 1\ny = 2\n# trailing\n\n[b]\n"},
        {"new key after a last line without newline", "[a]\nx = 1", {"a", "y"}, Value::integer(2),
         "[a]\nx = 1\ny = 2\n"},
        {"new key of a dotted table joins its keys", "a.b = 1\nz = 0\n", {"a", "c"}, Value::integer(7),
         "a.b = 1\na.c = 7\nz = 0\n"},
        {"key of an implicit table gets the table a header", "[a.b]\nx = 1\n", {"a", "k"}, Value::integer(1),
         "[a]\nk = 1\n\n[a.b]\nx = 1\n"},
        {"a table replaced by a value", "[t]\nk = 1\n[t.sub]\nz = 1\n", {"t", "sub"}, Value::integer(5),
         "[t]\nk = 1\nsub = 5\n"},
        {"new line follows the file's CRLF", "[t]\r\nk = 1\r\n", {"t", "j"}, Value::integer(2),
         "[t]\r\nk = 1\r\nj = 2\r\n"},
        {"first key after a byte order mark", "\xEF\xBB\xBF[a]\n", {"k"}, Value::integer(1),
         "\xEF\xBB\xBFk = 1\n\n[a]\n"},
        {"key spelled as a string when not bare", "", {"a b"}, Value::string("q\"\\\n\t"),
         "\"a b\" = \"q\\\"\\\\\\n\\t\"\n"},
    };
    for (const auto& c : cases) {
        Document doc = parsed(c.before);
        auto r = doc.set(c.path, c.value);
        // ASSERT ends the test at the first rejected case, because the text comparison would be
        // meaningless without the edit.
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
        EXPECT_EQ(doc.text(), c.after) << c.name;
    }
}

// Each refusal has its own reason: an inline table is closed to new members, the inline table's
// dotted member d is a table and cannot become a value, the parent does not exist, a path runs
// through a value, a table already exists, and removal from an inline table is refused. After all
// of them, the text must be unchanged.
TEST(TomlSet, RefusedEditLeavesTheDocumentAlone) {
    const std::string text = "x = { a = 1, d.e = 2 }\n[t]\nk = 1\n";
    Document doc = parsed(text);
    EXPECT_FALSE(doc.set({"x", "new"}, Value::integer(1)).has_value());
    EXPECT_FALSE(doc.set({"x", "d"}, Value::integer(1)).has_value());
    // Although the source spells it as d.e = 2, the member is printed in inline-table form.
    EXPECT_EQ(doc.print({"x", "d"}), "{ e = 2 }");
    EXPECT_FALSE(doc.set({"missing", "k"}, Value::integer(1)).has_value());
    EXPECT_FALSE(doc.set({"t", "k", "deeper"}, Value::integer(1)).has_value());
    EXPECT_FALSE(doc.create_table({"t"}, TableStyle::Header).has_value());
    EXPECT_FALSE(doc.remove({"x", "a"}).has_value());
    EXPECT_EQ(doc.text(), text);
}

// A new header goes after its parent's whole subtree, separated by blank lines, and above any
// comment that leads into the next header. An implicit table prints nothing, so its child's header
// is the only line. Comment detection skips lines inside multi-line strings.
TEST(TomlCreateTable, WithAndWithoutHeader) {
    struct Case {
        const char* name;
        std::string before;
        std::vector<std::pair<Path, TableStyle>> tables;
        std::string after;
    };
    const Case cases[] = {
        {"header at the end", "a = 1\n", {{{"t"}, TableStyle::Header}}, "a = 1\n\n[t]\n"},
        {"header after the parent's subtree", "[m]\nx = 1\n\n[n]\ny = 2\n", {{{"m", "id"}, TableStyle::Header}},
         "[m]\nx = 1\n\n[m.id]\n\n[n]\ny = 2\n"},
        {"header before the next table's comment", "[m]\nx = 1\n# about n\n[n]\n",
         {{{"m", "id"}, TableStyle::Header}}, "[m]\nx = 1\n\n[m.id]\n\n# about n\n[n]\n"},
        {"implicit parent prints no header", "", {{{"p"}, TableStyle::Implicit}, {{"p", "c"}, TableStyle::Header}},
         "[p.c]\n"},
        {"under a dotted table", "a.b = 1\n\n[z]\n", {{{"a", "t"}, TableStyle::Header}},
         "a.b = 1\n\n[a.t]\n\n[z]\n"},
        {"a string line that looks like a comment is no comment", "[m]\ns = \"\"\"\n# text\"\"\"\n[n]\n",
         {{{"m", "t"}, TableStyle::Header}}, "[m]\ns = \"\"\"\n# text\"\"\"\n\n[m.t]\n\n[n]\n"},
    };
    for (const auto& c : cases) {
        Document doc = parsed(c.before);
        for (const auto& [path, style] : c.tables) {
            auto r = doc.create_table(path, style);
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
            // Beyond succeeding, each created table must be readable as a table straight away.
            ASSERT_NE(doc.get(path), nullptr) << c.name;
            EXPECT_TRUE(doc.get(path)->is_table()) << c.name;
        }
        EXPECT_EQ(doc.text(), c.after) << c.name;
    }
}

// Creating an implicit table leaves the text untouched. The table still exists while it has no
// children, even after its only child is removed, until it is removed itself.
TEST(TomlCreateTable, ImplicitTableStaysUntilRemoved) {
    Document doc = parsed("# keep\n");
    ASSERT_TRUE(doc.create_table({"p"}, TableStyle::Implicit).has_value());
    EXPECT_EQ(doc.text(), "# keep\n");
    EXPECT_EQ(doc.get({"p"})->form(), TableForm::Implicit);
    ASSERT_TRUE(doc.set_table({"p", "x"}, {{"k", Value::integer(1)}}).has_value());
    EXPECT_EQ(doc.text(), "# keep\n\n[p.x]\nk = 1\n");
    ASSERT_EQ(doc.remove({"p", "x"}), true);
    EXPECT_EQ(doc.text(), "# keep\n");
    ASSERT_NE(doc.get({"p"}), nullptr);
    EXPECT_EQ(doc.get({"p"})->size(), 0u);
    ASSERT_EQ(doc.remove({"p"}), true);
    EXPECT_EQ(doc.get({"p"}), nullptr);
    EXPECT_TRUE(doc.empty());
}

// Removing an item takes its line, including any trailing comment, and for a table every subtable,
// even headers far from the parent. Comment lines above a removed key stay. An absent path yields
// false rather than an error.
TEST(TomlRemove, TakesTheItemAndEverythingBelowIt) {
    struct Case {
        const char* name;
        std::string before;
        Path path;
        bool removed;
        std::string after;
    };
    const Case cases[] = {
        {"value line with its comment", "a = 1 # c\nb = 2\n", {"a"}, true, "b = 2\n"},
        {"table with subtables", "x = 1\n\n[t]\nk = 1\n\n[t.s]\nz = 1\n\n[u]\n", {"t"}, true, "x = 1\n\n[u]\n"},
        {"subtables far from their parent", "[t]\n[u]\n[t.s]\n", {"t"}, true, "[u]\n"},
        {"dotted table", "a.b = 1\na.c = 2\nz = 3\n", {"a"}, true, "z = 3\n"},
        {"array of tables", "[[l]]\nx = 1\n\n[[l]]\nx = 2\n", {"l"}, true, ""},
        {"key in a header table, comment above it stays", "[t]\n# note\nk = 1\nj = 2\n", {"t", "k"}, true,
         "[t]\n# note\nj = 2\n"},
        {"absent key", "a = 1\n", {"b"}, false, "a = 1\n"},
    };
    for (const auto& c : cases) {
        Document doc = parsed(c.before);
        auto r = doc.remove(c.path);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
        EXPECT_EQ(*r, c.removed) << c.name;
        EXPECT_EQ(doc.text(), c.after) << c.name;
        // Whatever was removed, the path must no longer resolve.
        EXPECT_EQ(doc.get(c.path), nullptr) << c.name;
    }
}

// set_table replaces every key and subtable of the target table. An existing header line keeps its
// own comment and the comment above it. A dotted table is deleted where it stands and rewritten as
// a header at the end. An inline table is refused and the text is left unchanged.
TEST(TomlSetTable, ReplacesWholeKeepingTheHeaderLine) {
    struct Case {
        const char* name;
        std::string before;
        const char* after;  // nullptr: refused
    };
    // Entries are written in this order, so n follows type in every expected text.
    const std::vector<std::pair<std::string, Value>> entries = {{"type", Value::string("anthropic")},
                                                                 {"n", Value::integer(3)}};
    const Case cases[] = {
        {"absent", "a = 1\n", "a = 1\n\n[p.e]\ntype = \"anthropic\"\nn = 3\n"},
        {"header table", "# mine\n[p.e] # c\nold = 1\n[p.e.sub]\nz = 1\n\n[q]\n",
         "# mine\n[p.e] # c\ntype = \"anthropic\"\nn = 3\n\n[q]\n"},
        {"inline table", "p = { e = { old = 1 } }\n", nullptr},
        {"dotted table", "p.e.old = 1\nz = 2\n\n[r]\n", "z = 2\n\n[r]\n\n[p.e]\ntype = \"anthropic\"\nn = 3\n"},
    };
    for (const auto& c : cases) {
        Document doc = parsed(c.before);
        // p is created as an implicit table only when the document lacks it, giving set_table a
        // parent.
        if (!doc.get({"p"})) ASSERT_TRUE(doc.create_table({"p"}, TableStyle::Implicit).has_value());
        auto r = doc.set_table({"p", "e"}, entries);
        if (!c.after) {
            EXPECT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(doc.text(), c.before) << c.name;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
        EXPECT_EQ(doc.text(), c.after) << c.name;
        EXPECT_EQ(doc.get({"p", "e"})->size(), 2u) << c.name;
    }
}

// Copying over an existing key takes the source's value and trailing decoration but keeps the
// target's key spelling: "model =" stays and does not become "model   =". Copying into an empty
// document takes the whole line. print() of an absent path yields nullopt.
TEST(TomlCopyAndPrint, CopiesItemsWithTheirFormatting) {
    const Document baseline = parsed(
        "model   = \"o3\"   # mine\n"
        "\n"
        "[model_providers.nd]\n"
        "name = \"Mine\" # custom\n");
    Document current = parsed(
        "model = \"gpt\"\n"
        "extra = 1\n"
        "\n"
        "[model_providers.nd]\n"
        "name = \"Norvex Desktop\"\n"
        "wire_api = \"responses\"\n");
    ASSERT_TRUE(current.copy_from(baseline, {"model"}).has_value());
    ASSERT_TRUE(current.copy_from(baseline, {"model_providers", "nd"}).has_value());
    EXPECT_EQ(current.text(),
              "model = \"o3\"   # mine\n"
              "extra = 1\n"
              "\n"
              "[model_providers.nd]\n"
              "name = \"Mine\" # custom\n");
    EXPECT_EQ(current.print({"model"}), baseline.print({"model"}));
    // For a value, print() gives the text after the equals sign, including its leading space and
    // trailing comment.
    EXPECT_EQ(current.print({"model"}), " \"o3\"   # mine");
    EXPECT_EQ(current.print({"model_providers", "nd"}), baseline.print({"model_providers", "nd"}));

    Document fresh = parsed("");
    ASSERT_TRUE(fresh.copy_from(baseline, {"model"}).has_value());
    EXPECT_EQ(fresh.text(), "model   = \"o3\"   # mine\n");
    EXPECT_EQ(fresh.print({"missing"}), std::nullopt);
}

// A copied dotted table arrives as a header table, and an array of tables arrives with each of its
// elements. print() of the dotted source table gives the lines exactly as written.
TEST(TomlCopyAndPrint, CopiesDottedTablesAndArraysOfTables) {
    const Document source = parsed("p.e.x = 1 # one\n\n[[list]]\nn = 1\n\n[[list]]\nn = 2\n");
    Document target = parsed("z = 0\n");
    ASSERT_TRUE(target.copy_from(source, {"p", "e"}).has_value());
    ASSERT_TRUE(target.copy_from(source, {"list"}).has_value());
    EXPECT_EQ(target.text(), "z = 0\n\n[p.e]\nx = 1 # one\n\n[[list]]\nn = 1\n\n[[list]]\nn = 2\n");
    EXPECT_EQ(target.print({"list"}), source.print({"list"}));
    EXPECT_EQ(source.print({"p"}), "p.e.x = 1 # one\n");
}

// print() distinguishes values that differ only by a comment. A table prints in a form that
// ignores where it sits and the blank lines around it.
TEST(TomlCopyAndPrint, PrintTellsAnAddedCommentApart) {
    const Document applied = parsed("model = \"gpt\"\n[p.x]\nk = 1\n");
    const Document commented = parsed("model = \"gpt\" # pinned\n[p.x]\nk = 1\n");
    const Document reordered = parsed("[p.x]\nk = 1\n\n[z]\n");
    EXPECT_NE(applied.print({"model"}), commented.print({"model"}));
    EXPECT_EQ(applied.print({"p", "x"}), commented.print({"p", "x"}));
    EXPECT_EQ(applied.print({"p", "x"}), reordered.print({"p", "x"}));
    EXPECT_EQ(applied.print({"p", "x"}), "[p.x]\nk = 1\n");
}

TEST(TomlValue, SpellsNewValues) {
    EXPECT_EQ(Value::string("plain").repr(), "\"plain\"");
    EXPECT_EQ(Value::string("\x01\x7f").repr(), "\"\\u0001\\u007F\"");
    EXPECT_EQ(Value::integer(-9223372036854775807 - 1).repr(), "-9223372036854775808");
    EXPECT_EQ(Value::array({}).repr(), "[]");
    Document doc = parsed("");
    // The parent a does not exist, so creating a table below it is refused.
    ASSERT_TRUE(doc.create_table({"a", "b.c"}, TableStyle::Implicit).has_value() == false);
    ASSERT_TRUE(doc.create_table({"b.c"}, TableStyle::Implicit).has_value());
    ASSERT_TRUE(doc.set({"b.c", ""}, Value::boolean(false)).has_value());
    EXPECT_EQ(doc.text(), "[\"b.c\"]\n\"\" = false\n");
}

}  // namespace

namespace {

// The editing sequences the configuration adapters run, end to end.
TEST(TomlAdapterSequences, ModelTableWithDefaultFromNothingAndFromAUserFile) {
    // Tables are created only when missing, and then the keys are set in a fixed order. An ASSERT
    // failure inside this lambda returns from the lambda only, and the text comparison afterwards
    // reports what went wrong.
    auto render = [](Document& doc) {
        for (const Path& table : {Path{"model"}, Path{"models"}, Path{"model", "norvex-abc"}})
            if (!doc.get(table)) ASSERT_TRUE(doc.create_table(table, TableStyle::Header).has_value());
        const std::vector<std::pair<std::string, Value>> keys = {
            {"name", Value::string("Norvex")},           {"model", Value::string("grok-4")},
            {"base_url", Value::string("https://x/v1")}, {"api_key", Value::string("new")},
            {"api_backend", Value::string("chat_completions")}, {"context_window", Value::integer(256000)}};
        for (const auto& [key, value] : keys) ASSERT_TRUE(doc.set({"model", "norvex-abc", key}, value).has_value());
        ASSERT_TRUE(doc.set({"models", "default"}, Value::string("norvex-abc")).has_value());
    };
    Document empty = parsed("");
    render(empty);
    // Starting from nothing, [model] gets its own header. model.norvex-abc goes right after it,
    // inside model's subtree, and [models] comes last.
    EXPECT_EQ(empty.text(),
              "[model]\n\n[model.norvex-abc]\nname = \"Norvex\"\nmodel = \"grok-4\"\nbase_url = \"https://x/v1\"\n"
              "api_key = \"new\"\napi_backend = \"chat_completions\"\ncontext_window = 256000\n\n"
              "[models]\ndefault = \"norvex-abc\"\n");

    Document user = parsed(
        "# my grok\n[model.norvex-abc]\nname = \"Norvex\"\napi_key = \"old\" # rotate monthly\n\n"
        "[model.other]\nname = \"x\"\n");
    render(user);
    // In the user file, model already exists implicitly, so no [model] header is added. api_key
    // keeps its comment, the new keys follow the last existing key of the section, and [models] is
    // appended at the end.
    EXPECT_EQ(user.text(),
              "# my grok\n[model.norvex-abc]\nname = \"Norvex\"\napi_key = \"new\" # rotate monthly\n"
              "model = \"grok-4\"\nbase_url = \"https://x/v1\"\napi_backend = \"chat_completions\"\n"
              "context_window = 256000\n\n[model.other]\nname = \"x\"\n\n[models]\ndefault = \"norvex-abc\"\n");
}

TEST(TomlAdapterSequences, ProviderEntryUnderImplicitTableAndKeyByKeyRestore) {
    Document doc = parsed("");
    ASSERT_TRUE(doc.create_table({"model_providers"}, TableStyle::Implicit).has_value());
    ASSERT_TRUE(doc.set_table({"model_providers", "norvex-desktop"},
                              {{"name", Value::string("Norvex Desktop")}, {"requires_openai_auth", Value::boolean(false)}})
                    .has_value());
    ASSERT_TRUE(doc.set({"model_provider"}, Value::string("norvex-desktop")).has_value());
    ASSERT_TRUE(doc.set({"model"}, Value::string("gpt-5")).has_value());
    const std::string applied = doc.text();
    // The top-level keys sit above the first header. The implicit model_providers prints no header
    // of its own.
    EXPECT_EQ(applied,
              "model_provider = \"norvex-desktop\"\nmodel = \"gpt-5\"\n\n[model_providers.norvex-desktop]\n"
              "name = \"Norvex Desktop\"\nrequires_openai_auth = false\n");

    Document current = parsed(applied);
    ASSERT_TRUE(current.set({"approval"}, Value::string("never")).has_value());
    for (const Path& path : {Path{"model_provider"}, Path{"model"}, Path{"model_providers", "norvex-desktop"}})
        ASSERT_EQ(current.remove(path), true);
    // The table that only existed through its child's header stays, empty, until it is removed itself.
    ASSERT_NE(current.get({"model_providers"}), nullptr);
    EXPECT_EQ(current.get({"model_providers"})->size(), 0u);
    ASSERT_EQ(current.remove({"model_providers"}), true);
    EXPECT_EQ(current.text(), "approval = \"never\"\n");

    // Removing the implicit parent directly also removes its child's header, which leaves the
    // document empty.
    Document untouched = parsed(applied);
    for (const Path& path : {Path{"model_provider"}, Path{"model"}, Path{"model_providers"}})
        ASSERT_EQ(untouched.remove(path), true);
    EXPECT_TRUE(untouched.empty());
    EXPECT_EQ(untouched.text(), "");
}

}  // namespace

namespace {

// Copies of every shape of item, with the text each gave before copying was made a single pass.
TEST(TomlCopy, KeepsTheLayoutOfEveryShapeOfItem) {
    struct Case {
        const char* name;
        std::string source;
        std::string target;
        std::vector<Path> paths;
        std::string after;
    };
    // Across these cases, a copied table is removed from its old place in the target and appended
    // at the end after a blank line. Comments that led into the next header stay where they were.
    // Dotted tables become header tables, one per dotted level, with each level's values ahead of
    // its subtables. Line endings follow the target's, and a final line without a newline gets one
    // first.
    const Case cases[] = {
        {"key replaces a value, keeping the target's own key spelling",
         "model   = \"o3\"   # mine\n",
         "model = \"gpt\"\n\n[t]\n",
         {{"model"}},
         "model = \"o3\"   # mine\n\n[t]\n"},
        {"new key keeps the source's indentation",
         "[s]\n  k = 1 # c\n",
         "[s]\nx = 0\n",
         {{"s", "k"}},
         "[s]\nx = 0\n  k = 1 # c\n"},
        {"header table with subtables and comments",
         "# lead\n[p.e] # hdr\nk = 1\n\n# about sub\n[p.e.sub]\nz = 2\n[q]\n",
         "a = 1\n\n[p.e]\nold = 1\n\n# next\n[r]\n",
         {{"p", "e"}},
         "a = 1\n\n# next\n[r]\n\n[p.e] # hdr\nk = 1\n[p.e.sub]\nz = 2\n"},
        {"flat dotted keys before a commented header",
         "a.x = 1 # one\na.y = \"s\"\nz = 0\n",
         "b = 2\n\n# about t\n[t]\n",
         {{"a"}},
         "b = 2\n\n# about t\n[t]\n\n[a]\nx = 1 # one\ny = \"s\"\n"},
        {"dotted keys at several levels",
         "a.b.c = 1\na.x = 2\na.b.d.e = 3 # deep\na.b.f = [1,\n  2]\n",
         "",
         {{"a"}},
         "[a]\nx = 2\n\n[a.b]\nc = 1\nf = [1,\n  2]\n\n[a.b.d]\ne = 3 # deep\n"},
        {"dotted keys inside a header table",
         "[s]\nd.e.f = 1\nd.g = 2 # g\n",
         "[s]\nq = 1\n\n[s.t]\n",
         {{"s", "d"}},
         "[s]\nq = 1\n\n[s.t]\n\n[s.d]\ng = 2 # g\n\n[s.d.e]\nf = 1\n"},
        {"inline table over a value",
         "t = { a = 1, b.c = 2 }\n",
         "t = 5 # keep\n",
         {{"t"}},
         "t = { a = 1, b.c = 2 }\n"},
        {"members of an inline table",
         "t = { a = 1, b.c = 2 }\n",
         "[t]\nb = 0\n",
         {{"t", "b"}, {"t", "a"}},
         "[t]\nb = { c = 2 }\na = 1\n"},
        {"array of tables",
         "[[l]]\nn = 1\n\n# second\n[[l]]\nn = 2\n[l.sub]\nq = 1\n",
         "x = 1\n[[l]]\nn = 0\n",
         {{"l"}},
         "x = 1\n\n[[l]]\nn = 1\n[[l]]\nn = 2\n[l.sub]\nq = 1\n"},
        {"implicit table with scattered children",
         "[m.a]\nx = 1\n\n[other]\n\n[m.b.c]\ny = 2\n[[m.l]]\n",
         "# top\n[m.old]\nq = 1\n\n# after\n[z]\n",
         {{"m"}},
         "# top\n\n# after\n[z]\n\n[m.a]\nx = 1\n\n[m.b.c]\ny = 2\n\n[[m.l]]\n"},
        {"dotted table with header children",
         "a.b = 1\n[a.c]\nx = 1\n[a.d.e]\n",
         "k = 1\n",
         {{"a"}},
         "k = 1\n\n[a]\nb = 1\n\n[a.c]\nx = 1\n\n[a.d.e]\n"},
        {"CRLF and a last line without newline",
         "a.b = 1\r\na.c.d = 2\r\n",
         "x = 1\r\n[t]\r\ny = 2",
         {{"a"}},
         "x = 1\r\n[t]\r\ny = 2\r\n\r\n[a]\r\nb = 1\r\n\r\n[a.c]\r\nd = 2\r\n"},
        {"into a document holding only a byte order mark",
         "a.b = 1\n",
         "\xEF\xBB\xBF",
         {{"a"}},
         "\xEF\xBB\xBF[a]\nb = 1\n"},
        {"under a dotted table of the target",
         "a.b.c = 1\n",
         "a.x = 1\n\n[z]\n",
         {{"a", "b"}},
         "a.x = 1\n\n[a.b]\nc = 1\n\n[z]\n"},
        {"implicit table whose parent the target lacks",
         "[p.q.r]\nk = 1\n",
         "",
         {{"p", "q"}},
         "[p.q.r]\nk = 1\n"},
        {"replaces the whole target",
         "P.y = 2\n",
         "[P]\nx = 1\n",
         {{"P"}},
         "[P]\ny = 2\n"},
        {"dotted table with implicit and array children",
         "a.v = 1\n[a.i.h]\n[[a.l]]\nm = 1\n",
         "w = 1\n# tail comment\n",
         {{"a"}},
         "w = 1\n# tail comment\n\n[a]\nv = 1\n\n[a.i.h]\n\n[[a.l]]\nm = 1\n"},
        {"quoted keys",
         "\"a b\".\"c.d\" = 1\n'a b'.e = 2\n",
         "",
         {{"a b"}},
         "[\"a b\"]\n\"c.d\" = 1\ne = 2\n"},
        {"dotted table replaces a header table",
         "a.k = 1\na.s.t = 2\n",
         "[a]\nold = 0\n\n[a.s]\n\n[b]\n",
         {{"a"}},
         "\n[b]\n\n[a]\nk = 1\n\n[a.s]\nt = 2\n"},
        {"several items in turn",
         "model = \"o3\"\nmodel_provider = \"mine\"\n\n[model_providers.nd]\nname = \"Mine\"\n",
         "model = \"x\"\nextra = 1\n\n[model_providers.other]\n",
         {{"model"}, {"model_provider"}, {"model_providers", "nd"}},
         "model = \"o3\"\nextra = 1\nmodel_provider = \"mine\"\n\n[model_providers.other]\n"
             "\n"
             "[model_providers.nd]\n"
             "name = \"Mine\"\n"},
    };
    // source is parsed once and stays const, while the copies into target happen one path at a
    // time, in the listed order.
    for (const auto& c : cases) {
        const Document source = parsed(c.source);
        Document target = parsed(c.target);
        for (const auto& path : c.paths) {
            auto r = target.copy_from(source, path);
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
        }
        EXPECT_EQ(target.text(), c.after) << c.name;
        // Every copied path must resolve in the target and hold as many members as it does in the
        // source.
        for (const auto& path : c.paths) {
            ASSERT_NE(target.get(path), nullptr) << c.name;
            EXPECT_EQ(target.get(path)->size(), source.get(path)->size()) << c.name;
        }
        // The edited text must itself parse again.
        EXPECT_TRUE(Document::parse(target.text()).has_value()) << c.name;
    }
}

// After the copy, m and m.a exist only through the [m.a.b] header. Removing m.a.b takes the header
// away but leaves both tables behind.
TEST(TomlCopy, ImplicitTablesStayWithoutHeaders) {
    const Document source = parsed("[m.a.b]\nx = 1\n");
    Document target = parsed("k = 1\n");
    ASSERT_TRUE(target.copy_from(source, {"m"}).has_value());
    EXPECT_EQ(target.text(), "k = 1\n\n[m.a.b]\nx = 1\n");
    ASSERT_TRUE(target.remove({"m", "a", "b"}).has_value());
    EXPECT_EQ(target.text(), "k = 1\n");
    // The copied tables that had no header of their own are still there, empty.
    ASSERT_NE(target.get({"m", "a"}), nullptr);
    EXPECT_EQ(target.get({"m", "a"})->form(), TableForm::Implicit);
    EXPECT_EQ(target.get({"m", "a"})->size(), 0u);
}

// Even when source and target are the same document, the copied content survives. The dotted table
// a ends up at the end as [a] and [a.b] headers, and copying t onto itself keeps its key.
TEST(TomlCopy, ADocumentCopiesFromItself) {
    Document doc = parsed("a.b.c = 1\na.d = 2\n\n[t]\nk = 1\n");
    ASSERT_TRUE(doc.copy_from(doc, {"a"}).has_value());
    EXPECT_EQ(doc.text(), "\n[t]\nk = 1\n\n[a]\nd = 2\n\n[a.b]\nc = 1\n");
    ASSERT_TRUE(doc.copy_from(doc, {"t"}).has_value());
    EXPECT_EQ(doc.get({"t", "k"})->as_integer(), 1);
}

// Each member used to cost a parse of the whole text: these copies would take hours that way.
TEST(TomlCopy, LargeTablesAreCopiedInOnePass) {
    // flat reaches at least 1 MiB, deep at least 2 MiB, and implicit at least 512 KiB. In deep,
    // each of the six levels takes two bits of i, giving 4^6 = 4096 distinct paths. For example, i
    // = 5 yields a.l1.l1.l0.l0.l0.l0.k5.
    std::string flat, deep, implicit;
    for (int i = 0; flat.size() < (1u << 20); ++i)
        flat += "a.k" + std::to_string(i) + " = " + std::to_string(i) + " # c\n";
    for (int i = 0; deep.size() < (2u << 20); ++i) {
        std::string key = "a";
        for (int level = 0; level < 6; ++level) key += ".l" + std::to_string((i >> (2 * level)) & 3);
        deep += key + ".k" + std::to_string(i) + " = 1\n";
    }
    for (int i = 0; implicit.size() < (1u << 19); ++i) implicit += "[a.t" + std::to_string(i) + "]\nx = 1\n";
    struct Case {
        const char* name;
        const std::string& source;
    };
    const Case cases[] = {{"flat dotted keys", flat}, {"deep dotted keys", deep}, {"implicit table", implicit}};
    for (const auto& c : cases) {
        // The documents live behind a shared_ptr so that a detached waiter can keep them alive
        // after the test has moved on.
        auto state = std::make_shared<std::pair<Document, Document>>(parsed(c.source), parsed("z = 0\n\n[after]\n"));
        auto done = std::async(std::launch::async, [state] {
            auto r = state->second.copy_from(state->first, {"a"});
            return r.has_value();
        });
        // Detached on time-out, so that a runaway copy fails the test instead of hanging it.
        if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the copy did not finish";
            // The future returned by std::async blocks in its destructor until the task finishes,
            // so it is moved into a detached thread to keep the loop from waiting on it.
            std::thread([f = std::move(done)]() mutable { f.wait(); }).detach();
            continue;
        }
        ASSERT_TRUE(done.get()) << c.name;
        const auto& [source, target] = *state;
        EXPECT_EQ(target.get({"a"})->size(), source.get({"a"})->size()) << c.name;
        // The target's own text stays in front, and the copied table is appended after a blank
        // line.
        EXPECT_TRUE(target.text().starts_with("z = 0\n\n[after]\n\n[a")) << c.name;
    }
}

}  // namespace
