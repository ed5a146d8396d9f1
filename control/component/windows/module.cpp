#include "control/component/windows/module.h"

#include <exception>
#include <new>

#include "platform/base/utf.h"
#include "platform/host/host_error.h"

namespace qv::control::component::windows {

namespace {

constexpr std::u16string_view kSource = u"QuorvaneCTL.Quorvane";

}  // namespace

com::HResult reportError(std::int32_t number, std::u16string_view description) {
  return com::windows::reportError(kSource, number, description);
}

com::HResult reportCurrentException() {
  try {
    throw;
  } catch (const host::HostError& error) {
    return reportError(error.number(), base::fromUtf8(error.description()));
  } catch (const std::bad_alloc&) {
    return com::E_OUTOFMEMORY;
  } catch (const std::exception& error) {
    reportError(0, base::fromUtf8(error.what()));
    return com::E_FAIL;
  } catch (...) {
    return com::E_FAIL;
  }
}

}  // namespace qv::control::component::windows
