#pragma once
// Dotenv texts: a checked merge that keeps every line it does not replace, and a safe reader.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/json_reader.hpp"

namespace norvex::formats {

using EnvUpdate = std::pair<std::string, std::string>;

// Drops every line of an updated key and appends KEY='value' for each update, in order.
Parsed<std::string> merge_env(std::string_view text, const std::vector<EnvUpdate>& updates);

// Keys to values; the first occurrence of a key wins. Refuses what cannot be resolved literally.
Parsed<std::map<std::string, std::string>> dotenv_values(std::string_view text);

// Shared line handling of the dotenv editors.
namespace dotenv_detail {
// Walks the lines of a text, split at LF, with no empty line after a final LF. Every CR ending a line goes
// with its line ending: a line written back as its text and a LF must read back as the same text, and a CR
// left at its end would join that LF and vanish on the next edit, so the file would change on every edit.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}
    // The next line, or false at the end of the text.
    bool next(std::string_view& line);

private:
    std::string_view rest_;
};
// The ASCII key rule: a letter or '_' first, then letters, digits or '_'.
bool valid_key(std::string_view key);
// A value opening with a quote that does not close with the same quote on its line.
bool unclosed_quote(std::string_view value);
}  // namespace dotenv_detail

}  // namespace norvex::formats
