// tqindex demo: the other subcommands at work on files in a temporary
// folder, which is removed again at the end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "DeleteIndexFileParserBase.h"
#include "commands/Commands.h"
#include "output/Escaping.h"
#include "output/ToolError.h"

namespace tqcli {

namespace {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tqindex-demo-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      const int errnoOfMkdtemp = errno;
      FailIo(pattern, "cannot make the folder", errnoOfMkdtemp);
    }
    path_ = name.data();
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct DemoRecord {
  const char* key;
  const char* value;
};

const DemoRecord kRecords[] = {
    {"client", "db01.example.net"},
    {"volume", "VOL-0007"},
    {"retention", "30 days"},
};
const DemoRecord kWideRecord = {"label", "Résumé of the nightly backup, 12 GiB"};
const char kWideHeader[] = "0000002a";

const int kAppType = 61;
const char kPruningLines[] =
    "BKP_42 /db/C11/data1/part01.dat\n"
    "BKP_43 /db/C11/data2/part02.dat\n"
    "a line without an entry\n"
    "BKP_7_19 /db/C11/log/redo19.log\n";

// Runs `command` into a string and writes it to `out`, each line indented.
template <typename Command>
void Indented(std::ostream& out, Command command) {
  std::ostringstream captured;
  command(captured);
  std::istringstream lines(captured.str());
  for (std::string line; std::getline(lines, line);) out << "    " << line << '\n';
}

std::string WriteIndexFile(const std::string& folder, std::ostream& out) {
  std::string path = folder + "/catalog.idx";
  for (const DemoRecord& record : kRecords) {
    PutOptions put;
    put.file = path;
    put.key = record.key;
    put.value = record.value;
    RunPut(put);
  }
  PutOptions wide;
  wide.file = path;
  wide.key = kWideRecord.key;
  wide.value = kWideRecord.value;
  wide.wide = true;
  wide.wideHeader = kWideHeader;
  RunPut(wide);
  out << "Wrote " << std::size(kRecords) + 1 << " records to " << Escaped(path)
      << ", the last one as wide text with the header " << kWideHeader << ".\n";
  return path;
}

void ShowIndexFile(const std::string& path, std::ostream& out) {
  out << "  tqindex dump shows them as key and value:\n";
  DumpOptions dump;
  dump.file = path;
  Indented(out, [&](std::ostream& to) { RunDump(dump, to); });
  out << "  and with --wide the wide-text value as its header bytes and text:\n";
  dump.wide = true;
  Indented(out, [&](std::ostream& to) { RunDump(dump, to); });
  out << "  tqindex get finds the key \"" << kRecords[1].key << "\":\n";
  GetOptions get;
  get.file = path;
  get.key = kRecords[1].key;
  Indented(out, [&](std::ostream& to) { RunGet(get, to); });
}

// The library's parser names the file that it will read.
std::string PruningFileName(const std::string& folder) {
  std::unique_ptr<DeleteIndexFileParserBase> parser(
      DeleteIndexFileParserBase::getParser(kAppType, folder, TCacheTypeSnap));
  return parser->getFileName();
}

void WritePruningFile(const std::string& folder, std::ostream& out) {
  const std::string path = folder + "/" + PruningFileName(folder);
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    const int errnoOfFopen = errno;
    FailIo(path, "cannot open for writing", errnoOfFopen);
  }
  const size_t length = sizeof kPruningLines - 1;
  const bool written = std::fwrite(kPruningLines, 1, length, file) == length;
  const int errnoOfFwrite = errno;
  const bool closed = std::fclose(file) == 0;
  const int errnoOfFclose = errno;
  if (!written) FailIo(path, "cannot write", errnoOfFwrite);
  if (!closed) FailIo(path, "cannot write", errnoOfFclose);
  out << "Wrote the pruning file " << Escaped(path) << " for application type " << kAppType
      << " and the snap cache:\n";
  Indented(out, [](std::ostream& to) { to << kPruningLines; });
}

void ShowPruningFile(const std::string& folder, std::ostream& out) {
  out << "  tqindex prune-list lists its entries by the library's own parsing rules:\n";
  PruneListOptions list;
  list.quiet = true;  // its summary is not part of the walk-through
  list.directory = folder;
  list.appType = std::to_string(kAppType);
  list.cache = "snap";
  Indented(out, [&](std::ostream& to) { RunPruneList(list, to); });
}

}  // namespace

int RunDemo(std::ostream& out) {
  std::string removed;
  {
    TemporaryFolder folder;
    out << "Made the temporary folder " << Escaped(folder.path()) << ".\n";
    const std::string indexFile = WriteIndexFile(folder.path(), out);
    ShowIndexFile(indexFile, out);
    WritePruningFile(folder.path(), out);
    ShowPruningFile(folder.path(), out);
    removed = folder.path();
  }
  std::error_code ignored;
  if (std::filesystem::exists(removed, ignored))
    out << "Could not remove " << Escaped(removed) << " completely.\n";
  else
    out << "Removed " << Escaped(removed) << " again.\n";
  return kExitSuccess;
}

}  // namespace tqcli
