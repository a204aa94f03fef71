// String bundles: "bundle:id" keys answered from the XML bundle files that
// the components' configuration files register.
#pragma once

#include <nimbic/export.h>
#include <nimbic/nls/fmt_string.h>
#include <nimbic/platform/types.h>
