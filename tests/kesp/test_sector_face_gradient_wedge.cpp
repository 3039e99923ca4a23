// A sector bend's faces with edge angles cross the wedge of its body's field
// between the pole face and the sector's radial plane. In the midplane the
// gradient's share of that wedge is K x^2 tan e in px at each face, whether
// or not the gradient's hard fringe (higher_order_fringe_type) is taken: that
// fringe is of third order there. Without it the full face took the wedge
// coefficients alone, which leave the fringe at the face's slope its share,
// 1.25 K e x^2: a quarter over.
// The reference: the Lorentz force integrated by GSL's rk8pd in the plane,
// the body's midplane field g + k1 x on between the faces and none outside,
// the particle drifting straight between a face and the radial plane of the
// frame it starts or ends in.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <tuple>

#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// B and its twin without edge angles, whose body's share is taken out; the
// mu- twin N with the field flipped keeps to the design orbit.
constexpr const char* lattice_text_ = R"(
B: sbend, l = 1.46, angle = 0.205, k1 = 0.3, fringe_type = full, e1 = 0.1, e2 = -0.07
B0: B, e1 = 0, e2 = 0
N: B, k1 = -0.3, g_err = -0.2808219178082192
N0: N, e1 = 0, e2 = 0
L: line = (B, B0, N, N0)
use, L
)";

class SectorFaceGradientWedge : public single_elements::fixture<SectorFaceGradientWedge> {
 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "sector_face_gradient_wedge";
};

struct plane_bend {
  double rho, g, k1;
};

// X, Z, pX, pZ (over p0) along the path's length; the bend turns towards -X
// about (-rho, 0).
int plane_rhs(double, const double v[], double d[], void* params) {
  const auto& b = *static_cast<const plane_bend*>(params);
  const double x = std::hypot(v[0] + b.rho, v[1]) - b.rho;
  const double field = b.g + b.k1 * x, p = std::hypot(v[2], v[3]);
  d[0] = v[2] / p;
  d[1] = v[3] / p;
  d[2] = -field * v[3] / p;
  d[3] = field * v[2] / p;
  return GSL_SUCCESS;
}

void in_field(plane_bend& b, double v[4], double length) {
  if (length == 0) return;
  gsl_odeiv2_system sys{&plane_rhs, nullptr, 4, &b};
  gsl_odeiv2_driver* d =
      gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, length > 0 ? 1e-4 : -1e-4, 1e-14, 1e-14);
  double s = 0;
  EXPECT_EQ(gsl_odeiv2_driver_apply(d, &s, length, v), GSL_SUCCESS);
  gsl_odeiv2_driver_free(d);
}

// The signed distance along the path's direction onto the line through o
// along n (n's normal m): straight, or in the field, by Newton's steps.
double along_onto(const double v[4], std::array<double, 2> o, std::array<double, 2> m) {
  const double p = std::hypot(v[2], v[3]);
  return -((v[0] - o[0]) * m[0] + (v[1] - o[1]) * m[1]) / ((v[2] * m[0] + v[3] * m[1]) / p);
}
void drift_onto(double v[4], std::array<double, 2> o, std::array<double, 2> m) {
  const double s = along_onto(v, o, m), p = std::hypot(v[2], v[3]);
  v[0] += s * v[2] / p;
  v[1] += s * v[3] / p;
}
void field_onto(plane_bend& b, double v[4], std::array<double, 2> o, std::array<double, 2> m) {
  for (int i = 0; i < 20; ++i) {
    const double s = along_onto(v, o, m);
    if (std::abs(s) < 1e-15) break;
    in_field(b, v, s);
  }
}

// x, px at the exit's radial plane from x, px at the entrance's, pz as given.
std::array<double, 2> reference(const ele_struct& e, double sign, double x0, double px0, double pz) {
  const double th = e.value[angle], rho = e.value[l] / th, t1 = std::tan(e.value[e1]), t2 = std::tan(e.value[e2]);
  plane_bend b{rho, sign * (e.value[g] + e.value[g_err]), sign * e.value[k1]};
  const double p = 1 + pz;
  double v[4] = {x0, 0, px0, std::sqrt(p * p - px0 * px0)};
  // the entrance face Z = X tan e1, the field on beyond it
  drift_onto(v, {0, 0}, {-t1, 1});
  const std::array<double, 2> o = {rho * (std::cos(th) - 1), rho * std::sin(th)};
  const std::array<double, 2> u = {std::cos(th), std::sin(th)}, t = {-std::sin(th), std::cos(th)};
  // the exit face, at -a tan e2 along t from the radial plane's point a
  field_onto(b, v, o, {t[0] + t2 * u[0], t[1] + t2 * u[1]});
  drift_onto(v, o, t);
  return {(v[0] - o[0]) * u[0] + (v[1] - o[1]) * u[1], v[2] * u[0] + v[3] * u[1]};
}

// The faces' gradient share of x and px at the exit, less the body's (its
// twin without edge angles): rk8pd's, each method's at its default steps,
// mu+ and mu-. The faces' model takes e for tan e and the fringe's slope sin
// e: K x^2 |e|^3 at a face, the entrance's carried over the body's length
// (1 + l); rk8pd meets itself to 1e-12.
TEST_F(SectorFaceGradientWedge, TheFullFaceTakesTheGradientsWedgeWithoutItsHardFringe) {
  for (const auto& [name, twin, particle] :
       {std::tuple{"B", "B0", sim_utils::antimuon}, std::tuple{"N", "N0", sim_utils::muon}}) {
    ele_struct& e = ele_of(name, 1);
    ele_struct& e0 = ele_of(twin, 1);
    const double sign = particle == sim_utils::antimuon ? 1 : -1;
    for (double pz : {0.0, 1e-3})
      for (double x0 : {3e-3, -3e-3, 1e-2}) {
        const std::array<double, 2> want = reference(e, sign, x0, 0, pz), want0 = reference(e0, sign, x0, 0, pz);
        const double K = std::abs(e.value[k1]);
        const double next = K * x0 * x0 *
                            ((1 + e.value[l]) * std::pow(std::abs(e.value[e1]), 3) + std::pow(std::abs(e.value[e2]), 3));
        for (int method : {kesp_standard, symp_lie_vok, runge_kutta}) {
          SCOPED_TRACE(std::string(name) + " pz " + std::to_string(pz) + " x " + std::to_string(x0) + " by method " +
                       std::to_string(method));
          const coord_struct m = track(e, method, {x0, 0, 0, 0, 0, pz}, {0, 0, 0}, particle);
          const coord_struct m0 = track(e0, method, {x0, 0, 0, 0, 0, pz}, {0, 0, 0}, particle);
          ASSERT_EQ(m.state, alive);
          ASSERT_EQ(m0.state, alive);
          EXPECT_NEAR(m.vec[0] - m0.vec[0], want[0] - want0[0], next + 1e-12);
          EXPECT_NEAR(m.vec[1] - m0.vec[1], want[1] - want0[1], next + 1e-12);
        }
      }
  }
}

}  // namespace
