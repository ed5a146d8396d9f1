// modQuorvane: walks the desktop's window tree to find the text box of the one peer control
// that carries a name, or to list every peer control. A peer is known only by the shape of
// the tree it publishes: control-host window, outer frame "QuorvaneStaticFrame", inner frame
// captioned with its name, text box, each the first child of the one above.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "control/cls_window_id.h"
#include "platform/winsys/tree_shape.h"

namespace qv::control::modQuorvane {

inline constexpr std::u16string_view kStaticFrameCaption =
    winsys::shape::kStaticFrameCaption.utf16();

std::u16string TrimAtNull(std::u16string_view text);
// The window's class up to its first NUL, and its caption whole (NULs included) when it is 1 to
// 64 characters long; a longer caption reads as empty, however many bytes it takes.
std::shared_ptr<clsWindowID> DescribeWindow(int32_t hwnd);
// What WindowOfKind reads of a window of the kind besides its class.
enum class Read { ClassAndCaption, ClassOnly };
// The record of a window of `kind` ("UserControlDC", "Frame" or "TextBox"), or an empty one.
// The class is read first; the caption, as DescribeWindow reads it, only of a window of the
// kind and only when `read` asks for it: a walk compares no caption but a frame's.
std::shared_ptr<clsWindowID> WindowOfKind(int32_t hwnd, std::u16string_view kind,
                                          Read read = Read::ClassAndCaption);

// The text box of the first peer in walk order whose name is `name`, skipping control-host
// windows that an entry of `exclusions` names; 0 when none, -1 when a walk is already under
// way on this thread.
int32_t FindTargetBox(std::u16string name, const std::shared_ptr<WindowIDCollection>& exclusions);
// Appends one record per peer not excluded by the collection's entries, in walk order. Does
// nothing while a walk is under way on this thread.
void CollectInstances(std::shared_ptr<WindowIDCollection>& collection);
// Whether the last walk that ran on this thread was cut short by its bound before it had
// looked at every window: a find then found nothing because it never got to look, and a
// listing holds only the peers met by then. A walk refused as nested leaves it as it was.
bool LastWalkCutShort();

// The walk's callbacks, called by the window system from EnumWindows / EnumChildWindows.
int32_t TopLevelWindowProc(int32_t hwnd, int32_t lParam);
int32_t ControlHostProc(int32_t hwnd, int32_t lParam);

}  // namespace qv::control::modQuorvane
