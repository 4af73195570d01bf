// Network descriptions of a model folder are stored enciphered: the file is
// zero-extended to a multiple of 8 bytes and every 8-byte block is enciphered on
// its own with XTEA (32 cycles, little-endian words, 128-bit key as four words).
// The key is assembled at run time from the build's key material; it is never
// logged.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vistrel {
namespace tracking {

using CipherKey = std::array<uint32_t, 4>;

// The model-description key, assembled from the key material of this build.
CipherKey ModelDescriptionKey();
// Assembles a key from material: four tokens separated by "|", each 8 hex digits.
// False when the material is malformed.
bool AssembleKey(const std::string& material, CipherKey& key);

// One block, in place: v[0] the first half, v[1] the second.
void XteaDecipherBlock(uint32_t v[2], const CipherKey& key);
void XteaEncipherBlock(uint32_t v[2], const CipherKey& key);

// The deciphered description: `bytes` zero-extended to a multiple of 8 and every
// block deciphered; the extended length is kept. Empty in, empty out.
std::string DecipherModelDescription(const std::string& bytes, const CipherKey& key);
std::string DecipherModelDescription(const std::string& bytes);
// The inverse, for writing model folders.
std::string EncipherModelDescription(const std::string& text, const CipherKey& key);

}  // namespace tracking
}  // namespace vistrel
