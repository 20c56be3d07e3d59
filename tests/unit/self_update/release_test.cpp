/*
 * Exercises check_release and install_release against a fake HTTPS release server, which is
 * steered by a routes.json file in its folder and logs each request to log.jsonl. SetUp packs a
 * new norvex executable into a tar.gz and signs it for 0.2.0 with the fixture key, and manifest()
 * builds the record the endpoint serves. check_release stores a pending release in the shared
 * UpdateState, and install_release then downloads, verifies and installs it through an Installer.
 * The Installer's first callable unpacks with install_executable, and its second counts restarts.
 * Progress messages land in messages, so each test checks the stages reached and whether the
 * program file changed.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "self_update/archive.hpp"
#include "self_update/self_update.hpp"
#include "platform/http_client.hpp"
#include "signing.hpp"
#include "support/fake_service.hpp"
#include "support/private_dir.hpp"

namespace norvex::self_update {
namespace {

using testing::read_file;
using testing::write_file;

// The release endpoint and archives on a fake HTTPS server, a key pair, and a copy of "the program".
class SelfUpdate : public ::testing::Test {
protected:
    // Each fixture gets its own server; route() and requests() work through files in its folder.
    testing::FakeService server{"release_server.py"};
    testing::PrivateDir dir{"norvex-self-update"};
    testing::SigningKey key{dir.path(), "release"};
    std::filesystem::path program = dir.path() / "app" / "norvex";
    // Shared by check_release and install_release; a successful check fills pending_release, which
    // install then uses.
    UpdateState state;
    UpdaterConfig config = platform_config();
    // Every route added so far, because routes.json is rewritten whole on each call.
    nlohmann::json routes = nlohmann::json::object();
    std::vector<Json> messages;
    // Atomic because the restart callback may run on the background thread started by the busy
    // test.
    std::atomic<int> restarts{0};

    void SetUp() override {
        std::filesystem::create_directories(program.parent_path());
        write_file(program, "old program");
        ::chmod(program.c_str(), 0751);
        // The three placeholders are filled by the updater; release_path() builds the same address
        // by hand for version 0.1.3.
        config.endpoint = server.origin() + "/api/desktop/releases/{{target}}/{{arch}}/{{current_version}}";
        config.pubkey = key.pubkey();
        config.current_version = "0.1.3";
        config.extra_ca_pem = server.ca_pem();
        // Download folders go under dir, so the install test can look there for leftover
        // norvex-update- entries.
        config.temp_root = dir.path();
        // The fake answers every request; only a hang may meet these limits, however loaded the machine.
        config.connect_timeout = std::chrono::seconds(60);
        config.check_timeout = std::chrono::seconds(60);
        // Archive, signed for 0.2.0, served at /archive.
        std::filesystem::create_directories(dir.path() / "pack");
        write_file(dir.path() / "pack" / "norvex", "new program");
        archive_ = server.folder() / "release.tar.gz";
        // The archive holds a single member, norvex, at its root, which is where
        // install_executable looks for it.
        testing::run("tar -czf '" + archive_.string() + "' -C '" + (dir.path() / "pack").string() + "' norvex");
        // The trusted comment's version must match the manifest's 0.2.0, or verification fails.
        signature_ = key.sign(archive_, "timestamp:1\tfile:release.tar.gz\tversion:0.2.0");
    }

    // This must agree with current_version set in SetUp; changing one without the other makes
    // every route miss.
    std::string release_path() const { return "/api/desktop/releases/" + config.target + "/" + config.arch + "/0.1.3"; }
    // A later call for the same path replaces the earlier reply, which is how tests swap behaviour
    // between steps.
    void route(const std::string& path, nlohmann::json reply) {
        routes[path] = std::move(reply);
        write_file(server.folder() / "routes.json", routes.dump());
    }
    // The entry is keyed by the first platform key, the one the updater is expected to pick; url
    // defaults to this server's /archive.
    nlohmann::json manifest(const std::string& version = "0.2.0", const std::string& url = "") {
        nlohmann::json entry = {{"url", url.empty() ? server.origin() + "/archive" : url}, {"signature", signature_}};
        return {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms", {{config.platform_keys.front(), entry}}}};
    }
    // A null argument means the default manifest; /archive is re-registered as a plain full-length
    // reply each time, which undoes any earlier throttled route.
    void offer(nlohmann::json served = {}) {
        route(release_path(), {{"status", 200}, {"json", served.is_null() ? manifest() : served}});
        route("/archive", {{"status", 200}, {"file", "release.tar.gz"}});
    }
    // Counts logged requests whose path matches; the bool comparison adds 1 or 0 per line.
    int requests(const std::string& path) {
        std::ifstream log(server.folder() / "log.jsonl");
        int n = 0;
        for (std::string line; std::getline(log, line);) n += nlohmann::json::parse(line)["path"] == path;
        return n;
    }
    // The 1 MiB unpacking cap (1 << 20) is ample for the few-byte program packed in SetUp.
    Installer installer() {
        return {[this](const std::filesystem::path& archive, const ArchiveCheck& check) {
                    return install_executable(archive, check, program, 1 << 20);
                },
                [this] { ++restarts; }};
    }
    CommandResult install(const std::string& version = "0.2.0") {
        return install_release(state, config, version, [this](Json m) { messages.push_back(std::move(m)); }, installer());
    }
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& m : messages) out.push_back(m["stage"]);
        return out;
    }

    std::filesystem::path archive_;
    std::string signature_;
};

// The check reports the offered and current versions and keeps the archive URL in state for a
// later install.
TEST_F(SelfUpdate, CheckOffersANewerSignedRelease) {
    offer();
    auto found = check_release(state, config);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->dump(), R"({"version":"0.2.0","currentVersion":"0.1.3","notes":"Fixes","mandatory":false})");
    ASSERT_TRUE(state.pending_release);
    EXPECT_EQ(state.pending_release->url, server.origin() + "/archive");
    std::ifstream log(server.folder() / "log.jsonl");
    std::string line;
    std::getline(log, line);
    // Only the first logged request, the manifest fetch, is inspected for its Accept header.
    EXPECT_EQ(nlohmann::json::parse(line)["headers"]["Accept"], "application/json");
}

TEST_F(SelfUpdate, CheckAnswersNullWhenNothingIsOffered) {
    auto expect_null = [&](const char* why) {
        auto result = check_release(state, config);
        ASSERT_TRUE(result) << why << ": " << result.error();
        EXPECT_TRUE(result->is_null()) << why;
        EXPECT_FALSE(state.pending_release) << why;
    };
    route(release_path(), {{"status", 204}});
    expect_null("204");
    offer(manifest("0.1.3"));
    expect_null("same version");
    offer(manifest("0.1.2"));
    expect_null("older version");
    // A key of whitespace only counts as no key: the check answers null without contacting the
    // server, as the unchanged request count shows.
    config.pubkey = " \t\n";
    offer();
    const int before = requests(release_path());
    expect_null("blank key");
    EXPECT_EQ(requests(release_path()), before);
}

// The ordered JSON form searched its members on every insert: 200,000 members took 25 s, and a reply at
// the 16 MiB cap many minutes.
TEST_F(SelfUpdate, AManifestOfVeryManyMembersIsRead) {
    auto m = manifest("0.2.0");
    // Adds 200,000 extra members beside the real fields, which must simply be ignored.
    for (int i = 0; i < 200'000; ++i) m["x" + std::to_string(i)] = i;
    offer(m);
    auto found = check_release(state, config);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["version"], "0.2.0");
    ASSERT_TRUE(state.pending_release);
}

// A leading v is stripped from the version, a missing notes field becomes null, and mandatory is
// true only for the JSON boolean true.
TEST_F(SelfUpdate, CheckReadsVersionNotesAndMandatoryAsTheRecordShows) {
    auto m = manifest("v0.2.0");
    m.erase("notes");
    m["mandatory"] = true;
    offer(m);
    auto found = check_release(state, config);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dump(), R"({"version":"0.2.0","currentVersion":"0.1.3","notes":null,"mandatory":true})");
    // The string "true", the number 1 and false all read as not mandatory.
    for (nlohmann::json value : {nlohmann::json("true"), nlohmann::json(1), nlohmann::json(false)}) {
        m["mandatory"] = value;
        offer(m);
        EXPECT_EQ((*check_release(state, config))["mandatory"], false) << value.dump();
    }
}

TEST_F(SelfUpdate, CheckFailsOnBadAddressesAndManifestsAndForgetsTheEarlierRelease) {
    offer();
    ASSERT_TRUE(check_release(state, config));
    const std::string http_archive = "http://127.0.0.1:" + std::to_string(server.port()) + "/archive";
    const std::string with_user = "https://user@127.0.0.1:" + std::to_string(server.port()) + "/archive";
    auto no_entry = manifest();
    // The only platform entry is keyed windows-x86_64, so this host finds nothing to download.
    no_entry["platforms"] = {{"windows-x86_64", no_entry["platforms"][config.platform_keys.front()]}};
    // Refused in turn: a plain-http archive URL, a URL carrying user info, no entry for this
    // platform, an unparsable version, and a top-level array.
    nlohmann::json cases[] = {manifest("0.2.0", http_archive), manifest("0.2.0", with_user), no_entry,
                              manifest("not a version"), nlohmann::json::array()};
    for (const auto& served : cases) {
        offer(served);
        EXPECT_EQ(check_release(state, config), CommandResult(std::unexpected("UPDATE_CHECK_FAILED"))) << served.dump();
        // Each failure also drops the release found by the earlier successful check.
        EXPECT_FALSE(state.pending_release);
    }
    route(release_path(), {{"status", 500}, {"body", "down"}});
    EXPECT_EQ(check_release(state, config), CommandResult(std::unexpected("UPDATE_CHECK_FAILED")));
    // With no pending release left, install fails with the check's code and reports no progress at
    // all.
    EXPECT_EQ(install(), CommandResult(std::unexpected("UPDATE_CHECK_FAILED")));
    EXPECT_TRUE(messages.empty());
}

TEST_F(SelfUpdate, InstallDownloadsVerifiesReplacesTheProgramAndRestarts) {
    offer();
    ASSERT_TRUE(check_release(state, config));
    auto result = install();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->is_null());
    const auto size = std::filesystem::file_size(archive_);
    // Four messages: download start with received 0 and an unknown total, download end with both
    // equal to the archive size, then verifying and installing.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].dump(), R"({"stage":"downloading","received":0,"total":null})");
    EXPECT_EQ(messages[1].dump(), "{\"stage\":\"downloading\",\"received\":" + std::to_string(size) +
                                      ",\"total\":" + std::to_string(size) + "}");
    EXPECT_EQ(messages[2].dump(), R"({"stage":"verifying"})");
    EXPECT_EQ(messages[3].dump(), R"({"stage":"installing"})");
    EXPECT_EQ(read_file(program), "new program");
    struct stat info {};
    ::stat(program.c_str(), &info);
    // The new program keeps the 0751 mode that SetUp gave the old one.
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    EXPECT_EQ(restarts, 1);
    // The pending release is kept after a successful install.
    EXPECT_TRUE(state.pending_release);
    // Nothing is left behind: neither the download folder nor a temporary program.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program.parent_path()), {}), 1);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("norvex-update-")) << entry.path();
}

TEST_F(SelfUpdate, AnUnsizedDownloadInPiecesReportsNoTotal) {
    offer();
    // With no length header and 64-byte pieces 5 ms apart, the total stays unknown and progress
    // arrives per piece.
    route("/archive", {{"status", 200}, {"file", "release.tar.gz"}, {"noLength", true}, {"chunk", 64}, {"pauseMs", 5}});
    ASSERT_TRUE(check_release(state, config));
    ASSERT_TRUE(install());
    ASSERT_GE(messages.size(), 4u);
    // All messages except the last two, which are verifying and installing, are download messages
    // with a null total.
    for (std::size_t i = 0; i + 2 < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["stage"], "downloading");
        EXPECT_TRUE(messages[i]["total"].is_null());
    }
    // The second message reports the first 64-byte piece.
    EXPECT_EQ(messages[1]["received"], 64);
    EXPECT_EQ(stages().back(), "installing");
}

TEST_F(SelfUpdate, ProgressBetweenTheFirstAndLastChunkIsThrottled) {
    offer();
    route("/archive", {{"status", 200}, {"file", "release.tar.gz"}, {"chunk", 64}, {"pauseMs", 5}});
    // A one-hour interval suppresses every intermediate report, so exactly three download messages
    // remain: the start, one after the first piece, and the end.
    config.progress_interval = std::chrono::hours(1);
    ASSERT_TRUE(check_release(state, config));
    ASSERT_TRUE(install());
    const auto size = std::filesystem::file_size(archive_);
    ASSERT_EQ(stages(), (std::vector<std::string>{"downloading", "downloading", "downloading", "verifying", "installing"}));
    EXPECT_GT(messages[1]["received"].get<std::uint64_t>(), 0u);
    EXPECT_LT(messages[1]["received"].get<std::uint64_t>(), size);
    EXPECT_EQ(messages[2]["received"], size);
    EXPECT_EQ(messages[2]["total"], size);
}

TEST_F(SelfUpdate, BadSignaturesLeaveTheProgramAlone) {
    testing::SigningKey other(dir.path(), "other");
    const std::string by_other = other.sign(archive_, "version:0.2.0");
    const std::string wrong_version = key.sign(archive_, "timestamp:1\tversion:0.3.0");
    const std::string no_version = key.sign(archive_, "timestamp:1\tfile:release.tar.gz");
    for (const auto& signature : {by_other, wrong_version, no_version}) {
        auto m = manifest();
        m["platforms"][config.platform_keys.front()]["signature"] = signature;
        offer(m);
        // Cleared so each case's stages are compared alone.
        messages.clear();
        ASSERT_TRUE(check_release(state, config));
        EXPECT_EQ(install(), CommandResult(std::unexpected("UPDATE_VERIFICATION_FAILED")));
        EXPECT_EQ(stages(), (std::vector<std::string>{"downloading", "downloading", "verifying"}));
        EXPECT_EQ(read_file(program), "old program");
        EXPECT_EQ(restarts, 0);
        // A failed verification keeps the pending release, so the install can be retried.
        EXPECT_TRUE(state.pending_release);
    }
}

TEST_F(SelfUpdate, FailedOrOversizedDownloadsStopBeforeVerifying) {
    offer();
    ASSERT_TRUE(check_release(state, config));
    route("/archive", {{"status", 404}, {"body", "missing"}});
    EXPECT_EQ(install(), CommandResult(std::unexpected("UPDATE_DOWNLOAD_FAILED")));
    // A 404 stops after the single opening progress message.
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].dump(), R"({"stage":"downloading","received":0,"total":null})");

    // Over the cap: refused whether declared or only counted.
    config.max_archive = std::filesystem::file_size(archive_) - 1;
    // With declared true the length header gives the size up front; with false the cap is met only
    // while counting received bytes.
    for (bool declared : {true, false}) {
        messages.clear();
        route("/archive", {{"status", 200}, {"file", "release.tar.gz"}, {"noLength", !declared}});
        EXPECT_EQ(install(), CommandResult(std::unexpected("UPDATE_DOWNLOAD_FAILED"))) << declared;
        for (const auto& stage : stages()) EXPECT_EQ(stage, "downloading");
    }
    EXPECT_EQ(read_file(program), "old program");
    // The pending release survives; the same version may be tried again.
    config.max_archive = 512ull << 20;
    route("/archive", {{"status", 200}, {"file", "release.tar.gz"}});
    // With the cap raised back, the same pending release installs.
    EXPECT_TRUE(install());
}

TEST_F(SelfUpdate, AnArchiveWithoutTheProgramFailsToInstall) {
    write_file(dir.path() / "pack" / "other", "x");
    // The pack folder still holds norvex, but only other is archived, and the signature below is
    // valid for that archive.
    testing::run("tar -czf '" + archive_.string() + "' -C '" + (dir.path() / "pack").string() + "' other");
    signature_ = key.sign(archive_, "version:0.2.0");
    offer();
    ASSERT_TRUE(check_release(state, config));
    EXPECT_EQ(install(), CommandResult(std::unexpected("UPDATE_INSTALL_FAILED")));
    // Signature verification passed; unpacking fails because the program member is missing.
    EXPECT_EQ(stages().back(), "installing");
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(restarts, 0);
}

TEST_F(SelfUpdate, ASecondOperationDuringAnInstallationIsBusy) {
    offer();
    // The download stops after its first piece until the test has seen both refusals.
    route("/archive", {{"status", 200}, {"file", "release.tar.gz"}, {"chunk", 16}, {"holdUntil", "go"}});
    ASSERT_TRUE(check_release(state, config));
    std::promise<void> started;
    auto first = std::async(std::launch::async, [&] {
        bool signalled = false;
        return install_release(state, config, "0.2.0",
                               [&](Json) {
                                   // Set only once, because fulfilling a promise a second time
                                   // throws and later progress messages would trigger it.
                                   if (!signalled) started.set_value(), signalled = true;
                               },
                               installer());
    });
    started.get_future().wait();
    // While the first install holds the state, both a check and a second install are refused at
    // once, adding no messages.
    EXPECT_EQ(check_release(state, config), CommandResult(std::unexpected("UPDATE_BUSY")));
    EXPECT_EQ(install(), CommandResult(std::unexpected("UPDATE_BUSY")));
    EXPECT_TRUE(messages.empty());
    // Creating go releases the held download, so the first install can finish successfully.
    write_file(server.folder() / "go", "");
    EXPECT_TRUE(first.get());
}

TEST_F(SelfUpdate, HttpsRedirectsAreFollowedForTheCheckAndTheDownload) {
    offer();
    // Tests a relative redirect for the manifest, then an absolute 301 and a relative 307 for the
    // download.
    route(release_path(), {{"redirect", "/manifest"}, {"body", "moved"}});
    route("/manifest", {{"status", 200}, {"json", manifest("0.2.0", server.origin() + "/download")}});
    route("/download", {{"redirect", server.origin() + "/mirror"}, {"status", 301}, {"body", "moved"}});
    route("/mirror", {{"redirect", "/archive"}, {"status", 307}});
    auto found = check_release(state, config);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(install());
    EXPECT_EQ(read_file(program), "new program");
    const auto size = std::filesystem::file_size(archive_);
    // After the redirects, received and total still equal the archive size.
    EXPECT_EQ(messages[1]["received"], size);
    EXPECT_EQ(messages[1]["total"], size);
}

TEST_F(SelfUpdate, RedirectsAwayFromHttpsOrWithoutEndAreRefused) {
    const std::string http_origin = "http://127.0.0.1:" + std::to_string(server.port());
    offer();
    route(release_path(), {{"redirect", http_origin + "/manifest"}});
    route("/manifest", {{"status", 200}, {"json", manifest()}});
    EXPECT_EQ(check_release(state, config), CommandResult(std::unexpected("UPDATE_CHECK_FAILED")));
    // The http hop is refused before any request reaches /manifest.
    EXPECT_EQ(requests("/manifest"), 0);

    offer();
    ASSERT_TRUE(check_release(state, config));
    // The first target leaves https; the second bounces between /archive and /archive-loop without
    // end.
    for (const std::string& target : {http_origin + "/archive", std::string("/archive-loop")}) {
        route("/archive", {{"redirect", target}});
        route("/archive-loop", {{"redirect", "/archive"}});
        EXPECT_EQ(install(), CommandResult(std::unexpected("UPDATE_DOWNLOAD_FAILED"))) << target;
    }
    // Both cases together make fewer than 10 requests: a few hops, then refused.
    EXPECT_LT(requests("/archive") + requests("/archive-loop"), 10);  // a few hops, then refused
    EXPECT_EQ(read_file(program), "old program");
}

TEST_F(SelfUpdate, AuthorizationStaysWithTheHostItWasMeantFor) {
    testing::FakeService other{"release_server.py"};
    write_file(other.folder() / "routes.json", nlohmann::json({{"/landing", {{"status", 200}, {"body", "ok"}}}}).dump());
    route("/same", {{"redirect", "/away"}});
    route("/away", {{"redirect", other.origin() + "/landing"}});
    http::Request request;
    request.url = server.origin() + "/same";
    request.headers = {{"Authorization", "Bearer secret"}};
    // Three hops allowed, more than the two this chain needs.
    request.https_redirects = 3;
    // Both servers' certificate authorities are concatenated so either server is accepted.
    request.extra_ca_pem = server.ca_pem() + other.ca_pem();
    request.proxy = http::Proxy::None;
    auto reply = http::perform(request);
    ASSERT_TRUE(reply) << reply.error().detail;
    EXPECT_EQ(reply->body, "ok");
    std::ifstream here(server.folder() / "log.jsonl"), there(other.folder() / "log.jsonl");
    for (std::string line; std::getline(here, line);)
        EXPECT_EQ(nlohmann::json::parse(line)["headers"]["Authorization"], "Bearer secret") << line;
    std::string line;
    ASSERT_TRUE(std::getline(there, line));
    // The first request to the other host arrives without Authorization.
    EXPECT_FALSE(nlohmann::json::parse(line)["headers"].contains("Authorization")) << line;
}

TEST_F(SelfUpdate, TheArchiveIsCheckedAgainWhenItIsInstalled) {
    offer();
    ASSERT_TRUE(check_release(state, config));
    write_file(dir.path() / "pack" / "norvex", "tampered program");
    const auto tampered = dir.path() / "tampered.tar.gz";
    testing::run("tar -czf '" + tampered.string() + "' -C '" + (dir.path() / "pack").string() + "' norvex");
    // Replaces the downloaded archive with a tampered one just before unpacking, so only a second
    // check at install time can catch it.
    const Installer swapping{[&](const std::filesystem::path& archive, const ArchiveCheck& check) {
                                 std::filesystem::copy_file(tampered, archive,
                                                            std::filesystem::copy_options::overwrite_existing);
                                 return install_executable(archive, check, program, 1 << 20);
                             },
                             [this] { ++restarts; }};
    auto result = install_release(state, config, "0.2.0", [](Json) {}, swapping);
    EXPECT_EQ(result, CommandResult(std::unexpected("UPDATE_INSTALL_FAILED")));
    EXPECT_EQ(read_file(program), "old program");
    EXPECT_EQ(restarts, 0);
}

TEST_F(SelfUpdate, TheProgramIsTheEntryAtItsExactPathAndUnpackingIsCapped) {
    const auto pack = dir.path() / "pack";
    std::filesystem::create_directories(pack / "docs");
    write_file(pack / "docs" / "norvex", "a manual page");
    // 2 MiB of zero bytes, enough to exceed the 1 MiB cap but not the 4 MiB one.
    write_file(pack / "padding", std::string(2u << 20, '\0'));
    struct Case {
        std::string members;
        std::uint64_t cap;
        std::optional<std::string> installed;
    };
    // Only a member named norvex at the root, with or without ./, is taken. docs/norvex alone is
    // refused, and archiving padding before norvex passes only under the larger cap.
    const Case cases[] = {
        {"docs/norvex norvex", 1u << 20, "new program"},
        {"./norvex", 1u << 20, "new program"},
        {"docs/norvex", 1u << 20, std::nullopt},
        {"padding norvex", 1u << 20, std::nullopt},
        {"padding norvex", 4u << 20, "new program"},
    };
    const auto archive = dir.path() / "case.tar.gz";
    int checks = 0;
    // Accepts exactly the bytes of the archive on disk and counts each call.
    const ArchiveCheck accept = [&](std::string_view bytes) {
        ++checks;
        return bytes == read_file(archive);
    };
    for (const auto& c : cases) {
        write_file(program, "old program");
        testing::run("tar -czf '" + archive.string() + "' -C '" + pack.string() + "' " + c.members);
        auto result = install_executable(archive, accept, program, c.cap);
        EXPECT_EQ(result.has_value(), c.installed.has_value()) << c.members << " " << c.cap;
        EXPECT_EQ(read_file(program), c.installed.value_or("old program")) << c.members << " " << c.cap;
    }
    // Five cases and five checks: each call checks the archive, including the three that then
    // fail.
    EXPECT_EQ(checks, 5);
}

}  // namespace
}  // namespace norvex::self_update
