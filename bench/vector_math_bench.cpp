// Chebyshev evaluation (every component of every ephemeris evaluation) and
// a body-state evaluation with numeric derivatives.
#include <benchmark/benchmark.h>

#include <vector>

#include "astrometry/body_state_source.h"
#include "math/vector_math.h"

namespace {

// Measures the series evaluators by length and by derivative order, then a state built from a
// source that supplies positions alone. The order selects the function: 0 the value, 1 the value
// and rate, otherwise the form that fills three doubles.
void BM_Chebyshev(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const int order = static_cast<int>(state.range(1));
  std::vector<double> a(n);
  // Smoothly decaying coefficients: 1, 0.5, 0.2, 0.1 and so on. The unsigned k * k peaks at 961
  // for the longest series, so it cannot wrap.
  for (uint32_t k = 0; k < n; ++k) a[k] = 1.0 / (1.0 + k * k);
  double x = 0.37;
  double out[3];
  for (auto _ : state) {
    if (order == 0) {
      benchmark::DoNotOptimize(orvane::chebyshev_value(a.data(), n, x));
    } else if (order == 1) {
      benchmark::DoNotOptimize(orvane::chebyshev_value_rate(a.data(), n, x));
    } else {
      orvane::chebyshev_value_rates(out, a.data(), n, x);
      benchmark::DoNotOptimize(out);
    }
  }
}
// Three lengths times three orders gives nine runs.
BENCHMARK(BM_Chebyshev)->ArgsProduct({{8, 14, 32}, {0, 1, 2}});

// A cheap closed-form position, so the time measured is mostly the differencing around it. It
// ignores the day number and the user pointer.
bool circle(orvane::SplitJulianDate t, void*, orvane::Vector3* out) {
  const double s = t.fraction;
  *out = {s, s * s, 1.0 - s};
  return true;
}

void BM_StateByDifferences(benchmark::State& state) {
  orvane::BodyStateSource source;
  int user = 0;
  source.user = &user;
  source.position = circle;
  const orvane::SplitJulianDate t{2460000, 0.3};
  orvane::StateVector out;
  for (auto _ : state) {
    // Mask 7 sets the position, velocity and acceleration bits together.
    orvane::evaluate_body_state(t, &source, 7, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_StateByDifferences);

}  // namespace
