// sim/metrics.cpp - GetSystemMetrics: the screen of the unit profile.
#include "ce/device.h"
#include "sim/profile.h"

namespace ce {

// Other metrics are not kept; Windows answers 0 for them too.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return sim::GetProfile().screenWidth;
    case SM_CYSCREEN: return sim::GetProfile().screenHeight;
    default: return 0;
  }
}

}  // namespace ce
