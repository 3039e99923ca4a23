#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/vok/optics/fodo_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/mad_like_constructors.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/optics/s_fitting_new.hpp"
#include "vok/tracking/s_frame.hpp"

namespace {

namespace sf = vok::s_fitting_new;
namespace ss = vok::s_status;
namespace ml = vok::mad_like;
namespace pc = vok::precision_constants;
namespace fb = vok::s_fibre_bundle;
using vec = std::array<double, 6>;

// A ring of drifts around one zero-voltage RF cavity (fibre 3 of 5) for a
// 3 GeV electron: the path of a slanted ray grows through every fibre.
struct cavity_ring : fodo_test::electron_ring {
  explicit cavity_ring(bool with_cavity) {
    add(ml::drft("D1", 1.0));
    add(ml::drft("D2", 1.5));
    add(with_cavity ? ml::rfcavityl("C", 0.5, 0.0, 0.0, std::nullopt, 1e8) : ml::drft("C", 0.5));
    add(ml::drft("D3", 2.0));
    add(ml::drft("D4", 0.25));
    close();
  }
};

const ss::internal_state walk_state = ss::default_k + ss::nocavity0;
constexpr vec slanted{0, 1e-3, 0, -2e-3, 0, 0};

double turn_path(vok::layout& ring) {
  vec x = slanted;
  vok::vok_spin::track_layout_flag_spint12r_x(x, walk_state, ring.start);
  return x[5];
}

vok::fibre& fibre_at(vok::layout& ring, int position) {
  vok::fibre* f = ring.start;
  for (int i = 1; i < position; ++i) f = f->next;
  return *f;
}

// Path deviation of the slanted ray from the entrance of fibre i to that of j.
double stretch_path(vok::layout& ring, int i, int j) {
  vec x = slanted;
  vok::vok_spin::track_layout_flag_spint12r_x(x, walk_state, &fibre_at(ring, i), &fibre_at(ring, j));
  return x[5];
}

vok::patch& patch_at(vok::layout& ring, int position) {
  vok::fibre* f = ring.start;
  for (int i = 1; i < position; ++i) f = f->next;
  return *f->patch;
}

struct TimePatches : loss_test::LossFlag {};

TEST_F(TimePatches, WithoutCavitiesOnlyTheLastFibreCarriesTheTurnPath) {
  cavity_ring r(false);
  vok::layout& ring = r.ring();
  const double z = turn_path(ring);
  ASSERT_GT(z, 0.0);
  int ne = -1, nx = -1;
  sf::detail::time_patches_about(ring, walk_state, slanted, 1e40, false, ne, nx);
  EXPECT_EQ(ne, 0);
  EXPECT_EQ(nx, 1);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(patch_at(ring, i).b_l.value_or(0), 0.0);
  EXPECT_EQ(patch_at(ring, 5).time.value_or(-1), 2);
  EXPECT_NEAR(patch_at(ring, 5).b_l.value_or(0), z, 1e-15);
  EXPECT_NEAR(patch_at(ring, 5).b_t.value_or(0), z / *ring.end->beta0, 1e-15);
}

TEST_F(TimePatches, SmallLimitSplitsTheTurnPathOverEveryFibre) {
  cavity_ring r(false);
  vok::layout& ring = r.ring();
  const double z = turn_path(ring);
  int ne = 0, nx = 0;
  sf::detail::time_patches_about(ring, walk_state, slanted, 1e-30, false, ne, nx);
  EXPECT_EQ(nx, 6);  // each of the five, then the remaining zero on the last
  double sum = 0;
  for (int i = 1; i <= 5; ++i) {
    EXPECT_GT(patch_at(ring, i).b_l.value_or(0), 0.0);
    sum += patch_at(ring, i).b_l.value_or(0);
  }
  EXPECT_NEAR(sum, z, 1e-15);
  // the patched ring gives the ray the reference path
  EXPECT_NEAR(turn_path(ring), 0.0, 1e-15);
}

TEST_F(TimePatches, CavityOnlyWithoutCavityWritesNothing) {
  cavity_ring r(false);
  vok::layout& ring = r.ring();
  int ne = -1, nx = -1;
  sf::detail::time_patches_about(ring, walk_state, slanted, 1e40, true, ne, nx);
  EXPECT_EQ(ne, 0);
  EXPECT_EQ(nx, 0);
  for (int i = 1; i <= 5; ++i) {
    const vok::patch& p = patch_at(ring, i);
    EXPECT_EQ(p.time.value_or(0), 0);
    EXPECT_EQ(p.a_l.value_or(0), 0.0);
    EXPECT_EQ(p.b_l.value_or(0), 0.0);
  }
}

TEST_F(TimePatches, CavityOnlyPutsThePathBeforeAndAfterTheCavity) {
  cavity_ring r(true);
  vok::layout& ring = r.ring();
  const double before = stretch_path(ring, 1, 3);
  const double cavity = stretch_path(ring, 3, 4);
  const double after = turn_path(ring) - before - cavity;
  ASSERT_GT(before, 0.0);
  ASSERT_GT(after, 0.0);
  int ne = 0, nx = 0;
  sf::detail::time_patches_about(ring, walk_state, slanted, 1e40, true, ne, nx);
  EXPECT_EQ(ne, 1);
  EXPECT_EQ(nx, 1);
  EXPECT_EQ(patch_at(ring, 2).time.value_or(0), 2);
  EXPECT_NEAR(patch_at(ring, 2).b_l.value_or(0), before, 1e-15);
  EXPECT_EQ(patch_at(ring, 3).a_l.value_or(0), 0.0);  // the cavity's own patch untouched
  EXPECT_EQ(patch_at(ring, 4).time.value_or(0), 1);
  EXPECT_NEAR(patch_at(ring, 4).a_l.value_or(0), after, 1e-15);
  // between cavities the ray now keeps the reference path; the cavity's own stays
  EXPECT_NEAR(turn_path(ring), cavity, 1e-15);
}

TEST_F(TimePatches, ResetRingWithoutCavitiesGetsOneExitPatch) {
  cavity_ring r(false);
  vok::layout& ring = r.ring();
  patch_at(ring, 2).b_l = 1.0;  // stale, cleared by the reset
  int ne = -1, nx = -1;
  sf::find_time_patch(ring, ss::default_k, std::nullopt, false, true, &ne, &nx);
  EXPECT_EQ(ne, 0);
  EXPECT_EQ(nx, 1);
  EXPECT_EQ(patch_at(ring, 2).b_l.value_or(0), 0.0);
  EXPECT_EQ(patch_at(ring, 5).time.value_or(0), 2);
  EXPECT_NEAR(patch_at(ring, 5).b_l.value_or(1), 0.0, 1e-12);  // the closed orbit is the reference
}

struct magnet_energy {
  double energy, p0c, k;
};

magnet_energy energy_of(vok::fibre& f) {
  vok::work w;
  vok::s_family::work_fibre(w, f);
  return {w.energy, w.p0c, f.mag->bn.size() > 0 && f.mag->bn.ubound() >= 2 ? f.mag->bn(2) : 0.0};
}

TEST_F(TimePatches, RetaperFollowsTheParticleAndUntaperGoesBack) {
  fodo_test::fodo_ring r;
  vok::layout& ring = r.ring();
  std::vector<magnet_energy> before;
  vok::fibre* f = ring.start;
  for (int i = 0; i < *ring.n; ++i, f = f->next) before.push_back(energy_of(*f));
  const double delta = 1e-3;
  f = ring.start;
  for (int i = 0; i < *ring.n; ++i, f = f->next) sf::retaper_fibre(*f, delta);
  f = ring.start;
  for (int i = 0; i < *ring.n; ++i, f = f->next) {
    const magnet_energy now = energy_of(*f);
    // the magnet keeps its reference energy; its fields scale with the
    // momentum of the particle of energy E + delta p0c (drifts untouched)
    const bool drift = f->mag->kind == 31;
    const double e = before[i].energy + delta * before[i].p0c;
    const double m = std::sqrt(before[i].energy * before[i].energy - before[i].p0c * before[i].p0c);
    const double scale = drift ? 1.0 : std::sqrt(e * e - m * m) / before[i].p0c;
    EXPECT_NEAR(now.energy, before[i].energy, 1e-12 * before[i].energy) << i;
    EXPECT_NEAR(now.k, before[i].k * scale, 1e-12 * std::abs(before[i].k)) << i;
    if (!drift) {
      EXPECT_NE(before[i].k, 0.0);
      EXPECT_NEAR(f->mag->taper_energy, e, 1e-12 * e);
    }
  }
  sf::untaper(*ring.start);
  f = ring.start;
  for (int i = 0; i < *ring.n; ++i, f = f->next) {
    const magnet_energy now = energy_of(*f);
    EXPECT_NEAR(now.energy, before[i].energy, 1e-12 * before[i].energy) << i;
    EXPECT_NEAR(now.p0c, before[i].p0c, 1e-12 * before[i].p0c) << i;
    EXPECT_NEAR(now.k, before[i].k, 1e-12 * std::abs(before[i].k)) << i;
  }
}

// Without a cavity the energy deviation and path of a turn do not close:
// the six-dimensional Newton step has a singular matrix.
TEST_F(TimePatches, TaperingWithoutCavityFailsAndRestoresTheSwitches) {
  fodo_test::fodo_ring r;
  vok::fibre& f1 = *r.ring().start;
  const bool aperture = pc::aperture_flag;
  const double radfac = ss::radfac;
  vec fix{1e-4, 0, 0, 0, 0, 0};
  sf::find_orbit_tapering(fix, 1e-7, ss::default_k, f1);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(pc::messagelost, " Inversion failed in FIND_ORBIT_LAYOUT_noda");
  EXPECT_EQ(pc::aperture_flag, aperture);

  pc::check_stable = true;
  ss::radfac = 0.25;
  const vec guess{2e-4, 0, 0, 0, 0, 0};
  fix = guess;
  testing::internal::CaptureStdout();
  sf::taper(f1, fix, 3, ss::default_k, 1e-7, "nofile_anyway");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("iteration"), std::string::npos);
  EXPECT_NE(out.find("tapering failed"), std::string::npos);
  EXPECT_EQ(out.find("succesful"), std::string::npos);
  EXPECT_EQ(ss::radfac, 1.0);
  EXPECT_EQ(fix, guess);
  EXPECT_EQ(pc::aperture_flag, aperture);
  ss::radfac = radfac;
}

// --- a successful taper ---------------------------------------------------------------------

// 3 GeV electrons on the RF ring with 2 MV at 500 MHz. A bend of angle theta
// radiates C_gamma E^4 theta / (2 pi rho), C_gamma = 4 pi r_e / (3 (m c^2)^3);
// tapered magnets follow the local energy, so E is the particle's at the bend.
struct radiating_ring : fodo_test::rf_ring {
  static constexpr double volt = 2.0, freq = 5e8;
  radiating_ring() : rf_ring(volt, freq) {}
};

constexpr double e0 = 3.0;                                   // GeV
constexpr double r_e = 2.8179403262e-15, mc2 = 0.51099895e-3;  // m, GeV
const double c_gamma = 4 * std::numbers::pi * r_e / (3 * mc2 * mc2 * mc2);
const double p0c = std::sqrt(e0 * e0 - mc2 * mc2);

// Energy radiated in one bend by a particle of energy deviation delta, in
// units of p0c (radfac scales the radiation).
double bend_loss(double delta, double radfac) {
  const double e = e0 + delta * p0c;
  return radfac * c_gamma * e * e * e * e * radiating_ring::theta() / (2 * std::numbers::pi * radiating_ring::rho) /
         p0c;
}

const ss::internal_state radiating = ss::default_k + ss::radiation0;

struct Taper : loss_test::LossFlag {
  double radfac = ss::radfac;
  void TearDown() override {
    ss::radfac = radfac;
    loss_test::LossFlag::TearDown();
  }
};

// One turn of the tapered closed orbit fix from the ring's start (the magnets
// as the taper left them): it closes, each bend takes radfac times the
// radiated energy, and the cavity gives the sum back, so V sin(phi_s) = U0
// with phi_s = 2 pi f z / c (zero lag).
void expect_energy_balance(vok::layout& ring, const vec& fix, double radfac) {
  vec x = fix;
  double gain = 0, u0 = 0;
  vok::fibre* f = ring.start;
  for (int i = 0; i < *ring.n; ++i, f = f->next) {
    const double before = x[4];
    vok::vok_spin::track_layout_flag_spint12r_x(x, radiating, f, f->next);
    if (f->mag->name == "C") gain = x[4] - before;
    if (f->mag->name == "B") {
      const double loss = bend_loss(before, radfac);
      EXPECT_NEAR(before - x[4], loss, 1e-4 * loss) << "fibre " << i + 1;
      u0 += loss;
    }
  }
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], fix[i], 1e-10) << i;
  EXPECT_NEAR(gain, u0, 1e-4 * u0);
  const double phi_s = 2 * std::numbers::pi * radiating_ring::freq * fix[5] / 299792458.0;
  EXPECT_NEAR(std::abs(std::sin(phi_s)), u0 * p0c / (radiating_ring::volt * 1e-3), 1e-3 * u0 * p0c / 2e-3);
}

class TaperRadfac : public Taper, public testing::WithParamInterface<double> {};

// The steps of a taper: the orbit search at radfac 1/3, 2/3 and 1.
TEST_P(TaperRadfac, OrbitLosesTheRadiatedEnergyAndTheCavityGivesItBack) {
  radiating_ring r;
  ss::radfac = GetParam();
  vec fix{};
  sf::find_orbit_tapering(fix, 1e-7, radiating, *r.ring().start);
  ASSERT_TRUE(pc::check_stable) << pc::messagelost;
  expect_energy_balance(r.ring(), fix, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Steps, TaperRadfac, testing::Values(1.0 / 3.0, 2.0 / 3.0, 1.0));

// Three steps (radfac 1/3, 2/3, 1) end on the orbit of full radiation; the
// file holds it at the start, then s and the orbit after every fibre.
TEST_F(Taper, ThreeStepsEndOnTheFullyRadiatingOrbitAndWriteIt) {
  radiating_ring r;
  vok::fibre& f1 = *r.ring().start;
  const std::string file = test_support::temp_path("tapered_orbit.txt");
  vec fix{};
  testing::internal::CaptureStdout();
  sf::taper(f1, fix, 3, radiating, 1e-7, file);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(pc::check_stable) << pc::messagelost;
  EXPECT_EQ(ss::radfac, 1.0);
  std::size_t at = 0;
  for (int i = 1; i <= 3; ++i) {
    at = out.find(" iteration " + std::string(11, ' ') + std::to_string(i), at);
    EXPECT_NE(at, std::string::npos) << i;
  }
  EXPECT_EQ(out.find(" iteration " + std::string(11, ' ') + "4"), std::string::npos);
  EXPECT_NE(out.find("tapering apparently succesful "), std::string::npos);
  EXPECT_NE(out.find(" printing tapered closed orbit on file "), std::string::npos);

  // a closed orbit of full radiation
  expect_energy_balance(r.ring(), fix, 1.0);

  std::ifstream in(file);
  std::vector<std::vector<double>> rows;
  for (std::string l; std::getline(in, l);) {
    std::istringstream ls(l);
    std::vector<double> v;
    for (double d; ls >> d;) v.push_back(d);
    rows.push_back(v);
  }
  const int n = *r.ring().n;
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n + 1));
  ASSERT_EQ(rows[0].size(), 6u);
  // five significant digits (fix went round once more after the first record)
  const auto near5 = [](double a, double b) { return std::abs(a - b) <= 6e-5 * std::abs(b) + 1e-12; };
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(near5(rows[0][i], fix[i])) << i << " " << rows[0][i] << " " << fix[i];
  // record k: s at the entrance of fibre k + 1 and the orbit there
  double s = 0;
  const vok::fibre* f = &f1;
  for (int k = 1; k <= n; ++k, f = f->next) {
    ASSERT_EQ(rows[k].size(), 7u);
    if (f->mag->name == "B") s += radiating_ring::rho * radiating_ring::theta();
    if (k < n) {
      EXPECT_NEAR(rows[k][0], s, 1e-4 * s + 1e-12) << k;
    }
  }
  EXPECT_EQ(rows[n][0], 0.0);  // back at the ring's start
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(near5(rows[n][i + 1], fix[i])) << i;
  std::filesystem::remove(file);
}

}  // namespace
