// The YAML test suite. Filter: every case runs. A case marked `error` must be refused; a case with
// an expected value (in.json) must be refused or read to exactly that value; the others (no expected
// value) must be refused or read without crashing. Refusals by design: several documents, tags
// other than the core ones, complex keys, `<<`, non-finite numbers, duplicate keys, inputs libyaml
// itself does not accept, and the shapes our token guard keeps away from libyaml (keep chomping,
// odd anchor names, '?' or ':' touching text) because libyaml would misread or wrongly accept them.
#include <gtest/gtest.h>

#include "conformance/formats/conformance_util.hpp"
#include "formats/unique.hpp"

namespace fs = std::filesystem;
using namespace norvex::formats;

TEST(YamlConformance, Suite) {
    const fs::path root = norvex::test::testdata("yaml-test-suite");
    int errors = 0, compared = 0, read_ok = 0, refused = 0, unchecked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() != "in.yaml") continue;
        const fs::path dir = entry.path().parent_path();
        const std::string name = fs::relative(dir, root).generic_string();
        const auto read = read_unique_yaml(norvex::test::slurp(entry.path()));
        read ? ++read_ok : ++refused;
        if (fs::exists(dir / "error")) {
            ++errors;
            EXPECT_FALSE(read.has_value()) << name << " must be refused";
            continue;
        }
        if (!read) continue;
        if (!fs::exists(dir / "in.json")) {
            ++unchecked;
            continue;
        }
        const std::string expected_text = norvex::test::slurp(dir / "in.json");
        nlohmann::json expected = nlohmann::json::parse(expected_text, nullptr, false);
        ++compared;
        EXPECT_FALSE(expected.is_discarded()) << name << ": read although in.json holds several documents";
        EXPECT_EQ(*read, expected) << name;
    }
    std::cout << read_ok << " read, " << refused << " refused; " << errors << " error cases, " << compared
              << " compared, " << unchecked << " without an expected value\n";
}
