#include "input/LineReading.h"

#include <cstring>

#include "index_metadata/RecordFormat.h"

namespace tqcli {

std::string_view WithoutLineEnd(std::string_view bytes) {
  return bytes.substr(0, tqindex::WithoutLineEnd(bytes.data(), bytes.size()));
}

LineReading ReadingOf(std::string_view bytes) {
  const void* zero = std::memchr(bytes.data(), '\0', bytes.size());
  const size_t zeroAt = zero != nullptr
                            ? static_cast<size_t>(static_cast<const char*>(zero) - bytes.data())
                            : std::string_view::npos;
  if (zeroAt == 0) return LineReading{LineKind::kEndsReading, {}, zeroAt};
  const std::string_view text = WithoutLineEnd(bytes.substr(0, zeroAt));
  if (!text.empty() && text[0] == tqindex::kKeyMark)
    return LineReading{LineKind::kKey, text.substr(1), zeroAt};
  if (!text.empty() && text[0] == tqindex::kValueMark)
    return LineReading{LineKind::kValue, text.substr(1), zeroAt};
  return LineReading{LineKind::kNeither, text, zeroAt};
}

}  // namespace tqcli
