/*
 * Finds compiled-in assets through a perfect hash and unpacks them with Brotli. A path is first
 * normalised by assetKey, then hashed with the set's key; assetSlot picks one record through that
 * hash's displacement pair, and find confirms that the record holds the same path. get then
 * decompresses the stored bytes.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace shell {

namespace {

std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

std::uint64_t assetHash(std::uint64_t hashKey, std::string_view path) {
    // Each byte is XORed in and multiplied, starting from a value offset by hashKey; mix then
    // spreads the result over all 64 bits.
    std::uint64_t h = 0xcbf29ce484222325ULL ^ hashKey;
    for (unsigned char c : path) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return mix(h);
}

std::size_t assetSlot(std::uint64_t hash, std::span<const AssetDisp> disps, std::size_t count) {
    // The upper 32 bits choose the displacement pair and the lower 32 bits, with a remixed copy,
    // give the slot: (f2 + f1*d1 + d2) mod count.
    const std::uint64_t g = (hash >> 32) % disps.size();
    const std::uint64_t f1 = hash & 0xffffffffULL;
    const std::uint64_t f2 = mix(hash) & 0xffffffffULL;
    const AssetDisp& d = disps[g];
    return static_cast<std::size_t>((f2 + f1 * d.d1 + d.d2) % count);
}

// Every run of slashes or backslashes becomes one slash with a leading one: "a\\b//c" gives
// "/a/b/c", and an empty path gives "/".
std::string assetKey(std::string_view path) {
    std::string key;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) {
            key += '/';
            key.append(path.substr(i, j - i));
        }
        i = j + 1;
    }
    return key.empty() ? std::string("/") : key;
}

const AssetRecord* AssetSet::find(std::string_view key) const {
    if (records.empty() || disps.empty()) return nullptr;
    const AssetRecord& r = records[assetSlot(assetHash(hashKey, key), disps, records.size())];
    // Every key hashes to some slot, so only the path comparison can tell a hit from a miss.
    if (r.path.size() != key.size() || r.path != key) return nullptr;
    return &r;
}

std::optional<std::vector<std::uint8_t>> AssetSet::get(std::string_view key) const {
    const AssetRecord* r = find(key);
    if (!r) return std::nullopt;
    return brotliDecompress(r->data, r->size);
}

std::optional<std::vector<std::uint8_t>> brotliDecompress(const std::uint8_t* data, std::size_t size) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(size);
    const std::uint8_t* in = data;
    std::size_t availIn = size;
    std::uint8_t buf[65536];
    BrotliDecoderResult res;
    // Keeps decoding through the 64 KiB buffer while the decoder asks for more output room.
    do {
        std::size_t availOut = sizeof buf;
        std::uint8_t* next = buf;
        res = BrotliDecoderDecompressStream(st, &availIn, &in, &availOut, &next, nullptr);
        out.insert(out.end(), buf, next);
    } while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // Trailing bytes after the stream's end count as damage too.
    if (res != BROTLI_DECODER_RESULT_SUCCESS || availIn != 0) return std::nullopt;
    return out;
}

}  // namespace shell
