// Bounded capture of system programs and Info.plist fields, in the macOS form (a fake `plutil`) and the
// Linux form (XML through libplist, binary through the bounded reader).
#include <plist/plist.h>
#include <pthread.h>

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "discovery/capture.hpp"
#include "discovery/plist_bytes.hpp"
#include "discovery/plist_field.hpp"
#include "formats/json_text.hpp"
#include "unit/discovery/fixture.hpp"

namespace norvex::discovery {
namespace {

using testing::SafeDir;
using testing::write_file;
using testing::write_script;
using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

// For programs that do answer: it only catches a hang, however loaded the machine.
constexpr auto kAnswer = 60s;

// capture runs the program with LANG=C as its whole environment and / as its working folder, and
// returns its standard output.
TEST(Capture, ChildSeesOnlyLangAndRunsInTheRoot) {
    EXPECT_EQ(capture({"/usr/bin/env", {}}, 4096, kAnswer), "LANG=C\n");
    EXPECT_EQ(capture({"/bin/pwd", {}}, 4096, kAnswer), "/\n");
}

TEST(Capture, LimitsStatusAndDeadline) {
    struct Case {
        std::string script;
        std::size_t limit;
        bool answers;
    };
    // A program answers only when its output stays within `limit` bytes, it exits with zero and
    // its output closes before the deadline. One byte over refuses it, and so do a failing exit, a
    // kill signal, a closed output followed by sleeping past the deadline, and a background
    // grandchild that holds the pipe.
    const Case cases[] = {
        {"head -c 1000 /dev/zero", 1000, true},
        {"head -c 1001 /dev/zero", 1000, false},
        {"head -c 1001 /dev/zero; sleep 30", 1000, false},
        {"echo good; exit 1", 1000, false},
        {"echo good; kill -9 $$", 1000, false},
        {"echo good; exec >&-; sleep 30", 1000, false},
        {"sleep 30 & echo good", 1000, false},  // the grandchild keeps the pipe open
        {"echo good", 1000, true},
    };
    for (const auto& c : cases) {
        // A short deadline only where the answer is none anyway, so a slow machine cannot turn a pass into a miss.
        auto out = capture({"/bin/sh", {"-c", c.script}}, c.limit, c.answers ? kAnswer : 300ms);
        EXPECT_EQ(out.has_value(), c.answers) << c.script;
    }
}

class FakePlutil : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake logs every command line to log_, so tests can check the exact arguments and
        // whether it ran at all.
        log_ = dir_ / "plutil.log";
        // "-extract KEY raw -o - FILE" prints FILE.KEY; "-convert json -o - FILE" prints FILE, already JSON.
        plutil_ = write_script(dir_ / "plutil", "printf '%s\\n' \"$*\" >> '" + log_.string() +
                                                    "'\ncase \"$1\" in\n"
                                                    "  -extract) [ -f \"$6.$2\" ] || exit 1; cat \"$6.$2\";;\n"
                                                    "  -convert) cat \"$5\";;\n"
                                                    "  *) exit 2;;\nesac");
        // Info.plist holds "{}", which the fake's convert branch prints back as the JSON object.
        plist_ = dir_ / "Info.plist";
        write_file(plist_, "{}");
    }
    // Writes the fake's answer for the key Key next to the plist, then reads that field through
    // the program form.
    std::optional<std::string> field(const std::string& value) {
        write_file(plist_.string() + ".Key", value);
        return plist_field_plutil(plutil_, plist_, "Key", kAnswer);
    }
    SafeDir dir_;
    fs::path log_, plutil_, plist_;
};

TEST_F(FakePlutil, ExactCommandLines) {
    write_file(plist_.string() + ".CFBundleIdentifier", "com.example.app\n");
    // The answer's trailing line feed is dropped.
    EXPECT_EQ(plist_field_plutil(plutil_, plist_, "CFBundleIdentifier", kAnswer), "com.example.app");
    EXPECT_EQ(info_plist_json_plutil(plutil_, plist_, kAnswer), nlohmann::json::object());
    // The arguments come in exactly these orders, with one run for each call.
    EXPECT_EQ(testing::read_file(log_), "-extract CFBundleIdentifier raw -o - " + plist_.string() + "\n-convert json -o - " +
                                            plist_.string() + "\n");
}

TEST_F(FakePlutil, ValueRules) {
    // Spaces and the line feed around the value are trimmed.
    EXPECT_EQ(field("  1.2.3 \n"), "1.2.3");
    // A tab or a second line inside the value refuses it, as do blank and non-UTF-8 answers.
    EXPECT_EQ(field("a\tb\n"), std::nullopt);
    EXPECT_EQ(field("a\nb\n"), std::nullopt);
    EXPECT_EQ(field(" \n"), std::nullopt);
    EXPECT_EQ(field("\xff\xfe\n"), std::nullopt);
    // 4095 characters plus the line feed fit and one more refuses, so the 4096 bytes accepted
    // include the line feed.
    EXPECT_EQ(field(std::string(4095, 'a') + "\n"), std::string(4095, 'a'));
    EXPECT_EQ(field(std::string(4096, 'a') + "\n"), std::nullopt);
    EXPECT_EQ(plist_field_plutil(plutil_, plist_, "Absent", kAnswer), std::nullopt) << "plutil exits 1";
}

TEST_F(FakePlutil, SizeGateComesBeforeTheChild) {
    write_file(dir_ / "big.plist", std::string(1'048'577, 'x'));
    write_file(dir_ / "limit.plist", std::string(1'048'576, 'x'));
    write_file(dir_ / "empty.plist", "");
    fs::create_directories(dir_ / "folder.plist");
    // A missing file, a folder and a file one byte over 1 MiB are refused before plutil starts.
    for (const char* name : {"missing.plist", "folder.plist", "big.plist"}) {
        EXPECT_EQ(plist_field_plutil(plutil_, dir_ / name, "Key", kAnswer), std::nullopt);
    }
    // The fake writes its log only when it runs, so an absent log shows that no child started.
    EXPECT_FALSE(fs::exists(log_)) << "plutil was started";
    // A file of exactly 1 MiB and an empty one pass the gate and reach plutil.
    for (const char* name : {"limit.plist", "empty.plist"}) plist_field_plutil(plutil_, dir_ / name, "Key", kAnswer);
    EXPECT_EQ(testing::read_file(log_), "-extract Key raw -o - " + (dir_ / "limit.plist").string() +
                                            "\n-extract Key raw -o - " + (dir_ / "empty.plist").string() + "\n");
}

// A binary property list of the same dictionary, written by libplist.
std::string to_binary(const std::string& xml) {
    // Parses the XML into a libplist tree, writes the tree out in binary form, then frees the
    // buffer and the tree. The XML passed in must parse.
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    std::string out(bin, length);
    free(bin);
    plist_free(root);
    return out;
}

TEST(NativePlist, XmlAndBinaryGiveTheSameAnswers) {
    SafeDir dir;
    // One dictionary holding strings, an integer, a boolean, an array, a real and non-ASCII text.
    const std::string xml = testing::xml_plist(
        testing::plist_string("CFBundleIdentifier", "com.anthropic.claudefordesktop") +
        testing::plist_string("CFBundleShortVersionString", "  0.14.10 ") + testing::plist_string("Tabbed", "a\tb") +
        "<key>Count</key><integer>42</integer><key>Flag</key><true/>"
        "<key>List</key><array><string>x</string></array>"
        "<key>Name</key><string>准备好了 😀</string><key>Ratio</key><real>0.5</real>");
    write_file(dir / "xml.plist", xml);
    write_file(dir / "bin.plist", to_binary(xml));
    // libplist's binary form starts with "bplist", which shows the second file really is binary.
    ASSERT_EQ(testing::read_file(dir / "bin.plist").substr(0, 6), "bplist");
    for (const char* name : {"xml.plist", "bin.plist"}) {
        const fs::path file = dir / name;
        EXPECT_EQ(plist_field_native(file, "CFBundleIdentifier"), "com.anthropic.claudefordesktop") << name;
        // Both forms trim the surrounding spaces.
        EXPECT_EQ(plist_field_native(file, "CFBundleShortVersionString"), "0.14.10") << name;
        EXPECT_EQ(plist_field_native(file, "Tabbed"), std::nullopt) << name;
        // Integers and booleans read as their text; an array has no single-field form.
        EXPECT_EQ(plist_field_native(file, "Count"), "42") << name;
        EXPECT_EQ(plist_field_native(file, "Flag"), "true") << name;
        EXPECT_EQ(plist_field_native(file, "List"), std::nullopt) << name;
        EXPECT_EQ(plist_field_native(file, "Missing"), std::nullopt) << name;
        // The whole list converts to JSON, with numbers, arrays and non-ASCII text kept as their
        // own types.
        auto json = info_plist_json_native(file);
        ASSERT_TRUE(json) << name;
        EXPECT_EQ((*json)["CFBundleIdentifier"], "com.anthropic.claudefordesktop");
        EXPECT_EQ((*json)["Count"], 42);
        EXPECT_EQ((*json)["List"], nlohmann::json::array({"x"}));
        EXPECT_EQ((*json)["Name"], "准备好了 😀") << name;
        EXPECT_EQ((*json)["Ratio"], 0.5) << name;
        EXPECT_EQ(plist_field_native(file, "Name"), "准备好了 😀") << name;
    }
}

TEST(NativePlist, RefusalsMatchTheProgramForm) {
    SafeDir dir;
    write_file(dir / "date.plist", testing::xml_plist("<key>When</key><date>2024-01-01T00:00:00Z</date>"));
    EXPECT_EQ(info_plist_json_native(dir / "date.plist"), std::nullopt) << "JSON has no date";
    write_file(dir / "junk.plist", "not a property list");
    EXPECT_EQ(info_plist_json_native(dir / "junk.plist"), std::nullopt);
    EXPECT_EQ(plist_field_native(dir / "junk.plist", "Key"), std::nullopt);
    const std::string padded = testing::xml_plist(testing::plist_string("Key", "v")) + std::string(1'048'577, ' ');
    write_file(dir / "big.plist", padded);
    // The field read also refuses a file over the size limit.
    EXPECT_EQ(plist_field_native(dir / "big.plist", "Key"), std::nullopt);
    write_file(dir / "long.plist", testing::xml_plist(testing::plist_string("Key", std::string(4096, 'v'))));
    EXPECT_EQ(plist_field_native(dir / "long.plist", "Key"), std::nullopt) << "4097 bytes with the line feed";
    write_file(dir / "fits.plist", testing::xml_plist(testing::plist_string("Key", std::string(4095, 'v'))));
    EXPECT_EQ(plist_field_native(dir / "fits.plist", "Key"), std::string(4095, 'v'));
}

// libplist asserts on a string holding NUL, which would end the whole program; a text that is not UTF-8
// has no JSON form. Either way the conversion fails and the value reads as absent. A binary list keeps the
// other values readable; in XML a NUL makes the whole text malformed.
TEST(NativePlist, NulAndNonUtf8TextsAreRefusedInBothForms) {
    using testing::bp_ascii;
    using testing::bp_dict;
    using testing::bp_utf16;
    using testing::plist_string;
    // The version entry, which stays readable when the identifier's value is refused.
    const std::string version = plist_string("CFBundleShortVersionString", "1.0");
    // Identifier, its value, the version key and its value, the dictionary.
    const auto binary = [](const std::string& key, const std::string& value) {
        // The identifier key and its value come first and the version key and its value next. The
        // dictionary comes last and pairs object 0 with 1 and 2 with 3.
        return testing::binary_plist({key, value, bp_ascii("CFBundleShortVersionString"), bp_ascii("1.0"),
                                      bp_dict({{0, 1}, {2, 3}})});
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> version;
    };
    // Each case breaks the identifier with a NUL in its value or key, a NUL character reference,
    // or bytes that are not UTF-8, and `version` is what the version field still reads. The length
    // of 77 keeps the NUL inside the first string. In XML, text that is not UTF-8 costs only the
    // value that holds it.
    const Case cases[] = {
        {"XML string",
         std::string("<plist><dict><key>CFBundleIdentifier</key><string>a\0b</string></dict></plist>", 77),
         std::nullopt},
        {"XML string, other key",
         testing::xml_plist(plist_string("CFBundleIdentifier", std::string("a\0b", 3)) + version), std::nullopt},
        {"XML key", testing::xml_plist(plist_string(std::string("CFBundleIdentifier\0x", 20), "a") + version),
         std::nullopt},
        {"XML character reference", testing::xml_plist(plist_string("CFBundleIdentifier", "a&#0;b") + version),
         std::nullopt},
        {"XML not UTF-8", testing::xml_plist(plist_string("CFBundleIdentifier", "a\xff") + version), "1.0"},
        {"binary ASCII", binary(bp_ascii("CFBundleIdentifier"), bp_ascii(std::string("a\0b", 3))), "1.0"},
        {"binary UTF-16", binary(bp_ascii("CFBundleIdentifier"), bp_utf16(u"a\0b"s)), "1.0"},
        {"binary key", binary(bp_utf16(u"CFBundleIdentifier\0"s), bp_ascii("a")), "1.0"},
        {"binary not UTF-8", binary(bp_ascii("CFBundleIdentifier"), bp_ascii("a\xff")), "1.0"},
    };
    SafeDir dir;
    for (const auto& c : cases) {
        write_file(dir / "Info.plist", c.bytes);
        // In every case the JSON conversion is refused, because one of its values is.
        EXPECT_EQ(info_plist_json_native(dir / "Info.plist"), std::nullopt) << c.name;
        EXPECT_EQ(plist_field_native(dir / "Info.plist", "CFBundleIdentifier"), std::nullopt) << c.name;
        EXPECT_EQ(plist_field_native(dir / "Info.plist", "CFBundleShortVersionString"), c.version) << c.name;
    }
}

// Runs `work` on a thread with a stack of `bytes`, as a small worker would have.
void on_small_stack(std::size_t bytes, const std::function<void()>& work) {
    // The thread is joined before the function returns, so `work` and what it captures outlive the
    // thread.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, bytes);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // `work` is passed through void*; the const_cast only fits pthread_create's signature, and the
    // callee treats it as const.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(NativePlist, DeepXmlNestingIsRefusedBeforeLibplist) {
    SafeDir dir;
    // Builds `levels` containers that alternate array and dict, each dict holding a key before its
    // child. When `closed` is set, they are closed in reverse order.
    const auto nested = [](std::size_t levels, bool closed) {
        std::string body = "<key>K</key><string>v</string><key>D</key>";
        for (std::size_t i = 0; i < levels; ++i) body += i % 2 ? "<dict ><key>x</key>" : "<array>";
        for (std::size_t i = levels; closed && i-- > 0;) body += i % 2 ? "</dict>" : "</array>";
        return testing::xml_plist(body);
    };
    // The top dictionary and 128 containers below it are the most the conversion takes.
    write_file(dir / "129.plist", nested(128, true));
    // One more container refuses the list in both reads.
    write_file(dir / "130.plist", nested(129, true));
    EXPECT_TRUE(info_plist_json_native(dir / "129.plist"));
    EXPECT_EQ(plist_field_native(dir / "129.plist", "K"), "v");
    EXPECT_EQ(info_plist_json_native(dir / "130.plist"), std::nullopt);
    EXPECT_EQ(plist_field_native(dir / "130.plist", "K"), std::nullopt);
    // libplist frees its tree, a finished one or one it gave up on, by recursion: a megabyte of nesting took
    // more than 4 MiB of stack.
    write_file(dir / "closed.plist", nested(50'000, true));
    // Both texts stay within the size limit, and the open one never closes its containers.
    write_file(dir / "open.plist", nested(75'000, false));
    for (const char* name : {"closed.plist", "open.plist"}) {
        ASSERT_LE(fs::file_size(dir / name), INFO_PLIST_SIZE_LIMIT);
        // Seeded with values other than nullopt, so an expectation of nullopt shows the reads
        // really ran.
        std::optional<nlohmann::json> json = nlohmann::json();
        std::optional<std::string> field = "";
        // The 1 MiB stack is below the more than 4 MiB that libplist's recursive free took for
        // such nesting.
        on_small_stack(1 << 20, [&] {
            json = info_plist_json_native(dir / name);
            field = plist_field_native(dir / name, "K");
        });
        EXPECT_EQ(json, std::nullopt) << name;
        EXPECT_EQ(field, std::nullopt) << name;
    }
}

// Tags libplist skips must not count as closing what the text opened: each construct here hides closers, or
// an opening tag's emptiness, from a count that does not skip exactly what libplist skips. Filled to the size
// limit, the nesting freed by recursion overflows a 1 MiB stack.
std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

TEST(NativePlist, NestingHiddenBehindSkippedTagsIsRefused) {
    const std::string closers = repeated("</dict>", 128);
    struct Case {
        const char* name;
        std::string run;  // one run of nesting
    };
    const Case cases[] = {
        {"processing instruction", repeated("<array>", 128) + "<?" + closers + "?>"},
        {"comment opened as <!-->", "<array><!-->" + closers + "-->"},
        {"DOCTYPE internal subset", "<array><!DOCTYPE x [" + closers + "]>"},
        {"quoted attribute ending like an empty tag", "<array a=\"/>\">"},
        {"quoted ?> inside a processing instruction", "<array><? \"?>\" " + closers + "?>"},
    };
    for (const auto& c : cases) {
        // Each run is appended for as long as the text stays within the size limit.
        std::string text = "<plist><dict><key>K</key><string>v</string><key>D</key>";
        while (text.size() + c.run.size() <= INFO_PLIST_SIZE_LIMIT) text += c.run;
        std::optional<nlohmann::json> json = nlohmann::json();
        std::optional<std::string> field = "";
        // Any nesting that slipped past the count would overflow this small stack when libplist
        // frees it.
        on_small_stack(1 << 20, [&] {
            json = info_plist_json_from_bytes(text, kAnswer);
            field = plist_field_from_bytes(text, "K", kAnswer);
        });
        EXPECT_EQ(json, std::nullopt) << c.name;
        EXPECT_EQ(field, std::nullopt) << c.name;
    }
}

// What a hand-written Info.plist may hold around its values still reads, exactly as libplist gives it.
TEST(NativePlist, SkippedConstructsOfRealListsStillRead) {
    // A prolog, a comment, a DOCTYPE and attributes surround the values. The string holds entity
    // and character references, a comment that is dropped from its text, and CDATA that is kept
    // literally.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- generated -->\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "  <!-- <array> in a comment -->\n"
        "  <key>CFBundleName</key>\n  <string>A &amp; B &lt;&#x41;&#66;&gt; <!-- note --><![CDATA[</dict> & <array>]]></string>\n"
        "  <key>Empty</key><dict/>\n"
        "  <key>List</key><array a=\"x>y\"><true/><integer> 7 </integer><array/></array>\n"
        "  <key>Nested</key><dict><key>k</key><string/></dict>\n"
        "</dict>\n</plist>\n";
    const auto json = info_plist_json_from_bytes(text, kAnswer);
    ASSERT_TRUE(json);
    // The integer's spaces are trimmed, and an empty string element gives "".
    EXPECT_EQ(*json, nlohmann::json::parse(R"({"CFBundleName": "A & B <AB> </dict> & <array>", "Empty": {},
        "List": [true, 7, []], "Nested": {"k": ""}})"));
    EXPECT_EQ(plist_field_from_bytes(text, "CFBundleName", kAnswer), "A & B <AB> </dict> & <array>");
}

// libplist decodes each reference by moving the rest of its text, and builds a dictionary in time that grows
// with the square of its keys (a weak hash, a list walk for each repeated key): such texts are refused before
// libplist sees them, and what real lists hold still reads.
TEST(NativePlist, CostlyReferencesAndDictionariesAreRefused) {
    const auto with = [](const std::string& body) { return testing::xml_plist(body); };
    // 200,000 references of five bytes each: a megabyte that decoding would move again and again.
    const std::string amp = repeated("&amp;", 200'000);
    std::string some(60'000, 'x');
    // Every 300 bytes, six characters are overwritten by a reference, which keeps the string at
    // 60,000 bytes.
    for (std::size_t i = 0; i < some.size(); i += 300) some.replace(i, 6, "&#x41;");

    // Keys made of the blocks "Az" and "BY" all share one hash in libplist's dictionary.
    const auto dictionary = [](std::size_t keys, bool colliding, bool repeated) {
        std::string body;
        for (std::size_t i = 0; i < keys; ++i) {
            std::string key;
            // With `repeated`, every key past the middle reuses the number keys / 2, so about half
            // the keys are one repeated key.
            const std::size_t n = repeated ? std::min(i, keys / 2) : i;
            // Each key spells the 16 low bits of n. Colliding keys use "BY" for a set bit and "Az"
            // for a clear one; the others use 'b' and 'a'.
            for (int bit = 0; bit < 16; ++bit) key += colliding ? ((n >> bit) & 1 ? "BY" : "Az") : std::string(1, 'a' + (n >> bit) % 2);
            body += "<key>" + key + "</key><true/>";
        }
        return body;
    };
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    // More than 1024 keys in one dictionary refuse the list, whether they collide or not and
    // whether it is nested or not. Many dictionaries of 1024 keys each still read.
    const Case cases[] = {
        {"a megabyte of references", with(testing::plist_string("K", amp)), false},
        {"references spread over a long string", with(testing::plist_string("K", some)), true},
        {"1024 colliding keys", with(dictionary(1024, true, false)), true},
        {"1025 colliding keys", with(dictionary(1025, true, false)), false},
        {"1025 keys, half of them repeated", with(dictionary(1025, false, true)), false},
        {"1025 keys in a nested dictionary",
         with(testing::plist_string("K", "v") + "<key>D</key><dict>" + dictionary(1025, false, false) + "</dict>"), false},
        {"many dictionaries of 1024 keys",
         with("<key>L</key><array>" + [&] {
             std::string dicts;
             // Dictionaries are added while the whole stays under a million bytes.
             const std::string one = "<dict>" + dictionary(1024, true, false) + "</dict>";
             while (dicts.size() + one.size() < 1'000'000) dicts += one;
             return dicts;
         }() + "</array>"),
         true},
    };
    for (const auto& c : cases) {
        // Every text is within the size limit, so each refusal comes from its content.
        ASSERT_LE(c.text.size(), INFO_PLIST_SIZE_LIMIT) << c.name;
        const auto json = info_plist_json_from_bytes(c.text, kAnswer);
        EXPECT_EQ(json.has_value(), c.reads) << c.name;
    }
    std::string decoded = some;
    // Each reference decodes to "A". The search resumes at the replacement, so no reference is
    // skipped.
    for (std::size_t at = decoded.find("&#x41;"); at != std::string::npos; at = decoded.find("&#x41;", at)) decoded.replace(at, 6, "A");
    EXPECT_EQ((*info_plist_json_from_bytes(with(testing::plist_string("K", some)), kAnswer))["K"], decoded);
    // The field read refuses the megabyte of references too.
    EXPECT_EQ(plist_field_from_bytes(with(testing::plist_string("K", amp)), "K", kAnswer), std::nullopt);
}

// A top dictionary whose keys all refer to one long UTF-16 string: decoding every key took minutes.
std::string shared_long_key_plist(std::size_t entries, const std::vector<std::string>& own_keys) {
    using testing::bp_ascii;
    // Object 0 is a UTF-16 string of 250,000 units and object 1 is the value "v". Each of the
    // `entries` pairs uses both.
    std::vector<std::string> objects{testing::bp_utf16(std::u16string(250'000, u'中')), bp_ascii("v")};
    std::vector<std::pair<std::uint16_t, std::uint16_t>> dict(entries, {0, 1});
    for (const auto& key : own_keys) {
        objects.push_back(key);
        // Each own key gets the value "value N", where N is the dictionary's size before the key:
        // own key i reads "value entries + i".
        objects.push_back(bp_ascii("value " + std::to_string(dict.size())));
        const auto last = static_cast<std::uint16_t>(objects.size() - 1);
        // Object indices are 16-bit, so the object count must stay below 65,536.
        dict.emplace_back(last - 1, last);
    }
    objects.push_back(testing::bp_dict(dict));
    return testing::binary_plist(objects);
}

TEST(NativePlist, FieldReadComparesKeysWithoutDecodingThem) {
    using testing::bp_ascii;
    using testing::bp_utf16;
    SafeDir dir;
    const std::size_t n = 100'000;
    // Seven own keys follow the 100,000 shared ones. They are near misses in ASCII and UTF-16, an
    // ASCII name, a UTF-16 version key, a key beyond the basic plane, an identifier with a wrong
    // last letter, and one ending in a lone surrogate.
    const std::string bytes = shared_long_key_plist(
        n, {bp_ascii("CFBundleShortVersionStrinG"), bp_utf16(u"CFBundleShortVersionStrinG"), bp_ascii("CFBundleName"),
            bp_utf16(u"CFBundleShortVersionString"), bp_utf16(u"Key😀"), bp_utf16(u"CFBundleIdentifieR"),
            bp_utf16(std::u16string(u"CFBundleIdentifier").substr(0, 17) + u'\xD800')});
    ASSERT_LE(bytes.size(), PLIST_FIELD_FILE_LIMIT);
    write_file(dir / "Info.plist", bytes);
    const fs::path file = dir / "Info.plist";
    // The UTF-16 key at own index 3 matches the ASCII name asked for, so the value read is "value
    // n+3".
    EXPECT_EQ(plist_field_native(file, "CFBundleShortVersionString"), "value " + std::to_string(n + 3));
    EXPECT_EQ(plist_field_native(file, "CFBundleName"), "value " + std::to_string(n + 2));
    EXPECT_EQ(plist_field_native(file, "Key😀"), "value " + std::to_string(n + 4));
    EXPECT_EQ(plist_field_native(file, "CFBundleIdentifier"), std::nullopt) << "differs only in its last unit";
    EXPECT_EQ(plist_field_native(file, "Missing"), std::nullopt);
    EXPECT_EQ(info_plist_json_native(file), std::nullopt) << "written out, the keys alone pass 2 MiB";
    EXPECT_EQ(plist_field_native(file, "CFBundleShortVersionString", 0ms), std::nullopt) << "the deadline holds";
}

TEST(NativePlist, FieldReadSpendsTheConversionBudget) {
    // Keys of the right length that differ only at the end are compared whole: 27 units of work each.
    SafeDir dir;
    const auto near_miss = [](std::size_t entries) {
        using testing::bp_ascii;
        // `entries` pairs of the near-miss key with "v" come first, and the real version key with
        // "1.0" comes last.
        std::vector<std::pair<std::uint16_t, std::uint16_t>> dict(entries, {0, 1});
        dict.emplace_back(2, 3);
        return testing::binary_plist({bp_ascii("CFBundleShortVersionStrinG"), bp_ascii("v"),
                                      bp_ascii("CFBundleShortVersionString"), bp_ascii("1.0"), testing::bp_dict(dict)});
    };
    write_file(dir / "small.plist", near_miss(60'000));
    write_file(dir / "large.plist", near_miss(90'000));
    // 60,000 near misses fit the budget. 90,000 exhaust it, and then the field read gives nothing,
    // like the conversion.
    EXPECT_EQ(plist_field_native(dir / "small.plist", "CFBundleShortVersionString"), "1.0");
    EXPECT_TRUE(info_plist_json_native(dir / "small.plist")) << "under 2 MiB as JSON";
    EXPECT_EQ(plist_field_native(dir / "large.plist", "CFBundleShortVersionString"), std::nullopt);
    EXPECT_EQ(info_plist_json_native(dir / "large.plist"), std::nullopt) << "over 2 MiB as JSON";
}

TEST(NativePlist, SharedReferencesAreCountedNotExpanded) {
    SafeDir dir;
    // Written out, `Nested` would take about 2^31 bytes; the file is a few hundred.
    write_file(dir / "shared.plist", testing::shared_reference_plist("com.example.shared", 30));
    // The conversion is refused because the written-out form would pass the output limit.
    EXPECT_EQ(info_plist_json_native(dir / "shared.plist"), std::nullopt);
    EXPECT_EQ(plist_field_native(dir / "shared.plist", "CFBundleIdentifier"), "com.example.shared")
        << "one value is read without the rest";
}

TEST(NativePlist, OutputLimitIsExactlyTwoMebibytes) {
    using testing::bp_array;
    using testing::bp_ascii;
    SafeDir dir;
    // -1234567 as an 8-byte integer and 2^64 - 1 as a 16-byte one, counted as they are written.
    std::string negative = "\x13", largest = "\x14" + std::string(8, '\0') + std::string(8, '\xff');
    testing::append_be(negative, static_cast<std::uint64_t>(-1234567), 8);
    // ["s","s","s","t",-1234567,18446744073709551615]: 3 * (600000 + 2) + (rest + 2) + 8 + 20 + 5 commas + 2.
    const std::size_t rest = INFO_PLIST_JSON_LIMIT - (3 * 600'002 + 2 + 8 + 20 + 5 + 2);
    // With extra 0 the JSON text is exactly INFO_PLIST_JSON_LIMIT bytes; one more byte refuses it.
    for (std::size_t extra : {0, 1}) {
        // The array refers to the 600,000-byte string three times, then to the second string and
        // to the two integers.
        const std::string bytes =
            testing::binary_plist({bp_ascii(std::string(600'000, 's')), bp_ascii(std::string(rest + extra, 't')),
                                   negative, largest, bp_array({0, 0, 0, 1, 2, 3})});
        ASSERT_LE(bytes.size(), INFO_PLIST_SIZE_LIMIT);
        write_file(dir / "big.plist", bytes);
        auto json = info_plist_json_native(dir / "big.plist");
        if (extra == 0) {
            ASSERT_TRUE(json);
            EXPECT_EQ(formats::json_text(*json).size(), INFO_PLIST_JSON_LIMIT);
            // The 16-byte integer keeps its full unsigned value.
            EXPECT_EQ(json->back(), std::numeric_limits<std::uint64_t>::max());
        } else {
            EXPECT_EQ(json, std::nullopt);
        }
    }
}

TEST(NativePlist, ConversionStopsAtTheDeadline) {
    SafeDir dir;
    // 5000 references to object 0, the integer 7.
    std::vector<std::uint16_t> refs(5000, 0);
    std::string xml_items;
    for (int i = 0; i < 5000; ++i) xml_items += "<integer>7</integer>";
    write_file(dir / "bin.plist", testing::binary_plist({testing::bp_int(7), testing::bp_array(refs)}));
    write_file(dir / "xml.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>" + xml_items + "</array></plist>");
    for (const char* name : {"bin.plist", "xml.plist"}) {
        // A zero deadline refuses both forms, and a long one reads all 5000 items.
        EXPECT_EQ(info_plist_json_native(dir / name, 0ms), std::nullopt) << name;
        auto json = info_plist_json_native(dir / name, 60s);
        ASSERT_TRUE(json) << name;
        EXPECT_EQ(json->size(), 5000u) << name;
    }
}

TEST(NativePlist, MalformedBinaryListsAreRefused) {
    using testing::bp_array;
    using testing::bp_ascii;
    const std::string good = testing::binary_plist({bp_ascii("x"), bp_array({0})});
    // Dropping the last byte cuts the trailer short.
    std::string truncated = good.substr(0, good.size() - 1);
    std::string bad_width = good;
    bad_width[bad_width.size() - 26] = 9;  // offset width
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case breaks one rule of the binary form: a cut trailer, an offset width of 9, a
    // reference past the object table, an array holding itself, a date, a key that is not a
    // string, and a length past the end of the data.
    const Case cases[] = {
        {"truncated", truncated},
        {"offset width 9", bad_width},
        {"reference past the objects", testing::binary_plist({bp_ascii("x"), bp_array({5})})},
        {"an array holding itself", testing::binary_plist({bp_array({0})})},
        {"a date", testing::binary_plist({std::string("\x33") + std::string(8, '\0'), bp_array({0})})},
        {"a key that is not a string", testing::binary_plist({testing::bp_int(1), testing::bp_dict({{0, 0}})})},
        {"length past the end", testing::binary_plist({testing::bp_marker(0x5, 40) + "short", bp_array({0})})},
    };
    SafeDir dir;
    write_file(dir / "good.plist", good);
    // The unbroken list reads, so each refusal below comes from its single defect.
    EXPECT_EQ(info_plist_json_native(dir / "good.plist"), nlohmann::json::array({"x"}));
    for (const auto& c : cases) {
        write_file(dir / "bad.plist", c.bytes);
        EXPECT_EQ(info_plist_json_native(dir / "bad.plist"), std::nullopt) << c.name;
    }
}

}  // namespace
}  // namespace norvex::discovery
