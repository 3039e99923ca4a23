#pragma once
// Pieces shared by every closed-orbit search of the fitting module: the
// Newton decision, the RF period rounding, the guards of the switches a
// search changes, the loss texts and the small-matrix Newton correction.

#include <array>
#include <cmath>
#include <string_view>

#include "vok/base/matinv.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace vok::s_fitting::orbit_detail {

constexpr double clight = 299792458.0;

enum class newton_outcome { next, converged, limit };

// Below 1e-6 the search goes on while the correction keeps shrinking; a
// converged search still makes min_passes passes; the pass limit wins.
newton_outcome newton_decide(double xdix, double& xdix0, int pass, int min_passes);

// t rounded to a whole number of periods of frequency f in the unit `unit`
// (c for lengths, 2 pi for angular frequencies); halves away from zero.
inline double whole_periods(double t, double f, double unit) {
  return std::round(t * f / unit) * unit / f;
}

// Smallest non-zero frequency of the polymorphic (or, with real_magnets, the
// real) magnets of the ring's fibres by the running rule: the first non-zero
// value, then any smaller non-zero one.
double running_min_frequency(const layout& ring, bool real_magnets);
// Whether a magnet of kind 34 or 51 is among the ring's fibres.
bool has_cavity(const layout& ring);

// messagelost gets `tail` after its last non-blank character, the whole kept
// within its first 255 characters.
void append_lost(std::string_view tail);

// Switches a search changes only for its duration.
struct aperture_guard {
  bool saved = precision_constants::aperture_flag;
  aperture_guard() { precision_constants::aperture_flag = false; }
  ~aperture_guard() { precision_constants::aperture_flag = saved; }
  aperture_guard(const aperture_guard&) = delete;
  aperture_guard& operator=(const aperture_guard&) = delete;
};
struct kesp_units_guard {
  bool saved = vok_multiparticle::use_kesp_units;
  kesp_units_guard() { vok_multiparticle::use_kesp_units = false; }
  ~kesp_units_guard() { vok_multiparticle::use_kesp_units = saved; }
  kesp_units_guard(const kesp_units_guard&) = delete;
  kesp_units_guard& operator=(const kesp_units_guard&) = delete;
};

using mat6 = std::array<std::array<double, 6>, 6>;  // [i][j]: response of i to coordinate j

// dix (closure error fix - F(fix)) becomes (MX - 1)^-1 dix on the leading nd2
// block, 0 beyond; false when the inversion reports a singular matrix.
bool newton_correction(const mat6& mx, std::array<double, 6>& dix, int nd2);

// Six series owned for one search: seeded as fix + the first nv variables,
// read back as the tracked orbit and the linear part of the map.
struct series6 {
  std::array<polymorphic_taylor::real_8, 6> x;
  series6();
  ~series6();
  series6(const series6&) = delete;
  series6& operator=(const series6&) = delete;
  void seed(const std::array<double, 6>& fix, int nv);
  void read(std::array<double, 6>& orbit, mat6& m, int nv) const;
};

}  // namespace vok::s_fitting::orbit_detail
