// A pruning parser whose protected state the tests can see and set.
#ifndef TQINDEX_TESTS_PRUNING_PARSERPROBE_H
#define TQINDEX_TESTS_PRUNING_PARSERPROBE_H

#include <cstdio>
#include <string>

#include "DeleteIndexFileParserBase.h"

namespace tqtest {

class ParserProbe : public SAPDeleteIndexParser {
 public:
  using SAPDeleteIndexParser::SAPDeleteIndexParser;
  const std::string& path() const { return mFilePath; }
  FILE* stream() const { return mFile; }
  void AdoptStream(FILE* stream) { mFile = stream; }
};

}  // namespace tqtest

#endif  // TQINDEX_TESTS_PRUNING_PARSERPROBE_H
