// xml.cpp - `qzpkg xml`: loads a manifest the way the unit reads it (through
// XmlDocument::LoadFile: whole file, or a scrambled slice of a package,
// converted from code page 936) and prints what the document says about it.
//
//   message: <the document's result message>
//   well-formed: yes|no
//   [--index] INDEX NAME start=S length=L level=V flags=0xHEX parent=P first=C next=N prev=R
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include "ce/text.h"
#include "common/cli.h"
#include "commands.h"
#include "markup/scramble.h"
#include "markup/xml_document.h"
#include "qzpkg/package_format.h"
#include "qzpkg/reader.h"
#include "common/scramble_option.h"
#include "unit_file.h"

namespace qzpkg {

namespace fs = std::filesystem;

namespace {

// Loads a manifest through the unit's own loader and prints its verdict. AddXmlCommand registers
// the options and its callback copies them into XmlOptions; Xml then checks them, settles the
// scramble constant, and hands the loader a temporary UnitFile holding either the file itself or a
// re-stored slice. The results go to standard output, with PrintIndex adding the element records,
// while errors, warnings and the hint of PointToManifest go to standard error. This limit bounds
// offset and size, because both are cast to the loader's 32-bit LONG.
constexpr std::int64_t kMaxLong = std::numeric_limits<std::int32_t>::max();

std::string Utf8(const ce::CString& s) {
  return ce::ToUtf8(std::u16string_view(s.GetString(), static_cast<size_t>(s.GetLength())));
}

// Returns the usage exit code so that a caller can report and leave in one statement.
int Fail(const std::string& what) {
  std::cerr << "qzpkg xml: " << what << '\n';
  return tools::kUsage;
}

// The bytes [offset, offset + size) of the file (fewer at its end).
bool ReadSlice(const fs::path& file, std::int64_t offset, std::int64_t size, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in.seekg(offset)) return false;
  out.resize(static_cast<size_t>(size));
  in.read(out.data(), size);
  // A short read is no failure: 500 bytes asked for at 2013 in a file of 2100 leave 87 in out, and
  // the result is still true. Only a bad stream or a failed seek gives false.
  out.resize(static_cast<size_t>(in.gcount()));
  return !in.bad();
}

void PrintIndex(const XmlDocument& doc) {
  std::string out;
  // Holds seven signed numbers of at most 11 characters, 8 hex digits and the labels, well under
  // 256. The name has no such bound and is therefore appended to out directly.
  char line[256];
  for (ce::LONG i = 0; i < doc.GetUsed(); ++i) {
    const ElementRecord* r = doc.GetElement(i);
    if (r == nullptr) break;
    out += std::to_string(i);
    out += ' ';
    // Record 0 is printed as "-" instead of asking for its name.
    out += i == 0 ? std::string("-") : Utf8(doc.ElementName(i));
    std::snprintf(line, sizeof line,
                  " start=%" PRId32 " length=%" PRId32 " level=%" PRId32 " flags=0x%" PRIX32
                  " parent=%" PRId32 " first=%" PRId32 " next=%" PRId32 " prev=%" PRId32 "\n",
                  static_cast<std::int32_t>(r->start), static_cast<std::int32_t>(r->length),
                  static_cast<std::int32_t>(ElementLevel(*r)), static_cast<std::uint32_t>(r->flags),
                  static_cast<std::int32_t>(r->parent), static_cast<std::int32_t>(r->firstChild),
                  static_cast<std::int32_t>(r->nextSibling), static_cast<std::int32_t>(r->prevSibling));
    out += line;
    // Writes in blocks of a little over 65536 bytes, so a large index does not pile up in memory;
    // the call after the loop writes the rest.
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// A whole install package given where a manifest was expected: says where
// its manifest lies (the slice the updater reads), or, when no scramble
// constant fits, which command reads packages.
void PointToManifest(const fs::path& file, const std::string& name) {
  std::string error;
  const auto bytes = FileBytes::Open(file, error);
  // A file that ends at or before the manifest's place cannot be a package. This and the tests
  // below return silently, because the verdict on the file has already been printed.
  if (!bytes || bytes->Size() <= kManifestAt) return;
  const ScrambleFound found = FindScramble(*bytes, kPackageScramble);
  if (!found.constant || !found.wellFormed) return;
  const auto package = LoadPackage(*bytes, *found.constant);
  if (!package || package->ioError || package->refusal != Refusal::None) return;
  // Built once and used twice in the message, as the description of the slice and as the arguments
  // to type.
  std::string how = "--offset " + std::to_string(kManifestAt) + " --size " + std::to_string(package->length);
  // The default constant is left out, since the command applies it without being told.
  if (*found.constant != kPackageScramble) how += " --scramble " + std::to_string(*found.constant);
  std::cout.flush();  // after the parser's verdict
  std::cerr << "qzpkg xml: " << name << " is an install package, not a manifest: its manifest is the slice "
            << how << " (qzpkg xml " << name << " " << how << "), or print it with: qzpkg manifest " << name
            << '\n';
}

}  // namespace

int Xml(const XmlOptions& given) {
  XmlOptions o = given;
  const std::string name = o.file.string();
  if (o.scrambleAuto) {
    // Tested before the package is opened. The command line already demands --offset here, but
    // XmlOptions can also be filled by other code.
    if (!o.offset) return Fail("--scramble applies to a slice (--offset/--size) only");
    // The constant comes from the package's own length word and manifest.
    std::string error;
    const auto bytes = FileBytes::Open(o.file, error);
    if (!bytes) return Fail(error);
    const ScrambleFound found = FindScramble(*bytes, kPackageScramble);
    // No fitting constant is a finding about the package, so it gives kProblem, not the usage code
    // that an unreadable file gets.
    if (!found.constant) {
      std::cerr << "qzpkg xml: " << name << ": " << found.note << '\n';
      return tools::kProblem;
    }
    std::cerr << "qzpkg xml: " << name << ": " << found.note << '\n';
    o.scramble = *found.constant;
  }
  if (o.offset.has_value() != o.size.has_value()) return Fail("--offset and --size go together");
  // Offset 0 must be refused: it is the value passed to the loader below when the whole file is
  // meant.
  if (o.offset && (*o.offset <= 0 || *o.offset > kMaxLong))
    return Fail("--offset must be between 1 and " + std::to_string(kMaxLong));
  if (o.size && (*o.size < 0 || *o.size > kMaxLong))
    return Fail("--size must be between 0 and " + std::to_string(kMaxLong));
  if (o.scramble && !o.offset) return Fail("--scramble applies to a slice (--offset/--size) only");
  if (o.scramble && *o.scramble > 255) return Fail("--scramble must be one byte (0..255)");

  std::error_code ec;
  // Comes before the open, because opening a folder for reading can succeed on Linux and fail only
  // at the first read.
  if (fs::is_directory(o.file, ec)) return Fail(name + ": is a folder");
  std::ifstream probe(o.file, std::ios::binary);
  if (!probe) return Fail(name + ": cannot read: " + std::strerror(errno));
  probe.close();
  const std::uintmax_t fileSize = fs::file_size(o.file, ec);
  // Both values are at most kMaxLong by now, so their sum fits in 64 bits. If the size could not
  // be found, ec is set and the warning is skipped.
  if (o.offset && !ec && static_cast<std::uintmax_t>(*o.offset + *o.size) > fileSize)
    std::cerr << "qzpkg xml: warning: " << name << " holds " << fileSize << " bytes; the slice asked for ends at "
              << *o.offset + *o.size << ", only the bytes there are read\n";

  XmlDocument doc;
  try {
    // A constant equal to the built one needs no re-storing and takes the plain path below.
    if (o.scramble && *o.scramble != kPackageScramble) {
      // The loader unscrambles with the built constant. Re-store the slice so
      // that its unscrambling gives the plain bytes of this package, behind
      // one byte so that it is still read as a slice.
      std::string bytes;
      if (!ReadSlice(o.file, *o.offset, *o.size, bytes)) return Fail(name + ": cannot read the slice");
      // The mask brings a negative difference into one byte: a constant 3 below the built one
      // gives 253, and adding 253 to a byte equals subtracting 3 modulo 256.
      const unsigned shift = (*o.scramble - kPackageScramble) & 0xFF;
      for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) + shift);
      bytes.insert(bytes.begin(), '\0');
      UnitFile unit = UnitFile::WithBytes(bytes);
      // The offset is 1 because of the byte put in front: a slice of 400 bytes lies in a file of
      // 401, at 1 to 400.
      doc.LoadFile(unit.UnitPath(), 1, static_cast<ce::LONG>(*o.size));
    } else {
      // The image is deleted at the end of this block, so the load must happen inside it; doc is
      // declared outside and is read afterwards.
      UnitFile unit = UnitFile::Holding(o.file);
      doc.LoadFile(unit.UnitPath(), static_cast<ce::LONG>(o.offset.value_or(0)),
                   static_cast<ce::LONG>(o.size.value_or(0)));
    }
  } catch (const fs::filesystem_error& e) {
    return Fail(name + ": " + e.what());
  }
  // An open that failed leaves the new document's own message; every load
  // that opened its file starts the message with the byte count.
  const std::string message = Utf8(doc.GetResultMessage());
  if (message == "Empty document") return Fail(name + ": the unit's file calls could not open it");

  const bool ok = doc.StructureOk();
  std::cout << "message: " << message << '\n' << "well-formed: " << (ok ? "yes" : "no") << '\n';
  // Only for a whole file: with a slice the user has already said where the manifest lies.
  if (!ok && !o.offset) PointToManifest(o.file, name);
  if (o.index) {
    // PrintIndex writes through stdio, so the stream is flushed first to keep the verdict ahead of
    // the records.
    std::cout.flush();
    PrintIndex(doc);
    std::fflush(stdout);
  }
  return ok ? tools::kOk : tools::kProblem;
}

tools::Command AddXmlCommand(CLI::App& app) {
  struct Given {
    XmlOptions xml;
    std::int64_t offset = 0, size = 0;
    std::string scramble;
    CLI::Option *offsetOpt = nullptr, *sizeOpt = nullptr, *scrambleOpt = nullptr;
  };
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned. The callback's copy of the pointer keeps them alive.
  const auto g = std::make_shared<Given>();
  CLI::App* xmlCmd = app.add_subcommand("xml", "Show a manifest the way the unit reads it");
  xmlCmd->footer(
      "Loads FILE as the updater loads its manifest: the whole file, or with --offset and\n"
      "--size the scrambled slice of a package (a manifest lies at offset 2013), converted\n"
      "from code page 936. Prints the parser's message and whether the document is well\n"
      "formed (exit code 0) or not (exit code 1); --index also prints every element record.\n"
      "The package scramble constant of this build is " +
      HexByte(kPackageScramble) + ".");
  xmlCmd->add_option("FILE", g->xml.file, "Manifest, or package with --offset/--size")->required()->type_name("FILE");
  g->offsetOpt = xmlCmd->add_option("--offset", g->offset, "Byte offset of a scrambled slice (> 0)")->type_name("N");
  g->sizeOpt = xmlCmd->add_option("--size", g->size, "Bytes in the slice")->type_name("N");
  // Needed in both directions, so that either option alone is rejected by the parser.
  g->offsetOpt->needs(g->sizeOpt);
  g->sizeOpt->needs(g->offsetOpt);
  g->scrambleOpt = xmlCmd
                       ->add_option("--scramble", g->scramble,
                                    "Scramble constant of a package made elsewhere, 0..255 or\n"
                                    "0x00..0xFF (default " +
                                        HexByte(kPackageScramble) + "), or auto: found from the package")
                       ->type_name("N")
                       ->needs(g->offsetOpt);
  xmlCmd->add_flag("--index", g->xml.index,
                   "Print every element record: INDEX NAME start= length= level= flags=\n"
                   "parent= first= next= prev=");
  return {xmlCmd, [g] {
            XmlOptions& xml = g->xml;
            // Tests whether the option was given, not its value, so "--offset 0" still reaches the
            // range check in Xml instead of passing as no offset.
            if (*g->offsetOpt) xml.offset = g->offset;
            if (*g->sizeOpt) xml.size = g->size;
            const auto scramble =
                tools::ParseScramble(g->scrambleOpt->count() > 0, g->scramble, kPackageScramble, true, "qzpkg xml");
            if (!scramble) return tools::kUsage;
            xml.scrambleAuto = scramble->automatic;
            // With auto, Xml sets the constant itself from the package; with neither, the field
            // stays empty and the built constant applies.
            if (scramble->given) xml.scramble = scramble->value;
            return Xml(xml);
          }};
}

}  // namespace qzpkg
