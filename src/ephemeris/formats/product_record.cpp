/*
 * Shared helpers for format probers: one registers a prober, turning an allocation failure into
 * false, and the other matches a path's ending.
 */
#include "ephemeris/formats/product_record.h"

namespace orvane {

bool append_product_prober(std::vector<ProductProber>* probers, ProductProber prober) {
  if (probers == nullptr) return false;
  try {
    probers->push_back(prober);
  } catch (...) {
    return false;
  }
  return true;
}

bool path_has_extension_folded(const std::string& path, std::string_view extension) {
  // Without this check a shorter path would make the unsigned subtraction below wrap.
  if (path.size() < extension.size()) return false;
  const size_t base = path.size() - extension.size();
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = path[base + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

}  // namespace orvane
