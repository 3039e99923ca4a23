#pragma once
// A muon element built by vok's constructors and tracked in kesp units against
// kesp's standard track1 of the same element, fringes off on both sides.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "kesp/code/track1.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/vok/integrators/morlan_fixture.hpp"
#include "tracking_fixtures.hpp"
#include "vok_compare_fixtures.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok_track1 {

namespace ml = vok::mad_like;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
namespace vm = vok::vok_multiparticle;
using vok_compare::beta0;
using vok_compare::p0c;

constexpr double rho = 7.112;

// The constructors' settings for a muon at p0c, exact models, sixth-order
// steps; given back afterwards.
class FibreAgainstTrack1 : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_c_ = pc::c_;
    saved_a_ = pc::a_particle;
    saved_electron_ = ss::electron;
    saved_muon_ = ss::muon;
    saved_exact_ = ss::exact_model;
    saved_madx_ = ml::madx;
    morlan_test::load_curved_sets();
    ss::make_states_m(vok_compare::muon_mass() / sim_utils::mass_of(sim_utils::electron));
    ml::set_madx(std::nullopt, std::nullopt, p0c * 1e-9, std::nullopt, std::nullopt, std::nullopt, 6, 20);
    ml::madx = true;  // made fibres stay off the construction line
    ss::exact_model = true;
    pc::check_stable = true;
  }
  void TearDown() override {
    vok::s_fibre_bundle::zero_fibre(fibre_, -1);
    ml::madx = saved_madx_;
    ss::exact_model = saved_exact_;
    ss::electron = saved_electron_;
    ss::muon = saved_muon_;
    pc::a_particle = saved_a_;
    pc::c_ = saved_c_;
    pc::check_stable = true;
    // The library's reference energy, steps and particle were set here
    // beneath kesp: its next set-up makes them again rather than take them
    // for the ones it left.
    kesp::old_e_tot = 0;
    kesp::species_in_force = sim_utils::not_set_species;
  }

  // The vok fibre of d, without fringes.
  void build(const ml::el_desc& d) {
    ml::el_q(fibre_, d);
    for (vok::magnet_chart* p : {fibre_.mag->p.get(), fibre_.magp->p.get()}) {
      p->bendfringe = false;
      p->permfringe = 0;
    }
  }

  // Both trackers from the kesp coordinates v; the largest difference.
  double difference(kesp::ele_struct& e, const std::array<double, 6>& v) {
    const kesp::lat_param_struct param = vok_compare::muon_param();
    const kesp::coord_struct start = tracking_test::make_particle(sim_utils::antimuon, p0c, v);
    kesp::coord_struct end;
    kesp::track1(start, e, param, end);
    std::array<double, 6> x = v;
    vm::convert_kesp_to_vokar(x, beta0(), true);
    ss::internal_state k;
    k.time = true;
    vok::s_tracking::track_fibre_r(fibre_, x, k);
    EXPECT_TRUE(pc::check_stable);
    vm::convert_vok_to_kespar(x, beta0(), true);
    double worst = 0;
    for (int i = 0; i < 6; ++i) worst = std::max(worst, std::fabs(x[i] - end.vec[i]));
    return worst;
  }

  static kesp::ele_struct kesp_element(int key, double len) {
    kesp::ele_struct e = vok_compare::quadrupole(len, 0.0);
    e.key = key;
    kesp::set_ele_defaults(e);
    e.value[kesp::l] = len;
    e.value[kesp::fringe_type] = kesp::none;
    return e;
  }
  static kesp::ele_struct kesp_bend(double len, double angle, double k1) {
    kesp::ele_struct e = kesp_element(kesp::sbend, len);
    e.value[kesp::g] = angle / len;
    e.value[kesp::angle] = angle;
    e.value[kesp::rho] = len / angle;
    e.value[kesp::k1] = k1;
    return e;
  }
  static std::array<double, 6> amplitude(double a) { return {a, -0.5 * a, 0.7 * a, 0.3 * a, -0.2 * a, 0.8 * a}; }

  vok::fibre fibre_{};
  pc::global_switches saved_c_{};
  double saved_a_ = 0, saved_muon_ = 1;
  bool saved_electron_ = false, saved_exact_ = false, saved_madx_ = false;
};

}  // namespace vok_track1
