// The filter's documents against the filter: the terminal sessions that the
// README and the manual show, run as a reader would paste them, and the
// options that --help and the manual list. Readers copy these; a session
// that no longer gives what it shows is a fault of the document or of the
// program, and either way one to see.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TestFiles.h"

namespace addrconv::testing {
namespace {

std::string SourceFile(const std::string& path) {
  return ReadFile(std::filesystem::path(ADDRCONV_SOURCE_DIR) / path);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text of a manual line as man shows it, for the few escapes that
// examples use.
std::string Unroff(const std::string& line) {
  std::string plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      plain += line[i];
    } else if (line.compare(i + 1, 3, "(aq") == 0) {
      plain += '\'';
      i += 3;
    } else if (line[i + 1] == 'e') {
      plain += '\\';
      ++i;
    } else {
      plain += line[i + 1];  // \- and the like: the character itself
      ++i;
    }
  }
  return plain;
}

// One command of a session and what the terminal shows after it.
struct Step {
  std::string command;
  std::string shown;
};

// The sessions of a document, in its order: each block whose first line is
// a "$ " prompt. Markdown blocks sit between ``` fences, the manual's
// between .nf and .fi.
std::vector<std::vector<Step>> Sessions(const std::vector<std::string>& lines,
                                        const std::string& open, const std::string& close,
                                        bool roff) {
  std::vector<std::vector<Step>> sessions;
  bool inside = false;
  bool first = false;    // the block's first line is next
  bool session = false;  // the block began with a prompt
  for (const std::string& raw : lines) {
    if (!inside) {
      inside = raw.rfind(open, 0) == 0;
      first = true;
      continue;
    }
    if (roff ? raw.rfind(close, 0) == 0 : raw == close) {
      inside = false;
      continue;
    }
    const std::string line = roff ? Unroff(raw) : raw;
    if (first) {
      session = line.rfind("$ ", 0) == 0;
      if (session) sessions.emplace_back();
      first = false;
    }
    if (!session) continue;
    if (line.rfind("$ ", 0) == 0) {
      sessions.back().push_back({line.substr(2), ""});
    } else {
      sessions.back().back().shown += line + "\n";
    }
  }
  return sessions;
}

// Runs a document's sessions one after another in one directory, as a
// reader would, so that a later command sees the files an earlier one
// wrote. A `cat FILE` of a file that is not there yet shows the file the
// reader is meant to have: it is made from what the session shows.
void RunSessions(const std::vector<std::vector<Step>>& sessions) {
  const TempDir dir;
  int steps = 0;
  for (const std::vector<Step>& session : sessions) {
    for (const Step& step : session) {
      SCOPED_TRACE("$ " + step.command);
      ++steps;
      if (step.command.rfind("cat ", 0) == 0 &&
          !std::filesystem::exists(dir / step.command.substr(4))) {
        WriteFile(dir / step.command.substr(4), step.shown);
        continue;
      }
      ProgramRun run;
      // The terminal shows both streams, in the order they come.
      run.args = {"addrconv() { \"$A\" \"$@\"; }\n{ " + step.command + "\n} 2>&1"};
      run.shell_dir = dir.path().string();
      const ProgramResult result = RunProgram(run);
      EXPECT_EQ(result.out, step.shown);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
    }
  }
  EXPECT_GT(steps, 0) << "no session found: has the document's markup changed?";
}

TEST(DocsTest, ReadmeSessionsShowWhatTheFilterGives) {
  RunSessions(Sessions(Lines(SourceFile("README.md")), "```", "```", false));
}

TEST(DocsTest, ManualSessionsShowWhatTheFilterGives) {
  RunSessions(Sessions(Lines(SourceFile("docs/addrconv.1")), ".nf", ".fi", true));
}

// The option names a text mentions where an option is introduced.
std::set<std::string> OptionNames(const std::string& text) {
  static const std::regex option(R"((?:^|[\s,"])(--?[A-Za-z][-A-Za-z]*))");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(DocsTest, HelpAndManualListTheSameOptions) {
  const ProgramResult help = RunProgram({{"--help"}});
  ASSERT_EQ(help.status, 0);
  // --help's option lines begin with the option, two spaces in; the
  // manual's entries are the first line after each .TP of OPTIONS.
  std::string help_heads;
  for (const std::string& line : Lines(help.out)) {
    if (line.rfind("  -", 0) == 0) help_heads += line.substr(2, line.find("  ", 2) - 2) + "\n";
  }
  std::string manual_heads;
  bool options = false;
  bool head = false;
  for (const std::string& line : Lines(SourceFile("docs/addrconv.1"))) {
    if (line.rfind(".SH", 0) == 0) options = line == ".SH OPTIONS";
    if (options && head) manual_heads += Unroff(line) + "\n";
    head = options && line == ".TP";
  }
  const std::set<std::string> in_help = OptionNames(help_heads);
  const std::set<std::string> in_manual = OptionNames(manual_heads);
  EXPECT_GT(in_help.size(), 20u) << help_heads;
  for (const std::string& name : in_help) {
    EXPECT_TRUE(in_manual.contains(name)) << name << " is in --help, not in the manual";
  }
  for (const std::string& name : in_manual) {
    EXPECT_TRUE(in_help.contains(name)) << name << " is in the manual, not in --help";
  }
}

}  // namespace
}  // namespace addrconv::testing
