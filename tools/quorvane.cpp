// quorvane: talks to the controls running on this desktop from the command line.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tools/cli.h"

namespace {

using namespace qv::cli;

struct Command {
  const char* name;
  const char* usage;
  const char* help;
  std::vector<std::string> options;
  int (*run)(const Arguments&);
};

const Command kCommands[] = {
    {"list",
     "quorvane list",
     "Prints one line per running control: its name, a TAB, hwnd: and its text box handle,\n"
     "then the owning program and process id where the window system tells them.\n",
     {},
     runList},
    {"send",
     "quorvane send [--to NAME | --hwnd N] (TEXT | --file PATH)",
     "Sends TEXT, or the content of PATH (- for stdin), to the control named NAME, or to\n"
     "the text box handle N.\n"
     "Exit 0 when a target was found, 1 when not (the reason goes to stderr).\n",
     {"to", "hwnd", "file"},
     runSend},
    {"ack",
     "quorvane ack [--to NAME | --hwnd N] [--as NAME]",
     "Requests an acknowledgement and prints the reply (ACK_RECIEVED:NAME:DIGITS).\n"
     "--as sets the name the request carries. Exit 1 when no reply arrives.\n",
     {"to", "hwnd", "as"},
     runAck},
    {"listen",
     "quorvane listen --as NAME [--target NAME] [--count N]",
     "Runs a control named NAME and prints one line per event:\n"
     "  MessageReceived: TEXT   or   ACKRequested: REQUESTOR\n"
     "(newline and backslash in TEXT as \\n and \\\\). Ends after N events, or on "
     "SIGINT/SIGTERM.\n",
     {"as", "target", "count"},
     runListen},
    {"register",
     "quorvane register PATH",
     "Registers the component module PATH (its DllRegisterServer) in the registration store.\n",
     {},
     runRegister},
    {"unregister",
     "quorvane unregister PATH",
     "Removes what the component module PATH registered (its DllUnregisterServer).\n",
     {},
     runUnregister},
    {"typelib",
     "quorvane typelib (PATH | {LIBID})",
     "Prints the type library that the module or type-library file PATH carries, read from\n"
     "the file, or the library LIBID (registered, the run time's, or the built-in automation\n"
     "library), then where each library it imports was found. Exit 1 when an import or a\n"
     "type it uses is found nowhere (each one named on stderr).\n",
     {},
     runTypelib},
    {"resources",
     "quorvane resources PATH",
     "Lists the resources that the module PATH carries and prints its version block.\n",
     {},
     runResources},
};

void printUsage(std::FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const Command& command : kCommands) {
    std::fprintf(out, "  %s\n", command.usage);
  }
  std::fprintf(out, "Run 'quorvane COMMAND --help' for more about one command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stderr);
    return kUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    printUsage(stdout);
    return kOk;
  }
  for (const Command& command : kCommands) {
    if (name != command.name) {
      continue;
    }
    try {
      const Arguments args = parseArguments(argc, argv, 2, command.options);
      if (args.help) {
        std::printf("usage: %s\n%s", command.usage, command.help);
        return kOk;
      }
      return command.run(args);
    } catch (const UsageError& error) {
      std::fprintf(stderr, "quorvane %s: %s\nusage: %s\n", command.name, error.message.c_str(),
                   command.usage);
      return kUsage;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "quorvane: %s\n", error.what());
      return kNo;
    }
  }
  std::fprintf(stderr, "quorvane: unknown command \"%s\"\n", name.c_str());
  printUsage(stderr);
  return kUsage;
}
