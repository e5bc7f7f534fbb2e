// A program that logs around an index file which lands on descriptor 2, for
// the log tests to start with a standard error of their choosing already in
// place when the host library is loaded.
//
//   StderrProbe closed-at-load <index file>   (started with descriptor 2 closed)
//   StderrProbe closed-later <index file>     (started with descriptor 2 open)
//
// It logs one Error line, closes descriptor 2 in the second form, then
// creates the index file, checks that it took descriptor 2, logs through the
// library and the host, and writes one record. Exit status 0 when done, 3
// when the index file did not get descriptor 2 (something else holds it),
// 4 on any other failure.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "EvEvent.h"
#include "TQIndexMetaDataFile.h"

namespace {

constexpr int kDone = 0;
constexpr int kNotStaged = 3;
constexpr int kFailed = 4;

int Run(const std::string& mode, const std::string& indexPath) {
  EvEvent event;
  event.Error("StderrProbe::Run", "before the index file");
  if (mode == "closed-later") {
    ::close(STDERR_FILENO);
  } else if (mode != "closed-at-load") {
    return kFailed;
  }

  TQIndexMetaDataFile index;
  if (index.Create(indexPath) != 0) return kFailed;
  if (fileno(index.mFile) != STDERR_FILENO) return kNotStaged;

  TQIndexMetaDataFile missing;  // logs "open file ... error 2" through the library
  if (missing.Open(indexPath + ".missing") != -100) return kFailed;
  event.Error("StderrProbe::Run", "after the index file");
  if (index.WriteRecord("k", "v") != 8) return kFailed;
  return index.Close() == 0 ? kDone : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return kFailed;
  return Run(argv[1], argv[2]);
}
