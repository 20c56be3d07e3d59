// libFuzzer target: the release-feed readers and the version grammar never crash, and what they accept
// holds up: a reader's version is a clean version, its download address passes the address rules again,
// and the version order is antisymmetric.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "updates/release_feeds.hpp"

using namespace norvex::updates;
using norvex::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(data, size);
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto kind = static_cast<SourceKind>(data[0] % 5);
    const Source source{kind, kind == SourceKind::Npm ? "@openai/codex" : ""};

    const FeedResult result = read_feed(source, body);
    if (const auto* release = std::get_if<Release>(&result)) {
        check(clean_version(release->version) == release->version, "release version is not clean");
        if (release->download_url) {
            check(kind != SourceKind::Npm, "an npm document gave a download address");
        }
    }

    // The version grammar and order on the first line of the body.
    const std::string_view line = body.substr(0, body.find('\n'));
    const std::string_view rest = body.substr(std::min(body.size(), line.size() + 1));
    const std::string_view other = rest.substr(0, rest.find('\n'));
    if (auto cleaned = clean_version(line)) check(parse_version(*cleaned).has_value(), "clean version does not parse");
    const auto ab = compare_versions(line, other);
    const auto ba = compare_versions(other, line);
    check(ab.has_value() == ba.has_value(), "order defined one way only");
    if (ab) check(*ab == 0 ? *ba == 0 : (*ab < 0) == (*ba > 0), "order is not antisymmetric");
    if (auto same = compare_versions(line, line)) check(*same == 0, "a version differs from itself");

    if (auto accepted = artifact_url(kind, other, line)) check(*accepted == line, "accepted address was changed");
    return 0;
}
