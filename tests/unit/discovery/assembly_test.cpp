// The desktop application list: classification, notes, running state, sorting, and the command's
// Codex start check.
#include <gtest/gtest.h>

#include "discovery/desktop.hpp"
#include "unit/discovery/fixture.hpp"

namespace norvex::discovery {
namespace {

namespace fs = std::filesystem;
using testing::SafeDir;

// Builds a Bundle in the aggregate's field order: id, name, path, executables, version. The
// version defaults to "1.0.0", so a test must pass std::nullopt to reach the unknown-version note.
// The empty default for executables leaves the running state unknown, even when a running set is
// given.
Bundle bundle(std::string id, std::string name, std::string path, std::vector<fs::path> exes = {},
              std::optional<std::string> version = "1.0.0") {
    return {std::move(id), std::move(name), std::move(path), std::move(exes), std::move(version)};
}

std::string notes(std::initializer_list<std::string_view> parts) {
    std::string out;
    // Joins the parts with NOTE_SEPARATOR between them and none before the first: {A, B} gives A,
    // separator, B, and an empty list gives an empty string.
    for (auto p : parts) out += (out.empty() ? "" : std::string(NOTE_SEPARATOR)) + std::string(p);
    return out;
}

// Returns the first row with that app_type, or nullptr. The pointer aims into `apps`, so it
// dangles once the vector is reassigned; that is why the last check of the duplicates test calls
// find again.
const DesktopApplication* find(const std::vector<DesktopApplication>& apps, std::string_view type) {
    for (const auto& a : apps) {
        if (a.app_type == type) return &a;
    }
    return nullptr;
}

TEST(Assemble, NothingFoundListsEveryKnownApplication) {
    // With no bundles, no running set and one scan note, assemble still returns a row for every
    // known application, none of them installed.
    auto apps = assemble({}, std::nullopt, {std::string(NOTE_NO_HOME)});
    ASSERT_EQ(apps.size(), 15u);
    for (const auto& a : apps) {
        EXPECT_FALSE(a.is_installed);
        EXPECT_TRUE(a.known);
        // No running set was given, so the running state stays unknown rather than false.
        EXPECT_EQ(a.is_running, std::nullopt);
        // The not-found note comes first and the scan notes follow it.
        EXPECT_EQ(a.detection_note, notes({NOTE_NOT_FOUND, NOTE_NO_HOME}));
    }
    // Rows of the ai category come before those of development, so the row typed vscode closes the
    // list here.
    EXPECT_EQ(apps.back().app_type, "vscode") << "development after ai";
    EXPECT_EQ(apps.front().app_type, "antigravity");
    // The JSON form keeps this field order and writes each absent optional as null.
    Json json = apps.front();
    EXPECT_EQ(json.dump(),
              R"({"app_type":"antigravity","name":"Antigravity","is_installed":false,"version":null,"install_path":null,)"
              R"("is_running":null,"runtime_isolated":null,"runtime_summary":null,"detection_note":")" +
                  notes({NOTE_NOT_FOUND, NOTE_NO_HOME}) + R"(","category":"ai","known":true})");
}

TEST(Assemble, NotesAndClassification) {
    // This scan note is appended last to the note of each row checked below.
    const std::vector<std::string> scan_notes{std::string(NOTE_FOLDER_UNREADABLE)};
    // The listing holds one executable path, and it matches the first bundle's executable exactly.
    RunningSet running = running_set_from_listing("/A/Cursor.app/Contents/MacOS/Cursor\n");
    // Four bundles: a known identifier with its executable, an unknown identifier without a
    // version, a known one with a relative path and no executables, and one whose path holds the
    // right-to-left override U+202E.
    auto apps = assemble(
        {
            bundle("com.todesktop.230313mzl4w4u92", "Cursor", "/A/Cursor.app", {"/A/Cursor.app/Contents/MacOS/Cursor"}),
            bundle("com.example.thing", "Thing", "/A/Thing.app", {"/A/Thing.app/Contents/MacOS/Thing"}, std::nullopt),
            bundle("com.vuzideri.desktop", "Vuz", "relative/Vuz.app"),
            bundle("com.apple.dt.xcode", "Xcode", "/A/Xcode\u202e.app", {"/x"}),
        },
        running, scan_notes);
    const auto* cursor = find(apps, "cursor-desktop");
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->is_running, true);
    EXPECT_EQ(cursor->install_path, "/A/Cursor.app");
    // Note order: the base note, then the running note, then the scan notes.
    EXPECT_EQ(cursor->detection_note, notes({NOTE_BASE, NOTE_RUNNING_EXACT, NOTE_FOLDER_UNREADABLE}));

    // A bundle without a dedicated row gets the app_type "desktop-" followed by its identifier.
    // This unknown one is put in the category other, with known false.
    const auto* thing = find(apps, "desktop-com.example.thing");
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->category, "other");
    EXPECT_FALSE(thing->known);
    // It has an executable and a running set exists, so a miss reads as false, and the running
    // note is still the exact one.
    EXPECT_EQ(thing->is_running, false);
    EXPECT_EQ(thing->detection_note,
              notes({NOTE_BASE, NOTE_UNRECOGNISED, NOTE_RUNNING_EXACT, NOTE_VERSION_UNKNOWN, NOTE_FOLDER_UNREADABLE}));

    const auto* vuz = find(apps, "desktop-com.vuzideri.desktop");
    ASSERT_TRUE(vuz);
    EXPECT_EQ(vuz->category, "ai");
    EXPECT_TRUE(vuz->known);
    // This row is known and in the ai category, yet is_agent is false for it.
    EXPECT_FALSE(is_agent(*vuz));
    // A relative install path is withheld and replaced by the path-hidden note. With no
    // executables, the running note is the unknown one.
    EXPECT_EQ(vuz->install_path, std::nullopt);
    EXPECT_EQ(vuz->detection_note, notes({NOTE_BASE, NOTE_RUNNING_UNKNOWN, NOTE_PATH_HIDDEN, NOTE_FOLDER_UNREADABLE}));

    const auto* xcode = find(apps, "desktop-com.apple.dt.xcode");
    ASSERT_TRUE(xcode);
    EXPECT_EQ(xcode->category, "development");
    // A path holding U+202E is withheld as well. The category comes from the identifier alone.
    EXPECT_EQ(xcode->install_path, std::nullopt);

    // The first bundle fills one of the 15 known rows, so 14 remain as missing rows beside the
    // four installed ones.
    EXPECT_EQ(apps.size(), 4u + 14u) << "the Cursor row is found, the other 14 rows are listed as missing";
    std::vector<std::string> order;
    for (const auto& a : apps) {
        if (a.is_installed) order.push_back(a.app_type);
    }
    // Here the installed rows follow their category (ai, then development, then other) and, within
    // a category, their name.
    EXPECT_EQ(order, (std::vector<std::string>{"cursor-desktop", "desktop-com.vuzideri.desktop",
                                               "desktop-com.apple.dt.xcode", "desktop-com.example.thing"}));
}

TEST(Assemble, RunningStateNeedsASetAndExecutables) {
    const Bundle b = bundle("com.openai.codex", "Codex", "/A/Codex.app", {"/A/Codex.app/Contents/MacOS/Codex"});
    // Without a running set, the state is unknown.
    EXPECT_EQ(assemble({b}, std::nullopt, {}).front().is_running, std::nullopt);
    // An empty set, with executables to look for, gives false.
    EXPECT_EQ(assemble({b}, RunningSet{}, {}).front().is_running, false);
    Bundle no_exe = b;
    no_exe.executables.clear();
    // With no executables, even an empty set leaves the state unknown.
    EXPECT_EQ(assemble({no_exe}, RunningSet{}, {}).front().is_running, std::nullopt);
}

TEST(Assemble, DuplicatesAndWorkBuddy) {
    // Three bundles share one identifier. The first one listed wins, with its version 2.0.0, and
    // the row gains the duplicate note.
    auto apps = assemble({bundle("com.openai.codex", "Codex", "/U/Codex.app", {}, "2.0.0"),
                          bundle("com.openai.codex", "Codex", "/S/Codex.app", {}, "1.0.0"),
                          bundle("com.openai.codex", "Codex", "/S/Utilities/Codex.app"),
                          bundle("com.tencent.workbuddy.mac", "WB first", "/U/WB.app"),
                          bundle("com.tencent.workbuddy.mac", "WB second", "/S/WB.app", {"/S/WB.app/x"})},
                         std::nullopt, {});
    const auto* codex = find(apps, "codex-desktop");
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->version, "2.0.0");
    // The duplicate note is expected directly after the joined notes, with no NOTE_SEPARATOR added
    // by the helper.
    EXPECT_EQ(codex->detection_note, notes({NOTE_BASE, NOTE_RUNNING_UNKNOWN}) + std::string(NOTE_DUPLICATE));
    const auto* wb = find(apps, "desktop-com.tencent.workbuddy.mac");
    ASSERT_TRUE(wb);
    // For this identifier the row comes from the second bundle, the only one with an executable,
    // not from the first one listed.
    EXPECT_EQ(wb->name, "WB second");
    EXPECT_TRUE(wb->is_installed);

    apps = assemble({bundle("com.tencent.workbuddy.mac", "WB first", "/U/WB.app")}, std::nullopt, {});
    // On its own, the bundle without executables leaves this row not installed, though the row is
    // still listed.
    EXPECT_FALSE(find(apps, "desktop-com.tencent.workbuddy.mac")->is_installed);
}

TEST(Assemble, SortsByCaseFoldedNameThenType) {
    // "alpha" and "Alpha" fold to the same name, so the app_type breaks the tie. "Émile" is not
    // folded onto an ASCII e and sorts after "zed".
    auto apps = assemble({bundle("b.two", "alpha", "/b"), bundle("a.one", "Alpha", "/a"), bundle("c.three", "Émile", "/c"),
                          bundle("d.four", "zed", "/d")},
                         std::nullopt, {});
    std::vector<std::string> order;
    for (const auto& a : apps) {
        if (a.is_installed) order.push_back(a.app_type);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"desktop-a.one", "desktop-b.two", "desktop-d.four", "desktop-c.three"}));
}

TEST(DetectionNotes, SortedOnceWithTheHomeNote) {
    // Duplicates are dropped and the rest sorted. With true nothing is added, so the second
    // argument decides the extra home note.
    EXPECT_EQ(detection_notes({"b", "a", "b"}, true), (std::vector<std::string>{"a", "b"}));
    auto with_home = detection_notes({std::string(NOTE_METADATA_SKIPPED)}, false);
    // With false, one note joins the one given, and the result stays sorted.
    EXPECT_EQ(with_home.size(), 2u);
    EXPECT_TRUE(std::is_sorted(with_home.begin(), with_home.end()));
}

class DesktopCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // fixture_host builds the host facts under the temporary folder. The home folder lies at
        // home inside it, as the install path in the last test shows.
        host_ = testing::fixture_host(dir_.path());
        host_.self_executable = "/opt/Norvex/norvex";
        host_.proc_root = dir_ / "proc";  // an empty listing: nothing runs
        fs::create_directories(host_.proc_root);
    }
    // Writes a Codex.app bundle under `folder`. Its Info.plist carries the identifier, the given
    // version and the executable name, and its executable file is named Codex.
    void add_codex(const fs::path& folder, const std::string& version) {
        testing::make_bundle(folder, "Codex.app",
                             testing::xml_plist(testing::plist_string("CFBundleIdentifier", "com.openai.codex") +
                                                testing::plist_string("CFBundleShortVersionString", version) +
                                                testing::plist_string("CFBundleExecutable", "Codex")),
                             "Codex");
    }
    SafeDir dir_;
    HostFacts host_;
};

TEST_F(DesktopCommand, NoApplicationsGiveTheFourteenAgents) {
    // The command lists 14 of the 15 known rows, leaving out the one typed vscode.
    auto apps = detect_desktop_applications(host_);
    ASSERT_EQ(apps.size(), 14u);
    for (const auto& a : apps) {
        EXPECT_FALSE(a.is_installed);
        EXPECT_NE(a.app_type, "vscode");
        // Every row's note starts with the not-found note, and a row that is not installed has no
        // runtime summary.
        EXPECT_TRUE(a.detection_note->starts_with(NOTE_NOT_FOUND));
        EXPECT_EQ(a.runtime_summary, std::nullopt);
    }
}

TEST_F(DesktopCommand, CodexInstalledButNotRunning) {
    // The home copy is written first, with the newer version; the system copy follows.
    add_codex(dir_ / "home" / "Applications", "26.1.0");
    add_codex(host_.system_applications, "25.0.0");
    // A Code.app bundle for the row typed vscode, which the command leaves out even when it is
    // installed.
    testing::make_bundle(host_.system_applications, "Code.app",
                         testing::xml_plist(testing::plist_string("CFBundleIdentifier", "com.microsoft.VSCode")));
    auto apps = detect_desktop_applications(host_);
    ASSERT_EQ(apps.size(), 14u);
    const auto& codex = apps.front();
    EXPECT_EQ(codex.app_type, "codex-desktop");
    // The home folder is read first, so its copy wins the duplicate and supplies the version and
    // path.
    EXPECT_EQ(codex.version, "26.1.0");
    EXPECT_EQ(codex.install_path, (dir_ / "home" / "Applications" / "Codex.app").string());
    // The empty process listing makes the running state false, not unknown. The summary therefore
    // reports it not running, and isolation stays undecided.
    EXPECT_EQ(codex.is_running, false);
    EXPECT_EQ(codex.runtime_isolated, std::nullopt);
    EXPECT_EQ(codex.runtime_summary, std::string(ISOLATION_NOT_RUNNING));
    // The note ends with the duplicate note, followed by the unconfirmed-isolation note.
    EXPECT_TRUE(codex.detection_note->ends_with(std::string(NOTE_DUPLICATE) + std::string(NOTE_ISOLATION_UNCONFIRMED)));
    EXPECT_EQ(find(apps, "vscode"), nullptr);
}

}  // namespace
}  // namespace norvex::discovery
