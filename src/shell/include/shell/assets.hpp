#pragma once
// The embedded asset set: files of the web application, each stored as one
// Brotli stream, found through a perfect hash with exact byte-wise path match.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetRecord {
    std::string_view path;     // "/docs/index.html": absolute, '/'-separated, case-sensitive
    const std::uint8_t* data;  // one complete Brotli stream
    std::size_t size;
};

// One displacement pair of the perfect hash.
struct AssetDisp {
    std::uint32_t d1;
    std::uint32_t d2;
};

// Hash of a path under the set's hash key. The build-time generator computes the
// same function, so both must change together.
std::uint64_t assetHash(std::uint64_t hashKey, std::string_view path);

// The slot that a hash chooses in a table of `count` records.
std::size_t assetSlot(std::uint64_t hash, std::span<const AssetDisp> disps, std::size_t count);

// "/" plus the path's segments; "/" and "\" both separate, empty segments drop.
std::string assetKey(std::string_view path);

// Constant description of an asset set. Records are stored in slot order.
struct AssetSet {
    std::uint64_t hashKey = 0;
    std::span<const AssetDisp> disps;
    std::span<const AssetRecord> records;

    // The record whose path equals `key` byte for byte, or nullptr.
    const AssetRecord* find(std::string_view key) const;
    // Decompressed bytes of that record in a new buffer; a missing key or a
    // damaged stream both give nothing.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    std::span<const AssetRecord> all() const { return records; }
};

// Decompresses one whole Brotli stream; nothing when damaged or truncated.
std::optional<std::vector<std::uint8_t>> brotliDecompress(const std::uint8_t* data, std::size_t size);

}  // namespace shell
