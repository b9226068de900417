// bluetooth_name.cpp - the Bluetooth name as the launcher reads it from
// BTName.txt, and the field it writes (bluetooth_name.h).
#include "launcher/bluetooth_name.h"

#include <cstring>

#include "ce/crt.h"
#include "ce/text.h"

using namespace ce;

void ReadBluetoothName(const BYTE* raw, BT_NAME* out) {
  // One zero unit more than is ever read, so that the text always ends
  // inside the buffer, however long the file.
  WCHAR units[BT_NAME_BYTES / 2 + 1];
  memset(units, 0, sizeof(units));
  memcpy(units, raw, BT_NAME_BYTES);
  memset(out, 0, sizeof(*out));

  if (units[0] == 0xFEFF) {
    out->unicode = 1;
    wcscpy(out->name, units + 1);
  } else {
    mbstowcs(out->name, reinterpret_cast<const char*>(units), BT_NAME_UNITS);
  }

  // The first 16 units, or a shorter name, its zero unit and zeros.
  size_t n = wcslen(out->name);
  if (n > BT_FIELD_UNITS) n = BT_FIELD_UNITS;
  memcpy(out->field, out->name, n * sizeof(WCHAR));
}
