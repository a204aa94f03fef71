// Locale directories of components: a component's XML configuration file
// names its string bundles and its default locale; the directory for the
// user's LCID is chosen from there.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/types.h>
