// Editing TOML documents: every edit changes only the text it must, and the result reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/toml.hpp"

namespace {

using norvex::toml::Document;
using norvex::toml::Kind;
using norvex::toml::Path;
using norvex::toml::TableForm;
using norvex::toml::TableStyle;
using norvex::toml::Value;

Document parsed(const std::string& text) {
    auto doc = Document::parse(text);
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().text());
    return doc ? std::move(*doc) : Document();
}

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

TEST(TomlParse, RefusesNestingDeeperThanTheLimit) {
    std::string deep(norvex::toml::kMaxNestingDepth + 1, '[');
    EXPECT_FALSE(Document::parse("a = " + deep + std::string(deep.size(), ']') + "\n").has_value());
    std::string ok(norvex::toml::kMaxNestingDepth - 1, '[');
    EXPECT_TRUE(Document::parse("a = " + ok + std::string(ok.size(), ']') + "\n").has_value());
    std::string path = "k";
    for (std::size_t i = 0; i < norvex::toml::kMaxNestingDepth + 1; ++i) path += ".k";
    EXPECT_FALSE(Document::parse(path + " = 1\n").has_value());
}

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

struct SetCase {
    const char* name;
    std::string before;
    Path path;
    Value value;
    std::string after;
};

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
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
        EXPECT_EQ(doc.text(), c.after) << c.name;
    }
}

TEST(TomlSet, RefusedEditLeavesTheDocumentAlone) {
    const std::string text = "x = { a = 1, d.e = 2 }\n[t]\nk = 1\n";
    Document doc = parsed(text);
    EXPECT_FALSE(doc.set({"x", "new"}, Value::integer(1)).has_value());
    EXPECT_FALSE(doc.set({"x", "d"}, Value::integer(1)).has_value());
    EXPECT_EQ(doc.print({"x", "d"}), "{ e = 2 }");
    EXPECT_FALSE(doc.set({"missing", "k"}, Value::integer(1)).has_value());
    EXPECT_FALSE(doc.set({"t", "k", "deeper"}, Value::integer(1)).has_value());
    EXPECT_FALSE(doc.create_table({"t"}, TableStyle::Header).has_value());
    EXPECT_FALSE(doc.remove({"x", "a"}).has_value());
    EXPECT_EQ(doc.text(), text);
}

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
            ASSERT_NE(doc.get(path), nullptr) << c.name;
            EXPECT_TRUE(doc.get(path)->is_table()) << c.name;
        }
        EXPECT_EQ(doc.text(), c.after) << c.name;
    }
}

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
        EXPECT_EQ(doc.get(c.path), nullptr) << c.name;
    }
}

TEST(TomlSetTable, ReplacesWholeKeepingTheHeaderLine) {
    struct Case {
        const char* name;
        std::string before;
        const char* after;  // nullptr: refused
    };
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
    EXPECT_EQ(current.print({"model"}), " \"o3\"   # mine");
    EXPECT_EQ(current.print({"model_providers", "nd"}), baseline.print({"model_providers", "nd"}));

    Document fresh = parsed("");
    ASSERT_TRUE(fresh.copy_from(baseline, {"model"}).has_value());
    EXPECT_EQ(fresh.text(), "model   = \"o3\"   # mine\n");
    EXPECT_EQ(fresh.print({"missing"}), std::nullopt);
}

TEST(TomlCopyAndPrint, CopiesDottedTablesAndArraysOfTables) {
    const Document source = parsed("p.e.x = 1 # one\n\n[[list]]\nn = 1\n\n[[list]]\nn = 2\n");
    Document target = parsed("z = 0\n");
    ASSERT_TRUE(target.copy_from(source, {"p", "e"}).has_value());
    ASSERT_TRUE(target.copy_from(source, {"list"}).has_value());
    EXPECT_EQ(target.text(), "z = 0\n\n[p.e]\nx = 1 # one\n\n[[list]]\nn = 1\n\n[[list]]\nn = 2\n");
    EXPECT_EQ(target.print({"list"}), source.print({"list"}));
    EXPECT_EQ(source.print({"p"}), "p.e.x = 1 # one\n");
}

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
    ASSERT_TRUE(doc.create_table({"a", "b.c"}, TableStyle::Implicit).has_value() == false);
    ASSERT_TRUE(doc.create_table({"b.c"}, TableStyle::Implicit).has_value());
    ASSERT_TRUE(doc.set({"b.c", ""}, Value::boolean(false)).has_value());
    EXPECT_EQ(doc.text(), "[\"b.c\"]\n\"\" = false\n");
}

}  // namespace

namespace {

// The editing sequences the configuration adapters run, end to end.
TEST(TomlAdapterSequences, ModelTableWithDefaultFromNothingAndFromAUserFile) {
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
    EXPECT_EQ(empty.text(),
              "[model]\n\n[model.norvex-abc]\nname = \"Norvex\"\nmodel = \"grok-4\"\nbase_url = \"https://x/v1\"\n"
              "api_key = \"new\"\napi_backend = \"chat_completions\"\ncontext_window = 256000\n\n"
              "[models]\ndefault = \"norvex-abc\"\n");

    Document user = parsed(
        "# my grok\n[model.norvex-abc]\nname = \"Norvex\"\napi_key = \"old\" # rotate monthly\n\n"
        "[model.other]\nname = \"x\"\n");
    render(user);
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

    Document untouched = parsed(applied);
    for (const Path& path : {Path{"model_provider"}, Path{"model"}, Path{"model_providers"}})
        ASSERT_EQ(untouched.remove(path), true);
    EXPECT_TRUE(untouched.empty());
    EXPECT_EQ(untouched.text(), "");
}

}  // namespace
