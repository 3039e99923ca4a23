// The straight kinds 36 and 37 in the exact model, with a dipole field (a
// kicker of the library's own constructor) and edge angles: their body runs
// in the entrance face's frame, which the orbit turns into by the edge angle
// and out of by the exit's. Against the closed form in a uniform field: the
// orbit is a helix from face to face, field-free lines to the faces, and the
// spin turns as BMT gives in a uniform field, in the frame turning with the
// momentum about the field by the orbit's own turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/vok/layouts/constructors_line.hpp"
#include "tests/vok/layouts/ring_fixture.hpp"
#include "tests/vok/layouts/tracking_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_num.hpp"

namespace {

namespace vs = vok::vok_spin;
namespace tem = vok::tree_element_module;
namespace ml = vok::mad_like;
namespace ss = vok::s_status;
using v3 = std::array<double, 3>;
using m3 = std::array<v3, 3>;

// One exact kicker of kind 36 or 37 with edges, walked forward or backward,
// closed on itself so that a walk from its fibre is one pass.
struct straight_kicker : constructors_test::constructors_line {
  // faces: 1 the magnet's entrance face has its fringe field, 2 its exit
  // face, 3 both
  straight_kicker(int kind, double len, double kick, double e1, double e2, int dir, int nst, int method,
                  int faces = 0, bool exact = true) {
    ss::make_states_m(ring_test::muon_ratio);
    ml::set_madx(std::nullopt, std::nullopt, 3.094349662748, std::nullopt, std::nullopt, std::nullopt, method, nst);
    open();
    ss::exact_model = exact;
    ss::madkind2 = kind;
    ml::fibre_dir = dir;
    ml::el_desc d = ml::hkicktilt("K", len, kick);
    d.edge_in = e1;
    d.edge_out = e2;
    // a face left out carries no fringe field, neither for the orbit nor for
    // the spin
    d.kill_ent_fringe = d.kill_ent_spin = (faces & 1) == 0;
    d.kill_exi_fringe = d.kill_exi_spin = (faces & 2) == 0;
    add(d);
    // a face kept has the dipole's hard edge, as a bend's
    made.back()->mag->p->bendfringe = made.back()->magp->p->bendfringe = faces != 0;
    close();
  }
  vok::fibre& fibre() { return *line().start; }
};

// Components of a fixed vector in a frame turned by -a about y, the turn the
// orbit's frame takes at an exact face of edge a; positions about the origin.
v3 turned(double a, const v3& v) {
  return {v[0] * std::cos(a) + v[2] * std::sin(a), v[1], v[2] * std::cos(a) - v[0] * std::sin(a)};
}

// Right-handed turn of v about the unit axis n by the angle phi.
v3 about(const v3& n, double phi, const v3& v) {
  const double c = std::cos(phi), s = std::sin(phi);
  const double d = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
  const v3 x = {n[1] * v[2] - n[2] * v[1], n[2] * v[0] - n[0] * v[2], n[0] * v[1] - n[1] * v[0]};
  v3 r{};
  for (int i = 0; i < 3; ++i) r[i] = v[i] * c + x[i] * s + n[i] * d * (1 - c);
  return r;
}

// Position r and unit velocity u carried along the line to the plane z = 0.
void to_plane(v3& r, const v3& u) {
  const double t = r[2] / u[2];
  for (int i = 0; i < 3; ++i) r[i] -= t * u[i];
}

struct exact_result {
  std::array<double, 4> orbit;  // x, px, y, py at the exit
  m3 spin;                      // column j: the spin that entered along axis j
  double turn_rate_curvature;   // max over the body of |d^2/ds^2| of the spin's turn rate
  double y_in, y_out;           // heights at the faces
};

// The hard edge of the field b1 (per unit of the body's B_y) on a face
// crossed along u at height y, the field rising along z (side +1) or
// falling: its fringe b1 y delta(z) along z, to first order in y. The path
// crosses it in 1 / u_z of its length; the momentum turns about -B, the spin
// about -((1 + a gamma) B_perp + (1 + a) B_par).
void hard_edge(double side, double b1, double y, double a, double gamma, v3& u, m3& spin) {
  const double f = side * b1 * y;
  v3 w = {-f * a * (1 - gamma) * u[0], -f * a * (1 - gamma) * u[1],
          -f * ((1 + a * gamma) / u[2] + a * (1 - gamma) * u[2])};
  const double wn = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (wn > 0) {
    for (double& c : w) c /= wn;
    for (int j = 0; j < 3; ++j) {
      const v3 t = about(w, wn, {spin[0][j], spin[1][j], spin[2][j]});
      for (int i = 0; i < 3; ++i) spin[i][j] = t[i];
    }
  }
  // du = -(f / u_z) z x u
  const double ux = u[0] + f * u[1] / u[2], uy = u[1] - f * u[0] / u[2];
  u = {ux, uy, std::sqrt(1 - ux * ux - uy * uy)};
}

// The closed form of one pass. The walk turns its frame by ea at the face it
// enters by (then shifts x by shift_in), runs straight through the field b1
// (px' = -b1) over len, shifts x by shift_out and turns by eb; a the
// anomaly, gamma the particle's. The spin enters in the orbit's frame. With
// face_in and face_out, the face it enters and leaves by has its hard edge's
// fringe field.
exact_result closed_form(const std::array<double, 4>& x0, double ea, double eb, double shift_in, double shift_out,
                         double len, double b1, double a, double gamma, bool face_in, bool face_out) {
  const double P = 1;
  exact_result out{};
  for (int j = 0; j < 3; ++j) {
    v3 e{};
    e[j] = 1;
    e = turned(ea, e);
    for (int i = 0; i < 3; ++i) out.spin[i][j] = e[i];
  }
  v3 u = {x0[1] / P, x0[3] / P, std::sqrt(P * P - x0[1] * x0[1] - x0[3] * x0[3]) / P};
  v3 r = turned(ea, {x0[0], x0[2], 0});
  u = turned(ea, u);
  to_plane(r, u);
  r[0] += shift_in;
  out.y_in = r[1];
  if (face_in) hard_edge(1, b1, r[1], a, gamma, u, out.spin);
  const double px0 = P * u[0], py = P * u[1], pz0 = P * u[2];
  const double q = P * P - py * py;
  const double px1 = px0 - b1 * len, pz1 = std::sqrt(q - px1 * px1);
  const double sq = std::sqrt(q);
  r[0] += (pz1 - pz0) / b1;
  r[1] += py / b1 * (std::asin(px0 / sq) - std::asin(px1 / sq));
  r[2] = 0;
  const double turn = std::atan2(px1, pz1) - std::atan2(px0, pz0);
  // BMT in a uniform field along y: in the frame turning with the momentum
  // by the orbit's turn the spin turns about the constant a gamma y - a
  // gamma^2 / (gamma + 1) beta_y beta, by the same measure of the turn.
  const double beta2 = 1 - 1 / (gamma * gamma), k = a * gamma * gamma / (gamma + 1) * beta2;
  v3 w = {-k * u[1] * u[0], a * gamma - k * u[1] * u[1], -k * u[1] * u[2]};
  const double wn = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  for (double& c : w) c /= wn;
  for (int j = 0; j < 3; ++j) {
    v3 t = {out.spin[0][j], out.spin[1][j], out.spin[2][j]};
    t = about(w, wn * turn, t);
    t = about({0, 1, 0}, turn, t);
    for (int i = 0; i < 3; ++i) out.spin[i][j] = t[i];
  }
  v3 u1 = {px1 / P, py / P, pz1 / P};
  out.y_out = r[1];
  if (face_out) hard_edge(-1, b1, r[1], a, gamma, u1, out.spin);
  for (int j = 0; j < 3; ++j) {
    const v3 t = turned(eb, {out.spin[0][j], out.spin[1][j], out.spin[2][j]});
    for (int i = 0; i < 3; ++i) out.spin[i][j] = t[i];
  }
  u1 = turned(eb, u1);
  r[0] += shift_out;
  r = turned(eb, r);
  to_plane(r, u1);
  out.orbit = {r[0], P * u1[0], r[1], P * u1[1]};
  // the spin's turn rate (1 + a gamma) b1 / pz along the body, per unit s
  double worst = 0;
  for (int i = 0; i <= 200; ++i) {
    const double px = px0 - b1 * len * i / 200, pz = std::sqrt(q - px * px);
    worst = std::max(worst, (1 + a * gamma) * std::fabs(b1 * b1 * b1) * (pz * pz + 3 * px * px) / std::pow(pz, 5));
  }
  out.turn_rate_curvature = worst;
  return out;
}

tem::probe tracked(straight_kicker& m, const std::array<double, 4>& x0) {
  tem::probe p;
  const std::array<double, 6> x = {x0[0], x0[1], x0[2], x0[3], 0, 0};
  tem::equal_probe_real6(p, x);
  for (int j = 1; j <= 3; ++j) p.spin[j].v[j] = 1;
  vok::s_status::internal_state k = tracking_test::state(false);
  k.spin = true;
  vs::track_node_layout_flag_pr_t12_r(p, k, &m.fibre(), nullptr);
  return p;
}

struct face_case {
  int kind;
  double e1, e2;
  int dir;
  double charge;
};

class ExactStraightFaces : public loss_test::LossFlag {};

// Parallel faces (e2 = -e1, the frames the survey lays) and faces that turn
// the walk's frame; forward and backward, both charges. Each orbit: on the
// axis, off it with slopes, and climbing (the field's part along the
// velocity turns the spin about an axis off y).
TEST_F(ExactStraightFaces, OrbitIsTheHelixAndSpinTurnsAsBmtInTheFacesFrames) {
  const double len = 0.8, kick = 0.12;
  const std::vector<face_case> cases = {
      {37, 0.25, -0.25, 1, 1}, {37, 0.25, -0.25, -1, 1}, {37, 0.25, -0.25, 1, -1}, {37, 0.2, 0.1, 1, 1},
      {37, 0.2, 0.1, -1, 1},   {37, -0.15, 0.3, 1, -1},  {36, 0.25, -0.25, 1, 1},  {36, 0.2, 0.1, -1, -1},
  };
  const std::vector<std::array<double, 4>> orbits = {
      {0, 0, 0, 0}, {2e-3, -1e-3, 1e-3, 5e-4}, {-1e-3, 2e-3, 0, 3e-3}};
  for (const face_case& c : cases) {
    for (const auto& x0 : orbits) {
      std::array<double, 4> miss{};
      for (int nst : {10, 40}) {
        straight_kicker m(c.kind, len, kick, c.e1, c.e2, c.dir, nst, 6);
        vok::fibre& f = m.fibre();
        ASSERT_EQ(f.mag->kind, c.kind);
        ASSERT_TRUE(f.mag->p->exact);
        *f.charge = c.charge;
        const double lc = f.mag->p->lc, l = f.mag->l;
        // the walk meets the kick of the element's own sign, either way
        const double b1 = -c.charge * kick / len;
        const double shift = lc * std::sin((c.e2 - c.e1) / 2);
        const bool fwd = c.dir == 1;
        const double gamma = 1 / *f.gamma0i, a = *f.ag;
        // a backward walk's spin frame is its orbit's turned by pi about s
        const double flip = fwd ? 1 : -1;
        const exact_result e = closed_form(x0, fwd ? c.e1 : c.e2, fwd ? c.e2 : c.e1, fwd ? 0 : -shift,
                                           fwd ? shift : 0, l, b1, a, gamma, false, false);
        const tem::probe p = tracked(m, x0);
        ASSERT_FALSE(p.lost);
        const std::string at = "kind " + std::to_string(c.kind) + " e " + std::to_string(c.e1) + " " +
                               std::to_string(c.e2) + " dir " + std::to_string(c.dir) + " charge " +
                               std::to_string(c.charge) + " nst " + std::to_string(nst) + " x " +
                               std::to_string(x0[0]) + " px " + std::to_string(x0[1]);
        // The matrix-kick steps integrate the drift's nonlinear part as
        // kicks, at second order: the orbit's miss falls sixteenfold from
        // 10 to 40 steps; px is the field's exact impulse at any step.
        for (int i = 0; i < 4; ++i) {
          const double d = std::fabs(p.orbit[i] - e.orbit[i]);
          if (nst == 10) miss[i] = d;
          if (nst == 40) { EXPECT_LE(d, 1.25 * miss[i] / 16 + 1e-14) << at << " coordinate " << i; }
        }
        EXPECT_NEAR(p.orbit[1], e.orbit[1], 1e-14) << at;
        // The spin steps at second order: the turn's rate integrated by the
        // trapezoid rule misses at most l h^2 max|rate''| / 12, twice for
        // the axis off y.
        const double h = l / nst;
        const double tol = 2 * l * h * h * e.turn_rate_curvature / 12 + 1e-13;
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 3; ++i) {
            const double fi = i < 2 ? flip : 1, fj = j < 2 ? flip : 1;
            EXPECT_NEAR(p.spin[j + 1].v[i + 1], fi * fj * e.spin[i][j], tol) << at << " spin " << i << j;
          }
      }
    }
  }
}

// Each face's own turn with its fringe field on, the body's taken out (the
// pass with the face times the inverse of the pass without): against the
// hard edge's first order in y, exact in the slopes. Its second order (the
// field off the face's plane, the kick within it) and the library's face
// being second order in the slopes about the frame it is crossed in bound
// the miss.
TEST_F(ExactStraightFaces, HardEdgeTurnsTheSpinAsItsFringeField) {
  const double len = 0.8, kick = 0.12;
  const std::vector<face_case> cases = {
      {37, 0.25, -0.25, 1, 1}, {37, 0.25, -0.25, -1, 1}, {37, 0.25, -0.25, 1, -1}, {37, 0.2, 0.1, 1, 1},
      {37, 0.2, 0.1, -1, -1},  {36, 0.25, -0.25, 1, 1},  {36, -0.15, 0.3, -1, 1},
  };
  const std::vector<std::array<double, 4>> orbits = {
      {0, 0, 2e-4, 0}, {2e-3, -1e-3, 1e-4, 5e-4}, {-1e-3, 2e-3, -2e-4, -1e-3}};
  for (const face_case& c : cases) {
    for (const auto& x0 : orbits) {
      for (int nst : {10, 40}) {
        // one magnet at a time: both are built on the constructors' line
        tem::probe q{};
        {
          straight_kicker without(c.kind, len, kick, c.e1, c.e2, c.dir, nst, 6, 0);
          *without.fibre().charge = c.charge;
          q = tracked(without, x0);
        }
        // the walk's first face, then its second
        for (int met : {1, 2}) {
          const bool fwd = c.dir == 1;
          const int face = (met == 1) == fwd ? 1 : 2;
          straight_kicker with(c.kind, len, kick, c.e1, c.e2, c.dir, nst, 6, face);
          *with.fibre().charge = c.charge;
          const tem::probe p = tracked(with, x0);
          ASSERT_FALSE(p.lost);
          vok::fibre& f = with.fibre();
          const double lc = f.mag->p->lc, l = f.mag->l;
          const double b1 = -c.charge * kick / len;
          const double shift = lc * std::sin((c.e2 - c.e1) / 2);
          const double gamma = 1 / *f.gamma0i, a = *f.ag;
          const double flip = fwd ? 1 : -1;
          exact_result e[2];
          for (int on : {0, 1})
            e[on] = closed_form(x0, fwd ? c.e1 : c.e2, fwd ? c.e2 : c.e1, fwd ? 0 : -shift, fwd ? shift : 0, l, b1,
                                a, gamma, on == 1 && met == 1, on == 1 && met == 2);
          m3 lib{}, bare{};  // in the orbit's frame
          for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
              const double fl = (i < 2 ? flip : 1) * (j < 2 ? flip : 1);
              lib[i][j] = fl * p.spin[j + 1].v[i + 1];
              bare[i][j] = fl * q.spin[j + 1].v[i + 1];
            }
          const std::string at = "kind " + std::to_string(c.kind) + " e " + std::to_string(c.e1) + " " +
                                 std::to_string(c.e2) + " dir " + std::to_string(c.dir) + " charge " +
                                 std::to_string(c.charge) + " nst " + std::to_string(nst) + " face " +
                                 std::to_string(face) + " y " + std::to_string(x0[2]) + " py " +
                                 std::to_string(x0[3]);
          // the vertical edge kick, first order in y, exact in the slopes
          EXPECT_NEAR(p.orbit[3], e[1].orbit[3], 1e-14 + 2 * b1 * b1 * x0[2] * x0[2]) << at;
          // the face's height, the slopes about the frame it is crossed in
          const double y = met == 1 ? e[1].y_in : e[1].y_out;
          const double sx = met == 1 ? x0[1] : e[1].orbit[1];
          const double sy = std::max(std::fabs(x0[3]), std::fabs(e[1].orbit[3]));
          const double em = std::fabs((met == 1) == fwd ? c.e1 : c.e2), se = 1 / std::cos(em), te = std::tan(em);
          const double cz = std::cos(em + std::fabs(sx));
          const double g = (1 + a * gamma) * std::fabs(b1 * y);
          const double second = 4 * g * (std::fabs(y) + sy) / (cz * cz * cz);
          // the hard edge's 1 / u_z at the slope d off the edge gains sec e
          // (sec^2 e + tan^2 e) d^2 / 2: twice that bounds the third order
          const double third = g * se * (se * se + te * te) * (sx * sx + sy * sy);
          // the body's step error, a turn about y, enters through the face's turn
          const double h = l / nst;
          const double body = 2 * l * h * h * e[0].turn_rate_curvature / 12;
          const double tol = second + third + 2 * body * g / cz + 1e-13;
          double turn = 0;
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
              double lf = 0, cf = 0;
              for (int m = 0; m < 3; ++m) {
                lf += lib[i][m] * bare[j][m];
                cf += e[1].spin[i][m] * e[0].spin[j][m];
              }
              turn = std::max(turn, std::fabs(cf - (i == j ? 1.0 : 0.0)));
              EXPECT_NEAR(lf, cf, tol) << at << " turn " << i << j;
            }
          // the face turns the spin well above the bound
          EXPECT_GT(turn, 5 * tol) << at;
        }
      }
    }
  }
}

// Where the orbit meets no field at a face the spin turns no more than with
// the face left out: an exact magnet without the dipole's fringe (neither
// the bend's nor the multipoles' hard fringe) off the midplane, and an
// expanded one without curvature, whose faces take no edge kick, in the
// midplane. They turned by the face's field along its normal (3.8e-6 at y =
// 0.2 mm) and by the wedge of field before the body (2e-3 at x = 5 cm).
TEST_F(ExactStraightFaces, FaceWithoutTheOrbitsFieldTurnsNoSpin) {
  struct row {
    bool exact;
    bool bend_fringe;
    std::array<double, 4> x0;
  };
  const std::vector<row> rows = {{true, false, {1e-3, 0, 2e-4, 1e-4}},
                                 {false, false, {1e-3, 0, 0, 0}},
                                 {false, true, {1e-3, 2e-3, 0, 0}}};
  for (const row& r : rows)
    for (int kind : {36, 37})
      for (int dir : {1, -1})
        for (double charge : {1.0, -1.0}) {
          tem::probe with{}, without{};
          for (int faces : {0, 3}) {
            straight_kicker m(kind, 0.8, 0.12, 0.25, -0.1, dir, 10, 6, faces, r.exact);
            for (vok::magnet_chart* c : {m.made.back()->mag->p.get(), m.made.back()->magp->p.get()})
              c->bendfringe = r.bend_fringe;
            *m.fibre().charge = charge;
            (faces ? with : without) = tracked(m, r.x0);
          }
          const std::string at = std::string(r.exact ? "exact" : "expanded") + " kind " + std::to_string(kind) +
                                 " dir " + std::to_string(dir) + " charge " + std::to_string(charge);
          for (int i = 0; i < 6; ++i) EXPECT_EQ(with.orbit[i], without.orbit[i]) << at << " coordinate " << i;
          for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i)
              EXPECT_NEAR(with.spin[j].v[i], without.spin[j].v[i], 1e-15) << at << " spin " << j << i;
        }
}

// The polymorphic walk (the one Taylor maps are made by) turns the orbit and
// the spin as the real one through these faces: its constant part is the
// real walk's.
TEST_F(ExactStraightFaces, PolymorphicWalkTurnsAsTheRealOne) {
  namespace pt = vok::polymorphic_taylor;
  const std::array<double, 4> x0 = {1e-3, -1e-3, 2e-4, 5e-4};
  for (const face_case& c : std::vector<face_case>{{37, 0.2, 0.1, 1, 1}, {36, 0.25, -0.25, -1, -1}}) {
    straight_kicker m(c.kind, 0.8, 0.12, c.e1, c.e2, c.dir, 10, 6, 3);
    *m.fibre().charge = c.charge;
    const tem::probe p = tracked(m, x0);
    tem::probe_8 q;
    tem::alloc_probe_8(q);
    for (int i = 0; i < 6; ++i) pt::dequaldacon(q.orbit[i], i < 4 ? x0[i] : 0.0);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) pt::dequaldacon(q.spin[j].v[i], i == j ? 1.0 : 0.0);
    vok::s_status::internal_state k = tracking_test::state(false);
    k.spin = true;
    vs::track_node_layout_flag_pr_t12_p(q, k, &m.fibre(), nullptr);
    std::array<double, 6> orbit{};
    tem::real6real_8(orbit, q.orbit);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(orbit[i], p.orbit[i], 1e-15) << c.kind << " coordinate " << i;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR(vok::num_forms::num<pt::real_8>::constant(q.spin[j].v[i]), p.spin[j].v[i], 1e-15) << c.kind << " spin " << j << i;
    tem::kill_probe_8(q);
  }
}

}  // namespace
