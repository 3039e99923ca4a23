// The vertical focusing of a bend's faces against the closed form of a face of
// full gap 2 hgap: py += h psi y at each face, psi = 2 fint hgap h (1 +
// sin^2 e) / cos e, with (fint, hgap) at the entrance and (fintx, hgapx) at the
// exit; for every fringe type that takes the fringe integral, by every method,
// at the default steps, forward and reversed.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Sector bends of ARC_C's length and angle with straight faces.
constexpr const char* faces_lattice = R"(
B0: sbend, l = 1.46, angle = 0.205, fint = 0.5, hgap = 0.02, fintx = 0.5, hgapx = 0.03
BX: sbend, l = 1.46, angle = 0.205, fint = 0, hgap = 0.02, fintx = 0.5, hgapx = 0.03
BN: sbend, l = 1.46, angle = 0.205, fint = 0.5, hgap = 0.02, fintx = 0, hgapx = 0.03
BH: sbend, l = 1.46, angle = 0.205, fint = 0.5, hgap = 0.02, fintx = 0.5, hgapx = 0.03, fringe_type = hard_edge_only
R0: sbend, l = 1.46, angle = 0.205, fint = 0.5, hgap = 0.02, fintx = 0.5, hgapx = 0.03
RX: sbend, l = 1.46, angle = 0.205, fint = 0, hgap = 0.02, fintx = 0.5, hgapx = 0.03
BE: sbend, l = 1.46, angle = 0.205, e1 = 0.2, fringe_at = entrance_end
BE_NS: BE, spin_fringe_on = F
BA: sbend, l = 1.46, angle = 0.205, e1 = 0.3, e2 = -0.2, fint = 0.5, hgap = 0.02, fintx = 0.3, hgapx = 0.03
BA_R: BA
RA: rbend, l = 1.2, angle = 0.15, e1 = 0.04, e2 = -0.02, fint = 0.4, hgap = 0.025, fintx = 0.2, hgapx = 0.035
RA_R: RA
N0: sbend, l = 1e-3, angle = 5e-5, e1 = 0, fint = 0.5, hgap = 0.02, fintx = 0, hgapx = 0
N0_0: N0, fint = 0
N1: sbend, l = 1e-3, angle = 5e-5, e1 = 0.15, fint = 0.5, hgap = 0.02, fintx = 0, hgapx = 0
N1_0: N1, fint = 0
N2: sbend, l = 1e-3, angle = 5e-5, e1 = -0.2, fint = 0.4, hgap = 0.03, fintx = 0, hgapx = 0
N2_0: N2, fint = 0
X0: sbend, l = 1e-3, angle = 5e-5, e2 = 0, fint = 0, hgap = 0, fintx = 0.5, hgapx = 0.02
X0_0: X0, fintx = 0
X1: sbend, l = 1e-3, angle = 5e-5, e2 = 0.15, fint = 0, hgap = 0, fintx = 0.5, hgapx = 0.02
X1_0: X1, fintx = 0
X2: sbend, l = 1e-3, angle = 5e-5, e2 = -0.2, fint = 0, hgap = 0, fintx = 0.4, hgapx = 0.03
X2_0: X2, fintx = 0
RN1: N1
RN1_0: N1_0
RX2: X2
RX2_0: X2_0
L: line = (B0, BX, BN, BH, --R0, --RX, BE, BE_NS, BA, --BA_R, RA, --RA_R,
          N0, N0_0, N1, N1_0, N2, N2_0, X0, X0_0, X1, X1_0, X2, X2_0, --RN1, --RN1_0, --RX2, --RX2_0)
use, L
)";

class BendFaceFocusing : public single_elements::fixture<BendFaceFocusing> {
 public:
  static constexpr const char* lattice_text = faces_lattice;
  static constexpr const char* folder = "bend_face_focusing";

 protected:
  // The element's matrix made again, its fringe type changed.
  static void remake_matrix(ele_struct& e) {
    coord_struct start;
    init_coord(start, std::array<double, 6>{0, 0, 0, 0, 0, 0}, &e, upstream_end, species());
    make_mat6(e, param(), &start);
  }
};

struct method_case {
  int method;
  const char* name;
};

constexpr std::array<method_case, 8> methods = {{{kesp_standard, "standard"},
                                                 {runge_kutta, "runge_kutta"},
                                                 {time_runge_kutta, "time_runge_kutta"},
                                                 {taylor, "taylor"},
                                                 {symp_lie_vok, "symp_lie_vok"},
                                                 {symp_map, "symp_map"},
                                                 {mad, "mad"},
                                                 {linear, "linear"}}};

// py leaving the bend from y0 on the axis otherwise: one thin lens h psi per
// face with the drift of the body between them (y' = py in a sector bend off
// the horizontal plane, to 1e-15 here).
double closed_form_py(const ele_struct& e, double y0) {
  const double h = e.value[g], len = e.value[l];
  double k_in = 2 * e.value[fint] * e.value[hgap] * h * h;
  double k_out = 2 * e.value[fintx] * e.value[hgapx] * h * h;
  if (e.orientation == -1) std::swap(k_in, k_out);  // met from its exit face
  const double py1 = k_in * y0;
  return py1 + k_out * (y0 + py1 * len);
}

// The faces at linear order; the face models differ from the thin lens in
// higher orders only: tan psi against psi (psi^2 / 3 = 6e-6 of the kick) and
// terms cubic in y (1e-13 m at 0.1 mm).
constexpr double y_start = 1e-4;
constexpr double py_tolerance = 1e-12;

TEST_F(BendFaceFocusing, EveryFaceFocusesAsTheClosedFormByEveryMethod) {
  const std::vector<std::pair<int, const char*>> types = {
      {basic_bend, "basic_bend"}, {linear_edge, "linear_edge"}, {soft_edge_only, "soft_edge_only"}, {full, "full"}};
  for (const std::string name : {"B0", "BX", "BN", "R0", "RX"}) {
    ele_struct& e = ele(name);
    const double expect = closed_form_py(e, y_start);
    for (const auto& [type, type_name] : types) {
      e.value[fringe_type] = type;
      for (const method_case& m : methods) {
        if (!valid_tracking_method(e, species(), m.method)) continue;
        SCOPED_TRACE(name + " " + type_name + " by " + m.name);
        remake_matrix(e);
        const coord_struct end = track(e, m.method, {0, 0, y_start, 0, 0, 0});
        ASSERT_EQ(end.state, alive);
        EXPECT_NEAR(end.vec[3], expect, py_tolerance);
        EXPECT_NEAR(end.vec[0], 0, 1e-10);
        EXPECT_NEAR(end.vec[1], 0, 1e-10);
      }
    }
  }
}

// With an edge angle E (a sector face's) the face is crossed on a path 1 /
// cos E of its normal's length, bent there: py += (-g tan E + g^2 2 fint hgap
// (1 + sin^2 E) / cos^3 E) y at linear order, the first order of tan(E -
// psi). A refined integration through a tanh fringe that obeys Maxwell to
// second order in y (GSL rk8pd, extrapolated to the hard edge) gives that
// coefficient to 1.5e-6 at E = 0.3 and 0.5. The soft faces took 2 fint hgap
// g^2 whatever the angle: 20 % of the fint focusing short at E = 0.3 (7.6e-5
// in py / y through BA). Reversed: the forward twin's faces, g of the other
// sign. The hard part goes with hard-edge types, the fint part with those
// that take the fringe integral; they differ from the thin lenses in psi^2.
TEST_F(BendFaceFocusing, AnEdgeAngleFocusesAsTheFringeOfAnObliqueFace) {
  const std::vector<std::pair<int, const char*>> types = {
      {basic_bend, "basic_bend"}, {linear_edge, "linear_edge"}, {soft_edge_only, "soft_edge_only"},
      {sad_full, "sad_full"},     {full, "full"},               {hard_edge_only, "hard_edge_only"}};
  for (const std::string name : {"BA", "BA_R", "RA", "RA_R"}) {
    ele_struct& e = ele(name);
    const double len = e.value[l];
    const bool reversed = e.orientation == -1;
    const double gv = reversed ? -e.value[g] : e.value[g];
    std::array<double, 2> edge = {e.value[e1], e.value[e2]}, fi = {e.value[fint], e.value[fintx]},
                          hg = {e.value[hgap], e.value[hgapx]};
    if (reversed) {
      std::swap(edge[0], edge[1]);
      std::swap(fi[0], fi[1]);
      std::swap(hg[0], hg[1]);
    }
    for (const auto& [type, type_name] : types) {
      const bool hard = type != soft_edge_only, with_fint = type != hard_edge_only;
      std::array<double, 2> k{};
      double second = 0;  // the thin lenses' psi^2 terms
      for (int i = 0; i < 2; ++i) {
        const double c = std::cos(edge[i]), s2 = std::sin(edge[i]) * std::sin(edge[i]);
        const double psi = 2 * fi[i] * hg[i] * std::abs(gv) * (1 + s2) / c;
        k[i] = (hard ? -gv * std::tan(edge[i]) : 0) + (with_fint ? gv * gv * 2 * fi[i] * hg[i] * (1 + s2) / (c * c * c) : 0);
        if (with_fint) second += 2 * std::abs(gv) * psi * psi * (std::abs(std::tan(edge[i])) + psi) / (c * c);
      }
      e.value[fringe_type] = type;
      for (const method_case& m : methods) {
        if (!valid_tracking_method(e, species(), m.method)) continue;
        SCOPED_TRACE(name + " " + type_name + " by " + m.name);
        remake_matrix(e);
        const coord_struct from_y = track(e, m.method, {0, 0, y_start, 0, 0, 0});
        const coord_struct from_py = track(e, m.method, {0, 0, 0, y_start, 0, 0});
        ASSERT_EQ(from_y.state, alive);
        ASSERT_EQ(from_py.state, alive);
        const double tol = py_tolerance + second * y_start * (1 + len);
        EXPECT_NEAR(from_y.vec[2], (1 + len * k[0]) * y_start, tol) << "M33";
        EXPECT_NEAR(from_y.vec[3], (k[0] + k[1] + len * k[0] * k[1]) * y_start, tol) << "M43";
        EXPECT_NEAR(from_py.vec[2], len * y_start, tol) << "M34";
        EXPECT_NEAR(from_py.vec[3], (1 + len * k[1]) * y_start, tol) << "M44";
      }
    }
  }
}

// Hard_edge_only is the hard edge without the fringe integral's focusing:
// the edge angle is 0, so y leaves as it came by every method.
TEST_F(BendFaceFocusing, AHardEdgeOnlyFaceHasNoFringeIntegral) {
  ele_struct& e = ele("BH");
  for (const method_case& m : methods) {
    if (!valid_tracking_method(e, species(), m.method)) continue;
    SCOPED_TRACE(m.name);
    remake_matrix(e);
    const coord_struct end = track(e, m.method, {0, 0, y_start, 0, 0, 0});
    EXPECT_NEAR(end.vec[3], 0, py_tolerance);
  }
}

// A face's field is b y along its normal, and a path along s crosses it in
// 1 / cos e of the normal's length: its integral along the path is
// (-b y tan e, 0, b y) at x = 0. So the spin follows the face's tan e kick of
// the velocity (1 + a gamma) times, and turns about s by (1 + a) g y. The
// face alone is the element against its twin without the face's spin (the
// same orbit), the twin's body turn taken back.
TEST_F(BendFaceFocusing, AFaceTurnsTheSpinByItsFieldAlongThePath) {
  ele_struct& e = ele("BE");
  ele_struct& twin = ele("BE_NS");
  const double y0 = 3e-3, gy = e.value[g] * y0, tan_e = std::tan(e.value[e1]);
  const double a = sim_utils::anomalous_moment_of(species());
  const double a_gamma = a * e.value[e_tot] / sim_utils::mass_of(species());
  // The velocity's turn in y (linear_edge's -g tan e y, the exact face's too
  // at x = 0). The face's second order (bend_face_maps.hpp) at x = x' = y' = 0
  // is the fringe's g y y' / cos^2 e, y' the middle of the kick, and the wedge
  // at the fringe's outward shift g y^2 / (2 cos^2 e): both turn the spin
  // about y alone. About x and s the next order is the third, (1 + a gamma)
  // g (g y)^2 y with coefficients up to 4.
  const double turn_y = -gy * tan_e;
  const double tol = 1e-12 + 4 * (1 + a_gamma) * gy * gy * gy;
  const bool spin_on = kesp_com.spin_tracking_on;
  kesp_com.spin_tracking_on = true;
  for (const int type : {linear_edge, full}) {
    e.value[fringe_type] = type;
    twin.value[fringe_type] = type;
    for (const int method : {kesp_standard, runge_kutta, time_runge_kutta, taylor, symp_lie_vok}) {
      if (!valid_tracking_method(e, species(), method)) continue;
      SCOPED_TRACE(std::string(type == full ? "full" : "linear_edge") + " by " + std::string(tracking_method_name[method]));
      // the twin's turn R, column by column; the face's is R^T times the element's
      std::array<std::array<double, 3>, 3> body{};
      for (int j = 0; j < 3; ++j) {
        std::array<double, 3> s0{};
        s0[j] = 1;
        const coord_struct out = track(twin, method, {0, 0, y0, 0, 0, 0}, s0);
        ASSERT_EQ(out.state, alive);
        for (int i = 0; i < 3; ++i) body[i][j] = out.spin[i];
      }
      const auto face_turned = [&](const std::array<double, 3>& s0) {
        const coord_struct out = track(e, method, {0, 0, y0, 0, 0, 0}, s0);
        std::array<double, 3> f{};
        for (int i = 0; i < 3; ++i)
          for (int k = 0; k < 3; ++k) f[i] += body[k][i] * out.spin[k];
        return f;
      };
      EXPECT_NEAR(face_turned({0, 0, 1})[1], (1 + a_gamma) * turn_y, tol) << "about x";
      EXPECT_NEAR(std::abs(face_turned({1, 0, 0})[1]), (1 + a) * gy, tol) << "about s";
    }
  }
  kesp_com.spin_tracking_on = spin_on;
}

// The fint focusing of a bend's face off the design momentum. A particle of
// momentum P = (1 + pz) p0 bends with curvature g / P, and its path through a
// fringe of extent 2 fint hgap turns inside it: y' += (g / P)^2 2 fint hgap (1
// + sin^2 e) / cos^3 e y (the field b y F' along the normal met by the slope
// x' swung by g / P inside the fringe, integrated over F (1 - F)). So py = P y'
// gains g^2 2 fint hgap (1 + sin^2 e) / cos^3 e y / (1 + pz): every face model
// but linear_edge, each face, either orientation and charge, by every method.
//
// Short bends (N*, X* and their reversed copies; g = 0.05 /m over 1 mm)
// whose one face has fint, hgap and the edge angle, the other none; each with
// its twin without fint. The body's share is that twin's, the other face's
// linear kick is that of the slope g l pz / (1 + pz) the particle leaves with.

// order: 0 for a method that tracks each particle, else the order of its
// map about the design orbit (-1: the Taylor order), whose y pz^k terms stop
// at k = order - 1, leaving |pz|^order of 1 / (1 + pz).
struct ordered_method {
  int method;
  const char* name;
  bool any_charge;  // false: its maps are made for the lattice's particle alone
  int order;
};

constexpr std::array<ordered_method, 8> ordered_methods = {{{kesp_standard, "standard", true, 0},
                                                                 {runge_kutta, "runge_kutta", true, 0},
                                                                 {time_runge_kutta, "time_runge_kutta", true, 0},
                                                                 {taylor, "taylor", false, -1},
                                                                 {symp_lie_vok, "symp_lie_vok", true, 0},
                                                                 {symp_map, "symp_map", false, -1},
                                                                 {mad, "mad", true, 2},
                                                                 {linear, "linear", false, 1}}};

// The fint face's part of dpy / dy, and of the spin's turn about x per unit
// of y, at linear order in psi.
struct face_case {
  double edge, fh;  // the face's edge angle and 2 fint hgap
};

face_case face_with_fint(const ele_struct& e) {
  if (e.value[fint] != 0) return {e.value[e1], 2 * e.value[fint] * e.value[hgap]};
  return {e.value[e2], 2 * e.value[fintx] * e.value[hgapx]};
}

constexpr double y_face = 1e-5;

TEST_F(BendFaceFocusing, FintFocusingGoesAsTheParticlesCurvatureSquaredTimesItsMomentum) {
  const std::vector<std::pair<int, const char*>> types = {{basic_bend, "basic_bend"},
                                                          {linear_edge, "linear_edge"},
                                                          {soft_edge_only, "soft_edge_only"},
                                                          {sad_full, "sad_full"},
                                                          {full, "full"}};
  const bool spin_on = kesp_com.spin_tracking_on;
  kesp_com.spin_tracking_on = true;
  const double a = sim_utils::anomalous_moment_of(species());
  for (const std::string name : {"N0", "N1", "N2", "X0", "X1", "X2", "RN1", "RX2"}) {
    ele_struct& e = ele(name);
    ele_struct& twin = ele(name + "_0");
    const face_case fc = face_with_fint(e);
    const double gv = e.value[g], len = e.value[l];
    const double c = std::cos(fc.edge), s2 = std::sin(fc.edge) * std::sin(fc.edge), t = std::tan(fc.edge);
    for (const auto& [type, type_name] : types) {
      e.value[fringe_type] = type;
      twin.value[fringe_type] = type;
      for (const ordered_method& m : ordered_methods) {
        if (!valid_tracking_method(e, species(), m.method)) continue;
        remake_matrix(e);
        remake_matrix(twin);
        for (const int particle : {sim_utils::antimuon, sim_utils::muon}) {
          if (particle != species() && !m.any_charge) continue;
          // the spin's turn at pz 0, against which its momentum scaling is read
          double turn_0 = 0;
          for (const double pz : {0.0, -0.5, -1e-3, 1e-3, 0.3}) {
            SCOPED_TRACE(name + " " + type_name + " by " + m.name + (particle == species() ? " mu+" : " mu-") +
                         " pz " + std::to_string(pz));
            const double rp = 1 + pz;
            // linear_edge is linear about the design orbit: its fint angle
            // is that of pz = 0 whatever the particle's momentum.
            const double scale = type == linear_edge ? 1 : 1 / rp;
            const double kf = gv * gv * fc.fh * (1 + s2) / (c * c * c) * scale;
            const int order = m.order == -1 ? vok_com.taylor_order_wanted : m.order;
            const double truncated = type == linear_edge || order == 0 ? 0 : std::pow(std::abs(pz), order);
            // The models part at psi^2: tan(e - psi) against its first order
            // (g (psi^2 tan e + psi^3 (1 + 3 tan^2 e) / 3) / cos^2 e), psi = 2 fint hgap (g / P) (1 + sin^2 e)
            // / cos e; the other face met with the slope g l pz / P moves the
            // face's angle by as much: kf times 3 times that slope. The soft
            // fringe's cubic 4 b^2 y^3 / (36 fint hgap) and rounding.
            const double psi = fc.fh * gv * scale * (1 + s2) / c;
            const double slope = gv * len * std::abs(pz) / rp;
            const double tol = 1.5 * gv * psi * psi * (std::abs(t) + psi * (1 + 3 * t * t) / 3) / (c * c) + 3 * slope * kf +
                               8 * gv * gv * y_face * y_face / (36 * fc.fh) + 1.01 * kf * truncated + 1e-12;
            const std::array<double, 6> v = {0, 0, y_face, 0, 0, pz};
            const coord_struct with = track(e, m.method, v, {0, 0, 1}, particle);
            const coord_struct without = track(twin, m.method, v, {0, 0, 1}, particle);
            ASSERT_EQ(with.state, alive);
            ASSERT_EQ(without.state, alive);
            const double k_got = (with.vec[3] - without.vec[3]) / y_face;
            EXPECT_NEAR(k_got, kf, tol) << "fint part of dpy / dy: " << k_got << " for " << kf;
            // The spin follows the kick y' = dpy / P, times a factor in a gamma
            // alone (bend_face_maps.hpp): its turn about x against pz 0's, by
            // the methods that track each particle.
            if (m.order != 0) continue;
            const double turn = with.spin[1] - without.spin[1];
            if (pz == 0) {
              turn_0 = turn;
              continue;
            }
            const double g0 = e.value[e_tot] / sim_utils::mass_of(species());
            const double gam = std::sqrt(1 + (g0 * g0 - 1) * rp * rp);
            const double n_of = 2 * (1 + a * gam) * s2 + (1 + (2 + a) * a * gam) * c * c;
            const double n_0 = 2 * (1 + a * g0) * s2 + (1 + (2 + a) * a * g0) * c * c;
            const double want = turn_0 * n_of / n_0 * scale / rp;
            EXPECT_NEAR(turn, want, std::abs(want) * (tol / kf + 1e-6) + 1e-15) << "the fint spin turn";
          }
        }
      }
    }
  }
  kesp_com.spin_tracking_on = spin_on;
}

}  // namespace
