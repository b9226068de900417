// qzpkg - builds and inspects install packages of the head unit.
//
//   qzpkg xml FILE [--offset N --size N] [--scramble N] [--index]
//
// Exit codes: 0 done (xml: well formed), 1 the input has a problem (xml: not
// well formed), 2 bad usage or a file that cannot be read.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "commands.h"
#include "markup/scramble.h"

namespace {

std::string Hex(unsigned byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte & 0xFF);
  return text;
}

// A byte given in decimal or with 0x in hexadecimal.
std::string ParseByte(const std::string& text, unsigned& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v > 255) return "must be one byte: 0..255 or 0x00..0xFF";
  out = static_cast<unsigned>(v);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Builds and inspects install packages of the head unit.", "qzpkg"};
  app.set_version_flag("--version", std::string("qzpkg ") + QZ_VERSION);
  app.require_subcommand(1);
  app.footer("Exit codes: 0 done, 1 the input has a problem, 2 bad usage or a file that cannot be read.");

  qzpkg::XmlOptions xml;
  std::int64_t offset = 0, size = 0;
  std::string scramble;
  CLI::App* xmlCmd = app.add_subcommand("xml", "Show a manifest the way the unit reads it");
  xmlCmd->footer(
      "Loads FILE as the updater loads its manifest: the whole file, or with --offset and\n"
      "--size the scrambled slice of a package (a manifest lies at offset 2013), converted\n"
      "from code page 936. Prints the parser's message and whether the document is well\n"
      "formed (exit code 0) or not (exit code 1); --index also prints every element record.\n"
      "The package scramble constant of this build is " +
      Hex(kPackageScramble) + ".");
  xmlCmd->add_option("FILE", xml.file, "Manifest, or package with --offset/--size")->required()->type_name("FILE");
  CLI::Option* offsetOpt =
      xmlCmd->add_option("--offset", offset, "Byte offset of a scrambled slice (> 0)")->type_name("N");
  CLI::Option* sizeOpt = xmlCmd->add_option("--size", size, "Bytes in the slice")->type_name("N");
  offsetOpt->needs(sizeOpt);
  sizeOpt->needs(offsetOpt);
  CLI::Option* scrambleOpt =
      xmlCmd
          ->add_option("--scramble", scramble,
                       "Scramble constant of a package made elsewhere, 0..255 or\n"
                       "0x00..0xFF (default " +
                           Hex(kPackageScramble) + ")")
          ->type_name("N")
          ->needs(offsetOpt);
  xmlCmd->add_flag("--index", xml.index,
                   "Print every element record: INDEX NAME start= length= level= flags=\n"
                   "parent= first= next= prev=");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? qzpkg::kOk : qzpkg::kUsage;
  }

  if (*offsetOpt) xml.offset = offset;
  if (*sizeOpt) xml.size = size;
  if (*scrambleOpt) {
    unsigned value = 0;
    const std::string error = ParseByte(scramble, value);
    if (!error.empty()) {
      std::cerr << "qzpkg xml: --scramble " << error << '\n';
      return qzpkg::kUsage;
    }
    xml.scramble = value;
  }
  return qzpkg::Xml(xml);
}
