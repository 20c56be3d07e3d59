// The data folder and the database hold issued client keys: nobody but the user may read them, whatever the
// umask, and a folder or files left open by an earlier start are closed at the next one.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "main/startup.hpp"
#include "support/private_dir.hpp"

namespace norvex {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

class PrivateData : public ::testing::Test {
protected:
    void SetUp() override {
        old_umask = ::umask(022);
        env.vars = {{"XDG_DATA_HOME", (dir.path() / "xdg").string()}};
    }
    void TearDown() override { ::umask(old_umask); }

    // Starts up and reports the modes while the database is open (its -wal and -shm files exist then).
    std::map<std::string, unsigned> start() {
        std::map<std::string, unsigned> modes;
        char arg0[] = "norvex";
        char* argv[] = {arg0, nullptr};
        int status = run_startup(1, argv, env, [&](std::shared_ptr<SharedDatabase> db) {
            auto written = db->lock()->execute("UPDATE clients SET last_sync = 1", {});
            EXPECT_TRUE(written);
            for (const char* name : {"", "database.db", "database.db-wal", "database.db-shm"})
                modes[name] = mode_of(data / name);
            return 0;
        });
        EXPECT_EQ(status, 0);
        return modes;
    }

    testing::PrivateDir dir;
    Environment env;
    fs::path data = dir.path() / "xdg" / "norvex";
    mode_t old_umask = 0;
};

TEST_F(PrivateData, CreatedPrivate) {
    auto modes = start();
    EXPECT_EQ(modes[""], 0700u);
    for (const char* name : {"database.db", "database.db-wal", "database.db-shm"}) EXPECT_EQ(modes[name], 0600u) << name;
    EXPECT_EQ(mode_of(dir.path() / "xdg"), 0755u) << "the parents are made as usual";
}

TEST_F(PrivateData, OpenFolderAndFilesAreClosedAtTheNextStart) {
    start();
    fs::permissions(data, fs::perms(0755), fs::perm_options::replace);
    fs::permissions(data / "database.db", fs::perms(0644), fs::perm_options::replace);
    auto modes = start();
    EXPECT_EQ(modes[""], 0700u);
    for (const char* name : {"database.db", "database.db-wal", "database.db-shm"}) EXPECT_EQ(modes[name], 0600u) << name;
}

TEST_F(PrivateData, LeftoverLogFilesAreClosedBeforeTheyAreOpened) {
    start();
    fs::create_directories(data);
    for (const char* name : {"database.db-wal", "database.db-shm"}) {
        std::ofstream(data / name).close();
        fs::permissions(data / name, fs::perms(0666), fs::perm_options::replace);
    }
    auto modes = start();
    for (const char* name : {"database.db-wal", "database.db-shm"}) EXPECT_EQ(modes[name], 0600u) << name;
}

}  // namespace
}  // namespace norvex
