// The arithmetic of FF3-1 (NIST SP 800-38G Rev. 1) over many values at once.
//
// Each value's halves A and B are held as the numbers NUM_radix(REV(A)) and NUM_radix(REV(B)),
// which is all a Feistel round reads and writes: digits are read once and written once. The
// AES encryption of each round's blocks is left to the caller, one call for all values, so that
// one key schedule serves the whole batch.
#pragma once

#include <vector>

namespace quorvel3 {

class Ff3Batch {
 public:
  using u128 = unsigned __int128;

  // `alphabet` holds `radix` characters; `tweak` the 8 bytes T_L || T_R.
  Ff3Batch(int radix, const unsigned char* alphabet, const unsigned char* tweak, bool decrypt)
      : radix_(radix), decrypt_(decrypt) {
    for (int i = 0; i < 256; ++i) digit_[i] = 0;
    for (int i = 0; i < radix; ++i) {
      alphabet_[i] = alphabet[i];
      digit_[alphabet[i]] = static_cast<unsigned char>(i);
    }
    for (int i = 0; i < 4; ++i) {
      left_[i] = tweak[i];
      right_[i] = tweak[4 + i];
    }
  }

  // Reads `count` values, concatenated in `text`, of the given lengths. Every half must
  // satisfy radix^u <= 2^96 (the FF3-1 bound) and every character be in the alphabet.
  void load(const unsigned char* text, const long long* lengths, long long count) {
    a_.resize(count);
    b_.resize(count);
    u_.resize(count);
    v_.resize(count);
    long long longest = 0;
    for (long long k = 0; k < count; ++k) {
      const long long n = lengths[k];
      const int u = static_cast<int>((n + 1) / 2);
      const int v = static_cast<int>(n - u);
      a_[k] = number(text, u);
      b_[k] = number(text + u, v);
      u_[k] = u;
      v_[k] = v;
      text += n;
      if (u > longest) longest = u;
    }
    power_.assign(longest + 1, 1);
    for (long long m = 1; m <= longest; ++m) power_[m] = power_[m - 1] * static_cast<u128>(radix_);
  }

  // The AES input block of every value for `round`: REVB(W xor [round]^4 || [NUM(REV(X))]^12),
  // X being B when encrypting and A when decrypting.
  void blocks(int round, unsigned char* out) const {
    const unsigned char* w = round % 2 == 0 ? right_ : left_;
    const std::vector<u128>& half = decrypt_ ? a_ : b_;
    for (size_t k = 0; k < half.size(); ++k, out += 16) {
      u128 x = half[k];
      for (int j = 0; j < 12; ++j, x >>= 8) out[j] = static_cast<unsigned char>(x);
      out[12] = w[3] ^ static_cast<unsigned char>(round);
      out[13] = w[2];
      out[14] = w[1];
      out[15] = w[0];
    }
  }

  // One Feistel round from the AES outputs: y = NUM(REVB(output)), then the modular sum
  // (or difference) over radix^m and the exchange of the halves.
  void absorb(int round, const unsigned char* encrypted) {
    const bool even = round % 2 == 0;
    for (size_t k = 0; k < a_.size(); ++k, encrypted += 16) {
      u128 y = 0;
      for (int j = 15; j >= 0; --j) y = (y << 8) | encrypted[j];
      const u128 modulus = power_[even ? u_[k] : v_[k]];
      const u128 shift = y % modulus;
      if (!decrypt_) {
        u128 c = a_[k] + shift;
        if (c >= modulus) c -= modulus;
        a_[k] = b_[k];
        b_[k] = c;
      } else {
        const u128 c = b_[k] >= shift ? b_[k] - shift : b_[k] + (modulus - shift);
        b_[k] = a_[k];
        a_[k] = c;
      }
    }
  }

  // Writes A || B of every value back as text, in the layout `load` read.
  void store(unsigned char* text) const {
    for (size_t k = 0; k < a_.size(); ++k) {
      text = digits(a_[k], u_[k], text);
      text = digits(b_[k], v_[k], text);
    }
  }

 private:
  // NUM_radix(REV(X)): the first character is the least significant digit.
  u128 number(const unsigned char* chars, int length) const {
    u128 x = 0;
    for (int j = length - 1; j >= 0; --j) x = x * static_cast<u128>(radix_) + digit_[chars[j]];
    return x;
  }

  // REV(STR^length_radix(x)), the inverse of `number`.
  unsigned char* digits(u128 x, int length, unsigned char* out) const {
    for (int j = 0; j < length; ++j) {
      out[j] = alphabet_[static_cast<int>(x % static_cast<u128>(radix_))];
      x /= static_cast<u128>(radix_);
    }
    return out + length;
  }

  int radix_;
  bool decrypt_;
  unsigned char alphabet_[256];
  unsigned char digit_[256];
  unsigned char left_[4];
  unsigned char right_[4];
  std::vector<u128> power_;
  std::vector<u128> a_, b_;
  std::vector<int> u_, v_;
};

}  // namespace quorvel3
