#pragma once
// Keys that all share one std::hash<std::string> value under libstdc++ (MurmurHash64A with r = 47 and the
// seed 0xc70f6907, tail-free here because every key is 32 bytes long).
//
// The hash runs h = (h ^ M(block)) * m over 8-byte blocks, and M(k) = shift_mix(k * m) * m is a bijection,
// so from a known state any next state is reachable by one block. A key is two 16-byte halves; every first
// half takes the same start state to the fixed state kMid, every second half takes kMid to kEnd: a free
// first block, then the second block solved to land on the target. Only solutions whose bytes are all
// letters, digits or '_' are kept, so the keys are valid dotenv names and plain JSON strings.
#include <cstdint>
#include <string>
#include <vector>

namespace colliding_keys {

inline constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;
inline constexpr std::uint64_t kSeed = 0xc70f6907ULL;
inline constexpr std::size_t kLength = 32;

constexpr std::uint64_t inverse(std::uint64_t a) {
    std::uint64_t x = a;  // Newton's iteration doubles the correct low bits each round
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}
inline constexpr std::uint64_t kInv = inverse(kMul);
static_assert(kMul * kInv == 1);

constexpr std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }  // its own inverse
constexpr std::uint64_t mix(std::uint64_t k) { return shift_mix(k * kMul) * kMul; }
constexpr std::uint64_t unmix(std::uint64_t y) { return shift_mix(y * kInv) * kInv; }

inline bool name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline void put_block(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));  // little-endian, as the hash loads it
}

// `count` 16-byte halves that take state `from` to state `to`; the first byte of each is a letter.
inline std::vector<std::string> halves(std::uint64_t from, std::uint64_t to, std::size_t count, std::uint64_t& rng) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> out;
    while (out.size() < count) {
        std::uint64_t first = 0;
        for (int i = 0; i < 8; ++i) {
            rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
            first |= static_cast<std::uint64_t>(kLetters[(rng >> 33) % 52]) << (8 * i);
        }
        const std::uint64_t mid = (from ^ mix(first)) * kMul;
        const std::uint64_t second = unmix((to * kInv) ^ mid);
        bool ok = true;
        for (int i = 0; i < 8 && ok; ++i) ok = name_byte(static_cast<unsigned char>(second >> (8 * i)));
        if (!ok) continue;
        std::string half;
        put_block(half, first);
        put_block(half, second);
        out.push_back(std::move(half));
    }
    return out;
}

// Up to per_half * per_half distinct 32-byte keys of one hash value, in a fixed order.
inline std::vector<std::string> make(std::size_t per_half) {
    constexpr std::uint64_t kMid = 0x6e6f727665782d31ULL;
    constexpr std::uint64_t kEnd = 0x6e6f727665782d32ULL;
    std::uint64_t rng = 7;
    const auto front = halves(kSeed ^ (kLength * kMul), kMid, per_half, rng);
    const auto back = halves(kMid, kEnd, per_half, rng);
    std::vector<std::string> keys;
    keys.reserve(per_half * per_half);
    for (const auto& a : front)
        for (const auto& b : back) keys.push_back(a + b);
    return keys;
}

}  // namespace colliding_keys
