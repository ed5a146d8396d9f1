// The walk's cache of window facts: the walk points at entries while it goes on taking more,
// and a cleared cache reuses its entries for other windows, so neither may show through.
#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winsys/x11/x11_facts.h"

namespace qv::winsys::x11 {
namespace {

// Ids as a server hands them out: one client's in sequence under its base, others' far away.
std::vector<xcb_window_t> windows(std::size_t count) {
  std::vector<xcb_window_t> ids;
  for (std::size_t at = 0; at < count; ++at) {
    ids.push_back(static_cast<xcb_window_t>((at % 3 == 0 ? 0x00400000U : 0x01a00000U) + at));
  }
  return ids;
}

TEST(FactsCacheTest, EveryWindowKeepsItsOwnFactsWhereTheyWereWhileTheCacheGrows) {
  FactsCache cache;
  const std::vector<xcb_window_t> ids = windows(5000);
  std::vector<Facts*> taken;
  for (xcb_window_t id : ids) {
    Facts& facts = cache[id];
    facts.parent = id;
    facts.children.assign({id, id + 1});
    taken.push_back(&facts);
  }
  EXPECT_EQ(cache.size(), ids.size());
  for (std::size_t at = 0; at < ids.size(); ++at) {
    ASSERT_EQ(cache.find(ids[at]), taken[at]);
    EXPECT_EQ(&cache[ids[at]], taken[at]);
    EXPECT_EQ(taken[at]->parent, ids[at]);
  }
  EXPECT_EQ(cache.find(0x00300000U), nullptr);
  EXPECT_EQ(cache.find(0), nullptr);
  EXPECT_EQ(cache.size(), ids.size());
}

TEST(FactsCacheTest, AClearedCacheKnowsNoWindowAndHandsOutEmptyFacts) {
  FactsCache cache;
  const std::vector<xcb_window_t> ids = windows(300);
  for (int walk = 0; walk < 3; ++walk) {
    for (xcb_window_t id : ids) {
      Facts& facts = cache[id];
      ASSERT_FALSE(facts.treeKnown) << "walk " << walk;
      EXPECT_TRUE(facts.children.empty());
      EXPECT_TRUE(facts.className.empty());
      EXPECT_EQ(facts.streamRoot, nullptr);
      facts.treeKnown = facts.classKnown = facts.ownerKnown = facts.streamed = true;
      facts.children.push_back(id);
      facts.className = "QuorvaneFrame";
      facts.streamRoot = &facts;
      facts.pending = 3;
    }
    cache.clear();
    EXPECT_EQ(cache.size(), 0U);
    for (xcb_window_t id : ids) {
      ASSERT_EQ(cache.find(id), nullptr);
    }
    // A later walk over other windows reuses the entries; the first ones stay unknown.
    cache.reserve(10);
    EXPECT_FALSE(cache[0x02000000U].treeKnown);
    EXPECT_EQ(cache.find(ids.front()), nullptr);
    cache.clear();
  }
}

}  // namespace
}  // namespace qv::winsys::x11
