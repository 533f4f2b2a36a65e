// What ovrascan makes of its arguments.
#include "tools/ovrascan/CommandLine.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Command = CommandLine::Command;

// Renders the arguments as a shell-like line for failure messages, wrapping each one in single
// quotes so empty or spaced arguments stay visible. For {"scan", ""} it yields ovrascan 'scan' ''.
std::string joinedArguments(const std::vector<std::string>& arguments) {
  std::string text = "ovrascan";
  for (const auto& argument : arguments) text += " '" + argument + "'";
  return text;
}

// Takes the vector by value so it can prepend the program name and hand out writable pointers into
// its own strings, building an argv shaped like the one main receives. The returned text is the
// parser's message, which the tests expect to be empty on success.
std::string parse(std::vector<std::string> arguments, CommandLine& line) {
  arguments.insert(arguments.begin(), "ovrascan");
  std::vector<char*> argv;
  // The pointers come from non-const data() and stay valid only because arguments is not resized
  // after this loop.
  for (auto& argument : arguments) argv.push_back(argument.data());
  // The null terminator follows main's argv convention, while argc below counts only the real
  // entries, program name included: {"scan", "/x"} gives argc 3.
  argv.push_back(nullptr);
  return CommandLine::parse(static_cast<int>(arguments.size()), argv.data(), line);
}

// One accepted command line and every field the parser is expected to leave in CommandLine. The
// trailing fields have defaults, so most cases list only the first eight.
struct GoodCase {
  std::vector<std::string> arguments;
  Command command;
  bool clean;
  bool detectionsOnly;
  bool quiet;
  const char* configFile;
  const char* reportFile;
  const char* path;
  bool summaryOnly = false;
  const char* jsonFile = "";
  // Help is the topic expected whenever no command-specific --help was given.
  Command helpTopic = Command::Help;
};

// Google Test finds this overload by argument-dependent lookup and uses it when a parameterised
// case fails, so the failing case shows as its command line instead of raw bytes.
void PrintTo(const GoodCase& value, std::ostream* out) { *out << joinedArguments(value.arguments); }

class CommandLineGoodTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(CommandLineGoodTest, Parses) {
  const GoodCase& expected = GetParam();
  CommandLine line;
  // Seeding quiet with the opposite of the expected value means the check below passes only if
  // parse itself writes the field, not if it keeps whatever the object already held.
  line.quiet = !expected.quiet;  // parse starts afresh
  // ASSERT stops the case here, since the field checks mean nothing once parsing has reported an
  // error.
  ASSERT_EQ(parse(expected.arguments, line), "");
  EXPECT_EQ(line.command, expected.command);
  EXPECT_EQ(line.clean, expected.clean);
  EXPECT_EQ(line.detectionsOnly, expected.detectionsOnly);
  EXPECT_EQ(line.quiet, expected.quiet);
  EXPECT_EQ(line.configFile, expected.configFile);
  EXPECT_EQ(line.reportFile, expected.reportFile);
  // path is filled only by clean-file in these cases; scan's PATH arguments go to paths, which
  // CommandLineScanPathsTest checks.
  EXPECT_EQ(line.path, expected.path);
  EXPECT_EQ(line.summaryOnly, expected.summaryOnly);
  EXPECT_EQ(line.jsonFile, expected.jsonFile);
  EXPECT_EQ(line.helpTopic, expected.helpTopic);
}

// An option's value is taken as given even when it looks like an option (./--clean, --json=--odd),
// and a repeated --config keeps the last one. --opt=value splits only at the first '=', so
// --report=r=1.xml gives r=1.xml. After scan or clean-file, --help turns the command into Help
// with that command as the topic, while clean-file takes --clean as its PATH.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineGoodTest,
    ::testing::Values(GoodCase{{"--help"}, Command::Help, false, false, false, "", "", ""},
                      GoodCase{{"-h"}, Command::Help, false, false, false, "", "", ""},
                      GoodCase{{"help"}, Command::Help, false, false, false, "", "", ""},
                      GoodCase{{"version"}, Command::Version, false, false, false, "", "", ""},
                      GoodCase{{"scan"}, Command::Scan, false, false, false, "", "", ""},
                      GoodCase{{"scan", "--clean", "--quiet"}, Command::Scan, true, false, true, "", "", ""},
                      GoodCase{{"scan", "--config", "c.xml", "--report", "r.xml", "--detections-only"},
                               Command::Scan, false, true, false, "c.xml", "r.xml", ""},
                      GoodCase{{"scan", "--report", "./--clean"}, Command::Scan, false, false, false, "",
                               "./--clean", ""},
                      GoodCase{{"scan", "--config", "a.xml", "--config", "b.xml"}, Command::Scan, false, false,
                               false, "b.xml", "", ""},
                      GoodCase{{"clean-file", "/tmp/x"}, Command::CleanFile, false, false, false, "", "", "/tmp/x"},
                      GoodCase{{"clean-file", "--clean"}, Command::CleanFile, false, false, false, "", "",
                               "--clean"},
                      GoodCase{{"--version"}, Command::Version, false, false, false, "", "", ""},
                      GoodCase{{"scan", "--help"}, Command::Help, false, false, false, "", "", "", false, "",
                               Command::Scan},
                      GoodCase{{"clean-file", "--help"}, Command::Help, false, false, false, "", "", "", false, "",
                               Command::CleanFile},
                      GoodCase{{"clean-file", "./--help"}, Command::CleanFile, false, false, false, "", "",
                               "./--help"},
                      GoodCase{{"scan", "--config=c.xml", "--report=r=1.xml", "--json", "j.json"}, Command::Scan,
                               false, false, false, "c.xml", "r=1.xml", "", false, "j.json"},
                      GoodCase{{"scan", "--json=--odd", "--detections-only", "--summary-only"}, Command::Scan, false,
                               true, false, "", "", "", true, "--odd"}));

// An argument list the parser must reject, with the exact message it must return.
struct BadCase {
  std::vector<std::string> arguments;
  const char* message;
};

void PrintTo(const BadCase& value, std::ostream* out) { *out << joinedArguments(value.arguments); }

class CommandLineBadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(CommandLineBadTest, SaysWhatIsWrong) {
  CommandLine line;
  // The message is compared as whole text, so any rewording of a parser message has to be mirrored
  // in these cases.
  EXPECT_EQ(parse(GetParam().arguments, line), GetParam().message);
}

// Misspelt commands and arguments are echoed back in quotes. Flags reject '=value', and file
// options need a non-empty name that is not another option (--report --quiet). Walk options need a
// PATH, and the size takes digits with an optional K, M or G but rejects 0, a T suffix and values
// too large to hold. --lines must lie in 1 to 1000000, counts in 0 to 4294967295, and --activate
// is taken only once and only before the command.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineBadTest,
    ::testing::Values(BadCase{{}, "no command given"}, BadCase{{"scna"}, "unknown command 'scna'"},
                      BadCase{{"--verison"}, "unknown command '--verison'"},
                      BadCase{{"--version", "now"}, "version takes no arguments"},
                      BadCase{{"scan", "--no-cache=yes"}, "option --no-cache takes no value"},
                      BadCase{{"scan", "--help=all"}, "unknown argument '--help=all' for scan"},
                      BadCase{{"scan", "--clean=yes"}, "option --clean takes no value"},
                      BadCase{{"scan", "--report="}, "option --report needs a file name"},
                      BadCase{{"scan", "--json"}, "option --json needs a file name"},
                      BadCase{{"scan", "--report", "a.xml", "--json=a.xml"}, "--report and --json name the same file"},
                      BadCase{{"clean-file", "--help", "x"}, "clean-file needs exactly one PATH"},
                      BadCase{{"help", "scan"}, "help takes no arguments"},
                      BadCase{{"version", "-v"}, "version takes no arguments"},
                      BadCase{{"scan", "--cleaned"}, "unknown argument '--cleaned' for scan"},
                      BadCase{{"scan", ""}, "scan needs a non-empty PATH"},
                      BadCase{{"scan", "--processes"},
                              "--processes, --exclude, --one-file-system and --max-filesize go with PATH arguments"},
                      BadCase{{"scan", "--exclude", "*.log"},
                              "--processes, --exclude, --one-file-system and --max-filesize go with PATH arguments"},
                      BadCase{{"scan", "/x", "--exclude"}, "option --exclude needs a pattern"},
                      BadCase{{"scan", "/x", "--one-file-system=1"}, "option --one-file-system takes no value"},
                      BadCase{{"scan", "/x", "--max-filesize", "0"},
                              "option --max-filesize needs a size above 0 (digits, optionally followed by K, M or G)"},
                      BadCase{{"scan", "/x", "--max-filesize=12T"},
                              "option --max-filesize needs a size above 0 (digits, optionally followed by K, M or G)"},
                      BadCase{{"scan", "/x", "--max-filesize", "99999999999999999G"},
                              "option --max-filesize needs a size above 0 (digits, optionally followed by K, M or G)"},
                      BadCase{{"scan", "--config"}, "option --config needs a file name"},
                      BadCase{{"scan", "--config", ""}, "option --config needs a file name"},
                      BadCase{{"scan", "--report"}, "option --report needs a file name"},
                      BadCase{{"scan", "--report", "--quiet"}, "option --report needs a file name"},
                      BadCase{{"scan", "--detections-only"}, "--detections-only needs --report FILE or --json FILE"},
                      BadCase{{"clean-file"}, "clean-file needs exactly one PATH"},
                      BadCase{{"clean-file", ""}, "clean-file needs exactly one PATH"},
                      BadCase{{"clean-file", "a", "b"}, "clean-file needs exactly one PATH"},
                      BadCase{{"session-count", "set"}, "session-count set needs a count from 0 to 4294967295"},
                      BadCase{{"session-count", "set", "-1"}, "session-count set needs a count from 0 to 4294967295"},
                      BadCase{{"session-count", "set", "4294967296"},
                              "session-count set needs a count from 0 to 4294967295"},
                      BadCase{{"session-count", "set", "--persist"},
                              "session-count set needs a count from 0 to 4294967295"},
                      BadCase{{"session-count", "set", "1", "2"}, "unknown argument '2' for session-count set"},
                      BadCase{{"session-count", "increment", "--persist", "--persist"},
                              "unknown argument '--persist' for session-count increment"},
                      BadCase{{"session-count", "--persist"}, "unknown argument '--persist' for session-count"},
                      BadCase{{"session-count", "reset"}, "unknown argument 'reset' for session-count"},
                      BadCase{{"log-settings", "x"}, "unknown argument 'x' for log-settings"},
                      BadCase{{"log-settings", "set", "Severity"},
                              "log-settings set needs a KEY and a VALUE from 0 to 4294967295"},
                      BadCase{{"log-settings", "set", "Severity", "-1"},
                              "log-settings set needs a KEY and a VALUE from 0 to 4294967295"},
                      BadCase{{"log-settings", "set", "Severity", "1", "--global", "--global"},
                              "unknown argument '--global' for log-settings set"},
                      BadCase{{"log", "--tail"}, "unknown argument '--tail' for log"},
                      BadCase{{"log", "--lines"}, "--lines needs a number from 1 to 1000000"},
                      BadCase{{"log", "--lines", "0"}, "--lines needs a number from 1 to 1000000"},
                      BadCase{{"log", "--lines=-3"}, "--lines needs a number from 1 to 1000000"},
                      BadCase{{"log", "--lines", "1000001"}, "--lines needs a number from 1 to 1000000"},
                      BadCase{{"log", "--lines", "99999999999999999999"}, "--lines needs a number from 1 to 1000000"},
                      BadCase{{"collect", "--upload=yes"}, "option --upload takes no value"},
                      BadCase{{"collect", "--tool"}, "option --tool needs a file name"},
                      BadCase{{"collect", "--save-archive", "--upload"}, "option --save-archive needs a file name"},
                      BadCase{{"collect", "--clean"}, "unknown argument '--clean' for collect"},
                      BadCase{{"register", "now"}, "register takes no arguments"},
                      BadCase{{"unregister", "--all"}, "unregister takes no arguments"},
                      BadCase{{"--activate"}, "no command given"},
                      BadCase{{"scan", "--activate"}, "unknown argument '--activate' for scan"},
                      BadCase{{"--activate", "--activate", "scan"}, "unknown command '--activate'"}));

// One CommandLine is reused across three parses, so the check after the second parse shows that
// activate set by the first does not carry over.
TEST(CommandLineActivationTest, ActivateComesBeforeAnyCommand) {
  CommandLine line;
  ASSERT_EQ(parse({"--activate", "scan", "--quiet"}, line), "");
  EXPECT_TRUE(line.activate);
  EXPECT_EQ(line.command, Command::Scan);
  EXPECT_TRUE(line.quiet);
  ASSERT_EQ(parse({"register"}, line), "");
  EXPECT_FALSE(line.activate);
  EXPECT_EQ(line.command, Command::Register);
  ASSERT_EQ(parse({"unregister"}, line), "");
  EXPECT_EQ(line.command, Command::Unregister);
}

// The last parse on the same object checks that upload and cleanSession from the first parse are
// cleared when collect is given no options.
TEST(CommandLineCollectTest, Parses) {
  CommandLine line;
  ASSERT_EQ(parse({"collect", "--upload", "--tool=/opt/x/Sifter.exe", "--save-archive", "a.zip", "--clean-session"},
                  line),
            "");
  EXPECT_EQ(line.command, Command::Collect);
  EXPECT_TRUE(line.upload);
  EXPECT_TRUE(line.cleanSession);
  EXPECT_EQ(line.toolPath, "/opt/x/Sifter.exe");
  EXPECT_EQ(line.archiveFile, "a.zip");
  // --help after collect still parses without error and records Collect as the help topic.
  ASSERT_EQ(parse({"collect", "--help"}, line), "");
  EXPECT_EQ(line.helpTopic, Command::Collect);
  ASSERT_EQ(parse({"collect"}, line), "");
  EXPECT_FALSE(line.upload || line.cleanSession);
}

// Expected state after a session-count command; count stays 0 for actions that carry no number.
struct SessionCountCase {
  std::vector<std::string> arguments;
  CommandLine::SessionAction action;
  std::uint32_t count;
  bool persist;
};

TEST(CommandLineSessionCountTest, Parses) {
  using Action = CommandLine::SessionAction;
  // 4294967295 is the largest count accepted, one below the 4294967296 rejected among the bad
  // cases, and --persist may follow set's count or increment.
  const SessionCountCase cases[] = {
      {{"session-count"}, Action::Show, 0, false},
      {{"session-count", "set", "0"}, Action::Set, 0, false},
      {{"session-count", "set", "4294967295", "--persist"}, Action::Set, 4294967295u, true},
      {{"session-count", "increment"}, Action::Increment, 0, false},
      {{"session-count", "increment", "--persist"}, Action::Increment, 0, true},
  };
  for (const SessionCountCase& c : cases) {
    // SCOPED_TRACE tags every failure in this iteration with its command line, since the loop
    // otherwise gives no hint which case failed.
    SCOPED_TRACE(joinedArguments(c.arguments));
    CommandLine line;
    ASSERT_EQ(parse(c.arguments, line), "");
    EXPECT_EQ(line.command, Command::SessionCount);
    EXPECT_EQ(line.sessionAction, c.action);
    EXPECT_EQ(line.sessionCount, c.count);
    EXPECT_EQ(line.persist, c.persist);
  }
  CommandLine line;
  ASSERT_EQ(parse({"session-count", "--help"}, line), "");
  EXPECT_EQ(line.helpTopic, Command::SessionCount);
}

// Expected command, line count and help topic for log and log-settings. lines is 10 in every case
// without --lines, including log-settings and log --help.
struct LogCase {
  std::vector<std::string> arguments;
  Command command;
  std::uint32_t lines;
  Command helpTopic = Command::Help;
};

void PrintTo(const LogCase& value, std::ostream* out) { *out << joinedArguments(value.arguments); }

class CommandLineLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(CommandLineLogTest, Parses) {
  CommandLine line;
  ASSERT_EQ(parse(GetParam().arguments, line), "");
  EXPECT_EQ(line.command, GetParam().command);
  EXPECT_EQ(line.logLines, GetParam().lines);
  EXPECT_EQ(line.helpTopic, GetParam().helpTopic);
}

// The top bound 1000000 is accepted here, while 0 and 1000001 are rejected among the bad cases.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineLogTest,
                         ::testing::Values(LogCase{{"log-settings"}, Command::LogSettings, 10},
                                           LogCase{{"log"}, Command::Log, 10},
                                           LogCase{{"log", "--lines", "3"}, Command::Log, 3},
                                           LogCase{{"log", "--lines=1000000"}, Command::Log, 1000000},
                                           LogCase{{"log", "--help"}, Command::Help, 10, Command::Log}));

// Without set, the key stays empty, the value 0 and the scope not global; with set, KEY and VALUE
// are taken in that order and --global may follow them.
TEST(CommandLine, LogSettingsSetTakesKeyValueAndScope) {
  const struct {
    std::vector<std::string> arguments;
    std::string key;
    std::uint32_t value;
    bool global;
  } cases[] = {
      {{"log-settings"}, "", 0, false},
      {{"log-settings", "set", "MaxSize", "25600"}, "MaxSize", 25600, false},
      {{"log-settings", "set", "Severity", "0", "--global"}, "Severity", 0, true},
  };
  // Each case gets a fresh CommandLine, so nothing left from an earlier iteration can satisfy the
  // checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(joinedArguments(c.arguments));
    CommandLine line;
    ASSERT_EQ(parse(c.arguments, line), "");
    EXPECT_EQ(line.command, Command::LogSettings);
    EXPECT_EQ(line.logSettingKey, c.key);
    EXPECT_EQ(line.logSettingValue, c.value);
    EXPECT_EQ(line.logSettingGlobal, c.global);
  }
}

// Paths and the walk's options of scan, among the other options and their values.
TEST(CommandLineScanPathsTest, Parses) {
  // Expected result of a scan command line: its PATH arguments and exclude patterns, each in
  // command-line order, plus the walk flags and the size limit. maxFileSize is 0 when
  // --max-filesize is absent.
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> paths;
    std::vector<std::string> excludes;
    bool processes;
    bool oneFileSystem;
    std::uint64_t maxFileSize;
    const char* reportFile;
  };
  // Size suffixes are powers of 1024 and a lower-case suffix is accepted too: 3K is 3 * 1024 =
  // 3072, 2m is 2 << 20 = 2097152 and 1G is 1 << 30 = 1073741824, while a bare 10 stays 10 bytes.
  // Paths and --exclude patterns may be interleaved ("/a", --exclude, ..., "/b") without mixing
  // the two lists.
  const Case cases[] = {
      {{"scan", "/home", "./rel"}, {"/home", "./rel"}, {}, false, false, 0, ""},
      // A file option's value is never a path.
      {{"scan", "--report", "r.xml", "/tmp"}, {"/tmp"}, {}, false, false, 0, "r.xml"},
      {{"scan", "/a", "--exclude", "*/.cache", "--exclude=*.iso", "/b"}, {"/a", "/b"}, {"*/.cache", "*.iso"},
       false, false, 0, ""},
      {{"scan", "--processes", "--one-file-system", "/"}, {"/"}, {}, true, true, 0, ""},
      {{"scan", "/", "--max-filesize", "10"}, {"/"}, {}, false, false, 10, ""},
      {{"scan", "/", "--max-filesize=3K"}, {"/"}, {}, false, false, 3072, ""},
      {{"scan", "/", "--max-filesize=2m"}, {"/"}, {}, false, false, 2u << 20, ""},
      {{"scan", "/", "--max-filesize=1G"}, {"/"}, {}, false, false, 1u << 30, ""},
  };
  for (const Case& expected : cases) {
    CommandLine line;
    // The command line is streamed after each assertion so a failure names its case, doing the
    // work SCOPED_TRACE does in the other loops.
    ASSERT_EQ(parse(expected.arguments, line), "") << joinedArguments(expected.arguments);
    EXPECT_EQ(line.command, Command::Scan);
    EXPECT_EQ(line.paths, expected.paths) << joinedArguments(expected.arguments);
    EXPECT_EQ(line.excludes, expected.excludes) << joinedArguments(expected.arguments);
    EXPECT_EQ(line.processes, expected.processes) << joinedArguments(expected.arguments);
    EXPECT_EQ(line.oneFileSystem, expected.oneFileSystem) << joinedArguments(expected.arguments);
    EXPECT_EQ(line.maxFileSize, expected.maxFileSize) << joinedArguments(expected.arguments);
    EXPECT_EQ(line.reportFile, expected.reportFile) << joinedArguments(expected.arguments);
  }
}

}  // namespace
