// New empty objects of the library's own data classes, created directly
// (not through the class factory), each with one reference; null when
// memory is short.
#pragma once

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/sso_interfaces.h>

namespace nimbic::data {

IZTBuffer* NewBuffer();
IZTSSOBuffer* NewSSOBuffer();
IZTData* NewBag();
IZTArray* NewArray();
IZTSSOData* NewSSOBag();
IZTSSOArray* NewSSOArray();

}  // namespace nimbic::data
