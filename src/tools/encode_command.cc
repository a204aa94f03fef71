// `nimbic encode`: the library's checksums, digests and text encodings over
// a file, their reverse, and the protocol body cipher.
#include <algorithm>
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
#include "tools/options.h"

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
    "crc32, md5, hash, hex and base64 read their input piece by piece and run\n"
    "in constant memory whatever its size. encrypt and decrypt hold the whole\n"
    "input in memory (the cipher needs its length first).\n"
    "\n"
    "KEY is a file holding the 16-byte key, raw or as 32 hexadecimal digits.\n"
    "FILE '-' is stdin; \"--\" ends the options; --opt=value works as --opt value.\n"
    "Exit status: 0 ok, 1 usage error, 2 unreadable file, failed write or bad\n"
    "input (reported on stderr).\n";

constexpr std::size_t kChunk = 65535;  // a multiple of 3, so Base64 needs no carry between full chunks

// Returns the exit status for a usage error, so callers can report and return in one statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "nimbic encode: %s (see nimbic encode --help)\n", problem.c_str());
  return 1;
}

// The same for failures of files, output or input data, with status 2.
int Fail(const std::string& what, const char* why) {
  std::fprintf(stderr, "nimbic encode: %s: %s\n", what.c_str(), why);
  return 2;
}

// Reads errno, so it has to be called directly after the write that failed.
int WriteFailed() { return Fail("standard output", std::strerror(errno)); }

bool Put(const std::string& text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); }

// The temporary strings live until the end of the full expression, long enough for the result to
// copy their characters.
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
  // Tested before any trimming, so a raw key that happens to end in a space or newline byte is
  // kept whole.
  if (bytes.size() == 16) {
    std::memcpy(key, bytes.data(), 16);
    return true;
  }
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r' || bytes.back() == ' '))
    bytes.pop_back();
  CZTBuffer decoded;
  // The length is checked before decoding, so digits with other text around them are refused.
  if (bytes.size() != 32 || !Util::Encode::Decode16(CZTStringW(tagUTF8{}, bytes.c_str()), decoded) ||
      decoded.GetSize() != 16) {
    *error = "not a 16-byte key (16 raw bytes or 32 hexadecimal digits)";
    return false;
  }
  std::memcpy(key, decoded.GetData(), 16);
  return true;
}

// The digest or text encoding of the input, computed as its pieces arrive.
class StreamEncoder {
 public:
  // The MD5 state is set up for each mode, which spares Add and Finish a test for the first piece.
  StreamEncoder(const std::string& mode, bool pad) : mode_(mode), pad_(pad) { codec::Md5Init(&md5_); }

  // False when writing to stdout failed.
  bool Add(const BYTE* p, std::size_t n) {
    if (mode_ == "crc32") {
      // The running value goes back in with each piece. The cast to int holds because RunDigest
      // passes at most kChunk bytes.
      crc_ = Util::Encode::CRC32(crc_, p, static_cast<int>(n));
    } else if (mode_ == "md5" || mode_ == "hash") {
      codec::Md5Update(&md5_, p, n);
    } else if (mode_ == "hex") {
      // Each byte becomes two digits on its own, so pieces can be encoded separately and simply
      // follow one another.
      return Put(Narrow(Util::Encode::Encode16(CZTBuffer(p, static_cast<UINT>(n)))));
    } else {
      // Whole groups of 3 now; the rest waits for more bytes or the end.
      if (!carry_.empty()) {
        // Fill up the group left over from the last call first. With 2 bytes waiting, 1 is taken;
        // with 1 waiting and only 1 arriving, the group is still short and nothing is written yet.
        const std::size_t take = std::min(n, 3 - carry_.size());
        carry_.append(reinterpret_cast<const char*>(p), take);
        p += take;
        n -= take;
        if (carry_.size() < 3) return true;
        if (!PutBase64(reinterpret_cast<const BYTE*>(carry_.data()), 3)) return false;
        carry_.clear();
      }
      // 10 bytes give a whole part of 9, and the last byte waits in carry_. Encoding it now could
      // put padding in the middle of the output.
      const std::size_t whole = n / 3 * 3;
      if (whole && !PutBase64(p, whole)) return false;
      carry_.assign(reinterpret_cast<const char*>(p + whole), n - whole);
    }
    return true;
  }

  // The last of the text or the digest, and the newline.
  bool Finish() {
    std::string last;
    if (mode_ == "crc32") {
      char text[16];
      std::snprintf(text, sizeof text, "%08x", crc_);
      last = text;
    } else if (mode_ == "md5" || mode_ == "hash") {
      BYTE digest[16];
      codec::Md5Final(digest, &md5_);
      last = mode_ == "md5" ? HexLower(digest, 16) : Narrow(Util::Encode::EncodeHash(CZTBuffer(digest, 16)));
    } else if (mode_ == "base64" && !carry_.empty()) {
      // Only this last group can need padding: one byte left over gives two characters and "==",
      // or just the two with --no-pad.
      last = Narrow(Util::Encode::Base64Encode(
          CZTBuffer(reinterpret_cast<const BYTE*>(carry_.data()), static_cast<UINT>(carry_.size())), pad_));
    }
    // In hex and base64 modes, empty input leaves only the newline; the digests still print their
    // value for no bytes.
    return Put(last + "\n");
  }

 private:
  // Expects n to be a multiple of 3, so that the pieces join into one valid text.
  bool PutBase64(const BYTE* p, std::size_t n) {
    return Put(Narrow(Util::Encode::Base64Encode(CZTBuffer(p, static_cast<UINT>(n)), pad_)));
  }

  const std::string mode_;
  const bool pad_;
  DWORD crc_ = 0;
  codec::Md5Context md5_;
  std::string carry_;  // fewer than 3 bytes not yet in Base64
};

// Pumps the input through a StreamEncoder one chunk at a time. Hex and Base64 text is written
// along the way, so part of it may already be out when a later read fails.
int RunDigest(const std::string& mode, const std::string& path, bool pad) {
  const std::string name = path == "-" ? "standard input" : path;
  InputFile in;
  if (!in.Open(path)) return Fail(name, std::strerror(errno));
  StreamEncoder encoder(mode, pad);
  std::vector<BYTE> chunk(kChunk);
  for (;;) {
    // A read may return fewer bytes than asked for, from a pipe for instance, so a piece need not
    // be a multiple of 3; the encoder's carry covers that. Zero means the end.
    const ssize_t n = in.Read(chunk.data(), chunk.size());
    if (n < 0) return Fail(name, std::strerror(errno));
    if (n == 0) break;
    if (!encoder.Add(chunk.data(), static_cast<std::size_t>(n))) return WriteFailed();
  }
  // Closing counts as part of writing, because buffered output can fail as late as the final
  // flush.
  if (!encoder.Finish() || !CloseStdout()) return WriteFailed();
  return 0;
}

// The bytes to OUT or stdout; 0, or 2 after saying why writing failed.
int Write(const std::string& outPath, const void* p, std::size_t n) {
  // An empty path means that no -o was given, and "-" names standard output explicitly.
  const bool toStdout = outPath.empty() || outPath == "-";
  if (!WriteOutput(outPath, p, n) || (toStdout && !CloseStdout()))
    return Fail(toStdout ? "standard output" : outPath, std::strerror(errno));
  return 0;
}

// Decodes the operand itself, not a file, and writes raw bytes without a newline. Both branches
// leave their result in out.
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
  return Write(outPath, out.GetData(), out.GetSize());
}

int RunCipher(const std::string& mode, const std::string& path, const std::string& keyPath,
              const std::string& outPath) {
  BYTE key[16];
  std::string error;
  // The key comes first, so a bad key file is reported before any input is read.
  if (!ReadKey(keyPath, key, &error)) return Fail(keyPath, error.c_str());
  std::string input;
  if (!ReadAll(path, &input)) {
    std::memset(key, 0, sizeof key);
    return Fail(path == "-" ? "standard input" : path, std::strerror(errno));
  }
  // Keeps the sizes below within 32 bits: the largest accepted input, 0xFFFFFF00 bytes, plus 17 is
  // 0xFFFFFF11.
  if (input.size() > 0xFFFFFF00u) return Fail(mode, "input too large");
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  std::vector<uint8_t> out(input.size() + 17);
  // Goes in as the room in the buffer and comes back as the number of bytes produced, which is
  // what gets written.
  uint32_t outLen = static_cast<uint32_t>(out.size());
  if (mode == "encrypt") {
    codec::TeaEncrypt(bytes, static_cast<uint32_t>(input.size()), key, out.data(), &outLen);
  } else if (!codec::TeaDecrypt(bytes, static_cast<uint32_t>(input.size()), key, out.data(), &outLen)) {
    // A failed decryption writes nothing, so an existing output file is not replaced by damaged
    // data.
    std::memset(key, 0, sizeof key);
    return Fail(mode, "wrong key or damaged cipher text");
  }
  // The cipher is done with the key here, so the local copy is cleared before the output is
  // written.
  std::memset(key, 0, sizeof key);
  return Write(outPath, out.data(), outLen);
}

}  // namespace

// Collects options and operands first and judges them afterwards, because an option may come
// before the subcommand it belongs to. All usage checks finish before a file is opened, so a
// mistaken command line has no side effects.
int RunEncodeCommand(int argc, char** argv) {
  OptionReader in(argc, argv);
  if (in.WantsHelp()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string outPath, keyPath;
  bool pad = true;
  std::vector<std::string> asked;  // options given, checked against the subcommand below
  while (in.Next()) {
    const std::string name(in.Name());
    asked.push_back(name);
    // The one option without a value, so it must be handled before a value is fetched.
    if (name == "--no-pad") {
      pad = false;
      continue;
    }
    if (name != "-o" && name != "--key-file") return Usage("unknown option '" + name + "'");
    std::string value;
    if (!in.Value(value)) return Usage(in.Problem());
    (name == "-o" ? outPath : keyPath) = value;
  }
  // The loop also ends when the reader meets a problem, so this has to be asked before the
  // operands are used.
  if (!in.Problem().empty()) return Usage(in.Problem());
  const std::vector<std::string>& operands = in.Operands();
  if (operands.empty()) return Usage("missing subcommand");
  const std::string& mode = operands[0];
  const bool digest = mode == "crc32" || mode == "md5" || mode == "hash" || mode == "hex" || mode == "base64";
  const bool reverse = mode == "unhex" || mode == "unhash";
  const bool cipher = mode == "encrypt" || mode == "decrypt";
  if (!digest && !reverse && !cipher) return Usage("unknown subcommand '" + mode + "'");
  for (const std::string& name : asked) {
    // --no-pad goes with base64 alone, -o with the subcommands that produce raw bytes, and
    // --key-file with the cipher. So "encode md5 -o x f" is refused with "encode md5 takes no -o".
    const bool fits = name == "--no-pad" ? mode == "base64" : name == "-o" ? reverse || cipher : cipher;
    if (!fits) return Usage("encode " + mode + " takes no " + name);
  }
  // operands[0] is the subcommand, so exactly two operands are wanted.
  if (operands.size() < 2) return Usage(reverse ? "missing TEXT" : "missing FILE (use - for stdin)");
  if (operands.size() > 2) return Usage("unexpected argument '" + operands[2] + "'");
  // An empty path counts as missing as well.
  if (cipher && keyPath.empty()) return Usage("missing --key-file");
  const std::string& operand = operands[1];
  if (reverse) return RunReverse(mode, operand, outPath);
  // By now the mode is one of the known names, which lets the functions called here treat their
  // last branch as the one remaining mode.
  return digest ? RunDigest(mode, operand, pad) : RunCipher(mode, operand, keyPath, outPath);
}

}  // namespace nimbic::tools
