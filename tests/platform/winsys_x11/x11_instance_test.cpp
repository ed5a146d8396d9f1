// The one-copy election on a real server, against what other clients may have left in the
// claim list: junk of another type, lists longer than one read, dead ids a new claimant
// reuses, live claims that are no copy of the program; and many copies claiming at once.
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winsys/x11/x11_desktop.h"
#include "tests/platform/winsys_x11/x11_test_support.h"
#include "tests/support/child_process.h"

namespace qv::winsys {
namespace {

using test::ChildProcess;
using testing::RawClient;
using testing::uniqueName;

struct ListState {
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
  std::vector<uint32_t> values;
};

// The claim list as a stranger sees it, read whole.
ListState readList(RawClient& raw, xcb_atom_t list) {
  ListState state;
  uint32_t offset = 0;
  for (;;) {
    auto reply = x11::reply(xcb_get_property_reply, raw.connection,
                            xcb_get_property(raw.connection, 0, raw.root, list,
                                             XCB_GET_PROPERTY_TYPE_ANY, offset, 1u << 16));
    if (!reply) {
      return state;
    }
    state.type = reply->type;
    state.format = reply->format;
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    if (reply->format == 32) {
      state.values.insert(state.values.end(), values, values + length / 4);
    }
    if (reply->bytes_after == 0 || length == 0) {
      return state;
    }
    offset += static_cast<uint32_t>(length / 4);
  }
}

// Appends in slices, each well inside the core request limit.
void appendWindows(RawClient& raw, xcb_atom_t list, const std::vector<uint32_t>& windows) {
  for (std::size_t from = 0; from < windows.size(); from += 8192) {
    const std::size_t count = std::min<std::size_t>(8192, windows.size() - from);
    xcb_change_property(raw.connection, XCB_PROP_MODE_APPEND, raw.root, list, XCB_ATOM_WINDOW, 32,
                        static_cast<uint32_t>(count), windows.data() + from);
  }
  raw.sync();
}

// Ids of the raw client's own range that name no window.
std::vector<uint32_t> deadIds(RawClient& raw, std::size_t count) {
  std::vector<uint32_t> ids;
  for (std::size_t i = 0; i < count; ++i) {
    ids.push_back(xcb_generate_id(raw.connection));
  }
  return ids;
}

// A live window marked as a claim of `id`, as a copy makes one, owned by the raw client.
uint32_t liveClaim(RawClient& raw, const std::string& id) {
  const uint32_t window = raw.window(raw.root);
  raw.property(window, raw.atom("_QUORVANE_INSTANCE_CLAIM"), raw.atom("UTF8_STRING"), 8, id);
  return window;
}

struct ElectionCase {
  const char* name;
  // Leaves the list in its state before the copy claims, and answers the claim that holds it
  // then, if any.
  std::function<uint32_t(RawClient& raw, xcb_atom_t list, const std::string& id)> arrange;
};

const ElectionCase kElectionCases[] = {
    {"NoList", [](RawClient&, xcb_atom_t, const std::string&) { return 0u; }},
    {"EmptyList",
     [](RawClient& raw, xcb_atom_t list, const std::string&) {
       raw.property(raw.root, list, XCB_ATOM_WINDOW, 32, "");
       return 0u;
     }},
    {"JunkOfAnotherType",
     [](RawClient& raw, xcb_atom_t list, const std::string&) {
       raw.property(raw.root, list, XCB_ATOM_STRING, 8, "junk");
       return 0u;
     }},
    {"NumbersOfAnotherType",
     [](RawClient& raw, xcb_atom_t list, const std::string&) {
       raw.property(raw.root, list, XCB_ATOM_CARDINAL, 32, std::string(12, '\x01'));
       return 0u;
     }},
    {"WindowsInEightBitFormat",
     [](RawClient& raw, xcb_atom_t list, const std::string&) {
       raw.property(raw.root, list, XCB_ATOM_WINDOW, 8, "abcd");
       return 0u;
     }},
    {"ManyDeadIds",
     [](RawClient& raw, xcb_atom_t list, const std::string&) {
       appendWindows(raw, list, deadIds(raw, 4100));
       return 0u;
     }},
    {"LiveClaimBehindMoreThanOneReadOfDeadIds",
     [](RawClient& raw, xcb_atom_t list, const std::string& id) {
       appendWindows(raw, list, deadIds(raw, 70000));
       const uint32_t holder = liveClaim(raw, id);
       appendWindows(raw, list, {holder});
       return holder;
     }},
    {"LiveClaimOfTheId",
     [](RawClient& raw, xcb_atom_t list, const std::string& id) {
       const uint32_t holder = liveClaim(raw, id);
       appendWindows(raw, list, {holder});
       return holder;
     }},
    {"LiveClaimOfAnotherIdUnderTheName",
     [](RawClient& raw, xcb_atom_t list, const std::string& id) {
       appendWindows(raw, list, {liveClaim(raw, id + "-other"), liveClaim(raw, "")});
       return 0u;
     }},
    {"WindowThatIsNoClaim",
     [](RawClient& raw, xcb_atom_t list, const std::string&) {
       appendWindows(raw, list, {raw.window(raw.root), raw.root});
       return 0u;
     }},
};

class Election : public ::testing::TestWithParam<ElectionCase> {};

TEST_P(Election, ACopyWinsUnlessALiveClaimOfItsIdHolds) {
  RawClient raw;
  const std::string id = uniqueName("election");
  const xcb_atom_t list = raw.atom("_QUORVANE_APP_" + id);
  const uint32_t holder = GetParam().arrange(raw, list, id);
  raw.sync();

  auto copy = X11Desktop::create(std::getenv("DISPLAY"));
  const bool previous = copy->claimInstance(id, id, ClaimMode::Join);
  EXPECT_EQ(previous, holder != 0);
  const InstanceHolder held = copy->instanceHolder(id, id);
  ASSERT_TRUE(held.held);
  if (holder != 0) {
    EXPECT_EQ(static_cast<uint32_t>(held.claim), holder);
    EXPECT_EQ(held.box, 0) << "a stranger's claim names no box";
  }
  // Whatever was there, the list is back to one claim of ours: the holder's alone.
  const ListState after = readList(raw, list);
  EXPECT_EQ(after.type, XCB_ATOM_WINDOW);
  EXPECT_EQ(after.format, 32);
  EXPECT_EQ(after.values, std::vector<uint32_t>{static_cast<uint32_t>(held.claim)});

  // And the election goes on working from that state.
  copy->setInstanceBox(id, id, 4242);
  ChildProcess later({X11_PEER_PATH, "claim", id});
  EXPECT_EQ(later.readLine().value_or("none"), "AGAIN");
  if (holder == 0) {
    EXPECT_EQ(copy->instanceHolder(id, id).box, 4242);
  }
  if (holder != 0) {
    xcb_destroy_window(raw.connection, holder);
  }
  copy.reset();
  raw.sync();
  if (holder != 0) {
    return;
  }
  // With its holder gone, the next copy is first.
  RawClient watcher;
  for (int i = 0; i < 200; ++i) {
    ChildProcess next({X11_PEER_PATH, "claim", id});
    if (next.readLine().value_or("none") == "FIRST") {
      SUCCEED();
      return;
    }
    next.closeInput();
    next.wait();
    watcher.sync();
  }
  ADD_FAILURE() << "no copy became first after the holder closed";
}

INSTANTIATE_TEST_SUITE_P(ListStates, Election, ::testing::ValuesIn(kElectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ElectionList, ThousandsOfLaterCopiesLeaveItShortAndTheNextPrimaryIsElected) {
  RawClient raw;
  const std::string id = uniqueName("many");
  const xcb_atom_t list = raw.atom("_QUORVANE_APP_" + id);
  auto primary = X11Desktop::create(std::getenv("DISPLAY"));
  ASSERT_FALSE(primary->claimInstance(id, id, ClaimMode::Join));
  auto later = X11Desktop::create(std::getenv("DISPLAY"));
  for (int i = 0; i < 4100; ++i) {
    ASSERT_TRUE(later->claimInstance(id, id, ClaimMode::Join)) << "copy " << i;
  }
  // A loser takes its claim out without waiting for the server; what it asks next is answered
  // after that.
  EXPECT_TRUE(later->instanceHolder(id, id).held);
  EXPECT_EQ(readList(raw, list).values.size(), 1u);

  primary.reset();
  // The server lets the claim go with the connection, a moment after the close.
  bool first = false;
  for (int i = 0; i < 500 && !first; ++i) {
    first = !later->instanceHolder(id, id).held;
    raw.sync();
  }
  ASSERT_TRUE(first);
  EXPECT_FALSE(later->claimInstance(id, id, ClaimMode::Join));
}

TEST(ElectionList, ADeadClaimWhoseIdTheNextCopyReusesHoldsNothing) {
  RawClient raw;
  const std::string id = uniqueName("reused");
  const xcb_atom_t list = raw.atom("_QUORVANE_APP_" + id);
  // A client that ends frees its slot, and the next client to connect gets it, with the same
  // ids: the ones the dead copy's claims had.
  uint32_t base = 0;
  uint32_t mask = 0;
  {
    RawClient gone;
    base = xcb_get_setup(gone.connection)->resource_id_base;
    mask = xcb_get_setup(gone.connection)->resource_id_mask;
  }
  raw.sync();
  std::vector<uint32_t> stale;
  for (uint32_t i = 1; i <= 400; ++i) {
    stale.push_back(base | i);
  }
  appendWindows(raw, list, stale);
  const uint32_t holder = liveClaim(raw, id);
  appendWindows(raw, list, {holder});

  ChildProcess copy({X11_PEER_PATH, "claim", id});
  EXPECT_EQ(copy.readLine().value_or("none"), "AGAIN")
      << "a claim counted from a dead copy's entry came before the live holder";

  // Make sure the copy did take the freed slot, or the case proved nothing.
  auto tree =
      x11::reply(xcb_query_tree_reply, raw.connection, xcb_query_tree(raw.connection, raw.root));
  ASSERT_NE(tree, nullptr);
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  bool sameSlot = false;
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    sameSlot = sameSlot || (children[i] & ~mask) == base;
  }
  if (!sameSlot) {
    GTEST_SKIP() << "the server gave the copy another slot";
  }
}

TEST(ElectionList, TwentyCopiesAtOnceElectOneRoundAfterRound) {
  constexpr int kRounds = 10;
  constexpr int kCopies = 20;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = uniqueName("together");
    std::vector<std::unique_ptr<ChildProcess>> copies;
    for (int i = 0; i < kCopies; ++i) {
      copies.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{X11_PEER_PATH, "claim", id, "--wait-go"}));
    }
    for (auto& copy : copies) {
      ASSERT_EQ(copy->readLine().value_or("none"), "READY");
    }
    for (auto& copy : copies) {
      copy->writeLine("go");
    }
    int first = 0;
    for (auto& copy : copies) {
      const std::string said = copy->readLine().value_or("none");
      ASSERT_TRUE(said == "FIRST" || said == "AGAIN") << said;
      first += said == "FIRST" ? 1 : 0;
    }
    EXPECT_EQ(first, 1) << "round " << round;
  }
}

TEST(ElectionList, ATakeOverReplacesAHolderThatDoesNotAnswer) {
  RawClient raw;
  const std::string id = uniqueName("takeover");
  const xcb_atom_t list = raw.atom("_QUORVANE_APP_" + id);
  const uint32_t stuck = liveClaim(raw, id);
  appendWindows(raw, list, {stuck});
  auto copy = X11Desktop::create(std::getenv("DISPLAY"));
  ASSERT_TRUE(copy->claimInstance(id, id, ClaimMode::Join));
  EXPECT_FALSE(copy->claimInstance(id, id, ClaimMode::TakeOver));
  const InstanceHolder held = copy->instanceHolder(id, id);
  EXPECT_NE(static_cast<uint32_t>(held.claim), stuck);
  copy->setInstanceBox(id, id, 77);
  EXPECT_EQ(copy->instanceHolder(id, id).box, 77);
  ChildProcess later({X11_PEER_PATH, "claim", id});
  EXPECT_EQ(later.readLine().value_or("none"), "AGAIN");
}

}  // namespace
}  // namespace qv::winsys
