// Names at and around the walk's limit of 64 characters, made of characters of one to four
// bytes: within the limit a name is published whole, found and listed under itself; past it
// a name answers to no search but the empty one and is listed without a name, however many
// bytes it takes. Each desktop instantiates NameLengths with a peer of its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "control/quorvane.h"
#include "platform/host/form.h"
#include "platform/winsys/window_system.h"

namespace qv::control {

// Send outcomes by name in test messages.
void PrintTo(SendStatus status, std::ostream* out);

}  // namespace qv::control

namespace qv::testing {

// A control somewhere on the desktop under test, named by the test.
class NamedPeer {
 public:
  virtual ~NamedPeer() = default;
  // Names the control; answers its text box once the name is published.
  virtual winsys::Hwnd rename(const std::u16string& name) = 0;
  // The next text the control received, or nothing when none comes in time.
  virtual std::optional<std::u16string> nextText() = 0;
};

struct NamesDesktop {
  std::string name;
  std::function<std::shared_ptr<winsys::WindowSystem>()> makeDesktop;
  // Called with the desktop installed as the process's window system.
  std::function<std::unique_ptr<NamedPeer>(winsys::WindowSystem&)> makePeer;
};

struct NameCase {
  std::string label;
  std::u16string name;
  bool withinLimit;
};

void PrintTo(const NamesDesktop& desktop, std::ostream* out);
void PrintTo(const NameCase& c, std::ostream* out);

// Every width of character at 63, 64 and 65 characters, and names that mix the widths.
std::vector<NameCase> nameCases();

using NameLengthParam = std::tuple<NamesDesktop, NameCase>;
std::string nameLengthCaseName(const ::testing::TestParamInfo<NameLengthParam>& info);

class NameLengths : public ::testing::TestWithParam<NameLengthParam> {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<winsys::WindowSystem> desktop_;
  std::shared_ptr<winsys::WindowSystem> previous_;
  std::unique_ptr<host::Form> form_;
  control::Quorvane* seeker_ = nullptr;
  std::unique_ptr<NamedPeer> peer_;
};

}  // namespace qv::testing
