// Named constants and small rules that the library and its callers share:
// the result codes of TQIndexMetaDataFile, the application types that have a
// pruning parser, and the path a parser reads. Everything here is inline, so
// the header adds no symbol to the library.
#ifndef TQINDEX_TQINDEXRULES_H
#define TQINDEX_TQINDEXRULES_H

#include <algorithm>
#include <iterator>
#include <string>

#include "TqIndexConfig.h"

namespace tqindex {

// Results of TQIndexMetaDataFile. WriteRecord returns the number of bytes
// written instead of kResultOk.
enum Result : int {
  kResultOk = 0,
  kResultNoMore = -1,  // no further line or record; GoToEnd's seek failed
  kResultOpenFailed = -100,
  kResultFailed = -1000,
};

// Application types with a pruning parser: SAP Backint and Oracle SBT.
enum AppType : int {
  kAppTypeSapBackint = 61,
  kAppTypeOracleSbt2 = 2,
  kAppTypeOracleSbt22 = 22,
  kAppTypeOracleSbt80 = 80,
};

// Every application type with a pruning parser, in ascending order.
constexpr AppType kPruningAppTypes[] = {kAppTypeOracleSbt2, kAppTypeOracleSbt22, kAppTypeSapBackint,
                                        kAppTypeOracleSbt80};

inline bool IsOracleSbtAppType(int appType) {
  return appType == kAppTypeOracleSbt2 || appType == kAppTypeOracleSbt22 ||
         appType == kAppTypeOracleSbt80;
}

inline bool HasPruningParser(int appType) {
  return std::any_of(std::begin(kPruningAppTypes), std::end(kPruningAppTypes),
                     [appType](AppType supported) { return appType == supported; });
}

// For messages: the supported types in ascending order, "2, 22, 61, 80".
inline const char* SupportedPruningAppTypes() {
  static const std::string text = [] {
    std::string list;
    for (AppType supported : kPruningAppTypes)
      list += (list.empty() ? "" : ", ") + std::to_string(supported);
    return list;
  }();
  return text.c_str();
}

// The file a parser reads: its directory, "/" and its file name.
inline std::string PruningFilePath(const std::string& directory, const std::string& fileName) {
  return directory + "/" + fileName;
}

}  // namespace tqindex

#endif  // TQINDEX_TQINDEXRULES_H
