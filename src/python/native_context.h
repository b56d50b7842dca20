// The native state owned by one NativeBaziContext Python object.
#pragma once

#include "bazi/calendar_context.h"
#include "bazi/chart.h"

namespace orvane {

struct BaziNativeContext {
  BaziContext bazi_context{};  // validated options; all zero until the options stage
  // The calendar and query settings of the luck methods: the default
  // initialisation at allocation, set up by the calendar stage.
  ChineseCalendarContext calendar_context;

  BaziNativeContext() = default;
  // Owned by exactly one Python object through a unique holder; it will own
  // heap state, so neither copies nor moves are offered.
  BaziNativeContext(const BaziNativeContext&) = delete;
  BaziNativeContext& operator=(const BaziNativeContext&) = delete;
  BaziNativeContext(BaziNativeContext&&) = delete;
  BaziNativeContext& operator=(BaziNativeContext&&) = delete;
};

}  // namespace orvane
