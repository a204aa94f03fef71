// `nimbic encode`: the library's checksums, digests and text encodings over
// a file, their reverse, and the protocol body cipher.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/encode.h>
#include <nimbic/platform/com_ptr.h>

#include "codec/md5.h"
#include "codec/tea.h"
#include "tools/commands.h"
#include "tools/file_io.h"

namespace nimbic::tools {
namespace {

constexpr const char kUsage[] =
    "usage: nimbic encode crc32|md5|hash|hex|base64 [--no-pad] FILE|-\n"
    "       nimbic encode unhex|unhash [-o OUT] TEXT\n"
    "       nimbic encode encrypt|decrypt --key-file KEY [-o OUT] FILE|-\n"
    "\n"
    "crc32    the CRC-32 of the bytes, as 8 hexadecimal digits\n"
    "md5      the MD5 digest, as 32 hexadecimal digits\n"
    "hash     the MD5 digest as the library's 23-character hash text\n"
    "hex      the bytes as upper-case hexadecimal\n"
    "base64   the bytes as Base64 (--no-pad: without \"=\")\n"
    "unhex    the bytes of hexadecimal TEXT, to stdout or OUT\n"
    "unhash   the 16 bytes of a 23-character hash TEXT, to stdout or OUT\n"
    "encrypt  the bytes in the protocol body cipher, to stdout or OUT\n"
    "decrypt  the plain bytes of a cipher text; fails for a wrong key or\n"
    "         damaged text\n"
    "\n"
    "KEY is a file holding the 16-byte key, raw or as 32 hexadecimal digits.\n"
    "FILE '-' is stdin. Exit status: 0 ok, 1 usage error, 2 unreadable file\n"
    "or bad input (reported on stderr).\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "nimbic encode: %s\n\n%s", problem, kUsage);
  return 1;
}

int Fail(const std::string& what, const char* why) {
  std::fprintf(stderr, "nimbic encode: %s: %s\n", what.c_str(), why);
  return 2;
}

int PrintLine(const std::string& text) {
  const std::string line = text + "\n";
  return WriteAll(stdout, line.data(), line.size()) ? 0 : 2;
}

std::string Narrow(const CZTStringW& text) { return std::string(CZTStringA(tagUTF8{}, text.GetString()).GetString()); }

std::string HexLower(const BYTE* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// 16 raw bytes, or 32 hexadecimal digits with optional trailing white space.
bool ReadKey(const std::string& path, BYTE key[16], std::string* error) {
  std::string bytes;
  if (!ReadAll(path, &bytes)) {
    *error = std::strerror(errno);
    return false;
  }
  if (bytes.size() == 16) {
    std::memcpy(key, bytes.data(), 16);
    return true;
  }
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r' || bytes.back() == ' '))
    bytes.pop_back();
  CZTBuffer decoded;
  if (bytes.size() != 32 || !Util::Encode::Decode16(CZTStringW(tagUTF8{}, bytes.c_str()), decoded) ||
      decoded.GetSize() != 16) {
    *error = "not a 16-byte key (16 raw bytes or 32 hexadecimal digits)";
    return false;
  }
  std::memcpy(key, decoded.GetData(), 16);
  return true;
}

int RunDigest(const std::string& mode, const std::string& input, bool pad) {
  const auto* bytes = reinterpret_cast<const BYTE*>(input.data());
  const CZTBuffer buf(bytes, static_cast<UINT>(input.size()));
  if (mode == "crc32") {
    DWORD crc = 0;
    // CRC32 takes an int length: feed large inputs in pieces.
    for (size_t off = 0; off < input.size(); off += 1u << 30) {
      const size_t n = std::min<size_t>(input.size() - off, 1u << 30);
      crc = Util::Encode::CRC32(crc, bytes + off, static_cast<int>(n));
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", crc);
    return PrintLine(text);
  }
  if (mode == "md5") {
    BYTE digest[16];
    codec::Md5Digest(digest, bytes, input.size());
    return PrintLine(HexLower(digest, 16));
  }
  if (mode == "hash") {
    const CZTSSOBuffer digest = Util::Encode::GetBufferHash(buf);
    return PrintLine(Narrow(Util::Encode::EncodeHash(CZTBuffer(digest.GetData(), digest.GetSize()))));
  }
  if (mode == "hex") return PrintLine(Narrow(Util::Encode::Encode16(buf)));
  return PrintLine(Narrow(Util::Encode::Base64Encode(buf, pad)));
}

int RunReverse(const std::string& mode, const std::string& text, const std::string& outPath) {
  const CZTStringW wide(tagUTF8{}, text.c_str(), static_cast<int>(text.size()));
  CZTBuffer out;
  if (mode == "unhex") {
    if (!Util::Encode::Decode16(wide, out)) return Fail(mode, "not hexadecimal text of even length");
  } else {
    ComPtr<IZTBuffer> decoded;
    if (!Util::Encode::DecodeHash(&decoded, wide))
      return Fail(mode, "not a 23-character hash text of a 16-byte value");
    out = decoded.Get();
  }
  if (!WriteOutput(outPath, out.GetData(), out.GetSize())) return Fail(outPath.empty() ? "<stdout>" : outPath, std::strerror(errno));
  return 0;
}

int RunCipher(const std::string& mode, const std::string& input, const std::string& keyPath,
              const std::string& outPath) {
  BYTE key[16];
  std::string error;
  if (!ReadKey(keyPath, key, &error)) return Fail(keyPath, error.c_str());
  if (input.size() > 0xFFFFFF00u) return Fail(mode, "input too large");
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  std::vector<uint8_t> out(input.size() + 17);
  uint32_t outLen = static_cast<uint32_t>(out.size());
  if (mode == "encrypt") {
    codec::TeaEncrypt(bytes, static_cast<uint32_t>(input.size()), key, out.data(), &outLen);
  } else if (!codec::TeaDecrypt(bytes, static_cast<uint32_t>(input.size()), key, out.data(), &outLen)) {
    std::memset(key, 0, sizeof key);
    return Fail(mode, "wrong key or damaged cipher text");
  }
  std::memset(key, 0, sizeof key);
  if (!WriteOutput(outPath, out.data(), outLen)) return Fail(outPath.empty() ? "<stdout>" : outPath, std::strerror(errno));
  return 0;
}

}  // namespace

int RunEncodeCommand(int argc, char** argv) {
  if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) return Usage("missing subcommand");
  const std::string mode = argv[1];
  const bool digest = mode == "crc32" || mode == "md5" || mode == "hash" || mode == "hex" || mode == "base64";
  const bool reverse = mode == "unhex" || mode == "unhash";
  const bool cipher = mode == "encrypt" || mode == "decrypt";
  if (!digest && !reverse && !cipher) return Usage(("unknown subcommand '" + mode + "'").c_str());
  std::string operand, outPath, keyPath;
  bool haveOperand = false, pad = true;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--no-pad" && mode == "base64") {
      pad = false;
    } else if (arg == "-o" && (reverse || cipher)) {
      if (++i == argc) return Usage("-o needs a file name");
      outPath = argv[i];
    } else if (arg == "--key-file" && cipher) {
      if (++i == argc) return Usage("--key-file needs a file name");
      keyPath = argv[i];
    } else if ((arg.size() > 1 && arg[0] == '-') || haveOperand) {
      return Usage(("unexpected argument '" + arg + "'").c_str());
    } else {
      operand = arg;
      haveOperand = true;
    }
  }
  if (!haveOperand) return Usage(reverse ? "missing TEXT" : "missing FILE (use - for stdin)");
  if (cipher && keyPath.empty()) return Usage("missing --key-file");
  if (reverse) return RunReverse(mode, operand, outPath);

  std::string input;
  if (!ReadAll(operand, &input)) return Fail(operand == "-" ? "<stdin>" : operand, std::strerror(errno));
  return digest ? RunDigest(mode, input, pad) : RunCipher(mode, input, keyPath, outPath);
}

}  // namespace nimbic::tools
