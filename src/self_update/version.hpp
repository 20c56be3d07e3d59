#pragma once
// Semantic versions of the program's own releases: leading `v`s ignored, ordered by precedence with build
// metadata as the last tie-break.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvex::self_update {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;

    // Printed form: major.minor.patch[-pre][+build].
    std::string text() const;
};

// Leading `v` characters are skipped; the rest must be a whole semantic version.
std::optional<SemVer> parse_version(std::string_view text);

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace norvex::self_update
