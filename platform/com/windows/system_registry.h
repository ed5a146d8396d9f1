// A server's self-registration in the system's registry: values and keys under the classes
// root of the machine or of the user (HKCU\Software\Classes, which needs no rights and which
// the system reads first), and the registration of a type library, in the same scope.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace qv::com::windows {

enum class Scope { Machine, User };

// Machine when the process runs elevated.
Scope registrationScope();

// A value under the classes root (an empty name is the key's default value), or, without
// data, only its key.
struct ClassesEntry {
  std::wstring key;
  const wchar_t* name = L"";
  std::optional<std::wstring> data;
};

// Writes the entries in order, making the keys on the way; stops at the first failure.
HResult writeClasses(Scope scope, std::span<const ClassesEntry> entries);
// Removes each key with everything under it; a key that is already gone is no failure.
HResult removeClasses(Scope scope, std::span<const std::wstring> keys);

// Registers the type library the file carries, for its scope.
HResult registerTypeLibrary(Scope scope, const std::wstring& file);
// Unregisters a library; one that is not registered is already where this leaves it.
HResult unregisterTypeLibrary(Scope scope, const Guid& library, std::uint16_t major,
                              std::uint16_t minor);

// The identifier as the registry writes it: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::wstring braced(const Guid& guid);
// The calling thread's last system error as an HRESULT.
HResult lastErrorResult();

}  // namespace qv::com::windows
