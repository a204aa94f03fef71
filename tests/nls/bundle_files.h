// A temporary folder of the test's own for configuration and bundle files,
// with the log captured; the bundle registry is emptied after each test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <nimbic/nls/nls.h>

#include "nls/bundle_manager.h"
#include "platform/codepage.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace nimbic::testing {

class BundleFilesTest : public LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    ASSERT_TRUE(temp_.ok());
    root_ = temp_.path();
    savedLcid_ = NLS::GetLCID();
  }
  void TearDown() override {
    nls::ShutDownBundleManager();
    NLS::SetLCID(savedLcid_);
    LogCaptureTest::TearDown();
  }

  // Writes text to root/relative (folders made as needed); returns the path.
  std::string Write(const std::string& relative, std::string_view text) {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return path.string();
  }
  void MakeDir(const std::string& relative) { std::filesystem::create_directories(root_ / relative); }

  static std::u16string Wide(std::string_view utf8) { return platform::WidenUtf8(utf8); }
  std::u16string WidePath(const std::string& relative) const { return Wide((root_ / relative).string()); }

  // A configuration file with the given default LCID attribute (no "locale"
  // element when null) and bundle file names.
  static std::string ConfigXml(const char* localeId, const std::vector<std::string>& bundles) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n  <Location>x</Location>\n";
    if (localeId) xml += std::string("  <locale id=\"") + localeId + "\"/>\n";
    xml += "  <StringBundle>\n";
    for (const std::string& b : bundles) xml += "    <configfile name=\"" + b + "\"/>\n";
    xml += "  </StringBundle>\n</config>\n";
    return xml;
  }

  // A bundle file of <string id="..">text</string> entries.
  static std::string BundleXml(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<strings>\n";
    for (const auto& [id, text] : entries) xml += "  <string id=\"" + id + "\">" + text + "</string>\n";
    xml += "</strings>\n";
    return xml;
  }

  std::vector<std::u16string> Messages(std::u16string_view tag) {
    std::vector<std::u16string> out;
    for (const log::LogRecord& r : Records(tag)) out.push_back(r.message);
    return out;
  }

  nimbic::testing::TempDir temp_{"nls"};
  std::filesystem::path root_;
  LCID savedLcid_ = 0;
};

}  // namespace nimbic::testing
