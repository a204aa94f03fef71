// Creation of buffers, bags and arrays, and the process-wide data
// statistics.
#pragma once

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/export.h>

namespace Util::Data {
// Each writes a new empty object (one reference) to *pp without releasing
// what it held. 0 when pp is null or creation failed, else 1.
NIMBIC_API int CreateZTBuffer(IZTBuffer** ppBuf);
NIMBIC_API int CreateZTData(IZTData** ppData);
NIMBIC_API int CreateZTArray(IZTArray** ppArray);
}  // namespace Util::Data

namespace Util::SSOData {
NIMBIC_API int CreateZTBuffer(IZTSSOBuffer** ppBuf);
}  // namespace Util::SSOData

// Low 32 bits of the bytes accounted to bags, arrays and their values.
NIMBIC_API UINT GetDataMemoryUsage();
// Low 32 bits of the number of live bags.
NIMBIC_API UINT GetDataCount();
