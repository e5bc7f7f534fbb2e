// A plain model of how an index metadata file reads: its lines, the record
// walk and the key lookup, computed from the file's bytes without the
// library's code, for the fuzzer to compare the library with.
#ifndef TQINDEX_FUZZ_RECORDFILEMODEL_H
#define TQINDEX_FUZZ_RECORDFILEMODEL_H

#include <cstddef>
#include <string>
#include <vector>

namespace fuzz {

struct ModelLine {
  std::string text;  // up to the first zero byte, trailing CR and LF removed
  bool zeroFirst;    // the first byte is zero: reading reports the end here
  size_t rawLength;  // bytes of the line, its LF included
};

// The outcome of reading one line.
enum class ModelRead {
  kLine,      // a line was read
  kEnd,       // no bytes are left
  kZeroLine,  // the line begins with a zero byte: the end, with a log line
};

class RecordFileModel {
 public:
  explicit RecordFileModel(const std::string& bytes);

  const std::vector<ModelLine>& lines() const { return lines_; }

  // The usable buffer size after reading a line of `rawLength` bytes with a
  // buffer of `size` bytes (0 before the first read).
  static int BufferSizeAfter(int size, const ModelLine* line);

  // A reader's place in the file: the index of the next line to read, and
  // how many "File ends with empty line" messages reading has caused.
  struct Cursor {
    size_t next = 0;
    int zeroLineMessages = 0;
  };

  ModelRead Read(Cursor& cursor, const ModelLine** line) const;

  // GetFirst/GetNext: 0 with key and value set, or -1 (key may have been set
  // by a key line without its value line).
  int First(Cursor& cursor, std::string& key, std::string& value) const;
  int Next(Cursor& cursor, std::string& key, std::string& value) const;

  // Find: true with the value of the first record whose key equals
  // `wanted` up to its first zero byte.
  bool Find(Cursor& cursor, const std::string& wanted, std::string& value) const;

 private:
  std::vector<ModelLine> lines_;
};

}  // namespace fuzz

#endif  // TQINDEX_FUZZ_RECORDFILEMODEL_H
