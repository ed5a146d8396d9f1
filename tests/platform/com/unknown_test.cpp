/*
 * Checks the object base that COM classes here build on: interface queries, reference counts, the
 * ComPtr smart pointer and creation. Tile implements two separate interface branches and counts
 * its living instances in gLiving, which lets the tests see when an object is really destroyed.
 * Refuses throws from its constructor to exercise the failure path of creation.
 */
#include "platform/com/unknown.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qv::com {
namespace {

// Base names the parent interface. The protected destructor keeps callers from deleting through an
// interface pointer instead of calling Release.
class IShape : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr Guid kIid = "{8E1B3A10-0001-4C00-9A00-000000000001}"_guid;
  virtual int corners() = 0;

 protected:
  ~IShape() = default;
};

class ISquare : public IShape {
 public:
  using Base = IShape;
  static constexpr Guid kIid = "{8E1B3A10-0002-4C00-9A00-000000000002}"_guid;
  virtual int side() = 0;

 protected:
  ~ISquare() = default;
};

class IColour : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr Guid kIid = "{8E1B3A10-0003-4C00-9A00-000000000003}"_guid;
  virtual int rgb() = 0;

 protected:
  ~IColour() = default;
};

constexpr Guid kEarlierSquareIid = "{8E1B3A10-0004-4C00-9A00-000000000004}"_guid;
constexpr Guid kUnknownIid = "{8E1B3A10-00FF-4C00-9A00-0000000000FF}"_guid;

// Tests compare this with its value at their start, not with zero, so they don't depend on what
// ran before.
int gLiving = 0;

// Both ISquare and IColour derive from IUnknown, so a Tile contains two IUnknown parts at
// different addresses. Queries must settle on one of them.
class Tile final : public ComObject<ISquare, IColour> {
 public:
  Tile() { ++gLiving; }
  ~Tile() override { --gLiving; }

  HResult QueryInterface(const Guid& iid, void** out) override {
    return queryInterface<ISquare, IColour, Alias<ISquare, kEarlierSquareIid>>(this, iid, out);
  }
  int corners() override { return 4; }
  int side() override { return 3; }
  int rgb() override { return 0xFF0000; }
};

class Refuses final : public ComObject<IShape> {
 public:
  Refuses() { throw std::runtime_error("no"); }
  int corners() override { return 0; }
};

TEST(QueryInterface, ClearsTheOutPointerBeforeAnswering) {
  ComPtr<Tile> tile = makeObject<Tile>();
  // Starts as a non-null dummy so that the clearing is visible; it is never dereferenced.
  void* out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(tile->QueryInterface(kUnknownIid, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // IShape is supported, so the error can only come from the null out pointer.
  EXPECT_EQ(tile->QueryInterface(IShape::kIid, nullptr), E_POINTER);
}

// COM compares objects by their IUnknown pointer, so asking through either branch must give the
// same one.
TEST(QueryInterface, AnswersOwnBaseAndAliasIdentifiersWithOneIdentity) {
  ComPtr<Tile> tile = makeObject<Tile>();
  ComPtr<IUnknown> viaSquare = tile.as<ISquare>().as<IUnknown>();
  ComPtr<IUnknown> viaColour = tile.as<IColour>().as<IUnknown>();
  ASSERT_TRUE(viaSquare);
  EXPECT_EQ(viaSquare, viaColour);

  // Crosses from the colour branch to IShape, which Tile doesn't list itself but has as the base
  // of ISquare.
  ComPtr<IShape> shape = tile.as<IColour>().as<IShape>();
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->corners(), 4);

  ISquare* earlier = nullptr;
  ASSERT_EQ(tile->QueryInterface(kEarlierSquareIid, reinterpret_cast<void**>(&earlier)), S_OK);
  EXPECT_EQ(earlier, static_cast<ISquare*>(tile.get()));
  EXPECT_EQ(earlier->side(), 3);
  // The query added a reference that this raw pointer owns; without the release the tile would
  // never be destroyed.
  earlier->Release();
}

// The count runs 1 after new, 2 after AddRef, 3 after the query, then 2, 1 and 0. The release
// through IColour lowers the same count as one through Tile, and only the last release runs the
// destructor.
TEST(ReferenceCount, StartsAtOneCountsQueriesAndDeletesWithTheLastRelease) {
  const int before = gLiving;
  Tile* tile = new Tile;
  EXPECT_EQ(tile->AddRef(), 2u);
  void* colour = nullptr;
  ASSERT_EQ(tile->QueryInterface(IColour::kIid, &colour), S_OK);
  EXPECT_EQ(static_cast<IColour*>(colour)->Release(), 2u);
  EXPECT_EQ(tile->Release(), 1u);
  EXPECT_EQ(gLiving, before + 1);
  EXPECT_EQ(tile->Release(), 0u);
  EXPECT_EQ(gLiving, before);
}

TEST(ComPtr, CopiesAddAReferenceMovesDoNot) {
  const int before = gLiving;
  {
    ComPtr<Tile> a = makeObject<Tile>();
    ComPtr<Tile> b = a;
    // AddRef returns the new count, so it serves as a probe: a and b hold 2, the probe makes 3,
    // and the Release after it undoes that. After the move the probe gives 3 again, since c took
    // over b's reference.
    EXPECT_EQ(a->AddRef(), 3u);
    a->Release();
    ComPtr<Tile> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(c->AddRef(), 3u);
    c->Release();
    // put empties c before handing out its slot, so a caller can fill it without leaking the old
    // reference. The tile survives because a still holds it.
    ISquare** slot = reinterpret_cast<ISquare**>(c.put());
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(gLiving, before + 1);
  }
  EXPECT_EQ(gLiving, before);
}

// An exception must not cross the COM boundary, so makeObject gives null and createInstance turns
// the failure into E_OUTOFMEMORY with the out pointer cleared.
TEST(Creation, ConstructorFailureGivesNullInsteadOfThrowing) {
  EXPECT_FALSE(makeObject<Refuses>());
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(createInstance<Refuses>(IShape::kIid, &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace qv::com
