// The draws of Python's `random.Random` after `seed(n)` with a non-negative integer n, for
// the format-preserving hashing mask: the same 32-bit words, the same rejection sampling of
// `_randbelow` and the same `shuffle`, so that every replacement text stays what the
// interpreter's generator gives.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace quorvel3 {

class PythonRandom {
 public:
  // `seed(n)` for n given as its `size` big-endian bytes: n's 32-bit words from the least
  // significant one, as many as its bit length needs (one for n = 0), seed MT19937 by
  // init_by_array.
  void seed(const unsigned char* big_endian, int size) {
    while (size > 0 && big_endian[0] == 0) {
      ++big_endian;
      --size;
    }
    uint32_t key[64];
    int used = 0;
    for (int end = size; end > 0 && used < 64; end -= 4) {
      uint32_t word = 0;
      for (int j = end - 4 < 0 ? 0 : end - 4; j < end; ++j) word = (word << 8) | big_endian[j];
      key[used++] = word;
    }
    if (used == 0) key[used++] = 0;
    init_by_array(key, used);
  }

  // `_randbelow(n)` for n >= 1: getrandbits(bit length of n) until below n.
  uint32_t below(uint32_t n) {
    int bits = 0;
    while (bits < 32 && (n >> bits) != 0) ++bits;
    uint32_t r = next() >> (32 - bits);
    while (r >= n) r = next() >> (32 - bits);
    return r;
  }

 private:
  static constexpr int N = 624;
  static constexpr int M = 397;

  // init_genrand(19650218), the start of every init_by_array: made once.
  struct Start {
    uint32_t mt[N];
    Start() {
      mt[0] = 19650218U;
      for (int i = 1; i < N; ++i) mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<uint32_t>(i);
    }
  };

  void init_by_array(const uint32_t* key, int length) {
    static const Start start;
    std::memcpy(mt_, start.mt, sizeof(mt_));
    int i = 1, j = 0;
    for (int k = N > length ? N : length; k; --k) {
      mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<uint32_t>(j);
      ++i;
      ++j;
      if (i >= N) {
        mt_[0] = mt_[N - 1];
        i = 1;
      }
      if (j >= length) j = 0;
    }
    for (int k = N - 1; k; --k) {
      mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - static_cast<uint32_t>(i);
      ++i;
      if (i >= N) {
        mt_[0] = mt_[N - 1];
        i = 1;
      }
    }
    mt_[0] = 0x80000000U;
    index_ = N;
  }

  // genrand_uint32. The state is twisted one word at a time, as words are asked for: the
  // twist's loop reads only words it has not yet rewritten or has already rewritten, in
  // order, so this gives the words of the whole-state twist while a text needs few of them.
  uint32_t next() {
    if (index_ >= N) index_ = 0;
    const int kk = index_;
    const uint32_t y = (mt_[kk] & 0x80000000U) | (mt_[kk + 1 < N ? kk + 1 : 0] & 0x7fffffffU);
    mt_[kk] = mt_[kk + M < N ? kk + M : kk + M - N] ^ (y >> 1) ^ ((y & 1U) ? 0x9908b0dfU : 0U);
    uint32_t z = mt_[index_++];
    z ^= z >> 11;
    z ^= (z << 7) & 0x9d2c5680U;
    z ^= (z << 15) & 0xefc60000U;
    z ^= z >> 18;
    return z;
  }

  uint32_t mt_[N];
  int index_ = N;
};

// For each of `count` texts: seed with its 32-byte digest, then `length` choices from the
// alphabet followed by a shuffle, as `rstr.rstr(alphabet, length)` draws them.
inline void draw_texts(const unsigned char* digests, const long long* lengths, long long count,
                       const unsigned char* alphabet, int radix, unsigned char* out) {
  PythonRandom generator;
  for (long long k = 0; k < count; ++k, digests += 32) {
    generator.seed(digests, 32);
    const long long length = lengths[k];
    for (long long i = 0; i < length; ++i) out[i] = alphabet[generator.below(static_cast<uint32_t>(radix))];
    for (long long i = length - 1; i > 0; --i) {
      const uint32_t j = generator.below(static_cast<uint32_t>(i + 1));
      std::swap(out[i], out[j]);
    }
    out += length;
  }
}

}  // namespace quorvel3
