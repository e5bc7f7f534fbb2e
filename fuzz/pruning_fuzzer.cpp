// Pruning file content: parse must give, entry by entry, what the sscanf
// model gives for the same bytes, and log exactly one line for each line
// longer than one piece.
#include <clocale>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "DeleteIndexFileParserBase.h"
#include "FuzzSupport.h"
#include "PruningFileModel.h"

namespace {

using fuzz::Escaped;

// The SAP Backint parser with its path pointed at the fuzzer's input file.
class InputFileParser : public SAPDeleteIndexParser {
 public:
  explicit InputFileParser(const std::string& path) : SAPDeleteIndexParser(61, "", TCacheTypeSnap) {
    mFilePath = path;
  }
};

void ExpectSameEntries(const std::list<DeleteIndexEntry>& entries,
                       const std::vector<fuzz::ModelEntry>& model) {
  FUZZ_EXPECT(entries.size() == model.size(),
              std::to_string(entries.size()) + " entries, model " + std::to_string(model.size()));
  size_t index = 0;
  for (const DeleteIndexEntry& entry : entries) {
    const fuzz::ModelEntry& want = model[index];
    const std::string what = "entry " + std::to_string(index);
    FUZZ_EXPECT(entry.id == want.id,
                what + " id " + std::to_string(entry.id) + ", model " + std::to_string(want.id));
    FUZZ_EXPECT(entry.objectName == want.objectName,
                what + " objectName \"" + Escaped(entry.objectName) + "\", model \"" +
                    Escaped(want.objectName) + "\"");
    FUZZ_EXPECT(entry.auxValue1 == 0 && entry.auxValue2 == 0, what + " aux values set");
    ++index;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "C");  // the model's sscanf splits at the C locale's white space
  fuzz::CaptureLogLines();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFile input("pruning");
  static InputFileParser parser(input.path());
  fuzz::TakeLogLines();  // the constructor's

  input.Replace(data, size);
  const fuzz::PruningModel model =
      fuzz::ReadPruningFile(std::string(reinterpret_cast<const char*>(data), size));

  std::list<DeleteIndexEntry> entries(1);  // a stale entry that parse must drop
  entries.front().objectName = "stale";
  const int rc = parser.parse(entries);
  FUZZ_EXPECT(rc == 1, "parse returned " + std::to_string(rc));
  ExpectSameEntries(entries, model.entries);
  std::vector<std::string> expected;
  for (int line : model.longLines)
    expected.push_back("ERROR SAPDeleteIndexParser::parse: line " + std::to_string(line) +
                       " is longer than one piece; entries are taken from its first 1023 bytes "
                       "only");
  const std::vector<std::string> lines = fuzz::TakeLogLines();
  FUZZ_EXPECT(lines == expected, std::to_string(lines.size()) + " log lines, model " +
                                     std::to_string(expected.size()) +
                                     (lines.empty() ? "" : "; first: " + lines.front()));
  return 0;
}
