// The runtime's own hash: one 64-bit word chain shared by every hash map of
// the runtime (route index, handle map, block cache, load gate, policy map,
// body registry).
//
// Starting from the seed, each word w of a key is folded in as
// h = (h XOR w) * multiplier, modulo 2^64. 32-bit fields enter zero-extended,
// 64-bit fields whole, in the order each key's hash function names. Every map
// built on it keeps the maximum load factor 1.0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

// The multiplier is the FNV-1a 64 prime (Fowler, Noll and Vo); the seed is
// the runtime's own and not FNV's offset basis, so the chain is FNV-like
// over words rather than FNV-1a over bytes.
inline constexpr uint64_t kRuntimeHashSeed = 0x14650FB0739D0383ull;
inline constexpr uint64_t kRuntimeHashMultiplier = 0x100000001B3ull;
inline constexpr float kRuntimeMaxLoadFactor = 1.0f;

inline constexpr uint64_t runtime_hash_word(uint64_t h, uint64_t word) {
  return (h ^ word) * kRuntimeHashMultiplier;
}

inline constexpr uint64_t runtime_hash_word32(uint64_t h, int32_t word) {
  return runtime_hash_word(h, static_cast<uint64_t>(static_cast<uint32_t>(word)));
}

// The chain over a single identifier, for maps keyed by one id (policy ids,
// NAIF body ids).
struct RuntimeIdHash {
  size_t operator()(uint64_t id) const noexcept {
    return static_cast<size_t>(runtime_hash_word(kRuntimeHashSeed, id));
  }
  size_t operator()(int32_t id) const noexcept {
    return static_cast<size_t>(runtime_hash_word32(kRuntimeHashSeed, id));
  }
};

// For maps whose key already is a chain value (the route index).
struct RuntimeHashValue {
  size_t operator()(uint64_t h) const noexcept { return static_cast<size_t>(h); }
};

}  // namespace orvane
