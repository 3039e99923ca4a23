#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/beam/inflector_apertures.hpp"
#include "q-5/code/beam/materials.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "sim_utils/math/random_mod.hpp"

namespace {

using kesp::coord_struct;

// Inflector settings and the generator restored after each test.
class Inflector : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = {q5::inflector_width, q5::tilt, q5::us_scatter, q5::ds_scatter, q5::eloss};
    sim_utils::ran_default_state(nullptr, &rng_);
    sim_utils::ran_seed_put(31337);
    testing::internal::CaptureStdout();
    q5::initializematerials();
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    q5::inflector_width = saved_.w;
    q5::tilt = saved_.t;
    q5::us_scatter = saved_.us;
    q5::ds_scatter = saved_.ds;
    q5::eloss = saved_.el;
    sim_utils::ran_default_state(&rng_);
  }
  static coord_struct at(double x, double y) {
    coord_struct o;
    o.vec = {x, 0, y, 0, 0, 0};
    o.state = kesp::alive;
    return o;
  }

private:
  struct {
    double w, t;
    bool us, ds, el;
  } saved_{};
  sim_utils::random_state_struct rng_;
};

TEST_F(Inflector, ApertureShapes) {
  struct tc {
    const char* shape;
    double width, tilt, x, y;
    bool upstream, inside;
  };
  const std::vector<tc> cases = {
      {"k604", 0.02, 0, 0.009, 0, false, true},
      {"k604", 0.02, 0, 0.029, 0, false, false},  // on the ellipse is outside
      {"k604", 0.02, 0, 0.009, 0.0279, false, true},
      {"k604", 0.02, 0, 0.009, 0.0281, false, false},
      // Tilt 0.001 at the upstream end moves the centre to 0.009 - 0.0017.
      {"k604", 0.02, 0.001, -0.0126, 0, true, true},
      {"k604", 0.02, 0.001, -0.0126, 0, false, false},
      {"k317", 0.009, 0, 0.005, 0.026, false, false},  // cut corner: |y| <= 0.0228571434
      {"k317", 0.009, 0, 0.005, 0.0228, false, true},
      {"k317", 0.009, 0, 0.001, 0.027, false, true},
      {"k317", 0.009, 0, 0.0095, 0, false, false},
      {"k317", 0.009, 0, -0.0089, -0.0279, false, true},  // inner corners are not cut
      {"k317", 0.009, 0.001, 0.0075, 0, true, false},  // 0.0075 + 0.0017 is beyond 9 mm
      {"k317", 0.009, 0.001, 0.0075, 0, false, true},
      {"rect", 0.009, 0.001, 0.0089, -0.0279, true, true},  // no shift
      {"rect", 0.009, 0, 0.009, 0, false, false},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " x=" + std::to_string(c.x) + " y=" + std::to_string(c.y));
    q5::inflector_width = c.width;
    q5::tilt = c.tilt;
    const coord_struct o = at(c.x, c.y);
    const std::string s = c.shape;
    bool inside = !c.inside;  // every test must set the flag when it applies
    if (s == "k604") {
      inside = false;
      q5::k604inflectoraperture(o, c.y, inside, c.upstream, !c.upstream);
    } else if (s == "k317") {
      q5::k317inflectoraperture(o, c.y, inside, c.upstream, !c.upstream);
    } else {
      q5::rectangularinflectoraperture(c.x, c.y, inside);
    }
    EXPECT_EQ(inside, c.inside);
  }
  // K604 never clears the flag.
  q5::inflector_width = 0.02;
  q5::tilt = 0;
  bool inside = true;
  q5::k604inflectoraperture(at(0.05, 0), 0, inside, false, false);
  EXPECT_TRUE(inside);
}

TEST_F(Inflector, ArrayApertureMarksOnlyAliveMuonsOutside) {
  q5::inflector_width = 0.009f;
  q5::tilt = 0;
  std::vector<q5::muon_struct> beam(4);
  beam[0].coord = at(0.001, 0.0);   // inside every shape
  beam[1].coord = at(-0.0095, 0.0);  // outside every shape
  beam[2].coord = at(-0.0095, 0.0);
  beam[2].coord.state = kesp::lost_pos_x_aperture;  // already lost: left alone
  beam[3].coord = at(0.0, 0.03);

  struct tc {
    const char* kind;
    int count, n_lost;
  };
  for (const tc& c : std::vector<tc>{{"K317", 4, 2}, {"k604    ", 4, 2}, {"RECT", 4, 2}, {"Rect", 2, 1},
                                     {"rectangle", 4, 0}, {"K605", 4, 0}}) {
    SCOPED_TRACE(c.kind);
    std::vector<q5::muon_struct> m = beam;
    int n_lost = 5;
    q5::check_inflector_aperture(c.count, m, c.kind, n_lost);
    EXPECT_EQ(n_lost, 5 + c.n_lost);
    EXPECT_EQ(m[0].coord.state, kesp::alive);
    EXPECT_EQ(m[1].coord.state, c.n_lost > 0 ? kesp::lost : kesp::alive);
    EXPECT_EQ(m[2].coord.state, kesp::lost_pos_x_aperture);
    EXPECT_EQ(m[3].coord.state, c.n_lost > 1 ? kesp::lost : kesp::alive);
  }
}

TEST_F(Inflector, EndStackActsOnlyWhereItsSwitchesSayAndEachEndOnce) {
  struct tc {
    bool us_sw, ds_sw, eloss_sw, upstream, downstream;
    bool kicked, slowed;
  };
  const std::vector<tc> cases = {
      {false, false, true, true, true, false, false}, {true, false, false, false, true, false, false},
      {true, false, false, true, false, true, false}, {false, true, false, false, true, true, false},
      {true, true, true, true, false, true, true},
  };
  for (const tc& c : cases) {
    q5::us_scatter = c.us_sw;
    q5::ds_scatter = c.ds_sw;
    q5::eloss = c.eloss_sw;
    coord_struct o = at(0, 0);
    q5::inflector_scatter1(o, c.upstream, c.downstream);
    EXPECT_EQ(o.vec[1] != 0, c.kicked);
    EXPECT_EQ(o.vec[5] < 0, c.slowed);
  }

  // With both ends asked for, the array form passes each muon through twice.
  q5::us_scatter = q5::ds_scatter = true;
  q5::eloss = false;
  std::vector<q5::muon_struct> m(3);
  for (auto& mu : m) mu.coord = at(0, 0);
  bool eloss_flag = true;
  sim_utils::ran_seed_put(99);
  q5::inflector_scatter(2, m, true, true, eloss_flag);
  EXPECT_FALSE(eloss_flag);
  EXPECT_EQ(m[2].coord.vec, at(0, 0).vec);  // beyond the count
  sim_utils::ran_seed_put(99);
  std::vector<coord_struct> ref(2, at(0, 0));
  for (int pass = 0; pass < 2; ++pass)
    for (auto& r : ref) q5::inflector_scatter1(r, true, true);
  EXPECT_EQ(m[0].coord.vec, ref[0].vec);
  EXPECT_EQ(m[1].coord.vec, ref[1].vec);
}

TEST_F(Inflector, EndScatterKicksWithTheFourLayerWidthAndMovesNothing) {
  const int n = 100000;
  std::vector<q5::muon_struct> m(n);
  for (auto& mu : m) mu.coord = at(0.002, -0.001);
  q5::inflector_end_scatter(n, m);
  double spx = 0, spy = 0;
  for (const auto& mu : m) {
    ASSERT_EQ(mu.coord.vec[0], 0.002);
    ASSERT_EQ(mu.coord.vec[2], -0.001);
    ASSERT_EQ(mu.coord.vec[5], 0.0);
    spx += mu.coord.vec[1] * mu.coord.vec[1];
    spy += mu.coord.vec[3] * mu.coord.vec[3];
  }
  // 0.0043951 sqrt(sum (1 + 0.038 ln r_k)^2 r_k) over the four layers, by hand.
  EXPECT_NEAR(std::sqrt(spx / n), 1.2278854e-3, 1.2278854e-5);
  EXPECT_NEAR(std::sqrt(spy / n), 1.2278854e-3, 1.2278854e-5);
}

TEST_F(Inflector, PulseTimesFollowTheCumulativeProfile) {
  const int n = 100000;
  const double centre = 5e-8, width = 1e-7;
  int below_centre = 0, below_tenth = 0;
  for (int i = 0; i < n; ++i) {
    const double t = q5::bruxw(centre, width);
    ASSERT_GE(t, centre - 0.49 * width - 1e-20);
    ASSERT_LE(t, centre + 0.5 * width + 1e-20);
    // The result is centre + width ((i + f)/100 - 0.5) with i + f rising
    // with u, so P(t < centre + width (j/100 - 0.5)) = T(j).
    if (t < centre) ++below_centre;
    if (t < centre + width * (0.10 - 0.5)) ++below_tenth;
  }
  EXPECT_NEAR(static_cast<double>(below_centre) / n, 0.48782834, 0.005);
  EXPECT_NEAR(static_cast<double>(below_tenth) / n, 0.078118555, 0.003);
}

}  // namespace
