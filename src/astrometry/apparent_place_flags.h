// Flags of an apparent-place query (u32), shared by the frame rotations and
// the apparent-place pipeline.
#pragma once

#include <cstdint>

namespace orvane {

enum : uint32_t {
  kApparentLightTime = 0x1,       // take the target at t - tau
  kApparentRotate = 0x2,          // rotate into the frame (set from the frame kind)
  kApparentSpherical = 0x4,       // longitude, latitude, distance
  kApparentAberration = 0x8,      // needs a primary body in the deflector list
  kApparentDeflection = 0x10,     // deflection by each listed body
  kApparentRates = 0x20,          // first time derivatives
  kApparentAccelerations = 0x40,  // second time derivatives (implies the first)
  kApparentRelativistic = 0x80,   // Shapiro delay in the light time; with 0x1 only
  kApparentObserverOffset = 0x100,
};

}  // namespace orvane
