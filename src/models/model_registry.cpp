// The process-wide model registry and the registration of the built-in
// models.
#include "models/model_registry.h"

#include <cmath>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "constants/physical_constants.h"
#include "time/delta_t.h"
#include "time/tdb_tt.h"

namespace orvane {
namespace {

// Key of the Delta T correction bindings: (Delta T model, ephemeris number).
struct CorrectionKey {
  // Both parts must match for a binding to apply; there is no wildcard for either one.
  int32_t model;
  int32_t ephemeris;
  bool operator==(const CorrectionKey&) const = default;
};

struct CorrectionKeyHash {
  size_t operator()(const CorrectionKey& k) const {
    // Widening through int64_t sign-extends, so -1 becomes a word of all ones. Unequal keys that
    // collide cost only time, since operator== decides the match.
    const uint64_t m = static_cast<uint64_t>(static_cast<int64_t>(k.model));
    const uint64_t e = static_cast<uint64_t>(static_cast<int64_t>(k.ephemeris));
    // The usual hash-combine step: 2654435769 = 0x9e3779b9, 2^32 over the
    // golden ratio, spreads the bits; the shifts mix m into itself.
    return static_cast<size_t>(m ^ (2654435769ULL + (m >> 2) + (m << 6) + e));
  }
};

// One mutex guards the maps, the orders and the bindings. Look-ups copy an entry out under the
// lock, and the compute functions call it only after the lock is released. That order matters:
// frame_matrix_equinox_based calls back into the registry, and std::mutex cannot be taken twice by
// one thread.
struct Registry {
  std::mutex mutex;
  ModelFamily<PrecessionModelCallback> precession;
  ModelFamily<NutationModelCallback> nutation;
  ModelFamily<FrameMethodCallback> frame_methods;
  ModelFamily<TdbMinusTtCallback> tdb_tt;
  ModelFamily<TtFromTdbCallback> tt_from_tdb;
  ModelFamily<DeltaTCallback> delta_t;
  ModelFamily<DeltaTCorrectionCallback> delta_t_corrections;
  ModelFamily<RefractionModelCallback> refraction;
  // Visibility, shadow and lunar radius entries are full records carrying their own id, so they go
  // through store_record instead of the callback-only family functions.
  std::unordered_map<int32_t, VisibilityModelEntry> visibility;
  std::unordered_map<int32_t, ShadowModelEntry> shadow;
  std::unordered_map<int32_t, LunarRadiusModelEntry> lunar_radius;
  // The preference lists of the precession and nutation families are walked when a caller asks for
  // model id -1.
  std::vector<int32_t> precession_order;
  std::vector<int32_t> nutation_order;
  std::vector<int32_t> shadow_order;
  // The value is a correction id, where 0 stands for no correction.
  std::unordered_map<CorrectionKey, int32_t, CorrectionKeyHash> bindings;
  // Kept beside the data it protects; once it is set, the built-in registration does not run again
  // and cannot overwrite a caller's replacement.
  std::once_flag builtins;

  Registry() {
    // A load factor of 1 allows on average one entry per bucket before a map grows. It affects
    // speed and memory, not which entry is found.
    bindings.max_load_factor(1.0f);
    precession.max_load_factor(1.0f);
    nutation.max_load_factor(1.0f);
    frame_methods.max_load_factor(1.0f);
    tdb_tt.max_load_factor(1.0f);
    tt_from_tdb.max_load_factor(1.0f);
    delta_t.max_load_factor(1.0f);
    delta_t_corrections.max_load_factor(1.0f);
    refraction.max_load_factor(1.0f);
    visibility.max_load_factor(1.0f);
    shadow.max_load_factor(1.0f);
    lunar_radius.max_load_factor(1.0f);
  }
};

Registry& raw_registry() {
  // The language makes this initialization safe against concurrent first calls. Because the object
  // is not destroyed, destructors of other static objects can still use the registry during
  // shutdown.
  static Registry* registry = new Registry();  // kept until the process ends
  return *registry;
}

void register_builtins(Registry& r);

// The registry with the built-in models in place. Other threads that arrive
// while the registration runs wait for it in call_once; the registration
// itself uses the unlocked-entry internals below and never comes back here.
Registry& registry() {
  Registry& r = raw_registry();
  // The reference returned stays valid for the life of the process, but its members may be touched
  // only under r.mutex.
  std::call_once(r.builtins, [&r] { register_builtins(r); });
  return r;
}

// The family operations of models/model_family.h take the registry's mutex
// themselves and never start the built-in registration.

bool bind(Registry& r, int32_t model, int32_t ephemeris, int32_t correction) {
  try {
    std::lock_guard<std::mutex> lock(r.mutex);
    // Id 0 needs no entry, while any other correction must be registered before it is bound. The
    // test and the store share one lock, so no other thread can change the maps between them.
    if (correction != 0 && r.delta_t_corrections.find(correction) == r.delta_t_corrections.end())
      return false;
    // Binding a pair again replaces its earlier correction.
    r.bindings[CorrectionKey{model, ephemeris}] = correction;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Stores a copy under the entry's own id, replacing a record already there. It does not look at
// the content, so a caller with conditions on the fields must test them first, as
// register_visibility_model does.
template <class Map, class Entry>
bool store_record(Registry& r, Map& map, const Entry& entry) {
  try {
    std::lock_guard<std::mutex> lock(r.mutex);
    map[entry.id] = entry;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Adapters of the built-in models.
double tdb_tt_short_model(SplitJulianDate date, void*) {
  return tdb_minus_tt_short(date);
}
double tdb_tt_full_model(SplitJulianDate date, void*) {
  return tdb_minus_tt_full(date);
}

// Four fixed-point steps by default: each multiplies the error by the rate
// of TDB - TT (below 4e-10: 1.7 ms over a year's turn), so the first step
// alone brings the 1.7 ms offset within 1e-12 s.
bool tt_from_tdb(int32_t model, SplitJulianDate tdb, const TtFromTdbOptions* options,
                 SplitJulianDate* out) {
  // These values serve a null options pointer; a count of zero or below also falls back to 4.
  int32_t count = 4;
  double tolerance = 0.0;
  if (options != nullptr) {
    count = options->count > 0 ? options->count : 4;
    tolerance =
        (options->tolerance >= 0.0) ? options->tolerance : 0.0;  // NaN and negatives become 0
  }
  return tdb_to_tt_iterate(tdb, model, count, out, tolerance);
}
// The callback type has neither a model id nor a user pointer, so each model needs a function of
// its own that fixes the id.
bool tt_from_tdb_model0(SplitJulianDate tdb, const TtFromTdbOptions* o, SplitJulianDate* out) {
  return tt_from_tdb(0, tdb, o, out);
}
bool tt_from_tdb_model1(SplitJulianDate tdb, const TtFromTdbOptions* o, SplitJulianDate* out) {
  return tt_from_tdb(1, tdb, o, out);
}

double delta_t_model0(SplitJulianDate date, void*) {
  return delta_t_for_split_jd(date);
}
double no_delta_t_correction(SplitJulianDate, int32_t, int32_t, void*) {
  return 0.0;
}

// Runs once, inside call_once. Within a family the models come before the order, because
// set_model_order refuses an id that is not yet stored. The functions called here take the mutex
// themselves, so this one must not hold it.
void register_builtins(Registry& r) {
  // Naming the callback type makes the function convert to exactly that pointer type, rather than
  // having the type deduced from both the family and the function.
  store_model<RefractionModelCallback>(r.mutex, r.refraction, 0, refraction_model0);
  store_model<RefractionModelCallback>(r.mutex, r.refraction, 1, refraction_model1);
  store_model<RefractionModelCallback>(r.mutex, r.refraction, 2, refraction_model2);
  store_model<RefractionModelCallback>(r.mutex, r.refraction, 3, refraction_model3);
  store_model<RefractionModelCallback>(r.mutex, r.refraction, 4, refraction_model4);

  store_model<PrecessionModelCallback>(r.mutex, r.precession, 0, precession_long_term);
  store_model<PrecessionModelCallback>(r.mutex, r.precession, 1, precession_iau2006);
  store_model<PrecessionModelCallback>(r.mutex, r.precession, 2, precession_iau1976);
  store_model<PrecessionModelCallback>(r.mutex, r.precession, 3, precession_newcomb_b1850);
  // Id -1 therefore selects model 1 and turns to 0 only if 1 cannot be found. Models 2 and 3 are
  // left out of the list and must be asked for by number.
  const int32_t precession_order[] = {1, 0};
  set_model_order(r.mutex, r.precession, r.precession_order, precession_order, 2);

  store_model<NutationModelCallback>(r.mutex, r.nutation, 0, nutation_iau2000b);
  store_model<NutationModelCallback>(r.mutex, r.nutation, 1, nutation_iau2000a);
  // Here -1 selects model 0, so the default nutation is the IAU 2000B function and 2000A has to be
  // requested as 1.
  const int32_t nutation_order[] = {0, 1};
  set_model_order(r.mutex, r.nutation, r.nutation_order, nutation_order, 2);

  store_model<TdbMinusTtCallback>(r.mutex, r.tdb_tt, 0, tdb_tt_short_model);
  store_model<TdbMinusTtCallback>(r.mutex, r.tdb_tt, 1, tdb_tt_full_model);
  store_model<TtFromTdbCallback>(r.mutex, r.tt_from_tdb, 0, tt_from_tdb_model0);
  store_model<TtFromTdbCallback>(r.mutex, r.tt_from_tdb, 1, tt_from_tdb_model1);

  store_model<FrameMethodCallback>(r.mutex, r.frame_methods, 0, frame_matrix_equinox_based);
  store_model<FrameMethodCallback>(r.mutex, r.frame_methods, 1, frame_matrix_cio_based);

  store_model<DeltaTCallback>(r.mutex, r.delta_t, 0, delta_t_model0);
  store_model<DeltaTCorrectionCallback>(r.mutex, r.delta_t_corrections, 0, no_delta_t_correction);
  // The ephemeris numbers of JPL's DE441 and DE431: both bound to "no
  // correction" for the built-in Delta T model.
  bind(r, 0, 441, 0);
  bind(r, 0, 431, 0);

  // Enlargement factors of the Earth's shadow for lunar eclipses, kept as
  // stored data that no computation reads; model 3 is Danjon's 1/85 of the
  // radius (86/85).
  store_record(r, r.shadow, ShadowModelEntry{1, {1.0183068, 1.02, 1.02}});
  store_record(r, r.shadow, ShadowModelEntry{0, {1.01, 1.0, 1.0}});
  store_record(r, r.shadow, ShadowModelEntry{2, {1.0, 1.0, 1.0}});
  store_record(r, r.shadow, ShadowModelEntry{3, {1.011764705882353, 1.0, 1.0}});
  try {
    std::lock_guard<std::mutex> lock(r.mutex);
    // Assigned directly, since set_model_order works only on callback families. If the allocation
    // fails the order stays empty and the registration carries on.
    r.shadow_order = {1, 0, 2, 3};
  } catch (const std::exception&) {
  }

  // Lunar radii in km, stored data as the shadow factors; 1737.4 km is the
  // IAU mean radius of the Moon (IAU Working Group on Cartographic
  // Coordinates and Rotational Elements).
  store_record(r, r.lunar_radius, LunarRadiusModelEntry{0, 1738.09069733816});
  store_record(r, r.lunar_radius, LunarRadiusModelEntry{1, 1737.4});

  // 0.25 magnitudes per airmass: the extinction coefficient the empirical
  // criterion is written for (its loss term (X - 1) k + (k - 0.25) vanishes
  // at the zenith for it), registered with both criteria.
  store_record(r, r.visibility,
               VisibilityModelEntry{0, evaluate_visibility_empirical, {0, 0, 0, 0}, 0.25});
  store_record(r, r.visibility,
               VisibilityModelEntry{1, evaluate_visibility_schaefer, {1, 1, 1, 1}, 0.25});
}

}  // namespace

// Going through registry() puts the built-in models in place first, so a caller's callback under a
// built-in id replaces that model and is not overwritten by it later. The same holds for the other
// registration functions. Nothing is returned, so a registration that was not made shows only at a
// later look-up.
void register_precession_model(int32_t id, PrecessionModelCallback callback) {
  Registry& r = registry();
  store_model(r.mutex, r.precession, id, callback);
}
void register_nutation_model(int32_t id, NutationModelCallback callback) {
  Registry& r = registry();
  store_model(r.mutex, r.nutation, id, callback);
}
void register_frame_method(int32_t id, FrameMethodCallback callback) {
  Registry& r = registry();
  store_model(r.mutex, r.frame_methods, id, callback);
}
void register_tdb_tt_model(int32_t id, TdbMinusTtCallback callback) {
  Registry& r = registry();
  store_model(r.mutex, r.tdb_tt, id, callback);
}
void register_tt_from_tdb_model(int32_t id, TtFromTdbCallback callback) {
  Registry& r = registry();
  store_model(r.mutex, r.tt_from_tdb, id, callback);
}
void register_delta_t_model(int32_t id, DeltaTCallback callback) {
  Registry& r = registry();
  store_model(r.mutex, r.delta_t, id, callback);
}
void register_delta_t_correction(int32_t id, DeltaTCorrectionCallback callback) {
  Registry& r = registry();
  store_model(r.mutex, r.delta_t_corrections, id, callback);
}
void register_refraction_model(int32_t id, RefractionModelCallback callback) {
  Registry& r = registry();
  store_model(r.mutex, r.refraction, id, callback);
}
void register_visibility_model(const VisibilityModelEntry& entry) {
  // compute_visibility calls the stored callback without testing it, so a null one must be stopped
  // here. The negated comparison also turns away a NaN extinction. A refused entry is dropped
  // silently, leaving any earlier model under that id.
  if (entry.callback == nullptr || !(entry.extinction > 0.0)) return;
  Registry& r = registry();
  store_record(r, r.visibility, entry);
}
// Takes the factors as given; false means only that the record could not be stored.
bool register_shadow_model(const ShadowModelEntry& entry) {
  Registry& r = registry();
  return store_record(r, r.shadow, entry);
}
bool register_lunar_radius_model(const LunarRadiusModelEntry& entry) {
  Registry& r = registry();
  return store_record(r, r.lunar_radius, entry);
}

// The caller receives a copy, so an entry already found keeps its callback even if another thread
// replaces the model afterwards.
bool find_precession_model(int32_t id, ModelEntry<PrecessionModelCallback>* out) {
  Registry& r = registry();
  return find_model(r.mutex, r.precession, r.precession_order, id, out);
}
bool find_nutation_model(int32_t id, ModelEntry<NutationModelCallback>* out) {
  Registry& r = registry();
  return find_model(r.mutex, r.nutation, r.nutation_order, id, out);
}

// False means either that no model was found or that the model itself reported failure; the two
// are not told apart. The options pointer is handed on uninterpreted, so its layout is a matter
// between the caller and the chosen model.
bool compute_precession(int32_t id, SplitJulianDate date_tt, const void* options, Matrix3* out,
                        double* mean_obliquity) {
  ModelEntry<PrecessionModelCallback> entry;
  if (!find_precession_model(id, &entry)) return false;
  return entry.callback(date_tt, options, out, mean_obliquity);
}

bool compute_nutation(int32_t id, SplitJulianDate date_tt, const void* options,
                      NutationAngles* out) {
  ModelEntry<NutationModelCallback> entry;
  if (!find_nutation_model(id, &entry)) return false;
  return entry.callback(date_tt, options, out);
}

bool compute_celestial_to_intermediate(int32_t id, SplitJulianDate second_time,
                                       SplitJulianDate date_tt, const FrameMethodOptions* options,
                                       Matrix3* out) {
  Registry& r = registry();
  ModelEntry<FrameMethodCallback> entry;
  // copy_model has no preferred order to walk, so -1 is looked up here like any other id. The same
  // applies to the time scale, Delta T and refraction look-ups below.
  if (!copy_model(r.mutex, r.frame_methods, id, &entry)) return false;
  return entry.callback(second_time, date_tt, options, out);
}

bool compute_tt_from_tdb(int32_t id, SplitJulianDate date_tdb, const TtFromTdbOptions* options,
                         SplitJulianDate* out_tt) {
  Registry& r = registry();
  ModelEntry<TtFromTdbCallback> entry;
  if (!copy_model(r.mutex, r.tt_from_tdb, id, &entry)) return false;
  return entry.callback(date_tdb, options, out_tt);
}

double compute_tdb_minus_tt(int32_t id, SplitJulianDate date_tt, void* user) {
  Registry& r = registry();
  ModelEntry<TdbMinusTtCallback> entry;
  // A double result has no room for a failure flag, so a missing model is reported as NaN, which
  // then carries through the caller's arithmetic.
  if (!copy_model(r.mutex, r.tdb_tt, id, &entry)) return kNaN;
  return entry.callback(date_tt, user);
}

double compute_delta_t_base(int32_t id, SplitJulianDate date, void* user) {
  Registry& r = registry();
  ModelEntry<DeltaTCallback> entry;
  if (!copy_model(r.mutex, r.delta_t, id, &entry)) return kNaN;
  return entry.callback(date, user);
}

double compute_delta_t_correction(int32_t delta_t_model, int32_t ephemeris, SplitJulianDate date,
                                  void* user) {
  Registry& r = registry();
  int32_t correction = 0;
  {
    // The lock is confined to this block because copy_model below takes the same mutex, and
    // holding it there would block the thread on itself.
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.bindings.find(CorrectionKey{delta_t_model, ephemeris});
    // A pair without a binding counts as needing no correction. Thus (0, 441), bound to 0 at
    // start-up, and a pair that was never bound both give 0.0.
    if (it == r.bindings.end()) return 0.0;
    correction = it->second;
  }
  // Answered without a look-up, so the callback stored under id 0 is not consulted on this path.
  if (correction == 0) return 0.0;
  ModelEntry<DeltaTCorrectionCallback> entry;
  // A binding that names a missing correction gives NaN instead of a silently uncorrected value.
  if (!copy_model(r.mutex, r.delta_t_corrections, correction, &entry)) return kNaN;
  return entry.callback(date, delta_t_model, ephemeris, user);
}

double compute_delta_t(int32_t delta_t_model, int32_t ephemeris, SplitJulianDate date,
                       void* model_user, void* correction_user) {
  // A NaN from either part makes the sum NaN. C++ does not fix which operand is evaluated first,
  // so neither callback may rely on the other having run.
  return compute_delta_t_base(delta_t_model, date, model_user) +
         compute_delta_t_correction(delta_t_model, ephemeris, date, correction_user);
}

double compute_refraction(int32_t id, const RefractionRequest* request) {
  Registry& r = registry();
  ModelEntry<RefractionModelCallback> entry;
  if (!copy_model(r.mutex, r.refraction, id, &entry)) return kNaN;
  return entry.callback(request);
}

bool compute_visibility(int32_t id, const VisibilityInput* input, VisibilityResult* result) {
  Registry& r = registry();
  VisibilityModelEntry entry;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.visibility.find(id);
    if (it == r.visibility.end()) return false;
    // The record is copied so that the callback can run after the lock is released, free to use
    // the registry and without holding up other threads.
    entry = it->second;
  }
  return entry.callback(input, result);
}

// Replaces the whole list instead of adding to it: {0} leaves model 0 as the only candidate for
// -1. A count of 0 is accepted and empties the list, after which -1 finds nothing.
bool set_precession_model_order(const int32_t* ids, int32_t count) {
  Registry& r = registry();
  return set_model_order(r.mutex, r.precession, r.precession_order, ids, count);
}
bool set_nutation_model_order(const int32_t* ids, int32_t count) {
  Registry& r = registry();
  return set_model_order(r.mutex, r.nutation, r.nutation_order, ids, count);
}
bool set_shadow_model_order(const int32_t* ids, int32_t count) {
  // A null list is refused here even with a count of 0; to clear the order, pass a non-null
  // pointer and 0. The ids are stored as given, without the membership and repetition tests of the
  // two setters above.
  if (ids == nullptr || count < 0) return false;
  Registry& r = registry();
  try {
    // The copy is made before the lock is taken, so an allocation failure leaves the old order in
    // place and the locked part is a mere swap. As next is declared before the lock, the old list
    // is freed after the mutex is released.
    std::vector<int32_t> next(ids, ids + count);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.shadow_order.swap(next);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A custom correction must be registered before this call. Since the built-in bindings are made
// first, a new binding for ephemeris 441 or 431 stands.
bool bind_delta_t_correction(int32_t delta_t_model, int32_t ephemeris, int32_t correction) {
  return bind(registry(), delta_t_model, ephemeris, correction);
}

// The first date is not used by this method; precession and nutation are both evaluated at
// date_tt.
bool frame_matrix_equinox_based(SplitJulianDate, SplitJulianDate date_tt,
                                const FrameMethodOptions* options, Matrix3* out) {
  if (out == nullptr) return false;
  const FrameMethodOptions defaults;
  // A null options pointer selects the model ids that a default-constructed FrameMethodOptions
  // holds.
  const FrameMethodOptions& o = options != nullptr ? *options : defaults;
  Matrix3 p;
  double eps = 0.0;
  if (!compute_precession(o.precession_model, date_tt, nullptr, &p, &eps)) return false;
  NutationAngles angles;
  if (!compute_nutation(o.nutation_model, date_tt, nullptr, &angles)) return false;
  // The mean obliquity comes from the precession model and replaces whatever the nutation model
  // left in this field, so both rotations rest on the same obliquity. The true value is that mean
  // plus the nutation in obliquity, and both must be set before nutation_matrix reads the angles.
  angles.eps_mean = eps;
  angles.eps_true = eps + angles.deps;
  Matrix3 n;
  nutation_matrix(angles, &n);
  // Precession stands on the right and so acts on a vector first, followed by nutation. This is
  // the only write to out, so a failed model leaves it unchanged.
  matrix_multiply(out, n, p);
  return true;
}

}  // namespace orvane
