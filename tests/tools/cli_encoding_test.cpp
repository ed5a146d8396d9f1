// What the quorvane command writes of names, programs and texts that other processes chose:
// lines that no byte of theirs can rewrite on a terminal, JSON that is valid UTF-8 and reads
// back to what was published, and texts sent exactly as given or not at all.
#include <xcb/xcb.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/winsys/x11/x11_reply.h"
#include "tests/support/xvfb.h"
#include "tests/tools/cli_process.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Strict UTF-8 as a reader of the output checks it, by a decoder that is not ours.
bool isUtf8(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

// A byte that a terminal would act on: C0 (but the tab between fields), DEL, or the two
// bytes of a C1 control.
bool hasRawControl(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F ||
        (byte == 0xC2 && next >= 0x80 && next < 0xA0)) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
    fields.push_back(line.substr(from, tab - from));
  }
  fields.push_back(line.substr(from));
  return fields;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) {
    all += line + "\n";
  }
  return all;
}

std::optional<QJsonDocument> parsed(const std::string& text) {
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  if (error.error != QJsonParseError::NoError) {
    ADD_FAILURE() << error.errorString().toStdString() << " in " << text;
    return std::nullopt;
  }
  return document;
}

std::string utf8Of(const QJsonValue& value) {
  return value.toString().toStdString();
}

// What a client on the same display may do to any window: give the control-host window of
// the text box `hwnd` another program name (the instance half of WM_CLASS), keeping the class
// half a walk looks for.
void renameProgram(const std::string& hwnd, const std::string& program) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(connection), 0);
  auto window = static_cast<xcb_window_t>(std::stoul(hwnd));
  for (int up = 0; up < 3; ++up) {  // text box, inner frame, outer frame, control host
    auto tree =
        winsys::x11::reply(xcb_query_tree_reply, connection, xcb_query_tree(connection, window));
    ASSERT_NE(tree, nullptr);
    window = tree->parent;
  }
  auto old = winsys::x11::reply(
      xcb_get_property_reply, connection,
      xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024));
  ASSERT_NE(old, nullptr);
  const std::string wmClass(static_cast<const char*>(xcb_get_property_value(old.get())),
                            static_cast<std::size_t>(xcb_get_property_value_length(old.get())));
  ASSERT_NE(wmClass.find('\0'), std::string::npos);
  const std::string renamed = program + '\0' + wmClass.substr(wmClass.find('\0') + 1);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                      8, static_cast<uint32_t>(renamed.size()), renamed.data());
  // A round trip: the server has made the change before anyone is asked to read it.
  winsys::x11::reply(xcb_get_input_focus_reply, connection, xcb_get_input_focus(connection));
  xcb_disconnect(connection);
}

// One piece of bytes as a name, a program and a text, and how each output writes it. A piece
// that is not valid UTF-8 can be a program only: no control has such a name, and send
// refuses such a text.
struct Piece {
  std::string name;
  std::string bytes;
  std::string line;  // in a line of list or listen
  std::string json;  // what a JSON reader gets back from list --json
};

bool isUtf8Piece(const Piece& piece) {
  return piece.json == piece.bytes;
}

const std::string kReplacement = "\xEF\xBF\xBD";

const Piece kPieces[] = {
    {"Escape", "a\x1b[2Kb", "a\\e[2Kb", "a\x1b[2Kb"},
    {"EraseAndReturn", "evil\x1b[2K\rSINK", "evil\\e[2K\\rSINK", "evil\x1b[2K\rSINK"},
    {"Retitle", "\x1b]0;title\x07", "\\e]0;title\\x07", "\x1b]0;title\x07"},
    {"Bell", "ding\x07", "ding\\x07", "ding\x07"},
    {"Delete", "rub\x7f", "rub\\x7f", "rub\x7f"},
    {"Backspace", "over\x08\x08", "over\\x08\\x08", "over\x08\x08"},
    {"C1Csi",
     "csi\xc2\x9b"
     "2J",
     "csi\\xc2\\x9b2J",
     "csi\xc2\x9b"
     "2J"},
    {"C1Last", "c1\xc2\x9f", "c1\\xc2\\x9f", "c1\xc2\x9f"},
    {"TabNewlineBackslash", "t\tn\nb\\", "t\\tn\\nb\\\\", "t\tn\nb\\"},
    {"NonAscii", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80 nb\xc2\xa0sp",
     "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80 nb\xc2\xa0sp",
     "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80 nb\xc2\xa0sp"},
    {"InvalidBytes", "prog\xff\xfe", "prog\\xff\\xfe", "prog" + kReplacement + kReplacement},
    {"CutSequence", "x\xe2\x82y", "x\\xe2\\x82y", "x" + kReplacement + "y"},
    {"CutAtTheEnd", "end\xf0\x9f\x98", "end\\xf0\\x9f\\x98", "end" + kReplacement},
    {"Overlong", "o\xc0\xaf", "o\\xc0\\xaf", "o" + kReplacement + kReplacement},
    {"Surrogate", "s\xed\xa0\x80", "s\\xed\\xa0\\x80",
     "s" + kReplacement + kReplacement + kReplacement},
    {"AboveTheLast", "m\xf4\x90\x80\x80", "m\\xf4\\x90\\x80\\x80",
     "m" + kReplacement + kReplacement + kReplacement + kReplacement},
};

void PrintTo(const Piece& piece, std::ostream* out) {
  *out << piece.name;
}

class Encoding : public ::testing::TestWithParam<Piece> {};

TEST_P(Encoding, ListAndListenWriteItUnambiguouslyAndJsonReadsBack) {
  const Piece& piece = GetParam();
  const bool utf8 = isUtf8Piece(piece);
  const std::string stem = uniqueName(piece.name);
  const std::string name = stem + (utf8 ? piece.bytes : "");
  auto lines = listen(name, {"--count", "1"});
  auto json = listen(stem + "-json", {"--count", "1", "--json"});

  // The list's line of the first listener gives the handle to rename its program by.
  std::string hwnd;
  for (const std::string& line : quorvane({"list"}).lines) {
    const auto fields = fieldsOf(line);
    if (fields.size() == 4 && fields[3] == "pid:" + std::to_string(lines->pid())) {
      hwnd = fields[1].substr(std::string("hwnd:").size());
    }
  }
  ASSERT_FALSE(hwnd.empty());
  renameProgram(hwnd, piece.bytes);

  const Result list = quorvane({"list"});
  ASSERT_EQ(list.status, 0);
  std::vector<std::string> row;
  for (const std::string& line : list.lines) {
    EXPECT_FALSE(hasRawControl(line)) << line;
    EXPECT_TRUE(isUtf8(line)) << line;
    const auto fields = fieldsOf(line);
    if (fields.back() == "pid:" + std::to_string(lines->pid())) {
      row = fields;
    }
  }
  EXPECT_THAT(row, ElementsAre(asListed(stem) + (utf8 ? piece.line : ""), "hwnd:" + hwnd,
                               "program:" + piece.line, ::testing::StartsWith("pid:")));

  const Result listJson = quorvane({"list", "--json"});
  ASSERT_EQ(listJson.status, 0);
  const std::string document = joined(listJson.lines);
  EXPECT_TRUE(isUtf8(document)) << document;
  const auto controls = parsed(document);
  ASSERT_TRUE(controls && controls->isArray());
  std::optional<QJsonObject> entry;
  for (const QJsonValue& control : controls->array()) {
    if (control.toObject().value("pid").toInteger() == lines->pid()) {
      entry = control.toObject();
    }
  }
  ASSERT_TRUE(entry) << document;
  EXPECT_EQ(utf8Of(entry->value("name")), name);
  EXPECT_EQ(utf8Of(entry->value("program")), piece.json);
  EXPECT_EQ(entry->value("hwnd").toInteger(), std::stoll(hwnd));

  if (!utf8) {
    return;
  }
  EXPECT_EQ(quorvane({"send", "--to", name, piece.bytes}).status, 0);
  EXPECT_EQ(quorvane({"send", "--to", stem + "-json", piece.bytes}).status, 0);
  const auto heard = lines->readLine();
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, "MessageReceived: " + piece.line);
  EXPECT_FALSE(hasRawControl(*heard));
  const auto event = json->readLine();
  ASSERT_TRUE(event);
  EXPECT_FALSE(hasRawControl(*event)) << *event;
  const auto object = parsed(*event);
  ASSERT_TRUE(object && object->isObject());
  EXPECT_EQ(utf8Of(object->object().value("event")), "MessageReceived");
  EXPECT_EQ(utf8Of(object->object().value("text")), piece.bytes);
  EXPECT_EQ(lines->wait(), 0);
  EXPECT_EQ(json->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pieces, Encoding, ::testing::ValuesIn(kPieces),
                         [](const auto& info) { return info.param.name; });

struct Malformed {
  std::string name;
  std::string text;
  std::size_t offset;
};

const Malformed kMalformed[] = {
    {"LoneByte", "ab\xff", 2},
    {"LoneContinuation", "\x80", 0},
    {"Overlong", "slash \xc0\xaf", 6},
    {"Surrogate", "half \xed\xa0\x80 pair", 5},
    {"AboveTheLast", "\xf4\x90\x80\x80", 0},
    {"CutSequence", "euro \xe2\x82", 5},
};

void PrintTo(const Malformed& malformed, std::ostream* out) {
  *out << malformed.name;
}

class NotUtf8 : public ::testing::TestWithParam<Malformed> {};

// The text would arrive altered, so none of it is sent, whichever way it is given.
TEST_P(NotUtf8, IsRefusedAndNothingArrives) {
  const Malformed& malformed = GetParam();
  const std::string name = uniqueName("Strict");
  auto listener = listen(name, {"--count", "1"});
  const std::string says = "quorvane: not sent: the text is not valid UTF-8 (at byte offset " +
                           std::to_string(malformed.offset) + ")";
  const Result given = quorvane({"send", "--to", name, malformed.text});
  EXPECT_EQ(given.status, 5);
  EXPECT_THAT(given.errors, ElementsAre(says));

  CliProcess piped({"send", "--to", name, "-"});
  piped.writeLine(malformed.text);
  piped.closeInput();
  EXPECT_EQ(piped.wait(), 5);
  EXPECT_THAT(piped.errors(), ElementsAre(says));

  EXPECT_EQ(quorvane({"send", "--to", name, "after"}).status, 0);
  EXPECT_EQ(listener->readLine(), "MessageReceived: after");
  EXPECT_EQ(listener->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Texts, NotUtf8, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return info.param.name; });

TEST(QuorvaneCommand, ANameThatIsNotUtf8IsAUsageError) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"send", "--to", "a\xff", "hi"},
                                             {"ack", "--to", "a\xff"},
                                             {"ack", "--to", "a", "--as", "\xc0\xaf"},
                                             {"listen", "--as", "x\xe2\x82"},
                                             {"listen", "--as", "x", "--target", "\xff"}}) {
    const Result result = quorvane(args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args);
    ASSERT_FALSE(result.errors.empty());
    EXPECT_THAT(result.errors.front(), ::testing::HasSubstr("takes a name in UTF-8"));
    EXPECT_FALSE(hasRawControl(result.errors.front()));
    EXPECT_TRUE(isUtf8(result.errors.front())) << result.errors.front();
  }
}

}  // namespace
}  // namespace qv::test
