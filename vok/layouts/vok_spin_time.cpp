// Axis and frame of a spin rotation.

#include "vok/layouts/vok_spin_time.hpp"

#include <cmath>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_spin.hpp"

namespace vok::vok_spin {

namespace {

double norm(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

std::array<double, 3> scaled(const std::array<double, 3>& v, double f) { return {v[0] * f, v[1] * f, v[2] * f}; }

std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

void stroboscopic_average(layout& ring, tree_element_module::probe& xs, tree_element_module::probe& xst, int pos,
                          const s_status::internal_state& mstate, int nturn, int kp, std::array<double, 3>& n,
                          std::optional<int> mf) {
  using record_io::list_directed_line;
  const int unit = mf.value_or(record_io::stdout_unit);
  const s_status::internal_state k = mstate + s_status::spin0;
  record_io::write_record(unit, "");
  record_io::write_record(unit, " Results of Stroboscopic Averaging ");
  record_io::write_record(unit, list_directed_line({" every ", kp, " turns "}));
  auto row = [&](int j) -> std::array<double, 3> {
    return {xst.spin[1].v[static_cast<std::size_t>(j)], xst.spin[2].v[static_cast<std::size_t>(j)],
            xst.spin[3].v[static_cast<std::size_t>(j)]};
  };
  for (int i = 1; i <= nturn; ++i) {
    if (ring.nodes == nullptr) vok_multiparticle::make_node_layout(ring);
    const int m = ring.nodes->n.value_or(0);
    const int end = ring.closed.value_or(false) ? pos + m : m + 1;
    track_node_layout_flag_pr_s12_r(ring, xs, k, pos, end);
    if (precision_constants::use_quaternion) tree_element_module::probe_quaternion_to_matrixr(xs);
    for (int c = 1; c <= 3; ++c)
      for (int j = 1; j <= 3; ++j) xst.spin[c].v[j] += xs.spin[c].v[j];
    if (kp > 0 && i % kp == 0) {
      record_io::write_record(unit, list_directed_line({i, "#########################"}));
      for (int j = 1; j <= 3; ++j) {
        const std::array<double, 3> r = row(j);
        const double l = norm(r);
        record_io::write_record(unit, list_directed_line({" Norm and ISF ", l, r[0] / l, r[1] / l, r[2] / l}));
      }
    }
  }
  n = {0, 0, 0};
  double longest = 0;
  for (int j = 1; j <= 3; ++j) {
    const std::array<double, 3> r = row(j);
    const double l = norm(r);
    // A zero row has no direction.
    if (l == 0 || l < longest) continue;
    longest = l;
    n = scaled(r, 1.0 / l);
    int c = 0;
    if (std::fabs(n[2]) >= std::fabs(n[1])) {
      c = 2;
    } else if (std::fabs(n[1]) >= std::fabs(n[0])) {
      c = 1;
    }
    if (n[static_cast<std::size_t>(c)] < 0) n = scaled(n, -1.0);
  }
}

void find_n0(const spin_matrix& s, std::array<double, 3>& v) {
  // S(i, j) 1-based.
  auto S = [&](int i, int j) { return s[i - 1][j - 1] - (i == j ? 1.0 : 0.0); };
  const double d1 = S(2, 2) * S(3, 3) - S(3, 2) * S(2, 3);
  const double d2 = S(1, 1) * S(3, 3) - S(3, 1) * S(1, 3);
  const double d3 = S(1, 1) * S(2, 2) - S(2, 1) * S(1, 2);
  int k = std::fabs(d1) > std::fabs(d2) ? 1 : 2;
  const double dk = k == 1 ? d1 : d2;
  if (std::fabs(d3) >= std::fabs(dk)) k = 3;
  if (d1 == 0 && d2 == 0 && d3 == 0) {
    // Every direction is kept: no axis. The vertical is the design axis of a
    // flat ring.
    v = {0, 1, 0};
    return;
  }
  switch (k) {
    case 1:
      v = {1, (S(2, 3) * S(3, 1) - S(3, 3) * S(2, 1)) / d1, (S(2, 1) * S(3, 2) - S(3, 1) * S(2, 2)) / d1};
      break;
    case 2:
      v = {(S(1, 3) * S(3, 2) - S(3, 3) * S(1, 2)) / d2, 1, (S(1, 2) * S(3, 1) - S(1, 1) * S(3, 2)) / d2};
      break;
    default:
      v = {(S(1, 2) * S(2, 3) - S(2, 2) * S(1, 3)) / d3, (S(2, 1) * S(1, 3) - S(1, 1) * S(2, 3)) / d3, 1};
  }
  v = scaled(v, 1.0 / norm(v));
}

void find_as(const std::array<double, 3>& n, spin_matrix& a, spin_matrix& ai) {
  const std::array<double, 3> m = scaled(n, 1.0 / norm(n));
  int k = 0;
  if (std::fabs(m[1]) > std::fabs(m[0])) {
    k = std::fabs(m[2]) < std::fabs(m[0]) ? 2 : 0;
  } else {
    k = std::fabs(m[2]) < std::fabs(m[1]) ? 2 : 1;
  }
  std::array<double, 3> u = scaled(m, -m[k]);
  u[k] += 1.0;
  u = scaled(u, 1.0 / norm(u));
  std::array<double, 3> w = cross(u, m);
  w = scaled(w, 1.0 / norm(w));
  std::array<std::array<double, 3>, 3> cols{};
  if (std::fabs(u[0]) > std::fabs(w[0])) {
    cols = {u, m, w};
  } else if (w[0] < 0) {
    cols = {scaled(w, -1.0), m, u};
  } else {
    cols = {w, m, scaled(u, -1.0)};
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      a[i][j] = cols[j][i];
      ai[j][i] = cols[j][i];
    }
  }
}

}  // namespace vok::vok_spin
