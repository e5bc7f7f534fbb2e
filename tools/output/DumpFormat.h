// The forms in which dump writes a record and load reads it back.
//
// Plain: the escaped key, a TAB, the escaped value, a line feed (see
// Escaping.h). JSON: one object per line, {"key": ..., "value": ...}, each
// byte string lossless (see JsonText.h); with --wide a value that the
// wide-text writer stores exactly so is {"key": ..., "header": "<8 hex
// digits>", "text": ...} instead.
#ifndef TQINDEX_TOOLS_DUMPFORMAT_H
#define TQINDEX_TOOLS_DUMPFORMAT_H

#include <string>
#include <string_view>

#include "output/JsonText.h"
#include "output/TextPieces.h"
#include "output/WideValue.h"

namespace tqcli {

// Appends one line of plain output. `raw`: the bytes as they are. With a
// drain, a long key or value is appended in pieces, the drain passed
// between them (TextPieces.h).
void AppendPlainRecord(std::string_view key, std::string_view value, bool wide, bool raw,
                       std::string* out, TextDrain* drain = nullptr);

// Appends one line of dump --json, in pieces as above.
void AppendJsonRecord(std::string_view key, std::string_view value, bool wide, std::string* out,
                      TextDrain* drain = nullptr);

// Appends bytes as plain output shows a key: escaped, or as they are with
// `raw`; in pieces as above.
void AppendShown(std::string_view bytes, bool raw, std::string* out, TextDrain* drain = nullptr);

// A record read back from a line of dump output.
struct DumpedRecord {
  std::string key;
  bool wide = false;
  std::string value;    // unless wide
  WideHeader header{};  // when wide
  std::string text;     // when wide: UTF-8
};

// `line` without its line feed. False with `error` set when it is not a
// line of that form.
bool ParsePlainRecord(std::string_view line, DumpedRecord* record, std::string* error);
bool ParseJsonRecord(std::string_view line, DumpedRecord* record, std::string* error);

// The same, decoding the `size` bytes at `line` in place. When `whole` is
// given, `line` is its bytes from the first on, and the record's longer part
// is moved out of it rather than copied; `whole` is left unspecified.
// `compact`: only in the shape dump --json writes, with no white space
// between tokens.
bool ParsePlainRecordInPlace(char* line, size_t size, std::string* whole, DumpedRecord* record,
                             std::string* error);
bool ParseJsonRecordInPlace(char* line, size_t size, std::string* whole, DumpedRecord* record,
                            std::string* error, bool compact = false);

// The forms that load reads: plain, JSON set out in any way, and JSON in the
// one shape that dump --json writes.
enum class DumpForm { kPlain, kJson, kCompactJson };

// The form of an input whose form is not given, from its first line:
// plain when it holds a TAB, which every plain line does and no line of
// compact JSON can (JSON strings escape it), else compact JSON. So a line
// that the plain reader takes is never read as JSON, however it begins,
// and a line read as plain here is refused as compact JSON too.
DumpForm GuessedForm(std::string_view firstLine);

bool ParseRecordInPlace(DumpForm form, char* line, size_t size, std::string* whole,
                        DumpedRecord* record, std::string* error);
bool ParseRecord(DumpForm form, std::string_view line, DumpedRecord* record, std::string* error);

// The length of a line of `length` bytes that load reads, without its line
// end: the LF that dump writes, or CR LF, in either form.
size_t WithoutInputLineEnd(const char* bytes, size_t length);

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_DUMPFORMAT_H
