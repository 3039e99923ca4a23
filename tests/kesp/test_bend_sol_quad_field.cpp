// A bend_sol_quad by symp_lie_kesp, the one method that tracks its field,
// at its default steps, against its field integrated apart by GSL's rk8pd:
// along s, straight, in the expanded kinematics its Hamiltonian takes
// (x' = Px / P, P = 1 + pz, z' = beta / beta0 - 1 - (Px^2 + Py^2) / (2 P^2)),
// the field over the reference's B rho
//   B_s = ks + dks_ds s,
//   B_y = k1 cos(2 quad_tilt) (x - x_quad) + k1 sin(2 quad_tilt) y + g cos(bend_tilt) - y dks_ds / 2,
//   B_x = k1 cos(2 quad_tilt) (y - y_quad) - k1 sin(2 quad_tilt) x - g sin(bend_tilt) - x dks_ds / 2
// (a tilted quadrupole and dipole, Maxwell's radial field of the tapered
// solenoid), dPx/ds = y' B_s - B_y, dPy/ds = B_x - x' B_s. The hard faces of
// the solenoid kick by its vector potential: Px = px + B_s y / 2, Py = py -
// B_s x / 2 inside, and back at the exit by the exit's B_s.
//
// With electric multipoles, E_x - i E_y = (b - i a) (x + i y)^n, their
// potential -Re[(b - i a) w^(n+1)] / (n + 1) sets the energy, E - q phi
// inside, and dPx/ds, dPy/ds gain q E / (beta p0c).

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr double len = 1.1;

class BendSolQuadField : public single_elements::fixture<BendSolQuadField> {
 public:
  static inline const std::string lattice_text =
      "BSQ: bend_sol_quad, l = 1.1, k1 = 0.3, quad_tilt = 0.3, g = 0.01, bend_tilt = -0.4, x_quad = 2e-3, "
      "y_quad = -1e-3, ks = 0.2, dks_ds = -0.1, tracking_method = symp_lie_kesp\n"
      "BSQE: BSQ, dks_ds = -0.3, b1_elec = 4e6, a2_elec = 1e8\n"
      "D: drift, l = 0.1\nL: line = (BSQ, D, BSQE, D)\nuse, L\n";
  static constexpr const char* folder = "bend_sol_quad_field";
};

struct bsq_field {
  double k1c, k1s, gc, gs, xq, yq, ks, dks, beta0, p0c, mass;
  double pz;
  // The charge, b1_elec and a2_elec (V/m^2), and the total energy (eV).
  double q = 0, b1e = 0, a2e = 0, e_tot = 0;
  // The potential (V) and the field (V/m) at (x, y).
  double phi(double x, double y) const {
    const std::complex<double> w(x, y);
    return -(std::complex<double>(b1e, 0) * w * w / 2.0 + std::complex<double>(0, -a2e) * w * w * w / 3.0).real();
  }
  std::array<double, 2> field(double x, double y) const {
    const std::complex<double> w(x, y);
    const std::complex<double> c = std::complex<double>(b1e, 0) * w + std::complex<double>(0, -a2e) * w * w;
    return {c.real(), -c.imag()};
  }
};

// x, Px, y, Py, z.
int bsq_rhs(double s, const double v[], double d[], void* params) {
  const auto& f = *static_cast<const bsq_field*>(params);
  double p = 1 + f.pz;
  std::array<double, 2> ef{};
  if (f.e_tot != 0) {
    const double e_kin = f.e_tot - f.q * f.phi(v[0], v[2]);
    p = std::sqrt(e_kin * e_kin - f.mass * f.mass) / f.p0c;
    ef = f.field(v[0], v[2]);
    const double beta = p * f.p0c / e_kin;
    ef = {f.q * ef[0] / (beta * f.p0c), f.q * ef[1] / (beta * f.p0c)};
  }
  const double bs = f.ks + f.dks * s;
  const double by = f.k1c * (v[0] - f.xq) + f.k1s * v[2] + f.gc - v[2] * f.dks / 2;
  const double bx = f.k1c * (v[2] - f.yq) - f.k1s * v[0] - f.gs - v[0] * f.dks / 2;
  const double xp = v[1] / p, yp = v[3] / p;
  const double e = std::hypot(p * f.p0c, f.mass), beta = p * f.p0c / e;
  d[0] = xp;
  d[1] = yp * bs - by + ef[0];
  d[2] = yp;
  d[3] = bx - xp * bs + ef[1];
  d[4] = beta / f.beta0 - 1 - (v[1] * v[1] + v[3] * v[3]) / (2 * p * p);
  return GSL_SUCCESS;
}

std::array<double, 5> integrate(bsq_field f, const std::array<double, 6>& vec) {
  f.pz = vec[5];
  std::array<double, 5> v = {vec[0], vec[1] + f.ks * vec[2] / 2, vec[2], vec[3] - f.ks * vec[0] / 2, vec[4]};
  gsl_odeiv2_system sys{&bsq_rhs, nullptr, 5, &f};
  gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-4, 1e-17, 1e-14);
  double s = 0;
  EXPECT_EQ(gsl_odeiv2_driver_apply(d, &s, len, v.data()), GSL_SUCCESS);
  gsl_odeiv2_driver_free(d);
  const double bs = f.ks + f.dks * len;
  v[1] -= bs * v[2] / 2;
  v[3] += bs * v[0] / 2;
  return v;
}

TEST_F(BendSolQuadField, SympLieKespIsItsFieldWithinItsSteps) {
  ele_struct& e = ele("BSQ");
  ASSERT_TRUE(valid_tracking_method(e, species(), symp_lie_kesp));
  const double q = sim_utils::charge_of(species()), m0 = sim_utils::mass_of(species());
  const auto& v = e.value;
  const double p0 = v[p0c];
  // The field as a particle of the lattice's charge feels it.
  const bsq_field f{q * v[k1] * std::cos(2 * v[quad_tilt]), q * v[k1] * std::sin(2 * v[quad_tilt]),
                    q * v[g] * std::cos(v[bend_tilt]), q * v[g] * std::sin(v[bend_tilt]), v[x_quad], v[y_quad],
                    q * v[ks], q * v[dks_ds], p0 / std::hypot(p0, m0), p0, m0, 0};
  const std::vector<std::array<double, 6>> starts = {{0, 0, 0, 0, 0, 0},
                                                     {3e-3, 1e-3, -2e-3, -5e-4, 1e-4, 0},
                                                     {-2e-3, -4e-4, 1e-3, 3e-4, 0, 2e-3},
                                                     {3e-4, 2e-4, 3e-4, -1e-4, -2e-4, -1e-3}};
  for (const std::array<double, 6>& vec : starts) {
    SCOPED_TRACE("at x " + std::to_string(vec[0]) + ", y " + std::to_string(vec[2]) + ", pz " + std::to_string(vec[5]));
    const std::array<double, 5> want = integrate(f, vec);
    const coord_struct end = track(e, symp_lie_kesp, vec);
    ASSERT_EQ(end.state, alive);
    // The integrator is of second order: Richardson's bound at L / 5 from
    // L / 10, times (ds / (L / 5))^2 at its default ds_step.
    const double ds = e.value[ds_step];
    ASSERT_GT(ds, 0);
    std::array<std::array<double, 5>, 2> at;
    for (int k = 0; k < 2; ++k) {
      e.value[ds_step] = len / (5 << k);
      const coord_struct r = track(e, symp_lie_kesp, vec);
      for (int i = 0; i < 5; ++i) at[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] = r.vec[i];
    }
    e.value[ds_step] = ds;
    const std::array<double, 5> bound = step_error::richardson_bound(at[0], at[1]);
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(end.vec[i], want[static_cast<std::size_t>(i)],
                  1e-15 + bound[static_cast<std::size_t>(i)] * std::pow(ds / (len / 5), 2))
          << "coordinate " << i;
    EXPECT_EQ(end.vec[5], vec[5]);
  }
}

}  // namespace

namespace {

// The tapered solenoid's vector potential, B_s(s) (-y, x) / 2, gives the
// mechanical momenta the electric kicks take: with the entrance's ks the
// energy between the faces was off by q dks_ds s (x E_y - y E_x) / 2 in
// each kick's share. The orbit, for both charges, and the energy given back.
TEST_F(BendSolQuadField, ElectricMultipolesInTheTaperedSolenoid) {
  ele_struct& e = ele("BSQE");
  ASSERT_TRUE(valid_tracking_method(e, species(), symp_lie_kesp));
  const auto& v = e.value;
  const double p0 = v[p0c], m0 = sim_utils::mass_of(species());
  for (const int sp : {species(), sim_utils::muon}) {
    const double q = sim_utils::charge_of(sp);
    bsq_field f{q * v[k1] * std::cos(2 * v[quad_tilt]), q * v[k1] * std::sin(2 * v[quad_tilt]),
                q * v[g] * std::cos(v[bend_tilt]), q * v[g] * std::sin(v[bend_tilt]), v[x_quad], v[y_quad],
                q * v[ks], q * v[dks_ds], p0 / std::hypot(p0, m0), p0, m0, 0};
    f.q = q;
    ASSERT_TRUE(e.b_pole_elec.has_value() && e.a_pole_elec.has_value());
    f.b1e = (*e.b_pole_elec)[1];
    f.a2e = (*e.a_pole_elec)[2];
    ASSERT_EQ(f.b1e, 4e6);
    ASSERT_EQ(f.a2e, 1e8);
    for (const double amp : {3e-3, 3e-2}) {
      for (const double pz : {-1e-3, 1e-3}) {
        SCOPED_TRACE("species " + std::to_string(sp) + " at " + std::to_string(amp) + ", pz " + std::to_string(pz));
        const std::array<double, 6> vec = {amp, amp / 10, 0.7 * amp, -amp / 20, amp / 5, pz};
        f.e_tot = std::hypot(p0 * (1 + pz), m0);
        const std::array<double, 5> want = integrate(f, vec);
        const coord_struct end = track(e, symp_lie_kesp, vec, {0, 0, 0}, sp);
        ASSERT_EQ(end.state, alive);
        const double ds = e.value[ds_step];
        std::array<std::array<double, 6>, 2> at;
        for (int k = 0; k < 2; ++k) {
          e.value[ds_step] = len / (5 << k);
          const coord_struct r = track(e, symp_lie_kesp, vec, {0, 0, 0}, sp);
          for (int i = 0; i < 6; ++i) at[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] = r.vec[i];
        }
        e.value[ds_step] = ds;
        const std::array<double, 6> bound = step_error::richardson_bound(at[0], at[1]);
        const double scale = std::pow(ds / (len / 5), 2);
        // z: the kicks change the speed at fixed time, which the integration
        // along s does not share; the transverse orbit.
        for (int i = 0; i < 4; ++i)
          EXPECT_NEAR(end.vec[i], want[static_cast<std::size_t>(i)],
                      1e-15 + 1e-12 * amp / 3e-3 + bound[static_cast<std::size_t>(i)] * scale)
              << "coordinate " << i;
        // A static field gives the energy back.
        EXPECT_NEAR(end.vec[5], pz, 2e-16 * (len / ds + 10) + 4.0 / 3 * std::abs(at[0][5] - at[1][5]) * scale);
      }
    }
  }
}

}  // namespace
