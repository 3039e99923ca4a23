// A sector bend's faces with edge angles cross the wedge of its body's field
// between the pole face and the sector's radial plane. Every order of the
// body's multipoles fills it, skew and normal: the dipole's and the
// gradient's wedges were in, the multipoles' dipole, normal and skew, and the
// sextupole and up were left out of the orbit by every face model and method
// (1.45e-7 m from 1 cm for k2 = 2; 6.1e-8 m for a normal dipole multipole of
// 4.2e-5 / m, which only the library's full face took), and the standard's
// spin turned in a sextupole wedge no orbit took.
// The reference: Lorentz and BMT integrated by GSL's rk8pd along Z of the
// floor, the body's field (em_field_calc in its curved frame, turned to the
// floor) on between its pole faces and none outside, the dipole's own hard
// fringe at each face, the particle drifting straight between a face and the
// radial plane of the frame it starts or ends in. A reversed element is its
// forward twin: the angle of the other sign, the faces swapped and the field
// reversed at every order.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <tuple>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/lorentz_bmt_along_z.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// For each face model: a sextupole S, an octupole O, a skew sextupole K, a
// skew dipole A and a normal one Z beside the bend's own (4.2e-5 / m), with
// edge angles, their twins `0` without, and
// the dipole alone D, D0, whose differences are taken out: what is compared
// is the multipoles' share of the faces. The `N` set has the field flipped,
// for mu-, which keeps to the design orbit there.
#define SECTOR_SET(P, F, FT, G, S)                                                                     \
  "D" P F ": sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.07, fringe_type = " FT ", g_err = " G \
  "\n"                                                                                                 \
  "D0" P F ": D" P F ", e1 = 0, e2 = 0\n"                                                              \
  "S" P F ": D" P F ", k2 = " S "2\n"                                                                  \
  "S0" P F ": S" P F ", e1 = 0, e2 = 0\n"                                                              \
  "O" P F ": D" P F ", scale_multipoles = F, b3 = " S "5\n"                                            \
  "O0" P F ": O" P F ", e1 = 0, e2 = 0\n"                                                              \
  "K" P F ": D" P F ", scale_multipoles = F, a2 = " S "1.46\n"                                         \
  "K0" P F ": K" P F ", e1 = 0, e2 = 0\n"                                                              \
  "A" P F ": D" P F ", scale_multipoles = F, a0 = " S "6.15e-5\n"                                      \
  "A0" P F ": A" P F ", e1 = 0, e2 = 0\n"                                                              \
  "Z" P F ": D" P F ", scale_multipoles = F, b0 = " S "6.15e-5\n"                                        \
  "Z0" P F ": Z" P F ", e1 = 0, e2 = 0\n"
#define BOTH_SETS(F, FT) SECTOR_SET("", F, FT, "0", "") SECTOR_SET("N", F, FT, "-0.2808219178082192", "-")
#define SECTOR_LINE(D, P, F)                                                                                    \
  D "D" P F ", " D "D0" P F ", " D "S" P F ", " D "S0" P F ", " D "O" P F ", " D "O0" P F ", " D "K" P F ", " D \
    "K0" P F ", " D "A" P F ", " D "A0" P F ", " D "Z" P F ", " D "Z0" P F
#define BOTH_LINES(D, F) SECTOR_LINE(D, "", F) ", " SECTOR_LINE(D, "N", F)

constexpr const char* lattice_text_ =
    BOTH_SETS("H", "hard_edge_only") BOTH_SETS("B", "basic_bend") BOTH_SETS("X", "sad_full") BOTH_SETS(
        "F", "full") "G: drift, l = 0.1\nL: line = (" BOTH_LINES("", "H") ", " BOTH_LINES("", "B") ", " BOTH_LINES("", "X") ", " BOTH_LINES("", "F") ", G, " BOTH_LINES("--", "H") ", " BOTH_LINES("--", "F") ")\nuse, L\n";

class SectorFaceWedgeOrders : public single_elements::fixture<SectorFaceWedgeOrders> {
 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }

 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "sector_face_wedge_orders";
  using fixture::ele_of;
  using fixture::param;
  using fixture::track;
};

constexpr double c_light = sim_utils::c_light;

// The twin's body: the forward magnet's field (em_field_calc) met by the
// charge q, the bend's radius rho (signed: the twin of a reversed bend
// turns the other way).
struct sector_body {
  ele_struct* ele;
  const lat_param_struct* param;
  double q, m, a, rho;
  double b0;  // the dipole's field (T), whose hard fringe lies on each face
};

// The body's field at (X, Y, Z) of the floor: the curved frame's x axis
// points away from the bend's centre (-rho, 0) when rho > 0.
std::array<double, 3> field_at(const sector_body& f, double X, double Y, double Z) {
  const double r = std::hypot(X + f.rho, Z), sg = f.rho > 0 ? 1 : -1;
  const double ux = sg * (X + f.rho) / r, uz = sg * Z / r;
  coord_struct at;
  at.vec = {sg * (r - std::abs(f.rho)), 0, Y, 0, 0, 0};
  at.p0c = f.ele->value[p0c];
  em_field_struct b;
  // the body's field does not change along it
  em_field_calc(*f.ele, *f.param, f.ele->value[l] / 2, at, true, b);
  return {b.B[0] * ux - b.B[2] * uz, b.B[1], b.B[0] * uz + b.B[2] * ux};
}

// X, PX, Y, PY, PZ (eV/c), the spin, along Z of the floor.
int sector_rhs(double z, const double v[], double d[], void* params) {
  const auto& f = *static_cast<const sector_body*>(params);
  lorentz_bmt::along_z(v, field_at(f, v[0], v[2], z), f.q, f.m, f.a, d);
  return GSL_SUCCESS;
}

// Z where the straight path from (v, z) meets the plane through o of normal n.
double z_onto(const double v[8], double z, std::array<double, 2> o, std::array<double, 2> n) {
  const double sx = v[1] / v[4];
  return z - ((v[0] - o[0]) * n[0] + (z - o[1]) * n[1]) / (sx * n[0] + n[1]);
}

void drift_onto(double v[8], double& z, std::array<double, 2> o, std::array<double, 2> n) {
  const double next = z_onto(v, z, o, n);
  v[0] += (next - z) * v[1] / v[4];
  v[2] += (next - z) * v[3] / v[4];
  z = next;
}

void field_onto(sector_body& f, double v[8], double& z, std::array<double, 2> o, std::array<double, 2> n) {
  gsl_odeiv2_system sys{&sector_rhs, nullptr, 8, &f};
  for (int i = 0; i < 20; ++i) {
    const double next = z_onto(v, z, o, n);
    if (std::abs(next - z) < 1e-15) break;
    gsl_odeiv2_driver* d =
        gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, next > z ? 1e-4 : -1e-4, 1e-13, 1e-13);
    EXPECT_EQ(gsl_odeiv2_driver_apply(d, &z, next, v), GSL_SUCCESS);
    gsl_odeiv2_driver_free(d);
  }
}

// The dipole's hard fringe on the face of normal n, crossed into the field or
// out of it: from its potential b0 y F(n), the field b0 y F'(n) along n
// integrates along Z to +-b0 y n / (n . v / v_Z). A thin kick of the
// momentum and a turn of the spin (BMT) in it.
void dipole_fringe(const sector_body& f, double v[8], std::array<double, 2> n, bool into) {
  const double nn = std::hypot(n[0], n[1]);
  const double nx = n[0] / nn, nz = n[1] / nn, slope = (v[1] * nx + v[4] * nz) / v[4];
  const double s = (into ? 1 : -1) * (slope > 0 ? 1 : -1) * f.b0 * v[2] / std::abs(slope);
  const std::array<double, 3> B = {s * nx, 0, s * nz};
  // along_z's rates are linear in the field: at B they are the kick and the
  // turn, whose vector w is read from its action on two unit vectors
  double d[8], dx[8], dy[8];
  const double spin[3] = {v[5], v[6], v[7]};
  double ux[8] = {v[0], v[1], v[2], v[3], v[4], 1, 0, 0}, uy[8] = {v[0], v[1], v[2], v[3], v[4], 0, 1, 0};
  lorentz_bmt::along_z(ux, B, f.q, f.m, f.a, dx);
  lorentz_bmt::along_z(uy, B, f.q, f.m, f.a, dy);
  // w x e_x = (0, w_z, -w_y), w x e_y = (-w_z, 0, w_x)
  const std::array<double, 3> w = {dy[7], -dx[7], dx[6]};
  lorentz_bmt::along_z(v, B, f.q, f.m, f.a, d);
  v[1] += d[1];
  v[3] += d[3];
  v[4] += d[4];
  const double th = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (th == 0) return;
  const double k[3] = {w[0] / th, w[1] / th, w[2] / th}, c = std::cos(th), sn = std::sin(th);
  const double kd = k[0] * spin[0] + k[1] * spin[1] + k[2] * spin[2];
  const double kx[3] = {k[1] * spin[2] - k[2] * spin[1], k[2] * spin[0] - k[0] * spin[2],
                        k[0] * spin[1] - k[1] * spin[0]};
  for (int i = 0; i < 3; ++i) v[5 + i] = spin[i] * c + kx[i] * sn + k[i] * kd * (1 - c);
}

// The magnet e (forward) met by a particle of that species from v0, s0 in its
// entrance frame; reversed, its twin.
coord_struct reference(ele_struct& e, const lat_param_struct& param, int particle, const std::array<double, 6>& v0,
                       const std::array<double, 3>& s0, bool reversed) {
  const double sd = reversed ? -1 : 1;
  const double th = sd * e.value[angle], rho = e.value[l] / th;
  const double t1 = std::tan(e.value[reversed ? e2 : e1]), t2 = std::tan(e.value[reversed ? e1 : e2]);
  const double p0 = e.value[p0c];
  sector_body f{&e, &param, sd * sim_utils::charge_of(particle), sim_utils::mass_of(particle),
                sim_utils::anomalous_moment_of(particle), rho, 0};
  f.b0 = field_at(f, 0, 0, 0)[1];
  const std::array<double, 2> o2 = {rho * (std::cos(th) - 1), rho * std::sin(th)};
  const std::array<double, 2> u = {std::cos(th), std::sin(th)}, t = {-std::sin(th), std::cos(th)};
  const std::array<double, 2> n1 = {-t1, 1}, n2 = {t[0] + t2 * u[0], t[1] + t2 * u[1]};
  const double pp = p0 * (1 + v0[5]), px = v0[1] * p0, py = v0[3] * p0;
  double v[8] = {v0[0], px, v0[2], py, std::sqrt(pp * pp - px * px - py * py), s0[0], s0[1], s0[2]};
  double z = 0;
  drift_onto(v, z, {0, 0}, n1);
  dipole_fringe(f, v, n1, true);
  field_onto(f, v, z, o2, n2);
  dipole_fringe(f, v, n2, false);
  drift_onto(v, z, o2, t);
  coord_struct out;
  out.vec = {(v[0] - o2[0]) * u[0] + (z - o2[1]) * u[1], (v[1] * u[0] + v[4] * u[1]) / p0, v[2], v[3] / p0, 0, v0[5]};
  out.spin = {v[5] * u[0] + v[7] * u[1], v[6], v[5] * t[0] + v[7] * t[1]};
  out.state = alive;
  return out;
}

struct order_row {
  const char* name;
  int n;      // the order
  double bn;  // |b_n + i a_n| per length, 1/m^(n+1)
};

constexpr std::array<order_row, 5> orders = {{{"S", 2, 1.0}, {"O", 3, 5 / 1.46}, {"K", 2, 1.0}, {"A", 0, 6.15e-5 / 1.46}, {"Z", 0, 6.15e-5 / 1.46}}};

// One particle through one face model: each order's share of the faces,
// (with edges - without) less the dipole's, by each method at its default
// steps and by rk8pd (x, px, y, py and the spin).
// The wedge is a kick on the body's side of the face, the exact face a path
// across it at the slope x' through the field of the curved frame: that
// leaves n |B_n(x)| |x| tan^2 e (|x'| + |x|) + |B_n| x tan e g |x| off at a
// face (n the order, B_n the field beyond the dipole there, 1/m); off the
// midplane its kick is the symplectic one, tan e |B_n| |y| from the field
// cut at the face. The
// entrance's carried over the body's length (1 + l), (1 + a gamma) times
// that in the spin. The methods' own body errors fall out with the twins
// but in part: within the twin's without edges from rk8pd (a taylor map's
// truncation at its order leaves about 1e-9 from 1 cm), and the standard's body spin
// integral keeps a few 1e-12 of its stated remainder. A map holds the wedge's orders up to its
// own (taylor, order 3).
void check_model(const std::string& model, const std::string& set, int orientation,
                 int particle, const std::array<double, 2>& at) {
  using F = SectorFaceWedgeOrders;
  const std::array<double, 6> v = {at[0], at[1], 0, 0, 0, 0};
  const std::array<double, 3> s0 = {0, 0, 1};
  const bool rev = orientation < 0;
  const auto share = [](const coord_struct& a, const coord_struct& a0, const coord_struct& b, const coord_struct& b0) {
    std::array<double, 7> s{};
    for (std::size_t i = 0; i < 4; ++i) s[i] = a.vec[i] - a0.vec[i] - b.vec[i] + b0.vec[i];
    for (std::size_t i = 0; i < 3; ++i) s[4 + i] = a.spin[i] - a0.spin[i] - b.spin[i] + b0.spin[i];
    return s;
  };
  ele_struct& fd = F::ele_of("D" + set + model, 1);
  ele_struct& fd0 = F::ele_of("D0" + set + model, 1);
  const coord_struct rd = reference(fd, F::param(), particle, v, s0, rev),
                     rd0 = reference(fd0, F::param(), particle, v, s0, rev);
  const double w =
      1 + std::abs(sim_utils::anomalous_moment_of(particle) * fd.value[e_tot] / sim_utils::mass_of(particle));
  const double g0 = std::abs(fd.value[g]), len = fd.value[l];
  const double t_in = std::tan(std::abs(fd.value[rev ? e2 : e1])), t_out = std::tan(std::abs(fd.value[rev ? e1 : e2]));
  for (int method : {kesp_standard, runge_kutta, time_runge_kutta, symp_lie_vok, taylor}) {
    ele_struct& d = F::ele_of("D" + set + model, orientation);
    ele_struct& d0 = F::ele_of("D0" + set + model, orientation);
    const coord_struct md = F::track(d, method, v, s0, particle), md0 = F::track(d0, method, v, s0, particle);
    for (const order_row& r : orders) {
      if (method == taylor && r.n + 1 > 3) continue;
      SCOPED_TRACE(std::string(rev ? "--" : "") + r.name + set + model + " x " + std::to_string(at[0]) + " px " +
                   std::to_string(at[1]) + " by method " + std::to_string(method));
      ele_struct& fe = F::ele_of(r.name + set + model, 1);
      ele_struct& fe0 = F::ele_of(r.name + std::string("0") + set + model, 1);
      ele_struct& e = F::ele_of(r.name + set + model, orientation);
      ele_struct& e0 = F::ele_of(r.name + std::string("0") + set + model, orientation);
      const coord_struct re = reference(fe, F::param(), particle, v, s0, rev),
                         re0 = reference(fe0, F::param(), particle, v, s0, rev);
      const std::array<double, 7> want = share(re, re0, rd, rd0);
      const auto face = [&](double x, double xs, double y, double tn) {
        const double bn = r.bn * std::pow(std::abs(x), r.n);
        return bn * tn * (std::abs(x) * ((r.n + 1) * tn * (std::abs(xs) + std::abs(x)) + g0 * std::abs(x)) + std::abs(y));
      };
      const double model_err =
          (1 + len) * face(at[0], at[1], 0, t_in) + face(re.vec[0], re.vec[1], re.vec[2], t_out) + 1e-12;
      const coord_struct m = F::track(e, method, v, s0, particle), m0 = F::track(e0, method, v, s0, particle);
      ASSERT_EQ(m.state, alive);
      ASSERT_EQ(m0.state, alive);
      const std::array<double, 7> got = share(m, m0, md, md0);
      // the body's step error, the twin's without edges from rk8pd
      const auto body = [&](std::size_t i) {
        return std::abs(i < 4 ? m0.vec[i] - re0.vec[i] : m0.spin[i - 4] - re0.spin[i - 4]);
      };
      EXPECT_NEAR(got[0], want[0], (1 + len) * model_err + body(0)) << "x";
      EXPECT_NEAR(got[1], want[1], model_err + body(1)) << "px";
      EXPECT_NEAR(got[2], want[2], (1 + len) * model_err + body(2)) << "y";
      EXPECT_NEAR(got[3], want[3], model_err + body(3)) << "py";
      for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(got[4 + i], want[4 + i], w * model_err + body(4 + i) + 1e-11) << "spin " << i;
    }
  }
}

// Every face model that takes a wedge, mu+ forward, from 1 cm, and the
// second-order and full faces from -6 mm at 2 mrad. Before, the orbit missed the whole share: 1.45e-7 m in x from
// 1 cm for k2 = 2 by every method.
TEST_F(SectorFaceWedgeOrders, EveryOrderOfTheBodysFieldFillsTheWedgeAtASectorFaceByEveryMethod) {
  for (const char* model : {"H", "B", "X", "F"}) check_model(model, "", 1, sim_utils::antimuon, {1e-2, 0});
  for (const char* model : {"H", "F"}) check_model(model, "", 1, sim_utils::antimuon, {-6e-3, 2e-3});
}

// mu- through the bends of the flipped field, and both charges through the
// reversed bends (their twins: the angle of the other sign, the faces
// swapped, the field reversed), from 1 cm.
TEST_F(SectorFaceWedgeOrders, TheWedgeHoldsForBothChargesForwardAndReversed) {
  for (const char* model : {"H", "B", "X", "F"}) check_model(model, "N", 1, sim_utils::muon, {1e-2, 0});
  for (const char* model : {"H", "F"}) {
    check_model(model, "", -1, sim_utils::antimuon, {1e-2, 0});
    check_model(model, "N", -1, sim_utils::muon, {1e-2, 0});
  }
}

// A face alone against the closed form of its wedge: at the entrance, in the
// midplane, the skew dipole and the skew sextupole kick py by -c_d tan e a_n
// x^(n+1) (a_n per length) beyond the dipole's face, mu+ and mu-; the kicks
// of the face's second order move x by g tan^2 e x^2 and the kick with it.
TEST_F(SectorFaceWedgeOrders, AHardFacesSkewWedgeKicksAsItsClosedForm) {
  for (const char* f : {"H", "F"})
    for (const auto& [name, n, a] : {std::tuple{"K", 2, 1.0}, std::tuple{"A", 0, 6.15e-5 / 1.46}})
      for (int particle : {sim_utils::antimuon, sim_utils::muon})
        for (double x : {1e-2, -6e-3}) {
          SCOPED_TRACE(std::string(name) + f + " x " + std::to_string(x) + " particle " + std::to_string(particle));
          ele_struct& e = ele_of(name + std::string(f), 1);
          ele_struct& d = ele_of("D" + std::string(f), 1);
          const auto face = [&](ele_struct& el) {
            coord_struct c;
            init_coord(c, std::array<double, 6>{x, 0, 0, 0, 0, 0}, &el, upstream_end, particle);
            bend_edge_kick(el, param(), entering_edge, c);
            EXPECT_EQ(c.state, alive);
            return c;
          };
          const coord_struct m = face(e), md = face(d);
          const double c_d = sim_utils::charge_of(particle) > 0 ? 1 : -1, t = std::tan(e.value[e1]);
          const double kick = -c_d * t * a * std::pow(x, n + 1);
          EXPECT_NEAR(m.vec[3] - md.vec[3], kick, std::abs(kick) * (n + 1) * e.value[g] * t * t * std::abs(x) + 1e-18);
          EXPECT_NEAR(m.vec[1], md.vec[1], 1e-18);
        }
}

// The face's transfer matrix with the wedge's kick is its map's Jacobian:
// central differences of the face at steps of 1e-6, whose error (h^2 / 6 the
// map's third derivative, and rounding over h) is below 1e-9, off the
// midplane, for the second-order and the full face.
TEST_F(SectorFaceWedgeOrders, TheFacesMatrixIsItsMapsJacobian) {
  for (const char* name : {"SH", "KF", "OX"})
    for (int at : {entering_edge, leaving_edge}) {
      SCOPED_TRACE(std::string(name) + (at == entering_edge ? " entering" : " leaving"));
      ele_struct& e = ele_of(name, 1);
      const std::array<double, 6> v = {1e-2, 2e-3, 3e-3, -1e-3, 0, 1e-3};
      const auto face = [&](const std::array<double, 6>& u, mat6_t* m) {
        coord_struct c;
        init_coord(c, u, &e, upstream_end, sim_utils::antimuon);
        bend_edge_kick(e, param(), at, c, m, m != nullptr);
        EXPECT_EQ(c.state, alive);
        return c.vec;
      };
      mat6_t m{};
      for (std::size_t i = 0; i < 6; ++i) m[i][i] = 1;
      face(v, &m);
      constexpr double h = 1e-6;
      for (std::size_t j = 0; j < 6; ++j) {
        std::array<double, 6> up = v, dn = v;
        up[j] += h;
        dn[j] -= h;
        const std::array<double, 6> a = face(up, nullptr), b = face(dn, nullptr);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(m[i][j], (a[i] - b[i]) / (2 * h), 1e-9) << i << " " << j;
      }
    }
}

}  // namespace
