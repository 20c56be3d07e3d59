// The shared safe base folder of fixtures: every ancestor closed to group and others, under the user's cache
// folder whatever the checkout folder, and a reason where none can be had.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/safe_dir.hpp"

namespace norvex::testing {
namespace {

namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

TEST(SafeDir, LiesOnAChainClosedToGroupAndOthers) {
    SafeDir dir;
    EXPECT_EQ(unsafe_ancestor(dir.path()), "");
    EXPECT_EQ(fs::status(dir.path()).permissions(), fs::perms::owner_all);
    fs::path kept;
    {
        SafeDir other("norvex-other");
        kept = other.path();
        EXPECT_NE(kept, dir.path());
    }
    EXPECT_FALSE(fs::exists(kept)) << "removed afterwards";
}

TEST(SafeDir, UnsafeAncestors) {
    SafeDir dir;
    fs::create_directories(dir / "open" / "inner");
    fs::permissions(dir / "open", fs::perms(0777), fs::perm_options::replace);
    fs::create_directory(dir / "group");
    fs::permissions(dir / "group", fs::perms(0770), fs::perm_options::replace);
    fs::create_directory(dir / "closed");
    std::ofstream(dir / "file") << "x";
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir / "closed", ""},
        {dir / "open", (dir / "open").string() + " may be written by group or others"},
        {dir / "open" / "inner", (dir / "open").string() + " may be written by group or others"},
        {dir / "group", (dir / "group").string() + " may be written by group or others"},
        {dir / "file", (dir / "file").string() + " is not a folder"},
        {dir / "absent", (dir / "absent").string() + " cannot be read"},
    };
    for (const auto& [path, why] : cases) EXPECT_EQ(unsafe_ancestor(path), why) << path;
}

TEST(SafeDir, BaseFolderIsTheFirstSafeCandidate) {
    SafeDir dir;
    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms(0777), fs::perm_options::replace);
    fs::create_directory(dir / "home");
    std::string why;

    // An unsafe cache folder is passed over; a missing one below a safe HOME is made, private.
    auto base = safe_base_folder(why, env_of({{"XDG_CACHE_HOME", (dir / "open").string()}, {"HOME", (dir / "home").string()}}));
    ASSERT_TRUE(base) << why;
    EXPECT_EQ(*base, dir / "home" / ".cache");
    EXPECT_EQ(fs::status(*base).permissions(), fs::perms::owner_all);

    base = safe_base_folder(why, env_of({{"NORVEX_TEST_CACHE_HOME", (dir / "home").string()}, {"XDG_CACHE_HOME", "relative"}}));
    EXPECT_EQ(base, dir / "home");

    // Nothing safe: the reason names what was tried, and nothing is made below an unsafe folder.
    base = safe_base_folder(why, env_of({{"XDG_CACHE_HOME", (dir / "open").string()}, {"HOME", (dir / "open").string()}}));
    EXPECT_EQ(base, std::nullopt);
    const std::string open = (dir / "open").string() + " may be written by group or others";
    EXPECT_EQ(why, "no folder safe for the fixtures (every ancestor closed to group and others); " + open + "; " + open);
    EXPECT_FALSE(fs::exists(dir / "open" / ".cache"));

    EXPECT_EQ(safe_base_folder(why, env_of({})), std::nullopt);
    EXPECT_NE(why.find("neither XDG_CACHE_HOME nor HOME is set"), std::string::npos) << why;
}

}  // namespace
}  // namespace norvex::testing
