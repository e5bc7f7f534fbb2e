// recover: the whole records of a damaged file, wherever they lie, written
// to a new file that replaces OUT; FILE untouched.
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ToolTest.h"

namespace tqtest {
namespace {

class RecoverTest : public ToolTest {};

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// What a power loss leaves: a block of zeros where a record was being
// written, then records appended later, and a torn last record.
std::string DamagedFile() {
  return RecordBytes("a", "1") + "-lost\r\n+half" + std::string(4096, '\0') +
         RecordBytes("b", "2") + "-x\r\n" + RecordBytes("c", "3") + "junk\r\n" +
         RecordBytes("d", "4") + "-torn\r\n+va";
}

// Exit 1: it passed something over.
TEST_F(RecoverTest, RecoverKeepsEveryWholeRecordAndReportsWhatItPassedOver) {
  const std::string file = dir_.File("damaged.idx");
  const std::string out = dir_.File("fixed.idx");
  WriteFile(file, DamagedFile());
  EXPECT_TOOL_RESULT(
      RunTool({"recover", file, out}), 1,
      file +
          ": line 3, offset 8: passed over key-without-value: key line \"lost\" without a "
          "value line after it\n" +
          file +
          ": line 4, offset 15: passed over torn-line: torn value line, cut short by "
          "zero bytes\n" +
          file + ": line 4, offset 20: passed over zero-run: 4096 zero bytes\n" + file +
          ": line 6, offset 4124: passed over key-without-value: key line \"x\" without "
          "a value line after it\n" +
          file +
          ": line 9, offset 4136: passed over neither: neither a key line nor a value "
          "line\n" +
          file +
          ": line 12, offset 4150: passed over key-without-value: key line \"torn\" "
          "without a value line after it\n" +
          file +
          ": line 13, offset 4157: passed over torn-line: torn value line, without a "
          "line feed at the end\n" +
          file + ": kept 4 records in " + out + "; passed over 7 parts (4128 bytes)\n",
      IsEmpty());
  EXPECT_EQ(ReadFile(out), RecordBytes("a", "1") + RecordBytes("b", "2") + RecordBytes("c", "3") +
                               RecordBytes("d", "4"));
  EXPECT_EQ(ReadFile(file), DamagedFile());
  const ToolResult check = RunTool({"check", out});
  EXPECT_EQ(check.status, 0) << check;
  EXPECT_THAT(check.out, HasSubstr(": clean\n"));
}

// The same report as one document, the key of a key line in its bytes.
TEST_F(RecoverTest, RecoverJsonReportsTheSameParts) {
  const std::string file = dir_.File("damaged.idx");
  const std::string out = dir_.File("fixed.idx");
  WriteFile(file, "-k\xff\r\n" + RecordBytes("a", "1") + std::string(3, '\0'));
  const ToolResult result = RunTool({"recover", "--json", file, out});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_THAT(result.err, IsEmpty());
  using nlohmann::json;
  EXPECT_EQ(json::parse(result.out),
            (json{{"file", file},
                  {"out", out},
                  {"passed_over",
                   {{{"kind", "key-without-value"},
                     {"line", 1},
                     {"offset", 0},
                     {"length", 5},
                     {"message", "key line \"k\\xff\" without a value line after it"},
                     {"key", "k\xef\xbf\xbd"},
                     {"key_bytes", "a/8="}},
                    {{"kind", "zero-run"},
                     {"line", 4},
                     {"offset", 13},
                     {"length", 3},
                     {"message", "3 zero bytes"}}}},
                  {"kept", 1},
                  {"passed_over_parts", 2},
                  {"passed_over_bytes", 8},
                  {"note_count", 0},
                  {"kept_everything", false}}));

  const ToolResult clean = RunTool({"recover", "--json", out, dir_.File("again.idx")});
  EXPECT_EQ(clean.status, 0) << clean;
  const json report = json::parse(clean.out);
  EXPECT_EQ(report["passed_over"], json::array());
  EXPECT_EQ(report["kept_everything"], true);
}

// An empty line, which the writers leave themselves, holds nothing to keep:
// a note, as in check, and exit 0.
TEST_F(RecoverTest, RecoverTakesAnEmptyLineForANote) {
  const std::string file = dir_.File("notes.idx");
  const std::string out = dir_.File("fixed.idx");
  WriteFile(file, RecordBytes("a", "1") + "\n" + RecordBytes("b", "2"));
  EXPECT_TOOL_RESULT(RunTool({"recover", file, out}), 0,
                     file +
                         ": line 3, offset 8: passed over empty-line (note): empty line, which "
                         "every reader passes over\n" +
                         file + ": kept 2 records in " + out +
                         "; passed over 0 parts (0 bytes), 1 note\n",
                     IsEmpty());
}

// Unlike dump, recover keeps a record whose key line the walk drops with
// the key line before it.
TEST_F(RecoverTest, RecoverKeepsRecordsThatTheWalkDrops) {
  const std::string file = dir_.File("damaged.idx");
  const std::string out = dir_.File("fixed.idx");
  WriteFile(file, "-a\r\n-b\r\n+2\r\n");
  ASSERT_EQ(RunTool({"recover", file, out}).status, 1);
  EXPECT_EQ(ReadFile(out), RecordBytes("b", "2"));
}

// Lines longer than the reading buffer (a megabyte) are taken whole: a
// long value and a long key are kept, and a long line cut by zero bytes is
// passed over in its parts.
TEST_F(RecoverTest, RecoverKeepsLongRecordsWhole) {
  const std::string file = dir_.File("long.idx");
  const std::string out = dir_.File("fixed.idx");
  const std::string value(3 << 20, 'v'), key((3 << 20) + 5, 'k');
  WriteFile(file, RecordBytes("a", value) + RecordBytes(key, "2") + "+" +
                      std::string(2 << 20, 'x') + std::string(3, '\0') + "-c\r\n+3\r\n");
  const ToolResult result = RunTool({"recover", file, out});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.out, HasSubstr("passed over torn-line: torn value line, cut short by zero"));
  EXPECT_THAT(result.out, HasSubstr("kept 3 records"));
  EXPECT_EQ(ReadFile(out), RecordBytes("a", value) + RecordBytes(key, "2") + RecordBytes("c", "3"));
}

// OUT is replaced as a whole and keeps its permissions and, where the
// system permits (run as root), its owner and group; nothing else is left
// in its folder.
TEST_F(RecoverTest, RecoverReplacesAnExistingOut) {
  const std::string file = dir_.File("source.idx");
  const std::string out = dir_.File("out.idx");
  WriteFile(file, RecordBytes("new", "1"));
  WriteFile(out, RecordBytes("old", "0") + RecordBytes("older", "0"));
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  if (root) {
    ASSERT_EQ(::chown(out.c_str(), user, group), 0);
  }
  EXPECT_TOOL_RESULT(RunTool({"recover", "--no-sync", file, out}), 0,
                     file + ": kept 1 record in " + out + "; passed over 0 parts (0 bytes)\n",
                     IsEmpty());
  EXPECT_EQ(ReadFile(out), RecordBytes("new", "1"));
  struct stat info;
  ASSERT_EQ(::stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, user);
  EXPECT_EQ(info.st_gid, group);
  EXPECT_EQ(FolderEntries(dir_.path()), (std::vector<std::string>{"out.idx", "source.idx"}));
}

// OUT's set-user-ID and set-group-ID bits are not given to the new file;
// its other permission bits are.
TEST_F(RecoverTest, RecoverClearsTheSetIdBitsOfOut) {
  const std::string file = dir_.File("source.idx");
  const std::string out = dir_.File("out.idx");
  WriteFile(file, RecordBytes("new", "1"));
  for (const auto& [before, after] :
       {std::pair<mode_t, mode_t>{06755, 0755}, {02640, 0640}, {04600, 0600}, {01644, 01644}}) {
    WriteFile(out, "");
    ASSERT_EQ(::chmod(out.c_str(), before), 0);
    ASSERT_EQ(RunTool({"recover", "--no-sync", file, out}).status, 0);
    struct stat info;
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, after) << std::oct << before;
  }
}

// A name near the longest a folder takes still gets its file beside it.
TEST_F(RecoverTest, RecoverTakesOutNamesUpToTheLongest) {
  const std::string file = dir_.File("source.idx");
  WriteFile(file, RecordBytes("a", "1"));
  for (const size_t length : {241, 248, 255}) {
    const std::string name(length, 'o');
    EXPECT_EQ(RunTool({"recover", "--no-sync", file, dir_.File(name)}).status, 0) << length;
    EXPECT_EQ(ReadFile(dir_.File(name)), RecordBytes("a", "1")) << length;
    EXPECT_EQ(FolderEntries(dir_.path()), (std::vector<std::string>{name, "source.idx"}));
    ::unlink(dir_.File(name).c_str());
  }
}

// A failure while the new file is written names OUT: the file beside it is
// gone by the time the message is read.
TEST_F(RecoverTest, AFailedWriteNamesOut) {
  const std::string file = dir_.File("source.idx");
  const std::string out = dir_.File("out.idx");
  std::string records;
  for (int i = 0; i < 300; ++i) records += RecordBytes("key" + std::to_string(i), "value");
  WriteFile(file, records);
  ToolRun run;
  run.fileSizeLimit = 1024;
  const ToolResult result = RunTool({"recover", file, out}, run);
  EXPECT_TOOL_RESULT(result, 3, "",
                     HasSubstr("tqindex: " + out + ": cannot write: File too large"));
  EXPECT_THAT(result.err, Not(HasSubstr(".tqindex-")));
  EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{"source.idx"});
}

TEST_F(RecoverTest, RecoverRefusesToWriteOverItsInput) {
  const std::string file = dir_.File("source.idx");
  WriteFile(file, RecordBytes("a", "1"));
  ASSERT_EQ(::link(file.c_str(), dir_.File("alias.idx").c_str()), 0);
  for (const std::string& out : {file, dir_.File("alias.idx")}) {
    EXPECT_TOOL_RESULT(RunTool({"recover", file, out}), 2, "",
                       HasSubstr("tqindex: OUT: is FILE itself"));
  }
  EXPECT_EQ(ReadFile(file), RecordBytes("a", "1"));
}

TEST_F(RecoverTest, RecoverRefusesALinkAsOut) {
  const std::string file = dir_.File("source.idx");
  const std::string target = dir_.File("target.idx");
  const std::string link = dir_.File("link.idx");
  WriteFile(file, RecordBytes("a", "1"));
  WriteFile(target, "");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TOOL_RESULT(RunTool({"recover", file, link}), 3, "",
                     HasSubstr(link + ": refused: it is a symbolic link, not a regular file"));
}

TEST_F(RecoverTest, RecoverIntoAMissingFolderExitsThreeAndLeavesNothing) {
  const std::string file = dir_.File("source.idx");
  WriteFile(file, RecordBytes("a", "1"));
  const std::string out = dir_.File("no/such/out.idx");
  EXPECT_TOOL_RESULT(RunTool({"recover", file, out}), 3, "",
                     HasSubstr(out + ": cannot make a new file beside it: No such file"));
}

}  // namespace
}  // namespace tqtest
