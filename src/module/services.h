// The two process-wide services handed out by Util::SSOCore::GetService:
// the connection manager and the host resolver, each created on first
// request as a plain instance and kept in its slot until ExitServices.
#pragma once

#include "module/class_table.h"

namespace nimbic::module {

enum class Service { kConnectionMgr, kHostResolver };

// Test seam: replaces a slot's creator (called with no outer object and the
// service's interface identifier) and returns the previous one.
ClassCreator SetServiceCreatorForTesting(Service service, ClassCreator creator);

}  // namespace nimbic::module
