#include "files/RecordRules.h"

#include "common/ByteMasks.h"

namespace tqcli {

std::string WhyNotStorableText(std::string_view text) {
  // One pass for the two bytes refused anywhere, which most texts lack.
  const bool lineFeedOrZero = tqindex::FindLineFeedOrZero(text.data(), text.size()) != text.size();
  // The writer would store the text up to a zero byte; the tool stores all
  // that it is given or nothing.
  if (lineFeedOrZero && text.find('\0') != std::string_view::npos)
    return "holds a zero byte, where its text would end";
  const tqindex::TextFlaw flaw = lineFeedOrZero
                                     ? tqindex::FlawOfStoredText(text.data(), text.size())
                                 : tqindex::EndsWithCarriageReturn(text.data(), text.size())
                                     ? tqindex::TextFlaw::kCarriageReturnAtEnd
                                     : tqindex::TextFlaw::kNone;
  switch (flaw) {
    case tqindex::TextFlaw::kLineFeed:
      return "holds a line feed, which would split the record's line";
    case tqindex::TextFlaw::kCarriageReturnAtEnd:
      return "ends with a carriage return, which reading would remove";
    case tqindex::TextFlaw::kNone:
      break;
  }
  return {};
}

std::string WhyNotStorableWideText(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos)
    return "holds a zero character, where its text would end";
  return {};
}

}  // namespace tqcli
