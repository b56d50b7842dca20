// The Python form of a BaziChart: a dict of eight keys whose values are lists
// of integers 0..255 ("hidden_stems" and "hidden_ten_gods" are four lists of
// three).
#pragma once

#include "bazi/chart.h"
#include "python/binding_common.h"

namespace orvane {

// Builds the chart dict with its keys in record order and every list complete.
py::dict chart_to_dict(const BaziChart& chart);

// Reads a chart dict: every key is fetched and converted first (KeyError for a
// missing key, RuntimeError cast error for a value that is not a sequence of
// integers 0..255), then every length is checked (ValueError), then the values
// are copied. No value is validated here.
void chart_from_dict(const py::dict& dict, BaziChart* out);
// The same, for the methods that take a chart: the chart read.
BaziChart read_chart(const py::dict& dict);

}  // namespace orvane
