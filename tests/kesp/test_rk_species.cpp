// Runge-Kutta tracking of a particle whose species is not the lattice's:
// energy gain through a half-wavelength RF cavity against the transit-time
// integral worked by hand, and the root search of the wall-crossing search.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "kesp/code/track1.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/runge_kutta_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

constexpr double c_light = 299792458.0;
constexpr double pi = std::numbers::pi;
constexpr double p_magic = 3094349662.748;  // mu+ at gamma 29.3034331 (eV)
constexpr double volt = 1e6;
constexpr double freq = 1e8;
constexpr double len = c_light / (2 * freq);  // half a wavelength: k L = pi

class RkSpecies : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_com_ = kesp_com;
    init_attribute_name_array();
  }
  void TearDown() override {
    kesp_com = saved_com_;
    MessageCapture::TearDown();
  }

private:
  kesp_common_struct saved_com_;
};

// An RF cavity on crest for a mu+ reference at the magic momentum, whose
// field fills its whole length, tracked by Runge-Kutta.
ele_struct make_cavity(int cavity) {
  ele_struct e;
  e.key = rfcavity;
  set_ele_defaults(e);
  e.name = "RF_RK";
  auto& v = e.value;
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  v[l] = v[l_hard_edge] = len;
  v[voltage] = volt;
  v[gradient] = volt / len;
  v[rf_frequency] = freq;
  v[phi0] = 0.25;
  v[cavity_type] = cavity;
  v[p0c] = v[p0c_start] = p_magic;
  v[e_tot] = v[e_tot_start] = std::sqrt(p_magic * p_magic + m * m);
  v[delta_ref_time] = len * v[e_tot] / (p_magic * c_light);
  e.s_start = 0;
  e.s = len;
  e.field_calc = kesp_standard;
  e.tracking_method = runge_kutta;
  return e;
}

// A particle on axis at the reference momentum, met on crest, sees
// E_z = E0 cos(k s delta) (travelling wave) or 2 E0 cos(k s) cos(k s (1 +
// delta)) (standing wave) with 1 / beta = 1 + delta and E0 L = VOLTAGE. Over
// k L = pi the gain is q VOLTAGE times sinc(pi delta), plus
// sin(pi delta) / (pi (2 + delta)) for the standing wave.
double transit_factor(int cavity, double beta) {
  const double delta = 1 / beta - 1;
  const double x = pi * delta;
  const double sinc = x == 0 ? 1 : std::sin(x) / x;
  return cavity == traveling_wave ? sinc : sinc + std::sin(x) / (pi * (2 + delta));
}

// The particle is set up as the library sets up every particle, which gives
// one of another species the reference particle's velocity at pz = 0: the
// change to its own velocity within the first step must not end the track
// ("STEP SIZE IS TOO SMALL").
TEST_F(RkSpecies, CavityGainFollowsChargeNotReferenceSpecies) {
  struct row {
    int species;
    int cavity;
  };
  for (const row& c : {row{sim_utils::positron, standing_wave}, row{sim_utils::positron, traveling_wave},
                       row{sim_utils::electron, standing_wave}, row{sim_utils::antimuon, standing_wave}}) {
    SCOPED_TRACE(std::to_string(c.species) + " cavity " + std::to_string(c.cavity));
    sim_utils::out_io_buffer_reset();
    ele_struct ele = make_cavity(c.cavity);
    lat_param_struct param;
    param.particle = sim_utils::antimuon;
    coord_struct start;
    init_coord1(start, {}, &ele, upstream_end, c.species);
    coord_struct end;
    bool err = true;
    track1(start, ele, param, end, nullptr, &err);
    ASSERT_FALSE(err);
    ASSERT_EQ(end.state, alive) << captured();
    EXPECT_EQ(captured(), "");

    const double m = sim_utils::mass_of(c.species);
    const double e0 = std::sqrt(p_magic * p_magic + m * m);
    const double e1 = e0 + sim_utils::charge_of(c.species) * volt * transit_factor(c.cavity, p_magic / e0);
    const double pz1 = std::sqrt(e1 * e1 - m * m) / p_magic - 1;
    EXPECT_NEAR(end.vec[5], pz1, 1e-9);  // 3 eV of 1 MeV
    EXPECT_NEAR(end.beta, std::sqrt(e1 * e1 - m * m) / e1, 1e-12);
    EXPECT_EQ(end.vec[0], 0);
    EXPECT_EQ(end.vec[1], 0);
  }
}

// The root search of the wall crossing: the root of a cubic to the
// tolerance, each end evaluated once; a function that cannot be evaluated,
// or ends that do not bracket a root, give no root and no stop.
TEST(RkWallSearch, RootOrNoRootWithoutStopping) {
  int n_end_calls = 0;
  auto cubic = [&](double x, bool&) {
    if (x == 1 || x == 3) ++n_end_calls;
    return x * x * x - 2 * x - 5;
  };
  bool ok = false;
  const double root = rk_detail::zbrent_status(cubic, 1.0, 3.0, 1e-12, ok);
  EXPECT_TRUE(ok);
  EXPECT_NEAR(root, 2.0945514815423265, 1e-12);  // the real root of x^3 - 2x - 5
  EXPECT_EQ(n_end_calls, 2);

  auto fails_inside = [](double x, bool& failed) {
    if (x > 0 && x < 1) failed = true;
    return x - 0.5;
  };
  ok = true;
  rk_detail::zbrent_status(fails_inside, 0.0, 1.0, 1e-12, ok);
  EXPECT_FALSE(ok);

  ok = true;
  rk_detail::zbrent_status([](double x, bool&) { return x * x + 1; }, -1.0, 2.0, 1e-12, ok);
  EXPECT_FALSE(ok);
}

}  // namespace
