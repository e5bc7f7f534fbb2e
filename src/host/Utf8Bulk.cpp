// EncodeBulk: the bulk of a text whose output is sure to fit, a group of
// units at a time, without a branch per unit. Where the processor has AVX2
// (x86-64, unless the build takes every fallback with TQINDEX_PORTABLE),
// sixteen units at a time by vector instructions: ASCII packed, others as
// forms built in 16-bit lanes, by the shortest way that the block's largest
// unit allows. Elsewhere eight ASCII units are packed into eight bytes and
// other groups encoded one unit after the other.
#include <cstddef>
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

// The constants of the vector ways, built once before the loop. GCC would
// otherwise build each anew in every round where it has no register to keep
// it in, at the cost of three instructions; as values it cannot see into,
// they stay in registers or on the stack. Most are all-ones shifted, one
// instruction each, as a text of a block or two pays for them all.
struct Vectors {
  // In 32-bit lanes: the bits that rule out each of the shorter ways.
  __m256i notAscii, notTwoBytes, notThreeBytes;
  // In 16-bit lanes.
  __m256i lastAscii, lead2, low6, low6s, high6, highBytes, continuations, lead2Marks;
  __m256i top5, surrogates, replacement, lead3, lead3Marks, lead4Marks;
  // Units shifted right by 11: a surrogate, the last scalar value, the last
  // below 0x10000 (U+FFFD among them).
  __m256i surrogate11, last11, lastThreeBytes11;
};

__attribute__((target("avx2"))) inline __m256i Opaque(__m256i value) {
  asm("" : "+x"(value));
  return value;
}

__attribute__((target("avx2"))) inline __m256i Splat16(unsigned value) {
  return Opaque(_mm256_set1_epi16(static_cast<int16_t>(value)));
}

__attribute__((target("avx2"))) inline Vectors MakeVectors() {
  const __m256i ones = Opaque(_mm256_set1_epi32(-1));
  Vectors k;
  k.notAscii = _mm256_slli_epi32(ones, 7);
  k.notTwoBytes = _mm256_slli_epi32(ones, 11);
  k.notThreeBytes = _mm256_slli_epi32(ones, 16);
  k.lastAscii = _mm256_srli_epi16(ones, 9);
  k.lead2 = Splat16(0xC0);
  k.low6 = _mm256_srli_epi16(ones, 10);
  k.low6s = Splat16(0x3F3F);
  k.high6 = _mm256_slli_epi16(k.low6, 8);
  k.highBytes = _mm256_slli_epi16(ones, 8);
  k.continuations = Splat16(0x8080);
  k.lead2Marks = Splat16(0xC080);
  k.top5 = _mm256_slli_epi16(ones, 11);
  k.surrogates = Splat16(0xD800);
  k.replacement = Splat16(0xFFFD);
  k.lead3 = _mm256_slli_epi16(ones, 13);
  k.lead3Marks = Splat16(0xE0F0);
  k.lead4Marks = Splat16(0x80F0);
  k.surrogate11 = Splat16(0xD800 >> 11);
  k.last11 = Splat16(0x10FFFF >> 11);
  k.lastThreeBytes11 = _mm256_srli_epi16(ones, 11);
  return k;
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
__attribute__((target("avx2"))) size_t PackTwoByteForms(__m256i first, __m256i second, char* out,
                                                        const Vectors& k) {
  const __m256i units = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
  const __m256i twoBytes = _mm256_cmpgt_epi16(units, k.lastAscii);
  // Lead byte 110xxxxx low, continuation byte 10xxxxxx high.
  const __m256i lead = _mm256_or_si256(_mm256_srli_epi16(units, 6), k.lead2);
  const __m256i next =
      _mm256_slli_epi16(_mm256_or_si256(_mm256_and_si256(units, k.low6), k.continuations), 8);
  const __m256i forms = _mm256_blendv_epi8(units, _mm256_or_si256(lead, next), twoBytes);
  const size_t low =
      PackTwoByteLanes(_mm256_castsi256_si128(forms), _mm256_castsi256_si128(twoBytes), out);
  return low + PackTwoByteLanes(_mm256_extracti128_si256(forms, 1),
                                _mm256_extracti128_si256(twoBytes, 1), out + low);
}

// Forms of any length are built sixteen units at a time in 16-bit lanes, in
// the order in which packing two vectors of 32-bit lanes leaves them: in
// each 128-bit half four units of the first vector, then four of the
// second. Each unit has two words: `last`, the form's last byte low and the
// one before it high, and `lead`, the first byte of a four-byte form low and
// the byte after it high (the first byte of a three-byte form). The words
// of four units, interleaved, make four 32-bit lanes, from which one byte
// shuffle takes the bytes of each form in order.
//
// Two bits tell a unit's length: bit 0, that it is one or four bytes long,
// and bit 1, that it is below 0x800. Each 16-bit lane of a vector of codes
// has the first in the top bit of its low byte and the second in that of its
// high byte, so that the vector's byte mask holds the codes of four units
// in each of its bytes.
constexpr unsigned FormLength(unsigned code) {
  const bool oneOrFour = (code & 1) != 0;
  const bool belowTwoBytes = (code & 2) != 0;
  if (oneOrFour) return belowTwoBytes ? 1 : 4;
  return belowTwoBytes ? 2 : 3;
}

// An entry's shuffle and the length of the bytes it packs share a cache
// line, and one offset into the table serves for both.
struct alignas(32) FormEntry {
  uint8_t shuffle[16];
  uint8_t length;
};

struct FormTable {
  FormEntry entry[256];
};

constexpr FormTable MakeFormTable() {
  // The byte of a 32-bit lane that holds each byte of a four-byte form.
  constexpr unsigned kLaneByte[4] = {2, 3, 1, 0};
  FormTable table{};
  for (unsigned index = 0; index < 256; ++index) {
    FormEntry& entry = table.entry[index];
    unsigned at = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned length = FormLength((index >> (2 * lane)) & 3);
      for (unsigned byte = 4 - length; byte < 4; ++byte)
        entry.shuffle[at++] = static_cast<uint8_t>(4 * lane + kLaneByte[byte]);
    }
    entry.length = static_cast<uint8_t>(at);
    for (; at < 16; ++at) entry.shuffle[at] = 0x80;  // a zero byte
  }
  return table;
}

constexpr FormTable kForms = MakeFormTable();

// `offset`: of the entry in kForms, in bytes.
__attribute__((target("avx2"))) inline size_t PackFourForms(__m128i lanes, unsigned offset,
                                                            char* out) {
  const uint8_t* const entry = reinterpret_cast<const uint8_t*>(kForms.entry) + offset;
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(entry));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanes, shuffle));
  return entry[offsetof(FormEntry, length)];
}

__attribute__((target("avx2"))) inline size_t StoreForms(__m256i last, __m256i lead, __m256i codes,
                                                         char* out) {
  static_assert(sizeof(FormEntry) == 32, "the offsets below are codes times 32");
  constexpr unsigned kOffsets = 0xFF * sizeof(FormEntry);
  const unsigned bits = static_cast<unsigned>(_mm256_movemask_epi8(codes));
  const __m256i first = _mm256_unpacklo_epi16(last, lead);
  const __m256i second = _mm256_unpackhi_epi16(last, lead);
  size_t length = PackFourForms(_mm256_castsi256_si128(first), (bits << 5) & kOffsets, out);
  length +=
      PackFourForms(_mm256_extracti128_si256(first, 1), (bits >> 11) & kOffsets, out + length);
  length += PackFourForms(_mm256_castsi256_si128(second), (bits >> 3) & kOffsets, out + length);
  return length +
         PackFourForms(_mm256_extracti128_si256(second, 1), (bits >> 19) & kOffsets, out + length);
}

// The `last` words of valid scalar values whose low 16 bits are `units`.
__attribute__((target("avx2"))) inline __m256i LastBytes(__m256i units, __m256i ascii,
                                                         __m256i belowTwoBytes, const Vectors& k) {
  // Bits 0 to 5 low, 6 to 11 high.
  const __m256i groups = _mm256_and_si256(
      _mm256_blendv_epi8(units, _mm256_slli_epi16(units, 2), k.highBytes), k.low6s);
  // 10xxxxxx twice, or 110xxxxx high in a two-byte form.
  const __m256i marks = _mm256_blendv_epi8(k.continuations, k.lead2Marks, belowTwoBytes);
  return _mm256_blendv_epi8(_mm256_or_si256(groups, marks), units, ascii);
}

__attribute__((target("avx2"))) inline __m256i LengthCodes(__m256i oneOrFour, __m256i belowTwoBytes,
                                                           const Vectors& k) {
  return _mm256_blendv_epi8(oneOrFour, belowTwoBytes, k.highBytes);
}

// Sixteen units below 0x10000, in two vectors, as forms of one to three
// bytes; a surrogate becomes U+FFFD.
__attribute__((target("avx2"))) size_t PackBmpForms(__m256i first, __m256i second, char* out,
                                                    const Vectors& k) {
  __m256i units = _mm256_packus_epi32(first, second);
  const __m256i top5 = _mm256_and_si256(units, k.top5);
  units = _mm256_blendv_epi8(units, k.replacement, _mm256_cmpeq_epi16(top5, k.surrogates));
  // U+FFFD is of three bytes, as a surrogate is taken for here.
  const __m256i belowTwoBytes = _mm256_cmpeq_epi16(top5, _mm256_setzero_si256());
  const __m256i ascii = _mm256_cmpeq_epi16(_mm256_min_epu16(units, k.lastAscii), units);
  // The word's low byte is left over; its high byte is 1110xxxx.
  const __m256i lead = _mm256_or_si256(_mm256_srli_epi16(units, 4), k.lead3);
  return StoreForms(LastBytes(units, ascii, belowTwoBytes, k), lead,
                    LengthCodes(ascii, belowTwoBytes, k), out);
}

// Sixteen units of any value, in two vectors; surrogates and values beyond
// U+10FFFF become U+FFFD.
__attribute__((target("avx2"))) size_t PackAnyForms(__m256i first, __m256i second, char* out,
                                                    const Vectors& k) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i units = _mm256_packus_epi32(_mm256_blend_epi16(first, zero, 0xAA),
                                      _mm256_blend_epi16(second, zero, 0xAA));
  // Each unit shifted right by 11, saturated at 0x7FFF: 0 below 0x800,
  // below 0x20 below 0x10000, 0x1B for a surrogate, above 0x21F beyond
  // U+10FFFF.
  __m256i high = _mm256_packs_epi32(_mm256_srli_epi32(first, 11), _mm256_srli_epi32(second, 11));
  const __m256i invalid =
      _mm256_or_si256(_mm256_cmpeq_epi16(high, k.surrogate11), _mm256_cmpgt_epi16(high, k.last11));
  units = _mm256_blendv_epi8(units, k.replacement, invalid);
  high = _mm256_blendv_epi8(high, k.lastThreeBytes11, invalid);

  const __m256i belowTwoBytes = _mm256_cmpeq_epi16(high, zero);
  const __m256i fourBytes = _mm256_cmpgt_epi16(high, k.lastThreeBytes11);
  // The low 16 bits of a four-byte form's value may be below 0x80.
  const __m256i lowAscii = _mm256_cmpeq_epi16(_mm256_min_epu16(units, k.lastAscii), units);
  // 11110xxx low and 10xxxxxx high, or 1110xxxx high in a three-byte form.
  const __m256i lead =
      _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi16(high, 7),
                                      _mm256_and_si256(_mm256_slli_epi16(high, 7), k.high6)),
                      _mm256_blendv_epi8(k.lead3Marks, k.lead4Marks, fourBytes));
  return StoreForms(LastBytes(units, _mm256_andnot_si256(fourBytes, lowAscii), belowTwoBytes, k),
                    lead, LengthCodes(_mm256_or_si256(lowAscii, fourBytes), belowTwoBytes, k), out);
}

// Blocks of ASCII in a row after which a text is taken for ASCII again.
constexpr unsigned kAsciiBlocksToSwitch = 4;

// Sixteen units at a time: all below 0x80 packed, all below 0x800 as forms
// of one or two bytes, all below 0x10000 as forms of up to three, others as
// forms of any length and with a check for invalid units. Text that is mostly ASCII with a few
// accented letters would take the first two ways in turn, at random, and mispredict the choice; so
// the ASCII way is tried only while the text has been ASCII for some blocks, and the second way,
// which encodes ASCII as well, serves meanwhile.
__attribute__((target("avx2"))) size_t EncodeAvx2(const wchar_t* units, size_t count,
                                                  char* target) {
  const Vectors k = MakeVectors();
  const wchar_t* const end = units + count;
  char* out = target;
  unsigned asciiBlocks = kAsciiBlocksToSwitch;
  for (size_t blocks = count / (2 * kGroup); blocks > 0; --blocks, units += 2 * kGroup) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + kGroup));
    const __m256i either = _mm256_or_si256(first, second);
    if (asciiBlocks >= kAsciiBlocksToSwitch && _mm256_testz_si256(either, k.notAscii) != 0) {
      out += PackAscii(first, second, out);
    } else if (_mm256_testz_si256(either, k.notTwoBytes) != 0) {
      const size_t length = PackTwoByteForms(first, second, out, k);
      asciiBlocks = length == 2 * kGroup ? asciiBlocks + 1 : 0;
      out += length;
    } else if (_mm256_testz_si256(either, k.notThreeBytes) != 0) {
      out += PackBmpForms(first, second, out, k);
      asciiBlocks = 0;
    } else {
      out += PackAnyForms(first, second, out, k);
      asciiBlocks = 0;
    }
  }
  out += EncodeScalar(units, static_cast<size_t>(end - units), out);
  return static_cast<size_t>(out - target);
}

// The units this many from the end go one by one: their four-byte stores
// write over the scratch bytes that the vectors' last stores left. A vector
// store puts 16 bytes where its group takes at least 4 (at least 8 in the
// two-byte way), so no more than 12 scratch bytes follow the vectors'
// output, and these units take at least 16 bytes.
constexpr size_t kScalarTail = 16;

#endif

}  // namespace

size_t EncodeBulk(const wchar_t* units, size_t count, char* target) {
#if defined(__x86_64__) && !defined(TQINDEX_PORTABLE)
  // Setting up the vectors' constants pays only where a block follows.
  if (count >= kScalarTail + 2 * kGroup && __builtin_cpu_supports("avx2")) {
    const size_t vectors = count - kScalarTail;
    const size_t written = EncodeAvx2(units, vectors, target);
    return written + EncodeScalar(units + vectors, kScalarTail, target + written);
  }
#endif
  return EncodeScalar(units, count, target);
}

}  // namespace tqlib
