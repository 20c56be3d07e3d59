// The scan of the Applications folders: the walk, the Info.plist metadata and the main executable.
#include <gtest/gtest.h>

#include "discovery/desktop.hpp"
#include "unit/discovery/fixture.hpp"

namespace norvex::discovery {
namespace {

using testing::SafeDir;
using testing::make_bundle;
using testing::plist_string;
using testing::write_file;
using testing::xml_plist;
namespace fs = std::filesystem;

// Wraps the identifier entry and any extra raw entries in an XML property list.
std::string app_plist(const std::string& id, const std::string& extra = {}) {
    return xml_plist(plist_string("CFBundleIdentifier", id) + extra);
}

class Scan : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture host's home folder lies at home under the temporary folder, so user_ is its
        // Applications folder. Only the system folder is created here; a missing home folder adds
        // no note, as the unreadable-folder test shows.
        host_ = testing::fixture_host(dir_.path());
        user_ = dir_ / "home" / "Applications";
        system_ = host_.system_applications;
        fs::create_directories(system_);
    }
    // The roots as application_roots finds them, with the home folder first when it is known.
    std::vector<fs::path> roots() const { return application_roots(host_).folders; }
    std::vector<fs::path> candidate_paths(const CandidateWalk& walk) const {
        std::vector<fs::path> out;
        // A candidate can hold several paths; only the first one is compared here.
        for (const auto& c : walk.candidates) out.push_back(c.paths.front());
        return out;
    }
    SafeDir dir_;
    HostFacts host_;
    fs::path user_, system_;
};

TEST_F(Scan, RootsPutTheHomeFolderFirst) {
    auto folders = application_roots(host_);
    EXPECT_TRUE(folders.home_known);
    EXPECT_EQ(folders.folders, (std::vector{user_, system_}));
    // An empty HOME and a relative one both leave the home unknown, so only the system folder
    // remains.
    for (const char* home : {"", "relative/home"}) {
        host_.env.vars["HOME"] = home;
        // Without the account home, HOME is the only source for the home folder.
        host_.env.account_home.reset();
        folders = application_roots(host_);
        EXPECT_FALSE(folders.home_known) << home;
        EXPECT_EQ(folders.folders, std::vector{system_}) << home;
    }
}

TEST_F(Scan, WalkOrderAndEntryRules) {
    // Of these names only Zed.app, atom.app and Foo.APP pass, because the .app ending is matched
    // without regard to case. Names that start with a dot, end in .installing, hold INSTALLING
    // before .app, or lack .app are left out.
    for (const char* name : {"Zed.app", "atom.app", "Foo.APP", ".Foo.app", "Foo.app.installing", "Foo.INSTALLING.app",
                             "notes.txt"}) {
        fs::create_directories(system_ / name);
    }
    // A regular file is no bundle, even with the .app ending.
    write_file(system_ / "File.app", "a regular file");
    // The Utilities subfolder is walked as well, after the folder's own entries.
    fs::create_directories(system_ / "Utilities" / "Terminal.app");
    fs::create_directories(user_ / "Mine.app");
    auto walk = candidates(roots());
    // The home folder comes first. Within a folder, entries sort by byte value, so upper-case
    // names precede lower-case ones.
    EXPECT_EQ(candidate_paths(walk), (std::vector<fs::path>{user_ / "Mine.app", system_ / "Foo.APP", system_ / "Zed.app",
                                                             system_ / "atom.app", system_ / "Utilities" / "Terminal.app"}));
    // Entries left out by the name rules add no note.
    EXPECT_TRUE(walk.notes.empty());
}

TEST_F(Scan, LinkedHomeFolderIsReadOnceUnderItsHomePath) {
    fs::create_directories(system_ / "X.app");
    fs::create_directories(dir_ / "home");
    // The home Applications folder is a link to the system one, so both roots resolve to the same
    // folder.
    fs::create_directory_symlink(system_, user_);
    auto walk = candidates(roots());
    ASSERT_EQ(walk.candidates.size(), 1u);
    // The folder is read once, and its bundle is reported under the home path, which came first.
    EXPECT_EQ(walk.candidates[0].paths, std::vector{user_ / "X.app"});
    EXPECT_TRUE(walk.notes.empty());
}

TEST_F(Scan, LinkedBundleKeepsEveryPathAndTheHomePosition) {
    make_bundle(system_, "X.app", app_plist("com.example.x", plist_string("CFBundleExecutable", "X")), "X");
    fs::create_directories(user_);
    // The same bundle is reached through a link in the home folder and directly in the system
    // folder.
    fs::create_directory_symlink(system_ / "X.app", user_ / "X.app");
    auto scan = scan_bundles(host_, roots());
    ASSERT_EQ(scan.bundles.size(), 1u);
    const Bundle& b = scan.bundles[0];
    // One bundle remains, placed at the home path.
    EXPECT_EQ(b.path, user_ / "X.app");
    const fs::path exe = system_ / "X.app" / "Contents" / "MacOS" / "X";
    // All executables gathered through both paths are kept, duplicates included, and the test pins
    // this exact list.
    EXPECT_EQ(b.executables,
              (std::vector<fs::path>{exe, exe, user_ / "X.app" / "Contents" / "MacOS" / "X", exe}));
}

TEST_F(Scan, EntryLimitIsPerFolder) {
    // 2048 entries in one folder are within the limit.
    for (int i = 0; i < 2048; ++i) write_file(system_ / ("f" + std::to_string(i)), "");
    EXPECT_TRUE(candidates(roots()).notes.empty()) << "exactly 2048 entries";
    write_file(system_ / "one-more", "");
    // The 2049th entry adds the entry-limit note once.
    EXPECT_EQ(candidates(roots()).notes, std::vector<std::string>{std::string(NOTE_ENTRY_LIMIT)});
}

TEST_F(Scan, BundleLimitNotesOnce) {
    // 513 bundles, named B1000.app to B1512.app.
    for (int i = 0; i < 513; ++i) fs::create_directories(system_ / ("B" + std::to_string(1000 + i) + ".app"));
    auto walk = candidates(roots());
    EXPECT_EQ(walk.candidates.size(), 512u);
    // The walk keeps 512 in sorted order: B1511.app is the last one kept, B1512.app is dropped,
    // and one bundle-limit note is added.
    EXPECT_EQ(walk.candidates.back().paths.front(), system_ / "B1511.app");
    EXPECT_EQ(walk.notes, std::vector<std::string>{std::string(NOTE_BUNDLE_LIMIT)});
}

TEST_F(Scan, UnreadableFoldersAreNotedMissingOnesAreNot) {
    fs::create_directories(dir_ / "home");
    fs::create_symlink(user_, user_);  // a loop cannot be resolved
    // A home folder that cannot be resolved adds the unreadable-folder note.
    EXPECT_EQ(candidates(roots()).notes, std::vector<std::string>{std::string(NOTE_FOLDER_UNREADABLE)});
    fs::remove(user_);
    // A regular file in place of the folder is unreadable too.
    write_file(user_, "not a folder");
    EXPECT_EQ(candidates(roots()).notes, std::vector<std::string>{std::string(NOTE_FOLDER_UNREADABLE)});
    fs::remove(user_);
    // A missing home folder adds nothing.
    EXPECT_TRUE(candidates(roots()).notes.empty());
}

TEST_F(Scan, SkippedBundlesAddOneNoteEach) {
    // Six bundles here are refused: an empty Info.plist, one past the size limit, a framework
    // package type, one whose shared references would expand enormously, and the two holding a NUL
    // in a string.
    make_bundle(system_, "Empty.app", "");
    make_bundle(system_, "Big.app", app_plist("com.example.big") + std::string(1'048'577, ' '));
    make_bundle(system_, "Framework.app",
                app_plist("com.example.fw", plist_string("CFBundlePackageType", "FMWK")));
    make_bundle(system_, "Good.app", app_plist("com.example.good"));
    make_bundle(system_, "Shared.app", testing::shared_reference_plist("com.example.shared", 30));
    // A NUL inside a string: libplist would assert and end the program.
    make_bundle(system_, "NulXml.app",
                std::string("<plist><dict><key>CFBundleIdentifier</key><string>a\0b</string></dict></plist>", 77));
    // This binary list also names com.example.good, yet the NUL in its name refuses the whole
    // bundle, so only Good.app remains.
    make_bundle(system_, "NulBinary.app",
                testing::binary_plist({testing::bp_ascii("CFBundleIdentifier"), testing::bp_ascii("com.example.good"),
                                       testing::bp_ascii("CFBundleName"), testing::bp_ascii(std::string("a\0b", 3)),
                                       testing::bp_dict({{0, 1}, {2, 3}})}));
    // 2049 entries in the home folder pass the entry limit. Its note comes first because that
    // folder is read first.
    for (int i = 0; i < 2049; ++i) write_file(user_ / ("f" + std::to_string(i)), "");
    auto scan = scan_bundles(host_, roots());
    ASSERT_EQ(scan.bundles.size(), 1u);
    EXPECT_EQ(scan.bundles[0].bundle_id, "com.example.good");
    const std::string skipped(NOTE_METADATA_SKIPPED);
    // One metadata-skipped note follows the entry-limit note for each refused bundle.
    EXPECT_EQ(scan.notes,
              (std::vector<std::string>{std::string(NOTE_ENTRY_LIMIT), skipped, skipped, skipped, skipped, skipped,
                                        skipped}));
}

TEST_F(Scan, MainExecutableMustStayInsideTheBundle) {
    testing::write_script(dir_ / "outside", "exit 0");
    const std::string ok = app_plist("com.example.ok", plist_string("CFBundleExecutable", "Tool"));
    for (const auto& [name, exe] : std::vector<std::pair<std::string, std::string>>{
             {"Dots.app", "../tool"}, {"Slash.app", "bin/tool"}, {"Missing.app", "Tool"}}) {
        make_bundle(system_, name, app_plist("com.example." + name.substr(0, name.size() - 4),
                                             plist_string("CFBundleExecutable", exe)));
    }
    // Link.app's executable is a link to a script outside the bundle.
    const fs::path link = make_bundle(system_, "Link.app", ok) / "Contents" / "MacOS" / "Tool";
    fs::create_directories(link.parent_path());
    fs::create_symlink(dir_ / "outside", link);
    make_bundle(system_, "Good.app", app_plist("com.example.good", plist_string("CFBundleExecutable", "Tool")), "Tool");
    auto scan = scan_bundles(host_, roots());
    // All five bundles are kept, but only Good.app keeps an executable path. A refused executable
    // does not drop its bundle.
    ASSERT_EQ(scan.bundles.size(), 5u);
    for (const auto& b : scan.bundles) {
        EXPECT_EQ(b.executables.empty(), b.bundle_id != "com.example.good") << b.bundle_id;
    }
}

TEST(BundleMetadata, Identifiers) {
    struct Case {
        std::string id;
        std::optional<std::string> bundle_id;
    };
    // Identifiers are folded to lower case. An empty label, a leading dot, a label of only a
    // hyphen, an underscore, more than 255 characters and the empty string are refused.
    const Case cases[] = {
        {"Com.Example.App", "com.example.app"}, {"com.todesktop.230313mzl4w4u92", "com.todesktop.230313mzl4w4u92"},
        {"com..example", std::nullopt},         {".com.example", std::nullopt},
        {"com.-.app", std::nullopt},            {"com.my_app", std::nullopt},
        {std::string(255, 'a'), std::string(255, 'a')}, {std::string(256, 'a'), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto meta = bundle_metadata({{"CFBundleIdentifier", c.id}}, "Fallback");
        EXPECT_EQ(meta ? std::optional(meta->bundle_id) : std::nullopt, c.bundle_id) << c.id;
    }
    // A plist that is not an object, or an identifier that is not a string, gives no metadata.
    EXPECT_EQ(bundle_metadata(nlohmann::json::array(), "x"), std::nullopt);
    EXPECT_EQ(bundle_metadata({{"CFBundleIdentifier", 5}}, "x"), std::nullopt);
    // The framework package type is refused and the application type accepted.
    EXPECT_FALSE(bundle_metadata({{"CFBundleIdentifier", "a.b"}, {"CFBundlePackageType", "FMWK"}}, "x"));
    EXPECT_TRUE(bundle_metadata({{"CFBundleIdentifier", "a.b"}, {"CFBundlePackageType", "APPL"}}, "x"));
}

TEST(BundleMetadata, NamesVersionsAndExecutables) {
    auto meta = [](nlohmann::json plist, std::string fallback = "Folder") {
        // Each case gets a mixed-case identifier, so the lowered identifier shows wherever it is
        // used as the name.
        plist["CFBundleIdentifier"] = "Com.Example.App";
        return *bundle_metadata(plist, fallback);
    };
    EXPECT_EQ(meta({{"CFBundleDisplayName", "Shown"}, {"CFBundleName", "Named"}}).name, "Shown");
    // A display name that fails safe_text falls back to CFBundleName.
    EXPECT_EQ(meta({{"CFBundleDisplayName", "a<b"}, {"CFBundleName", "Named"}}).name, "Named");
    // The trailing space fails safe_text and a non-string CFBundleName is ignored, so the folder
    // name is used.
    EXPECT_EQ(meta({{"CFBundleDisplayName", "trailing "}, {"CFBundleName", 3}}).name, "Folder");
    // When the folder name is empty as well, the lowered identifier becomes the name.
    EXPECT_EQ(meta({{"CFBundleDisplayName", "trailing "}}, "").name, "com.example.app");

    // A short version that fails its check, here for its space and parentheses, gives way to
    // CFBundleVersion.
    EXPECT_EQ(meta({{"CFBundleShortVersionString", "1.2.3 (45)"}, {"CFBundleVersion", "45"}}).version, "45");
    // When both fail, the version is unknown.
    EXPECT_EQ(meta({{"CFBundleShortVersionString", "v1.2"}, {"CFBundleVersion", "x"}}).version, std::nullopt);
    EXPECT_EQ(meta({{"CFBundleShortVersionString", "2024.1-beta+7"}}).version, "2024.1-beta+7");
    // 81 characters are too long for a version.
    EXPECT_EQ(meta({{"CFBundleShortVersionString", std::string(81, '1')}}).version, std::nullopt);

    // The executable must be one plain name: no dot entries, no slash, colon or backslash, and no
    // leading space.
    for (const char* bad : {".", "..", "a/b", "a:b", "a\\b", " x"}) {
        EXPECT_EQ(meta({{"CFBundleExecutable", bad}}).executable, std::nullopt) << bad;
    }
    EXPECT_EQ(meta({{"CFBundleExecutable", "Claude"}}).executable, "Claude");
}

TEST(SafeText, Rules) {
    // The second argument is the longest length accepted: "abc" fits 3, "abcd" does not.
    EXPECT_EQ(safe_text("abc", 3), "abc");
    EXPECT_EQ(safe_text("abcd", 3), std::nullopt);
    EXPECT_EQ(safe_text("a b", 3), "a b");
    // A leading space is refused while a space inside is kept; a trailing ideographic space is
    // refused as well.
    EXPECT_EQ(safe_text(" ab", 3), std::nullopt);
    EXPECT_EQ(safe_text("ab\u3000", 10), std::nullopt);
    EXPECT_EQ(safe_text("", 3), std::nullopt);
    // Control characters, DEL, the C1 next-line character, angle brackets, zero-width and
    // bidirectional controls, the byte-order mark and bytes that are not UTF-8 are all refused.
    for (const char* bad : {"a\x01", "a\x7f", "a\xc2\x85z", "a<b", "a>b", "a\u200bb", "a\u202eb", "a\u2066b", "a\ufeffb",
                            "a\xff"}) {
        EXPECT_EQ(safe_text(bad, 64), std::nullopt) << bad;
    }
    // Non-ASCII letters pass.
    EXPECT_EQ(safe_text("Claude 桌面", 64), "Claude 桌面");
}

}  // namespace
}  // namespace norvex::discovery
