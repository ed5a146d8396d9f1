// Our identifiers as the system's GUIDs, for the files of this folder that include the
// system's headers (after this one).
#pragma once

#include "platform/com/guid.h"

#include <windows.h>

namespace qv::com::windows {

constexpr GUID systemGuid(const Guid& guid) {
  return GUID{guid.data1,
              guid.data2,
              guid.data3,
              {guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
               guid.data4[5], guid.data4[6], guid.data4[7]}};
}

constexpr Guid ourGuid(const GUID& guid) {
  Guid out;
  out.data1 = guid.Data1;
  out.data2 = guid.Data2;
  out.data3 = guid.Data3;
  for (int i = 0; i < 8; ++i) {
    out.data4[static_cast<std::size_t>(i)] = guid.Data4[i];
  }
  return out;
}

// The two are one layout: the ABI hands a GUID's address where our code reads a Guid.
static_assert(sizeof(GUID) == sizeof(Guid));

}  // namespace qv::com::windows
