// Hostile file names and arguments: whatever a name holds, each message and
// each report names it in its escaped form, so that no name can end a line
// early (and forge a line of its own) or drive the terminal.
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "ToolTest.h"

namespace tqtest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct HostileName {
  const char* what;
  std::string bytes;
  std::string shown;  // as every message shows it
  bool utf8;          // whether JSON input can carry it
};

const HostileName kNames[] = {
    {"escape sequence", "evil\x1b[31m.idx", "evil\\x1b[31m.idx", true},
    {"forged verdict", "x\nfake.idx: 2 lines, 1 record, 8 bytes: clean",
     "x\\nfake.idx: 2 lines, 1 record, 8 bytes: clean", true},
    {"carriage return and backslash", "a\\b\rc", "a\\\\b\\rc", true},
    {"C1 control and DEL",
     "c\xc2\x9b"
     "2J\x7f",
     "c\\xc2\\x9b2J\\x7f", true},
    {"right-to-left override and zero-width space", "\xe2\x80\xaexdi.\xe2\x80\x8bidx",
     "\\u{202e}xdi.\\u{200b}idx", true},
    {"byte that starts no UTF-8", "n\xff", "n\\xff", false},
};

// Whether `c`, a code point of two or three bytes, is one the escaping rule
// writes as an escape.
bool IsEscapedCharacter(unsigned c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

// Nothing that the escaping rule escapes stands in `text`: no control byte
// but the line feeds that end its lines, and only valid UTF-8 without C1
// controls or the characters that hide or reorder text.
::testing::AssertionResult HoldsNothingRaw(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = 0; at < text.size();) {
    const unsigned char lead = bytes[at];
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\n') || lead == 0x7F)
        return ::testing::AssertionFailure() << "control byte at " << at;
      ++at;
      continue;
    }
    const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (length == 0 || at + length > text.size())
      return ::testing::AssertionFailure() << "not UTF-8 at " << at;
    unsigned codePoint = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
      if ((bytes[at + i] & 0xC0) != 0x80)
        return ::testing::AssertionFailure() << "not UTF-8 at " << at;
      codePoint = codePoint << 6 | (bytes[at + i] & 0x3F);
    }
    if (IsEscapedCharacter(codePoint))
      return ::testing::AssertionFailure() << "U+" << std::hex << codePoint << " at " << at;
    at += length;
  }
  return ::testing::AssertionSuccess();
}

size_t LinesIn(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// A JSON input line with a member named `member`, which load refuses.
std::string JsonLineWithMember(const std::string& member) {
  return nlohmann::json{{"key", "k"}, {"value", "v"}, {member, 1}}.dump() + "\n";
}

// One run that names the hostile name: its arguments and exit status, its
// standard input, and what the file of that name holds, if there is one.
struct NamingRun {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::optional<std::string> input = std::nullopt;
  std::optional<std::string> fileAtName = std::nullopt;
};

class HostileNameTest : public ToolTest {
 protected:
  void SetUp() override {
    good_ = dir_.File("good.idx");
    WriteFile(good_, RecordBytes("k", "v"));
  }

  // Runs whose message names `name`, a file beside good.idx at `path`, or
  // an argument.
  std::vector<NamingRun> RunsNaming(const HostileName& name, const std::string& path) const {
    const std::string& h = name.bytes;
    const std::string folder = dir_.path();
    std::vector<NamingRun> runs = {
        {"check of a missing file", {"check", path}, 3},
        {"dump of a missing file", {"dump", path}, 3},
        {"get from a missing file", {"get", path, "k"}, 3},
        {"recover of a missing file", {"recover", path, dir_.File("out.idx")}, 3},
        {"prune-list of a missing folder",
         {"prune-list", path, "--app-type", "61", "--cache", "snap"},
         3},
        {"load of a bad named input", {"load", dir_.File("new.idx"), path}, 2, {}, "no tab\n"},
        {"unknown subcommand", {h}, 2},
        {"help of an unknown subcommand", {"help", h}, 2},
        {"unknown option before the subcommand", {"--x" + h, "dump", good_}, 2},
        {"unknown option", {"dump", good_, "--x" + h}, 2},
        {"unexpected argument", {"dump", good_, h}, 2},
        {"value given to a flag", {"dump", "--json=" + h, good_}, 2},
        {"wide-text header", {"put", good_, "k", "v", "--wide", h}, 2},
        {"application type", {"prune-list", folder, "--app-type", h, "--cache", "snap"}, 2},
        {"cache type", {"prune-list", folder, "--app-type", "61", "--cache", h}, 2},
        {"load format", {"load", good_, "--format", h}, 2},
    };
    if (name.utf8)
      runs.push_back(
          {"JSON member name", {"load", dir_.File("new.idx")}, 2, JsonLineWithMember(h)});
    return runs;
  }

  std::string good_;
};

TEST_F(HostileNameTest, EveryMessageShowsTheNameEscapedOnOneLine) {
  for (const HostileName& name : kNames) {
    const std::string path = dir_.File(name.bytes);
    for (const NamingRun& run : RunsNaming(name, path)) {
      SCOPED_TRACE(std::string(name.what) + ", " + run.what);
      if (run.fileAtName) WriteFile(path, *run.fileAtName);
      ToolRun how;
      how.input = run.input;
      const ToolResult result = RunTool(run.args, how);
      ::unlink(path.c_str());
      EXPECT_EQ(result.status, run.status) << result;
      EXPECT_THAT(result.err, HasSubstr(name.shown)) << result;
      EXPECT_EQ(LinesIn(result.err), 1u) << result;
      EXPECT_TRUE(HoldsNothingRaw(result.err)) << result;
    }
  }
}

// The reports on standard output name FILE and OUT as the messages do: a
// clean check is one line, and no name can add a "clean" line of its own.
TEST_F(HostileNameTest, ReportsShowTheNameEscaped) {
  ToolRun inFolder;
  inFolder.folder = dir_.path();
  for (const HostileName& name : kNames) {
    SCOPED_TRACE(name.what);
    const std::string& file = name.bytes;
    WriteFile(dir_.File(file), RecordBytes("k", "v"));
    const ToolResult clean = RunTool({"check", file}, inFolder);
    EXPECT_EQ(clean.status, 0) << clean;
    EXPECT_EQ(clean.out, name.shown + ": 2 lines, 1 record, 8 bytes: clean\n") << clean;

    WriteFile(dir_.File(file), RecordBytes("k", "v") + "+cut\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"check", file},
                                                 {"recover", file, "out.idx"},
                                                 {"recover", "good.idx", file}}) {
      const ToolResult report = RunTool(args, inFolder);
      EXPECT_THAT(report.out, HasSubstr(name.shown)) << report;
      EXPECT_TRUE(HoldsNothingRaw(report.out)) << report;
      EXPECT_TRUE(HoldsNothingRaw(report.err)) << report;
    }
    ::unlink(dir_.File(file).c_str());
  }
}

}  // namespace
}  // namespace tqtest
