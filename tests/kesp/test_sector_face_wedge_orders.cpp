// A sector bend's faces with edge angles cross the wedge of its body's field
// between the pole face and the sector's radial plane. Every order of the
// body's multipoles fills it, skew and normal: the dipole's and the
// gradient's wedges were in, the skew dipole's and the sextupole's and up
// were left out of the orbit by every face model and method (1.45e-7 m from
// 1 cm for k2 = 2), and the standard's spin turned in a sextupole wedge no
// orbit took.
// The reference: Lorentz and BMT integrated by GSL's rk8pd along Z of the
// floor, the body's field (em_field_calc in its curved frame, turned to the
// floor) on between its pole faces and none outside, the particle drifting
// straight between a face and the radial plane of the frame it starts or
// ends in. A reversed element is the magnet crossed from its exit face.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <tuple>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/lorentz_bmt_along_z.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// For each face model: a sextupole S, an octupole O, a skew sextupole K and a
// skew dipole A, with edge angles, their twins `0` without, and the dipole
// alone D, D0, whose differences are taken out: what is compared is the
// multipoles' share of the faces.
#define SECTOR_SET(F, FT)                                                                   \
  "D" F ": sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.07, fringe_type = " FT "\n" \
  "D0" F ": D" F ", e1 = 0, e2 = 0\n"                                                     \
  "S" F ": D" F ", k2 = 2\n"                                                              \
  "S0" F ": S" F ", e1 = 0, e2 = 0\n"                                                     \
  "O" F ": D" F ", scale_multipoles = F, b3 = 5\n"                                        \
  "O0" F ": O" F ", e1 = 0, e2 = 0\n"                                                     \
  "K" F ": D" F ", scale_multipoles = F, a2 = 1.46\n"                                     \
  "K0" F ": K" F ", e1 = 0, e2 = 0\n"                                                     \
  "A" F ": D" F ", a0 = 3e-4\n"                                                           \
  "A0" F ": A" F ", e1 = 0, e2 = 0\n"
#define SECTOR_LINE(F) \
  "D" F ", D0" F ", S" F ", S0" F ", O" F ", O0" F ", K" F ", K0" F ", A" F ", A0" F
#define SECTOR_REV(F) \
  "--D" F ", --D0" F ", --S" F ", --S0" F ", --O" F ", --O0" F ", --K" F ", --K0" F ", --A" F ", --A0" F

constexpr const char* lattice_text_ =
    SECTOR_SET("H", "hard_edge_only") SECTOR_SET("B", "basic_bend") SECTOR_SET("X", "sad_full")
        SECTOR_SET("F", "full") "G: drift, l = 0.1\nL: line = (" SECTOR_LINE("H") ", " SECTOR_LINE("B") ", " SECTOR_LINE(
            "X") ", " SECTOR_LINE("F") ", G, " SECTOR_REV("H") ", " SECTOR_REV("F") ")\nuse, L\n";

class SectorFaceWedgeOrders : public single_elements::fixture<SectorFaceWedgeOrders> {
 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }

 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "sector_face_wedge_orders";
};

constexpr double c_light = sim_utils::c_light;

struct sector_body {
  ele_struct* ele;
  const lat_param_struct* param;
  double q, m, a, rho;
};

// X, PX, Y, PY, PZ (eV/c), the spin, along Z of the floor; the bend turns
// towards -X about (-rho, 0).
int sector_rhs(double z, const double v[], double d[], void* params) {
  const auto& f = *static_cast<const sector_body*>(params);
  const double r = std::hypot(v[0] + f.rho, z), ux = (v[0] + f.rho) / r, uz = z / r;
  coord_struct at;
  at.vec = {r - f.rho, 0, v[2], 0, 0, 0};
  at.p0c = f.ele->value[p0c];
  em_field_struct b;
  // the body's field does not change along it
  em_field_calc(*f.ele, *f.param, f.ele->value[l] / 2, at, true, b);
  lorentz_bmt::along_z(v, {b.B[0] * ux - b.B[2] * uz, b.B[1], b.B[0] * uz + b.B[2] * ux}, f.q, f.m, f.a, d);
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

// The magnet e (forward) crossed forwards, or backwards as its reversed
// element, by a particle of that species from v0, s0 in the frame it enters by.
coord_struct reference(ele_struct& e, const lat_param_struct& param, int particle, const std::array<double, 6>& v0,
                       const std::array<double, 3>& s0, bool backwards) {
  const double th = e.value[angle], rho = e.value[l] / th, t1 = std::tan(e.value[e1]), t2 = std::tan(e.value[e2]);
  const double p0 = e.value[p0c];
  // The reversed element is its forward twin with the field flipped: the
  // magnet turned about y, met from its exit face by the other charge.
  sector_body f{&e, &param, (backwards ? -1.0 : 1.0) * sim_utils::charge_of(particle), sim_utils::mass_of(particle),
                sim_utils::anomalous_moment_of(particle), rho};
  const std::array<double, 2> o2 = {rho * (std::cos(th) - 1), rho * std::sin(th)};
  const std::array<double, 2> u = {std::cos(th), std::sin(th)}, t = {-std::sin(th), std::cos(th)};
  const std::array<double, 2> n1 = {-t1, 1}, n2 = {t[0] + t2 * u[0], t[1] + t2 * u[1]};
  // the frame entered by: the entrance's, or the exit's turned about y
  const std::array<double, 2> o = backwards ? o2 : std::array<double, 2>{0, 0};
  const std::array<double, 2> ex = backwards ? std::array<double, 2>{-u[0], -u[1]} : std::array<double, 2>{1, 0};
  const std::array<double, 2> ez = backwards ? std::array<double, 2>{-t[0], -t[1]} : std::array<double, 2>{0, 1};
  const double pp = p0 * (1 + v0[5]), px = v0[1] * p0, py = v0[3] * p0;
  const double ps = std::sqrt(pp * pp - px * px - py * py);
  double v[8] = {o[0] + v0[0] * ex[0],        px * ex[0] + ps * ez[0], v0[2], py, px * ex[1] + ps * ez[1],
                 s0[0] * ex[0] + s0[2] * ez[0], s0[1],                  s0[0] * ex[1] + s0[2] * ez[1]};
  double z = o[1] + v0[0] * ex[1];
  if (!backwards) {
    drift_onto(v, z, {0, 0}, n1);
    field_onto(f, v, z, o2, n2);
    drift_onto(v, z, o2, t);
  } else {
    drift_onto(v, z, o2, n2);
    field_onto(f, v, z, {0, 0}, n1);
    drift_onto(v, z, {0, 0}, {0, 1});
  }
  // the frame left by: the exit's, or the entrance's turned about y
  const std::array<double, 2> oo = backwards ? std::array<double, 2>{0, 0} : o2;
  const std::array<double, 2> fx = backwards ? std::array<double, 2>{-1, 0} : u;
  const std::array<double, 2> fz = backwards ? std::array<double, 2>{0, -1} : t;
  coord_struct out;
  out.vec = {(v[0] - oo[0]) * fx[0] + (z - oo[1]) * fx[1], (v[1] * fx[0] + v[4] * fx[1]) / p0, v[2], v[3] / p0, 0,
             v0[5]};
  out.spin = {v[5] * fx[0] + v[7] * fx[1], v[6], v[5] * fz[0] + v[7] * fz[1]};
  out.state = alive;
  return out;
}

struct wedge_row {
  const char* name;  // the order's element without the face model's letter
  double n;          // its order
};

// The multipoles' share of the faces, (with edges - without) less the
// dipole's, by each method at its default steps and by rk8pd: x, px, y, py
// and the spin. The wedge is a kick on the body's side of the face, the
// exact face a path across it at the slope x' through the field of the
// curved frame: it leaves n |B_n(x)| |x| tan^2 e (|x'| + |x|) + |B_n| x tan
// e g |x| off at a face (n the order, B_n the field beyond the dipole there
// in 1/m), the entrance's carried over the body's length (1 + l), (1 + a
// gamma) times that in the spin. The methods' own body errors, the same with
// and without edges, fall out with the twins to a few 1e-12. Before, the
// orbit missed the whole share: 1.45e-7 m in x from 1 cm for k2 = 2.
TEST_F(SectorFaceWedgeOrders, EveryOrderOfTheBodysFieldFillsTheWedgeAtASectorFaceByEveryMethod) {
  const std::array<wedge_row, 2> rows = {{{"S", 2}, {"O", 3}}};
  struct model_case {
    const char* f;
    int orientation;
  };
  const std::array<model_case, 4> models = {{{"H", 1}, {"B", 1}, {"X", 1}, {"F", 1}}};
  for (const model_case& mc : models)
    for (const wedge_row& r : rows) {
      const std::string f = mc.f;
      const int o = mc.orientation;
      ele_struct& e = ele_of(r.name + f, o);
      ele_struct& e0 = ele_of(r.name + std::string("0") + f, o);
      ele_struct& d = ele_of("D" + f, o);
      ele_struct& d0 = ele_of("D0" + f, o);
      // the forward magnets, and the particle that keeps to the design orbit
      ele_struct &fe = ele_of(r.name + f, 1), &fe0 = ele_of(r.name + std::string("0") + f, 1);
      ele_struct &fd = ele_of("D" + f, 1), &fd0 = ele_of("D0" + f, 1);
      const int particle = sim_utils::antimuon;
      const double w = 1 + std::abs(sim_utils::anomalous_moment_of(particle) * e.value[e_tot] /
                                    sim_utils::mass_of(particle));
      const double g0 = fe.value[g], len = fe.value[l];
      const double ta = std::tan(std::abs(fe.value[e1])), tb = std::tan(std::abs(fe.value[e2]));
      for (const std::array<double, 2>& at : {std::array<double, 2>{1e-2, 0}, std::array<double, 2>{-6e-3, 2e-3}}) {
        const std::array<double, 6> v = {at[0], at[1], 0, 0, 0, 0};
        const std::array<double, 3> s0 = {0, 0, 1};
        const bool back = o < 0;
        const coord_struct re = reference(fe, param(), particle, v, s0, back),
                           re0 = reference(fe0, param(), particle, v, s0, back),
                           rd = reference(fd, param(), particle, v, s0, back),
                           rd0 = reference(fd0, param(), particle, v, s0, back);
        const auto share = [](const coord_struct& a, const coord_struct& a0, const coord_struct& b,
                              const coord_struct& b0) {
          std::array<double, 7> s{};
          for (std::size_t i = 0; i < 4; ++i) s[i] = a.vec[i] - a0.vec[i] - b.vec[i] + b0.vec[i];
          for (std::size_t i = 0; i < 3; ++i) s[4 + i] = a.spin[i] - a0.spin[i] - b.spin[i] + b0.spin[i];
          return s;
        };
        const std::array<double, 7> want = share(re, re0, rd, rd0);
        // the field beyond the dipole at x, in 1/m
        const double x_in = at[0], x_out = re.vec[0];
        const double kb = std::abs(fe.value[k2]) / 2 + (r.n == 3 ? 5 / len : 0) + (r.name[0] == 'K' ? 1.0 : 0) +
                          (r.name[0] == 'A' ? 3e-4 / len : 0);
        const auto face = [&](double x, double xs, double tn) {
          const double bn = kb * std::pow(std::abs(x), r.n);
          return bn * std::abs(x) * tn * ((r.n + 1) * tn * (std::abs(xs) + std::abs(x)) + g0 * std::abs(x));
        };
        const double t_in = o > 0 ? ta : tb, t_out = o > 0 ? tb : ta;
        const double model = (1 + len) * face(x_in, at[1], t_in) + face(x_out, re.vec[1], t_out) + 1e-12;
        for (int method : {kesp_standard, runge_kutta, time_runge_kutta, symp_lie_vok, taylor}) {
          // a map holds the wedge's orders up to its own
          if (method == taylor && r.n + 1 > 3) continue;
          SCOPED_TRACE(std::string(o < 0 ? "--" : "") + r.name + f + " x " + std::to_string(at[0]) + " px " +
                       std::to_string(at[1]) + " by method " + std::to_string(method));
          const coord_struct m = track(e, method, v, s0, particle), m0 = track(e0, method, v, s0, particle),
                             md = track(d, method, v, s0, particle), md0 = track(d0, method, v, s0, particle);
          ASSERT_EQ(m.state, alive);
          ASSERT_EQ(m0.state, alive);
          const std::array<double, 7> got = share(m, m0, md, md0);
          EXPECT_NEAR(got[0], want[0], (1 + len) * model) << "x";
          EXPECT_NEAR(got[1], want[1], model) << "px";
          EXPECT_NEAR(got[2], want[2], (1 + len) * model) << "y";
          EXPECT_NEAR(got[3], want[3], model) << "py";
          // the standard's body spin integral keeps a few 1e-12 of its
          // stated remainder that the twins do not cancel
          for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(got[4 + i], want[4 + i], w * model + 1e-11) << "spin " << i;
        }
      }
    }
}

// Off the midplane's normal orders a hard face's skew wedge lifts the orbit,
// where the cut field above meets no dipole fringe: the face alone, against
// its closed form. At the entrance, in the midplane, the skew dipole and the
// skew sextupole kick py by -c_d tan e a_n x^(n+1) (a_n per length; the
// skew dipole's scaled by the bend's angle) beyond
// the dipole's face, mu+ and mu-; the kicks of the face's second order move
// x by g tan^2 e x^2 and the kick with it.
TEST_F(SectorFaceWedgeOrders, AHardFacesSkewWedgeKicksAsItsClosedForm) {
  for (const char* f : {"H", "F"})
    for (const auto& [name, n, a] : {std::tuple{"K", 2, 1.0}, std::tuple{"A", 0, 3e-4 * 0.205 / 1.46}})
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
          EXPECT_NEAR(m.vec[3] - md.vec[3], kick,
                      std::abs(kick) * (n + 1) * e.value[g] * t * t * std::abs(x) + 1e-18);
          EXPECT_NEAR(m.vec[1], md.vec[1], 1e-18);
        }
}

}  // namespace
