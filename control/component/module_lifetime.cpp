#include "control/component/module_lifetime.h"

namespace qv::control::component {

com::ModuleLifetime& moduleLifetime() {
  static com::ModuleLifetime lifetime;
  return lifetime;
}

}  // namespace qv::control::component
