/*
 * Predicts what a record file yields when read line by line. The constructor cuts the bytes into
 * lines once, and First, Next and Find then move a caller-owned cursor over them through Read, so
 * several walks can share one model. A line starting with a zero byte stops a walk just as the end
 * does, but is also counted in the cursor.
 */
#include "RecordFileModel.h"

namespace fuzz {

namespace {

ModelLine MakeLine(const std::string& raw) {
  ModelLine line;
  line.rawLength = raw.size();
  line.zeroFirst = raw[0] == '\0';
  // Text ends at the first zero byte, as a C string does, while rawLength still counts the whole
  // line with its LF.
  line.text = raw.substr(0, raw.find('\0'));
  while (!line.text.empty() && (line.text.back() == '\r' || line.text.back() == '\n'))
    line.text.pop_back();
  return line;
}

bool IsKey(const ModelLine& line) { return !line.text.empty() && line.text[0] == '-'; }
bool IsValue(const ModelLine& line) { return !line.text.empty() && line.text[0] == '+'; }

}  // namespace

RecordFileModel::RecordFileModel(const std::string& bytes) {
  size_t start = 0;
  while (start < bytes.size()) {
    size_t lineFeed = bytes.find('\n', start);
    size_t end = lineFeed == std::string::npos ? bytes.size() : lineFeed + 1;
    lines_.push_back(MakeLine(bytes.substr(start, end - start)));
    start = end;
  }
}

int RecordFileModel::BufferSizeAfter(int size, const ModelLine* line) {
  // Size 0 stands for a buffer not yet allocated. From 1024, a raw length of 1022 still fits,
  // while 1023 needs 1025 bytes and grows it to 2048.
  if (size == 0) size = 1024;
  if (line == nullptr || line->zeroFirst) return size;
  // A line is read whole once it and two more bytes fit in the buffer.
  while (line->rawLength + 2 > static_cast<size_t>(size)) size += 1024;
  return size;
}

ModelRead RecordFileModel::Read(Cursor& cursor, const ModelLine** line) const {
  if (cursor.next >= lines_.size()) return ModelRead::kEnd;
  *line = &lines_[cursor.next++];
  if ((*line)->zeroFirst) {
    ++cursor.zeroLineMessages;
    return ModelRead::kZeroLine;
  }
  return ModelRead::kLine;
}

int RecordFileModel::First(Cursor& cursor, std::string& key, std::string& value) const {
  cursor.next = 0;
  return Next(cursor, key, value);
}

int RecordFileModel::Next(Cursor& cursor, std::string& key, std::string& value) const {
  const ModelLine* line = nullptr;
  for (;;) {
    if (Read(cursor, &line) != ModelRead::kLine) return -1;
    if (!IsKey(*line)) continue;
    key = line->text.substr(1);
    if (Read(cursor, &line) != ModelRead::kLine) return -1;
    // The line that failed as a value is not tried again as a key: "-a", "-b", "+1" gives no
    // record.
    if (!IsValue(*line)) continue;
    value = line->text.substr(1);
    return 0;
  }
}

bool RecordFileModel::Find(Cursor& cursor, const std::string& wanted, std::string& value) const {
  const std::string key = wanted.substr(0, wanted.find('\0'));
  cursor.next = 0;
  const ModelLine* line = nullptr;
  for (;;) {
    if (Read(cursor, &line) != ModelRead::kLine) return false;
    if (!IsKey(*line) || line->text.substr(1) != key) continue;
    if (Read(cursor, &line) != ModelRead::kLine) return false;
    if (!IsValue(*line)) continue;
    value = line->text.substr(1);
    return true;
  }
}

}  // namespace fuzz
