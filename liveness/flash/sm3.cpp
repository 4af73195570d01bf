/*
 * Computes SM3 digests. Sm3Compress folds one 64-byte block into the eight-word chaining value,
 * with macros that unroll the 64 rounds and expand message words just before they are first read.
 * Sm3Absorb compresses whole blocks straight from the caller's data and keeps a partial tail in
 * the state's buffer. Sm3Finish pads that tail, appends the bit length and writes the digest. A
 * state must pass through Sm3Init before Sm3Update and Sm3Final, and Sm3Final leaves it reset for
 * a new message.
 */
#include "liveness/flash/sm3.h"

#include <cstdio>
#include <cstring>

namespace {

// Chaining value every digest starts from; Sm3Reset copies it into the state.
constexpr uint32_t kIv[8] = {0x7380166fu, 0x4914b2b9u, 0x172442d7u, 0xda8a0600u,
                             0xa96f30bcu, 0x163138aau, 0xe38dee4du, 0xb0fb0e4eu};

constexpr uint32_t Rotl(uint32_t x, unsigned n) {
  // The mask keeps the shift below 32, and n == 0 is handled apart because shifting a 32-bit value
  // right by 32 is undefined.
  n &= 31u;
  return n == 0 ? x : (x << n) | (x >> (32u - n));
}

struct RoundConstants {
  uint32_t t[64];
  constexpr RoundConstants() : t() {
    // Rounds 0 to 15 use one constant and rounds 16 to 63 another; round 33 uses the second
    // rotated by 1, since 33 mod 32 is 1.
    for (unsigned j = 0; j < 64; ++j) t[j] = Rotl(j < 16 ? 0x79cc4519u : 0x7a879d8au, j % 32);
  }
};
// Tj rotated left by j mod 32, computed once at compile time.
constexpr RoundConstants kT;

inline uint32_t P0(uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }
inline uint32_t FF0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t FF1(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | ((x | y) & z); }
inline uint32_t GG0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t GG1(uint32_t x, uint32_t y, uint32_t z) { return ((y ^ z) & x) ^ z; }

inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// One round. The registers rotate by renaming: the caller passes them shifted
// so that no value is moved between rounds.
#define SM3_ROUND(FF, GG, A, B, C, D, E, F, G, H, j)                 \
  do {                                                               \
    const uint32_t a12 = Rotl(A, 12);                                \
    const uint32_t ss1 = Rotl(a12 + E + kT.t[j], 7);                 \
    const uint32_t ss2 = ss1 ^ a12;                                  \
    const uint32_t tt1 = FF(A, B, C) + D + ss2 + (w[j] ^ w[(j) + 4]); \
    const uint32_t tt2 = GG(E, F, G) + H + ss1 + w[j];               \
    B = Rotl(B, 9);                                                  \
    D = tt1;                                                         \
    F = Rotl(F, 19);                                                 \
    H = P0(tt2);                                                     \
  } while (0)

// Passing the same eight variables in rotated order makes round j+1 read its A from the slot where
// round j wrote tt1, so after four calls the names line up as a to h again.
#define SM3_ROUNDS4(FF, GG, j)                              \
  SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, (j));           \
  SM3_ROUND(FF, GG, d, a, b, c, h, e, f, g, (j) + 1);       \
  SM3_ROUND(FF, GG, c, d, a, b, g, h, e, f, (j) + 2);       \
  SM3_ROUND(FF, GG, b, c, d, a, f, g, h, e, (j) + 3)

// Round j reads w[j] and w[j + 4], so the first expansion comes before round 12 and fills
// w[16..19], and the last comes before round 60 and fills w[67], the top of the 68-word array.
#define SM3_EXPAND(k) \
  w[k] = P1(w[(k) - 16] ^ w[(k) - 9] ^ Rotl(w[(k) - 3], 15)) ^ Rotl(w[(k) - 13], 7) ^ w[(k) - 6]

// Four rounds that first expand the four message words they are the last to need.
#define SM3_EXPAND_ROUNDS4(FF, GG, j) \
  SM3_EXPAND((j) + 4);                \
  SM3_EXPAND((j) + 5);                \
  SM3_EXPAND((j) + 6);                \
  SM3_EXPAND((j) + 7);                \
  SM3_ROUNDS4(FF, GG, j)

void Sm3Compress(uint32_t v[8], const uint8_t* block) {
  uint32_t w[68];
  for (int j = 0; j < 16; ++j) w[j] = LoadBe32(block + 4 * j);
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
  SM3_ROUNDS4(FF0, GG0, 0);
  SM3_ROUNDS4(FF0, GG0, 4);
  SM3_ROUNDS4(FF0, GG0, 8);
  SM3_EXPAND_ROUNDS4(FF0, GG0, 12);
  // From round 16 on, the rounds use FF1 and GG1 instead of the XOR functions.
  SM3_EXPAND_ROUNDS4(FF1, GG1, 16);
  SM3_EXPAND_ROUNDS4(FF1, GG1, 20);
  SM3_EXPAND_ROUNDS4(FF1, GG1, 24);
  SM3_EXPAND_ROUNDS4(FF1, GG1, 28);
  SM3_EXPAND_ROUNDS4(FF1, GG1, 32);
  SM3_EXPAND_ROUNDS4(FF1, GG1, 36);
  SM3_EXPAND_ROUNDS4(FF1, GG1, 40);
  SM3_EXPAND_ROUNDS4(FF1, GG1, 44);
  SM3_EXPAND_ROUNDS4(FF1, GG1, 48);
  SM3_EXPAND_ROUNDS4(FF1, GG1, 52);
  SM3_EXPAND_ROUNDS4(FF1, GG1, 56);
  SM3_EXPAND_ROUNDS4(FF1, GG1, 60);
  v[0] ^= a;
  v[1] ^= b;
  v[2] ^= c;
  v[3] ^= d;
  v[4] ^= e;
  v[5] ^= f;
  v[6] ^= g;
  v[7] ^= h;
}

#undef SM3_EXPAND_ROUNDS4
#undef SM3_EXPAND
#undef SM3_ROUNDS4
#undef SM3_ROUND

void Sm3Reset(Sm3State* s) {
  std::memcpy(s->state, kIv, sizeof(kIv));
  s->blocks = 0;
  s->buffered = 0;
}

void Sm3Absorb(Sm3State* s, const uint8_t* in, size_t length) {
  // Completes a partly filled buffer first: with 60 bytes buffered and 10 arriving, 4 fill the
  // block and it is compressed, and the other 6 are buffered.
  if (s->buffered != 0) {
    const size_t room = 64u - size_t(s->buffered);
    if (length < room) {
      std::memcpy(s->buffer + s->buffered, in, length);
      s->buffered += int32_t(length);
      return;
    }
    std::memcpy(s->buffer + s->buffered, in, room);
    Sm3Compress(s->state, s->buffer);
    s->blocks += 1;
    in += room;
    length -= room;
  }
  while (length >= 64) {
    Sm3Compress(s->state, in);
    s->blocks += 1;
    in += 64;
    length -= 64;
  }
  if (length != 0) std::memcpy(s->buffer, in, length);
  s->buffered = int32_t(length);
}

void Sm3Finish(Sm3State* s, uint8_t* digest) {
  const size_t n = size_t(s->buffered);
  s->buffer[n] = 0x80;
  // The 0x80 byte plus the 8-byte length need n + 9 bytes; from n = 56 on they do not fit, so this
  // block is compressed and the length goes into an extra block of zeros.
  if (n + 9 > 64) {
    std::memset(s->buffer + n + 1, 0, 64 - n - 1);
    Sm3Compress(s->state, s->buffer);
    std::memset(s->buffer, 0, 56);
  } else {
    std::memset(s->buffer + n + 1, 0, 56 - n - 1);
  }
  const uint32_t blocks = uint32_t(s->blocks);
  // The bit length is blocks x 512 + buffered x 8 as a big-endian 64-bit number; its high word is
  // blocks >> 23, the part of blocks x 512 above 32 bits. buffered still holds n here, because
  // only the buffer bytes were changed.
  StoreBe32(s->buffer + 56, blocks >> 23);
  StoreBe32(s->buffer + 60, blocks * 512u + uint32_t(s->buffered) * 8u);
  Sm3Compress(s->state, s->buffer);
  for (int i = 0; i < 8; ++i) StoreBe32(digest + 4 * i, s->state[i]);
  // The reset lets the same state start a new message without another Sm3Init.
  Sm3Reset(s);
}

// Clears memory in a way the compiler may not drop as a dead store.
void SecureZero(void* p, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n-- != 0) *b++ = 0;
}

}  // namespace

int Sm3ContextSize() { return int(sizeof(Sm3State)); }

int Sm3Init(Sm3State* state) {
  if (state == nullptr) return -1;
  Sm3Reset(state);
  return 0;
}

int Sm3Update(Sm3State* state, const void* data, size_t length) {
  if (state == nullptr || (data == nullptr && length != 0)) return -1;
  if (length != 0) Sm3Absorb(state, static_cast<const uint8_t*>(data), length);
  return 0;
}

int Sm3Final(Sm3State* state, uint8_t digest[kSm3DigestSize]) {
  if (state == nullptr || digest == nullptr) return -1;
  Sm3Finish(state, digest);
  return 0;
}

int OneShotSm3(const void* data, size_t length, uint8_t digest[kSm3DigestSize]) {
  if (digest == nullptr || (data == nullptr && length != 0)) return -1;
  Sm3State s;
  Sm3Reset(&s);
  if (length != 0) Sm3Absorb(&s, static_cast<const uint8_t*>(data), length);
  Sm3Finish(&s, digest);
  // The stack state held message bytes and the chaining value, so it is cleared before returning.
  SecureZero(&s, sizeof(s));
  return 0;
}

const char* Sm3PrintVersion() {
  static const char kVersion[] = "1.7.3-2";
  // Prints the build date and time along with the version.
  std::printf("CorvaneSM VERSION:%s [%s %s]\n", kVersion, __DATE__, __TIME__);
  return kVersion;
}
