// The one-copy claim. A claim is a message-only window of ours, of class QuorvaneInstanceClaim,
// whose caption spells the name and the id in hexadecimal, so that both compare byte for
// byte; it goes with its thread and its process, as a claim must. Its properties name the
// holder's box and the claim's place in the order of claims. One mutex per session,
// Local\QuorvaneInstanceClaims, makes looking and claiming one step.
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/winsys/win32/win32_desktop.h"
#include "platform/winsys/win32/win32_internal.h"

namespace qv::winsys {
namespace win32 {
namespace {

constexpr wchar_t kClaimClass[] = L"QuorvaneInstanceClaim";
constexpr wchar_t kBoxProperty[] = L"QuorvaneInstanceBox";
constexpr wchar_t kOrderProperty[] = L"QuorvaneInstanceOrder";

// How long a claim waits for another program's claim to finish before it says so.
constexpr DWORD kLockPatienceMs = 30000;

std::wstring hex(std::string_view bytes) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

std::wstring claimCaption(std::string_view name, std::string_view id) {
  return hex(name) + L"." + hex(id);
}

// The live claims of the name and id on this desktop, whichever process made them.
std::vector<HWND> claimsOf(const std::wstring& caption) {
  std::vector<HWND> claims;
  HWND after = nullptr;
  for (;;) {
    after = FindWindowExW(HWND_MESSAGE, after, kClaimClass, nullptr);
    if (after == nullptr) {
      return claims;
    }
    if (captionOf(after) == caption) {
      claims.push_back(after);
    }
  }
}

uintptr_t orderOf(HWND claim) {
  return reinterpret_cast<uintptr_t>(GetPropW(claim, kOrderProperty));
}

// The claim that holds: the latest that took the name over, else the first that joined.
HWND holderAmong(const std::vector<HWND>& claims) {
  HWND holder = nullptr;
  for (HWND claim : claims) {
    if (holder == nullptr || orderOf(claim) > orderOf(holder)) {
      holder = claim;
    }
  }
  return holder;
}

[[noreturn]] void cannotClaim(const char* step) {
  throw std::runtime_error(std::string("Windows: cannot claim a program's one copy (") + step +
                           " failed with Windows error " + std::to_string(GetLastError()) + ")");
}

// The session's claim lock, held for one look-and-claim.
class ClaimLock {
 public:
  ClaimLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\QuorvaneInstanceClaims")) {
    if (mutex_ == nullptr) {
      cannotClaim("CreateMutexW");
    }
    // An abandoned lock was left by a claimant that died; the claims are the windows, and they
    // went with it.
    const DWORD waited = WaitForSingleObject(mutex_, kLockPatienceMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      CloseHandle(mutex_);
      throw std::runtime_error(
          "Windows: another program has held the one-copy claim lock "
          "Local\\QuorvaneInstanceClaims for 30 s; end the program that hangs while claiming");
    }
  }
  ~ClaimLock() {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  ClaimLock(const ClaimLock&) = delete;
  ClaimLock& operator=(const ClaimLock&) = delete;

 private:
  HANDLE mutex_;
};

// This process's holding claims, by name and id.
struct OwnClaims {
  std::mutex lock;
  std::vector<std::pair<std::wstring, HWND>> held;

  HWND find(const std::wstring& caption) {
    for (auto& [key, claim] : held) {
      if (key == caption && IsWindow(claim)) {
        return claim;
      }
    }
    return nullptr;
  }
};

OwnClaims& ownClaims() {
  static OwnClaims claims;
  return claims;
}

}  // namespace
}  // namespace win32

bool Win32Desktop::claimInstance(std::string_view name, std::string_view id, ClaimMode mode) {
  const std::wstring caption = win32::claimCaption(name, id);
  const std::wstring className = win32::ownClass("QuorvaneInstanceClaim");
  if (className.empty()) {
    win32::cannotClaim("RegisterClassExW");
  }
  win32::OwnClaims& own = win32::ownClaims();
  std::lock_guard ownGuard(own.lock);
  win32::ClaimLock lock;
  const std::vector<HWND> live = win32::claimsOf(caption);
  if (mode == ClaimMode::Join && !live.empty()) {
    return true;
  }
  uintptr_t order = 1;
  for (HWND claim : live) {
    order = std::max(order, win32::orderOf(claim) + 1);
  }
  HWND claim = CreateWindowExW(0, className.c_str(), caption.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, win32::moduleHandle(), nullptr);
  if (claim == nullptr) {
    win32::cannotClaim("CreateWindowExW");
  }
  if (!SetPropW(claim, win32::kOrderProperty, win32::fromBits<HANDLE>(order))) {
    DestroyWindow(claim);
    win32::cannotClaim("SetPropW");
  }
  // A copy that takes over replaces its own earlier claim too.
  std::erase_if(own.held, [&](const auto& entry) {
    if (entry.first != caption) {
      return false;
    }
    if (GetWindowThreadProcessId(entry.second, nullptr) == GetCurrentThreadId()) {
      DestroyWindow(entry.second);
    }
    return true;
  });
  own.held.emplace_back(caption, claim);
  return false;
}

void Win32Desktop::setInstanceBox(std::string_view name, std::string_view id, Hwnd box) {
  win32::OwnClaims& own = win32::ownClaims();
  std::lock_guard guard(own.lock);
  if (HWND claim = own.find(win32::claimCaption(name, id))) {
    SetPropW(claim, win32::kBoxProperty,
             win32::fromBits<HANDLE>(static_cast<uintptr_t>(isHandle(box) ? box : 0)));
  }
}

InstanceHolder Win32Desktop::instanceHolder(std::string_view name, std::string_view id) {
  HWND holder = win32::holderAmong(win32::claimsOf(win32::claimCaption(name, id)));
  if (holder == nullptr) {
    return {};
  }
  const auto box =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetPropW(holder, win32::kBoxProperty)));
  const Hwnd named = box <= 0x7FFFFFFFu ? static_cast<Hwnd>(box) : 0;
  return {true, win32::toHandle(holder), named};
}

}  // namespace qv::winsys
