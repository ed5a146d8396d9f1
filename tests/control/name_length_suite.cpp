#include "tests/control/name_length_suite.h"

#include <array>
#include <utility>

#include "control/mod_quorvane.h"
#include "platform/base/utf.h"

namespace qv::control {

void PrintTo(SendStatus status, std::ostream* out) {
  *out << to_string(status);
}

}  // namespace qv::control

namespace qv::testing {
namespace {

struct Width {
  const char* label;
  std::u16string character;
};

// One character of each length in UTF-8: one, two, three and four bytes (the last a
// surrogate pair in the control's strings).
const std::array<Width, 4> kWidths = {{{"OneByte", u"q"},
                                       {"TwoByte", u"\u00E9"},
                                       {"ThreeByte", u"\u6771"},
                                       {"FourByte", u"\U0001D11E"}}};

constexpr int kLimit = 64;

// Counts characters, not code units: 64 of the four-byte character make 128 UTF-16 units and 256
// UTF-8 bytes.
std::u16string repeated(const std::u16string& character, int count) {
  std::u16string name;
  for (int i = 0; i < count; ++i) {
    name += character;
  }
  return name;
}

// Cycles through the widths, ten bytes a round: 64 characters are 16 rounds or 160 bytes, and the
// 65th is a "q" again.
std::u16string mixed(int count) {
  std::u16string name;
  for (int i = 0; i < count; ++i) {
    name += kWidths[static_cast<std::size_t>(i) % kWidths.size()].character;
  }
  return name;
}

}  // namespace

void PrintTo(const NamesDesktop& desktop, std::ostream* out) {
  *out << desktop.name;
}

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.label << " (" << base::toUtf8(c.name).size() << " bytes)";
}

std::vector<NameCase> nameCases() {
  std::vector<NameCase> cases;
  for (const Width& width : kWidths) {
    for (int count : {kLimit - 1, kLimit, kLimit + 1}) {
      cases.push_back({std::string(width.label) + std::to_string(count),
                       repeated(width.character, count), count <= kLimit});
    }
  }
  cases.push_back({"Mixed64", mixed(kLimit), true});
  cases.push_back({"Mixed65", mixed(kLimit + 1), false});
  // The issue's own example: 33 characters, 66 bytes.
  cases.push_back({"TwoByte33", repeated(u"\u00E9", 33), true});
  return cases;
}

// GoogleTest wants unique names of letters, digits and underscores, so desktop names and case
// labels must keep to these.
std::string nameLengthCaseName(const ::testing::TestParamInfo<NameLengthParam>& info) {
  return std::get<0>(info.param).name + "_" + std::get<1>(info.param).label;
}

void NameLengths::SetUp() {
  const NamesDesktop& desktop = std::get<0>(GetParam());
  desktop_ = desktop.makeDesktop();
  previous_ = winsys::installWindowSystem(desktop_);
  form_ = std::make_unique<host::Form>(u"Seekers");
  seeker_ = &form_->add<control::Quorvane>(u"Seeker");
  // Comes last because makePeer expects the desktop to be installed already.
  peer_ = desktop.makePeer(*desktop_);
}

void NameLengths::TearDown() {
  peer_.reset();
  form_.reset();
  winsys::installWindowSystem(previous_);
}

TEST_P(NameLengths, TheLimitCountsCharactersWhateverTheirBytes) {
  const NameCase& c = std::get<1>(GetParam());
  const winsys::Hwnd box = peer_->rename(c.name);
  ASSERT_GT(box, 0);

  seeker_->TargetWindowName(c.name);
  const bool found = seeker_->SendCmdString(u"by name");
  EXPECT_EQ(found, c.withinLimit);
  EXPECT_EQ(seeker_->LastSendStatus(),
            c.withinLimit ? control::SendStatus::Delivered : control::SendStatus::NoTarget);
  if (found && c.withinLimit) {
    EXPECT_EQ(peer_->nextText(), std::optional<std::u16string>(u"by name"));
  }

  // Past the limit a name reads as empty, so the empty name finds it and nothing else does.
  EXPECT_EQ(control::modQuorvane::FindTargetBox(u"", seeker_->exclusionList()),
            c.withinLimit ? 0 : box);

  const auto listed = seeker_->QVControls();
  std::shared_ptr<control::_clsWindowID> record;
  for (long i = 1; i <= listed->count(); ++i) {
    if (listed->item(i)->Hwnd() == box) {
      record = listed->item(i);
    }
  }
  ASSERT_NE(record, nullptr) << "the peer is listed whatever its name";
  EXPECT_EQ(record->WindowName(), c.withinLimit ? c.name : u"");

  // The publisher never cuts: the inner frame carries every byte of the name.
  const winsys::Hwnd outer = desktop_->getWindow(record->ParentHwnd(), winsys::GW_CHILD);
  EXPECT_EQ(desktop_->getWindowText(desktop_->getWindow(outer, winsys::GW_CHILD)),
            base::toUtf8(c.name));
}

}  // namespace qv::testing
