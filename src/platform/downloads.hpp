#pragma once
// Where the window saves a file the page hands it: the user's download folder and a fresh name in it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"
#include "utils/error.hpp"

namespace norvex {

// XDG_DOWNLOAD_DIR from the environment, else from `user-dirs.dirs` in the XDG configuration folder,
// else `~/Downloads`; only absolute folders count. None without a home directory.
std::optional<std::filesystem::path> download_folder(const Environment& env);

// The page's suggested name as a plain file name: its last path component, without control characters
// or leading dots; "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// Creates `folder` when missing and then an empty file there under `name`, or under `stem (1).ext`,
// `stem (2).ext`, ... when taken; never opens an existing file. Returns the created file's path.
Result<std::filesystem::path> reserve_download(const std::filesystem::path& folder, const std::string& name);

}  // namespace norvex
