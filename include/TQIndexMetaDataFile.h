// Handle on one index metadata file: a text file of key/value records, each a
// key line "-key\r\n" followed by a value line "+value\r\n".
//
// Results (named in TqIndexRules.h): 0 success; -1 no further line or record
// (and a failed seek in GoToEnd); -100 Open failed; -1000 any other failure.
// WriteRecord returns the number of bytes written, and -1 when the stream
// refuses the record's bytes. Failures are also logged through mEvent.
//
// errno: after a failure that a system call caused (an open, a seek, a read,
// a close, a write the stream refused, or memory for the line buffer), errno
// holds that call's error number, the one its log line shows; neither the
// log call nor the cleanup after it changes it. After any other failure, and
// after success, errno is unspecified.
//
// An object is used by one thread at a time. The fields are public and their
// order is part of the ABI.
#ifndef TQINDEX_TQINDEXMETADATAFILE_H
#define TQINDEX_TQINDEXMETADATAFILE_H

#include <cstdio>
#include <string>

#include "EvEvent.h"
#include "TqIndexConfig.h"
#include "TqIndexExport.h"
#include "TqIndexRules.h"

class TQINDEX_EXPORT TQIndexMetaDataFile {
 public:
  TQIndexMetaDataFile();
  ~TQIndexMetaDataFile();
  TQIndexMetaDataFile(const TQIndexMetaDataFile&) = delete;
  TQIndexMetaDataFile& operator=(const TQIndexMetaDataFile&) = delete;

  // Opens for reading only.
  int Open(std::string path);
  // Opens for reading and writing at the first byte; makes a missing file.
  int Create(std::string path);
  int GoToEnd();
  // Reads the next line, without its trailing CR and LF bytes, into mBuffer.
  int ReadLine();
  // Grows the line buffer to hold `wanted` bytes (rounded up to 1024), or by
  // one 1024-byte step when `wanted` is 0 or less. The buffer never shrinks.
  int IncreaseBuffer(int wanted);
  int Close();

  // Walk: GetFirst rewinds, GetNext continues after the last record read.
  int GetFirst(std::string& key, std::string& value);
  int GetNext(std::string& key, std::string& value);
  // Value of the first record with `key`, inside mBuffer; null when none.
  // Valid until the next read or wide-text write on this object.
  char* Find(std::string key);

  // Writes one record at the stream's position (file opened by Create).
  int WriteRecord(std::string key, std::string value);
  // Writes `blob` (a 4-byte header, 4 unused bytes, then a zero-terminated
  // text of 32-bit wide characters; `count` is its size in 2-byte steps) as
  // the value: 8 letters A..P for the header bytes, then the text in UTF-8
  // with CR and LF turned into spaces. The text is handed to the host's
  // converter as wchar_t units, so the blob must be aligned for wchar_t.
  int WriteRecord(std::string key, void* blob, int count);
  // Replaces every byte of area[0, count) that is in `set` by `replacement`.
  int ReplaceCharacter(char* area, int count, const char* set, char replacement);

  // The stream reads and writes through a buffer that Open and Create
  // supply and that goes with the stream when it is closed: callers do not
  // replace it with setvbuf.
  FILE* mFile;
  char* mBuffer;
  int mOpenMode;  // 0 never opened, 1 by Open, 2 by Create
  int mSize;      // usable bytes of mBuffer: 0 or a multiple of 1024
  int mFindStatus;
  EvEvent mEvent;
};

// Removes every CR and LF byte at the end of `text`; returns `text`.
TQINDEX_EXPORT char* RemoveCRLF(char* text);
// Removes every space, TAB, CR and LF byte at the end of `text`.
TQINDEX_EXPORT void StripTrailingWhitespace(char* text);

#endif  // TQINDEX_TQINDEXMETADATAFILE_H
