// Axis and frame of a spin rotation.

#include "vok/layouts/vok_spin_time.hpp"

#include <algorithm>
#include <cmath>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/layouts/vok_spin_fields.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/matinv.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status_chart.hpp"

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


// --- temporal probes ---------------------------------------------------------

namespace {

using tree_element_module::probe;

spin_matrix matrix_of(const probe& p) {
  spin_matrix m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = p.spin[static_cast<std::size_t>(j + 1)].v[static_cast<std::size_t>(i + 1)];
  return m;
}

spin_matrix product(const spin_matrix& a, const spin_matrix& b) {
  spin_matrix c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

spin_matrix transposed(const spin_matrix& a) {
  spin_matrix t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}

}  // namespace

void alloc_temporal_probe(temporal_probe& xt) {
  xt.xs.orbit = {};
  for (int j = 1; j <= 3; ++j) xt.xs.spin[static_cast<std::size_t>(j)].v = {};
  xt.xs.lost = false;
  xt.xs.last_node = nullptr;
  xt.node = nullptr;
  xt.r = 0;
  xt.dt = 0;
  xt.pos = {};
  xt.mom = {};
  xt.t = 0;
  xt.loc = {};
  xt.spin_matrix = {};
}

void equal_temporal(temporal_probe& xt1, const temporal_probe& xt2) { xt1 = xt2; }

void alloc_temporal_beam(temporal_beam& b, int n, void* c) {
  b.tp.assign(static_cast<std::size_t>(std::max(n, 0)), temporal_probe{});
  for (temporal_probe& xt : b.tp) alloc_temporal_probe(xt);
  b.n = n;
  b.a = global_origin;
  b.ent = global_frame;
  b.c = c;
  b.spare = 0;
  b.spare_8 = 0;
}

void find_frac_r(temporal_probe& xt, const probe& x1) {
  const spin_matrix m1 = matrix_of(x1);
  const spin_matrix m2 = matrix_of(xt.xs);
  const spin_matrix r = product(transposed(m1), m2);
  if (std::fabs(std::fabs(r[0][0]) + std::fabs(r[1][1]) + std::fabs(r[2][2]) - 3) <= 1e-14) {
    xt.spin_matrix = m2;
    return;
  }
  std::array<double, 3> n{};
  find_n0(r, n);
  spin_matrix a{}, ai{};
  find_as(n, a, ai);
  const spin_matrix q = product(product(ai, r), a);
  const double phi = xt.r * std::atan2(q[0][2], q[0][0]);
  const spin_matrix y{{{std::cos(phi), 0, std::sin(phi)}, {0, 1, 0}, {-std::sin(phi), 0, std::cos(phi)}}};
  xt.spin_matrix = product(m1, product(product(a, y), ai));
}

void vok_global_x_p(temporal_probe& xt, const probe& x1, const s_status::internal_state& k) {
  integration_node& c = *xt.node;
  if (!c.ent) {
    record_io::write_record(record_io::stdout_unit, " FILL_SURVEY_DATA_IN_NODE_LAYOUT ");
    record_io::write_record(record_io::stdout_unit, " was not called, so no survey data on the nodes ");
    record_io::write_record(record_io::stdout_unit, " program will stop inside TRACK_time ");
    vok_stop("");
  }
  element& el = *c.parent_fibre->mag;
  v3<double> e{}, eb{};
  v2<double> xp{}, xpa{};
  direction_vr(k, el, xt.xs.orbit, e, xp, xpa, c.pos - 2);
  direction_vr(k, el, x1.orbit, eb, xp, xpa, c.pos - 2);
  if (k.spin) find_frac_r(xt, x1);
  const basis3& ent = *c.ent;
  const basis3& exi = *c.exi;
  std::array<double, 3> pin{}, pout{};
  for (int i = 0; i < 3; ++i) {
    pin[i] = (*c.a)[i] + x1.orbit[0] * ent[0][i] + x1.orbit[2] * ent[1][i];
    pout[i] = (*c.b)[i] + xt.xs.orbit[0] * exi[0][i] + xt.xs.orbit[2] * exi[1][i];
    xt.pos[i] = pin[i] + xt.r * (pout[i] - pin[i]);
  }
  point3 d{};
  for (int i = 0; i < 3; ++i) d[i] = xt.pos[i] - (*c.a)[i];
  s_frame::change_basis(d, global_frame, xt.loc, ent);
  const double beta = k.time ? 1.0 / *c.parent_fibre->beta0 : 1.0;
  const double p0c = el.p->p0c;
  auto momentum = [&](double delta) { return p0c * std::sqrt(1 + 2 * beta * delta + delta * delta); };
  const double p1 = momentum(x1.orbit[4]);
  const double p = p1 + xt.r * (momentum(xt.xs.orbit[4]) - p1);
  std::array<double, 3> dir{};
  for (int i = 0; i < 3; ++i) dir[i] = eb[i] + xt.r * (e[i] - eb[i]);
  const double l = norm(dir);
  for (int i = 0; i < 3; ++i) xt.mom[i] = p * dir[i] / l;
}

void track_time(temporal_probe& xt, double dt, const s_status::internal_state& k) {
  definition::reset_aperture_flag();
  if (k.totalpath == 0) {
    record_io::write_record(record_io::stdout_unit, " Must used totalpath in tracking state ");
    vok_stop("", 451);
  }
  if (xt.xs.lost) return;
  const double m = dt + xt.dt;
  if (m < 0) {
    // Nothing runs backwards in time.
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({" track_time: target before the node entrance", m}));
    return;
  }
  integration_node* t = xt.node;
  integration_node* tracked = t;
  double h = 0;
  double f = 0;
  bool end_of_line = false;
  probe x1;
  xt.r = 0;
  for (;;) {
    x1 = xt.xs;
    f = h;
    track_node_flag_probe_r(*t, xt.xs, k);
    h += xt.xs.orbit[5] - x1.orbit[5];
    tracked = t;
    t = t->next;
    if (t == nullptr || t->next == nullptr) {
      end_of_line = true;
      break;
    }
    if (!precision_constants::check_stable || xt.xs.lost || h > m) break;
  }
  xt.node = tracked;
  const bool stable = precision_constants::check_stable;
  if (!xt.xs.lost && stable && ((!end_of_line && h != m) || (end_of_line && m > h))) {
    xt.dt = m - f;
    xt.r = (m - f) / (h - f);
  } else {
    xt.r = 0;
  }
  if (!stable || xt.xs.lost) {
    xt.xs.lost = true;
    definition::lost_node = xt.node;
    definition::lost_fibre = xt.node->parent_fibre;
  }
  vok_global_x_p(xt, x1, k);
  xt.t = x1.orbit[5] + xt.dt;
  xt.xs = x1;
}

void track_temporal_beam(temporal_beam& b, double dt, const s_status::internal_state* state) {
  const s_status::internal_state& k = state != nullptr ? *state : b.state;
  for (temporal_probe& xt : b.tp)
    if (!xt.xs.lost) track_time(xt, dt, k);
}

void vok_print(const std::array<double, 3>& a, const std::array<std::array<double, 3>, 3>& ent, int mf) {
  using record_io::list_directed_line;
  record_io::write_record(mf, list_directed_line({"a"}));
  record_io::write_record(mf, list_directed_line({a[0], a[1], a[2]}));
  record_io::write_record(record_io::stdout_unit, "");
  record_io::write_record(mf, list_directed_line({"ent"}));
  for (const auto& row : ent) record_io::write_record(mf, list_directed_line({row[0], row[1], row[2]}));
  record_io::write_record(mf, "");
}


// --- placing temporal probes ---------------------------------------------------------

void locate_temporal_probe(layout& ring, temporal_probe& xt, double* dz) {
  const point3 target = {xt.pos[0], xt.pos[1], xt.pos[2]};
  integration_node* best = nullptr;
  double closest = 1e38;
  integration_node* c = xt.node;
  const int count = ring.nodes != nullptr ? ring.nodes->n.value_or(0) : 0;
  for (int i = 0; i < count && c != nullptr; ++i, c = c->next) {
    if (c->node_case != 0 || !c->a || c->parent_fibre->mag->l == 0) continue;
    std::array<double, 3> d{};
    for (int j = 0; j < 3; ++j) d[j] = target[j] - (*c->a)[j];
    const double dist = norm(d);
    if (dist < closest) {
      closest = dist;
      best = c;
    }
  }
  if (dz != nullptr) *dz = 0;
  if (best == nullptr) return;
  point3 da{}, l{};
  auto measure = [&] {
    for (int j = 0; j < 3; ++j) da[j] = target[j] - (*best->a)[j];
    s_frame::change_basis(da, global_frame, l, *best->ent);
  };
  measure();
  while (l[2] < 0) {
    integration_node* back = best->previous;
    while (back != nullptr && back != best && (back->node_case != 0 || !back->a)) back = back->previous;
    if (back == nullptr || back == best) break;
    best = back;
    measure();
  }
  if (dz != nullptr) *dz = da[0] * (*best->ent)[2][0] + da[1] * (*best->ent)[2][1] + da[2] * (*best->ent)[2][2];
  xt.node = best;
}

namespace {

// Fit of n variables (coordinates and last the tracking time) to n targets.
void fit_temporal(temporal_probe& xt, const s_status::internal_state& k, bool& ok, bool cav) {
  const s_status::internal_state kk = cav ? k : k + s_status::nocavity0;
  const fibre& f = *xt.node->parent_fibre;
  const double p0c = f.mag->p->p0c;
  const double beta = k.time ? 1.0 / *f.beta0 : 1.0;
  const double p2 = xt.mom[0] * xt.mom[0] + xt.mom[1] * xt.mom[1] + xt.mom[2] * xt.mom[2];
  const double big_f = p2 / (p0c * p0c) - 1;
  const double delta = big_f / (beta + std::sqrt(big_f + beta * beta));
  const int n = cav ? 7 : 5;
  std::array<double, 7> v{};
  if (cav) {
    v[4] = delta;
    v[5] = xt.t;
  }
  std::array<double, 7> target{};
  for (int i = 0; i < 3; ++i) target[static_cast<std::size_t>(i)] = xt.pos[static_cast<std::size_t>(i)];
  for (int i = 0; i < (cav ? 3 : 2); ++i) target[static_cast<std::size_t>(3 + i)] = xt.mom[static_cast<std::size_t>(i)];
  if (cav) target[6] = xt.t;

  auto evaluate = [&](const std::array<double, 7>& w, temporal_probe& copy) {
    copy = xt;
    if (cav) {
      for (int i = 0; i < 6; ++i) copy.xs.orbit[static_cast<std::size_t>(i)] = w[static_cast<std::size_t>(i)];
    } else {
      copy.xs.orbit = {w[0], w[1], w[2], w[3], delta, 0};
    }
    copy.dt = 0;
    track_time(copy, w[static_cast<std::size_t>(n - 1)], kk);
  };
  auto values = [&](const temporal_probe& c) {
    std::array<double, 7> out{c.pos[0], c.pos[1], c.pos[2], c.mom[0], c.mom[1], 0, 0};
    if (cav) {
      out[5] = c.mom[2];
      out[6] = c.t;
    }
    return out;
  };

  temporal_probe base, moved;
  std::array<double, 49> jac{}, inv{};
  double previous = 1e38, nrm = 0;
  int iterations = 0;
  bool singular = false;
  for (int it = 1; it <= 1000; ++it) {
    iterations = it;
    evaluate(v, base);
    const std::array<double, 7> y = values(base);
    nrm = 0;
    for (int i = 0; i < n; ++i) nrm += std::fabs(y[static_cast<std::size_t>(i)] - target[static_cast<std::size_t>(i)]);
    if (!cav) nrm += std::fabs(base.mom[2] - xt.mom[2]);
    if (it >= 10 && nrm <= 1e-9 && nrm <= previous) break;
    previous = nrm;
    for (int j = 0; j < n; ++j) {
      std::array<double, 7> w = v;
      w[static_cast<std::size_t>(j)] += 1e-8;
      evaluate(w, moved);
      const std::array<double, 7> yj = values(moved);
      for (int i = 0; i < n; ++i)
        jac[static_cast<std::size_t>(i + j * n)] = (yj[static_cast<std::size_t>(i)] - y[static_cast<std::size_t>(i)]) / 1e-8;
    }
    int ier = 0;
    da_arrays::matinv(jac, inv, n, n, ier);
    if (ier != 0) {
      singular = true;
      break;
    }
    for (int i = 0; i < n; ++i) {
      double step = 0;
      for (int j = 0; j < n; ++j)
        step += inv[static_cast<std::size_t>(i + j * n)] * (target[static_cast<std::size_t>(j)] - y[static_cast<std::size_t>(j)]);
      v[static_cast<std::size_t>(i)] += step;
    }
  }
  const double t_given = xt.t;
  evaluate(v, base);
  xt = base;
  if (!cav) {
    // The time reached is the given one: the field says so too.
    xt.xs.orbit[5] = t_given - xt.dt;
    xt.t = t_given;
  }
  ok = !singular && iterations <= 990;
  if (singular) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({cav ? " fit_temporal_probe_cav: singular Jacobian. Norm = "
                                                    : " fit_temporal_probe_nocav: singular Jacobian. Norm = ",
                                                nrm}));
  } else if (!ok) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({cav ? " Could not converge in fit_temporal_probe_cav. Norm = "
                                                    : " Could not converge in fit_temporal_probe_nocav. Norm = ",
                                                nrm}));
  }
}

}  // namespace

void fit_temporal_probe_cav(temporal_probe& xt, const s_status::internal_state& k, bool& ok) {
  fit_temporal(xt, k, ok, true);
}

void fit_temporal_probe_nocav(temporal_probe& xt, const s_status::internal_state& k, bool& ok) {
  fit_temporal(xt, k, ok, false);
}

void fit_temporal_probe(temporal_probe& xt, const s_status::internal_state& k, bool& ok) {
  const bool cavity = xt.node->parent_fibre->mag->kind == 34 && !k.nocavity;
  if (cavity || (k.radiation && !locate_with_no_cavity)) {
    fit_temporal_probe_cav(xt, k, ok);
  } else {
    fit_temporal_probe_nocav(xt, k, ok);
  }
}

}  // namespace vok::vok_spin
