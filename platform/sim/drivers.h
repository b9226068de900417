// sim/drivers.h - the drivers behind the device names, and trace helpers
// shared by the simulated hardware (internal to platform/sim).
#pragma once

#include <memory>
#include <string>

#include "ce/types.h"
#include "sim/devices.h"

namespace ce::sim {

std::shared_ptr<Device> MakeCombineDriver();  // "CBN1:"
std::shared_ptr<Device> MakeUtilityDriver();  // "UTL0:"

// "0x00230009"
std::string Hex32(DWORD value);
// "ok", or "error N" with the current last error.
std::string Outcome(BOOL ok);
// Sets the last error and returns FALSE, for the failure paths of a control.
BOOL Fail(DWORD error);

}  // namespace ce::sim
