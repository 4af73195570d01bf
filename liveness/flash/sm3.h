// SM3 digest (GB/T 32905): 256-bit digest over 512-bit blocks, with an
// incremental interface over a caller-held state and a one-shot function.
#pragma once

#include <cstddef>
#include <cstdint>

// State of one digest in progress. Holds no pointers; may live on the stack.
struct Sm3State {
  uint32_t state[8];    // chaining value V, host order
  int32_t blocks;       // 64-byte blocks compressed so far
  uint8_t buffer[64];   // bytes of the current, incomplete block
  int32_t buffered;     // bytes in buffer, 0..63 between calls
};
static_assert(sizeof(Sm3State) == 104, "Sm3State is 104 bytes");

constexpr size_t kSm3DigestSize = 32;

// Size of Sm3State: 104.
int Sm3ContextSize();
// Starts a digest. Returns 0 (-1 for a null state).
int Sm3Init(Sm3State* state);
// Adds length bytes. Returns 0 (-1 for a null state, or null data with length > 0).
int Sm3Update(Sm3State* state, const void* data, size_t length);
// Writes the 32-byte digest and leaves the state ready for a new message.
// Returns 0 (-1 for a null argument).
int Sm3Final(Sm3State* state, uint8_t digest[kSm3DigestSize]);
// Digest of one message. Returns 0; -1 for a null digest buffer or null data
// with length > 0 (zero bytes may come with a null pointer).
int OneShotSm3(const void* data, size_t length, uint8_t digest[kSm3DigestSize]);
// Prints the library banner to standard output and returns the version text.
const char* Sm3PrintVersion();
