#pragma once
// Client configuration adapters: pure text-in, text-out renderers and inspectors for each client's own files,
// the helpers every adapter shares, the adapter lookup tables, the selection check and the connection result.
// Nothing here opens a file for writing or takes a lock; callers write the returned texts in one transaction.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/model_dao.hpp"
#include "database/provider_dao.hpp"
#include "formats/jsonc.hpp"

namespace norvex::adapters {

// An adapter's refusal is one message text that callers pass on unchanged; nothing is written.
template <class T>
using Outcome = std::expected<T, std::string>;

// One optional text per file of the client's file set, in file-set order; none means the file does not exist.
using CurrentTexts = std::vector<std::optional<std::string>>;
// What a render produces: one complete text per file it manages, in file-set order.
using NewTexts = std::vector<std::string>;

CurrentTexts as_current(const NewTexts& texts);

// What a client's files point at, before providers are matched against it.
struct ClientReading {
    std::string protocol;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
    bool credentials = false;

    bool operator==(const ClientReading&) const = default;
};

// The Norvex service API origin (https scheme and host, no path, no trailing slash). Adapters that must
// recognise the service's own gateway take it as a last parameter, so test builds can point it elsewhere.
// Keep equal to the NORVEX_API_ORIGIN build setting (cmake/areas/50-account.cmake): the program passes that one.
inline constexpr std::string_view SERVICE_API_ORIGIN = "https://api.norvex.dev";

// "norvex-" and every byte of the provider's id as two lower-case hexadecimal digits.
std::string managed_id(const Provider& provider);

// True for an identifier that may be written into a client's file as it stands: not empty, no surrounding or
// inner white space or control character, no quote, `$`, `\` or backquote, no `{env:`, `{file:`, `{{`, `}}`.
bool literal_model_id(std::string_view text);

// Strict JSON object reading (absent text is `{}`) and the indented writer with sorted keys.
using formats::object;
using formats::pretty;

}  // namespace norvex::adapters
