// Closed orbits of a thin-lens FODO ring with one thin kick, by every search
// of the fitting module, and their failure paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>

#include "tests/vok/optics/fodo_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_new.hpp"

namespace {

namespace pc = vok::precision_constants;
namespace ss = vok::s_status;
namespace sf = vok::s_fitting;
namespace sfn = vok::s_fitting_new;
namespace vm = vok::vok_multiparticle;
using vec6 = std::array<double, 6>;

constexpr double kick = 1e-4;

// Module switches a test changes, given back afterwards.
struct switches {
  int max_iter = sf::max_find_iter;
  bool mirso = sfn::mirso_fix;
  bool longitudinal = sfn::check_longitudinal;
  bool aperture = pc::aperture_flag;
  bool kesp = vm::use_kesp_units;
  bool stable = pc::check_stable;
  ~switches() {
    sf::max_find_iter = max_iter;
    sfn::mirso_fix = mirso;
    sfn::check_longitudinal = longitudinal;
    pc::aperture_flag = aperture;
    vm::use_kesp_units = kesp;
    pc::check_stable = stable;
  }
};

ss::internal_state four_d() { return ss::default_k + ss::nocavity0; }

// Thin lenses 1/f = 1 m^-1 and 1 m drifts: cos mu = 1/2 per cell, Q = 2/3;
// beta at QF = 2 L (1 + sin(mu/2)) / sin mu. A kick theta at QF puts the
// orbit there at theta beta / (2 tan pi Q).
double analytic_x() {
  const double mu = std::acos(0.5);
  const double beta = 2 * (1 + std::sin(mu / 2)) / std::sin(mu);
  return kick * beta / (2 * std::tan(std::numbers::pi * 4 * mu / (2 * std::numbers::pi)));
}

enum class search { noda_eps, noda_taylor, fibre_current, fibre_orig, fibre_da };

void run(search s, vok::layout& ring, vec6& fix, const ss::internal_state& k) {
  switch (s) {
    case search::noda_eps:
      sf::find_orbit_layout_noda(ring, fix, 1, &k, 1e-5);
      break;
    case search::noda_taylor:
      sf::find_orbit_layout_noda(ring, fix, 1, &k);
      break;
    case search::fibre_current:
      sfn::mirso_fix = true;
      sfn::find_orbit_layout_noda(ring, fix, k, 1e-7, 1, 1);
      break;
    case search::fibre_orig:
      sfn::mirso_fix = false;
      sfn::find_orbit_layout_noda(ring, fix, k, 1e-7, 1, 1);
      break;
    case search::fibre_da:
      sfn::find_orbit_layout_da(ring, fix, k, 1, 1);
      break;
  }
}

constexpr std::array<search, 5> all_searches = {search::noda_eps, search::noda_taylor, search::fibre_current,
                                                search::fibre_orig, search::fibre_da};

TEST(ClosedOrbit, EverySearchFindsTheKickedOrbitOfTheFodoRing) {
  fodo_test::fodo_ring r(kick);
  switches keep;
  EXPECT_NEAR(analytic_x(), -1.0e-4, 1e-15);
  vec6 first{};
  for (search s : all_searches) {
    vec6 fix{};
    pc::check_stable = true;
    pc::aperture_flag = true;
    run(s, r.ring(), fix, four_d());
    ASSERT_TRUE(pc::check_stable) << static_cast<int>(s) << pc::messagelost;
    EXPECT_TRUE(pc::aperture_flag);
    EXPECT_NEAR(fix[0], analytic_x(), 1e-9) << static_cast<int>(s);
    EXPECT_EQ(fix[4], 0.0);
    EXPECT_EQ(fix[5], 0.0);
    if (s == search::noda_eps) {
      first = fix;
      // a closed orbit comes back to itself after one turn
      vec6 x = fix;
      vok::s_tracking::track_layout_flag_r1(r.ring(), x, 1, four_d());
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], fix[i], 1e-13) << i;
    } else {
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(fix[i], first[i], 1e-10) << static_cast<int>(s) << " " << i;
    }
  }
}

TEST(ClosedOrbit, GettotRoundsToWholeRfPeriods) {
  const double f = 1e8, lambda = 2.99792458;
  EXPECT_NEAR(sfn::gettot(3.4 * lambda, f), 3 * lambda, 1e-12);
  EXPECT_NEAR(sfn::gettot(3.5 * lambda, f), 11.99169832, 1e-8);
  EXPECT_NEAR(sfn::gettot(-3.5 * lambda, f), -4 * lambda, 1e-12);
  EXPECT_NEAR(sfn::gettot(2.6 * lambda, f), 3 * lambda, 1e-12);
}

// Started on the orbit, the correction is zero at once: the fibre searches
// still make three passes, so two allowed passes are not enough.
TEST(ClosedOrbit, ConvergedFibreSearchNeverStopsBeforePassThree) {
  fodo_test::fodo_ring r;
  switches keep;
  ASSERT_EQ(vok::vok_spin::item_min, 3);
  for (search s : {search::fibre_current, search::fibre_orig, search::fibre_da}) {
    for (int limit : {2, 4}) {
      sf::max_find_iter = limit;
      pc::check_stable = true;
      vec6 fix{};
      run(s, r.ring(), fix, four_d());
      EXPECT_EQ(pc::check_stable, limit == 4) << static_cast<int>(s) << limit;
    }
  }
  // the position form stops at its first converged pass
  sf::max_find_iter = 2;
  pc::check_stable = true;
  vec6 fix{};
  run(search::noda_eps, r.ring(), fix, four_d());
  EXPECT_TRUE(pc::check_stable);
}

struct failure_case {
  const char* name;
  search s;
  double k;  // lens strength
  bool closed;
  bool six_d;
  vec6 guess;
  int max_iter;
  std::string text;
  bool moves_fix;  // fix holds the last iterate
  int xlost_rule;  // 0 untouched, 1 the last iterate, 2 the tracker's business
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class ClosedOrbitFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(ClosedOrbitFailure, ReportsAndRestoresTheSwitches) {
  const failure_case& c = GetParam();
  fodo_test::fodo_ring r(kick, c.closed, c.k);
  switches keep;
  sf::max_find_iter = c.max_iter;
  for (bool kesp : {false, true}) {
    const bool fibre_form = c.s == search::fibre_current || c.s == search::fibre_orig || c.s == search::fibre_da;
    if (kesp && !fibre_form) continue;
    vm::use_kesp_units = kesp;
    pc::aperture_flag = true;
    pc::check_stable = true;
    pc::xlost = {9, 9, 9, 9, 9, 9};
    pc::messagelost = "before";
    vec6 fix = c.guess;
    const ss::internal_state k = c.six_d ? ss::default_k : four_d();
    run(c.s, r.ring(), fix, k);
    EXPECT_FALSE(pc::check_stable) << c.name;
    EXPECT_NE(pc::messagelost.find(c.text), std::string::npos) << c.name << ": " << pc::messagelost;
    EXPECT_TRUE(pc::aperture_flag) << c.name;
    EXPECT_EQ(vm::use_kesp_units, kesp) << c.name;
    if (c.moves_fix) {
      EXPECT_NE(fix, c.guess) << c.name;
    } else if (!kesp) {
      EXPECT_EQ(fix, c.guess) << c.name;
    }
    if (c.xlost_rule == 1) {
      EXPECT_NEAR(pc::xlost[0], analytic_x(), 1e-6) << c.name;  // one linear pass lands on the orbit
    } else if (c.xlost_rule == 0) {
      EXPECT_EQ(pc::xlost[0], 9.0) << c.name;
    }
  }
}

constexpr vec6 zero{};
constexpr vec6 wild{0, 1.5, 0, 0, 0, 0};  // px beyond the unit momentum: lost in the first drift

INSTANTIATE_TEST_SUITE_P(
    Table, ClosedOrbitFailure,
    ::testing::Values(
        failure_case{"noda_no_cavity", search::noda_eps, 1, true, true, zero, 40,
                     " State present; no cavity: FIND_ORBIT_LAYOUT will crash => exiting", false, 0},
        failure_case{"fibre_no_cavity", search::fibre_current, 1, true, true, zero, 40,
                     " State present; no cavity: FIND_ORBIT_LAYOUT will crash => exiting", false, 0},
        failure_case{"da_no_cavity", search::fibre_da, 1, true, true, zero, 40,
                     " State present; no cavity: FIND_ORBIT_LAYOUT will crash => exiting", false, 0},
        failure_case{"noda_lost", search::noda_eps, 1, true, false, wild, 40,
                     " -> Unstable tracking: closed orbit not found", false, 2},
        failure_case{"taylor_lost", search::noda_taylor, 1, true, false, wild, 40,
                     " -> Lost in Fixed Point Searcher ", false, 2},
        failure_case{"fibre_lost", search::fibre_current, 1, true, false, wild, 40,
                     " -> Unstable tracking guessed orbit ", false, 2},
        failure_case{"orig_lost", search::fibre_orig, 1, true, false, wild, 40,
                     " -> Unstable tracking guessed orbit ", false, 2},
        failure_case{"da_lost", search::fibre_da, 1, true, false, wild, 40,
                     " -> Unstable tracking guessed orbit ", false, 2},
        failure_case{"noda_singular", search::noda_eps, 0, true, false, zero, 40,
                     " Inversion failed in FIND_ORBIT_LAYOUT_noda", false, 0},
        failure_case{"fibre_singular", search::fibre_current, 0, true, false, zero, 40,
                     " Inversion failed in FIND_ORBIT_LAYOUT_noda", false, 0},
        failure_case{"da_singular", search::fibre_da, 0, true, false, zero, 40,
                     " Inversion failed in FIND_ORBIT_LAYOUT_da", false, 2},
        failure_case{"noda_limit", search::noda_eps, 1, true, false, zero, 1,
                     "Maximum number of iterations in find_orbit without TPSA", true, 1},
        failure_case{"taylor_limit", search::noda_taylor, 1, true, false, zero, 1,
                     "Maximum number of iterations in find_orbit with TPSA", true, 1},
        failure_case{"fibre_limit", search::fibre_current, 1, true, false, zero, 1,
                     "Maximum number of iterations in find_orbit without TPSA", false, 1},
        failure_case{"orig_limit", search::fibre_orig, 1, true, false, zero, 1,
                     "Maximum number of iterations in find_orbit without TPSA", false, 1},
        failure_case{"da_limit", search::fibre_da, 1, true, false, zero, 1,
                     "Maximum number of iterations in find_orbit with TPSA", true, 1}),
    [](const ::testing::TestParamInfo<failure_case>& i) { return std::string(i.param.name); });

TEST(ClosedOrbit, DefaultStateWithoutCavityIsRefused) {
  fodo_test::fodo_ring r(kick);
  switches keep;
  const ss::internal_state saved = ss::default_k;
  ss::default_k = ss::default0;
  pc::aperture_flag = true;
  vec6 fix{};
  sf::find_orbit_layout_noda(r.ring(), fix, 1, nullptr, 1e-5);
  ss::default_k = saved;
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(pc::messagelost, " FIND_ORBIT_LAYOUT will crash : exiting");
  EXPECT_TRUE(pc::aperture_flag);
}

TEST(ClosedOrbit, NoCavityRadiationStateIsRefusedByTheFibreSearch) {
  fodo_test::fodo_ring r(kick);
  switches keep;
  vec6 fix{};
  run(search::fibre_current, r.ring(), fix, four_d() + ss::radiation0);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(pc::messagelost, " Cavity needed when radiation present ");
  EXPECT_EQ(fix, zero);
}

TEST(ClosedOrbitDeathTest, RadiationStopsThePositionSearch) {
  fodo_test::fodo_ring r(kick);
  vec6 fix{};
  const ss::internal_state k = four_d() + ss::radiation0;
  EXPECT_DEATH(sf::find_orbit_layout_noda(r.ring(), fix, 1, &k, 1e-5), "");
}

// The open line: the search says so and goes on over the line.
TEST(ClosedOrbit, OpenLineIsSearchedAfterTheWarning) {
  fodo_test::fodo_ring r(kick, false);
  switches keep;
  pc::aperture_flag = true;
  vec6 fix{};
  const ss::internal_state k = four_d();
  ::testing::internal::CaptureStdout();
  sf::find_orbit_layout_noda(r.ring(), fix, 1, &k, 1e-5);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" This line is not ring : FIND_ORBIT_LAYOUT_noda"), std::string::npos) << out;
  EXPECT_TRUE(pc::aperture_flag);
}

// Without a cavity frequency the longitudinal set-up must not divide by zero.
TEST(ClosedOrbit, LongitudinalCheckWithoutCavityFrequency) {
  fodo_test::fodo_ring r(kick);
  switches keep;
  sfn::check_longitudinal = true;
  vec6 fix{};
  pc::check_stable = true;
  run(search::fibre_current, r.ring(), fix, four_d());
  EXPECT_TRUE(pc::check_stable);
  EXPECT_TRUE(std::isfinite(fix[5]));
  EXPECT_NEAR(fix[0], analytic_x(), 1e-9);
}

}  // namespace

namespace {

// The first node of the ring is the front of its first fibre: starting there
// is starting at fibre 1. Without the total path no RF is needed and tot is 0.
TEST(ClosedOrbit, NodeStartAgreesWithFibreStart) {
  fodo_test::fodo_ring r(kick);
  switches keep;
  for (bool current : {true, false}) {
    sfn::mirso_fix = current;
    vec6 by_fibre{}, by_node{};
    double tot = -1;
    pc::check_stable = true;
    sfn::find_orbit_layout_noda(r.ring(), by_fibre, four_d(), 1e-7, 1, 1);
    sfn::find_orbit_layout_noda(r.ring(), by_node, four_d(), 1e-7, 1, std::nullopt, 1, &tot);
    ASSERT_TRUE(pc::check_stable) << pc::messagelost;
    EXPECT_EQ(tot, 0.0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(by_node[i], by_fibre[i], 1e-12) << i;
  }
  vec6 by_node{};
  sfn::find_orbit_layout_da(r.ring(), by_node, four_d(), 1, std::nullopt, 1);
  EXPECT_NEAR(by_node[0], analytic_x(), 1e-9);
}

// In kesp units the guess goes in and the orbit comes out converted; the
// switch is off only while the search runs.
TEST(ClosedOrbit, KespUnitsConvertTheGuessAndTheOrbit) {
  fodo_test::fodo_ring r(kick);
  switches keep;
  vec6 plain{};
  sfn::find_orbit_layout_noda(r.ring(), plain, four_d(), 1e-7, 1, 1);
  vec6 expected = plain;
  vm::convert_vok_to_kespar(expected, *r.ring().start->beta0, four_d().time);
  vm::use_kesp_units = true;
  vec6 kesp{};
  sfn::find_orbit_layout_noda(r.ring(), kesp, four_d(), 1e-7, 1, 1);
  EXPECT_TRUE(vm::use_kesp_units);
  ASSERT_TRUE(pc::check_stable) << pc::messagelost;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(kesp[i], expected[i], 1e-12) << i;
}

// --- the longitudinal retry with a real RF cavity ---------------------------------------------

// The RF ring at 2 MV without radiation: the cavity gives no energy at the
// two fixed points, phases 0 and pi, half a wavelength apart; flipping the
// voltage swaps which of them is stable.
constexpr double clight = 299792458.0;
const double ring_length = 2 * std::numbers::pi * fodo_test::rf_ring::rho;

// Energy the cavity (fibre 1) gives the ray x.
double cavity_gain(vok::layout& ring, vec6 x, const ss::internal_state& k) {
  const double before = x[4];
  vok::vok_spin::track_layout_flag_spint12r_x(x, k, ring.start, ring.start->next);
  return x[4] - before;
}

// z1 - z2 in units of the wavelength lambda, folded into [0, 1).
double cycles_apart(double z1, double z2, double lambda) {
  double d = std::fmod((z1 - z2) / lambda, 1.0);
  return d < 0 ? d + 1 : d;
}

struct retry_case {
  const char* name;
  bool total_path;
  double harmonic;  // given to the layout; 0: derived by the search
};

class LongitudinalRetry : public testing::TestWithParam<retry_case> {};

TEST_P(LongitudinalRetry, EndsOnTheStableFixedPointForEitherVoltage) {
  const retry_case c = GetParam();
  const double h = 100, freq = h * clight / ring_length;
  const ss::internal_state k = c.total_path ? ss::default_k + ss::totalpath0 : ss::default_k;
  std::array<vec6, 2> found{};
  std::array<bool, 2> stable_near_guess{};
  double beta0 = 1;
  for (int v = 0; v < 2; ++v) {
    fodo_test::rf_ring r(v == 0 ? 2.0 : -2.0, freq);
    switches keep;
    beta0 = *r.ring().start->beta0;
    r.ring().harmonic_number = c.harmonic;
    // without the check the search stays at the fixed point near the guess
    sfn::check_longitudinal = false;
    vec6 near{};
    pc::check_stable = true;
    sfn::find_orbit_layout_noda(r.ring(), near, k, 1e-7, 1, 1);
    ASSERT_TRUE(pc::check_stable) << pc::messagelost;
    stable_near_guess[v] = sfn::is_orbit_stable(near, 1e-7, k, r.ring().start);

    sfn::check_longitudinal = true;
    vec6 fix{};
    double tot = -1;
    testing::internal::CaptureStdout();
    sfn::find_orbit_layout_noda(r.ring(), fix, k, 1e-7, 1, 1, std::nullopt, &tot);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(pc::check_stable) << pc::messagelost;
    EXPECT_TRUE(sfn::is_orbit_stable(fix, 1e-7, k, r.ring().start));
    EXPECT_NEAR(cavity_gain(r.ring(), fix, k), 0.0, 1e-13);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(fix[i], 0.0, 1e-12) << i;
    EXPECT_NEAR(fix[4], 0.0, 1e-12);
    if (c.total_path) {
      // one turn is h wavelengths: the ring's length
      EXPECT_NEAR(tot, ring_length, 1e-9);
      EXPECT_NEAR(*r.ring().harmonic_number, h, 1e-9);
      if (c.harmonic == 0) {
        EXPECT_EQ(*r.ring().harmonic_number, freq * tot / clight);
      }
    } else {
      EXPECT_EQ(tot, 0.0);
    }
    if (stable_near_guess[v]) {
      EXPECT_NEAR(cycles_apart(fix[5], near[5], clight / freq), 0.0, 1e-7);
    }
    found[v] = fix;
  }
  // the guess lies at the stable point for one voltage only: for the other
  // the retry half a wavelength away found it
  EXPECT_NE(stable_near_guess[0], stable_near_guess[1]);
  const double lambda = clight / freq * (c.total_path ? 1.0 : beta0);
  const double apart = cycles_apart(found[0][5], found[1][5], lambda);
  EXPECT_NEAR(apart, 0.5, 1e-7) << found[0][5] << " " << found[1][5];
}

INSTANTIATE_TEST_SUITE_P(Paths, LongitudinalRetry,
                         testing::Values(retry_case{"PathDeviation", false, 0}, retry_case{"TotalPathGivenHarmonic", true, 100},
                                         retry_case{"TotalPathDerivedHarmonic", true, 0}),
                         [](const testing::TestParamInfo<retry_case>& i) { return std::string(i.param.name); });

}  // namespace
