/*
 * Tests three download helpers: download_folder picks a target directory from an Environment,
 * download_file_name reduces a suggested name to a plain file name, and reserve_download creates a
 * new empty file in the folder under a name not already taken. Environment values are passed in
 * explicitly and files live inside a PrivateDir, so nothing depends on the real home directory.
 */
#include "platform/downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/private_dir.hpp"

namespace norvex {
namespace {

using testing::PrivateDir;

// Builds an Environment that holds only the given variables.
Environment env_with(std::map<std::string, std::string, std::less<>> vars) {
    Environment env;
    env.vars = std::move(vars);
    return env;
}

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next step.
    std::ofstream(file) << text;
}

TEST(DownloadFolder, PrefersTheEnvironmentThenUserDirsThenHomeDownloads) {
    PrivateDir dir;
    const std::string home = dir.path().string();
    write(dir / ".config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                          "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
    // An absolute path in user-dirs.dirs is used as it stands.
    write(dir / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n");
    // Neither entry is usable: one is relative, and the other starts with $HOMEX rather than
    // $HOME, so the fallback HOME/Downloads applies.
    write(dir / "odd/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"relative/place\"\nXDG_DOWNLOAD_DIR=\"$HOMEX/y\"\n");
    // Order checked: an absolute XDG_DOWNLOAD_DIR wins, a relative one is ignored, then
    // user-dirs.dirs under XDG_CONFIG_HOME or HOME/.config is read, then HOME/Downloads; with no
    // HOME there is no folder.
    struct Case {
        std::map<std::string, std::string, std::less<>> vars;
        std::optional<std::filesystem::path> want;
    } cases[] = {
        {{{"HOME", home}, {"XDG_DOWNLOAD_DIR", "/data/dl"}}, "/data/dl"},
        {{{"HOME", home}, {"XDG_DOWNLOAD_DIR", "not/absolute"}}, dir / "Telechargements"},
        {{{"HOME", home}}, dir / "Telechargements"},
        {{{"HOME", home}, {"XDG_CONFIG_HOME", (dir / "cfg").string()}}, "/srv/incoming"},
        {{{"HOME", home}, {"XDG_CONFIG_HOME", (dir / "odd").string()}}, dir / "Downloads"},
        {{{"HOME", home}, {"XDG_CONFIG_HOME", (dir / "none").string()}}, dir / "Downloads"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_folder(env_with(c.vars)), c.want) << (c.want ? c.want->string() : "none");
    }
}

TEST(DownloadFileName, KeepsOnlyAPlainName) {
    // Directory parts in either slash style are dropped, control characters, surrounding spaces
    // and leading dots are removed, and an empty result becomes "download"; non-ASCII names pass
    // through.
    const std::pair<std::string, std::string> cases[] = {
        {"norvex-usage-page-3.csv", "norvex-usage-page-3.csv"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"a\\b\\c.txt", "c.txt"},
        {"..", "download"},
        {"", "download"},
        {"  tab\tand\nline.csv  ", "tabandline.csv"},
        {"用量 第1页.csv", "用量 第1页.csv"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(download_file_name(in), want) << in;
    std::string longest;
    // 150 two-byte characters make 300 bytes; the name is cut to its first 200 bytes.
    for (int i = 0; i < 150; ++i) longest += "é";  // 300 bytes
    std::string cut = download_file_name(longest);
    EXPECT_EQ(cut.size(), 200u);
    EXPECT_EQ(cut, longest.substr(0, 200));
}

TEST(ReserveDownload, NeverReusesAnExistingName) {
    PrivateDir dir;
    const auto folder = dir / "Downloads";
    write(folder / "keep.txt", "mine");
    // page.csv is a dangling symlink. It counts as taken, and reserving a name must not create its
    // target.
    std::filesystem::create_symlink(dir / "elsewhere.csv", folder / "page.csv");

    auto first = reserve_download(folder, "page.csv");
    auto second = reserve_download(folder, "page.csv");
    auto plain = reserve_download(folder, "README");
    auto again = reserve_download(folder, "README");
    auto beside = reserve_download(folder, "keep.txt");
    ASSERT_TRUE(first && second && plain && again && beside);
    // The number goes before the extension; for a name without one it goes at the end.
    EXPECT_EQ(*first, folder / "page (1).csv");
    EXPECT_EQ(*second, folder / "page (2).csv");
    EXPECT_EQ(*plain, folder / "README");
    EXPECT_EQ(*again, folder / "README (1)");
    EXPECT_EQ(*beside, folder / "keep (1).txt");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.csv"));  // the link was not followed
    // The reserved file exists and is empty, which is why the second call saw the first name as
    // taken.
    EXPECT_EQ(std::filesystem::file_size(*first), 0u);
    std::ifstream kept(folder / "keep.txt");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "mine");
}

TEST(ReserveDownload, FailsWhenTheFolderCannotBeMade) {
    PrivateDir dir;
    write(dir / "file", "x");
    // A regular file in the path stops the folder from being created, and reserve_download returns
    // an empty result.
    EXPECT_FALSE(reserve_download(dir / "file" / "sub", "a.csv"));
}

}  // namespace
}  // namespace norvex
