// The parser factory: the parser and file name each application and cache
// type gets, the lines it logs, and the path it builds.
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DeleteIndexFileParserBase.h"
#include "ParserProbe.h"
#include "TestSupport.h"

namespace {

using tqtest::Debug;
using tqtest::Error;
using tqtest::LogLine;
using tqtest::ParserProbe;

// The expected log lines carry these names, so a message logged from the other function fails the
// comparison even when its text matches.
const char kFactory[] = "DeleteIndexFileParserBase::getParser";
const char kConstructor[] = "SAPDeleteIndexParser::SAPDeleteIndexParser";

// Cast from plain numbers, so the tests pin the numeric values 0 and 2 rather than the
// enumerators' names.
const TCacheTypeEnum kTape = static_cast<TCacheTypeEnum>(0);
const TCacheTypeEnum kSnap = static_cast<TCacheTypeEnum>(2);

// Makes cache types other than tape and snap, such as -1 or INT_MAX, for the rows that expect an
// empty file name.
TCacheTypeEnum CacheType(int value) { return static_cast<TCacheTypeEnum>(value); }

// An empty fileName means that the application type is accepted but the cache type selects no
// file.
struct SupportedCase {
  int appType;
  TCacheTypeEnum cacheType;
  const char* fileName;
};

TEST(ParserFactoryTest, SupportedTypesGetTheirFileNameAndLogBothLinesInOrder) {
  // Application types 2, 22 and 80 share one name prefix and 61 has its own. An unknown cache type
  // is no error: 61 with cache type 1 still gets a parser, and its log line ends right after "is
  // ".
  const SupportedCase cases[] = {
      {61, kSnap, "SAP_Backint_Delete_snap"},
      {61, kTape, "SAP_Backint_Delete_tape"},
      {2, kSnap, "ORACLE_SBT_Delete_snap"},
      {2, kTape, "ORACLE_SBT_Delete_tape"},
      {22, kSnap, "ORACLE_SBT_Delete_snap"},
      {22, kTape, "ORACLE_SBT_Delete_tape"},
      {80, kSnap, "ORACLE_SBT_Delete_snap"},
      {80, kTape, "ORACLE_SBT_Delete_tape"},
      {61, CacheType(1), ""},
      {22, CacheType(1), ""},
      {80, CacheType(-1), ""},
      {2, CacheType(INT_MAX), ""},
  };
  for (const SupportedCase& c : cases) {
    SCOPED_TRACE("appType " + std::to_string(c.appType) + ", cacheType " +
                 std::to_string(static_cast<int>(c.cacheType)));
    tqtest::LogCapture log;
    // The caller owns the parser that the factory returns.
    std::unique_ptr<DeleteIndexFileParserBase> parser(
        DeleteIndexFileParserBase::getParser(c.appType, "/data/prune", c.cacheType));
    ASSERT_NE(parser, nullptr);
    EXPECT_NE(dynamic_cast<SAPDeleteIndexParser*>(parser.get()), nullptr);
    EXPECT_EQ(parser->getFileName(), c.fileName);
    const std::string appType = std::to_string(c.appType);
    // The constructor's line comes first because the factory names the parser only after building
    // it.
    EXPECT_EQ(log.Lines(),
              (std::vector<LogLine>{
                  Debug(kConstructor, std::string("Index pruning file is ") + c.fileName),
                  Debug(kFactory, "Parser for appType " + appType + " is SAPDeleteIndexParser")}));

    // Drops the factory's two lines, so that the comparison below sees only what direct
    // construction logs.
    log.Clear();
    ParserProbe direct(c.appType, "/data/prune", c.cacheType);
    EXPECT_EQ(direct.getFileName(), c.fileName);
    EXPECT_EQ(direct.path(), std::string("/data/prune/") + c.fileName);
    // Construction only builds the path; no stream is open yet.
    EXPECT_EQ(direct.stream(), nullptr);
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{Debug(
                               kConstructor, std::string("Index pruning file is ") + c.fileName)}));
  }
}

TEST(ParserFactoryTest, UnsupportedTypesGetNoParserAndOneErrorLine) {
  // Mostly neighbours of the supported 2, 22, 61 and 80, plus a negated 61 and both ends of int.
  for (int appType : {0, 1, 3, 5, 21, 23, 60, 62, 79, 81, -1, -61, INT_MIN, INT_MAX}) {
    SCOPED_TRACE("appType " + std::to_string(appType));
    tqtest::LogCapture log;
    EXPECT_EQ(DeleteIndexFileParserBase::getParser(appType, "/data/prune", kSnap), nullptr);
    // The single line is the factory's own; the constructor's "Unsupported appType" error is
    // absent, so the type is refused before a parser is built.
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{Error(kFactory, "Not supported for this appType " +
                                                                     std::to_string(appType))}));
  }
}

// Going round the factory still yields an object, whose path is just the directory and a slash.
TEST(ParserFactoryTest, DirectConstructionWithUnsupportedTypeLogsErrorAndNamesNoFile) {
  for (int appType : {5, 0, -1, 62}) {
    SCOPED_TRACE("appType " + std::to_string(appType));
    tqtest::LogCapture log;
    ParserProbe parser(appType, "/data/prune", kSnap);
    EXPECT_EQ(parser.getFileName(), "");
    EXPECT_EQ(parser.path(), "/data/prune/");
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{Error(
                               kConstructor, "Unsupported appType " + std::to_string(appType))}));
  }
}

TEST(ParserFactoryTest, PathIsDirectorySlashNameWithTheDirectoryUnchanged) {
  struct Case {
    const char* directory;
    int appType;
    TCacheTypeEnum cacheType;
    const char* path;
  };
  // The slash is added unconditionally: "/data/" gives "/data//ORACLE_SBT_Delete_tape", and an
  // empty directory gives a path at the root.
  const Case cases[] = {
      {"", 61, kSnap, "/SAP_Backint_Delete_snap"},
      {"/data/", 2, kTape, "/data//ORACLE_SBT_Delete_tape"},
      {"relative", 22, kSnap, "relative/ORACLE_SBT_Delete_snap"},
      {"/", 80, kTape, "//ORACLE_SBT_Delete_tape"},
      {"", 61, CacheType(7), "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("directory \"") + c.directory + "\"");
    ParserProbe parser(c.appType, c.directory, c.cacheType);
    EXPECT_EQ(parser.path(), c.path);
  }
}

}  // namespace
