#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ToolError.h"

namespace tqcli {

namespace {

void AddDump(CLI::App& app, CommandLine& line) {
  CLI::App* dump = app.add_subcommand("dump", "Show every record of an index metadata file");
  dump->add_option("FILE", line.dump.file, "Index metadata file")->required();
  dump->add_flag("--json", line.dump.json,
                 "One JSON object per record: {\"key\": ..., \"value\": ...}");
  dump->add_flag("--wide", line.dump.wide,
                 "Show a value that begins with eight letters A..P as wide text: its four "
                 "header bytes in hex, then its text");
  dump->final_callback([&line] { line.command = Command::kDump; });
}

void AddGet(CLI::App& app, CommandLine& line) {
  CLI::App* get = app.add_subcommand("get", "Print the value of the first record with KEY");
  get->add_option("FILE", line.get.file, "Index metadata file")->required();
  get->add_option("KEY", line.get.key, "Key to look up")->required();
  get->final_callback([&line] { line.command = Command::kGet; });
}

void AddPut(CLI::App& app, CommandLine& line) {
  CLI::App* put =
      app.add_subcommand("put", "Append a record to an index metadata file (made when missing)");
  put->add_option("FILE", line.put.file, "Index metadata file")->required();
  put->add_option("KEY", line.put.key, "Key of the record")->required();
  put->add_option("VALUE", line.put.value, "Value of the record")->required();
  CLI::Option* wide =
      put->add_option("--wide", line.put.wideHeader,
                      "Store VALUE (UTF-8) as wide text with this header: eight hex digits, the "
                      "header's four bytes in order");
  put->final_callback([&line, wide] {
    line.command = Command::kPut;
    line.put.wide = wide->count() > 0;
  });
}

void AddPruneList(CLI::App& app, CommandLine& line) {
  CLI::App* pruneList =
      app.add_subcommand("prune-list", "List the entries of an index pruning file");
  pruneList->add_option("DIR", line.pruneList.directory, "Folder that holds the pruning file")
      ->required();
  pruneList
      ->add_option("--app-type", line.pruneList.appType,
                   std::string("Application type: ") + tqindex::SupportedPruningAppTypes())
      ->required();
  auto cacheName = std::make_shared<std::string>();
  pruneList->add_option("--cache", *cacheName, "Cache type: snap or tape")
      ->required()
      ->check(CLI::IsMember({"snap", "tape"}));
  pruneList->add_flag("--json", line.pruneList.json, "One JSON document");
  pruneList->final_callback([&line, cacheName] {
    line.command = Command::kPruneList;
    line.pruneList.cacheType = *cacheName == "snap" ? TCacheTypeSnap : TCacheTypeTape;
  });
}

void AddDemo(CLI::App& app, CommandLine& line) {
  CLI::App* demo =
      app.add_subcommand("demo", "Write, dump, query and list sample files in a temporary folder");
  demo->final_callback([&line] { line.command = Command::kDemo; });
}

// CLI11 reports a word that names no subcommand as a missing subcommand;
// naming the word says more.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error) {
  const std::vector<std::string> unparsed = app.remaining();
  if (app.get_subcommands().empty() && !unparsed.empty()) {
    std::string known;
    for (const CLI::App* subcommand : app.get_subcommands({})) {
      known += known.empty() ? "" : ", ";
      known += subcommand->get_name();
    }
    return unparsed.front() + ": unknown subcommand (known: " + known + ")";
  }
  return error.what();
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& line) {
  CLI::App app("Inspect, query and write index metadata files and list index pruning files.",
               "tqindex");
  app.require_subcommand(1);
  app.fallthrough();  // -v may follow the subcommand too
  app.add_flag("-v,--verbose", line.verbose, "Show the library's debug log lines on stderr");
  AddDump(app, line);
  AddGet(app, line);
  AddPut(app, line);
  AddPruneList(app, line);
  AddDemo(app, line);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    ReportError(UsageMessage(app, error) + " (see tqindex --help)");
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace tqcli
