// report_messages.cpp - the unit's own messages, explained for the person at
// the PC (report.h).
#include "unitsim/report.h"

namespace unitsim {

// ---- the unit's messages, explained -----------------------------------------------------------

std::string ExplainUnitMessage(const std::string& text) {
  struct Known {
    const char* part;     // the text holds this
    const char* meaning;  // what it means for the person at the PC
  };
  // The first row whose part is found wins, so a part that also occurs inside another row's
  // messages must come after that row. The parts are matched as they stand, odd spelling included;
  // correcting one would stop it from matching.
  static const Known known[] = {
      {"Update complete,Please restart", "the updater finished; the unit must be restarted"},
      {"---CHECKSUM ERROR:54096::",
       "the installed file's word sum differs from the manifest's HJY (a damaged or short payload, or a wrong HJY); "
       "the file stays installed"},
      {"123: file not open !error path=", "the updater found no package QQ beside itself: nothing was installed"},
      {"123: file not open !error: sdrwerwef7870",
       "a file could not be installed: its path is too long or not allowed, the disk is full, a folder is in the way, "
       "or the package could not be read"},
      {"Copy file alloc memory failed!", "no memory for the file's bytes (or a negative LEN): it was not installed"},
      {"fdgdssadfds56759:", "the package's length word is above 1000000 (not a package, or another scramble constant)"},
      {"fdgds4565", "the manifest is not a well-formed document: nothing was installed"},
      {"456094375230SXF", "an install path of more than 256 characters; the updater goes on"},
      {"UPDATE LOGO FAILED.", "the launcher could not convert or store LOGO.bmp; the old logo stays"},
      {"Error: The Lanucher Window can't exit !", "the shell's window did not close when the updater asked it to"},
  };
  // A case-sensitive search anywhere in the text, so whatever the unit writes before or after the
  // part does not matter.
  for (const Known& k : known)
    if (text.find(k.part) != std::string::npos) return k.meaning;
  // Empty means the message is not known: the text report then leaves out its "means:" line, and
  // the JSON has null for the explanation.
  return {};
}

}  // namespace unitsim
