// Reads every #include of the product's sources and fails, naming file and line, when a file
// includes a layer it may not use, or a system header its layer may not use. The table below
// is the one picture of the architecture; docs/architecture.md draws the same.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Layer {
  std::string_view name;
  // Files of the layer: a folder (ending in '/') or one file; the longest match wins.
  std::vector<std::string_view> paths;
  // The layers whose headers it may include, besides its own.
  std::vector<std::string_view> uses;
  // The system headers it may include beyond the C and C++ standard libraries': prefixes of
  // the <...> name.
  std::vector<std::string_view> system = {};
  // Whether its code stays clear of any one window system: it names no variable that only a
  // backend reads (DISPLAY).
  bool neutral = false;
};

// The headers of a POSIX system beyond the C standard's, as the layers that may use them
// list them.
constexpr std::string_view kPoll = "poll.h";
constexpr std::string_view kUnistd = "unistd.h";
constexpr std::string_view kFcntl = "fcntl.h";
constexpr std::string_view kSys = "sys/";
constexpr std::string_view kDlfcn = "dlfcn.h";
constexpr std::string_view kSignal = "signal.h";
constexpr std::string_view kPthread = "pthread.h";
// Windows' own, which a layer includes only in its code for Windows (under _WIN32).
constexpr std::string_view kWindows = "windows.h";

// The window system is reached from control/ only through its binding, X only from the X11
// backend's files, and the operating system's own headers only where a layer has to: no
// layer above the window-system seam includes one, but for the command's files and console.
const std::vector<Layer> kLayers = {
    // The process id and the program's name, which the layers above ask for without a
    // system header, and SHA-256 from nettle or Windows' CNG.
    {"base", {"platform/base/"}, {}, {kUnistd, kWindows, "nettle/", "bcrypt.h", "emmintrin.h"}},
    // The seam names no backend: the build lists them in its table of backends.
    {"winsys", {"platform/winsys/"}, {"base", "shape"}},
    // The shape of the published tree, which the run time builds and every walk reads.
    {"shape", {"platform/winsys/tree_shape.h"}, {}, {}, true},
    // Its wake-up descriptor per thread (an event on Windows).
    {"memory", {"platform/winsys/memory/"}, {"base", "winsys"}, {kSys, kUnistd, kWindows}},
    {"x11",
     {"platform/winsys/x11/"},
     {"base", "winsys", "shape"},
     {"xcb/", kPoll, kUnistd, kSys, kSignal, kPthread}},
    // Only its files see Win32's windows, messages and kernel objects.
    {"win32", {"platform/winsys/win32/"}, {"base", "winsys", "shape"}, {kWindows}},
    {"host", {"platform/host/"}, {"base", "winsys", "shape"}, {}, true},
    // The module loader and the registration store: dlopen, file locks, the modules' ELF.
    {"com", {"platform/com/"}, {"base"}, {kDlfcn, kUnistd, kFcntl, kSys, "link.h", "elf.h"}},
    {"qt", {"platform/qt/"}, {"base", "winsys", "host", "com"}, {"Q"}, true},
    {"contract", {"control/quorvane_contract.h"}, {"base", "com"}, {}, true},
    {"control", {"control/"}, {"base", "host", "com", "contract", "binding", "shape"}, {}, true},
    {"binding", {"control/user32."}, {"base", "winsys", "host", "control"}, {}, true},
    {"component", {"control/component/"}, {"base", "host", "com", "control", "contract"}, {}, true},
    // The bridge to the system's COM: the model written as the system's type library and
    // read back, and the machinery of an in-process server (ole32, oleaut32, the registry).
    {"com-windows",
     {"platform/com/windows/"},
     {"base", "com"},
     {kWindows, "oleauto.h", "oaidl.h", "ocidl.h", "olectl.h", "unknwn.h"},
     true},
    // The control's objects of the system's COM, written against our component ABI.
    {"component-windows",
     {"control/component/windows/"},
     {"base", "host", "com", "control", "contract", "component", "com-windows"},
     {},
     true},
    // The public headers include nothing private, and the Qt ones only Qt Core.
    {"api", {"include/quorvane/"}, {}, {}, true},
    {"api-qt", {"include/quorvane/qt/"}, {"api"}, {"QtCore/"}, true},
    {"api-impl",
     {"control/api/"},
     {"base", "winsys", "host", "control", "contract", "api"},
     {},
     true},
    // The Qt half goes through the plain half, never around it, and loads its window module.
    {"api-qt-impl", {"platform/qt/api/"}, {"api", "api-qt"}, {"QtCore/", kDlfcn}, true},
    // The window module: Qt's GUI library and, for X11, xcb, on Qt's own connection.
    {"api-qt-window",
     {"platform/qt/api/window/"},
     {"api-qt-impl"},
     {"QtCore/", "QtGui/", "xcb/"},
     true},
    // The command line's option parser, its own files and descriptors, and on Windows the
    // C run time's binary mode, the console, and the system's type libraries and resources.
    {"tools",
     {"tools/"},
     {"base", "winsys", "host", "com", "control", "contract", "component", "com-windows"},
     {kUnistd, kFcntl, "getopt.h", kSys, "io.h", kWindows}},
    {"testconsole", {"testconsole/"}, {"base", "host", "com", "qt", "contract"}, {"Q"}},
    // The viewer maps the files it shows.
    {"viewer",
     {"viewer/"},
     {"base", "host", "com", "qt", "contract"},
     {"Q", kUnistd, kFcntl, kSys}},
    // Never used by the product; listed so that an include of them is caught.
    {"tests", {"tests/"}, {}},
    {"bench", {"bench/"}, {}},
    {"examples", {"examples/"}, {"api", "api-qt"}, {"Q"}},
    // COM clients of the control, which know it only by its ProgID.
    {"examples-com", {"examples/com/"}, {}, {"windows.h", "ocidl.h", "oleauto.h"}},
};

// The window systems' and the toolkit's headers, which nothing in control/ includes, whatever
// its layer's row lists: Win32's (the system's COM and its resource scripts' included), X's
// and Qt's. Windows' names are matched in any letter case, as its compilers find them.
bool isWindowSystemHeader(std::string_view header) {
  static const std::regex kWin32(
      R"(^(win[a-z0-9_]*|ole[a-z0-9]*|oa[a-z]*|oc[a-z]*|obj[a-z]*|unknwn|combaseapi|servprov)\.h$)"
      R"(|^(wtypes|wtypesbase|rpc[a-z]*|propidl|propvarutil|shl[a-z]*|shellapi|commctrl)\.h$)"
      R"(|^(commdlg|mmsystem|dbghelp|psapi|tlhelp32|bcrypt|ncrypt|ntstatus|sddl|aclapi)\.h$)"
      R"(|^(userenv|dwmapi|uxtheme|ws2tcpip|iphlpapi|lmcons|tchar)\.h$)",
      std::regex::icase);
  return header.starts_with("xcb/") || header.starts_with("X11/") ||
         header.starts_with("xkbcommon/") || header.starts_with("Q") || header.starts_with("qt") ||
         std::regex_match(std::string(header), kWin32);
}

// The folders whose files are checked.
constexpr std::string_view kProductFolders[] = {"platform",    "control", "include", "tools",
                                                "testconsole", "viewer",  "examples"};

const Layer* layerOf(std::string_view path) {
  const Layer* best = nullptr;
  std::size_t bestLength = 0;
  for (const Layer& layer : kLayers) {
    for (std::string_view prefix : layer.paths) {
      if (path.starts_with(prefix) && prefix.size() > bestLength) {
        best = &layer;
        bestLength = prefix.size();
      }
    }
  }
  return best;
}

// A layer may use what it lists, and a part of a layer (x11 of winsys, binding of control)
// may use the rest of its layer.
bool mayUse(const Layer& from, const Layer& to) {
  return from.name == to.name ||
         std::find(from.uses.begin(), from.uses.end(), to.name) != from.uses.end();
}

bool maySystem(const Layer& from, std::string_view header) {
  // The C++ standard library's headers, and the C standard library's under their C names.
  static const std::regex kStandard(
      R"(^[a-z0-9_]+$|^(assert|ctype|errno|float|inttypes|limits|locale|math|stdarg|stddef)\.h$)"
      R"(|^(stdint|stdio|stdlib|string|time|wchar|wctype)\.h$)");
  if (std::regex_match(std::string(header), kStandard)) {
    return true;
  }
  return std::any_of(from.system.begin(), from.system.end(),
                     [&](std::string_view prefix) { return header.starts_with(prefix); });
}

struct Violation {
  std::string file;
  int line;
  std::string message;
};

std::vector<Violation> checkFile(const fs::path& root, const fs::path& file) {
  const std::string relative = fs::relative(file, root).generic_string();
  std::vector<Violation> found;
  const Layer* from = layerOf(relative);
  if (from == nullptr) {
    found.push_back({relative, 0, "belongs to no layer; add its folder to the table"});
    return found;
  }
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::ifstream in(file);
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    // A backend's variable named in code, not in a comment that says where a backend looks.
    static const std::regex kBackendWord(R"(\bDISPLAY\b)");
    const std::string code = text.substr(0, text.find("//"));
    if (from->neutral && std::regex_search(code, kBackendWord)) {
      found.push_back({relative, number,
                       "layer " + std::string(from->name) +
                           " may not name DISPLAY: only the X11 backend reads it"});
    }
    std::smatch match;
    if (!std::regex_search(text, match, kInclude)) {
      continue;
    }
    const std::string header = match[2];
    // The public headers are included as <quorvane/...>, the way an outside program does.
    const bool publicHeader = match[1] == "<" && header.starts_with("quorvane/");
    if (match[1] == "\"" || publicHeader) {
      const Layer* to = layerOf(publicHeader ? "include/" + header : header);
      if (to == nullptr) {
        found.push_back({relative, number, "includes \"" + header + "\", which is of no layer"});
      } else if (!mayUse(*from, *to)) {
        found.push_back({relative, number,
                         "layer " + std::string(from->name) + " may not include \"" + header +
                             "\" (layer " + std::string(to->name) + ")"});
      }
    } else if (relative.starts_with("control/") && isWindowSystemHeader(header)) {
      found.push_back({relative, number,
                       "layer " + std::string(from->name) + " may not include <" + header +
                           ">: nothing in control/ includes an X11, Win32 or Qt header"});
    } else if (!maySystem(*from, header)) {
      found.push_back({relative, number,
                       "layer " + std::string(from->name) + " may not include <" + header + ">"});
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: layers_check SOURCE_DIR\n";
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  std::vector<fs::path> files;
  for (std::string_view folder : kProductFolders) {
    const fs::path dir = root / folder;
    if (!fs::is_directory(dir)) {
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const std::string extension = entry.path().extension().string();
      const std::string name = entry.path().filename().string();
      // Sources, and the resource scripts a Windows build compiles (some configured first).
      const bool resources = extension == ".rc" || name.ends_with(".rc.in");
      if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp" || resources)) {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "layers: no sources under " << root.string() << "\n";
    return 1;
  }
  std::size_t count = 0;
  for (const fs::path& file : files) {
    for (const Violation& v : checkFile(root, file)) {
      std::cerr << v.file << ":" << v.line << ": " << v.message << "\n";
      ++count;
    }
  }
  if (count > 0) {
    std::cerr << "layers: " << count << " include(s) against the architecture\n";
    return 1;
  }
  std::cout << "layers: " << files.size() << " files, every include allowed\n";
  return 0;
}
