/*
 * Decides which LCID applies to the user, the system and the current thread. User defaults come
 * from environment variables and system defaults from a locale file; both go through
 * FromVariables, which falls back to 1033. EffectiveLcid picks the locale the formatting functions
 * work with. The mutex guards the file override, while the thread locale needs no lock because it
 * is thread-local.
 */
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include <nimbic/nls/nls.h>

#include "nls/lcid_table.h"

namespace {
constexpr LCID kFallbackLcid = 1033;

std::mutex g_sys_file_mutex;
std::string g_sys_file_override;
bool g_sys_file_overridden = false;
// 0 means not set, in which case GetThreadLocale returns the user default.
thread_local LCID t_thread_lcid = 0;

// The first variable of names that is set and not empty, mapped to an LCID.
template <typename Lookup>
LCID FromVariables(Lookup lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value = lookup(name);
    if (value.empty()) continue;
    LCID lcid = nimbic::nls::LcidFromPosixName(value);
    // The first non-empty variable decides even if its name is unknown: an unmappable LC_ALL gives
    // the fallback and LANG is not tried.
    return lcid ? lcid : kFallbackLcid;
  }
  return kFallbackLcid;
}

LCID FromEnvironment(std::initializer_list<const char*> names) {
  return FromVariables(
      [](const char* name) {
        const char* value = std::getenv(name);
        // getenv returns null for an unset variable, which std::string must not be built from.
        return std::string(value ? value : "");
      },
      names);
}

std::string ReadVariable(const std::string& path, const char* name) {
  std::ifstream in(path);
  std::string line, value;
  std::string prefix = std::string(name) + "=";
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    // The prefix includes "=", so a search for LANG does not match a LANGUAGE line. A line
    // starting with "#" does not match either.
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    value = line.substr(start + prefix.size());
    // Trailing blanks and a carriage return go first, otherwise the closing quote would not be the
    // last character.
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
      value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
  }
  return value;  // the last assignment wins, as in a shell
}

LCID FromSystemFile(std::initializer_list<const char*> names) {
  std::string path;
  {
    // The lock covers the choice of path; the variables are read after it is released.
    std::lock_guard<std::mutex> lock(g_sys_file_mutex);
    if (g_sys_file_overridden) {
      path = g_sys_file_override;
    } else {
      path = std::ifstream("/etc/default/locale").good() ? "/etc/default/locale"
                                                         : "/etc/locale.conf";
    }
  }
  return FromVariables([&path](const char* name) { return ReadVariable(path, name); }, names);
}
}  // namespace

namespace nimbic::nls {
// A null path switches back to the normal choice of file.
void SetSystemLocaleFileForTesting(const char* path) {
  std::lock_guard<std::mutex> lock(g_sys_file_mutex);
  g_sys_file_overridden = path != nullptr;
  g_sys_file_override = path ? path : "";
}

LCID EffectiveLcid() {
  LCID lcid = NLS::GetLCID();
  return lcid ? lcid : NLS::GetUserDefaultLCID();
}
}  // namespace nimbic::nls

namespace NLS {
LCID GetUserDefaultLCID() { return FromEnvironment({"LC_ALL", "LC_TIME", "LANG"}); }
LANGID GetUserDefaultLangID() { return static_cast<LANGID>(GetUserDefaultLCID() & 0xFFFF); }
// Consults LC_MESSAGES where the default LCID consults LC_TIME, so the two can differ.
LANGID GetUserDefaultUILanguage() {
  return static_cast<LANGID>(FromEnvironment({"LC_ALL", "LC_MESSAGES", "LANG"}) & 0xFFFF);
}

LCID GetSysDefaultLCID() { return FromSystemFile({"LC_ALL", "LC_TIME", "LANG"}); }
LANGID GetSysDefaultLangID() { return static_cast<LANGID>(GetSysDefaultLCID() & 0xFFFF); }
LANGID GetSysDefaultUILanguage() {
  return static_cast<LANGID>(FromSystemFile({"LC_ALL", "LC_MESSAGES", "LANG"}) & 0xFFFF);
}

LCID GetThreadLocale() { return t_thread_lcid ? t_thread_lcid : GetUserDefaultLCID(); }

bool SetThreadLocale(LCID lcid) {
  if (!nimbic::nls::FindLcid(lcid)) return false;
  t_thread_lcid = lcid;
  return true;
}
}  // namespace NLS
