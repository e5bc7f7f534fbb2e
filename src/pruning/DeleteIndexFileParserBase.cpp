// Pruning file parsers: the factory, the file names and parse, which reads
// through the loop of PruningReading.cpp.
#include "DeleteIndexFileParserBase.h"

#include <cstdio>
#include <string>
#include <utility>

#include "EvEvent.h"
#include "TqIndexRules.h"
#include "common/StreamBufferSizes.h"
#include "port/ErrnoKeeper.h"
#include "port/Port.h"
#include "port/StreamBuffer.h"
#include "pruning/PruningReading.h"

namespace {

// Function names for the log lines.
constexpr char kGetParserFunction[] = "DeleteIndexFileParserBase::getParser";
constexpr char kConstructorFunction[] = "SAPDeleteIndexParser::SAPDeleteIndexParser";

const char* PruningFileName(int appType, TCacheTypeEnum cacheType) {
  const bool snap = cacheType == TCacheTypeSnap;
  const bool tape = cacheType == TCacheTypeTape;
  if (appType == tqindex::kAppTypeSapBackint) {
    return snap ? "SAP_Backint_Delete_snap" : tape ? "SAP_Backint_Delete_tape" : "";
  }
  return snap ? "ORACLE_SBT_Delete_snap" : tape ? "ORACLE_SBT_Delete_tape" : "";
}

void CloseStream(FILE*& stream) {
  if (stream == nullptr) return;
  std::fclose(stream);
  stream = nullptr;
}

// An allocation failure ends parse with the stream open, for the destructor
// to close, but the stream must not keep the call's buffer: it goes on
// unbuffered from where it was, or, where that fails, is closed. Where the
// switch after reading is not allowed, the stream was never lent the buffer.
void ReleaseStreamBuffer(FILE*& stream) {
  if (!tqindex::port::kUnbufferAfterReading || tqindex::port::Unbuffer(stream)) return;
  CloseStream(stream);
}

}  // namespace

DeleteIndexFileParserBase* DeleteIndexFileParserBase::getParser(const int& appType,
                                                                std::string directory,
                                                                TCacheTypeEnum cacheType) {
  EvEvent event;
  if (!tqindex::HasPruningParser(appType)) {
    event.Error(kGetParserFunction, "Not supported for this appType %d", appType);
    return nullptr;
  }
  DeleteIndexFileParserBase* parser =
      new SAPDeleteIndexParser(appType, std::move(directory), cacheType);
  event.Debug(kGetParserFunction, "Parser for appType %d is SAPDeleteIndexParser", appType);
  return parser;
}

DeleteIndexFileParserBase::DeleteIndexFileParserBase()
    : mFile(nullptr),
      mFileName(),
      mDirectory(),
      mFilePath(),
      mAppType(0),
      mCacheType(TCacheTypeTape) {}

DeleteIndexFileParserBase::~DeleteIndexFileParserBase() { CloseStream(mFile); }

const std::string& DeleteIndexFileParserBase::getFileName() const { return mFileName; }

SAPDeleteIndexParser::SAPDeleteIndexParser(const int& appType, std::string directory,
                                           TCacheTypeEnum cacheType) {
  mDirectory = std::move(directory);
  mAppType = appType;
  mCacheType = cacheType;
  EvEvent event;
  if (tqindex::HasPruningParser(mAppType)) {
    mFileName = PruningFileName(mAppType, mCacheType);
    event.Debug(kConstructorFunction, "Index pruning file is %s", mFileName.c_str());
  } else {
    event.Error(kConstructorFunction, "Unsupported appType %d", mAppType);
  }
  mFilePath = tqindex::PruningFilePath(mDirectory, mFileName);
}

int SAPDeleteIndexParser::parse(std::list<DeleteIndexEntry>& entries) {
  CloseStream(mFile);  // left open by an interrupted call
  entries.clear();
  mFile = tqindex::port::OpenFile(mFilePath.c_str(), "r");
  if (mFile == nullptr) return 0;

  // The stream reads through a buffer mapped for the call. Only a stream
  // that can give the buffer back after reading (see ReleaseStreamBuffer)
  // is lent it; others keep their own.
  const tqindex::port::MappedBlock streamBuffer(
      tqindex::port::kUnbufferAfterReading ? tqindex::kParsingStreamBuffer : 0);
  if (streamBuffer.data() != nullptr)
    std::setvbuf(mFile, streamBuffer.data(), _IOFBF, streamBuffer.size());
  try {
    tqindex::ReadPruningEntries(mFile, entries);
  } catch (...) {
    ReleaseStreamBuffer(mFile);
    throw;
  }

  if (tqindex::port::HasError(mFile)) {
    const tqindex::ErrnoKeeper keepErrno;  // the read's, across the cleanup
    CloseStream(mFile);
    entries.clear();
    return 0;
  }
  CloseStream(mFile);
  return 1;
}
