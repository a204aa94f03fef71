// Machine identity: network adapter addresses and disk serial numbers, and
// the 16-byte computer identifier hashed from them.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/types.h>
