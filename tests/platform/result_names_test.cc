// Result code names: every code the library defines or returns has one,
// unknown codes have none, and the printed form carries both.
#include "platform/result_names.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/socket_error.h"

namespace nimbic::platform {
namespace {

// Checks the two lookups that turn numbers into names, ResultName for HRESULT values and
// SocketErrorName for socket errors, and FormatResult, which prints a code in hex followed by its
// name. Both lookups answer nullptr for a number they don't know, and FormatResult then prints the
// number alone. The tests share no state, so they can run in any order.
TEST(ResultNames, EveryLibraryCodeHasItsName) {
  struct Case {
    HRESULT hr;
    const char* name;
  };
  const Case cases[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_FAIL, "E_FAIL"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_POINTER, "E_POINTER"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_ABORT, "E_ABORT"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_PENDING, "E_PENDING"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
      {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
      {static_cast<HRESULT>(0x8002000Bu), "DISP_E_BADINDEX"},  // returned by the safe arrays
      {static_cast<HRESULT>(0x8002000Du), "DISP_E_ARRAYISLOCKED"},
      {STG_E_INVALIDFUNCTION, "STG_E_INVALIDFUNCTION"},
      {STG_E_INVALIDPOINTER, "STG_E_INVALIDPOINTER"},
      {ZT_E_FIELD_NOT_FOUND, "field not found"},
      {ZT_E_TYPE_DIFFERS, "type differs"},
      {ZT_E_MALFORMED_DOCUMENT, "malformed document"},
  };
  for (const Case& c : cases) {
    const char* name = ResultName(c.hr);
    // A missing name ends the whole test here, so later codes in the table aren't checked in that
    // run, while a wrong spelling lets the loop go on.
    ASSERT_NE(name, nullptr) << std::hex << c.hr;
    EXPECT_STREQ(name, c.name);
  }
}

TEST(ResultNames, UnknownCodesHaveNoName) {
  // Two values sit right beside named ones: 0x80004006 is one above E_FAIL and 0xE0630003 one
  // below ZT_E_MALFORMED_DOCUMENT. A lookup that matched by range or facility would wrongly name
  // them.
  for (HRESULT hr : {static_cast<HRESULT>(0x80004006u), static_cast<HRESULT>(0xE0630003u), HRESULT{2},
                     static_cast<HRESULT>(0xFFFFFFFFu)}) {
    EXPECT_EQ(ResultName(hr), nullptr) << std::hex << hr;
  }
}

// The number is padded to eight hex digits, so S_OK prints as 0x00000000, and an unnamed code gets
// no empty parentheses.
TEST(ResultNames, FormatShowsNumberAndName) {
  EXPECT_EQ(FormatResult(E_FAIL), "0x80004005 (E_FAIL)");
  EXPECT_EQ(FormatResult(ZT_E_MALFORMED_DOCUMENT), "0xE0630004 (malformed document)");
  EXPECT_EQ(FormatResult(S_OK), "0x00000000 (S_OK)");
  EXPECT_EQ(FormatResult(static_cast<HRESULT>(0x12345678u)), "0x12345678");
}

TEST(ResultNames, SocketErrorsHaveTheirSymbols) {
  const int named[] = {kWsaInterrupted,  kWsaBadHandle,        kWsaAccessDenied,
                       kWsaFault,        kWsaInvalid,          kWsaTooManyOpen,
                       kWsaWouldBlock,   kWsaInProgress,       kWsaAlready,
                       kWsaNotSocket,    kWsaDestAddrRequired, kWsaMessageSize,
                       kWsaProtocolType, kWsaNoProtocolOption, kWsaProtocolNotSupported,
                       kWsaSocketTypeNotSupported, kWsaOperationNotSupported, kWsaFamilyNotSupported,
                       kWsaAddressInUse, kWsaAddressNotAvailable, kWsaNetworkDown,
                       kWsaNetworkUnreachable, kWsaNetworkReset, kWsaConnectionAborted,
                       kWsaConnectionReset, kWsaNoBuffers,     kWsaIsConnected,
                       kWsaNotConnected, kWsaShutdown,         kWsaTimedOut,
                       kWsaConnectionRefused, kWsaNameTooLong, kWsaHostDown,
                       kWsaHostUnreachable, kWsaTypeNotFound,  kWsaHostNotFound,
                       kWsaTryAgain,     kWsaNoRecovery,       kWsaNotEnoughMemory};
  // The full list is checked only for having a name; the two comparisons after it pin exact
  // spellings.
  for (int error : named) EXPECT_NE(SocketErrorName(error), nullptr) << error;
  EXPECT_STREQ(SocketErrorName(kWsaConnectionRefused), "WSAECONNREFUSED");
  EXPECT_STREQ(SocketErrorName(kWsaHostNotFound), "WSAHOST_NOT_FOUND");
  EXPECT_EQ(SocketErrorName(0), nullptr);
  // Numbers offset from kPlatformErrorBase carry an errno with no classic number, so they have no
  // symbol either.
  EXPECT_EQ(SocketErrorName(kPlatformErrorBase + 5), nullptr);
}

}  // namespace
}  // namespace nimbic::platform
