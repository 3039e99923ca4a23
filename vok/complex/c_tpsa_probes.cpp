// Complex maps into and out of tracked probes and arrays of real_8; spin
// objects of plain probes, spinors and 3x3 matrices.

#include "vok/complex/c_tpsa_probes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>

#include "numerical/nr_view.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;
namespace te = vok::tree_element_module;

using real6 = std::array<std::array<double, 6>, 6>;

// The real layer's work series of one conversion.
struct work_real {
  tpsa::taylor t;
  work_real() { tpsa::allocda(t); }
  ~work_real() { tpsa::killda(t); }
  work_real(const work_real&) = delete;
  work_real& operator=(const work_real&) = delete;
};

// One step shared by every series passing between a real_8 and a c_taylor.
void to_complex(c_taylor& c, const pt::real_8& r, work_real& w) {
  pt::taylorequal(w.t, r);
  equalc_t(c, w.t);
}
void to_real8(pt::real_8& r, const c_taylor& c, work_real& w) {
  equalt_c(w.t, c);
  pt::equaltaylor(r, w.t);
}

void message(const std::string& text) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({text}));
}

// The orbit count and rf planes of a probe conversion; false (after a
// message) when the probe has no room for them.
bool probe_layout(const char* routine, int& k) {
  if (rf < 0 || rf > 3) {
    message(std::string(routine) + ": more than 3 modulated planes, nothing converted");
    return false;
  }
  k = std::clamp(nd2 - 2 * rf, 0, 6);
  return true;
}

// M of the map's components 1..min(n, 6), entries beyond zero.
real6 linear_matrix(const c_damap& m) {
  real6 r{};
  r_matrixmapr(numerical::mat_view<double>(&r[0][0], std::min(m.n, 6), std::min(m.n, 6), 6, 1), m);
  return r;
}

// M E M^T.
template <class E>
auto carry(const real6& m, const E& e) {
  E me{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int l = 0; l < 6; ++l) me[i][j] += m[i][l] * e[l][j];
  E r{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int l = 0; l < 6; ++l) r[i][j] += me[i][l] * m[j][l];
  return r;
}

double real_constant(const c_taylor& t) {
  if (!cd::c_stable_da) return 0.0;
  c_check_snake();
  static constexpr std::array<int, 100> zero{};
  cplx c{0.0, 0.0};
  cd::c_dapek(t.i, zero, c);
  return c.real();
}

}  // namespace

void equal_cmap_real8(c_damap& s2, std::span<const pt::real_8> a) {
  tpsa::check_snake();
  if (a.size() < static_cast<std::size_t>(std::max(nd2, 0))) {
    message("equal_cmap_real8: fewer than nd2 elements, nothing converted");
    return;
  }
  work_real w;
  for (int i = 1; i <= std::min(nd2, 100); ++i) to_complex(s2.v[i], a[static_cast<std::size_t>(i - 1)], w);
}

void equal_real8_cmap(std::span<pt::real_8> a, const c_damap& s1) {
  c_check_snake();
  if (a.size() < static_cast<std::size_t>(std::max(nd2, 0))) {
    message("equal_real8_cmap: fewer than nd2 elements, nothing converted");
    return;
  }
  work_real w;
  for (int i = 1; i <= std::min(nd2, 100); ++i) to_real8(a[static_cast<std::size_t>(i - 1)], s1.v[i], w);
}

void equal_c_map_ray8(c_damap& s2, const te::probe_8& p) {
  int k = 0;
  if (!probe_layout("equal_c_map_ray8", k)) return;
  work_real w;
  for (int i = 1; i <= k; ++i) to_complex(s2.v[i], p.orbit[static_cast<std::size_t>(i - 1)], w);
  for (int c = 1; c <= rf; ++c) {
    const int i = nd2 - 2 * rf + 2 * c - 1;
    to_complex(s2.v[i], p.clock[static_cast<std::size_t>(c)].hands[1], w);
    to_complex(s2.v[i + 1], p.clock[static_cast<std::size_t>(c)].hands[2], w);
  }
  if (pc::use_quaternion) {
    for (int i = 0; i <= 3; ++i) to_complex(s2.q.x[i], p.quat.x[static_cast<std::size_t>(i)], w);
  } else {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) to_complex(s2.s.s[j][i], p.spin[static_cast<std::size_t>(i)].v[static_cast<std::size_t>(j)], w);
  }
  bool rad = false;
  tree_element_module::check_rad(p.envelope, rad);
  s2.stochastic = {};
  if (rad) {
    const real6 e = carry(linear_matrix(s2), p.envelope);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) s2.stochastic[i][j] = cplx{e[i][j], 0.0};
  }
  s2.x0 = {};
  for (int i = 1; i <= 6; ++i) s2.x0[i] = cplx{p.reference_orbit[static_cast<std::size_t>(i - 1)], 0.0};
}

void equal_ray8_c_map(te::probe_8& p, const c_damap& s2) {
  int k = 0;
  if (!probe_layout("equal_ray8_c_map", k)) return;
  double norm = 0.0;
  for (const auto& row : s2.stochastic)
    for (const cplx& c : row) norm += std::abs(c);
  // The inverse is formed before the conversions hand back the pool level
  // that may hold the source's own series.
  real6 m{};
  const bool carried = norm != 0.0 || std::isnan(norm);
  if (carried) {
    work_map inv(s2.n);
    c_equalmap(inv.m, powmap(s2, -1));
    m = linear_matrix(inv.m);
  }
  work_real w;
  for (int i = 1; i <= k; ++i) to_real8(p.orbit[static_cast<std::size_t>(i - 1)], s2.v[i], w);
  for (int c = 1; c <= rf; ++c) {
    const int i = nd2 - 2 * rf + 2 * c - 1;
    to_real8(p.clock[static_cast<std::size_t>(c)].hands[1], s2.v[i], w);
    to_real8(p.clock[static_cast<std::size_t>(c)].hands[2], s2.v[i + 1], w);
  }
  if (pc::use_quaternion) {
    for (int i = 0; i <= 3; ++i) to_real8(p.quat.x[static_cast<std::size_t>(i)], s2.q.x[i], w);
  } else {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) to_real8(p.spin[static_cast<std::size_t>(i)].v[static_cast<std::size_t>(j)], s2.s.s[j][i], w);
  }
  p.envelope = {};
  if (carried) {
    const c_mat6 e = carry(m, s2.stochastic);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) p.envelope[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = e[i][j].real();
  }
}

void equal_c_spinmatrix_probe(c_spinmatrix& s, const te::probe& p) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) dequaldacon(s.s[j][i], p.spin[static_cast<std::size_t>(i)].v[static_cast<std::size_t>(j)]);
}

void equal_probe_c_spinmatrix(te::probe& p, const c_spinmatrix& s) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (cd::c_stable_da) p.spin[static_cast<std::size_t>(i)].v[static_cast<std::size_t>(j)] = real_constant(s.s[j][i]);
}

void equal_c_spinmatrix_3_by_3(c_spinmatrix& s, const matrix33& m) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) dequaldacon(s.s[i][j], m[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)]);
}

void equal_3_by_3_c_spinmatrix(matrix33& m, const c_spinmatrix& s) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (cd::c_stable_da) m[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = real_constant(s.s[i][j]);
}

void equal_3_by_3_probe(matrix33& m, const te::probe& p) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      m[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)] = p.spin[static_cast<std::size_t>(i)].v[static_cast<std::size_t>(j)];
}

void equal_probe_3_by_3(te::probe& p, const matrix33& m) {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      p.spin[static_cast<std::size_t>(i)].v[static_cast<std::size_t>(j)] = m[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(i - 1)];
}

void equalc_spinor_cspinor(te::spinor& r, const c_spinor& s) {
  tpsa::check_snake();
  for (int i = 1; i <= 3; ++i)
    if (cd::c_stable_da) r.v[static_cast<std::size_t>(i)] = real_constant(s.v[i]);
}

void equalc_cspinor_spinor(c_spinor& s, const te::spinor& r) {
  tpsa::check_snake();
  for (int i = 1; i <= 3; ++i) dequaldacon(s.v[i], r.v[static_cast<std::size_t>(i)]);
}

void equalq_c_8(c_quaternion& q, const pt::quaternion_8& r) {
  if (!cd::c_stable_da) return;
  work_real w;
  for (int i = 0; i <= 3; ++i) to_complex(q.x[i], r.x[static_cast<std::size_t>(i)], w);
}

void equalq_8_c(pt::quaternion_8& r, const c_quaternion& q) {
  if (!cd::c_stable_da) return;
  work_real w;
  for (int i = 0; i <= 3; ++i) to_real8(r.x[static_cast<std::size_t>(i)], q.x[i], w);
}

}  // namespace vok::c_tpsa
