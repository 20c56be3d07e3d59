#pragma once
// Test-time release signing: a minisign key pair made per fixture, archives and signatures as the manifest
// carries them (Base64 of the whole minisign file).
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace norvex::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

inline void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A minisign key pair in `folder`, without a password.
struct SigningKey {
    SigningKey(const std::filesystem::path& folder, const std::string& name) : pub(folder / (name + ".pub")), sec(folder / (name + ".key")) {
        run("minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "'");
    }
    // The public key setting: Base64 of the whole public-key file.
    std::string pubkey() const { return base64(read_file(pub)); }
    // The manifest's signature of `file`: Base64 of the whole .minisig file.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
        auto sig = file.string() + ".minisig";
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" + file.string() +
            "' -x '" + sig + "' -t '" + trusted_comment + "'");
        return base64(read_file(sig));
    }
    std::filesystem::path pub, sec;
};

}  // namespace norvex::testing
