// quorvane: talks to the controls running on this desktop from the command line.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/base/version.h"
#include "platform/winsys/window_system.h"
#include "tools/cli.h"

namespace {

using namespace qv::cli;

// The desktop the messaging commands meet their peers on, as the help names it.
#if defined(_WIN32)
#define QV_NO_DESKTOP "no desktop to share"
constexpr const char* kWhereTheyRun =
    "list, send, ack and listen use the desktop of the session they run in, and exit 6\n"
    "when they cannot. QUORVANE_DESKTOP=memory runs them on an in-process desktop\n"
    "instead, where they meet only controls of the same process (for tests).\n";
#else
// Has to stay a string literal, not a constant: the help texts below paste it between neighbouring
// literals, which the compiler joins, as in "disconnected: no X display, it cannot be opened".
#define QV_NO_DESKTOP "no X display"
constexpr const char* kWhereTheyRun =
    "list, send, ack and listen use the X display that DISPLAY names, and exit 6\n"
    "when there is none. QUORVANE_DESKTOP=memory runs them on an in-process desktop\n"
    "instead, where they meet only controls of the same process (for tests).\n";
#endif

// One row of the command table. main matches `name` against the first word, hands `options` to
// parseArguments, and returns what `run` returns as the exit status of the process.
struct Command {
  const char* name;
  const char* usage;
  const char* help;
  // An option that takes no value, such as json, carries false as its third field; the others
  // leave that field at its default.
  std::vector<OptionSpec> options;
  int (*run)(const Arguments&);
};

// A new row is enough to make a command known: main looks it up here and printUsage lists the rows
// in this order. The 5 s and 16 MiB in the help are typed by hand, while reportSend builds its
// messages from kSetTextTimeout and kMaxTextBytes, so a change to either constant needs a change
// here too.
const Command kCommands[] = {
    {"list",
     "quorvane list [-j|--json]",
     "Prints one line per running control: its name, a TAB, hwnd: and its text box handle,\n"
     "then the owning program and process id where the window system tells them. In a name\n"
     "or program, backslash is written \\\\; newline, tab, carriage return and escape are\n"
     "\\n, \\t, \\r and \\e; each other byte of a control character or of malformed UTF-8\n"
     "is \\xNN.\n"
     "--json (-j) prints one JSON array instead: {\"name\", \"hwnd\", \"program\", \"pid\"} per\n"
     "control, in valid UTF-8: control characters as \\u00XX, malformed UTF-8 as U+FFFD.\n",
     {{"json", 'j', false}},
     runList},
    {"send",
     "quorvane send (-t|--to NAME | -w|--hwnd N) [TEXT | - | -f|--file PATH]",
     "Sends TEXT, or the content of PATH, to the control named NAME, or to the text box\n"
     "handle N (the hwnd: of quorvane list), and returns once the peer has processed it, or\n"
     "after 5 s when the peer does not answer. - (as TEXT or PATH) reads standard input, and\n"
     "so does no TEXT when standard input is not a terminal. A text that is not valid UTF-8\n"
     "is refused, never altered.\n"
     "Exit status:\n"
     "  0  delivered; or accepted: the peer holds the text and processes it once it is free\n"
     "     (a line on stderr says so; a peer that ends before that loses the text)\n"
     "  1  PATH could not be read\n"
     "  2  usage: the command line is wrong\n"
     "  3  no such peer: no control named NAME is running, or there is no window N, or the\n"
     "     peer went away before it answered\n"
     "  4  timed out: the peer did not answer within 5 s; the text was withdrawn\n"
     "  5  refused: the text is empty, longer than 16 MiB or not valid UTF-8, or the peer is\n"
     "     busy or its queue is full\n"
     "  6  disconnected: " QV_NO_DESKTOP ", it cannot be opened, or the connection to it was lost\n"
     "Every failure says on one line of stderr what happened and to whom.\n",
     {{"to", 't'}, {"hwnd", 'w'}, {"file", 'f'}},
     runSend},
    {"ack",
     "quorvane ack (-t|--to NAME | -w|--hwnd N) [-a|--as NAME]",
     "Requests an acknowledgement and prints the reply (ACK_RECIEVED:NAME:DIGITS). --as\n"
     "sets the name the request carries.\n"
     "Exit status:\n"
     "  0  the acknowledgement came back\n"
     "  2  usage: the command line is wrong\n"
     "  3  no such peer: no control named NAME is running, or there is no window N\n"
     "  4  timed out: the peer did not answer within 5 s (the request was withdrawn), or it\n"
     "     took the request but sent no acknowledgement within another 5 s\n"
     "  5  refused: the peer is busy or its queue is full\n"
     "  6  disconnected: " QV_NO_DESKTOP ", it cannot be opened, or the connection to it was lost\n"
     "Every failure says on one line of stderr what happened and to whom.\n",
     {{"to", 't'}, {"hwnd", 'w'}, {"as", 'a'}},
     runAck},
    {"listen",
     "quorvane listen -a|--as NAME [-g|--target NAME] [-c|--count N] [-j|--json]",
     "Runs a control named NAME and prints one line per event:\n"
     "  MessageReceived: TEXT   or   ACKRequested: REQUESTER\n"
     "escaped as list escapes a name. --json (-j) prints one JSON object per event instead:\n"
     "  {\"event\": \"MessageReceived\", \"text\": TEXT}\n"
     "  {\"event\": \"ACKRequested\", \"requester\": REQUESTER}\n"
     "Ends after N events, or on SIGINT/SIGTERM (exit 0). When another control already has\n"
     "NAME, a warning on stderr says which of the two senders reach. Exit 6 when there is\n"
     "" QV_NO_DESKTOP " or the connection to it is lost, with one line on stderr that says so.\n",
     {{"as", 'a'}, {"target", 'g'}, {"count", 'c'}, {"json", 'j', false}},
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

void printVersion() {
  std::printf("quorvane %s\n", qv::base::kVersion);
}

// The caller picks the stream: stdout when help was asked for, stderr when the command line was
// wrong, so that output piped elsewhere does not receive a usage text by mistake.
void printUsage(std::FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const Command& command : kCommands) {
    std::fprintf(out, "  %s\n", command.usage);
  }
  std::fprintf(out,
               "Run 'quorvane COMMAND --help' for more about one command. Options take their\n"
               "value as --to NAME, --to=NAME or -t NAME; -- ends the options. --version says\n"
               "which quorvane this is.\n%s",
               kWhereTheyRun);
}

}  // namespace

// Rebuilds the words as UTF-8, answers the global help and version words, then finds the command's
// row, parses the rest against its options and runs it. What a command throws is turned into an
// exit status here, so commands need not catch errors merely to report them.
int main(int argc, char** rawArgv) {
  std::vector<std::string> words = commandWords(argc, rawArgv);
  // An argv-shaped view into the strings of `words`. The pointers refer to the strings' own
  // buffers, so `words` must outlive them and must not grow or be altered from here on.
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& word : words) {
    pointers.push_back(word.data());
  }
  // Keeps the convention that argv[argc] is null; the extra place reserved above is for this
  // entry.
  pointers.push_back(nullptr);
  // Counted from the rebuilt words, because on Windows they come from the system's own command
  // line and not from rawArgv. The closing null is left out of the count.
  argc = static_cast<int>(words.size());
  char** argv = pointers.data();
  if (argc < 2) {
    printUsage(stderr);
    return kUsage;
  }
  // A std::string, so that the comparisons below compare characters and not pointers.
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    printUsage(stdout);
    return kOk;
  }
  if (name == "--version" || name == "-V") {
    printVersion();
    return kOk;
  }
  for (const Command& command : kCommands) {
    if (name != command.name) {
      continue;
    }
    try {
      // Shifted by one so that the command's name stands where a program name would: for "quorvane
      // send -t A hi", argc goes from 5 to 4 and argv[0] is "send".
      const Arguments args = parseArguments(argc - 1, argv + 1, command.options);
      // Help and version are answered before run, so they work even where no desktop can be
      // opened.
      if (args.help) {
        std::printf("usage: %s\n%s", command.usage, command.help);
        return kOk;
      }
      if (args.version) {
        printVersion();
        return kOk;
      }
      return command.run(args);
    } catch (const UsageError& error) {
      // Also reached from inside run, as when runListen finds no --as, so a command can reject its
      // arguments late and still have its usage shown.
      std::fprintf(stderr, "quorvane %s: %s\nusage: %s\n", command.name, error.message.c_str(),
                   command.usage);
      return kUsage;
    } catch (const DisplayError& error) {
      // Thrown by openDesktop when there is no desktop to run on. The command line was not at
      // fault, so no usage follows.
      complain(error.message);
      return kDisconnected;
    } catch (const qv::winsys::ConnectionLost& error) {
      // Handlers are tried in order, so this one stays ahead of std::exception to keep
      // kDisconnected as the status. It serves a loss during a wait, as in runListen; one during
      // sendWith becomes a SendStatus instead.
      complain(error.what());
      return kDisconnected;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "quorvane: %s\n", error.what());
      return kNo;
    }
  }
  // Reached only when no row matched, since a matching row returns from the try block or one of
  // its handlers.
  std::fprintf(stderr, "quorvane: unknown command \"%s\"\n", name.c_str());
  printUsage(stderr);
  return kUsage;
}
