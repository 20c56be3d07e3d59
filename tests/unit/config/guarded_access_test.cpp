/*
 * Tests the guarded configuration-file layer: the path helpers, debug quoting, UUID generation,
 * and the read, replace, restore and create-private calls that refuse symbolic links, oversized
 * files, non-regular files and invalid UTF-8. Each GuardedAccess test works in its own private
 * temporary folder, sets files up with the fixture helpers and checks the result with slurp,
 * mode_of and names_in. Fault and race tests pass a ConfigIo holding a FileOps subclass, so a
 * chosen numbered step can fail or a link can be swapped in during the write. Error strings are
 * compared exactly, so any change of wording in the code under test must be made here too.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "unit/config/config_fixture.hpp"
#include "config/config_file.hpp"
#include "config/config_internal.hpp"

namespace norvex::config_file {
namespace {

using testing::FaultyOps;
using testing::mode_of;
using testing::names_in;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

// Paths compare by component: doubled slashes, a trailing slash and an inner "." collapse, but
// ".." is not resolved and case matters; a leading "./" on a relative path is kept, so "./a" and
// "a" differ.
TEST(PathHelpers, ComponentsIgnoreDoubledTrailingAndInnerDotSeparators) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"/h/.codex/config.toml", "/h//.codex/config.toml", true},
        {"/h/.codex/config.toml", "/h/.codex/config.toml/", true},
        {"/h/.codex/config.toml", "/h/./.codex/config.toml", true},
        {"/h/.codex/config.toml", "/h/.codex/../.codex/config.toml", false},
        {"/h/.codex/config.toml", "/h/.Codex/config.toml", false},
        {"./a", "a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(PathHelpers, ParentNameAndExtension) {
    EXPECT_EQ(parent_of("/a/b/"), fs::path("/a"));
    EXPECT_EQ(parent_of("/a"), fs::path("/"));
    // The root and the empty path have no parent, while a lone relative name has the empty path as
    // its parent.
    EXPECT_EQ(parent_of("/"), std::nullopt);
    EXPECT_EQ(parent_of("a"), fs::path(""));
    EXPECT_EQ(parent_of(""), std::nullopt);
    // The parent reads as joined; only what trails the cut goes.
    EXPECT_EQ(parent_of("/a/./cfg/kilo/kilo.json"), fs::path("/a/./cfg/kilo"));
    EXPECT_EQ(parent_of("/a//cfg//x"), fs::path("/a//cfg"));
    // A "./" just before the cut is trimmed with the last name, so "/a/./b" gives "/a" and not
    // "/a/.".
    EXPECT_EQ(parent_of("/a/./b"), fs::path("/a"));
    EXPECT_EQ(parent_of("a/./b/."), fs::path("a"));
    // A leading "." that would be all that is left is kept as the parent.
    EXPECT_EQ(parent_of("./b"), fs::path("."));
    EXPECT_EQ(parent_of("/./b"), fs::path("/"));
    EXPECT_EQ(extension_of("/d/x.backup"), "backup");
    // A name that only starts with a dot has no extension, and the extension keeps its case.
    EXPECT_EQ(extension_of("/d/.backup"), std::nullopt);
    EXPECT_EQ(extension_of("/d/x.BACKUP"), "BACKUP");
    EXPECT_EQ(file_stem_of("/d/kilo.jsonc"), "kilo");
    EXPECT_EQ(file_name_of("/d/.."), std::nullopt);
}

TEST(DebugForm, EscapesLikeADebugStringLiteral) {
    // Success renders as "Ok(())" and a failure as "Err(...)" around the quoted message.
    EXPECT_EQ(debug_result({}), "Ok(())");
    // The explicit length 15 keeps the embedded NUL and the "e" after it, which the plain
    // char-pointer constructor would cut off at the NUL.
    EXPECT_EQ(debug_result(std::unexpected(std::string("a \"b\" \\ c\td\r\n\0e", 15))),
              "Err(\"a \\\"b\\\" \\\\ c\\td\\r\\n\\0e\")");
    EXPECT_EQ(debug_quote("配置 e\xCC\x81"), "\"配置 e\\u{301}\"");
    EXPECT_EQ(debug_quote("\x1b[0m\xC2\x85"), "\"\\u{1b}[0m\\u{85}\"");
}

TEST(Uuid, FreshValuesAreVersion4LowerCase) {
    const std::string a = new_uuid_v4(), b = new_uuid_v4();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    // Index 14 holds the version digit and index 19 the variant digit, which must be one of 8, 9,
    // a or b.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    EXPECT_TRUE(parses_as_uuid(a));
    // The parser accepts upper case but rejects a value one hex digit short.
    EXPECT_TRUE(parses_as_uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_FALSE(parses_as_uuid("6f9619ff-8b86-d011-b42d-00c04fc964f"));
    EXPECT_FALSE(parses_as_uuid("not-a-uuid"));
}

class GuardedAccess : public ::testing::Test {
protected:
    TempDir dir;
};

// A link on any component of the path, here the parent folder, is refused by all four calls, and
// the message names the linked component rather than the whole target.
TEST_F(GuardedAccess, LinkedFolderIsRefusedForReadingAndWriting) {
    write_file(dir / "real/config.toml", "a = 1\n");
    fs::create_directory_symlink(dir / "real", dir / ".codex");
    const auto target = dir / ".codex/config.toml";
    const std::string refusal = "Refusing symlink path: " + (dir / ".codex").string();
    EXPECT_EQ(read_optional(target).error(), refusal);
    EXPECT_EQ(read_text(target).error(), refusal);
    EXPECT_EQ(atomic_replace(target, "b = 2\n").error(), refusal);
    EXPECT_EQ(restore_original(target, std::nullopt).error(), refusal);
    EXPECT_EQ(slurp(dir / "real/config.toml"), "a = 1\n");
}

// The refused prefix is reported as the caller spelled it: "/./" is kept and the doubled slash
// after the link is not part of it.
TEST_F(GuardedAccess, RefusalNamesTheLinkAsJoined) {
    write_file(dir / "real/config.toml", "a = 1\n");
    fs::create_directory_symlink(dir / "real", dir / ".codex");
    const fs::path target = dir.path().string() + "/./.codex//config.toml";
    EXPECT_EQ(read_optional(target).error(), "Refusing symlink path: " + dir.path().string() + "/./.codex");
}

TEST_F(GuardedAccess, LinkedFileIsRefusedAndItsTargetKept) {
    write_file(dir / "elsewhere.json", "{}");
    fs::create_symlink(dir / "elsewhere.json", dir / "settings.json");
    EXPECT_EQ(atomic_replace(dir / "settings.json", "x").error(),
              "Refusing symlink path: " + (dir / "settings.json").string());
    EXPECT_EQ(slurp(dir / "elsewhere.json"), "{}");
}

// read_optional tells "absent" (a value holding nullopt) apart from failure, and atomic_replace
// creates the missing folders and gives the new file mode 0600.
TEST_F(GuardedAccess, MissingFileBelowMissingFoldersIsAbsentThenCreatedPrivately) {
    const auto target = dir / "a/b/c/settings.json";
    auto absent = read_optional(target);
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
    ASSERT_TRUE(atomic_replace(target, "{\"k\":1}"));
    EXPECT_EQ(slurp(target), "{\"k\":1}");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(read_optional(target).value(), "{\"k\":1}");
}

TEST_F(GuardedAccess, FolderIsNotARegularFile) {
    fs::create_directories(dir / "settings.json");
    EXPECT_EQ(read_optional(dir / "settings.json").error(), "Config is not a regular file");
    EXPECT_EQ(atomic_replace(dir / "settings.json", "x").error(), "Config is not a regular file");
}

// Unlike read_optional, read_text treats a missing file as an error, raised while reading
// metadata.
TEST_F(GuardedAccess, MissingFileFailsAtMetadataForReadText) {
    auto r = read_text(dir / "none.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Cannot read config metadata: No such file or directory (os error 2)");
}

// Exactly CONFIG_SIZE_LIMIT bytes pass and one more fails; reads and writes word the refusal
// differently, and a refused write leaves nothing behind.
TEST_F(GuardedAccess, SizeLimitIsExactlyEightMiB) {
    write_file(dir / "max.txt", std::string(CONFIG_SIZE_LIMIT, 'a'));
    write_file(dir / "over.txt", std::string(CONFIG_SIZE_LIMIT + 1, 'a'));
    EXPECT_EQ(read_text(dir / "max.txt").value().size(), CONFIG_SIZE_LIMIT);
    EXPECT_EQ(read_optional(dir / "over.txt").error(), "Config file exceeds 8 MiB safety limit");
    EXPECT_EQ(atomic_replace(dir / "new.txt", std::string(CONFIG_SIZE_LIMIT + 1, 'a')).error(),
              "Config exceeds 8 MiB safety limit");
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
    EXPECT_TRUE(atomic_replace(dir / "new.txt", std::string(CONFIG_SIZE_LIMIT, 'a')));
}

// A file that is there but cannot be opened is judged by its size first, then refused as unreadable.
TEST_F(GuardedAccess, UnreadableFileIsCheckedForSizeThenRefusedAsUnreadable) {
    // Mode 0701 lets another user pass through the folder without listing it, which is what
    // as_other_user checks with access(X_OK).
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
    struct Case {
        const char* name;
        std::uintmax_t size;
        std::string error;
    } cases[] = {
        {"small.json", 10, "Cannot read config: Permission denied (os error 13)"},
        {"big.json", CONFIG_SIZE_LIMIT + 1, "Config file exceeds 8 MiB safety limit"},
        {"missing.json", 0, "Cannot read config metadata: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        // Size 0 means the file is never made, giving the missing case; the others are sparse with
        // mode 0000, so even the over-limit one takes no disk room.
        if (c.size > 0) testing::sparse_file(dir / c.name, c.size, fs::perms::none);
        const fs::path path = dir / c.name;
        auto got = testing::as_other_user(dir.path(), [&] {
            auto r = read_text(path);
            return r ? std::string("read") : r.error();
        });
        // Skipping here also drops the cases still left in the loop.
        if (!got) GTEST_SKIP() << "cannot read as another user here";
        EXPECT_EQ(*got, c.error) << c.name;
    }
}

TEST_F(GuardedAccess, InvalidUtf8IsRefused) {
    // Each string is written over the same file, and every one must be refused with the same
    // message.
    for (const std::string bad : {"\xff", "ok \xC0\xAF", "\xED\xA0\x80", "cut \xE4\xB8"}) {
        write_file(dir / "bad.txt", bad);
        EXPECT_EQ(read_optional(dir / "bad.txt").error(), "Cannot read config: stream did not contain valid UTF-8");
    }
}

// A replaced 0644 file ends at 0600, and the folder holds only the target, so the temporary file
// was renamed away.
TEST_F(GuardedAccess, ReplacingLeavesA0600FileAndNoTemporaryFile) {
    write_file(dir / "s.json", "old");
    fs::permissions(dir / "s.json", fs::perms(0644), fs::perm_options::replace);
    ASSERT_TRUE(atomic_replace(dir / "s.json", "new"));
    EXPECT_EQ(slurp(dir / "s.json"), "new");
    EXPECT_EQ(mode_of(dir / "s.json"), 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"s.json"});
}

// With nullopt the file is removed, and a missing file, even below missing folders, still counts
// as success; with text the file is written back.
TEST_F(GuardedAccess, RestoreOriginalRemovesAndToleratesAGoneFile) {
    write_file(dir / "s.json", "x");
    EXPECT_TRUE(restore_original(dir / "s.json", std::nullopt));
    EXPECT_FALSE(fs::exists(dir / "s.json"));
    EXPECT_TRUE(restore_original(dir / "s.json", std::nullopt));
    EXPECT_TRUE(restore_original(dir / "gone/deeper/s.json", std::nullopt));
    EXPECT_TRUE(restore_original(dir / "s.json", std::string("back")));
    EXPECT_EQ(slurp(dir / "s.json"), "back");
}

// The create is exclusive: on "File exists" it must neither overwrite nor unlink the file already
// there.
TEST_F(GuardedAccess, FailedExclusiveCreateNeverRemovesTheExistingFile) {
    write_file(dir / "taken.backup", "someone else's");
    auto r = create_private(dir / "taken.backup", "mine");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Cannot create private file: File exists (os error 17)");
    EXPECT_EQ(slurp(dir / "taken.backup"), "someone else's");
}

TEST_F(GuardedAccess, CreatePrivateWritesA0600File) {
    ASSERT_TRUE(create_private(dir / "rec.backup", "data"));
    EXPECT_EQ(slurp(dir / "rec.backup"), "data");
    EXPECT_EQ(mode_of(dir / "rec.backup"), 0600u);
}

// Each step of a replacement fails in turn: before the rename the target keeps its old text and no
// temporary file stays; a failed folder flush comes after the rename, so the new text is in place.
TEST_F(GuardedAccess, EachFailingStepLeavesOldOrNewTextWhole) {
    // The messages show the counted order: file write 1, file sync 2, rename 3, folder sync 4.
    // Since fail_at fails one call only, any later removal counts past it and succeeds, and a
    // fresh FaultyOps per case restarts the count at 1.
    struct Case {
        int fail_at;
        std::string message;
        std::string text_after;
    } cases[] = {
        {1, "Cannot persist file: No space left on device (os error 28)", "old text"},
        {2, "Cannot persist file: Input/output error (os error 5)", "old text"},
        {3, "Atomic config replacement failed; original preserved: Permission denied (os error 13)", "old text"},
        {4, "Config replaced, but directory persistence failed: Input/output error (os error 5)", "new text!"},
    };
    for (const auto& c : cases) {
        write_file(dir / "s.toml", "old text");
        FaultyOps ops;
        ops.fail_at = c.fail_at;
        ConfigIo io{&ops, {}};
        auto r = atomic_replace(dir / "s.toml", "new text!", io);
        ASSERT_FALSE(r) << c.fail_at;
        EXPECT_EQ(r.error(), c.message);
        EXPECT_EQ(slurp(dir / "s.toml"), c.text_after);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"s.toml"});
    }
}

// A link put in the target's place while the new text is being written is replaced by the rename; the file it
// points at is never written.
TEST_F(GuardedAccess, LinkSwappedInDuringTheWriteIsNotFollowed) {
    // Every write first puts a link to the victim in the target's place; because the text goes to
    // a temporary file and the rename swaps the directory entry, the link itself is replaced.
    struct SwapOps : config_file::FileOps {
        fs::path target, victim;
        std::error_code write(int fd, std::string_view data) override {
            fs::remove(target);
            fs::create_symlink(victim, target);
            return FileOps::write(fd, data);
        }
    } ops;
    ops.target = dir / "s.json";
    ops.victim = dir / "victim.txt";
    write_file(ops.target, "old");
    write_file(ops.victim, "precious");
    ConfigIo io{&ops, {}};
    ASSERT_TRUE(atomic_replace(ops.target, "new", io));
    EXPECT_EQ(slurp(ops.victim), "precious");
    EXPECT_FALSE(fs::is_symlink(ops.target));
    EXPECT_EQ(slurp(ops.target), "new");
}

// A file that grew after its size was taken is read one byte past the limit, never further, so the size
// check cannot be outrun.
TEST_F(GuardedAccess, BoundedReadStopsOneBytePastTheLimit) {
    write_file(dir / "grown.txt", "0123456789");
    detail::Fd fd(::open((dir / "grown.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.ok());
    // The arguments are limit 4 then stale size 2, yet five bytes come back: one past the limit,
    // enough to show the file is over it.
    auto text = detail::read_bounded(fd.get(), 4, 2);  // stale size 2, limit 4
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "01234");
}

TEST_F(GuardedAccess, FoldersAreOpenedWithoutFollowingALink) {
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    detail::Fd real(detail::open_dir(dir / "real"));
    EXPECT_TRUE(real.ok());
    detail::Fd link(detail::open_dir(dir / "link"));
    EXPECT_FALSE(link.ok());
    // Either errno is accepted, since a refused link may be reported as a loop or as not a folder.
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
}

}  // namespace
}  // namespace norvex::config_file
