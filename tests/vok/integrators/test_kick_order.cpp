// Convergence order in the step of the matrix-kick kinds 36 and 37 at methods
// 2, 4 and 6, against closed forms of the orbit, beside the drift-kick kind's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/integrators/straight_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace {

using namespace vok::s_def_kind;
using straight_test::magnet;
using v6 = vec6<double>;

struct ktk36 : magnet<double> {
  vok::ktk_g<double> el;
  ktk36(double l, const std::vector<double>& b, int method, int nst, bool exact, double b0)
      : magnet<double>(l, b, {}, method, nst, exact) {
    p.b0 = b0;
    aim(el);
    el.matx.emplace();
    el.maty.emplace();
    el.lx.emplace();
    el.ly.emplace();
  }
  void track(v6& x) { intktkr(el, x, {}); }
};

struct tktf37 : magnet<double> {
  vok::tktf_g<double> el;
  tktf37(double l, const std::vector<double>& b, int method, int nst, bool exact, double b0)
      : magnet<double>(l, b, {}, method, nst, exact) {
    p.b0 = b0;
    aim(el);
    el.kick_spacing = 1;
    getmat7r(el);
  }
  void track(v6& x) { inttkt7r(el, x, {}); }
};

template <class K>
v6 run(double l, const std::vector<double>& b, int method, int nst, bool exact, double b0, v6 x) {
  K m(l, b, method, nst, exact, b0);
  m.track(x);
  return x;
}

const v6 start = {1e-3, 2e-3, -5e-4, 1e-3, 3e-3, 0};

// Horizontal motion of the expanded linear field, px' = -K x + F, x' = px / P:
// the shifted oscillator.
v6 oscillator(double l, double K, double F, const v6& x0) {
  const double P = 1 + x0[4], w = std::sqrt(K / P), t = w * l;
  const double u0 = x0[0] - F / K;
  v6 x = x0;
  x[0] = u0 * std::cos(t) + x0[1] / (P * w) * std::sin(t) + F / K;
  x[1] = -P * w * u0 * std::sin(t) + x0[1] * std::cos(t);
  return x;
}

// Straight dipole b1 with the exact drift: the circle arc.
v6 arc(double l, double b1, const v6& x0) {
  const double P = 1 + x0[4], q = std::sqrt(P * P - x0[3] * x0[3]);
  v6 x = x0;
  x[1] = x0[1] - b1 * l;
  const double da = std::asin(x0[1] / q) - std::asin(x[1] / q);
  x[0] = x0[0] + (std::sqrt(q * q - x[1] * x[1]) - std::sqrt(q * q - x0[1] * x0[1])) / b1;
  x[2] = x0[2] + x0[3] / b1 * da;
  x[5] = x0[5] + P / b1 * da - l;
  return x;
}

// Error of the orbit in x (and px) after the element, against a closed form.
template <class K>
double miss(double l, const std::vector<double>& b, double b0, int method, int nst, const v6& x0, const v6& want) {
  const v6 got = run<K>(l, b, method, nst, false, b0, x0);
  return std::max(std::abs(got[0] - want[0]), std::abs(got[1] - want[1]));
}

// Order seen between nst and 2 nst.
double order(double coarse, double fine) { return std::log2(coarse / fine); }

TEST(KickOrder, LinearFieldFallsAtTheMethodsOrder) {
  // A dipole kicked through a quadrupole's matrices, or a bend's dipole error
  // through the bend's with k1: the error terms are all linear in the kick,
  // the quadrature error of its weights along the matrix flow (midpoint,
  // Simpson, Boole), so x and px fall as step^2, ^4, ^6. Kind 37's matrices
  // are those of the reference momentum: on it.
  struct row {
    std::vector<double> b;
    double b0;
  };
  const double l = 0.9;
  v6 on = start;
  on[4] = 0;
  for (const row& r : {row{{0.05, 2.0}, 0}, row{{0.25, 1.5}, 0.2}}) {
    // px' = -(k1 + b0 bn1) x + b0 delta - (bn1 - b0).
    const double K = r.b[1] + r.b0 * r.b[0];
    auto force = [&](const v6& x) { return r.b0 * x[4] - (r.b[0] - r.b0); };
    const v6 w36 = oscillator(l, K, force(start), start), w37 = oscillator(l, K, force(on), on);
    for (int method : {2, 4, 6}) {
      const int nst = method == 6 ? 2 : 4;
      const double o36 = order(miss<ktk36>(l, r.b, r.b0, method, nst, start, w36),
                               miss<ktk36>(l, r.b, r.b0, method, 2 * nst, start, w36));
      const double o37 = order(miss<tktf37>(l, r.b, r.b0, method, nst, on, w37),
                               miss<tktf37>(l, r.b, r.b0, method, 2 * nst, on, w37));
      EXPECT_NEAR(o36, method, 0.15) << method << " b0 " << r.b0;
      EXPECT_NEAR(o37, method, 0.15) << method << " b0 " << r.b0;
    }
  }
}

// Leading error in x of kick-drift steps through a uniform field b1 with the
// exact drift. px is exact; x sums the slope px / pz at the momenta the kicks
// leave, a quadrature of its integral over s whose nodes are the kicks'
// running sums. The matrix part carries the expanded slope, linear in px and
// so integrated exactly by any such rule; the rest, px / pz - px / P, goes
// where the drift corrections sit, with c their rule's error on s^2 / 2 per
// step h. That is c h^2 (g'(l) - g'(0)) with g' = -b1 ((P^2 - py^2) / pz^3 - 1 / P).
double exact_dipole_lead(double c, double l, int nst, double b1, const v6& x0) {
  const double P = 1 + x0[4], q2 = P * P - x0[3] * x0[3];
  auto gp = [&](double px) { return -b1 * (q2 / std::pow(q2 - px * px, 1.5) - 1 / P); };
  const double h = l / nst;
  return c * h * h * (gp(x0[1] - b1 * l) - gp(x0[1]));
}

// The same for the path, whose rate is P / pz: its expanded part px^2 / (2 P^2)
// is taken at the nodes of the matrix pushes (kind 37's matrices carry none
// of it, its corrections do), and each step takes off that rule's miss of it
// under the uniform force; the rest sits at the corrections' (rule error c).
double exact_dipole_path_lead(double c, double l, int nst, double b1, const v6& x0) {
  const double P = 1 + x0[4], q2 = P * P - x0[3] * x0[3];
  auto fp = [&](double px) { return -b1 * P * px / std::pow(q2 - px * px, 1.5); };
  auto fm = [&](double px) { return -b1 * px / (P * P); };
  const double h = l / nst, p1 = x0[1] - b1 * l, p0 = x0[1];
  return h * h * c * (fp(p1) - fp(p0) - (fm(p1) - fm(p0)));
}

// c of each sequence: the corrections' nodes and weights per step.
double rule_error(std::initializer_list<std::pair<double, double>> rule) {
  double m2 = 0;
  for (const auto& [node, weight] : rule) m2 += weight * node * node;
  return (m2 - 1.0 / 3) / 2;
}

TEST(KickOrder, ExactDriftUnderAKickIsSecondOrderAtEveryMethod) {
  // Positive kick weights cannot cancel the terms of second order in the kick
  // against the curved exact drift: methods 4 and 6 stay at step^2, with the
  // leading term above. Kinds 36 and 37 share the sequences of methods 4 and
  // 6; at method 2 kind 36's old scheme corrects at the middle, kind 37's at
  // both ends.
  const double l = 0.9, b1 = 0.05;
  const v6 want = arc(l, b1, start);
  struct row {
    int kind, method;
    double c;
  };
  const double boole = rule_error({{7 / 90.0, 7 / 90.0}, {39 / 90.0, 38 / 90.0}, {51 / 90.0, 38 / 90.0},
                                   {83 / 90.0, 7 / 90.0}});
  const double simpson = rule_error({{1 / 6.0, 0.5}, {5 / 6.0, 0.5}});
  const double mid = rule_error({{0.5, 1}});
  const double ends = rule_error({{0, 0.5}, {1, 0.5}});
  const row rows[] = {{36, 2, mid},     {37, 2, ends},  {36, 4, simpson},
                      {37, 4, simpson}, {36, 6, boole}, {37, 6, boole}};
  for (const row& r : rows) {
    // One step: the kicker's default of one step.
    for (int nst : {1, 4, 16}) {
      const v6 got = r.kind == 36 ? run<ktk36>(l, {b1}, r.method, nst, true, 0, start)
                                  : run<tktf37>(l, {b1}, r.method, nst, true, 0, start);
      const double lead = exact_dipole_lead(r.c, l, nst, b1, start);
      EXPECT_NEAR(got[0] - want[0], lead, 0.01 * std::abs(lead)) << r.kind << " " << r.method << " " << nst;
      EXPECT_NEAR(got[1], want[1], 1e-16);
      // The path's leading term is of the fourth order in the slope, its next
      // one (h / l)^2 of it: within 1% at 16 steps, that next term beside.
      const double lead_z = exact_dipole_path_lead(r.c, l, nst, b1, start);
      const double next_z = std::pow(1.0 / nst, 2) * std::abs(lead_z);
      EXPECT_NEAR(got[5] - want[5], lead_z, 0.01 * std::abs(lead_z) + next_z)
          << r.kind << " " << r.method << " " << nst;
    }
  }
}

TEST(KickOrder, DriftKickReachesItsOrderUnderTheSameKick) {
  // The drift-kick kind's compositions (Yoshida's at 4 and 6, negative
  // weights among them) take the same dipole through the same exact drift to
  // the method's order: the second order above is the matrix-kick rules'.
  vok::precision_constants::make_yoshida();
  const double l = 0.9, b1 = 0.05;
  const v6 want = arc(l, b1, start);
  auto miss_dkd = [&](int method, int nst) {
    dkd2_test::magnet<double> m(l, {b1}, {}, method, nst, true);
    v6 x = start;
    for (int i = 1; i <= nst; ++i) inter_dkd2(m.el, x, {}, i);
    return std::abs(x[0] - want[0]);
  };
  for (int method : {2, 4, 6}) {
    const int nst = method == 6 ? 1 : 2;
    EXPECT_NEAR(order(miss_dkd(method, nst), miss_dkd(method, 2 * nst)), method, 0.3) << method;
  }
}

}  // namespace
