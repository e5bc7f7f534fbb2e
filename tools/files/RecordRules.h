// What the library's writers can store so that it reads back as given.
#ifndef TQINDEX_TOOLS_RECORDRULES_H
#define TQINDEX_TOOLS_RECORDRULES_H

#include <string>
#include <string_view>

#include "index_metadata/RecordFormat.h"

namespace tqcli {

// A key or a value for the byte-string writer: no zero byte (its text would
// end there), no LF (it would split the line), no CR at its end (reading
// removes it). Empty when `text` is fine, else the reason.
std::string WhyNotStorableText(std::string_view text);

// The text of a wide-text value, in UTF-8: no zero character. The writer
// turns CR and LF into spaces, so they may stay.
std::string WhyNotStorableWideText(std::string_view utf8);

// The bytes that the writer adds to a record's key and value: a mark and
// CR LF on each of its two lines.
constexpr size_t kRecordFramingBytes = tqindex::kRecordFrame;

// The longest line, line feed included, that the library's readers can hold.
using tqindex::kLongestReadableLine;

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_RECORDRULES_H
