// Umbrella header of libnimbic.
#pragma once

#include <nimbic/export.h>
#include <nimbic/platform/types.h>
#include <nimbic/platform/guid.h>
#include <nimbic/platform/unknown.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/variant.h>
#include <nimbic/platform/safearray.h>
#include <nimbic/platform/stream.h>
#include <nimbic/platform/msgloop.h>
#include <nimbic/module/module.h>
#include <nimbic/module/ids.h>
#include <nimbic/base/zt_string.h>
#include <nimbic/log/zt_log.h>
#include <nimbic/data/data_types.h>
#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/sso_interfaces.h>
#include <nimbic/data/safe_interfaces.h>
#include <nimbic/data/zt_buffer.h>
#include <nimbic/data/data_util.h>
