// Particles in time coordinates: their place in floor coordinates, the
// straight drift in time, tracking along a branch until the particle is
// lost, and the distribution writer's lines in each style.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/message_capture.hpp"
#include "../support/temp_dir.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/time_tracker_utils.hpp"
#include "lattice_fixtures_nav.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tracking_fixtures.hpp"

using namespace kesp;

namespace {

constexpr double c_light = 299792458.0;
constexpr double p0c_ref = 1e9;

// Elements of 1 m on the main line, every one at p0c_ref for an antimuon.
class LineTest : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_kesp_com_ = kesp_com;
    kesp_com.auto_bookkeeper = false;
  }
  void TearDown() override {
    kesp_com = saved_kesp_com_;
    MessageCapture::TearDown();
  }
  void make(int n, int species = sim_utils::antimuon) {
    kesp_nav_test::make_line(lat, n);
    const double m = sim_utils::mass_of(species);
    for (auto& e : lat.ele) {
      e.value[p0c] = e.value[p0c_start] = p0c_ref;
      e.value[e_tot] = e.value[e_tot_start] = std::sqrt(p0c_ref * p0c_ref + m * m);
      e.floor.r = {0, 0, e.s};
    }
    lat.param.particle = species;
    lat.param.geometry = open_k;
  }
  coord_struct particle_at(double s, const std::array<double, 6>& vec = {}, int species = sim_utils::antimuon) {
    coord_struct o = tracking_test::make_particle(species, p0c_ref, vec);
    o.s = s;
    return o;
  }

  lat_struct lat;

private:
  kesp_common_struct saved_kesp_com_;
};

}  // namespace

// ------------------------------------------------- particle_in_global_frame

TEST_F(LineTest, GlobalFrameOfAStraightElementAtTheOrigin) {
  make(2);
  coord_struct o = particle_at(0.4, {1e-3, 2e-3, -3e-4, 1e-3, 0.02, 0.01});
  o.ix_ele = 1;
  mat3_t w{};
  const coord_struct gl = particle_in_global_frame(o, lat.branch[0], false, true, &w);
  const double ps = p0c_ref * std::sqrt(1.01 * 1.01 - 4e-6 - 1e-6);
  EXPECT_NEAR(gl.vec[0], 1e-3, 1e-15);
  EXPECT_NEAR(gl.vec[2], -3e-4, 1e-15);
  EXPECT_NEAR(gl.vec[4], 0.4, 1e-15);
  EXPECT_NEAR(gl.vec[1], 2e6, 1e-6);
  EXPECT_NEAR(gl.vec[3], 1e6, 1e-6);
  EXPECT_NEAR(gl.vec[5], ps, 1e-6);
  EXPECT_EQ(gl.t, o.t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(w[i][j], i == j ? 1 : 0, 1e-15);
}

TEST_F(LineTest, GlobalFrameRotatesPositionAndMomentumAlike) {
  make(2);
  const double th = 0.3, c = std::cos(th), s = std::sin(th);
  const mat3_t w_ref = {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
  const std::array<double, 3> r0 = {1, 2, 3};
  for (int i = 0; i <= 2; ++i) {
    auto& f = lat.ele[static_cast<std::size_t>(i)].floor;
    f.w = w_ref;
    f.theta = th;
    f.r = {r0[0] + s * i, r0[1], r0[2] + c * i};
  }
  coord_struct o = particle_at(1.25, {1e-3, 2e-3, -3e-4, 1e-3, 0, 0});
  o.ix_ele = 2;
  mat3_t w{};
  const coord_struct gl = particle_in_global_frame(o, lat.branch[0], false, true, &w);
  const std::array<double, 3> loc = {1e-3, -3e-4, 0.25};
  const double ps = p0c_ref * std::sqrt(1 - 4e-6 - 1e-6);
  const std::array<double, 3> p = {2e6, 1e6, ps};
  for (int i = 0; i < 3; ++i) {
    const double r_exp = r0[i] + w_ref[i][0] * loc[0] + w_ref[i][1] * loc[1] + w_ref[i][2] * (1 + loc[2]);
    const double p_exp = w_ref[i][0] * p[0] + w_ref[i][1] * p[1] + w_ref[i][2] * p[2];
    EXPECT_NEAR(gl.vec[2 * i], r_exp, 1e-12) << i;
    EXPECT_NEAR(gl.vec[2 * i + 1], p_exp, 1e-5) << i;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(w[i][j], w_ref[i][j], 1e-15);
  }

  // Converted first and given in time coordinates: the same place.
  coord_struct t_form = o;
  convert_particle_coordinates_s_to_t(t_form, 0.25, 1);
  const coord_struct gl2 = particle_in_global_frame(t_form, lat.branch[0], true);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(gl2.vec[i], gl.vec[i]) << i;
}

// --------------------------------------------------------- drift_orbit_time

TEST(DriftOrbitTime, DriftByLengthAndBackByTimeRoundTrips) {
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  coord_struct o;
  o.species = sim_utils::antimuon;
  o.vec = {1e-3, 3e6, -2e-3, -1e6, 0.2, 2e8};
  o.s = 10.2;
  o.t = 1e-6;
  const double e = std::sqrt(9e12 + 1e12 + 4e16 + m * m);
  o.beta = std::sqrt(9e12 + 1e12 + 4e16) / e;
  const coord_struct start = o;
  const double beta0 = 0.9, z0 = 0.01;
  double z = z0, dt = 0;

  drift_orbit_time(o, z, beta0, 0.5, dt);
  const double vs = c_light * 2e8 / e;
  EXPECT_NEAR(dt, 0.5 / vs, 1e-22);
  EXPECT_NEAR(o.vec[0], 1e-3 + c_light * 3e6 / e * dt, 1e-15);
  EXPECT_NEAR(o.vec[2], -2e-3 - c_light * 1e6 / e * dt, 1e-15);
  EXPECT_NEAR(o.vec[4], 0.7, 1e-15);
  EXPECT_NEAR(o.s, 10.7, 1e-14);
  EXPECT_NEAR(o.t, 1e-6 + dt, 1e-21);
  EXPECT_NEAR(z, z0 + o.beta * (0.5 / beta0 - c_light * dt), 1e-15);
  EXPECT_EQ(o.vec[1], 3e6);
  EXPECT_EQ(o.vec[5], 2e8);

  double back = -dt;
  drift_orbit_time(o, z, beta0, std::nullopt, back);
  for (int i : {0, 2, 4}) EXPECT_NEAR(o.vec[i], start.vec[i], 1e-15) << i;
  EXPECT_NEAR(o.s, start.s, 1e-14);
  EXPECT_NEAR(o.t, start.t, 1e-21);
  EXPECT_NEAR(z, z0, 1e-15);
}

TEST_F(LineTest, DriftWithoutLongitudinalVelocityOnlyWarns) {
  coord_struct o;
  o.species = sim_utils::electron;
  o.vec = {0, 1e6, 0, 0, 0.3, 0};
  o.beta = 0.9;
  const coord_struct start = o;
  double z = 0.5, dt = 42;
  drift_orbit_time(o, z, 0.8, 1.0, dt);
  EXPECT_EQ(o, start);
  EXPECT_EQ(z, 0.5);
  EXPECT_EQ(dt, 42);
  EXPECT_NE(captured().find("v_s == 0, will not drift"), std::string::npos) << captured();
}

// --------------------------------------------------------- track_until_dead

TEST_F(LineTest, TrackUntilDeadStopsBeforeTheLastElement) {
  make(10);
  coord_struct end;
  track_until_dead(particle_at(2.5, {1e-3, 0, 0, 0, 0, 0}), lat, end);
  EXPECT_EQ(end.state, alive);
  EXPECT_DOUBLE_EQ(end.s, 9);  // element 10 is not tracked
  EXPECT_EQ(end.location, downstream_end);
  EXPECT_DOUBLE_EQ(end.vec[0], 1e-3);
  EXPECT_EQ(captured(), "");
}

TEST_F(LineTest, TrackUntilDeadStopsWhereTheParticleIsLost) {
  make(10);
  ele_struct& e6 = lat.ele[6];
  e6.aperture_at = both_ends;
  e6.value[x1_limit] = e6.value[x2_limit] = 1e-3;
  coord_struct end;
  track_until_dead(particle_at(0.5, {5e-3, 0, 0, 0, 0, 0}), lat, end);
  EXPECT_NE(end.state, alive);
  EXPECT_DOUBLE_EQ(end.s, 5);  // at the entrance of element 6
}

TEST_F(LineTest, TrackUntilDeadBackwardStopsAtTheBeginning) {
  make(10);
  coord_struct start = particle_at(4.5);
  start.direction = -1;
  coord_struct end;
  track_until_dead(start, lat, end);
  EXPECT_EQ(end.state, alive);
  EXPECT_DOUBLE_EQ(end.s, 0);
  EXPECT_EQ(end.direction, -1);
}

TEST_F(LineTest, TrackUntilDeadReportsAStartOutsideItsElement) {
  make(10);
  struct outside {
    double s;
    const char* name;
  };
  // Beyond the end the last element is the one reported; from there the
  // particle wraps to the beginning and goes on.
  for (const outside& c : {outside{-0.5, "E0"}, outside{10.5, "E10"}}) {
    SCOPED_TRACE(c.s);
    sim_utils::out_io_buffer_reset();
    coord_struct end;
    track_until_dead(particle_at(c.s), lat, end);
    const auto out = captured();
    EXPECT_NE(out.find(std::string("PARTICLE STARTED BEYOND ELEMENT BOUNDS FOR: ") + c.name), std::string::npos)
        << out;
    EXPECT_EQ(end.state, alive);
    EXPECT_DOUBLE_EQ(end.s, 9);
  }
}

// Backwards through the first pass of a multipass element the particle is
// sent on from the second pass, and so round for ever: the cap ends it.
TEST_F(LineTest, TrackUntilDeadWarnsAtTheElementCap) {
  make(5);
  kesp_nav_test::add_lord(lat, "M", drift, multipass_lord, {kesp_nav_test::at(1), kesp_nav_test::at(3)},
                          multipass_slave);
  coord_struct start = particle_at(1.5);
  start.direction = -1;
  coord_struct end;
  track_until_dead(start, lat, end);
  const auto out = captured();
  EXPECT_NE(out.find("100000"), std::string::npos) << out;
  EXPECT_EQ(end.state, alive);
  // Last tracked: the first pass, backwards; then set at the end of the second
  // element, where it would go on.
  EXPECT_DOUBLE_EQ(end.s, 2);
}

// ------------------------------------------------------------------ writer

namespace {

constexpr int writer_unit = 41;

class WriterTest : public LineTest {
protected:
  void SetUp() override {
    LineTest::SetUp();
    path_ = test_support::test_temp_dir() / "writer.txt";
    make(1, sim_utils::electron);
    bunch.particle.v.clear();
    bunch.particle.allocated = true;
  }
  void TearDown() override {
    record_io::close_unit(writer_unit);
    std::filesystem::remove(path_);
    LineTest::TearDown();
  }
  coord_struct electron(double s, const std::array<double, 6>& vec, double t, double charge) {
    coord_struct o = particle_at(s, vec, sim_utils::electron);
    o.t = t;
    o.charge = charge;
    o.ix_ele = 1;
    return o;
  }
  // The lines the writer wrote, with err.
  std::vector<std::string> write(std::optional<std::string_view> style, bool with_branch = true,
                                 std::optional<std::string_view> format = std::nullopt) {
    std::filesystem::remove(path_);
    record_io::open_unit(writer_unit, path_.string());
    err = false;
    write_time_particle_distribution(writer_unit, bunch, lat.ele[1], style, with_branch ? &lat.branch[0] : nullptr,
                                     format, &err);
    record_io::close_unit(writer_unit);
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bunch_struct bunch;
  bool err = false;

private:
  std::filesystem::path path_;
};

}  // namespace

TEST_F(WriterTest, KespStyleLine) {
  bunch.particle.v = {electron(0.5, {1e-3, 2e-3, -5e-4, 0, 0, 0}, 0, 1e-12),
                      electron(0.5, {}, 0, 1e-12)};
  bunch.particle.v[1].state = lost;
  bunch.bunch_real[3] = 2.5e-9;  // centre time
  const auto lines = write(std::nullopt);
  // ps = p0c sqrt(1 - 4e-6) = 999997999.998 eV
  const std::vector<std::string> expected = {
      "       1",
      "  1.0000000E-03  2.0000000E+06 -5.0000000E-04  0.0000000E+00  5.0000000E-01  9.9999800E+08  2.5000000E-09"
      "  1.0000000E-12"};
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(err);
}

TEST_F(WriterTest, KespStyleDriftsToTimeZero) {
  // 1 ns late: moved back along its velocity by c 1e-9 p / E.
  bunch.particle.v = {electron(0.5, {}, 1e-9, 1e-12)};
  const auto lines = write("kesp", true, "f12.6");
  // E = sqrt(1e18 + m^2): 0.299792458 / sqrt(1 + 2.6112e-7) = 0.29979242
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(48, 12), "    0.200208");
}

TEST_F(WriterTest, OpalStyleLine) {
  bunch.particle.v = {electron(0.5, {1e-3, 2e-3, -5e-4, 0, 0, 0}, 0, 1e-12)};
  const auto lines = write("o");
  // p / m with m = 510998.9461 eV: 2e6 / m = 3.91390240, 999997999.998 / m = 1956.94728
  const std::vector<std::string> expected = {
      "       1",
      "  1.0000000E-03  3.9139024E+00 -5.0000000E-04  0.0000000E+00  5.0000000E-01  1.9569473E+03"};
  EXPECT_EQ(lines, expected);
}

TEST_F(WriterTest, OpalStyleKeepsAZeroLongitudinalMomentumAwayFromZero) {
  bunch.particle.v = {electron(0.5, {0, 1, 0, 0, 0, 0}, 0, 1e-12)};  // all momentum transverse
  const auto lines = write("OPAL");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(75, 15), "  1.0000000E-30");
}

TEST_F(WriterTest, AstraStyleLinesAreAtTheReferenceTime) {
  bunch.particle.v = {electron(0.5, {1e-3, 0, 0, 0, 0, 0}, 0, 0.5),
                      electron(0.5, {-1e-3, 0, 0, 0, 0, 0}, 2e-9, 0.5)};
  bunch.bunch_int[0] = 1;
  const auto lines = write("astra");
  // Reference at t = 1 ns; the first particle moves on by 0.29979242 m, the
  // second back by as much.
  const std::vector<std::string> expected = {
      "  0.0000000E+00  0.0000000E+00  5.0000000E-01  0.0000000E+00  0.0000000E+00  1.0000000E+09  1.0000000E+00"
      "  0.0000000E+00       1       5",
      "  1.0000000E-03  0.0000000E+00  2.9979242E-01  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0000000E+00"
      "  5.0000000E+08       1       5",
      " -1.0000000E-03  0.0000000E+00 -2.9979242E-01  0.0000000E+00  0.0000000E+00  0.0000000E+00  0.0000000E+00"
      "  5.0000000E+08       1       5"};
  EXPECT_EQ(lines, expected);
  EXPECT_FALSE(err);
}

TEST_F(WriterTest, GptStyleLines) {
  bunch.particle.v = {electron(0.5, {1e-3, 0, 0, 0, 0, 0}, 0, 1.6021766208e-13)};
  const auto lines = write("Gp");
  // 1e9 / 510998.9461 = 1956.95120; one electron's charge; 1e6 electrons.
  const std::vector<std::string> expected = {
      "            x            y            z          GBx          GBy          GBz            t            q"
      "       nmacro",
      "  1.0000000E-03  0.0000000E+00  5.0000000E-01  0.0000000E+00  0.0000000E+00  1.9569512E+03  0.0000000E+00"
      " -1.6021766E-19  1.0000000E+06"};
  EXPECT_EQ(lines, expected);
}

TEST_F(WriterTest, NoAliveParticle) {
  bunch.particle.v = {electron(0.5, {}, 0, 1e-12)};
  bunch.particle.v[0].state = lost;
  EXPECT_EQ(write("KESP"), std::vector<std::string>{"       0"});
  EXPECT_EQ(write("GPT").size(), 1u);
  EXPECT_TRUE(write("ASTRA").empty());
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("Zero alive charge in bunch, nothing written to file"), std::string::npos);
}

TEST_F(WriterTest, RefusedRequestsWriteNothingAndKeepErr) {
  bunch.particle.v = {electron(0.5, {}, 0, 1e-12)};
  struct refused {
    std::optional<std::string_view> style;
    bool with_branch;
    std::optional<std::string_view> format;
    const char* message;
  };
  const refused cases[] = {
      {"xyz", true, std::nullopt, "Invalid style: xyz"},
      {"ASTRA", false, std::nullopt, "Branch must be specified for ASTRA style"},
      {"KESP", true, "es15.7,a)", "es15.7,a)"},
      {"KESP", true, "a20", "a20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    sim_utils::out_io_buffer_reset();
    EXPECT_TRUE(write(c.style, c.with_branch, c.format).empty());
    EXPECT_TRUE(err);
    EXPECT_NE(captured().find(c.message), std::string::npos) << captured();
  }
}

TEST_F(WriterTest, LongFormatIsCutToTenCharacters) {
  bunch.particle.v = {electron(0.5, {}, 0, 1e-12)};
  const auto lines = write("KESP", true, "es12.4xxxxx");  // "es12.4xxxx" after the cut: refused
  EXPECT_TRUE(lines.empty());
  EXPECT_NE(captured().find("es12.4xxxx"), std::string::npos);
  EXPECT_EQ(captured().find("es12.4xxxxx"), std::string::npos);
}
