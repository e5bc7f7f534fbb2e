// EncodeBulk: the bulk of a text whose output is sure to fit, a group of
// units at a time. Eight ASCII units are packed into eight bytes; other
// groups are encoded without a branch per unit, by vector instructions
// where the processor has AVX2 (x86-64, unless the build takes every
// fallback with TQINDEX_PORTABLE), else one unit after the other.
#include <cstring>

#include "Utf8Form.h"

#if defined(__x86_64__) && !defined(TQINDEX_PORTABLE)
#include <immintrin.h>
#endif

namespace tqlib {

namespace {

constexpr size_t kGroup = 8;

// Stores the four bytes of a form (and scratch after it); returns its length.
size_t StoreForm(uint32_t cp, char* out) {
  size_t length;
  const uint32_t form = Form(cp, &length);
  out[0] = static_cast<char>(form >> 24);
  out[1] = static_cast<char>(form >> 16);
  out[2] = static_cast<char>(form >> 8);
  out[3] = static_cast<char>(form);
  return length;
}

size_t EncodeScalar(const wchar_t* units, size_t count, char* target) {
  const wchar_t* const end = units + count;
  char* out = target;
  for (; end - units >= static_cast<ptrdiff_t>(kGroup); units += kGroup) {
    uint32_t any = 0;
    for (size_t i = 0; i < kGroup; ++i) any |= static_cast<uint32_t>(units[i]);
    if (any < 0x80) {
      for (size_t i = 0; i < kGroup; ++i) out[i] = static_cast<char>(units[i]);
      out += kGroup;
      continue;
    }
    for (size_t i = 0; i < kGroup; ++i) out += StoreForm(ScalarValue(units[i]), out);
  }
  for (; units < end; ++units) out += StoreForm(ScalarValue(*units), out);
  return static_cast<size_t>(out - target);
}

#if defined(__x86_64__) && !defined(TQINDEX_PORTABLE)

// Four forms in a 16-byte vector, each in its 4-byte lane with its last byte
// lowest, are packed together by one byte shuffle; the shuffle depends on
// the four lengths. The table is indexed by bit 0 of each length - 1 in bits
// 0 to 3 and by bit 1 in bits 4 to 7.
struct PackTable {
  alignas(16) uint8_t shuffle[256][16];
  uint8_t length[256];
};

constexpr PackTable MakePackTable() {
  PackTable table{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned at = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned length = 1 + ((index >> lane) & 1) + 2 * ((index >> (4 + lane)) & 1);
      for (unsigned byte = length; byte > 0; --byte)
        table.shuffle[index][at++] = static_cast<uint8_t>(4 * lane + byte - 1);
    }
    table.length[index] = static_cast<uint8_t>(at);
    for (; at < 16; ++at) table.shuffle[index][at] = 0x80;  // a zero byte
  }
  return table;
}

constexpr PackTable kPack = MakePackTable();

__attribute__((target("avx2"))) size_t PackLanes(__m128i forms, unsigned index, char* out) {
  const __m128i shuffle =
      _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.shuffle[index & 0xFF]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(forms, shuffle));
  return kPack.length[index & 0xFF];
}

// The constants of EncodeAvx2, eight lanes each. They stay in memory, as
// operands of the instructions that use them: there are more than the
// vector registers can hold beside the values, and a constant built anew in
// every round costs more than its load.
struct alignas(32) Lanes {
  uint32_t lane[8];
};

constexpr Lanes Splat(uint32_t value) {
  return Lanes{{value, value, value, value, value, value, value, value}};
}

constexpr Lanes kNotAscii = Splat(~0x7FU);
constexpr Lanes kSurrogateBase = Splat(0xD800);
constexpr Lanes kLastSurrogate = Splat(0x7FF);
constexpr Lanes kFirstBeyond = Splat(0x110000);
constexpr Lanes kReplacement = Splat(0xFFFD);
constexpr Lanes kLast1 = Splat(0x7F);
constexpr Lanes kLast2 = Splat(0x7FF);
constexpr Lanes kLast3 = Splat(0xFFFF);
constexpr Lanes kLow6 = Splat(0x3F);
constexpr Lanes kBit7 = Splat(0x40);
constexpr Lanes kGroup2 = Splat(0x3F00);
constexpr Lanes kGroup3 = Splat(0x3F0000);
constexpr Lanes kGroup4 = Splat(0x07000000);
constexpr Lanes kMarks2 = Splat(0xC080);
constexpr Lanes kMarks23 = Splat(0xC080 ^ 0xE08080);
constexpr Lanes kMarks34 = Splat(0xE08080U ^ 0xF0808080U);

__attribute__((target("avx2"))) inline __m256i Load(const Lanes& constant) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(constant.lane));
}

__attribute__((target("avx2"))) size_t EncodeAvx2(const wchar_t* units, size_t count,
                                                  char* target) {
  size_t written = 0;
  size_t done = 0;
  for (; count - done >= kGroup; done += kGroup) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + done));
    if (_mm256_testz_si256(v, Load(kNotAscii)) != 0) {
      // Eight units below 0x80: packed to 16 bits, then to 8, in each half.
      const __m256i halves = _mm256_packus_epi32(v, v);
      const __m256i bytes = _mm256_packus_epi16(halves, halves);
      const uint32_t low = static_cast<uint32_t>(_mm256_cvtsi256_si32(bytes));
      const uint32_t high = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4));
      std::memcpy(target + written, &low, sizeof low);
      std::memcpy(target + written + sizeof low, &high, sizeof high);
      written += kGroup;
      continue;
    }
    const __m256i offset = _mm256_sub_epi32(v, Load(kSurrogateBase));
    const __m256i surrogate =
        _mm256_cmpeq_epi32(_mm256_min_epu32(offset, Load(kLastSurrogate)), offset);
    const __m256i beyond = _mm256_cmpeq_epi32(_mm256_max_epu32(v, Load(kFirstBeyond)), v);
    v = _mm256_blendv_epi8(v, Load(kReplacement), _mm256_or_si256(surrogate, beyond));

    const __m256i over1 = _mm256_cmpgt_epi32(v, Load(kLast1));
    const __m256i over2 = _mm256_cmpgt_epi32(v, Load(kLast2));
    const __m256i over3 = _mm256_cmpgt_epi32(v, Load(kLast3));
    const __m256i lowMask = _mm256_or_si256(Load(kLow6), _mm256_andnot_si256(over1, Load(kBit7)));
    const __m256i groups =
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(v, lowMask),
                                        _mm256_and_si256(_mm256_slli_epi32(v, 2), Load(kGroup2))),
                        _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(v, 4), Load(kGroup3)),
                                        _mm256_and_si256(_mm256_slli_epi32(v, 6), Load(kGroup4))));
    const __m256i marks =
        _mm256_xor_si256(_mm256_xor_si256(_mm256_and_si256(over1, Load(kMarks2)),
                                          _mm256_and_si256(over2, Load(kMarks23))),
                         _mm256_and_si256(over3, Load(kMarks34)));
    const __m256i forms = _mm256_or_si256(groups, marks);

    const unsigned odd = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_xor_si256(_mm256_xor_si256(over1, over2), over3))));
    const unsigned twoOrMore =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(over2)));
    written += PackLanes(_mm256_castsi256_si128(forms), (odd & 0xF) | ((twoOrMore & 0xF) << 4),
                         target + written);
    written += PackLanes(_mm256_extracti128_si256(forms, 1), (odd >> 4) | (twoOrMore & 0xF0),
                         target + written);
  }
  return written + EncodeScalar(units + done, count - done, target + written);
}

// The units this many from the end go one by one: their four-byte stores
// write over the scratch bytes that the vectors' last stores left.
constexpr size_t kScalarTail = 16;

#endif

}  // namespace

size_t EncodeBulk(const wchar_t* units, size_t count, char* target) {
#if defined(__x86_64__) && !defined(TQINDEX_PORTABLE)
  if (count > kScalarTail && __builtin_cpu_supports("avx2")) {
    const size_t vectors = count - kScalarTail;
    const size_t written = EncodeAvx2(units, vectors, target);
    return written + EncodeScalar(units + vectors, kScalarTail, target + written);
  }
#endif
  return EncodeScalar(units, count, target);
}

}  // namespace tqlib
