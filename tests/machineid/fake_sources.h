// Fabricated machine sources for the machine-identity tests: a fixture that
// installs them for each test and helpers that build their records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machineid/machine_sources.h"

namespace nimbic::machineid {

inline HardwareAddress Mac(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t e,
                           std::uint8_t f) {
  return {a, b, c, d, e, f};
}

inline AdapterRecord Adapter(HardwareAddress address, std::string ip, std::string description = "eth",
                             std::string extra = "") {
  return {address, std::move(ip), std::move(description), std::move(extra)};
}

// Every source starts out empty (an empty function counts as unusable);
// the Set... helpers make one answer with fixed data.
class FakeSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSourcesForTesting(&sources_); }
  void TearDown() override { SetSourcesForTesting(nullptr); }

  void SetAdapters(std::vector<AdapterRecord> adapters) {
    sources_.adapterTable = [adapters](std::vector<AdapterRecord>& out) {
      out = adapters;
      return true;
    };
  }
  void SetStatus(std::vector<HardwareAddress> addresses) {
    sources_.adapterStatus = [addresses](std::vector<HardwareAddress>& out) {
      out = addresses;
      return true;
    };
  }
  void SetCommandText(std::string text) {
    sources_.commandOutput = [text](std::string& out) {
      out = text;
      return true;
    };
  }
  void SetDiskSerials(std::vector<std::string> serials) {
    sources_.diskSerials = [serials](std::vector<std::string>& out) {
      out = serials;
      return true;
    };
  }
  void SetVolumes(std::vector<VolumeRecord> volumes) {
    sources_.volumes = [volumes](std::vector<VolumeRecord>& out) {
      out = volumes;
      return true;
    };
  }

  MachineSources sources_;
};

}  // namespace nimbic::machineid
