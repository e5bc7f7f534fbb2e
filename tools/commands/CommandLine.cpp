#include "commands/CommandLine.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "TqIndexRules.h"
#include "commands/Suggestion.h"
#include "commands/Version.h"
#include "output/Escaping.h"
#include "output/ToolError.h"

namespace tqcli {

namespace {

const char kDescription[] =
    "Inspect, check, repair, query and write index metadata files, and list index pruning "
    "files.";

const char kFooter[] =
    "Exit status: 0 success; 1 no record with the key, nothing to list, check found "
    "problems, or recover passed parts over; 2 bad usage or input (nothing written); 3 a "
    "file refused or an I/O failure; 4 the file is damaged: reading stopped before its end, or "
    "a line read is not as written.\n"
    "Run 'tqindex help COMMAND' for the options of one subcommand; see also tqindex(1).";

// A count of at least 1 that fits 64 bits, as decimal digits; empty when
// `text` is one, else why not, its range in whole numbers.
std::string WhyNotAPositiveCount(const std::string& text) {
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  errno = 0;
  const unsigned long long value = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (digits && errno != ERANGE && value >= 1) return {};
  return "\"" + Escaped(text) + "\" is not a whole number from 1 to " + std::to_string(UINT64_MAX);
}

// One subcommand: its CLI11 app, what it runs, and the arguments it needs.
struct Subcommand {
  CLI::App* app;
  std::optional<Command> command;  // none for help
  std::vector<CLI::Option*> required;
  std::vector<CLI::Option*> namedFiles;  // where "-" is no name for standard input
};

class Parser {
 public:
  explicit Parser(CommandLine& line);
  std::optional<int> Parse(int argc, char** argv, std::ostream& out);

 private:
  Subcommand& Add(const char* name, const char* description, std::optional<Command> command);
  CLI::Option* Required(Subcommand& subcommand, CLI::Option* option);
  CLI::Option* NamedFile(Subcommand& subcommand, CLI::Option* option);
  void AddDump();
  void AddGet();
  void AddPut();
  void AddLoad();
  void AddCheck();
  void AddRecover();
  void AddPruneList();

  const Subcommand& Selected() const;
  const Subcommand* Find(const std::string& name) const;
  std::vector<std::string> Names() const;
  std::string Known() const;
  [[noreturn]] void UnknownSubcommand(const std::string& subject, const std::string& word) const;
  void RefuseExtras(const Subcommand& subcommand) const;
  void RequireArguments(const Subcommand& subcommand) const;
  void RefuseStandardInputName(const Subcommand& subcommand) const;
  std::vector<std::string> WithOptionsAfterSubcommand(int argc, char** argv) const;
  std::vector<std::string> MovedAfter(const std::vector<std::string>& words, size_t named,
                                      const Subcommand& subcommand) const;
  void RefuseMissingValue(int argc, char** argv) const;
  bool ParseWords(int argc, char** argv, std::ostream& out);
  [[noreturn]] void RefuseWithoutSubcommand() const;
  void ShowHelp(std::ostream& out) const;
  void Finish(const Subcommand& subcommand);

  CommandLine& line_;
  CLI::App app_;
  std::deque<Subcommand> subcommands_;  // Add hands out references into it
  bool verbose_ = false;
  bool quiet_ = false;
  bool version_ = false;
  std::string helpTopic_;
  std::string loadFormat_;
  bool noSync_ = false;
  CLI::Option* putWide_ = nullptr;
};

std::string HelpHint(const std::string& subcommand) {
  return "(see tqindex help" + (subcommand.empty() ? "" : " " + subcommand) + ")";
}

// A usage error of the command line as a whole, or of the subcommand that
// CLI11 was parsing.
[[noreturn]] void FailCommandLine(const std::string& message) {
  throw ToolError(kExitUsage, message);
}

// CLI11's own message, which may quote a word of the command line.
[[noreturn]] void FailCommandLineWith(const CLI::Error& error) {
  FailCommandLine(Escaped(error.what()));
}

bool LooksLikeOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// The names by which `app` takes options: "-q", "--quiet", ...
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

// An option of `app` whose value is the word after it.
bool TakesNextWord(const CLI::App& app, const std::string& word) {
  const CLI::Option* option = app.get_option_no_throw(word);
  return option != nullptr && option->get_expected_min() > 0;
}

Parser::Parser(CommandLine& line) : line_(line), app_(kDescription, "tqindex") {
  app_.footer(kFooter);
  app_.allow_extras();
  app_.fallthrough();  // -v and -q may follow the subcommand too
  app_.require_subcommand(0, 1);
  app_.add_flag("-v,--verbose", verbose_, "Show the library's debug log lines on standard error");
  app_.add_flag("-q,--quiet", quiet_,
                "Show no log lines of the library, no progress line and no summary");
  app_.add_flag("--version", version_, "Show the tool's version and the library's");
  AddDump();
  AddGet();
  AddPut();
  AddLoad();
  AddCheck();
  AddRecover();
  AddPruneList();
  Add("demo", "Write, dump, query and list sample files in a temporary folder", Command::kDemo);
  Subcommand& help = Add("help", "Show the help of tqindex or of one subcommand", std::nullopt);
  help.app->add_option("COMMAND", helpTopic_, "The subcommand");
  // Arguments are named by their own names in the usage lines, not "TEXT".
  for (const Subcommand& subcommand : subcommands_)
    for (CLI::Option* option : subcommand.app->get_options())
      if (option->get_positional()) option->type_name("");
}

Subcommand& Parser::Add(const char* name, const char* description, std::optional<Command> command) {
  CLI::App* app = app_.add_subcommand(name, description);
  app->allow_extras();
  subcommands_.push_back(Subcommand{app, command, {}, {}});
  return subcommands_.back();
}

// Marked required for the usage line's sake; the message when one is missing
// is the tool's own (RequireArguments).
CLI::Option* Parser::Required(Subcommand& subcommand, CLI::Option* option) {
  subcommand.required.push_back(option);
  return option->required();
}

// A file or folder that the subcommand opens by name: "-" there would make
// or look for a file called "-", never what the user meant.
CLI::Option* Parser::NamedFile(Subcommand& subcommand, CLI::Option* option) {
  subcommand.namedFiles.push_back(option);
  return option;
}

void Parser::AddDump() {
  Subcommand& dump = Add("dump", "Show every record of an index metadata file", Command::kDump);
  Required(dump, dump.app->add_option("FILE", line_.dump.file,
                                      "Index metadata file, or - for standard input"));
  dump.app->add_flag("--json", line_.dump.json,
                     "One JSON object per record, lossless: {\"key\": ..., \"value\": ...}");
  dump.app->add_flag("--wide", line_.dump.wide,
                     "Show a wide-text value as its four header bytes in hex and its text");
  dump.app->add_flag("--raw", line_.dump.raw,
                     "Write keys and values as their exact bytes, unescaped");
}

void Parser::AddGet() {
  Subcommand& get = Add("get", "Print the value of the first record with KEY", Command::kGet);
  Required(get, NamedFile(get, get.app->add_option("FILE", line_.get.file, "Index metadata file")));
  Required(get, get.app->add_option("KEY", line_.get.key, "Key to look up"));
  get.app->add_flag("--raw", line_.get.raw, "Write the value as its exact bytes, unescaped");
}

void Parser::AddPut() {
  Subcommand& put =
      Add("put", "Append a record to an index metadata file (made when missing)", Command::kPut);
  Required(put, NamedFile(put, put.app->add_option("FILE", line_.put.file, "Index metadata file")));
  Required(put, put.app->add_option("KEY", line_.put.key, "Key of the record"));
  Required(put, put.app->add_option("VALUE", line_.put.value, "Value of the record"));
  putWide_ = put.app
                 ->add_option("--wide", line_.put.wideHeader,
                              "Store VALUE (UTF-8) as wide text with this header: eight hex "
                              "digits, the header's four "
                              "bytes in order")
                 ->type_name("HEADER");
  put.app->add_flag("--no-sync", noSync_, "Do not wait until the record is on disk");
  put.app->add_flag("--duplicate", line_.put.duplicate,
                    "Append the record even when the key is in FILE already (readers keep "
                    "finding the first)");
}

void Parser::AddLoad() {
  Subcommand& load =
      Add("load", "Append the records of a dump (plain or --json) to an index metadata file",
          Command::kLoad);
  Required(load, NamedFile(load, load.app->add_option("FILE", line_.load.file,
                                                      "Index metadata file (made when missing)")));
  load.app->add_option("INPUT", line_.load.input, "The dump to read; - or none for standard input");
  load.app
      ->add_option("--format", loadFormat_,
                   "auto (the default: plain when the first line holds a TAB, else JSON as dump "
                   "--json writes it), plain or json")
      ->type_name("FORMAT");
  load.app->add_flag("--no-sync", noSync_, "Do not wait until the records are on disk");
  load.app->add_flag("--no-duplicates", line_.load.noDuplicates,
                     "Refuse the input when a key of it is in FILE already");
}

void Parser::AddCheck() {
  Subcommand& check =
      Add("check", "Report every damaged place of an index metadata file", Command::kCheck);
  Required(check, check.app->add_option("FILE", line_.check.file,
                                        "Index metadata file, or - for standard input"));
  check.app->add_flag("--json", line_.check.json,
                      "One JSON document, its problems written as found");
  check.app->add_flag("--strict", line_.check.strict,
                      "Exit 1 for notes too (empty lines, repeated keys)");
  check.app->add_option("--max-problems", line_.check.mostProblems, "Stop after N problems")
      ->check(CLI::Validator(WhyNotAPositiveCount, "N"));
}

void Parser::AddRecover() {
  Subcommand& recover =
      Add("recover", "Write every whole record of a damaged index metadata file to a new one",
          Command::kRecover);
  Required(recover, NamedFile(recover, recover.app->add_option("FILE", line_.recover.file,
                                                               "The damaged file (only read)")));
  Required(recover,
           NamedFile(recover, recover.app->add_option("OUT", line_.recover.out,
                                                      "The file to write (replaced as a whole)")));
  recover.app->add_flag("--json", line_.recover.json, "The report as one JSON document");
  recover.app->add_flag("--no-sync", noSync_, "Do not wait until OUT is on disk");
}

void Parser::AddPruneList() {
  Subcommand& list =
      Add("prune-list", "List the entries of an index pruning file", Command::kPruneList);
  Required(list, NamedFile(list, list.app->add_option("DIR", line_.pruneList.directory,
                                                      "Folder that holds the pruning file")));
  Required(list,
           list.app
               ->add_option("--app-type", line_.pruneList.appType,
                            std::string("Application type: ") + tqindex::SupportedPruningAppTypes())
               ->type_name("N"));
  Required(list, list.app->add_option("--cache", line_.pruneList.cache, "Cache type: snap or tape")
                     ->type_name("snap|tape"));
  list.app->add_flag("--json", line_.pruneList.json,
                     "One JSON object a line for each entry, lossless");
  list.app->add_flag("--raw", line_.pruneList.raw, "Write object names as their exact bytes");
  list.app->add_flag("--strict", line_.pruneList.strict,
                     "Exit 1 when an id is not plain decimal digits or does not fit");
}

const Subcommand& Parser::Selected() const {
  const CLI::App* selected = app_.get_subcommands().front();
  for (const Subcommand& subcommand : subcommands_)
    if (subcommand.app == selected) return subcommand;
  return subcommands_.front();
}

const Subcommand* Parser::Find(const std::string& name) const {
  for (const Subcommand& subcommand : subcommands_)
    if (subcommand.app->get_name() == name) return &subcommand;
  return nullptr;
}

std::vector<std::string> Parser::Names() const {
  std::vector<std::string> names;
  for (const Subcommand& subcommand : subcommands_) names.push_back(subcommand.app->get_name());
  return names;
}

std::string Parser::Known() const {
  std::string known;
  for (const std::string& name : Names()) known += (known.empty() ? "" : ", ") + name;
  return "(known: " + known + ")";
}

void Parser::UnknownSubcommand(const std::string& subject, const std::string& word) const {
  const std::string near = Suggest(word, Names());
  FailUsage(subject, "unknown subcommand" + (near.empty() ? "" : "; did you mean " + near + "?") +
                         " " + Known());
}

// CLI11 leaves what it could not place: an option that no one takes, or an
// argument beyond the last.
void Parser::RefuseExtras(const Subcommand& subcommand) const {
  // "--" ends the options: CLI11 keeps it among the extras, and what follows
  // it is an argument, whatever it looks like.
  const std::vector<std::string> extras = app_.remaining(true);
  bool afterMark = false;
  for (const std::string& word : extras) {
    if (word == "--" && !afterMark) {
      afterMark = true;
      continue;
    }
    const std::string& name = subcommand.app->get_name();
    if (afterMark || !LooksLikeOption(word))
      FailUsage(name, "unexpected argument \"" + Escaped(word) + "\" " + HelpHint(name));
    std::vector<std::string> options = OptionNames(*subcommand.app);
    const std::vector<std::string> global = OptionNames(app_);
    options.insert(options.end(), global.begin(), global.end());
    const std::string option = word.substr(0, word.find('='));
    const std::string near = Suggest(option, options);
    // A known option left over came before the subcommand, without its
    // value or before a word that is no option.
    if (near == option)
      FailUsage(option, (TakesNextWord(*subcommand.app, option) ? "needs a value after it "
                                                                : "is out of place ") +
                            HelpHint(name));
    FailUsage(name, "unknown option " + Escaped(word) +
                        (near.empty() ? " " + HelpHint(name) : "; did you mean " + near + "?"));
  }
}

// CLI11 reports an option without its value in its own words; the option
// is the last word, or one followed by another option.
void Parser::RefuseMissingValue(int argc, char** argv) const {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return;
    const bool valueFollows = i + 1 < argc && !LooksLikeOption(argv[i + 1]);
    if (!LooksLikeOption(word) || valueFollows) continue;
    for (const Subcommand& subcommand : subcommands_) {
      const CLI::Option* option = subcommand.app->get_option_no_throw(word);
      if (option == nullptr || option->get_expected_min() == 0) continue;
      FailUsage(word, "needs a value " + HelpHint(subcommand.app->get_name()));
    }
  }
}

void Parser::RequireArguments(const Subcommand& subcommand) const {
  for (const CLI::Option* option : subcommand.required) {
    if (option->count() > 0) continue;
    FailUsage(subcommand.app->get_name(),
              option->get_name() + " is missing " + HelpHint(subcommand.app->get_name()));
  }
}

void Parser::RefuseStandardInputName(const Subcommand& subcommand) const {
  for (const CLI::Option* option : subcommand.namedFiles) {
    if (option->count() == 0 || option->results().front() != "-") continue;
    FailUsage(subcommand.app->get_name(), option->get_name() +
                                              " \"-\" is not standard input here; write ./- for "
                                              "a file named -");
  }
}

// Options may come before the subcommand's name: `tqindex --no-sync put ...`
// is read as `tqindex put --no-sync ...`. The words before the first word
// that names a subcommand move after it when each is an option of the
// root's (which stays) or of that subcommand (with its value); otherwise
// the words stay as they are and are refused as before.
std::vector<std::string> Parser::WithOptionsAfterSubcommand(int argc, char** argv) const {
  std::vector<std::string> words(argv + 1, argv + argc);
  for (size_t at = 0; at < words.size() && words[at] != "--"; ++at) {
    if (const Subcommand* subcommand = Find(words[at])) return MovedAfter(words, at, *subcommand);
  }
  return words;
}

std::vector<std::string> Parser::MovedAfter(const std::vector<std::string>& words, size_t named,
                                            const Subcommand& subcommand) const {
  std::vector<std::string> kept, moved;
  for (size_t at = 0; at < named; ++at) {
    const std::string& word = words[at];
    const std::string name = word.substr(0, word.find('='));
    if (app_.get_option_no_throw(name) != nullptr) {
      kept.push_back(word);
      continue;
    }
    if (!LooksLikeOption(word) || subcommand.app->get_option_no_throw(name) == nullptr)
      return words;
    moved.push_back(word);
    if (name.size() == word.size() && TakesNextWord(*subcommand.app, word)) {
      if (++at == named) return words;
      moved.push_back(words[at]);
    }
  }
  kept.push_back(words[named]);
  kept.insert(kept.end(), moved.begin(), moved.end());
  kept.insert(kept.end(), words.begin() + static_cast<std::ptrdiff_t>(named) + 1, words.end());
  return kept;
}

void Parser::Finish(const Subcommand& subcommand) {
  line_.command = *subcommand.command;
  line_.put.wide = putWide_->count() > 0;
  line_.put.sync = line_.load.sync = line_.recover.sync = !noSync_;
  if (loadFormat_.empty() || loadFormat_ == "auto")
    line_.load.format = LoadFormat::kAuto;
  else if (loadFormat_ == "plain")
    line_.load.format = LoadFormat::kPlain;
  else if (loadFormat_ == "json")
    line_.load.format = LoadFormat::kJson;
  else
    FailUsage("--format", "\"" + Escaped(loadFormat_) + "\" is none of auto, plain and json");
}

// CLI11's own help and errors; true when it asked for help, which is shown.
bool Parser::ParseWords(int argc, char** argv, std::ostream& out) {
  try {
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app_.help();
    return true;
  } catch (const CLI::CallForAllHelp&) {
    out << app_.help("", CLI::AppFormatMode::All);
    return true;
  } catch (const CLI::RequiredError& error) {
    if (!app_.get_subcommands().empty()) {
      RefuseExtras(Selected());
      RequireArguments(Selected());
    }
    FailCommandLineWith(error);
  } catch (const CLI::ArgumentMismatch& error) {
    RefuseMissingValue(argc, argv);
    FailCommandLineWith(error);
  } catch (const CLI::ParseError& error) {
    FailCommandLineWith(error);
  }
  return false;
}

// Nothing named a subcommand: the first word left over says why.
void Parser::RefuseWithoutSubcommand() const {
  const std::vector<std::string> extras = app_.remaining();
  if (extras.empty()) FailCommandLine("no subcommand given " + Known());
  if (LooksLikeOption(extras.front())) {
    const std::string near = Suggest(extras.front(), OptionNames(app_));
    FailCommandLine("unknown option " + Escaped(extras.front()) +
                    (near.empty() ? " " + HelpHint("") : "; did you mean " + near + "?"));
  }
  UnknownSubcommand(extras.front(), extras.front());
}

void Parser::ShowHelp(std::ostream& out) const {
  if (helpTopic_.empty()) {
    // The root's own help: app_.help() would show that of the selected "help".
    out << app_.get_formatter()->make_help(&app_, app_.get_name(), CLI::AppFormatMode::Normal);
    return;
  }
  const Subcommand* topic = Find(helpTopic_);
  if (topic == nullptr) UnknownSubcommand(helpTopic_, helpTopic_);
  out << topic->app->help(app_.get_name());
}

std::optional<int> Parser::Parse(int argc, char** argv, std::ostream& out) {
  std::vector<std::string> words = WithOptionsAfterSubcommand(argc, argv);
  std::vector<char*> reordered = {argv[0]};
  for (std::string& word : words) reordered.push_back(word.data());
  reordered.push_back(nullptr);
  if (ParseWords(argc, reordered.data(), out)) return kExitSuccess;
  if (version_) {
    out << VersionText();
    return kExitSuccess;
  }
  if (verbose_ && quiet_) FailUsage("-q", "cannot be used with -v");
  line_.log = verbose_ ? LibraryLog::kVerbose : quiet_ ? LibraryLog::kQuiet : LibraryLog::kErrors;
  line_.pruneList.quiet = quiet_;

  if (app_.get_subcommands().empty()) RefuseWithoutSubcommand();
  const Subcommand& subcommand = Selected();
  RefuseExtras(subcommand);
  RequireArguments(subcommand);
  RefuseStandardInputName(subcommand);
  if (!subcommand.command) {
    ShowHelp(out);
    return kExitSuccess;
  }
  Finish(subcommand);
  return std::nullopt;
}

}  // namespace

std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& line, std::ostream& out) {
  Parser parser(line);
  return parser.Parse(argc, argv, out);
}

}  // namespace tqcli
