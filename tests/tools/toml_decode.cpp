// toml_decode: TOML on standard input, toml-test's tagged JSON on standard output; exit status 1 and the
// parse error on standard error when the input is not TOML 1.0.0.
#include <iostream>
#include <iterator>
#include <string>

#include "formats/toml.hpp"
#include "tools/toml_tagged_json.hpp"

int main() {
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto doc = norvex::toml::Document::parse(input);
    if (!doc) {
        std::cerr << doc.error().text() << '\n';
        return 1;
    }
    std::cout << norvex::toml::tagged::encode(doc->root()).dump() << '\n';
    return 0;
}
