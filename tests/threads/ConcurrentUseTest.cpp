// Eight threads each write, walk and look up their own index metadata file
// while eight parsers read one shared pruning file. Every thread must see
// exactly what the same work sees when run alone, and the host library's
// real log output (a file, as TQLIB_LOG names it) must hold every expected
// line whole, never two lines run together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeleteIndexFileParserBase.h"
#include "TQIndexMetaDataFile.h"
#include "TestSupport.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;
constexpr int kRecords = 40;
constexpr int kSapBackint = 61;

// What one thread saw: results, records and entries, in the order met.
using Observations = std::vector<std::string>;

// One thread's work: records what it sees, and appends the log lines it
// causes ("DEBUG function: message") to `expectedLog`.
using Work = std::function<Observations(std::vector<std::string>& expectedLog)>;

// Sets an environment variable for the test's length. Only set and restored
// while no other thread runs.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = std::make_unique<std::string>(old);
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::unique_ptr<std::string> old_;
};

// A value long enough to make the line buffer grow several times.
std::string ValueFor(int thread, int round, int record) {
  std::string value =
      "v" + std::to_string(thread) + "." + std::to_string(round) + "." + std::to_string(record);
  if (record % 10 == 3) value += std::string(3000 + 700 * thread, static_cast<char>('a' + thread));
  return value;
}

std::string KeyFor(int thread, int round, int record) {
  return "t" + std::to_string(thread) + "-r" + std::to_string(round) + "-k" +
         std::to_string(record);
}

// A wide-text blob without a zero unit: its header is the thread's number.
std::vector<wchar_t> UnterminatedBlob(int thread) {
  std::vector<wchar_t> units = {static_cast<wchar_t>(thread), 0};
  for (wchar_t c : std::wstring(L"thread \u00e9 ")) units.push_back(c);
  units.push_back(static_cast<wchar_t>(L'0' + thread));
  return units;
}

Observations UseOwnIndexFile(const std::string& dir, int thread,
                             std::vector<std::string>& expectedLog) {
  Observations seen;
  auto note = [&seen](const std::string& what, long long value) {
    seen.push_back(what + "=" + std::to_string(value));
  };
  for (int round = 0; round < kRounds; ++round) {
    const std::string path = dir + "/index-" + std::to_string(thread) + "-" + std::to_string(round);
    TQIndexMetaDataFile file;
    note("Create", file.Create(path));
    note("GoToEnd", file.GoToEnd());
    for (int record = 0; record < kRecords; ++record)
      note("WriteRecord",
           file.WriteRecord(KeyFor(thread, round, record), ValueFor(thread, round, record)));
    std::vector<wchar_t> blob = UnterminatedBlob(thread);
    note("WriteRecord wide",
         file.WriteRecord("wide", blob.data(), static_cast<int>(blob.size() * 2)));
    expectedLog.push_back(
        "DEBUG TQIndexMetaDataFile::WriteRecord: !!!!!!!!!! ======= expect null terminated "
        "wchar_t*");

    std::string key, value;
    for (int rc = file.GetFirst(key, value); rc == 0; rc = file.GetNext(key, value))
      seen.push_back(key + " => " + value);
    for (int record : {0, 13, kRecords - 1}) {
      const char* found = file.Find(KeyFor(thread, round, record));
      seen.push_back(found != nullptr ? found : "(not found)");
    }
    seen.push_back(file.Find("absent") != nullptr ? "(found absent)" : "(absent)");
    note("mFindStatus", file.mFindStatus);
    note("mSize", file.mSize);
    note("Close", file.Close());

    TQIndexMetaDataFile reader;
    note("Open", reader.Open(path));
    note("WriteRecord read-only", reader.WriteRecord("k", "v"));
    expectedLog.push_back(
        "DEBUG TQIndexMetaDataFile::WriteRecord: cannot write to the read-only file.");

    // A long path makes a long log line, the easier to break if lines were
    // not written whole.
    const std::string missing = dir + "/missing-" + std::to_string(thread) + "-" +
                                std::to_string(round) + "-" + std::string(200, 'm') + "/x";
    note("Open missing", reader.Open(missing));
    expectedLog.push_back("DEBUG TQIndexMetaDataFile::Open: open file " + missing + " error 2");
  }
  return seen;
}

// The shared pruning file's lines, and which of them are longer than one
// piece of 1023 bytes (each logged by parse).
constexpr int kPruningLines = 3000;
bool IsLongPruningLine(int i) { return i % 50 == 7; }

Observations ParseSharedFile(const std::string& dir, int thread,
                             std::vector<std::string>& expectedLog) {
  Observations seen;
  for (int round = 0; round < kRounds; ++round) {
    const int unsupported = 900 + thread;
    DeleteIndexFileParserBase* none =
        DeleteIndexFileParserBase::getParser(unsupported, dir, TCacheTypeSnap);
    seen.push_back(none == nullptr ? "(no parser)" : "(a parser)");
    delete none;
    expectedLog.push_back(
        "ERROR DeleteIndexFileParserBase::getParser: Not supported for this appType " +
        std::to_string(unsupported));

    std::unique_ptr<DeleteIndexFileParserBase> parser(
        DeleteIndexFileParserBase::getParser(kSapBackint, dir, TCacheTypeSnap));
    expectedLog.push_back(
        "DEBUG SAPDeleteIndexParser::SAPDeleteIndexParser: Index pruning file is "
        "SAP_Backint_Delete_snap");
    expectedLog.push_back(
        "DEBUG DeleteIndexFileParserBase::getParser: Parser for appType 61 is "
        "SAPDeleteIndexParser");
    if (!parser) {
      seen.push_back("(no SAP parser)");
      continue;
    }
    std::list<DeleteIndexEntry> entries;
    const int rc = parser->parse(entries);
    for (int line = 1; line <= kPruningLines; ++line) {
      if (!IsLongPruningLine(line - 1)) continue;
      expectedLog.push_back("ERROR SAPDeleteIndexParser::parse: line " + std::to_string(line) +
                            " is longer than one piece; entries are taken from its first 1023 "
                            "bytes only");
    }
    std::string all = "parse=" + std::to_string(rc) + " entries=" + std::to_string(entries.size());
    for (const DeleteIndexEntry& entry : entries)
      all += "|" + std::to_string(entry.id) + " " + entry.objectName;
    seen.push_back(all);
  }
  return seen;
}

struct PruningFile {
  std::string text;
  size_t entries;  // what parse makes of it
};

// Lines of every shape the parser meets: CR LF ends, white space runs,
// lines without "_", lines longer than one piece.
PruningFile SharedPruningFile() {
  PruningFile file{"", 0};
  for (int i = 0; i < kPruningLines; ++i) {
    const std::string n = std::to_string(i);
    if (IsLongPruningLine(i)) {
      // No entry: the object name does not end in the line's first piece.
      file.text += "LONG_" + n + " " + std::string(1500, 'x') + " tail_" + n + " end\n";
    } else if (i % 13 == 5) {
      file.text += "nounderscore object" + n + "\n";
    } else if (i % 11 == 2) {
      file.text += " \tA_-" + n + "\t\tspaced" + n + " more words\r\n";
      ++file.entries;
    } else {
      file.text += "DB_" + n + " /backup/object/" + n + (i % 7 == 0 ? "\r\n" : "\n");
      ++file.entries;
    }
  }
  return file;
}

// The part of a log line from its level on: the stand-in puts a time stamp
// and the process id before it, separated by a space.
bool LineBody(const std::string& line, std::string& body) {
  for (const char* level : {"DEBUG ", "ERROR "}) {
    size_t at = line.find(level);
    if (at == std::string::npos) continue;
    if (at > 0 && line[at - 1] != ' ') continue;
    body = line.substr(at);
    return true;
  }
  return false;
}

std::map<std::string, int> Counted(const std::vector<std::string>& lines) {
  std::map<std::string, int> counts;
  for (const std::string& line : lines) ++counts[line];
  return counts;
}

// Every line of the log is one whole expected line; together they are
// exactly the expected lines, in the expected order when `ordered`.
void ExpectWholeLines(const std::string& logPath, const std::vector<std::string>& expected,
                      bool ordered) {
  std::vector<std::string> bodies;
  for (const std::string& line : tqtest::LinesOf(tqtest::ReadFile(logPath))) {
    std::string body;
    ASSERT_TRUE(LineBody(line, body)) << "not a log line: " << line;
    EXPECT_EQ(body.find("DEBUG ", 1), std::string::npos) << "two lines run together: " << line;
    EXPECT_EQ(body.find("ERROR ", 1), std::string::npos) << "two lines run together: " << line;
    bodies.push_back(body);
  }
  if (ordered) {
    EXPECT_EQ(bodies, expected);
  } else {
    EXPECT_EQ(Counted(bodies), Counted(expected));
  }
}

class ConcurrentUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const PruningFile pruning = SharedPruningFile();
    tqtest::WriteFile(dir_.File("SAP_Backint_Delete_snap"), pruning.text);
    pruningEntries_ = pruning.entries;
    for (int thread = 0; thread < kThreads; ++thread) {
      works_.push_back([this, thread](std::vector<std::string>& log) {
        return UseOwnIndexFile(dir_.File("own"), thread, log);
      });
      works_.push_back([this, thread](std::vector<std::string>& log) {
        return ParseSharedFile(dir_.path(), thread, log);
      });
    }
    ASSERT_TRUE(std::filesystem::create_directory(dir_.File("own")));
  }

  // Runs every work one after another; `logPath` receives the log.
  std::vector<Observations> RunAlone(const std::string& logPath,
                                     std::vector<std::string>& expectedLog) {
    ScopedEnvironment destination("TQLIB_LOG", logPath);
    ScopedEnvironment level("TQLIB_LOG_LEVEL", "debug");
    std::vector<Observations> results;
    for (const Work& work : works_) results.push_back(work(expectedLog));
    return results;
  }

  // Runs every work in a thread of its own, all released at once.
  std::vector<Observations> RunTogether(const std::string& logPath,
                                        std::vector<std::string>& expectedLog) {
    ScopedEnvironment destination("TQLIB_LOG", logPath);
    ScopedEnvironment level("TQLIB_LOG_LEVEL", "debug");
    std::vector<Observations> results(works_.size());
    std::vector<std::vector<std::string>> logs(works_.size());
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < works_.size(); ++i) {
      threads.emplace_back([&, i] {
        start.wait();
        results[i] = works_[i](logs[i]);
      });
    }
    go.set_value();
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<std::string>& log : logs)
      expectedLog.insert(expectedLog.end(), log.begin(), log.end());
    return results;
  }

  tqtest::TempDir dir_;
  std::vector<Work> works_;
  size_t pruningEntries_ = 0;
};

// How many of a work's observations are records met in a walk.
long WalkedRecords(const Observations& seen) {
  return std::count_if(seen.begin(), seen.end(), [](const std::string& observation) {
    return observation.find(" => ") != std::string::npos;
  });
}

TEST_F(ConcurrentUseTest, ThreadsSeeWhatTheySeeAloneAndLogWholeLines) {
  std::vector<std::string> aloneLog;
  const std::vector<Observations> alone = RunAlone(dir_.File("alone.log"), aloneLog);
  // The work removes nothing, so the second run must make its files anew.
  std::filesystem::remove_all(dir_.File("own"));
  ASSERT_TRUE(std::filesystem::create_directory(dir_.File("own")));

  std::vector<std::string> togetherLog;
  const std::vector<Observations> together = RunTogether(dir_.File("together.log"), togetherLog);

  ASSERT_EQ(alone.size(), together.size());
  for (size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(together[i], alone[i]) << "work " << i;
  // The work must really have read and written: every record written and
  // the wide one walked in each round, every entry parsed.
  EXPECT_EQ(WalkedRecords(alone[0]), kRounds * (kRecords + 1));
  const std::string& parsed = alone[1].back();
  EXPECT_EQ(parsed.substr(0, parsed.find('|')),
            "parse=1 entries=" + std::to_string(pruningEntries_));

  {
    SCOPED_TRACE("threads run one after another");
    ExpectWholeLines(dir_.File("alone.log"), aloneLog, true);
  }
  {
    SCOPED_TRACE("threads run together");
    ExpectWholeLines(dir_.File("together.log"), togetherLog, false);
  }
}

}  // namespace
