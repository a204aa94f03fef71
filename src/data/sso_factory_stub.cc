// Placeholder until the SSO bag and array exist: creation fails.
#include "data/data_factory.h"

namespace nimbic::data {
IZTSSOData* NewSSOBag() { return nullptr; }
IZTSSOArray* NewSSOArray() { return nullptr; }
}  // namespace nimbic::data
