/*
 * Builds the single module object on first use and never destroys it, so exit-time code can still
 * reach it.
 */
#include "module/module_object.h"

#include "module/no_destructor.h"

namespace nimbic::module {

CNimbicDllBuildModule& CNimbicDllBuildModule::Instance() {
  static NoDestructor<CNimbicDllBuildModule> module;
  return module.get();
}

}  // namespace nimbic::module
