// Index pruning files: a factory picks the parser for an application type,
// the parser names the file and reads its lines into DeleteIndexEntry records.
#ifndef TQINDEX_DELETEINDEXFILEPARSERBASE_H
#define TQINDEX_DELETEINDEXFILEPARSERBASE_H

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

#include "TqIndexConfig.h"
#include "TqIndexExport.h"
#include "TqIndexRules.h"

// Which pruning file of an interface is meant. Any other value names none.
enum TCacheTypeEnum : int {
  TCacheTypeTape = 0,
  TCacheTypeSnap = 2,
};

// One entry of a pruning file. Defined here, inline, so that callers build,
// copy and destroy entries with their own code.
struct DeleteIndexEntry {
  DeleteIndexEntry() : auxValue1(0), objectName(), id(0), auxValue2(0) {}
  DeleteIndexEntry(const DeleteIndexEntry& other)
      : auxValue1(other.auxValue1),
        objectName(other.objectName),
        id(other.id),
        auxValue2(other.auxValue2) {}
  ~DeleteIndexEntry() {}

  int64_t auxValue1;
  std::string objectName;
  int64_t id;
  int64_t auxValue2;
};

class TQINDEX_EXPORT DeleteIndexFileParserBase {
 public:
  // A new parser on the heap, owned by the caller, or null when `appType`
  // has none (the types of tqindex::HasPruningParser).
  static DeleteIndexFileParserBase* getParser(const int& appType, std::string directory,
                                              TCacheTypeEnum cacheType);

  DeleteIndexFileParserBase();
  DeleteIndexFileParserBase(const DeleteIndexFileParserBase&) = delete;
  DeleteIndexFileParserBase& operator=(const DeleteIndexFileParserBase&) = delete;

  // Replaces `entries` with the file's entries. 1 when the file was read to
  // its end, 0 when it could not be opened or read (`entries` is then empty).
  // After 0, errno holds the error number of the open or read that failed;
  // after 1 it is unspecified.
  virtual int parse(std::list<DeleteIndexEntry>& entries) = 0;
  virtual ~DeleteIndexFileParserBase();

  // The bare file name, empty when none was chosen.
  const std::string& getFileName() const;

 protected:
  FILE* mFile;
  std::string mFileName;
  std::string mDirectory;
  std::string mFilePath;  // tqindex::PruningFilePath(mDirectory, mFileName)
  int mAppType;
  TCacheTypeEnum mCacheType;
};

// Serves both SAP Backint (61) and Oracle SBT (2, 22, 80) pruning files.
class TQINDEX_EXPORT SAPDeleteIndexParser : public DeleteIndexFileParserBase {
 public:
  SAPDeleteIndexParser(const int& appType, std::string directory, TCacheTypeEnum cacheType);
  int parse(std::list<DeleteIndexEntry>& entries) override;
};

#endif  // TQINDEX_DELETEINDEXFILEPARSERBASE_H
