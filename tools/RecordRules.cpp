#include "RecordRules.h"

namespace tqcli {

std::string WhyNotStorableText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return "holds a zero byte, where its text would end";
  if (text.find('\n') != std::string_view::npos)
    return "holds a line feed, which would split the record's line";
  if (!text.empty() && text.back() == '\r')
    return "ends with a carriage return, which reading would remove";
  return {};
}

std::string WhyNotStorableWideText(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos)
    return "holds a zero character, where its text would end";
  return {};
}

}  // namespace tqcli
