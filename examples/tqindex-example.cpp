// A program built against the installed TqIndex library: writes a few index
// metadata records, walks them, looks one up, and reads a pruning file. It
// works in a fresh temporary folder and exits non-zero on any surprise.
#include <DeleteIndexFileParserBase.h>
#include <TQIndexMetaDataFile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "tqindex-example: %s\n", what);
  return 1;
}

// A temporary folder and the two files in it, removed again at exit.
struct WorkFolder {
  // Stays empty until mkdtemp succeeds, so an earlier return leaves the destructor no folder to
  // remove.
  std::string path;
  std::vector<std::string> files;
  ~WorkFolder() {
    // Files go first because rmdir only removes an empty folder.
    for (const std::string& file : files) std::remove(file.c_str());
    if (!path.empty()) ::rmdir(path.c_str());
  }
  std::string File(const char* name) {
    // The path is listed before the file exists, so a return halfway through still cleans up.
    // Removing a file that was never made just fails, and the result is ignored.
    files.push_back(path + "/" + name);
    return files.back();
  }
};

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tqindex-example-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, zero-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // Declared before the index file and the parser, so it is destroyed after them on each return
  // path.
  WorkFolder folder;
  if (::mkdtemp(buffer.data()) == nullptr) return Fail("cannot make a temporary folder");
  folder.path = buffer.data();

  const std::vector<std::pair<std::string, std::string>> records = {
      {"client", "host-17"}, {"policy", "daily"}, {"level", "incremental"}};

  const std::string index = folder.File("index.meta");
  {
    TQIndexMetaDataFile file;
    if (file.Create(index) != 0) return Fail("Create failed");
    for (const auto& record : records) {
      // Success is a positive result here, while Create and Open report it as 0.
      if (file.WriteRecord(record.first, record.second) <= 0) return Fail("WriteRecord failed");
    }
    file.Close();
  }

  TQIndexMetaDataFile file;
  if (file.Open(index) != 0) return Fail("Open failed");
  std::string key;
  std::string value;
  size_t walked = 0;
  // Any non-zero result ends the loop, so the count is compared afterwards to catch a walk that
  // stops short. Inside, the bound is tested before records[walked] is read.
  for (int result = file.GetFirst(key, value); result == 0; result = file.GetNext(key, value)) {
    if (walked >= records.size() || records[walked].first != key ||
        records[walked].second != value) {
      return Fail("the walk gave another record than was written");
    }
    std::printf("record %zu: %s = %s\n", walked + 1, key.c_str(), value.c_str());
    ++walked;
  }
  if (walked != records.size()) return Fail("the walk ended early");

  // The returned text is compared and printed before Close, so nothing here relies on the pointer
  // outliving the open file.
  const char* policy = file.Find("policy");
  if (policy == nullptr || std::strcmp(policy, "daily") != 0) return Fail("Find missed policy");
  std::printf("find policy: %s\n", policy);
  file.Close();

  const int appType = 61;
  std::unique_ptr<DeleteIndexFileParserBase> parser(
      DeleteIndexFileParserBase::getParser(appType, folder.path, TCacheTypeSnap));
  if (!parser) return Fail("no parser for application type 61");
  // The parser chooses the file name, so it has to exist before the file can be written.
  const std::string pruning = folder.File(parser->getFileName().c_str());
  std::FILE* out = std::fopen(pruning.c_str(), "w");
  if (out == nullptr) return Fail("cannot write the pruning file");
  // The middle line has neither a second word nor an underscore, so two entries are expected.
  // BACKUP_1001 gives id 1001, the number after the underscore, and the object name must come back
  // without its CR LF.
  std::fputs("BACKUP_1001 /data/a.dbf\r\nnot-an-entry\r\nBACKUP_1002 /data/b.dbf\r\n", out);
  std::fclose(out);

  std::list<DeleteIndexEntry> entries;
  if (parser->parse(entries) != 1) return Fail("parse could not read the pruning file");
  if (entries.size() != 2 || entries.front().id != 1001 ||
      entries.back().objectName != "/data/b.dbf") {
    return Fail("parse gave other entries than the file holds");
  }
  for (const DeleteIndexEntry& entry : entries) {
    std::printf("prune %lld: %s\n", static_cast<long long>(entry.id), entry.objectName.c_str());
  }
  std::printf("tqindex-example: ok\n");
  return 0;
}
