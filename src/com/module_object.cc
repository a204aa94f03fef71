/*
 * Builds the module object at the first call; racing threads still share one.
 */
#include "com/module_object.h"

#include "com/no_destructor.h"

namespace nimbic::com {

CNimbicDllBuildModule& CNimbicDllBuildModule::Instance() {
  static NoDestructor<CNimbicDllBuildModule> module;
  return module.get();
}

}  // namespace nimbic::com
