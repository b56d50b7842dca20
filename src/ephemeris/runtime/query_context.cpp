/*
 * Builds, copies and edits the settings record of a body-state query, together with the growable
 * bit set that holds its feature flags. A context takes its defaults from query_context_init,
 * directly or through the process-wide instance that query_context_copy_default hands out, and the
 * two setters then adjust it. Each assignment or initialisation re-aims the record's internal
 * pointer to its own models, while deflector lists and route policies are shared by pointer.
 */
#include "ephemeris/runtime/query_context.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "ephemeris/runtime/runtime_service.h"

namespace orvane {

DynamicBitSet::DynamicBitSet(const DynamicBitSet& other) noexcept {
  *this = other;
}

DynamicBitSet& DynamicBitSet::operator=(const DynamicBitSet& other) noexcept {
  if (this == &other) return *this;
  try {
    bytes_ = other.bytes_;
  } catch (...) {
    // No memory for the bytes: the copy holds no bit rather than a partial set.
    clear();
  }
  return *this;
}

bool DynamicBitSet::test(uint64_t b) const {
  if (b >= kBitLimit) return false;
  const uint64_t byte = b / 8;
  if (byte >= bytes_.size()) return false;
  return (bytes_[byte] >> (b % 8)) & 1u;
}

Status DynamicBitSet::set(uint64_t b) {
  if (b > kBitLimit - 1) return invalid_argument;
  // Bit 13 needs 13 / 8 + 1 = 2 bytes and becomes 0x20 in byte 1.
  const uint64_t needed = b / 8 + 1;
  if (needed > bytes_.size()) {
    try {
      // Reserving first makes the resize below free of allocation, so a failure can only come
      // before the set has changed. With capacity 4, a need of 5 bytes reserves 8 and a need of 20
      // reserves 20.
      if (needed > bytes_.capacity()) {
        bytes_.reserve(std::max<uint64_t>(needed, 2 * uint64_t{bytes_.capacity()}));
      }
      bytes_.resize(needed, 0);
    } catch (...) {
      return out_of_memory;
    }
  }
  bytes_[b / 8] = static_cast<uint8_t>(bytes_[b / 8] | (1u << (b % 8)));
  return ok;
}

void DynamicBitSet::reset(uint64_t b) {
  const uint64_t byte = b / 8;
  if (byte >= bytes_.size()) return;
  bytes_[byte] = static_cast<uint8_t>(bytes_[byte] & ~(1u << (b % 8)));
  while (!bytes_.empty() && bytes_.back() == 0) bytes_.pop_back();
  // Popping bytes keeps the vector's capacity, so an emptied set must release it explicitly.
  if (bytes_.empty()) clear();
}

void DynamicBitSet::clear() {
  // Swapping with a temporary frees the buffer; the vector's own clear would keep it.
  std::vector<uint8_t>().swap(bytes_);
}

QueryContext::QueryContext(const QueryContext& other) noexcept {
  *this = other;
}

QueryContext& QueryContext::operator=(const QueryContext& other) noexcept {
  if (this == &other) return *this;
  feature_bits = other.feature_bits;
  models = other.models;
  settings = other.settings;
  // The line above copied a pointer to the other context's models, which would dangle once that
  // context is gone.
  settings.models = &models;
  delta_t_model = other.delta_t_model;
  delta_t_ephemeris = other.delta_t_ephemeris;
  center_body = other.center_body;
  reference_body = other.reference_body;
  route_policy_id = other.route_policy_id;
  route_policy = other.route_policy;
  return *this;
}

void gravitational_deflector_clear(GravitationalDeflector* entry) {
  if (entry == nullptr) return;
  entry->body_id = 0;
  entry->schwarzschild_term = 0.0;
  entry->limiter = 0.0;
}

const GravitationalDeflector* default_sun_deflector() {
  static const GravitationalDeflector sun = [] {
    GravitationalDeflector entry;
    gravitational_deflector_clear(&entry);
    entry.body_id = 10;  // the Sun
    entry.schwarzschild_term = kSunSchwarzschildTerm;
    return entry;
  }();
  return &sun;
}

void query_context_init(QueryContext* ctx) {
  if (ctx == nullptr) return;
  ctx->feature_bits.clear();
  ctx->models = ModelSelection{};
  ctx->settings = ApparentPlaceSettings{};
  // The fresh settings hold a null models pointer, so this must follow their assignment.
  ctx->settings.models = &ctx->models;
  ctx->delta_t_model = 0;
  ctx->delta_t_ephemeris = 0;
  ctx->center_body = 399;
  ctx->reference_body = 10;
  ctx->route_policy_id = 0;
  ctx->route_policy = runtime_route_policy(0);
}

Status query_context_set_bodies(QueryContext* ctx, int32_t center_body, int32_t reference_body) {
  if (ctx == nullptr) return invalid_argument;
  ctx->center_body = center_body;
  ctx->reference_body = reference_body;
  ctx->settings.flags &= ~kApparentObserverOffset;
  ctx->settings.offset_position = Vector3{};
  ctx->settings.offset_velocity = Vector3{};
  ctx->settings.offset_acceleration = Vector3{};
  // Neither reset can fail. A byte of 0x24 (bits 2 and 5) becomes 0x20, so the deflector bit
  // survives.
  ctx->feature_bits.reset(kFeatureObserverOffset);
  ctx->feature_bits.reset(kFeatureReserved);
  return ok;
}

Status query_context_use_default_deflectors(QueryContext* ctx) {
  const GravitationalDeflector* sun = default_sun_deflector();
  if (ctx == nullptr) return invalid_argument;
  // The bit goes first because it is the one step that can fail; the list is untouched until it
  // succeeds.
  const Status status = ctx->feature_bits.set(kFeatureExplicitDeflectors);
  if (status != ok) return status;
  ctx->settings.deflectors = sun;
  ctx->settings.deflector_count = 1;
  ctx->settings.primary_index = 0;
  return ok;
}

namespace {

struct DefaultQueryContext {
  DefaultQueryContext() { query_context_init(&context); }
  QueryContext context;
  std::vector<GravitationalDeflector> deflectors;  // nothing in the system adds to it
  std::mutex mutex;
};

// Built once, thread-safely, on first use; destroyed at exit with its bits
// and its array.
DefaultQueryContext& default_query_context() {
  // Construction asks the runtime for its policy 0; that path must not call back here, since
  // re-entering a static's initialisation is undefined.
  static DefaultQueryContext instance;
  return instance;
}

}  // namespace

void init_default_query_context() {
  (void)default_query_context();
}

QueryContext* query_context_copy_default(QueryContext* out) {
  DefaultQueryContext& d = default_query_context();
  if (out == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(d.mutex);
  *out = d.context;
  // An empty vector's data() may be non-null, hence the explicit null. A non-empty array must not
  // be reallocated while copies still point into it.
  out->settings.deflectors = d.deflectors.empty() ? nullptr : d.deflectors.data();
  out->settings.deflector_count = d.deflectors.size();
  out->settings.primary_index = d.context.settings.primary_index;
  return out;
}

}  // namespace orvane
