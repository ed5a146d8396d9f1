/*
 * Turns a command line into an Arguments value and gives the commands their two output channels,
 * stdout for results and stderr for complaints. parseArguments runs first and fills the options
 * map and the word list; the Arguments accessors then read that map and check a value only when a
 * command asks for it. Bad input on either path leaves as a UsageError. The parser works through
 * getopt's global variables, so two parses must not overlap.
 */
#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/base/process.h"
#include "platform/base/utf.h"
#include "tools/cli.h"

namespace qv::cli {

std::optional<std::string> Arguments::option(const std::string& name) const {
  const auto at = options.find(name);
  // A switch that was given yields an empty string, not nullopt, so presence and value stay
  // distinct.
  return at == options.end() ? std::nullopt : std::optional<std::string>(at->second);
}

std::optional<std::string> Arguments::name(const std::string& option) const {
  // The parameter hides the method of the same name, hence this->.
  auto text = this->option(option);
  if (text && base::firstInvalidUtf8(*text)) {
    throw UsageError{"--" + option + " takes a name in UTF-8, not \"" + escapeLine(*text) + "\""};
  }
  return text;
}

std::optional<long long> Arguments::number(const std::string& name, long long low,
                                           long long high) const {
  const auto text = option(name);
  if (!text) {
    return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The end check refuses trailing characters: "12x" parses as 12 but stops at the x. An empty
  // value or one too big for long long sets error instead.
  if (error != std::errc() || end != text->data() + text->size() || value < low || value > high) {
    throw UsageError{"--" + name + " takes a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + *text + "\""};
  }
  return value;
}

Arguments parseArguments(int argc, char** argv, const std::vector<OptionSpec>& known) {
  std::vector<option> table;
  std::string letters = ":";  // a missing value answers ':', an unknown option '?'
  for (const OptionSpec& spec : known) {
    // Long and short forms both report the letter, so letters must be unique within a command and
    // differ from h.
    table.push_back({spec.name, spec.takesValue ? required_argument : no_argument, nullptr,
                     static_cast<unsigned char>(spec.letter)});
    letters += spec.letter;
    if (spec.takesValue) {
      letters += ':';
    }
  }
  constexpr int kHelp = 'h';
  // Lies above every char value, so no short option can be mistaken for it.
  constexpr int kVersion = 0x100;
  table.push_back({"help", no_argument, nullptr, kHelp});
  table.push_back({"version", no_argument, nullptr, kVersion});
  table.push_back({nullptr, 0, nullptr, 0});
  letters += 'h';

  // The option a failure names, as the user wrote it.
  auto written = [&](int at) { return std::string(at > 0 && at < argc ? argv[at] : ""); };
  Arguments args;
  opterr = 0;
  // 0, not 1: both glibc's and the BSD parser of mingw-w64 then forget the words they were
  // permuting in an earlier parse.
  optind = 0;
  while (true) {
    const int before = optind;
    const int found = getopt_long(argc, argv, letters.c_str(), table.data(), nullptr);
    if (found == -1) {
      break;
    }
    if (found == kHelp) {
      args.help = true;
    } else if (found == kVersion) {
      args.version = true;
    } else if (found == ':') {
      // The BSD parser says this also of a value given to a switch (--json=yes), which glibc
      // calls an unknown option.
      const std::string word = written(optind - 1);
      if (word.starts_with("--") && word.find('=') != std::string::npos) {
        throw UsageError{"option " + word.substr(0, word.find('=')) + " takes no value"};
      }
      throw UsageError{"option " + word + " needs a value"};
    } else if (found == '?') {
      // Inside a cluster such as -abc, optind stays on the word until its last letter is read;
      // otherwise it has already moved past.
      const std::string word = written(before < optind ? optind - 1 : before);
      const bool knownLetter = std::any_of(known.begin(), known.end(), [](const OptionSpec& s) {
        return optopt != 0 && s.letter == optopt;
      });
      if (knownLetter && word.starts_with("--")) {
        throw UsageError{"option " + word.substr(0, word.find('=')) + " takes no value"};
      }
      throw UsageError{"unknown option " + (optopt != 0 && !word.starts_with("--")
                                                ? "-" + std::string(1, static_cast<char>(optopt))
                                                : word.substr(0, word.find('=')))};
    } else {
      // A match exists because the table and the letters were both built from known. A repeated
      // option keeps its last value.
      const auto spec = std::find_if(known.begin(), known.end(),
                                     [&](const OptionSpec& s) { return s.letter == found; });
      args.options[spec->name] = optarg != nullptr ? optarg : "";
    }
  }
  // getopt_long has by default moved the plain words behind the options, reordering argv itself.
  for (int i = optind; i < argc; ++i) {
    args.words.emplace_back(argv[i]);
  }
  return args;
}

std::u16string ownControlName() {
  // The process id keeps commands running at the same time apart: process 4321 becomes
  // quorvane-cli-4321.
  return base::fromUtf8("quorvane-cli-" + std::to_string(base::processId()));
}

void printLine(const std::string& line) {
  // Written by size, so a NUL inside the line does not end it.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void complain(const std::string& message) {
  std::fprintf(stderr, "quorvane: %s\n", message.c_str());
}

}  // namespace qv::cli
