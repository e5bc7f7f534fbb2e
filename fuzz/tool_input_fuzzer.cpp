// The tool's readers of its own output, each fed the same bytes: a plain and
// a JSON line of dump (as load reads them), base64 and the escaped form.
// Whatever a reader accepts is printed as dump prints it and read again,
// which must give back what the first reading gave. The writers are held to
// the readers too: any bytes escaped or in base64 read back as they were.
// Without --format, load reads its input in the form guessed from the first
// line: a line that the plain reader takes is never read as JSON, and each
// printed line is guessed as the form it was printed in.
//
// Input: the line, without its line feed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "output/Base64.h"
#include "output/DumpFormat.h"
#include "output/Escaping.h"
#include "output/JsonText.h"
#include "output/WideValue.h"

namespace {

using fuzz::Escaped;

// The printed line without its line feed, which dump ends every line with.
std::string WithoutLineFeed(std::string line) {
  FUZZ_EXPECT(!line.empty() && line.back() == '\n', "printed line \"" + Escaped(line) + "\"");
  line.pop_back();
  return line;
}

void CheckPlainLine(std::string_view line) {
  tqcli::DumpedRecord first;
  std::string error;
  if (!tqcli::ParsePlainRecord(line, &first, &error)) return;
  std::string printed;
  tqcli::AppendPlainRecord(first.key, first.value, false, false, &printed);
  printed = WithoutLineFeed(printed);
  FUZZ_EXPECT(printed.find('\n') == std::string::npos && printed.find('\t') == printed.rfind('\t'),
              "plain line \"" + Escaped(printed) + "\" holds a LF or more than one TAB");
  FUZZ_EXPECT(tqcli::GuessedForm(line) == tqcli::DumpForm::kPlain &&
                  tqcli::GuessedForm(printed) == tqcli::DumpForm::kPlain,
              "plain line \"" + Escaped(std::string(line)) + "\" is not guessed as plain");
  tqcli::DumpedRecord json;
  FUZZ_EXPECT(!tqcli::ParseRecord(tqcli::DumpForm::kCompactJson, line, &json, &error),
              "plain line \"" + Escaped(std::string(line)) + "\" is read as compact JSON too");
  tqcli::DumpedRecord again;
  FUZZ_EXPECT(tqcli::ParsePlainRecord(printed, &again, &error),
              "plain line \"" + Escaped(printed) + "\" refused: " + error);
  FUZZ_EXPECT(!again.wide && again.key == first.key && again.value == first.value,
              "plain line \"" + Escaped(printed) + "\" read back differently");
}

// The value that the wide-text writer stores for a header and UTF-8 text:
// two letters per header byte, low half first, then the text.
std::string StoredWide(const tqcli::WideHeader& header, const std::string& text) {
  std::string value;
  for (unsigned char byte : header) {
    value += static_cast<char>('A' + (byte & 0x0F));
    value += static_cast<char>('A' + (byte >> 4));
  }
  return value + text;
}

void CheckJsonLine(std::string_view line) {
  tqcli::DumpedRecord first;
  std::string error;
  if (!tqcli::ParseJsonRecord(line, &first, &error)) return;
  std::string value = first.value;
  if (first.wide) {
    // A text the wide-text writer cannot store is no value dump shows so.
    value = StoredWide(first.header, first.text);
    if (!tqcli::ReadWideValue(value)) return;
  }
  std::string printed;
  tqcli::AppendJsonRecord(first.key, value, first.wide, &printed);
  printed = WithoutLineFeed(printed);
  FUZZ_EXPECT(printed.find('\n') == std::string::npos,
              "JSON line \"" + Escaped(printed) + "\" holds a LF");
  // What dump --json writes is guessed as JSON and read in the compact form.
  FUZZ_EXPECT(tqcli::GuessedForm(printed) == tqcli::DumpForm::kCompactJson,
              "JSON line \"" + Escaped(printed) + "\" is not guessed as JSON");
  tqcli::DumpedRecord again;
  FUZZ_EXPECT(tqcli::ParseRecord(tqcli::DumpForm::kCompactJson, printed, &again, &error),
              "JSON line \"" + Escaped(printed) + "\" refused: " + error);
  const bool same = again.wide == first.wide && again.key == first.key &&
                    (first.wide ? again.header == first.header && again.text == first.text
                                : again.value == first.value);
  FUZZ_EXPECT(same, "JSON line \"" + Escaped(printed) + "\" read back differently");
}

// A line read as the guess for it: compact JSON only where the plain reader
// refuses.
void CheckGuessedLine(std::string_view line) {
  tqcli::DumpedRecord record;
  std::string error;
  const tqcli::DumpForm form = tqcli::GuessedForm(line);
  if (form != tqcli::DumpForm::kCompactJson || !tqcli::ParseRecord(form, line, &record, &error))
    return;
  FUZZ_EXPECT(!tqcli::ParsePlainRecord(line, &record, &error),
              "line \"" + Escaped(std::string(line)) + "\" is read as JSON and as plain");
}

void CheckBase64(std::string_view text) {
  std::string bytes;
  if (tqcli::Base64Decode(text, &bytes)) {
    // Only what the encoder writes is accepted, so the text is its encoding.
    FUZZ_EXPECT(tqcli::Base64Encode(bytes) == text,
                "base64 \"" + Escaped(std::string(text)) + "\" is not the encoding of its bytes");
  }
  const std::string encoded = tqcli::Base64Encode(text);
  FUZZ_EXPECT(tqcli::Base64Decode(encoded, &bytes) && bytes == text,
              "base64 of \"" + Escaped(std::string(text)) + "\" does not decode to it");
}

void CheckEscaping(std::string_view text) {
  std::string bytes, what;
  size_t at = 0;
  if (tqcli::Unescape(text, &bytes, &what, &at)) {
    std::string again;
    FUZZ_EXPECT(tqcli::Unescape(tqcli::Escaped(bytes), &again, &what, &at) && again == bytes,
                "escaped text \"" + Escaped(std::string(text)) + "\" does not read back");
  }
  const std::string escaped = tqcli::Escaped(text);
  FUZZ_EXPECT(escaped.find('\t') == std::string::npos && escaped.find('\n') == std::string::npos,
              "escaped form \"" + Escaped(escaped) + "\" holds a TAB or LF");
  FUZZ_EXPECT(
      tqcli::Unescape(escaped, &bytes, &what, &at) && bytes == text,
      "escaped form of \"" + Escaped(std::string(text)) + "\" reads back differently: " + what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckPlainLine(line);
  CheckJsonLine(line);
  CheckGuessedLine(line);
  CheckBase64(line);
  CheckEscaping(line);
  return 0;
}
