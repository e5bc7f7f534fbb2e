// The progress line: shown on a terminal for check, recover, load and dump
// (into a pipe), with the delay before it set to nothing; never under -q,
// never before the delay, never when standard error is no terminal; and
// the command's own output the same either way.
#include "ToolTest.h"

namespace tqtest {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const char kNoDelay[] = "TQINDEX_PROGRESS_DELAY_MS=0";

class ProgressTest : public ToolTest {
 protected:
  void SetUp() override {
    WriteFile(dir_.File("in.idx"), RecordBytes("k", "v") + RecordBytes("l", "w"));
    WriteFile(dir_.File("in.txt"), "k\tv\n");
  }

  struct Case {
    const char* what;
    std::vector<std::string> args;
  };

  std::vector<Case> Cases() const {
    return {{"check", {"check", dir_.File("in.idx")}},
            {"recover", {"recover", dir_.File("in.idx"), dir_.File("out.idx")}},
            {"load", {"load", dir_.File("new.idx"), dir_.File("in.txt")}},
            {"dump", {"dump", dir_.File("in.idx")}}};
  }
};

TEST_F(ProgressTest, ShownOnATerminalAndClearedAtTheEndWithTheOutputUnchanged) {
  for (const Case& c : Cases()) {
    ::unlink(dir_.File("new.idx").c_str());
    const ToolResult plain = RunTool(c.args);
    ::unlink(dir_.File("new.idx").c_str());
    ToolRun run;
    run.errorIsTerminal = true;
    run.environment = {kNoDelay};
    const ToolResult shown = RunTool(c.args, run);
    EXPECT_EQ(shown.status, plain.status) << c.what << "\n" << shown;
    EXPECT_EQ(shown.out, plain.out) << c.what;
    const std::string size = c.what == std::string("load") ? "4 B" : "16 B";
    EXPECT_THAT(shown.err, HasSubstr(std::string("\rtqindex: ") + c.what + ": ")) << c.what;
    EXPECT_THAT(shown.err, HasSubstr(" B of " + size + " (")) << c.what;
    EXPECT_THAT(shown.err, EndsWith("\r\x1b[K")) << c.what;
  }
}

TEST_F(ProgressTest, NotShownQuietBeforeTheDelayOrWithoutATerminal) {
  struct Run {
    const char* why;
    bool terminal;
    std::vector<std::string> environment;
    std::vector<std::string> extra;
  };
  const Run runs[] = {{"-q", true, {kNoDelay}, {"-q"}},
                      {"the default delay", true, {}, {}},
                      {"no terminal", false, {kNoDelay}, {}}};
  for (const Run& r : runs) {
    for (Case c : Cases()) {
      ::unlink(dir_.File("new.idx").c_str());
      c.args.insert(c.args.end(), r.extra.begin(), r.extra.end());
      ToolRun run;
      run.errorIsTerminal = r.terminal;
      run.environment = r.environment;
      const ToolResult result = RunTool(c.args, run);
      EXPECT_THAT(result.err, IsEmpty()) << r.why << ", " << c.what << "\n" << result;
    }
  }
}

// Under -v the library's own lines go to the terminal, where a progress
// line would run into them: none is shown, and the output stays the same.
TEST_F(ProgressTest, NotShownBesideTheLibrarysLinesUnderVerbose) {
  // A torn last record, which the library ends with a debug line before
  // load appends.
  const std::string torn = dir_.File("torn.idx");
  std::vector<Case> cases = Cases();
  cases.push_back({"load", {"load", torn, dir_.File("in.txt")}});
  for (Case c : cases) {
    ::unlink(dir_.File("new.idx").c_str());
    WriteFile(torn, RecordBytes("a", "1") + "-b\r\n+cu");
    const ToolResult plain = RunTool(c.args);
    ::unlink(dir_.File("new.idx").c_str());
    WriteFile(torn, RecordBytes("a", "1") + "-b\r\n+cu");
    c.args.insert(c.args.begin(), "-v");
    ToolRun run;
    run.errorIsTerminal = true;
    run.environment = {kNoDelay};
    const ToolResult result = RunTool(c.args, run);
    EXPECT_EQ(result.status, plain.status) << c.what << "\n" << result;
    EXPECT_EQ(result.out, plain.out) << c.what;
    EXPECT_THAT(result.err, Not(HasSubstr("\rtqindex: "))) << c.what << "\n" << result;
  }
}

}  // namespace
}  // namespace tqtest
