// The README's tool session, run as it stands in an empty folder: every
// command, and every line it prints.
#include <sstream>

#include "ToolTest.h"

namespace tqtest {
namespace {

class ReadmeSessionTest : public ToolTest {};

struct Step {
  std::string command;
  std::string output;
};

// The first console block after the tool's heading: "$ " lines are
// commands, the lines after each are what it prints.
std::vector<Step> ReadmeSession() {
  std::istringstream readme(ReadFile(TQINDEX_README));
  std::vector<Step> steps;
  bool inSection = false, inSession = false;
  for (std::string line; std::getline(readme, line);) {
    if (!inSection) {
      inSection = line == "## The `tqindex` tool";
    } else if (!inSession) {
      inSession = line == "```console";
    } else if (line == "```") {
      break;
    } else if (line.rfind("$ ", 0) == 0) {
      steps.push_back(Step{line.substr(2), ""});
    } else if (!steps.empty()) {
      steps.back().output += line + "\n";
    }
  }
  return steps;
}

TEST_F(ReadmeSessionTest, TheReadmeSessionWorksInAnEmptyFolder) {
  const std::vector<Step> steps = ReadmeSession();
  ASSERT_GE(steps.size(), 20u) << "no session found in " << TQINDEX_README;
  for (const Step& step : steps) {
    const ToolResult result = RunShell(step.command, dir_.path());
    EXPECT_EQ(result.out, step.output) << "$ " << step.command;
  }
}

}  // namespace
}  // namespace tqtest
