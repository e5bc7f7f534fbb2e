// recover's lines longer than the line source's buffer, held whole in one
// string, so that a long line takes its own size once, not the buffer's
// growth and a copy for the record's value beside it. Where the line's
// length is read ahead the string is made to that size at once; otherwise
// the line is gathered in blocks of its own as it streams past and copied
// into the string at its end.
#ifndef TQINDEX_TOOLS_LONGLINEGATHERER_H
#define TQINDEX_TOOLS_LONGLINEGATHERER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/RecordRescue.h"
#include "input/LineSource.h"

namespace tqcli {

class LongLineGatherer : public LongLineWatcher {
 public:
  // Lines longer than `longestLine` are not gathered.
  explicit LongLineGatherer(uint64_t longestLine = kLongestReadableLine)
      : longestLine_(longestLine) {}
  ~LongLineGatherer() override;
  LongLineGatherer(const LongLineGatherer&) = delete;
  LongLineGatherer& operator=(const LongLineGatherer&) = delete;

  bool Begin(uint64_t number, uint64_t offset, char first) override;
  void Take(std::string_view bytes) override;
  void End() override {}
  bool KeepsBytes() const override { return true; }
  void LengthAhead(uint64_t length) override { lengthAhead_ = length; }

  // Makes `line`, just read through without being held, a held line of the
  // bytes gathered; false when it was not gathered (too long to hold).
  // The bytes stay until the next Begin or Release.
  bool Hold(RawLine* line);
  // A part of the held line, as a string of its own: the held string itself
  // is cut down to it where it lies there, which leaves nothing held.
  std::string TakeOver(std::string_view part);
  void Release();

  // Hands `line`, as the line source gave it, to `rescue`: as held, as
  // gathered here (and released once taken), or as too long to hold.
  void GiveTo(RecordRescue& rescue, RawLine line);

 private:
  struct Block {
    char* bytes;
    size_t used;
  };
  void DropBlocks();

  uint64_t longestLine_;
  uint64_t number_ = 0;
  uint64_t gathered_ = 0;
  bool dropped_ = false;
  uint64_t lengthAhead_ = 0;  // for the next Begin; 0 when not known
  bool inPlace_ = false;      // the line goes straight into held_
  std::vector<Block> blocks_;
  std::string held_;
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_LONGLINEGATHERER_H
