// The vok integrators against kesp's own tracking of the same element, one
// muon at the experiment's momentum, through the coordinate conversions.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tracking_fixtures.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace {

constexpr double p0c = 3.094349662645e9;

double beta0() {
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  return p0c / std::sqrt(p0c * p0c + m * m);
}

const std::array<std::array<double, 6>, 3> starts = {{{1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3},
                                                      {1e-3, 2e-4, -5e-4, 1e-4, 0, -1e-3},
                                                      {1e-3, 0.01, -5e-4, 1e-4, 0, 1e-3}}};

TEST(VokAgainstKesp, ExactTimeDriftIsTrackADrift) {
  vok::s_status::internal_state k;  // relative time
  for (const auto& v : starts) {
    kesp::coord_struct o = tracking_test::make_particle(sim_utils::antimuon, p0c, v);
    kesp::track_a_drift(o, 2.0);
    std::array<double, 6> x{};
    kesp::vec_kesp_to_vok(v, beta0(), x);
    vok::precision_constants::check_stable = true;
    vok::s_def_kind::driftr(2.0, 2.0, beta0(), k, true, true, x);
    EXPECT_TRUE(vok::precision_constants::check_stable);
    std::array<double, 6> back{};
    kesp::vec_vok_to_kesp(x, beta0(), back);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], o.vec[i], 1e-13) << v[1] << " " << v[5] << " " << i;
  }
}

TEST(VokAgainstKesp, SixthOrderQuadrupoleIsTrackAQuadrupole) {
  constexpr double c_light = 299792458.0;
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  const double e_tot = std::sqrt(p0c * p0c + m * m);
  vok::precision_constants::make_yoshida();
  vok::s_status::internal_state k;
  k.time = true;
  for (double k1 : {0.5, -0.5}) {
    kesp::ele_struct e;
    e.key = kesp::quadrupole;
    kesp::set_ele_defaults(e);
    e.value[kesp::l] = 0.5;
    e.value[kesp::k1] = k1;
    e.value[kesp::p0c] = p0c;
    e.value[kesp::p0c_start] = p0c;
    e.value[kesp::e_tot] = e_tot;
    e.value[kesp::e_tot_start] = e_tot;
    e.value[kesp::delta_ref_time] = 0.5 / (c_light * beta0());
    e.value[kesp::fringe_type] = kesp::none;
    e.s = 0.5;
    kesp::lat_param_struct param;
    param.particle = sim_utils::antimuon;
    dkd2_test::magnet<double> q(0.5, {0, k1}, {}, 6, 10, false, beta0());
    for (const auto& v : starts) {
      kesp::coord_struct o = tracking_test::make_particle(sim_utils::antimuon, p0c, v);
      kesp::track_a_quadrupole(o, e, param);
      std::array<double, 6> x{};
      kesp::vec_kesp_to_vok(v, beta0(), x);
      vok::s_def_kind::inter(q.el, x, k);
      std::array<double, 6> back{};
      kesp::vec_vok_to_kesp(x, beta0(), back);
      const double tol[6] = {1e-13, 1e-13, 1e-13, 1e-13, 1e-11, 1e-13};
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], o.vec[i], tol[i]) << k1 << " " << v[1] << " " << i;
    }
  }
}

}  // namespace
