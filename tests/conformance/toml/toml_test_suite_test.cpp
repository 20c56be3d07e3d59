// Every TOML 1.0.0 case of the toml-test suite: valid documents decode to the expected tagged JSON and print
// back byte for byte; invalid documents are refused.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/toml.hpp"
#include "tools/toml_tagged_json.hpp"

namespace {

using nlohmann::json;
using norvex::toml::Document;

// Root of the toml-test checkout; case names are appended to it with .toml or .json.
const std::string kSuite = std::string(NORVEX_TESTDATA_DIR) + "/toml-test/tests/";

// A missing file reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Lists the suite's TOML 1.0.0 files that start with prefix and strips ".toml" (five characters),
// so "valid/bool/bool.toml" becomes "valid/bool/bool", to which both .toml and .json are appended
// later.
std::vector<std::string> cases(const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream list(slurp(kSuite + "files-toml-1.0.0"));
    for (std::string line; std::getline(list, line);)
        if (line.starts_with(prefix) && line.ends_with(".toml")) out.push_back(line.substr(0, line.size() - 5));
    return out;
}

// Date-times are compared as instants written in one canonical spelling, as the suite's own runner does.
std::string canonical_datetime(std::string v) {
    // Upper-casing makes t and z match T and Z; index 10 follows YYYY-MM-DD, so a space separator
    // there becomes T.
    for (auto& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (v.size() > 10 && v[10] == ' ') v[10] = 'T';
    // Trailing zeros of a fraction are dropped, and a fraction of only zeros loses its dot too:
    // "07:32:00.500" becomes "07:32:00.5" and "07:32:00.000" becomes "07:32:00".
    std::size_t dot = v.find('.');
    if (dot != std::string::npos) {
        std::size_t end = dot + 1;
        while (end < v.size() && std::isdigit(static_cast<unsigned char>(v[end]))) ++end;
        std::string frac = v.substr(dot + 1, end - dot - 1);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        v = v.substr(0, dot) + (frac.empty() ? "" : "." + frac) + v.substr(end);
    }
    // A zero offset is spelled Z, e.g. "…07:32:00+00:00" becomes "…07:32:00Z".
    for (const char* zero : {"+00:00", "-00:00"})
        if (v.ends_with(zero)) v = v.substr(0, v.size() - 6) + "Z";
    return v;
}

// A leaf in the suite's JSON is an object of exactly two string members, type and value; any other
// object is a table.
bool is_tagged(const json& j) {
    return j.is_object() && j.size() == 2 && j.contains("type") && j.contains("value") && j["type"].is_string() &&
           j["value"].is_string();
}

void expect_same(const json& want, const json& got, const std::string& where) {
    if (is_tagged(want)) {
        ASSERT_TRUE(is_tagged(got)) << where;
        std::string type = want["type"];
        ASSERT_EQ(type, got["type"].get<std::string>()) << where;
        std::string w = want["value"], g = got["value"];
        if (type == "float") {
            // Any NaN equals any NaN whatever its sign; other floats must match in value and in
            // sign bit, so 0.0 against -0.0 fails although the two compare equal.
            double a = w == "nan" || w == "-nan" || w == "+nan" ? NAN : std::stod(w);
            double b = g == "nan" ? NAN : std::stod(g);
            if (std::isnan(a)) {
                EXPECT_TRUE(std::isnan(b)) << where;
            } else {
                EXPECT_EQ(a, b) << where;
                EXPECT_EQ(std::signbit(a), std::signbit(b)) << where;
            }
        } else if (type.starts_with("date") || type.starts_with("time")) {
            EXPECT_EQ(canonical_datetime(w), canonical_datetime(g)) << where;
        } else {
            EXPECT_EQ(w, g) << where;
        }
        return;
    }
    if (want.is_array()) {
        ASSERT_TRUE(got.is_array()) << where;
        ASSERT_EQ(want.size(), got.size()) << where;
        // where grows into a path such as "$.a[2].b" so a failure names the exact node.
        for (std::size_t i = 0; i < want.size(); ++i) expect_same(want[i], got[i], where + "[" + std::to_string(i) + "]");
        return;
    }
    ASSERT_TRUE(want.is_object() && got.is_object()) << where;
    // Equal sizes plus every wanted key present means both objects have the same keys.
    ASSERT_EQ(want.size(), got.size()) << where << ": " << got.dump();
    for (auto it = want.begin(); it != want.end(); ++it) {
        ASSERT_TRUE(got.contains(it.key())) << where << " lacks " << it.key();
        expect_same(it.value(), got[it.key()], where + "." + it.key());
    }
}

// Test names may hold only letters, digits and underscores, so "valid/key/dotted" becomes
// "valid_key_dotted".
std::string test_name(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class ValidCase : public testing::TestWithParam<std::string> {};
class InvalidCase : public testing::TestWithParam<std::string> {};

TEST_P(ValidCase, DecodesToExpectedValueAndPrintsBackUnchanged) {
    const std::string text = slurp(kSuite + GetParam() + ".toml");
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().text();
    // Printing an unedited document must give back the input byte for byte.
    EXPECT_EQ(doc->text(), text);
    json want = json::parse(slurp(kSuite + GetParam() + ".json"));
    // The tagged encoding is dumped and reparsed to get an nlohmann::json to compare with the
    // expected file.
    json got = json::parse(norvex::toml::tagged::encode(doc->root()).dump());
    expect_same(want, got, "$");
}

// Edits of the suite's documents change exactly the edited item: the rest decodes as before.
TEST_P(ValidCase, EditsLeaveTheRestAlone) {
    using norvex::toml::Path;
    using norvex::toml::Value;
    auto doc = Document::parse(slurp(kSuite + GetParam() + ".toml"));
    ASSERT_TRUE(doc.has_value());
    const json before = json::parse(norvex::toml::tagged::encode(doc->root()).dump());
    auto decoded = [](const Document& d) { return json::parse(norvex::toml::tagged::encode(d.root()).dump()); };
    // Walks a JSON value down a path; operator[] creates members that are missing, which is how
    // the added key gets its place.
    auto at = [](json& j, const Path& path) -> json& {
        json* node = &j;
        for (const auto& key : path) node = &(*node)[key];
        return *node;
    };
    // Top-level items and the items of top-level tables (not inline tables), a few of each.
    std::vector<Path> paths;
    // Collection stops once 12 paths are held, but one table can still add up to three more; n
    // counts every child while only the first three are pushed.
    for (const auto& [key, item] : doc->root().members()) {
        if (paths.size() >= 12) break;
        paths.push_back({key});
        if (!item->is_table()) continue;
        std::size_t n = 0;
        for (const auto& [sub, child] : item->members())
            if (n++ < 3) paths.push_back({key, sub});
    }
    for (const auto& path : paths) {
        // Labels name at most the first and last key, which is all a path here ever has.
        const std::string where = path.front() + (path.size() > 1 ? "." + path.back() : "");
        Path parent(path.begin(), path.end() - 1);
        // Each edit works on its own copy of the parsed document, so edits never stack.
        Document removed = *doc;
        auto r = removed.remove(path);
        ASSERT_TRUE(r.has_value()) << where << ": " << r.error().text();
        json want = before;
        // For removal the expected value is the original with that key erased from its parent,
        // which is the root when the path has one key.
        at(want, parent).erase(path.back());
        EXPECT_EQ(decoded(removed), want) << "remove " << where << "\n" << removed.text();

        Document replaced = *doc;
        want = before;
        // Plain values are replaced by a string; anything else by a table holding n = 1.
        if (doc->get(path)->is_value()) {
            auto s = replaced.set(path, Value::string("edited"));
            ASSERT_TRUE(s.has_value()) << where << ": " << s.error().text();
            at(want, path) = json{{"type", "string"}, {"value", "edited"}};
        } else {
            auto s = replaced.set_table(path, {{"n", Value::integer(1)}});
            ASSERT_TRUE(s.has_value()) << where << ": " << s.error().text();
            at(want, path) = json{{"n", {{"type", "integer"}, {"value", "1"}}}};
        }
        EXPECT_EQ(decoded(replaced), want) << "replace " << where << "\n" << replaced.text();

        // The added key goes into the parent; skipped when the parent is not a table or already
        // has a key of that name.
        if (!doc->get(parent)->is_table() || doc->get(parent)->contains("added_by_edit")) continue;
        Path fresh = parent;
        fresh.push_back("added_by_edit");
        Document added = *doc;
        auto a = added.set(fresh, Value::boolean(true));
        ASSERT_TRUE(a.has_value()) << where << ": " << a.error().text();
        want = before;
        at(want, fresh) = json{{"type", "bool"}, {"value", "true"}};
        EXPECT_EQ(decoded(added), want) << "add to " << where << "\n" << added.text();
    }
}

TEST_P(InvalidCase, IsRefused) {
    const std::string text = slurp(kSuite + GetParam() + ".toml");
    auto doc = Document::parse(text);
    EXPECT_FALSE(doc.has_value()) << "accepted:\n" << text;
    // A refusal must carry the parser's message with its line number.
    if (!doc) EXPECT_TRUE(doc.error().text().starts_with("TOML parse error at line ")) << doc.error().text();
}

// One test per listed case: valid ones check decoding, printing and edits, invalid ones check
// refusal.
INSTANTIATE_TEST_SUITE_P(TomlTest, ValidCase, testing::ValuesIn(cases("valid/")), test_name);
INSTANTIATE_TEST_SUITE_P(TomlTest, InvalidCase, testing::ValuesIn(cases("invalid/")), test_name);

}  // namespace
