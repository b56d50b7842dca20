// The native state owned by one NativeBaziContext Python object.
#pragma once

#include "bazi/chart.h"

namespace orvane {

struct BaziNativeContext {
  BaziContext bazi_context{};  // validated options; all zero until the options stage
  // The calendar context of the luck methods joins here with the calendar stage.

  BaziNativeContext() = default;
  // Owned by exactly one Python object through a unique holder; it will own
  // heap state, so neither copies nor moves are offered.
  BaziNativeContext(const BaziNativeContext&) = delete;
  BaziNativeContext& operator=(const BaziNativeContext&) = delete;
  BaziNativeContext(BaziNativeContext&&) = delete;
  BaziNativeContext& operator=(BaziNativeContext&&) = delete;
};

}  // namespace orvane
