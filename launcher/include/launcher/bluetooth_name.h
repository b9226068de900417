// bluetooth_name.h - the Bluetooth name of the launcher's boot pass: read
// from the card's BTName.txt (PATH_BT_NAME), written as a 16-unit field at
// offsets 236 to 268 of the card's systemsettings_bak.ini (PATH_SETTINGS).
// The launcher's pass runs this rule; unitsim plan foresees the name with
// the same function.
#pragma once

#include "ce/types.h"
#include "launcher/storage_card.h"

#define BT_NAME_BYTES 260                                    // read from BTName.txt at most
#define BT_NAME_UNITS 260                                    // the converted ANSI name
#define BT_FIELD_OFFSET 236                                  // the name field in systemsettings_bak.ini
#define BT_FIELD_UNITS 16                                    // 32 bytes of UTF-16
#define BT_FIELD_END (BT_FIELD_OFFSET + BT_FIELD_UNITS * 2)  // the field's end: 268

// The name as the launcher reads it, and the field it writes.
struct BT_NAME {
  int unicode;                        // 1: UTF-16 after a byte-order mark ("UNICODE" in the log); 0: "ANSI"
  ce::WCHAR name[BT_NAME_UNITS + 1];  // the name, zero-terminated
  ce::WCHAR field[BT_FIELD_UNITS];    // its first 16 units, or the whole name, its zero unit and zeros
};

// `raw`: the first BT_NAME_BYTES bytes of BTName.txt, zeros after the end
// of a shorter file. FF FE first: UTF-16 text up to its first zero unit;
// anything else: ANSI text up to its first zero byte, converted by mbstowcs.
void ReadBluetoothName(const ce::BYTE* raw, BT_NAME* out);
