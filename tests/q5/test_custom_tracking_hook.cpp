#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/beam/materials.hpp"
#include "q-5/code/ring/custom_tracking_hook.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/math/random_mod.hpp"

namespace fs = std::filesystem;
using namespace kesp;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Result directory and working directory in a fresh temp directory, settings
// and the hook's run state restored after.
class CustomTrackingHook : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("q5_custom_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    cwd_ = fs::current_path();
    fs::current_path(dir_);
    saved_ = {q5::directory, q5::inflector_width, q5::tilt, q5::us_scatter, q5::ds_scatter,
              q5::eloss, q5::fiberscatter, q5::fiberenergyloss};
    q5::directory = dir_.string();
    q5::inflector_width = 0.009f;
    q5::tilt = 0;
    q5::us_scatter = q5::ds_scatter = q5::eloss = q5::fiberscatter = q5::fiberenergyloss = false;
    q5::custom_tracking_state = {};
    sim_utils::ran_default_state(nullptr, &ran_);
    sim_utils::ran_seed_put(99);
    testing::internal::CaptureStdout();
    q5::initializematerials();
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    record_io::close_unit(q5::custom_tracking_state.lun_upstream);
    record_io::close_unit(q5::custom_tracking_state.lun_downstream);
    record_io::close_unit(q5::fiber_diag_unit);
    q5::custom_tracking_state = {};
    q5::directory = saved_.directory;
    q5::inflector_width = saved_.width;
    q5::tilt = saved_.tilt;
    q5::us_scatter = saved_.us;
    q5::ds_scatter = saved_.ds;
    q5::eloss = saved_.eloss;
    q5::fiberscatter = saved_.fs;
    q5::fiberenergyloss = saved_.fe;
    sim_utils::ran_default_state(&ran_);
    fs::current_path(cwd_);
    fs::remove_all(dir_);
  }

  // Tracks through a zero-length element at s = 7 m.
  static coord_struct track(const char* name, const coord_struct& start, bool* err = nullptr) {
    ele_struct ele;
    ele.name = name;
    ele.s_start = 7;
    ele.s = 7;
    lat_param_struct param;
    coord_struct end;
    bool err_flag = true, finished = false;
    q5::track1_custom(start, ele, param, end, err_flag, finished, nullptr);
    EXPECT_FALSE(finished);
    if (err) *err = err_flag;
    return end;
  }

  static coord_struct particle(double x, double y, int species = sim_utils::antimuon) {
    coord_struct o;
    o.vec = {x, 0.001, y, -0.002, 0.25, 0.0005};
    o.s = 6.5;
    o.t = 1.5e-7;
    o.species = species;
    o.state = alive;
    o.ix_branch = 42;  // parent muon of a decay positron
    return o;
  }

  fs::path file(const char* name) const { return dir_ / name; }

private:
  struct saved_settings {
    std::string directory;
    double width, tilt;
    bool us, ds, eloss, fs, fe;
  } saved_;
  fs::path dir_, cwd_;
  sim_utils::random_state_struct ran_;
};

// Start coordinates of particle(x, y) in ES(18.8): t, s, x, px, y, py, z, pz.
const char* const t_s = "    1.50000000E-07    6.50000000E+00";
const char* const slopes_z = "    1.00000000E-03";
const char* const py_z_pz = "   -2.00000000E-03    2.50000000E-01    5.00000000E-04";

}  // namespace

TEST(WhichFiber, HarpPlanesAndGaps) {
  struct fiber_case {
    int harp;
    double x, y;
    int fiber;
    double c;  // distance from the fibre centre
  };
  const double r = 0.00025f;
  const fiber_case cases[] = {
      {2, 0, 0.0131, 5, 0.0131 - double(0.013f)}, {2, 0, 0.0065, 0, 0},  {1, -0.039, 0, 1, -0.039 - double(-0.039f)},
      {3, 0.0262, 0.5, 6, 0.0262 - double(0.026f)}, {4, 0.5, 0.0392, 7, 0.0392 - double(0.039f)},
      {3, 0.5, 0.0131, 0, 0},                       {1, 0.00026, 0, 0, 0},  {2, 0, -0.00024, 4, -0.00024},
  };
  for (const fiber_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "harp " << c.harp << " x " << c.x << " y " << c.y);
    coord_struct o;
    o.vec = {c.x, 0, c.y, 0, 0, 0};
    int fiber = -1;
    double thickness = -1;
    q5::which_fiber(c.harp, o, fiber, thickness);
    EXPECT_EQ(fiber, c.fiber);
    if (c.fiber == 0) {
      EXPECT_EQ(thickness, -1);
    } else {
      EXPECT_NEAR(thickness, 2 * std::sqrt(r * r - c.c * c.c), 1e-15);
    }
  }
  coord_struct o;
  o.vec = {0, 0, 0.0131, 0, 0, 0};
  int fiber = 0;
  double thickness = 0;
  q5::which_fiber(2, o, fiber, thickness);
  EXPECT_NEAR(thickness, 4.5826e-4, 1e-8);  // 2 sqrt(6.25e-8 - 1e-8)
}

TEST_F(CustomTrackingHook, FirstCallOpensInflectorFilesAndLogs) {
  fs::path log = file("log.dat");
  std::ofstream(log) << "earlier line\n";
  bool err = true;
  const coord_struct start = particle(0.001, 0.002);
  const coord_struct end = track("MARK_INFLECTOR_US", start, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(end.state, alive);
  EXPECT_EQ(end.s, 7);
  track("MARK_INFLECTOR_DS", particle(0.001, 0.002));
  track("MARK_INFLECTOR_DS", particle(0.001, 0.002));
  record_io::flush_unit(q5::custom_tracking_state.lun_upstream);
  record_io::flush_unit(q5::custom_tracking_state.lun_downstream);

  EXPECT_EQ(slurp(log),
            "earlier line\nTRACK1_CUSTOM: Scattering in inflector ends\n energy_loss =  F\n MARK_INFLECTOR_U\n");
  const std::string heads = "           x          xp           y          yp           z          zp\n";
  const std::string zeros = "  0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00\n";
  EXPECT_EQ(slurp(file("UpstreamInflectorScattering.dat")),
            "Change in coordinate vector due to upstream inflector scattering\n" + heads + zeros);
  EXPECT_EQ(slurp(file("DownstreamInflectorScattering.dat")),
            "Change in coordinate vector due to downstream inflector scattering\n" + heads + zeros + zeros);
}

TEST_F(CustomTrackingHook, InflectorApertureShapeByWidth) {
  struct aperture_case {
    double width, x;
    bool lost;
  };
  const aperture_case cases[] = {
      {0.00901f, -0.008, false},  // closed-end shape at the limit
      {0.00901f, 0.015, true},
      {0.0095f, -0.008, true},    // elliptical shape centred 9 mm out
      {0.0095f, 0.015, false},
  };
  for (const aperture_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " x " << c.x);
    q5::inflector_width = c.width;
    for (const char* end_name : {"MARK_INFLECTOR_US", "MARK_INFLECTOR_DS"}) {
      const coord_struct start = particle(c.x, 0);
      const coord_struct end = track(end_name, start);
      EXPECT_EQ(end.state, c.lost ? lost : alive) << end_name;
      EXPECT_EQ(end.vec, start.vec) << end_name;
    }
  }
  // Only the upstream end is shifted by the tilt (1.7 m arm).
  q5::inflector_width = 0.00901f;
  q5::tilt = 0.01;
  EXPECT_EQ(track("MARK_INFLECTOR_US", particle(-0.008, 0)).state, lost);
  EXPECT_EQ(track("MARK_INFLECTOR_DS", particle(-0.008, 0)).state, alive);
}

TEST_F(CustomTrackingHook, InflectorEndScattersOnlyWithItsSwitch) {
  q5::us_scatter = true;
  const coord_struct start = particle(0.001, 0.002);
  const coord_struct us = track("MARK_INFLECTOR_US", start);
  EXPECT_NE(us.vec[1], start.vec[1]);
  EXPECT_NE(us.vec[3], start.vec[3]);
  EXPECT_EQ(us.vec[5], start.vec[5]);  // no energy loss with eloss off
  EXPECT_EQ(track("MARK_INFLECTOR_DS", start).vec, start.vec);
}

TEST_F(CustomTrackingHook, CryostatWindow) {
  const coord_struct start = particle(0.001, 0.002);
  const coord_struct off = track("MARK_CRYO_US", start);
  EXPECT_EQ(off, start);  // switch off: a muon passes as an unknown marker
  q5::us_scatter = true;
  const coord_struct on = track("MARK_CRYO_US", start);
  EXPECT_NE(on.vec[1], start.vec[1]);
  EXPECT_EQ(on.vec[5], start.vec[5]);
  EXPECT_EQ(on.s, 7);
}

TEST_F(CustomTrackingHook, HarpHitsWritten) {
  q5::custom_tracking_state.first_call = false;  // keep the inflector files out of the way
  const coord_struct hit = particle(0.5, 0.0131);
  EXPECT_EQ(track("FIBER2_A", hit), hit);  // no material switched on: unchanged, s kept
  const coord_struct miss = particle(0.5, 0.0065);
  EXPECT_EQ(track("FIBER2_A", miss), miss);

  const std::string harp_head =
      "  harp  t           s           x           px          y           py          z           pz        \n";
  EXPECT_EQ(slurp(file("harp_plane_hits.dat")),
            harp_head + "    2" + t_s + "    5.00000000E-01" + slopes_z + "    1.31000000E-02" + py_z_pz + "\n" +
                "    2" + t_s + "    5.00000000E-01" + slopes_z + "    6.50000000E-03" + py_z_pz + "\n");
  const double c = 0.0131 - double(0.013f), r = 0.00025f;
  char thick[32];
  std::snprintf(thick, sizeof thick, "%18.8E", 2 * std::sqrt(r * r - c * c));
  EXPECT_EQ(std::string(thick), "    4.58257830E-04");
  EXPECT_EQ(slurp(file("fiber_hits.dat")),
            "  harp  fiber  t           s           x           px          y           py          z           pz "
            "         thickness \n"
            "    2     5" +
                std::string(t_s) + "    5.00000000E-01" + slopes_z + "    1.31000000E-02" + py_z_pz + thick + "\n");
}

TEST_F(CustomTrackingHook, FiberMaterialChangesEndAndLogsDiagnostic) {
  q5::custom_tracking_state.first_call = false;
  q5::fiberscatter = true;
  const coord_struct start = particle(0.013, 0.5);
  const coord_struct end = track("FIBER3", start);
  EXPECT_NE(end.vec[1], start.vec[1]);
  EXPECT_EQ(end.s, start.s);
  record_io::flush_unit(q5::fiber_diag_unit);
  const std::string diag = slurp("fort.111");
  ASSERT_EQ(diag.size(), 7 * 12 + 1u);
  EXPECT_EQ(diag.substr(0, 12), "  5.0000E-04");  // the chord through the centre
}

TEST_F(CustomTrackingHook, CalorimeterStopsPositronsInItsFace) {
  q5::custom_tracking_state.first_call = false;
  EXPECT_EQ(track("CALO24", particle(-0.2, 0)), particle(-0.2, 0));  // a muon passes
  EXPECT_FALSE(fs::exists(file("calo_hits.dat")));

  const coord_struct outside = track("CALO24", particle(-0.05, 0, sim_utils::positron));
  EXPECT_EQ(outside.state, alive);
  EXPECT_EQ(outside.s, 7);
  EXPECT_FALSE(fs::exists(file("calo_hits.dat")));

  const coord_struct stopped = track("CALO24", particle(-0.2, 0, sim_utils::positron));
  EXPECT_EQ(stopped.state, lost);
  EXPECT_EQ(stopped.s, 7);
  EXPECT_EQ(track("CALO1", particle(-0.1, 0.07, sim_utils::positron)).state, lost);
  EXPECT_EQ(track("CALO1", particle(-0.1, 0.076, sim_utils::positron)).state, alive);

  const std::string tail = "  1.0000E-03  0.0000E+00 -2.0000E-03  2.5000E-01  5.0000E-04\n";
  EXPECT_EQ(slurp(file("calo_hits.dat")),
            "  muon_num calo  t           s           x           px          y           py          z           "
            "pz        \n"
            "        42   24  1.5000E-07  6.5000E+00 -2.0000E-01" + tail +
                "        42    1  1.5000E-07  6.5000E+00 -1.0000E-01  1.0000E-03  7.0000E-02 -2.0000E-03  2.5000E-01  "
                "5.0000E-04\n");
}

TEST_F(CustomTrackingHook, InstalledInHookRecord) {
  kesp_hooks_struct hooks;
  q5::install_custom_tracking_hook(hooks);
  EXPECT_EQ(hooks.track1_custom, &q5::track1_custom);
  EXPECT_EQ(hooks.wall_hit_handler_custom, kesp_hooks_struct{}.wall_hit_handler_custom);
}

using CustomTrackingHookDeath = CustomTrackingHook;

TEST_F(CustomTrackingHookDeath, ExistingHitFileOrBadDetectorNumberStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  q5::custom_tracking_state.first_call = false;
  std::ofstream(file("harp_plane_hits.dat")) << "old run\n";
  EXPECT_EXIT(track("FIBER1", particle(0, 0)), testing::ExitedWithCode(EXIT_FAILURE), "");
  fs::remove(file("harp_plane_hits.dat"));
  EXPECT_EXIT(track("FIBERX", particle(0, 0)), testing::ExitedWithCode(EXIT_FAILURE), "");
  EXPECT_EXIT(track("CALO", particle(-0.2, 0, sim_utils::positron)), testing::ExitedWithCode(EXIT_FAILURE), "");
}
