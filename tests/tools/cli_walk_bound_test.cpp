// The command on a display that a hostile client crowds with look-alike trees: a send by name
// and a listing end at the walk's bound and say so, and within the bound nothing changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/winsys/x11/x11_reply.h"
#include "tests/support/look_alike_trees.h"
#include "tests/tools/cli_process.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Chains so deep that no walk reads them within the short bound (each level costs a round
// trip), yet few enough windows that the whole display is listed well within the default
// bound, in a sanitizer build on a loaded machine too.
const LookAlikes kDeepChains = {1, 2, 3000};
const Environment kShortBound = {"QUORVANE_WALK_TIMEOUT_MS=30"};

struct Crowd {
  Crowd() : connection(xcb_connect(std::getenv("DISPLAY"), nullptr)) {}
  ~Crowd() { xcb_disconnect(connection); }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // Empty top-levels: a walk meets them before the look-alikes under them, in reads of its
  // own, however few top-levels its first reads take.
  void emptyTopLevels(int count) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    for (int i = 0; i < count; ++i) {
      xcb_create_window(connection, 0, xcb_generate_id(connection), root, 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    winsys::x11::reply(xcb_get_input_focus_reply, connection, xcb_get_input_focus(connection));
  }

  xcb_connection_t* connection;
};

TEST(QuorvaneAmongLookAlikes, ASendOrListingPastTheBoundStopsAndSaysSo) {
  const std::string below = uniqueName("Below");
  auto sink = listen(below);
  Crowd crowd;
  publishLookAlikes(crowd.connection, kDeepChains);
  crowd.emptyTopLevels(100);
  const std::string above = uniqueName("Above");
  auto early = listen(above);

  const auto start = std::chrono::steady_clock::now();
  const Result cut = quorvane({"send", "--to", below, "cut short"}, kShortBound);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_EQ(cut.status, 4);
  ASSERT_EQ(cut.errors.size(), 1u);
  EXPECT_THAT(cut.errors[0], HasSubstr("did not end within"));
  EXPECT_THAT(cut.errors[0], HasSubstr("not sent"));

  const Result partial = quorvane({"list"}, kShortBound);
  EXPECT_EQ(partial.status, 4);
  ASSERT_EQ(partial.errors.size(), 1u);
  EXPECT_THAT(partial.errors[0], HasSubstr("the list stopped early"));
  std::vector<std::string> names;
  for (const std::string& line : partial.lines) {
    names.push_back(line.substr(0, line.find('\t')));
  }
  EXPECT_THAT(names, ::testing::Contains(above)) << "what was found by then is listed";
  EXPECT_THAT(names, ::testing::Not(::testing::Contains(below)));

  // Within the send's own bound the whole display is searched, as without the look-alikes.
  const Result whole = quorvane({"list"});
  EXPECT_EQ(whole.status, 0);
  EXPECT_TRUE(whole.errors.empty());
  EXPECT_EQ(quorvane({"send", "--to", below, "in time"}).status, 0);
  EXPECT_EQ(sink->readLine(), "MessageReceived: in time") << "the text cut short never arrived";
}

}  // namespace
}  // namespace qv::test
