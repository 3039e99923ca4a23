// Map sums and differences as vok series, constant removal, and the
// generating function of a map for symplectic-map tracking.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/interface/vok_interface_taylor_work.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/mat_inverse.hpp"
#include "sim_utils/matrix/mat_product.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "vok/taylor/tpsalie_analysis_genfield.hpp"

namespace kesp {

namespace vp = vok::polymorphic_taylor;
namespace ta = vok::tpsalie_analysis;
using namespace vok_taylor_work;

namespace {

// The packages are started at the kesp order if nothing started them yet.
void start_packages_if_needed() {
  if (!series_packages_in_force()) set_vok(std::nullopt, std::nullopt, kesp_com.taylor_order);
}

template <class Op>
std::vector<taylor_struct> combine(std::span<const taylor_struct> taylor1, std::span<const taylor_struct> taylor2,
                                   Op op) {
  std::vector<taylor_struct> result(taylor1.size());
  start_packages_if_needed();
  std::vector<real_8> a(taylor1.size()), b(taylor1.size()), c(taylor1.size());
  for (std::size_t k = 0; k < taylor1.size(); ++k) vp::a_opt(a[k], &b[k], &c[k]);
  real_8_equal_kesp_taylor(a, taylor1);
  real_8_equal_kesp_taylor(b, taylor2);
  for (std::size_t k = 0; k < taylor1.size(); ++k) vp::equal(c[k], op(a[k], b[k]));
  kesp_taylor_equal_real_8(result, c);
  for (std::size_t k = 0; k < taylor1.size(); ++k) vp::k_opt(a[k], &b[k], &c[k]);
  return result;
}

int order_of(const taylor_term_struct& t) {
  int order = 0;
  for (int e : t.exponent) order += e;
  return order;
}

using mat6 = std::array<std::array<double, 6>, 6>;
using mat3 = std::array<std::array<double, 3>, 3>;

// Largest row sum over the momenta (1, 3, 5) of the momentum block of a 6 x 6.
double momentum_block_norm(const mat6& a) {
  double worst = 0;
  for (int i = 1; i < 6; i += 2) {
    double row = 0;
    for (int j = 1; j < 6; j += 2) row += std::abs(a[i][j]);
    worst = std::max(worst, row);
  }
  return worst;
}

// |D^-1 D'| of the momentum blocks (rows and columns 1, 3, 5) of n0 and n1;
// infinite where D is singular.
double momentum_series_rate(const mat6& n0, const mat6& n1) {
  mat3 d0{}, d0_inv{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d0[i][j] = n0[2 * i + 1][2 * j + 1];
  bool ok = true;
  sim_utils::mat_inverse(sim_utils::mview(std::as_const(d0)), sim_utils::mview(d0_inv), &ok);
  if (!ok) return HUGE_VAL;
  mat6 rate{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) rate[2 * i + 1][2 * j + 1] += d0_inv[i][k] * n1[2 * k + 1][2 * j + 1];
  const double r = momentum_block_norm(rate);
  return std::isfinite(r) ? r : HUGE_VAL;
}

// Where the map is split before its generating function is taken.
struct map_split {
  enum { at_linear_part, whole, at_planes } kind = at_linear_part;
  mat6 linear{};  // at_planes: the linear map split at
};

// The Newton iteration solves the old momenta through the inverse of the
// momentum block D(pz) of the part the generating function holds, a series in
// pz cut at the map's order: the terms past it go as (|D(0)^-1 D'| pz)^order.
// Split at a linear map L (L first) that part is M o L^-1, whose D' is the
// block of M' L^-1. Split at the linear part, through a strongly defocusing
// body L^-1 is as large as L (5 m of k1 0.3: |D'| 30; of k1 1: 2800), and the
// implicit map stood 3e-7 m off the map at 1 mm and pz 5e-3 (4e-4 m). The
// whole map's D(0)^-1 D' stays of the order of the phase advance, but its
// D(0) is singular at a quarter turn. So the whole map is taken where its
// series shrinks twice as fast. Where one plane is at a quarter turn and
// another strongly defocusing, neither will do: the map is split plane by
// plane, at each plane's own linear block (made symplectic) or at nothing,
// the choice whose series shrinks fastest, if twice as fast as the other two.
map_split split_of(const std::array<taylor_struct, 6>& map) {
  mat6 m0{}, m1{};
  for (int i = 0; i < 6; ++i) {
    if (!map[i].term.allocated) return {};
    for (const taylor_term_struct& t : map[i].term.v) {
      const int order = order_of(t);
      if (order == 1) {
        for (int j = 0; j < 6; ++j)
          if (t.exponent[j] == 1) m0[i][j] = t.coef;
      } else if (order == 2 && t.exponent[5] >= 1) {
        int at = 5;
        for (int j = 0; j < 5; ++j)
          if (t.exponent[j] == 1) at = j;
        m1[i][at] = at == 5 ? 2 * t.coef : t.coef;
      }
    }
  }
  mat6 m0_inv{};
  bool ok = true;
  sim_utils::mat_inverse(sim_utils::mview(std::as_const(m0)), sim_utils::mview(m0_inv), &ok);
  if (!ok) return {};
  const double split_rate = momentum_block_norm(sim_utils::mat_product(m1, m0_inv));
  const double whole_rate = momentum_series_rate(m0, m1);
  map_split planes{map_split::at_planes, {}};
  double planes_rate = HUGE_VAL;
  // Planes split at their block: bit p of the mask.
  for (int mask = 1; mask < 8; ++mask) {
    mat6 l{}, l_inv{};
    bool symplectic = true;
    for (int p = 0; p < 3; ++p) {
      const int i = 2 * p;
      if (!(mask & (1 << p))) {
        l[i][i] = l[i + 1][i + 1] = l_inv[i][i] = l_inv[i + 1][i + 1] = 1;
        continue;
      }
      const double det = m0[i][i] * m0[i + 1][i + 1] - m0[i][i + 1] * m0[i + 1][i];
      if (!(det > 0)) {
        symplectic = false;
        break;
      }
      const double s = 1 / std::sqrt(det);
      l[i][i] = m0[i][i] * s;
      l[i][i + 1] = m0[i][i + 1] * s;
      l[i + 1][i] = m0[i + 1][i] * s;
      l[i + 1][i + 1] = m0[i + 1][i + 1] * s;
      l_inv[i][i] = l[i + 1][i + 1];
      l_inv[i][i + 1] = -l[i][i + 1];
      l_inv[i + 1][i] = -l[i + 1][i];
      l_inv[i + 1][i + 1] = l[i][i];
    }
    if (!symplectic) continue;
    const double rate = momentum_series_rate(sim_utils::mat_product(m0, l_inv), sim_utils::mat_product(m1, l_inv));
    if (rate < planes_rate) {
      planes.linear = l;
      planes_rate = rate;
    }
  }
  if (std::isfinite(planes_rate) && 2 * planes_rate < std::min(split_rate, whole_rate)) return planes;
  if (std::isfinite(whole_rate) && 2 * whole_rate < split_rate) return {map_split::whole, {}};
  return {};
}

}  // namespace

std::vector<taylor_struct> taylor_plus_taylor(std::span<const taylor_struct> taylor1,
                                              std::span<const taylor_struct> taylor2) {
  return combine(taylor1, taylor2, [](const real_8& a, const real_8& b) { return a + b; });
}

std::vector<taylor_struct> taylor_minus_taylor(std::span<const taylor_struct> taylor1,
                                               std::span<const taylor_struct> taylor2) {
  return combine(taylor1, taylor2, [](const real_8& a, const real_8& b) { return a - b; });
}

void remove_constant_taylor(std::span<const taylor_struct> taylor_in, std::span<taylor_struct> taylor_out,
                            std::span<double> c0, bool remove_higher_order_terms) {
  std::fill(c0.begin(), c0.end(), 0.0);
  const int max_order = vok_com.order_in_force;
  auto kept = [&](const taylor_term_struct& t) {
    const int order = order_of(t);
    return order > 0 && !(remove_higher_order_terms && order > max_order);
  };
  for (std::size_t k = 0; k < taylor_in.size(); ++k) {
    const taylor_struct& in = taylor_in[k];
    if (!in.term.allocated) continue;
    int n = 0;
    for (const taylor_term_struct& t : in.term.v) {
      if (order_of(t) == 0) c0[k] = t.coef;
      if (kept(t)) ++n;
    }
    // The input may be the output: copy the kept terms first.
    std::vector<taylor_term_struct> terms;
    terms.reserve(static_cast<std::size_t>(n));
    for (const taylor_term_struct& t : in.term.v)
      if (kept(t)) terms.push_back(t);
    taylor_struct& out = taylor_out[k];
    init_taylor_series(out, n, true);
    std::copy(terms.begin(), terms.end(), out.term.v.begin());
  }
}

void taylor_to_genfield(const std::array<taylor_struct, 6>& taylor, vok::genfield*& genfield,
                        std::array<double, 6>& c0) {
  std::array<taylor_struct, 6> local;
  start_packages_if_needed();
  if (vok_com.order_in_force == 0) {
    // Without a reference energy set_vok starts no series package.
    sim_utils::out_io(sim_utils::s_error, "taylor_to_genfield",
                      "THE TAYLOR PACKAGES OF VOK ARE NOT STARTED: NO GENERATING FUNCTION.");
    c0.fill(0.0);
    return;
  }
  remove_constant_taylor(taylor, local, c0, true);
  if (genfield == nullptr)
    genfield = new vok::genfield;
  else
    ta::killgen(*genfield);
  ta::allocgen(*genfield);
  const map_split split = split_of(local);
  genfield->no_linear = split.kind == map_split::whole;
  damap_work m;
  real_8s<6> y;
  real_8_equal_kesp_taylor(y.v, local);
  vp::mapreal_8(m.m, y.v);
  if (split.kind == map_split::at_planes) {
    std::array<taylor_struct, 6> linear;
    for (int i = 0; i < 6; ++i) {
      init_taylor_series(linear[i], 0);
      for (int j = 0; j < 6; ++j) {
        std::array<int, 6> exponent{};
        exponent[j] = 1;
        if (split.linear[i][j] != 0) add_taylor_term(linear[i], split.linear[i][j], exponent);
      }
    }
    damap_work l;
    real_8s<6> yl;
    real_8_equal_kesp_taylor(yl.v, linear);
    vp::mapreal_8(l.m, yl.v);
    ta::equalgenmap(*genfield, m.m, l.m);
    kill_taylor(linear);
  } else {
    ta::equalgenmap(*genfield, m.m);
  }
  kill_taylor(local);
}

}  // namespace kesp
