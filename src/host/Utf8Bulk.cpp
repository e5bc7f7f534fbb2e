// EncodeBulk: the bulk of a text whose output is sure to fit, a group of
// units at a time, without a branch per unit. Where the processor has AVX2
// (x86-64, unless the build takes every fallback with TQINDEX_PORTABLE),
// sixteen units at a time by vector instructions: ASCII packed, units below
// 0x800 in 16-bit lanes, others in 32-bit lanes. Elsewhere eight ASCII units
// are packed into eight bytes and other groups encoded one unit after the
// other.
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
constexpr Lanes kNotTwoBytes = Splat(~0x7FFU);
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

// Sixteen units below 0x80, in two vectors: their sixteen bytes.
__attribute__((target("avx2"))) size_t PackAscii(__m256i first, __m256i second, char* out) {
  // 32-bit to 16-bit to 8-bit works within each 128-bit half, which leaves
  // the four groups of four bytes out of order; one permutation puts them
  // back.
  const __m256i halves = _mm256_packus_epi32(first, second);
  const __m256i bytes = _mm256_packus_epi16(halves, halves);
  const __m256i ordered =
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
  return 2 * kGroup;
}

// Eight forms of one or two bytes, each in a 16-bit lane with its first byte
// lowest, are packed together by one byte shuffle that depends on which
// lanes hold two bytes (bit i for lane i).
struct PackTable16 {
  alignas(16) uint8_t shuffle[256][16];
};

constexpr PackTable16 MakePackTable16() {
  PackTable16 table{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned at = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      table.shuffle[index][at++] = static_cast<uint8_t>(2 * lane);
      if (((index >> lane) & 1) != 0)
        table.shuffle[index][at++] = static_cast<uint8_t>(2 * lane + 1);
    }
    for (; at < 16; ++at) table.shuffle[index][at] = 0x80;
  }
  return table;
}

constexpr PackTable16 kPack16 = MakePackTable16();

__attribute__((target("avx2"))) size_t PackTwoByteLanes(__m128i forms, __m128i twoBytes,
                                                        char* out) {
  const unsigned index =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(twoBytes, twoBytes))) & 0xFF;
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kPack16.shuffle[index]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(forms, shuffle));
  return kGroup + static_cast<size_t>(__builtin_popcount(index));
}

// Sixteen units below 0x800, in two vectors, as forms of one or two bytes;
// each of these is a valid scalar value.
__attribute__((target("avx2"))) size_t PackTwoByteForms(__m256i first, __m256i second, char* out) {
  const __m256i units = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
  const __m256i twoBytes = _mm256_cmpgt_epi16(units, _mm256_set1_epi16(0x7F));
  // Lead byte 110xxxxx low, continuation byte 10xxxxxx high.
  const __m256i lead = _mm256_or_si256(_mm256_srli_epi16(units, 6), _mm256_set1_epi16(0xC0));
  const __m256i next = _mm256_slli_epi16(
      _mm256_or_si256(_mm256_and_si256(units, _mm256_set1_epi16(0x3F)), _mm256_set1_epi16(0x80)),
      8);
  const __m256i forms = _mm256_blendv_epi8(units, _mm256_or_si256(lead, next), twoBytes);
  const size_t low =
      PackTwoByteLanes(_mm256_castsi256_si128(forms), _mm256_castsi256_si128(twoBytes), out);
  return low + PackTwoByteLanes(_mm256_extracti128_si256(forms, 1),
                                _mm256_extracti128_si256(twoBytes, 1), out + low);
}

// Eight units of any value.
__attribute__((target("avx2"), always_inline)) inline size_t PackAnyForms(__m256i v, char* out) {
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
  const __m256i marks = _mm256_xor_si256(_mm256_xor_si256(_mm256_and_si256(over1, Load(kMarks2)),
                                                          _mm256_and_si256(over2, Load(kMarks23))),
                                         _mm256_and_si256(over3, Load(kMarks34)));
  const __m256i forms = _mm256_or_si256(groups, marks);

  const unsigned odd = static_cast<unsigned>(_mm256_movemask_ps(
      _mm256_castsi256_ps(_mm256_xor_si256(_mm256_xor_si256(over1, over2), over3))));
  const unsigned twoOrMore = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(over2)));
  const size_t low =
      PackLanes(_mm256_castsi256_si128(forms), (odd & 0xF) | ((twoOrMore & 0xF) << 4), out);
  return low +
         PackLanes(_mm256_extracti128_si256(forms, 1), (odd >> 4) | (twoOrMore & 0xF0), out + low);
}

// Blocks of ASCII in a row after which a text is taken for ASCII again.
constexpr unsigned kAsciiBlocksToSwitch = 4;

// Sixteen units at a time: all below 0x80 packed, all below 0x800 as forms
// of one or two bytes in 16-bit lanes, others eight at a time in 32-bit
// lanes. Text that is mostly ASCII with a few accented letters would take
// the first two ways in turn, at random, and mispredict the choice; so the
// ASCII way is tried only while the text has been ASCII for some blocks, and
// the second way, which encodes ASCII as well, serves meanwhile.
__attribute__((target("avx2"))) size_t EncodeAvx2(const wchar_t* units, size_t count,
                                                  char* target) {
  size_t written = 0;
  size_t done = 0;
  unsigned asciiBlocks = kAsciiBlocksToSwitch;
  for (; count - done >= 2 * kGroup; done += 2 * kGroup) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + done));
    const __m256i second =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + done + kGroup));
    const __m256i either = _mm256_or_si256(first, second);
    if (asciiBlocks >= kAsciiBlocksToSwitch && _mm256_testz_si256(either, Load(kNotAscii)) != 0) {
      written += PackAscii(first, second, target + written);
    } else if (_mm256_testz_si256(either, Load(kNotTwoBytes)) != 0) {
      const size_t length = PackTwoByteForms(first, second, target + written);
      asciiBlocks = length == 2 * kGroup ? asciiBlocks + 1 : 0;
      written += length;
    } else {
      written += PackAnyForms(first, target + written);
      written += PackAnyForms(second, target + written);
      asciiBlocks = 0;
    }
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
