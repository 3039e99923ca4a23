// Crystal diffraction and mirror reflection of photons in the element's surface frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/photon/photon_crystal_mirror.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "tests/support/message_capture.hpp"

namespace {

using namespace kesp;
constexpr double hc = 1.2398418743309972e-6;  // eV m
constexpr double theta_b = 0.249732;           // Si(111) at 8 keV

class CrystalMirror : public test_support::MessageCapture {};

coord_struct photon_along(double vx, double vy, double vz, double e = 8000) {
  coord_struct p;
  p.species = sim_utils::photon;
  p.state = alive;
  p.p0c = e;
  const double n = std::sqrt(vx * vx + vy * vy + vz * vz);
  p.vec = {1e-4, vx / n, -2e-4, vy / n, 0, vz / n};
  p.field = {0.6, 0.8};
  p.phase = {0.1, -0.2};
  return p;
}

ele_struct si111(double b, int follows, double plate = 0) {
  ele_struct ele;
  ele.key = crystal;
  ele.name = "XTAL";
  ele.aux_name = "Si(111)";
  ele.value[e_tot] = 8000;
  ele.value[ref_wavelength] = hc / 8000;
  ele.value[b_param] = b;
  ele.value[ref_orbit_follows] = follows;
  ele.value[thickness] = plate;
  bool err = true;
  crystal_type_to_crystal_params(ele, err);
  EXPECT_FALSE(err);
  crystal_attribute_bookkeeper(ele);
  return ele;
}

TEST_F(CrystalMirror, FlatMirrorReversesVzAndKeepsTheField) {
  ele_struct ele;
  ele.key = mirror;
  lat_param_struct param;
  for (const double g : {1e-3, 0.05, 0.7}) {
    coord_struct p = photon_along(std::cos(g), 0.01, std::sin(g));
    const coord_struct in = p;
    track1_mirror(ele, param, p);
    EXPECT_EQ(p.state, alive);
    EXPECT_DOUBLE_EQ(p.vec[1], in.vec[1]);
    EXPECT_DOUBLE_EQ(p.vec[3], in.vec[3]);
    EXPECT_DOUBLE_EQ(p.vec[5], -in.vec[5]);
    EXPECT_EQ(p.field, in.field);
    EXPECT_EQ(p.phase, in.phase);
  }
}

// Reflectivity of a W/B4C stack: high at its refracted Bragg angle, small away from it, never
// above one; below the critical angle of W nearly total.
TEST_F(CrystalMirror, MultilayerBraggPeak) {
  ele_struct ele;
  ele.key = multilayer_mirror;
  ele.name = "ML";
  ele.aux_name = "W:B4C";
  ele.value[e_tot] = 8000;
  ele.value[ref_wavelength] = hc / 8000;
  ele.value[d1_thickness] = 1.5e-9;
  ele.value[d2_thickness] = 2.5e-9;
  ele.value[n_cell] = 60;
  bool err = true;
  multilayer_type_to_multilayer_params(ele, err);
  ASSERT_FALSE(err);
  const double g0 = ele.value[graze_angle];
  lat_param_struct param;
  const auto reflect = [&](double g) {
    coord_struct p = photon_along(std::cos(g), 0, std::sin(g));
    p.field = {1, 1};
    track1_multilayer_mirror(ele, param, p);
    EXPECT_LT(p.vec[5], 0);
    return p;
  };
  double peak = 0;
  for (int i = -20; i <= 20; ++i) {
    const coord_struct p = reflect(g0 * (1 + 0.001 * i));
    EXPECT_LE(p.field[0], 1);
    EXPECT_LE(p.field[1], 1);
    peak = std::max(peak, p.field[1]);
  }
  EXPECT_GT(peak, 0.6);
  EXPECT_LT(reflect(g0 * 1.15).field[1], 0.1);
  EXPECT_LT(reflect(g0 * 1.3).field[1], 0.1);
  EXPECT_GT(reflect(2e-3).field[1], 0.9);
  // One cell: zeta^0 = 1, still a bounded coefficient.
  ele.value[n_cell] = 1;
  const coord_struct one = reflect(g0);
  EXPECT_TRUE(std::isfinite(one.field[1]));
  EXPECT_LT(one.field[1], peak);
}

TEST_F(CrystalMirror, SymmetricBraggGeometry) {
  const ele_struct ele = si111(-1, 1);
  const double th_in = ele.value[bragg_angle_in];
  // Refraction shifts the entrance angle by delta / (sin theta cos theta).
  const double delta = ele.value[ref_cap_gamma] * ele.photon->material.f0_factor.real() / 2;
  EXPECT_NEAR(th_in - theta_b, delta / (std::sin(theta_b) * std::cos(theta_b)), 0.02 * delta / 0.24);
  EXPECT_NEAR(ele.value[bragg_angle_out], th_in, 1e-12);
  EXPECT_EQ(ele.photon->material.ref_exit_shift, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(ele.value[l], 0);
  EXPECT_EQ(ele.value[tilt_corr], 0);
  // Darwin width of Si(111) at 8 keV is about 7 arcsec.
  EXPECT_GT(ele.value[darwin_width_sigma], 30e-6);
  EXPECT_LT(ele.value[darwin_width_sigma], 40e-6);
  EXPECT_NEAR(ele.value[darwin_width_pi], ele.value[darwin_width_sigma] * std::cos(2 * th_in), 1e-12);
  // Bragg's law: d theta / dE = -tan(theta) / E.
  EXPECT_NEAR(ele.value[dbragg_angle_de], -std::tan(th_in) / 8000, 1e-3 * std::tan(th_in) / 8000);
}

TEST_F(CrystalMirror, BraggReflectionOnAndOffTheDarwinCurve) {
  const ele_struct ele = si111(-1, 1);
  lat_param_struct param;
  const double th = ele.value[bragg_angle_in];
  coord_struct p = photon_along(-std::cos(th), 0, std::sin(th));
  track1_crystal(ele, param, p);
  ASSERT_EQ(p.state, alive);
  EXPECT_NEAR(p.vec[1], -std::cos(th), 1e-9);
  EXPECT_NEAR(p.vec[5], -std::sin(th), 1e-9);
  EXPECT_GT(p.field[1], 0.8 * 0.9);
  EXPECT_LE(p.field[1], 0.8);
  EXPECT_GT(p.field[0], 0.6 * 0.8);
  // Ten Darwin widths off: almost nothing reflected.
  const double off = th + 10 * ele.value[darwin_width_sigma];
  coord_struct q = photon_along(-std::cos(off), 0, std::sin(off));
  track1_crystal(ele, param, q);
  EXPECT_LT(q.field[1], 0.8 * 0.05);
  EXPECT_LT(q.vec[5], 0);
}

// A grid of plane tilts: a tilt of the normal by dx turns the diffracted beam by dx lambda / d;
// a zero tilt, or a photon off the grid, changes nothing.
TEST_F(CrystalMirror, MisalignedPlanesFromTheSurfaceGrid) {
  const ele_struct plain = si111(-1, 1);
  lat_param_struct param;
  const double th = plain.value[bragg_angle_in];
  const coord_struct in = photon_along(-std::cos(th), 0, std::sin(th));
  coord_struct ref = in;
  track1_crystal(plain, param, ref);

  struct row {
    double tilt;
    double x;  // photon position; 0.01 is off the grid
    double dvx;
  };
  const double dx = 2e-6, lambda_over_d = hc / 8000 / plain.value[d_spacing];
  for (const row& r : {row{0, 1e-4, 0}, row{dx, 1e-4, dx * lambda_over_d}, row{dx, 0.01, 0}}) {
    ele_struct ele = si111(-1, 1);
    auto& grid = ele.photon->surface.grid;
    grid.type = h_misalign;
    grid.dr = {1e-3, 1e-3};
    grid.pt.resize(-2, 2, -2, 2);
    for (auto& pt : grid.pt.v) pt.orientation.dz_dx = r.tilt;
    coord_struct p = in;
    p.vec[0] = r.x;
    track1_crystal(ele, param, p);
    ASSERT_EQ(p.state, alive);
    EXPECT_NEAR(p.vec[1] - ref.vec[1], r.dvx, 1e-12) << r.tilt << " " << r.x;
    EXPECT_LT(p.vec[5], 0);
    if (r.tilt == 0) {
      EXPECT_NEAR(p.field[1], ref.field[1], 1e-12);
    }
  }
  EXPECT_NE(captured().find("Photon position on crystal surface outside of grid bounds for element: XTAL"),
            std::string::npos);
}

TEST_F(CrystalMirror, LaueKeepsDirectionButReachesTheExitFace) {
  const double t = 1e-4;
  for (const int follows : {2, 3}) {
    const ele_struct ele = si111(1, follows, t);
    lat_param_struct param;
    const double th = ele.value[bragg_angle_in];
    coord_struct p = photon_along(std::sin(th), 0, std::cos(th));
    const coord_struct in = p;
    track1_crystal(ele, param, p);
    ASSERT_EQ(p.state, alive) << follows;
    EXPECT_NEAR(p.vec[4], t, 1e-15) << follows;
    EXPECT_EQ(p.vec[1], in.vec[1]);
    EXPECT_EQ(p.vec[5], in.vec[5]);
    // Energy flows between the two beams' directions, within the Borrmann fan.
    EXPECT_GE(p.vec[0] - in.vec[0], -t * std::tan(th) * 1.0001) << follows;
    EXPECT_LE(p.vec[0] - in.vec[0], t * std::tan(th) * 1.0001) << follows;
    if (follows == 3) {
      EXPECT_NEAR(ele.photon->material.ref_exit_shift[0], t * std::tan(th), 1e-15);
    }
    EXPECT_NEAR(ele.value[l], std::hypot(ele.photon->material.ref_exit_shift[0], t), 1e-15);
  }
  // Following the diffracted beam, the photon turns by twice the Bragg angle.
  const ele_struct ele = si111(1, 1, t);
  lat_param_struct param;
  const double th = ele.value[bragg_angle_in];
  coord_struct p = photon_along(std::sin(th), 0, std::cos(th));
  track1_crystal(ele, param, p);
  ASSERT_EQ(p.state, alive);
  EXPECT_NEAR(std::asin(p.vec[1]), -th, 1e-4);
  EXPECT_GT(p.vec[5], 0);
}

// A coherent photon takes one tie point for both field components: its exit point is that of
// one branch, never a blend of the two.
TEST_F(CrystalMirror, CoherentLaueChoosesOneBranchForBothComponents) {
  const double t = 1e-4;
  lat_struct lat;
  lat.photon_type = coherent;
  branch_struct br;
  br.lat = &lat;
  ele_struct ele = si111(1, 2, t);
  ele.branch = &br;
  lat_param_struct param;
  // Off the exact Bragg condition the two tie points' energy flows part.
  const double th = ele.value[bragg_angle_in] + ele.value[darwin_width_sigma];
  // The branch is drawn at random: a fixed seed keeps the draws the same on every run.
  sim_utils::random_state_struct saved;
  sim_utils::ran_default_state(nullptr, &saved);
  sim_utils::ran_seed_put(12345);
  std::vector<double> dx;
  for (int i = 0; i < 60; ++i) {
    coord_struct p = photon_along(std::sin(th), 0, std::cos(th));
    const double x0 = p.vec[0];
    track1_crystal(ele, param, p);
    ASSERT_EQ(p.state, alive);
    dx.push_back(p.vec[0] - x0);
  }
  const auto [lo, hi] = std::minmax_element(dx.begin(), dx.end());
  const double span = *hi - *lo;
  EXPECT_GT(span, 0.1 * t * std::tan(th));
  for (const double d : dx) EXPECT_LT(std::min(d - *lo, *hi - d), 0.05 * span) << d;
  sim_utils::ran_default_state(&saved, nullptr);
}

TEST_F(CrystalMirror, CrystalErrors) {
  lat_param_struct param;
  ele_struct never_set;
  never_set.key = crystal;
  never_set.name = "X0";
  coord_struct p = photon_along(0.1, 0, 1);
  track1_crystal(never_set, param, p);
  EXPECT_EQ(p.state, lost_z_aperture);
  EXPECT_NE(captured().find("REFERENCE ENERGY TOO SMALL TO SATISFY BRAGG CONDITION!"), std::string::npos);

  // Unset b: reported, computed as Laue with b = 0.
  ele_struct b0 = si111(0, 1);
  EXPECT_NE(captured().find("B_PARAM NOT SET FOR CRYSTAL ELEMENT: XTAL"), std::string::npos);

  // A long wavelength leaves the bookkeeping alone.
  ele_struct ele = si111(-1, 1);
  const double th_in = ele.value[bragg_angle_in];
  ele.value[ref_wavelength] = 7e-10;
  bool err = true;
  crystal_type_to_crystal_params(ele, err);
  crystal_attribute_bookkeeper(ele);
  EXPECT_EQ(ele.value[bragg_angle], 0);
  EXPECT_EQ(ele.value[bragg_angle_in], th_in);
}

}  // namespace
