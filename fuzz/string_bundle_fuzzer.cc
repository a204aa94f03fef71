// Fuzzes the localisation's XML loading: any bytes are loaded as a string
// bundle and as a component's configuration file, then a few keys taken from
// the input are looked up (format strings included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <pugixml.hpp>

#include <nimbic/nls/fmt_string.h>
#include <nimbic/nls/nls.h>
#include <nimbic/nls/string_bundle.h>
#include <nimbic/nls/zt_i18n.h>

#include "fuzz_scratch.h"
#include "nls/bundle_manager.h"
#include "platform/codepage.h"

namespace {

void WriteFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (nimbic::fuzzing::StartScratch(u"fuzz /loglevel:0")) {
    std::error_code ignored;
    std::filesystem::create_directories(nimbic::fuzzing::ScratchDir() / "1033", ignored);
  }
  NLS::SetLCID(1033);
  ZTI18N::SetUserLCID(1033);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dir = nimbic::fuzzing::ScratchDir();
  if (dir.empty()) return 0;
  // The same bytes as a configuration file and as a bundle file beside it,
  // so a configuration naming "in.xml" registers the input as its bundle.
  const std::filesystem::path file = dir / "in.xml";
  WriteFile(file, data, size);
  WriteFile(dir / "1033" / "in.xml", data, size);
  const std::u16string path = nimbic::platform::WidenUtf8(file.string());

  nimbic::nls::BundleManager* mgr = nimbic::nls::BundleManager::Get();
  if (!mgr) return 0;
  CFmtString vars;
  vars.SetVariable(u"user", u"$1<x$>");
  ZTStringBundle::AddFmtString(vars);
  mgr->Register(u"fz", path);
  const int result = ZTI18N::SetConfigFile(path.c_str(), u"platform");
  if (result != 0 && result != 1 && result != static_cast<int>(E_FAIL)) std::abort();

  // Keys from the input's own ids, looked up under both names.
  pugi::xml_document doc;
  doc.load_buffer(data, size);
  int looked = 0;
  for (const pugi::xml_node& node : doc.document_element().children()) {
    if (++looked > 8) break;
    const std::u16string id = nimbic::platform::WidenUtf8(node.attribute("id").value());
    for (const char16_t* name : {u"fz:", u"platform:"}) {
      const WCHAR* text = ZTStringBundle::LoadStringW((name + id).c_str());
      if (!text) std::abort();
    }
  }
  if (ZTStringBundle::LoadStringW(u"fz")[0] != 0) std::abort();  // no ':'
  nimbic::nls::ShutDownBundleManager();
  return 0;
}
