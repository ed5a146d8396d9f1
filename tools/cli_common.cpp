#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/base/utf.h"
#include "tools/cli.h"

namespace qv::cli {

std::optional<std::string> Arguments::option(const std::string& name) const {
  const auto at = options.find(name);
  return at == options.end() ? std::nullopt : std::optional<std::string>(at->second);
}

std::optional<long long> Arguments::number(const std::string& name, long long low,
                                           long long high) const {
  const auto text = option(name);
  if (!text) {
    return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value < low || value > high) {
    throw UsageError{"--" + name + " takes a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + *text + "\""};
  }
  return value;
}

Arguments parseArguments(int argc, char** argv, int first, const std::vector<std::string>& known) {
  Arguments args;
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      args.help = true;
    } else if (word == "--") {
      for (++i; i < argc; ++i) {
        args.words.emplace_back(argv[i]);
      }
    } else if (word.size() > 2 && word.starts_with("--")) {
      const std::string name = word.substr(2);
      if (std::find(known.begin(), known.end(), name) == known.end()) {
        throw UsageError{"unknown option " + word};
      }
      if (i + 1 >= argc) {
        throw UsageError{word + " needs a value"};
      }
      args.options[name] = argv[++i];
    } else {
      args.words.push_back(word);
    }
  }
  return args;
}

std::u16string ownControlName() {
  return base::fromUtf8("quorvane-cli-" + std::to_string(::getpid()));
}

std::string escapeLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void complain(const std::string& message) {
  std::fprintf(stderr, "quorvane: %s\n", message.c_str());
}

}  // namespace qv::cli
