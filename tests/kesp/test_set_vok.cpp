// Set-up of the Taylor tracking library for a lattice, its print switches,
// and the bridge's share of bookkeeping and release.
//
// set_vok's state and the library's globals are process-wide and change for
// good on a first call, so every scenario runs in a child process of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/interface/vok_interface_maps.hpp"
#include "kesp/interface/vok_bookkeeper.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/child_run.hpp"
#include "tests/kesp/lattice_fixtures_edit.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie_analysis_genfield.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_coef.hpp"

namespace {

using namespace kesp;
namespace ml = vok::mad_like;
namespace mv = vok::madx_vok_module;
namespace vpc = vok::precision_constants;
namespace vss = vok::s_status;


template <class F>
void quiet(F f) {
  testing::internal::CaptureStdout();
  f();
  testing::internal::GetCapturedStdout();
}

int real_vectors() {
  int n = 0;
  vok::dabnew::count_da(n);
  return n;
}

int complex_vectors() {
  int n = 0;
  vok::c_dabnew::c_count_da(n);
  return n;
}

// ------------------------------------------------------------ first calls

TEST(SetVok, PhotonChangesNothingButTheStartRequest) {
  IN_FRESH_CHILD({
    const bool quaternion = vpc::use_quaternion;
    set_vok(1e9, sim_utils::photon, 3);
    EXPECT_TRUE(vok_init_needed);
    EXPECT_TRUE(switch_init_needed);
    EXPECT_EQ(old_e_tot, 0);
    EXPECT_EQ(vpc::use_quaternion, quaternion);
    EXPECT_EQ(vok_com.taylor_order_wanted, 3);
    EXPECT_EQ(vok_com.order_in_force, 0);
    EXPECT_EQ(mv::m_u, nullptr);
    EXPECT_EQ(ml::p0c, 0);
  });
}

TEST(SetVok, SwitchesWithoutEnergyStartNothing) {
  IN_FRESH_CHILD({
    kesp_com.electric_dipole_moment = 2.5e-3;
    kesp_com.vok_max_fringe_order = 4;
    vss::exact_model = true;
    vok::s_def_element::always_exactmis = false;
    vok::s_fibre_bundle::superkill = true;
    set_vok(std::nullopt, std::nullopt, 2);
    // First call: exact model off, exact misalignment on.
    EXPECT_FALSE(vss::exact_model);
    EXPECT_TRUE(vok::s_def_element::always_exactmis);
    EXPECT_TRUE(vpc::use_quaternion);
    EXPECT_EQ(vpc::e_muon, 2.5e-3);
    EXPECT_EQ(vpc::highest_fringe, 4);
    EXPECT_FALSE(vok::s_fitting_new::check_longitudinal);
    EXPECT_FALSE(vok::s_fibre_bundle::superkill);
    EXPECT_TRUE(vok::s_fibre_bundle::use_info);
    EXPECT_TRUE(vok::s_fibre_bundle::use_info_m);
    EXPECT_EQ(vok_com.taylor_order_wanted, 2);
    EXPECT_EQ(vok_com.order_in_force, 0);
    EXPECT_TRUE(vok_init_needed);
    EXPECT_EQ(mv::m_u, nullptr);
    // Later calls keep what the lattice asked for.
    set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, false);
    set_vok();
    EXPECT_TRUE(vss::exact_model);
    EXPECT_FALSE(vok::s_def_element::always_exactmis);
    // The integrator order given is kept for the kesp side.
    set_vok(std::nullopt, std::nullopt, std::nullopt, 6);
    EXPECT_EQ(kesp_com.default_integ_order, 6);
  });
}

TEST(SetVok, NoCavityCountsByPresenceAndSpinTrackingAddsSpin) {
  IN_FRESH_CHILD({
    set_vok();
    EXPECT_FALSE(vss::default_k.nocavity);
    EXPECT_FALSE(vss::default_k.spin);
    EXPECT_FALSE(vok_com.spin_maps_on);
    set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(vss::default_k.nocavity);
    kesp_com.spin_tracking_on = true;
    set_vok();
    EXPECT_TRUE(vss::default_k.spin);
    EXPECT_TRUE(vok_com.spin_maps_on);
    // Wanted once, the complex packages stay wanted.
    kesp_com.spin_tracking_on = false;
    set_vok();
    EXPECT_TRUE(vok_com.spin_maps_on);
  });
}

TEST(SetVok, ForcedStartRunsThePackagesWithoutEnergy) {
  IN_FRESH_CHILD({
    quiet([] { set_vok(std::nullopt, std::nullopt, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, false, true); });
    EXPECT_EQ(vok_com.order_in_force, 2);
    EXPECT_EQ(vok::da_arrays::store.nmmax, 28);  // order 2 in 6 variables
    EXPECT_TRUE(vok_init_needed);
    EXPECT_EQ(mv::m_u, nullptr);
  });
}

TEST(SetVok, EnergyStartsTheLibraryOnceAndRepeatsOnlyWhenAsked) {
  IN_FRESH_CHILD({
    quiet([] { set_vok(3e9, sim_utils::antimuon, 1); });
    // kesp's muon, not vok's built-in one (2.9e-8 heavier)
    const double m = sim_utils::mass_of(sim_utils::antimuon) * 1e-9;
    const double p = std::sqrt(9 - m * m);
    EXPECT_NEAR(ml::p0c, p, 1e-14 * p);
    EXPECT_EQ(old_e_tot, 3e9);
    EXPECT_FALSE(vok_init_needed);
    ASSERT_NE(mv::m_u, nullptr);
    EXPECT_EQ(mv::kespl->name, "KESP REUSED FIBRE LAYOUT");
    EXPECT_EQ(vss::metd, 2);  // default_integ_order
    EXPECT_EQ(vss::nstd, 10);
    EXPECT_EQ(vok::s_def_kind::phase0, 0);
    EXPECT_TRUE(vss::default_k.time);
    EXPECT_EQ(vok_com.order_in_force, 1);

    vok::mad_universe* const universe = mv::m_u;
    ml::p0c = -1;  // set_madx would overwrite it
    quiet([] { set_vok(3e9, sim_utils::antimuon); });
    EXPECT_EQ(ml::p0c, -1);
    quiet([] { set_vok(3e9, sim_utils::antimuon, std::nullopt, std::nullopt, 4); });
    EXPECT_NEAR(ml::p0c, p, 1e-14 * p);
    EXPECT_EQ(vss::nstd, 4);
    ml::p0c = -1;
    quiet([] { set_vok(3e9, sim_utils::antimuon, std::nullopt, 6); });
    EXPECT_NEAR(ml::p0c, p, 1e-14 * p);
    EXPECT_EQ(vss::metd, 6);
    EXPECT_EQ(vss::nstd, 10);
    quiet([] { set_vok(4e9, sim_utils::antimuon); });
    EXPECT_NEAR(ml::p0c, std::sqrt(16 - m * m), 1e-14 * 4);
    EXPECT_EQ(old_e_tot, 4e9);
    // The containers are made once.
    EXPECT_EQ(mv::m_u, universe);
  });
}

TEST(SetVok, OrderZeroFallsBackToKespThenToTheWantedOrder) {
  IN_FRESH_CHILD({
    kesp_com.taylor_order = 2;
    quiet([] { set_vok(3e9, sim_utils::antimuon, 0); });
    EXPECT_EQ(vok_com.order_in_force, 2);
    EXPECT_EQ(vok_com.taylor_order_wanted, 3);
    kesp_com.taylor_order = 0;
    vok_com.taylor_order_wanted = 1;
    quiet([] { set_vok(std::nullopt, std::nullopt, 0); });
    EXPECT_EQ(vok_com.order_in_force, 1);
    EXPECT_EQ(vok::da_arrays::store.nmmax, 7);  // order 1 in 6 variables
  });
}

TEST(SetVokDeath, ZeroEnergyStops) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        set_vok(0.0, sim_utils::antimuon);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "E_TOT IS 0\\.");
}

class SetVokMessages : public test_support::MessageCapture {};

TEST_F(SetVokMessages, ZeroEnergyWithoutStopLeavesTheLibraryUnstarted) {
  IN_FRESH_CHILD({
    set_vok(0.0, sim_utils::antimuon, 2);
    EXPECT_NE(captured().find("E_TOT IS 0."), std::string::npos) << captured();
    EXPECT_TRUE(vok_init_needed);
    EXPECT_EQ(old_e_tot, 0);
    EXPECT_EQ(mv::m_u, nullptr);
    EXPECT_EQ(vok_com.order_in_force, 0);
    EXPECT_FALSE(std::isnan(ml::p0c));
    EXPECT_FALSE(std::isnan(ml::gamma0i));
    // A real energy afterwards starts everything.
    quiet([] { set_vok(3e9, sim_utils::antimuon, 2); });
    EXPECT_FALSE(vok_init_needed);
    EXPECT_GT(ml::p0c, 2.99);
    EXPECT_EQ(vok_com.order_in_force, 2);
  });
}

TEST_F(SetVokMessages, AnIonIsSetUpByMassAndWarnedAbout) {
  // 4He with both electrons gone: |charge| 2^24 + Z 2^16 + A.
  const int helium = 2 * (1 << 24) + 2 * (1 << 16) + 4;
  IN_FRESH_CHILD({
    quiet([&] { set_vok(10e9, helium, 1); });
    const std::string text = captured();
    EXPECT_NE(text.find("Note: Radiation calculation in VOK not correct for particles of type: " +
                        sim_utils::species_name(helium)),
              std::string::npos)
        << text;
    EXPECT_EQ(vss::initial_charge, 2.0);
    // The mass goes over in electron masses and comes back in GeV: 4.0026 u
    // times 0.931494 GeV is 3.7284 GeV.
    EXPECT_NEAR(ml::mc2, sim_utils::mass_of(helium) * 1e-9, 1e-9 * ml::mc2);
    EXPECT_NEAR(ml::mc2, 3.7284, 2e-4);
    EXPECT_NEAR(ml::energy, 10.0, 1e-12);
    EXPECT_EQ(vok_com.order_in_force, 1);
  });
}

// ------------------------------------------------------------ print switches

TEST(SetVokQuiet, SilencesAndRestoresAChannel) {
  const auto lielib = vpc::lielib_print;
  const bool verbose = vok::c_tpsa::c_verbose;
  int saved = -5;
  vpc::lielib_print[12] = 1;
  set_vok_quiet(12, true, saved);
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(vpc::lielib_print[12], 0);
  set_vok_quiet(12, false, saved);
  EXPECT_EQ(vpc::lielib_print[12], 1);

  for (const bool before : {true, false}) {
    vok::c_tpsa::c_verbose = before;
    set_vok_quiet(0, true, saved);
    EXPECT_EQ(saved, before ? 1 : 0);
    EXPECT_FALSE(vok::c_tpsa::c_verbose);
    set_vok_quiet(0, false, saved);
    EXPECT_EQ(vok::c_tpsa::c_verbose, before);
  }

  // No channel outside the table is touched.
  saved = -5;
  for (const int channel : {-1, 16, 1000}) {
    set_vok_quiet(channel, true, saved);
    set_vok_quiet(channel, false, saved);
  }
  EXPECT_EQ(saved, -5);
  EXPECT_EQ(vpc::lielib_print, lielib);
  vpc::lielib_print = lielib;
  vok::c_tpsa::c_verbose = verbose;
}

TEST(SetVokQuiet, InfoMessagesOnLeaveEverything) {
  const auto lielib = vpc::lielib_print;
  kesp_com.vok_print_info_messages = true;
  int saved = 77;
  set_vok_quiet(14, true, saved);
  set_vok_quiet(0, true, saved);
  EXPECT_EQ(saved, 77);
  EXPECT_EQ(vpc::lielib_print, lielib);
  EXPECT_TRUE(vok::c_tpsa::c_verbose);
  kesp_com.vok_print_info_messages = false;
}

TEST(GetVokParams, ReportsTheSwitchesAndPhase) {
  IN_FRESH_CHILD({
    set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
    vok_params_struct p;
    get_vok_params(p);
    EXPECT_TRUE(p.exact_model);
    EXPECT_TRUE(p.exact_misalign);
    EXPECT_EQ(p.phase0, -std::numbers::pi);  // no energy yet: the cavity default
    set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
    vok::s_def_kind::phase0 = 0.25;
    get_vok_params(p);
    EXPECT_TRUE(p.exact_model);
    EXPECT_FALSE(p.exact_misalign);
    EXPECT_EQ(p.phase0, 0.25);
  });
}

// ------------------------------------------------------- bookkeeping, release

TEST(VokBookkeeper, RefreshesOnlyStaleTrackedElementsOfConvertedBranches) {
  lat_struct lat;
  kesp_test::make_edit_line(lat, {{"Q1", quadrupole, 1.0}, {"D1", drift, 2.0}, {"Q2", quadrupole, 1.0}});
  vok::fibre f;
  // A stale element with a fibre, in a branch that was never converted.
  lat.ele[1].vok_fibre = &f;
  lat.ele[1].bookkeeping_state.vok = stale_status;
  vok_bookkeeper(lat);
  // Converted: the fibre of a current element, a stale element without a
  // fibre and one above the tracked part (as a lord) are left alone. None of
  // them reaches the refresh, which would stop here.
  vok::layout tracking;
  lat.branch[0].vok.m_t_layout = &tracking;
  lat.ele[1].bookkeeping_state.vok = ok_status;
  lat.ele[2].bookkeeping_state.vok = stale_status;
  *lat.branch[0].n_ele_track = 2;
  lat.ele[3].vok_fibre = &f;
  lat.ele[3].bookkeeping_state.vok = stale_status;
  vok_bookkeeper(lat);
  EXPECT_EQ(lat.ele[1].bookkeeping_state.vok, ok_status);
  EXPECT_EQ(lat.ele[3].bookkeeping_state.vok, stale_status);
  lat.branch[0].vok.m_t_layout = nullptr;
  lat.ele[1].vok_fibre = nullptr;
  lat.ele[3].vok_fibre = nullptr;
}

TEST(KillVokLayouts, RemovesTheTrackingLayoutFromItsUniverse) {
  IN_FRESH_CHILD({
    quiet([] { mv::vok_ini(); });
    vok::s_fibre_bundle::append_empty_layout(*mv::m_t);
    vok::s_fibre_bundle::append_empty_layout(*mv::m_u);
    lat_struct lat;
    kesp_test::make_edit_line(lat, {{"D1", drift, 1.0}});
    lat.branch[0].vok.m_t_layout = mv::m_t->end;
    lat.branch[0].vok.layouts = {mv::m_u->end};
    quiet([&] { kill_vok_layouts(lat); });
    EXPECT_EQ(mv::m_t->n, 1);
    EXPECT_EQ(mv::m_t->start, mv::m_t->end);
    EXPECT_EQ(lat.branch[0].vok.m_t_layout, nullptr);
    EXPECT_TRUE(lat.branch[0].vok.layouts.empty());
    // The universe keeps the emptied layout record and frees it at the end.
    EXPECT_EQ(mv::m_u->n, 2);
    EXPECT_FALSE(mv::m_u->end->n.has_value());
    quiet([] { mv::vok_end(); });
  });
}

TEST(KillVokGenfield, ReleasesTheSeriesAndTheRecord) {
  IN_FRESH_CHILD({
    quiet([] { set_vok(std::nullopt, std::nullopt, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, false, true); });
    const int before = real_vectors();
    auto* g = new vok::genfield;
    vok::tpsalie_analysis::allocgen(*g);
    EXPECT_GT(real_vectors(), before);
    kill_vok_genfield(g);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(real_vectors(), before);
    kill_vok_genfield(g);
  });
}

// ------------------------------------------------------------ whole start-up

struct store_sizes {
  int nmmax, lia, lda, lst;
};

void expect_stores(const store_sizes& want) {
  for (const auto* s : {&vok::da_arrays::store.nmmax, &vok::c_da_arrays::store.nmmax}) EXPECT_EQ(*s, want.nmmax);
  EXPECT_EQ(vok::da_arrays::store.lia, want.lia);
  EXPECT_EQ(vok::c_da_arrays::store.lia, want.lia);
  EXPECT_EQ(vok::da_arrays::store.lda, want.lda);
  EXPECT_EQ(vok::c_da_arrays::store.lda, want.lda);
  EXPECT_EQ(vok::da_arrays::store.lst, want.lst);
  EXPECT_EQ(vok::c_da_arrays::store.lst, want.lst);
}

// The antimuon at the magic momentum, with and without spin tracking, then a
// change of order alone.
void whole_start_up(bool spin) {
  kesp_com.spin_tracking_on = spin;
  quiet([] { set_vok(3096153020.575498, sim_utils::antimuon, 3); });
  EXPECT_EQ(vok_com.order_in_force, 3);
  EXPECT_EQ(vok_com.spin_maps_on, spin);
  // kesp's muon: its moment, and the lattice's own reference momentum back
  EXPECT_EQ(vpc::a_particle, sim_utils::anomalous_moment_of(sim_utils::antimuon));
  EXPECT_NEAR(ml::p0c, 3.094349662748, 1e-12);
  EXPECT_NEAR(ml::beta0, 0.9994175488695, 1e-13);
  EXPECT_NEAR(ml::brho, 10.32163945481, 1e-11);
  EXPECT_TRUE(vss::default_k.time);
  EXPECT_EQ(vss::default_k.spin, spin);
  expect_stores({84, 64, 15013, 1261092});
  const int real_after_start = real_vectors();
  const int complex_after_start = complex_vectors();

  vok::tpsa::taylor before;
  vok::tpsa::allocda(before);
  EXPECT_EQ(real_vectors(), real_after_start + 1);
  quiet([] { set_vok(std::nullopt, std::nullopt, 6); });
  EXPECT_EQ(vok_com.order_in_force, 6);
  expect_stores({924, 343, 15016, 13874784});
  const int real_after_restart = real_vectors();
  const int complex_after_restart = complex_vectors();

  // The same order again restarts nothing.
  vok::tpsa::taylor kept;
  vok::tpsa::allocda(kept);
  quiet([] { set_vok(std::nullopt, std::nullopt, 6); });
  EXPECT_EQ(real_vectors(), real_after_restart + 1);
  EXPECT_EQ(vok_com.order_in_force, 6);

  // The restart left only what a start at order 6 makes: the series made
  // before it is void, and nothing of the first start is left over.
  quiet([] { vss::s_init(vss::default_k, 6, 0); });
  EXPECT_EQ(real_vectors(), real_after_restart);
  EXPECT_EQ(complex_vectors(), complex_after_restart);
  quiet([] { vss::s_init(vss::default_k, 3, 0); });
  EXPECT_EQ(real_vectors(), real_after_start);
  EXPECT_EQ(complex_vectors(), complex_after_start);
}

// Other curved-set sizes after a start: the recomputation restarts the
// engines, and set_vok sets the packages up again at the order in force.
TEST(SetVokWholeStartUp, RecomputedCurvedSetsRestartThePackages) {
  IN_FRESH_CHILD({
    const std::filesystem::path dir = test_support::test_temp_dir() / "curved";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    quiet([] { set_vok(3e9, sim_utils::antimuon, 3); });
    ASSERT_EQ(vok_com.order_in_force, 3);
    vpc::sector_nmul_max = 20;
    vss::firsttime_coef = true;
    quiet([] {
      set_vok(3e9, sim_utils::antimuon, 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
              false, true);
    });
    EXPECT_EQ(vss::S_B_from_V.n_terms, 231);
    EXPECT_TRUE(std::filesystem::exists("Maxwellian_bend_for_vok.txt"));
    EXPECT_EQ(vok_com.order_in_force, 3);
    EXPECT_EQ(vok::tpsa::no, 3);
    EXPECT_EQ(vok::tpsa::nv, 6);
    // x6^2 survives order 3, x6^4 does not.
    vok::tpsa::taylor t;
    vok::tpsa::allocda(t);
    vok::tpsa::equal(t, vok::tpsa::pow(vok::tpsa::dputint0(1.0, 6), 2));
    EXPECT_EQ(vok::tpsa::getint(t, std::vector<int>{0, 0, 0, 0, 0, 2}), 1.0);
    vok::tpsa::equal(t, vok::tpsa::pow(vok::tpsa::dputint0(1.0, 6), 4));
    EXPECT_EQ(vok::tpsa::full_abst(t), 0.0);
    vok::tpsa::killda(t);
  });
}

// The library's packages stopped beneath kesp (the library's own stop, as its
// end of run does) are started again by the next map rather than handing out
// vectors of a store that is gone. The map x -> x + k px^2 has the inverse
// x -> x - k px^2; px, y, py, z, pz are kept.
TEST(SetVokWholeStartUp, PackagesStoppedBeneathKespStartAgainAtTheNextMap) {
  IN_FRESH_CHILD({
    quiet([] { set_vok(3e9, sim_utils::antimuon, 3); });
    ASSERT_EQ(vok_com.order_in_force, 3);
    constexpr double k = 0.25;
    std::array<taylor_struct, 6> map, inverse;
    taylor_make_unit(map);
    add_taylor_term(map[0], k, {0, 2, 0, 0, 0, 0});
    for (int stop = 0; stop < 3; ++stop) {
      quiet([] { vok::polymorphic_complextaylor::kill_tpsa(); });
      quiet([&] { taylor_inverse(map, inverse); });
      EXPECT_EQ(vok_com.order_in_force, 3);
      EXPECT_TRUE(vok::da_arrays::store.arrays_allocated);
      EXPECT_NEAR(taylor_coef(inverse[0], {1, 0, 0, 0, 0, 0}), 1, 1e-15);
      EXPECT_NEAR(taylor_coef(inverse[0], {0, 2, 0, 0, 0, 0}), -k, 1e-15);
      for (int i = 1; i < 6; ++i) {
        std::array<int, 6> e{};
        e[static_cast<std::size_t>(i)] = 1;
        EXPECT_NEAR(taylor_coef(inverse[static_cast<std::size_t>(i)], e), 1, 1e-15) << i;
      }
      for (const taylor_struct& t : inverse) EXPECT_LE(t.term.v.size(), 2u) << stop;
    }
  });
}

TEST(SetVokWholeStartUp, AntimuonWithoutSpinTracking) { IN_FRESH_CHILD({ whole_start_up(false); }); }

TEST(SetVokWholeStartUp, AntimuonWithSpinTracking) { IN_FRESH_CHILD({ whole_start_up(true); }); }

}  // namespace
