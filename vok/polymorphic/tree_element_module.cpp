// Probes, spinors and clocks: set-up and release, the assignments between the
// plain and the polymorphic forms, six-vectors and the spin basis of the
// quaternion, written once over the number type.

#include "vok/polymorphic/tree_element_module.hpp"

#include <algorithm>

#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"

namespace vok::tree_element_module {

namespace pt = vok::polymorphic_taylor;
namespace pc = vok::precision_constants;
namespace df = vok::definition;

namespace {

// target = source across the number and quaternion types.
void assign(double& t, double s) { t = s; }
void assign(real_8& t, const real_8& s) { pt::equal(t, s); }
void assign(real_8& t, double s) { pt::dequaldacon(t, s); }
void assign(double& t, const real_8& s) { pt::realequal(t, s); }
void assign(tpsa::quaternion& t, const tpsa::quaternion& s) { tpsa::equalq(t, s); }
void assign(quaternion_8& t, const quaternion_8& s) { pt::equalq(t, s); }
void assign(quaternion_8& t, const tpsa::quaternion& s) { pt::equalq_8_r(t, s); }
void assign(tpsa::quaternion& t, const quaternion_8& s) { pt::equalq_r_8(t, s); }
void scalar_quaternion(tpsa::quaternion& q, double v) { tpsa::equalqr(q, v); }
void scalar_quaternion(quaternion_8& q, double v) { pt::equalq_r(q, v); }

std::span<real_8> components(spinor_8& s) { return std::span<real_8>(s.v).subspan(1); }

template <class T, class S>
void copy_spinor(spinor_of<T>& t, const spinor_of<S>& s) {
  for (int i = 1; i <= 3; ++i) assign(t.v[i], s.v[i]);
}

template <class T, class S>
void copy_clock(rf_phasor_of<T>& c, const rf_phasor_of<S>& d) {
  assign(c.hands[1], d.hands[1]);
  assign(c.hands[2], d.hands[2]);
  assign(c.omega, d.omega);
  c.pseudo_time = d.pseudo_time;
}

template <class T>
void identity_spinor(spinor_of<T>& s, int n) {
  if (n < 0 || n > 3) {
    if constexpr (is_series<T>) pt::detail::put({" stopped in EQUAL_IDENTITY_SPINOR_8"});
    vok_stop("", 100);
  }
  for (int i = 1; i <= 3; ++i) assign(s.v[i], 0.0);
  if (n >= 1) assign(s.v[n], 1.0);
}

template <class T>
void zero_spins(probe_of<T>& p) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) assign(p.spin[i].v[j], 0.0);
}

template <class T>
void unit_spins(probe_of<T>& p) {
  zero_spins(p);
  for (int i = 1; i <= 3; ++i) assign(p.spin[i].v[i], 1.0);
}

template <class T>
void from_coordinates(probe_of<T>& p, std::span<const double> x, std::string_view routine) {
  if (x.size() > 6) {
    pt::detail::put({std::string(" ") + std::string(routine) + ": more than six coordinates, nothing assigned"});
    return;
  }
  p.lost = false;
  unit_spins(p);
  scalar_quaternion(p.quat, 1.0);
  p.spin_as_quaternion = pc::use_quaternion;
  for (std::size_t k = 0; k < x.size(); ++k) assign(p.orbit[k], x[k]);
  for (int c = 1; c <= 3; ++c) {
    p.clock[c].pseudo_time = 0;
    // The map form starts its clocks' hands afresh.
    if constexpr (is_series<T>) {
      assign(p.clock[c].hands[1], 0.0);
      assign(p.clock[c].hands[2], 0.0);
    }
  }
  p.clock_count = n_rf;
  if constexpr (is_series<T>) p.envelope = {};
}

template <class T>
void identity(probe_of<T>& p, int n) {
  for (T& c : p.orbit) assign(c, 0.0);
  zero_spins(p);
  if (n != 0 && n != 1) vok_stop("", 100);
  if (n == 1) {
    unit_spins(p);
    if constexpr (is_series<T>) {
      // Beyond six the variables have no coordinate to go to.
      const int m = std::min(df::npara_wuq, 6);
      for (int i = 1; i <= m; ++i) pt::equaltaylor(p.orbit[i - 1], tpsa::dputint0(1.0, i));
    }
  }
  // Integer 0: the map form's quaternion is 0, the particle's stays 1.
  scalar_quaternion(p.quat, is_series<T> && n == 0 ? 0.0 : 1.0);
  p.lost = false;
  p.last_e = 0;
  p.spin_as_quaternion = pc::use_quaternion;
  if constexpr (is_series<T>) {
    p.envelope = {};
    p.reference_orbit = {};
  }
}

template <class T, class S>
void copy_probe(probe_of<T>& p, const probe_of<S>& q) {
  for (int k = 0; k < 6; ++k) assign(p.orbit[k], q.orbit[k]);
  for (int i = 1; i <= 3; ++i) copy_spinor(p.spin[i], q.spin[i]);
  assign(p.quat, q.quat);
  p.clock_count = q.clock_count;
  for (int c = 1; c <= std::clamp(q.clock_count, 0, 3); ++c) copy_clock(p.clock[c], q.clock[c]);
  p.lost = q.lost;
  p.spin_as_quaternion = q.spin_as_quaternion;
  p.last_e = q.last_e;
  if constexpr (is_series<T> && is_series<S>) {
    p.envelope = q.envelope;
    p.reference_orbit = q.reference_orbit;
  } else if constexpr (is_series<T>) {
    p.envelope = {};
    p.reference_orbit = q.orbit;
  }
}

// Work quaternions of the plain form, kept between calls.
tpsa::quaternion plain_axis, plain_turned;

template <class T, class Q>
void quaternion_to_matrix(probe_of<T>& p, Q& axis, Q& turned) {
  for (int i = 1; i <= 3; ++i) {
    scalar_quaternion(axis, 0.0);
    assign(axis.x[i], 1.0);
    assign(turned, mulq(p.quat, axis));
    assign(turned, mulq(turned, powq(p.quat, -1)));
    for (int j = 1; j <= 3; ++j) assign(p.spin[i].v[j], turned.x[j]);
  }
}

std::array<real_8, 6> six_vector(std::span<const tpsa::taylor> x, const std::array<double, 6>& r) {
  std::array<int, 4> sizes{}, coast{};
  lielib_kolp_vimo::liepeek(sizes, coast);
  const int nd2 = std::clamp(sizes[3], 0, 6);
  std::array<real_8, 6> y;
  for (int i = 0; i < 6; ++i) {
    if (i < nd2 && static_cast<std::size_t>(i) < x.size()) {
      const tpsa::taylor xi = x[i];
      y[i] = pt::detail::series_result(
          [&] { return tpsa::dsubsc(tpsa::daddsc(xi, r[i]), tpsa::getchar(xi, "0")); });
    } else if (nd2 <= 4 && (pc::npara_original == 3 || pc::npara_original == 5 || pc::npara_original == 8) &&
               i == pc::ndpt_kesp + 4) {
      // The energy coordinate of a coasting layout: its parameter variable.
      y[i] = pt::detail::series_result([&] { return tpsa::varf001(r[i], 1.0, nd2 + 1); });
    } else {
      y[i] = pt::detail::real_result(r[i]);
    }
  }
  return y;
}

}  // namespace

void alloc_spinor_8(spinor_8& s) { pt::allocpolyn(components(s), 3); }

void kill_spinor_8(spinor_8& s) { pt::resetpolyn0(components(s), 3); }

void alloc_rf_phasor_8(rf_phasor_8& c) { pt::a_opt(c.hands[1], &c.hands[2], &c.omega); }

void kill_rf_phasor_8(rf_phasor_8& c) { pt::k_opt(c.hands[1], &c.hands[2], &c.omega); }

void alloc_probe_8(probe_8& p, int n) {
  if (n < 0 || n > 3) {
    pt::detail::put({" alloc_probe_8: clock count outside 0 to 3, nothing set up"});
    return;
  }
  for (int i = 1; i <= 3; ++i) alloc_spinor_8(p.spin[i]);
  pt::allocpolyn(p.orbit, 6);
  pt::a_opt_quaternion(p.quat);
  zero_spins(p);
  p.clock_count = n;
  for (int c = 1; c <= n; ++c) alloc_rf_phasor_8(p.clock[c]);
  p.envelope = {};
  p.last_e = 0;
  p.lost = false;
  p.spin_as_quaternion = pc::use_quaternion;
  p.reference_orbit = {};
}

void kill_probe_8(probe_8& p) {
  for (int i = 1; i <= 3; ++i) kill_spinor_8(p.spin[i]);
  pt::resetpolyn0(p.orbit, 6);
  pt::k_opt_quaternion(p.quat);
  // All three: a copy may have lowered clock_count below the clocks set up.
  for (int c = 1; c <= 3; ++c) kill_rf_phasor_8(p.clock[c]);
  p.clock_count = 0;
  p.envelope = {};
  p.lost = false;
  p.last_e = 0;
}

void equal_identity_spinor(spinor& s, int n) { identity_spinor(s, n); }
void equal_identity_spinor_8(spinor_8& s, int n) { identity_spinor(s, n); }

void equal_identity_spinor_8_r3(spinor_8& s, const std::array<double, 3>& v) {
  for (int i = 1; i <= 3; ++i) assign(s.v[i], v[i - 1]);
}

void equal_spinor8_spinor8(spinor_8& s, const spinor_8& t) { copy_spinor(s, t); }
void equal_spinor_spinor8(spinor& s, const spinor_8& t) { copy_spinor(s, t); }
void equal_spinor8_spinor(spinor_8& s, const spinor& t) { copy_spinor(s, t); }
void equal_rf8_rf8(rf_phasor_8& c, const rf_phasor_8& d) { copy_clock(c, d); }
void equal_rf8_rf(rf_phasor_8& c, const rf_phasor& d) { copy_clock(c, d); }
void equal_rf_rf8(rf_phasor& c, const rf_phasor_8& d) { copy_clock(c, d); }

void equal_probe_real6(probe& p, std::span<const double> x) { from_coordinates(p, x, "equal_probe_real6"); }
void equal_probe8_real6(probe_8& p, std::span<const double> x) { from_coordinates(p, x, "equal_probe8_real6"); }
void equal_identity_probe(probe& p, int n) { identity(p, n); }
void equal_identity_probe_8(probe_8& p, int n) { identity(p, n); }
void equal_probe_probe(probe& p, const probe& q) { copy_probe(p, q); }
void equal_probe8_probe8(probe_8& p, const probe_8& q) { copy_probe(p, q); }
void equal_probe8_probe(probe_8& p, const probe& q) { copy_probe(p, q); }
void equal_probe_probe8(probe& p, const probe_8& q) { copy_probe(p, q); }

std::array<real_8, 6> daddsco(std::span<const tpsa::taylor> x, const std::array<double, 6>& r) {
  return six_vector(x, r);
}

std::array<real_8, 6> scdaddo(const std::array<double, 6>& r, std::span<const tpsa::taylor> x) {
  return six_vector(x, r);
}

void real6real_8(std::array<double, 6>& r, const std::array<real_8, 6>& s) {
  for (int k = 0; k < 6; ++k) assign(r[k], s[k]);
}

void real_8real_8(std::array<real_8, 6>& r, const std::array<real_8, 6>& s) {
  for (int k = 0; k < 6; ++k) assign(r[k], s[k]);
}

void real_8real6(std::array<real_8, 6>& r, const std::array<double, 6>& s) {
  for (int k = 0; k < 6; ++k) assign(r[k], s[k]);
}

void equal_damap_ray8(tpsalie::damap& m, const probe_8& p) {
  const int n2 = std::clamp(pt::nd2, 0, 8);
  const int k = std::min(df::doing_ac_modulation_in_vok ? n2 - 2 : n2, 6);
  for (int i = 1; i <= k; ++i) pt::taylorequal(m.component[i], p.orbit[i - 1]);
  if (df::doing_ac_modulation_in_vok && n2 >= 2) {
    pt::taylorequal(m.component[n2 - 1], p.clock[1].hands[1]);
    pt::taylorequal(m.component[n2], p.clock[1].hands[2]);
  }
}

void probe_quaternion_to_matrixr(probe& p) { quaternion_to_matrix(p, plain_axis, plain_turned); }

void probe_quaternion_to_matrixp(probe_8& p) {
  quaternion_8 axis, turned;
  pt::a_opt_quaternion(axis, &turned);
  quaternion_to_matrix(p, axis, turned);
  pt::k_opt_quaternion(axis, &turned);
}

}  // namespace vok::tree_element_module
