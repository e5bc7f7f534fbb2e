// The hex digits of the tool's text forms: the escapes of plain output,
// JSON's \uXXXX and the wide-text header's hex form. Written lower-case,
// read in either case.
#ifndef TQINDEX_TOOLS_HEXDIGITS_H
#define TQINDEX_TOOLS_HEXDIGITS_H

namespace tqcli {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a hex digit, -1 for any other byte.
inline int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_HEXDIGITS_H
