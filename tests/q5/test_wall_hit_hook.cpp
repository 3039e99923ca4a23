#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/wall3d.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/beam/materials.hpp"
#include "q-5/code/ring/wall_hit_hook.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/math/random_mod.hpp"

using namespace kesp;

namespace {

constexpr double p0 = 3094349568.0;  // eV, the experiment's reference momentum
constexpr double m_mu = 105658368.0;  // eV
constexpr double chamber_r = 0.05;
constexpr double plate = 0.0005;  // m

wall3d_section_struct circle(double r, double s) {
  wall3d_section_struct sec;
  sec.s = s;
  sec.n_vertex_input = 1;
  sec.v.allocated = true;
  wall3d_vertex_struct v;
  v.radius_x = r;  // a circle about the axis
  sec.v.v.push_back(v);
  bool err = true;
  wall3d_section_initializer(sec, err);
  EXPECT_FALSE(err);
  return sec;
}

// A quadrupole with a round chamber of its own and passable walls, with
// materials filled (quietly) and the generator seeded; restored after.
class WallHitHook : public ::testing::Test {
protected:
  void SetUp() override {
    sim_utils::ran_default_state(nullptr, &saved_);
    sim_utils::ran_seed_put(4711);
    testing::internal::CaptureStdout();
    q5::initializematerials();
    testing::internal::GetCapturedStdout();
    ele.name = "QUAD1";
    ele.key = pipe_k;
    ele.value[l] = 1;
    ele.s_start = 10;
    ele.s = 11;
    ele.aperture_at = wall_transition;
    auto* walls = new wall3d_list(1);
    walls->front().thickness = plate;
    walls->front().section.allocated = true;
    walls->front().section.v = {circle(chamber_r, 0), circle(chamber_r, 1)};
    ele.wall3d.reset(walls);
  }
  void TearDown() override {
    if (ele.wall3d) unlink_wall3d(ele.wall3d);
    sim_utils::ran_default_state(&saved_);
  }

  static coord_struct at_wall(double x, double px, double y, double py, int species = sim_utils::antimuon) {
    coord_struct o;
    o.vec = {x, px, y, py, 0.001, 0.05};
    o.s = 10.4;
    o.species = species;
    o.state = lost;
    return o;
  }

  ele_struct ele;

private:
  sim_utils::random_state_struct saved_;
};

// Highland's angle for the reference muon through `len` metres of material.
double highland(double len, double x0_cm) {
  const double beta = p0 / std::sqrt(p0 * p0 + m_mu * m_mu);
  const double r = 100 * len / x0_cm;
  return 13.6e6 / (beta * p0) * std::sqrt(r) * (1 + 0.038 * std::log(r));
}

}  // namespace

TEST_F(WallHitHook, PlateKickIsHighlandAngleAtSlantedThickness) {
  // On the plate at +x, moving outwards: the radial wall normal meets the
  // direction (px, py, 1) at cos a = px / |v|.
  const double px = 0.02, py = 0.01;
  const double slant = plate * std::sqrt(1 + px * px + py * py) / px;
  const double theta0 = highland(slant, q5::al.radiation_length);

  const int n = 20000;
  double sx = 0, sy = 0;
  for (int i = 0; i < n; ++i) {
    coord_struct o = at_wall(chamber_r, px, 0.0, py);
    const coord_struct before = o;
    q5::wall_hit_handler_custom(o, ele, 0.4);
    ASSERT_EQ(o.state, alive);
    ASSERT_EQ(o.vec[0], before.vec[0]);
    ASSERT_EQ(o.vec[2], before.vec[2]);
    ASSERT_EQ(o.vec[4], before.vec[4]);
    ASSERT_EQ(o.vec[5], before.vec[5]);
    sx += (o.vec[1] - px) * (o.vec[1] - px);
    sy += (o.vec[3] - py) * (o.vec[3] - py);
  }
  // pz = 0.05 would shrink the angle by 5%: the kick is the reference muon's.
  EXPECT_NEAR(std::sqrt(sx / n) / theta0, 1, 0.02);
  EXPECT_NEAR(std::sqrt(sy / n) / theta0, 1, 0.02);
}

TEST_F(WallHitHook, PassesOrStaysLostUnkicked) {
  struct hit_case {
    const char* what;
    coord_struct orb;
    const char* name;
    int aperture_at;
    bool drop_wall;
    int state;
  };
  const hit_case cases[] = {
      {"muon between the plates", at_wall(0.03, 0.02, 0.03, 0.01), "QUAD1", wall_transition, false, alive},
      {"muon between the plates, negative side", at_wall(-0.03, 0.02, -0.03, 0.01), "QUAD1", wall_transition, false,
       alive},
      {"positron on a plate", at_wall(chamber_r, 0.02, 0.0, 0.01, sim_utils::positron), "QUAD1", wall_transition,
       false, alive},
      {"not a quadrupole", at_wall(chamber_r, 0.02, 0.0, 0.01), "DRIFT_A", wall_transition, false, lost},
      {"continuous aperture", at_wall(chamber_r, 0.02, 0.0, 0.01), "QUAD1", continuous, false, lost},
      {"no wall", at_wall(chamber_r, 0.02, 0.0, 0.01), "QUAD1", wall_transition, true, lost},
      {"moving along the plate", at_wall(chamber_r, 0.0, 0.0, 0.0), "QUAD1", wall_transition, false, lost},
  };
  for (const hit_case& c : cases) {
    SCOPED_TRACE(c.what);
    ele.name = c.name;
    ele.aperture_at = c.aperture_at;
    if (c.drop_wall) unlink_wall3d(ele.wall3d);
    coord_struct o = c.orb;
    q5::wall_hit_handler_custom(o, ele, 0.4);
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.vec, c.orb.vec);
  }
}

TEST_F(WallHitHook, InstalledInHookRecord) {
  kesp_hooks_struct hooks;
  q5::install_wall_hit_hook(hooks);
  coord_struct o = at_wall(0.03, 0.02, 0.03, 0.01);
  hooks.wall_hit_handler_custom(o, ele, 0.4);
  EXPECT_EQ(o.state, alive);
  EXPECT_EQ(hooks.track1_custom, kesp_hooks_struct{}.track1_custom);
}
