// `nimbic doc`: prints a bag or array document as JSON, writes the document
// of such JSON, names the first malformed record of a document, or
// converts a document between the general and the SSO family.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/doc_json/doc_json.h"
#include "tools/file_io.h"
#include "tools/options.h"

namespace nimbic::tools {
namespace {

constexpr const char kUsage[] =
    "usage: nimbic doc decode [--sso] FILE|-\n"
    "       nimbic doc encode [-o OUT] FILE|-\n"
    "       nimbic doc check [--sso] FILE|-\n"
    "       nimbic doc convert --to-sso|--to-general [-o OUT] FILE|-\n"
    "\n"
    "decode  prints the bag (\"ZD\") or array (\"ZA\") document in FILE as JSON\n"
    "encode  reads that JSON and writes the document bytes to stdout or OUT\n"
    "check   prints \"ok\", or the first problem: result code, byte offset of the\n"
    "        record, path of the field and what is wrong\n"
    "convert reads FILE with one family's reader, builds the other family's\n"
    "        bag or array from it as a program would (bags through the\n"
    "        library's conversion) and writes that object's document to stdout\n"
    "        or OUT; --to-sso refuses double and buftyped values (0xE0630004)\n"
    "\n"
    "JSON form:\n"
    "  {\"kind\":\"bag\",\"fields\":[{\"name\":\"a\",\"type\":\"int\",\"value\":1}, ...]}\n"
    "  {\"kind\":\"array\",\"type\":\"word\",\"items\":[1,2,3]}   (type \"none\": no type yet)\n"
    "  types: bool byte char word short dword int str buf interface data array\n"
    "         guid int64 double buftyped\n"
    "  bool (as stored, 0 to 4294967295) to int64: integers; double: the shortest\n"
    "  number that reads back exactly, \"NaN\", \"Infinity\", \"-Infinity\" or\n"
    "  \"NaN(0x<16 hex digits>)\"; str: the UTF-16 text (lone surrogates as\n"
    "  \\uXXXX); buf: lowercase hex; buftyped: {\"subtype\":N,\"hex\":\"..\"}\n"
    "  (subtype null for a value shorter than 4 bytes); guid: \"{XXXXXXXX-XXXX-...}\";\n"
    "  data and array: nested objects. encode leaves out fields named \"@...\" and\n"
    "  interface values (write null), as the library's writer does.\n"
    "\n"
    "options:\n"
    "  --sso     read as the SSO family's reader, which knows type codes 1 to 14:\n"
    "            codes 15 (double) and 16 (buftyped) are malformed (0xE0630004),\n"
    "            and a field its bag cannot store (a name again with another\n"
    "            type, a field past 8160) is skipped\n"
    "            (decode --sso prints what the SSO object holds after reading)\n"
    "  --to-sso, --to-general\n"
    "            the family convert builds\n"
    "  -o OUT, --output OUT\n"
    "            write the document to OUT instead of stdout (- is stdout)\n"
    "  --help    this text\n"
    "\n"
    "FILE '-' is stdin; '--' ends the options. Exit status: 0 ok, 1 usage error, 2 unreadable file,\n"
    "malformed document or JSON (reported on stderr).\n";

// Returns 1, the exit status for a usage error, so a caller can end the command with return
// Usage(...).
int Usage(const std::string& problem) {
  std::fprintf(stderr, "nimbic doc: %s (see nimbic doc --help)\n", problem.c_str());
  return 1;
}

// Writes the bytes to OUT or stdout and flushes; a failure is reported with
// the system's reason.
int Emit(const std::string& outPath, const void* p, std::size_t n) {
  // The reason comes from errno right after the write fails; a library call placed between the two
  // could replace it. An empty path and "-" are both reported as <stdout>.
  if (WriteOutput(outPath, p, n)) return 0;
  const bool toStdout = outPath.empty() || outPath == "-";
  std::fprintf(stderr, "nimbic doc: %s: %s\n", toStdout ? "<stdout>" : outPath.c_str(), std::strerror(errno));
  return 2;
}

}  // namespace

// Settles the arguments first, then reads the whole input into memory, then takes one of two
// paths: encode and convert produce document bytes, decode and check produce text. Output starts
// once that work has succeeded, so a malformed input never reaches Emit and leaves OUT alone. The
// result is the exit status.
int RunDocCommand(int argc, char** argv) {
  if (argc < 2) return Usage("missing subcommand");
  const std::string mode = argv[1];
  if (mode == "--help" || mode == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An unknown subcommand is refused before its options are looked at, so the tests on mode below
  // can rely on one of these four words.
  if (mode != "decode" && mode != "encode" && mode != "check" && mode != "convert")
    return Usage("unknown subcommand '" + mode + "'");
  // The reader gets the arguments from the subcommand on, so the subcommand sits where argv
  // normally holds the program name.
  OptionReader in(argc - 1, argv + 1);
  // Help wins over the checks that follow: nimbic doc encode --help returns 0 although no FILE is
  // given.
  if (in.WantsHelp()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  DocOptions options;
  std::string outPath;
  int target = -1;  // convert: 1 SSO, 0 general
  while (in.Next()) {
    const std::string name(in.Name());
    // An option counts only with the subcommands that use it. One given elsewhere, such as --sso
    // with encode, falls to the last branch and is refused instead of being ignored.
    if (name == "--sso" && (mode == "decode" || mode == "check")) {
      options.sso = true;
    } else if ((name == "--to-sso" || name == "--to-general") && mode == "convert") {
      // The comparison yields 1 for --to-sso and 0 for --to-general, which leaves -1 to mean that
      // neither was given. If both appear, the later one decides.
      target = name == "--to-sso";
    } else if ((name == "-o" || name == "--output") && (mode == "encode" || mode == "convert")) {
      if (!in.Value(outPath)) return Usage(name + " needs a file name");
    } else {
      return Usage("unexpected option '" + name + "' for doc " + mode);
    }
  }
  if (in.Operands().empty()) return Usage("missing FILE (use - for stdin)");
  if (in.Operands().size() > 1) return Usage("unexpected argument '" + in.Operands()[1] + "'");
  // There is no default direction: target still holds -1 here when convert got neither option.
  if (mode == "convert" && target < 0) return Usage("convert needs --to-sso or --to-general");
  const std::string& file = in.Operands()[0];

  const std::string label = file == "-" ? "<stdin>" : file;
  std::string input;
  if (!ReadAll(file, &input)) {
    std::fprintf(stderr, "nimbic doc: %s: %s\n", label.c_str(), std::strerror(errno));
    return 2;
  }

  // Both writing modes fill doc and share one Emit call, so -o behaves alike for them.
  if (mode == "encode" || mode == "convert") {
    std::vector<BYTE> doc;
    if (mode == "encode") {
      std::string error;
      if (!JsonToDoc(input, &doc, &error)) {
        std::fprintf(stderr, "nimbic doc: %s: %s\n", label.c_str(), error.c_str());
        return 2;
      }
    } else {
      const DocProblem problem =
          ConvertDoc(reinterpret_cast<const BYTE*>(input.data()), input.size(), target == 1, &doc);
      if (!problem.ok()) {
        std::fprintf(stderr, "nimbic doc: %s: %s\n", label.c_str(), problem.Message().c_str());
        return 2;
      }
    }
    return Emit(outPath, doc.data(), doc.size());
  }

  // decode and check take the same options and report a problem in the same form; they differ in
  // that check asks for no JSON.
  const auto* bytes = reinterpret_cast<const BYTE*>(input.data());
  std::string json;
  const DocProblem problem =
      mode == "check" ? CheckDoc(bytes, input.size(), options) : DocToJson(bytes, input.size(), &json, options);
  if (!problem.ok()) {
    std::fprintf(stderr, "nimbic doc: %s: %s\n", label.c_str(), problem.Message().c_str());
    return 2;
  }
  // The empty path below means stdout; these two modes have already refused -o.
  if (mode == "check") json = "ok\n";
  return Emit("", json.data(), json.size());
}

}  // namespace nimbic::tools
