// Set-up of the ring from the run settings: inflector, kickers, main dipole
// scaling with the radial-field check, and steering.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/ring/inflector_kicker_setup.hpp"
#include "q-5/code/ring/radial_field_steering.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;

std::string pad40(const std::string& name) { return name + std::string(40 - name.size(), ' '); }

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> v;
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t e = text.find('\n', p);
    v.push_back(text.substr(p, e - p));
    if (e == std::string::npos) break;
    p = e + 1;
  }
  return v;
}

void give_grids(kesp::ele_struct& e, const std::vector<double>& scales) {
  e.grid_field.v.assign(scales.size(), kesp::grid_field_struct{});
  e.grid_field.allocated = true;
  for (std::size_t i = 0; i < scales.size(); ++i) e.grid_field.v[i].field_scale = scales[i];
}

void set_attr(kesp::ele_struct& e, const char* name, double v) {
  bool err = true;
  kesp::set_ele_real_attribute(e, name, v, err);
  ASSERT_FALSE(err) << name;
}

class RingSetup : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    for (const char* name : {"KICKER_ID", "KICKER_FIELD", "KICK_WIDTH", "DTRISE_AND_FALL"}) {
      if (kesp::attribute_index2(kesp::kicker, name, nullptr, false) != 0) continue;
      bool err = true;
      kesp::set_custom_attribute_name(std::string("KICKER::") + name, err);
      ASSERT_FALSE(err) << name;
    }
    saved_inflector_field_ = inflector_field;
    saved_b_radial_ = b_radial;
    saved_lun_ = lun_quad_params;
    dipole_params_com = dipole_params_state{};
  }
  void TearDown() override {
    if (lun_quad_params != saved_lun_) record_io::close_unit(lun_quad_params);
    lun_quad_params = saved_lun_;
    inflector_field = saved_inflector_field_;
    b_radial = saved_b_radial_;
    dipole_params_com = dipole_params_state{};
    MessageCapture::TearDown();
  }
  void make_lattice(const std::vector<std::string>& names, int key = kesp::drift) {
    kesp_nav_test::make_line(lat, static_cast<int>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
      ele(static_cast<int>(i) + 1).name = names[i];
      ele(static_cast<int>(i) + 1).key = key;
    }
  }
  kesp::ele_struct& ele(int i) { return lat.branch[0].ele[i]; }
  // Parses the line D, H1, D, H1, V2 of 0.1 m kickers into `parsed`, with
  // `extra` among the definitions, and steers it (the log left out).
  void steer_parsed_ring(const std::string& file_name, const std::string& extra, kesp::lat_struct& parsed,
                         const std::vector<std::string>& names, const std::vector<double>& kicks) {
    const std::string file = test_support::temp_path(file_name);
    std::ofstream(file) << "parameter[particle] = antimuon\n"
                           "parameter[p0c] = 3.094e9\n"
                           "parameter[geometry] = open\n"
                           "H1: hkicker, l = 0.1\n"
                           "V2: vkicker, l = 0.1\n"
                           "D: drift, l = 1\n"
                        << extra << "ring: line = (D, H1, D, H1, V2)\nuse, ring\n";
    bool err = true;
    kesp::kesp_parser(file, parsed, false, nullptr, "", &err);
    ASSERT_FALSE(err) << captured();
    testing::internal::CaptureStdout();
    set_steering(parsed, names, kicks);
    testing::internal::GetCapturedStdout();
  }
  // The quadrupole log, opened as the quadrupole set-up would.
  std::string open_quad_log() {
    const std::string path = test_support::temp_path("quad_parameters.dat");
    lun_quad_params = sim_utils::lunget();
    EXPECT_EQ(record_io::open_unit(lun_quad_params, path,
                                   {record_io::file_status::replace, record_io::file_action::write}),
              0);
    return path;
  }
  std::vector<std::string> close_quad_log(const std::string& path) {
    record_io::close_unit(lun_quad_params);
    lun_quad_params = saved_lun_;
    std::vector<std::string> v;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }

  kesp::lat_struct lat;
  double saved_inflector_field_ = 0, saved_b_radial_ = 0;
  int saved_lun_ = 0;
};

TEST_F(RingSetup, InflectorFieldAndPitch) {
  make_lattice({"D0", "INFLECTOR", "Q5", "D1"});
  give_grids(ele(2), {1.0});
  ele(3).value[kesp::x_offset] = 0.5;
  inflector_field = 1.2;

  for (double first_scale : {1.0, -1.2}) {
    testing::internal::CaptureStdout();
    set_inflector_params(lat, 1, 0.003);
    const std::vector<std::string> out = split_lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(out.size(), 4u);
    const std::string label = " inf_ele%grid_field(1)%field_scale = ";
    ASSERT_EQ(out[0].substr(0, label.size()), label);
    EXPECT_EQ(std::strtod(out[0].c_str() + label.size(), nullptr), first_scale) << out[0];
    EXPECT_EQ(out[1], pad40("INFLECTOR") + label + " -1.2000E+00");
    EXPECT_EQ(out[2], pad40("Q5") + " q5_ele%value(x_pitch$) =   3.0000E-03 q5_ele%value(x_offset$) =   0.0000E+00");
    EXPECT_EQ(out[3], "");
  }
  EXPECT_EQ(ele(2).grid_field(1).field_scale, -1.2);
  EXPECT_EQ(ele(3).value[kesp::x_pitch], 0.003);
  EXPECT_EQ(ele(3).value[kesp::x_offset], 0);
}

TEST_F(RingSetup, InflectorElementsMustExist) {
  struct missing_case {
    std::vector<std::string> names;
    bool inflector_grid;
    const char* said;
  };
  const missing_case cases[] = {{{"D0", "Q5"}, false, "INFLECTOR"},
                                {{"INFLECTOR", "Q5"}, false, "no field grid"},
                                {{"INFLECTOR", "D1"}, true, "Q5"}};
  for (const missing_case& c : cases) {
    make_lattice(c.names);
    if (c.inflector_grid) give_grids(ele(1), {1.0});
    sim_utils::out_io_buffer_reset();
    testing::internal::CaptureStdout();
    set_inflector_params(lat, 1, 0.003);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(captured().find(c.said), std::string::npos) << captured();
    EXPECT_NE(inflector_setup_fault(lat).find(c.said), std::string::npos) << inflector_setup_fault(lat);
    // Nothing was set before the check.
    if (c.inflector_grid) {
      EXPECT_EQ(ele(1).grid_field(1).field_scale, 1.0);
    }
  }
}

TEST_F(RingSetup, KickerSettingsByKickerId) {
  make_lattice({"KICKER1", "KICKER3_A", "KICKER2", "D1", "K4_SLAVE"}, kesp::kicker);
  ele(4).key = kesp::drift;
  const int ix_lord = kesp_nav_test::add_lord(lat, "KICKER4", kesp::kicker, kesp::super_lord,
                                              {kesp_nav_test::at(5)}, kesp::super_slave);
  kesp::ele_struct& lord = lat.ele[static_cast<std::size_t>(ix_lord)];
  set_attr(ele(1), "KICKER_ID", 1);
  set_attr(ele(2), "KICKER_ID", 3);
  set_attr(ele(3), "KICKER_ID", 2.7);
  set_attr(lord, "KICKER_ID", 4);
  kicker_params_struct kp;
  for (int i = 1; i <= 4; ++i) {
    kp.kicker_field[i] = 0.01 * i;
    kp.kick_width[i] = 1e-7 * i;
    kp.dtrise[i] = 1e-8 * i;
    kp.dtfall[i] = 99;
  }

  testing::internal::CaptureStdout();
  set_kicker_params(lat, kp);
  const std::vector<std::string> out = split_lines(testing::internal::GetCapturedStdout());
  // The lord is set through its slave and again in its own place.
  const std::vector<std::string> expected = {
      pad40("KICKER1") + "  1.0000E-02", pad40("KICKER3_A") + "  3.0000E-02", pad40("KICKER2") + "  2.0000E-02",
      pad40("KICKER4") + "  4.0000E-02", pad40("KICKER4") + "  4.0000E-02"};
  EXPECT_EQ(out, expected);
  const int kicker_of[] = {0, 1, 3, 2};
  for (int i = 1; i <= 3; ++i) {
    const double k = kicker_of[i];
    EXPECT_DOUBLE_EQ(kesp::value_of_attribute(ele(i), "KICKER_FIELD"), 0.01 * k) << i;
    EXPECT_DOUBLE_EQ(kesp::value_of_attribute(ele(i), "KICK_WIDTH"), 1e-7 * k) << i;
    EXPECT_DOUBLE_EQ(kesp::value_of_attribute(ele(i), "DTRISE_AND_FALL"), 1e-8 * k) << i;
  }
  EXPECT_DOUBLE_EQ(kesp::value_of_attribute(lord, "KICK_WIDTH"), 4e-7);
  EXPECT_TRUE(lines().empty()) << captured();
}

// A kicker whose KICKER_ID numbers none of the four kickers stops the run
// with a fatal message naming the element and the value; nothing is set.
TEST_F(RingSetup, KickerWithoutUsableIdStops) {
  struct id_case {
    std::optional<double> id;  // none: the element has no KICKER_ID at all
    std::string said;
  };
  const id_case cases[] = {
      {5, "the element KICKER1 has KICKER_ID = 5: give it kicker_id = 1, 2, 3 or 4 in the lattice"},
      {0, "the element KICKER1 has KICKER_ID = 0 (not given): give it kicker_id = 1, 2, 3 or 4"},
      {0.5, "the element KICKER1 has KICKER_ID = 5.000E-01: give it"},
      // Shown with the digits that tell it from the kicker it misses.
      {0.9999999, "the element KICKER1 has KICKER_ID = 9.999999E-01: give it"},
      {std::nullopt, "the element KICKER1 has no KICKER_ID: give it kicker_id = 1, 2, 3 or 4"},
  };
  for (const id_case& c : cases) {
    make_lattice({"KICKER1", "KICKER2"}, kesp::kicker);
    if (c.id) set_attr(ele(1), "KICKER_ID", *c.id);
    set_attr(ele(2), "KICKER_ID", 1);
    kicker_params_struct kp;
    kp.kicker_field[1] = 1;
    sim_utils::out_io_buffer_reset();
    EXPECT_EQ(kicker_setup_fault(lat).find(c.said), 0U) << kicker_setup_fault(lat);
    testing::internal::CaptureStdout();
    set_kicker_params(lat, kp);
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> said = lines();
    ASSERT_EQ(said.size(), 2U) << captured();
    EXPECT_EQ(said[0].find("[FATAL"), 0U) << said[0];
    EXPECT_NE(said[0].find("] set_kicker_params:"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find(c.said), std::string::npos) << said[1];
    EXPECT_EQ(kesp::value_of_attribute(ele(2), "KICKER_FIELD"), 0);
  }
  set_attr(ele(1), "KICKER_ID", 4);
  EXPECT_EQ(kicker_setup_fault(lat), "");

  set_attr(ele(1), "KICKER_ID", 7);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::out_io_print_and_capture_setup(true, "OFF", false);
        sim_utils::global_com.stop_on_error = true;
        set_kicker_params(lat, kicker_params_struct{});
      },
      testing::ExitedWithCode(EXIT_FAILURE), "KICKER_ID = 7: give it kicker_id");
}

TEST_F(RingSetup, DipoleScalingFromStartScales) {
  make_lattice({"B1", "D1", "FREE1", "B2"});
  give_grids(ele(1), {2.0});
  give_grids(ele(3), {1.0, 0.5});
  give_grids(ele(4), {1.0, 1.0, 1.0});
  b_radial = 0.5;
  const std::string path = open_quad_log();

  testing::internal::CaptureStdout();
  set_dipole_params(lat, 0, 0.01);
  const std::vector<std::string> out = split_lines(testing::internal::GetCapturedStdout());
  const std::vector<std::string> expected = {
      "set_dipole_params " + pad40("B1") + "   2.0200E+00",
      "set_dipole_params " + pad40("FREE1") + "   1.0100E+00  5.0000E-01",
      "set_dipole_params " + pad40("B2") + "   1.0100E+00  1.0000E+00"};
  EXPECT_EQ(out, expected);
  // The element without a grid is named in a warning of its own.
  EXPECT_NE(captured().find("D1" + std::string(14, ' ') + " does not have an associated grid_field and cannot be scaled"),
            std::string::npos)
      << captured();

  testing::internal::CaptureStdout();
  set_dipole_params(lat, 0, 0.02);
  testing::internal::GetCapturedStdout();
  EXPECT_DOUBLE_EQ(ele(1).grid_field(1).field_scale, 2.04);
  EXPECT_DOUBLE_EQ(ele(3).grid_field(1).field_scale, 1.02);
  EXPECT_EQ(ele(3).grid_field(2).field_scale, 0.5);
  EXPECT_EQ(ele(4).grid_field(3).field_scale, 1.0);

  const std::vector<std::string> log = close_quad_log(path);
  const std::vector<std::string> expected_log = {"", "Element " + pad40("FREE1"),
                                                 "set_dipole_params " + pad40("FREE1") + "   1.0100E+00  5.0000E-01",
                                                 "", "Element " + pad40("FREE1"),
                                                 "set_dipole_params " + pad40("FREE1") + "   1.0200E+00  5.0000E-01"};
  EXPECT_EQ(log, expected_log);
}

TEST_F(RingSetup, RadialFieldOfFreeElementsIsChecked) {
  struct radial_case {
    std::vector<double> grids;
    double b_radial;
    const char* said;  // nullptr: accepted
  };
  const radial_case cases[] = {
      {{1.0, 0.5}, 0.5 + 5e-10, nullptr},
      {{1.0, 0.5}, 0.5 + 2e-9,
       "inconsistent radial field: B_radial = 5.00000002E-01 but the second field grid of FREE1 is scaled by 5.000E-01"},
      {{1.0, 0.5, 1.0}, 0.5, "the element FREE1 has 3 field grids"},
  };
  for (const radial_case& c : cases) {
    make_lattice({"FREE1", "B1"});
    give_grids(ele(1), c.grids);
    give_grids(ele(2), {1.0});
    b_radial = c.b_radial;
    dipole_params_com = dipole_params_state{};
    const std::string path = open_quad_log();
    sim_utils::out_io_buffer_reset();
    testing::internal::CaptureStdout();
    set_dipole_params(lat, 0, 0.0);
    const std::string out = testing::internal::GetCapturedStdout();
    close_quad_log(path);
    if (c.said == nullptr) {
      EXPECT_NE(out.find("set_dipole_params " + pad40("B1")), std::string::npos) << out;
      EXPECT_EQ(dipole_setup_fault(lat, 0), "");
    } else {
      EXPECT_NE(captured().find(c.said), std::string::npos) << captured();
      EXPECT_EQ(dipole_setup_fault(lat, 0).find(c.said), 0U) << dipole_setup_fault(lat, 0);
      EXPECT_EQ(out.find("set_dipole_params " + pad40("B1")), std::string::npos) << out;
    }
  }
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::out_io_print_and_capture_setup(true, "OFF", false);
        sim_utils::global_com.stop_on_error = true;
        set_dipole_params(lat, 0, 0.0);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "the element FREE1 has 3 field grids");
}

TEST_F(RingSetup, SteeringKicks) {
  make_lattice({"H1", "H1", "V2"}, kesp::hkicker);
  const std::vector<std::string> names = {"", "H1  ", "NOPE", "V2"};
  const std::vector<double> kicks = {0.5, 1e-3, 2e-3, -3e-4};
  testing::internal::CaptureStdout();
  set_steering(lat, names, kicks);
  const std::vector<std::string> out = split_lines(testing::internal::GetCapturedStdout());
  const std::vector<std::string> expected = {
      "Set " + std::string(14, ' ') + "H1: " + "  1.0000E-03" + "     ele%name = " + "H1" + std::string(14, ' ') +
          " ele%value(kick$" + "  1.0000E-03",
      "Set " + std::string(14, ' ') + "V2: " + " -3.0000E-04" + "     ele%name = " + "V2" + std::string(14, ' ') +
          " ele%value(kick$" + " -3.0000E-04"};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(ele(1).value[kesp::kick], 1e-3);
  EXPECT_EQ(ele(2).value[kesp::kick], 0);
  EXPECT_EQ(ele(3).value[kesp::kick], -3e-4);
  // Unmatched names are skipped silently.
  EXPECT_TRUE(lines().empty()) << captured();
}

TEST_F(RingSetup, SteeringOnAParsedRing) {
  kesp::lat_struct parsed;
  steer_parsed_ring("ring.lat", "", parsed, {"H1", "V2"}, {2e-4, 3e-4});
  kesp::branch_struct& b = parsed.branch[0];
  ASSERT_EQ(b.ele[2].name, "H1");
  ASSERT_EQ(b.ele[4].name, "H1");
  // Only the first element of that name gets the kick.
  EXPECT_EQ(b.ele[2].value[kesp::kick], 2e-4);
  EXPECT_EQ(b.ele[4].value[kesp::kick], 0);
  EXPECT_EQ(b.ele[5].value[kesp::kick], 3e-4);
}

TEST_F(RingSetup, SteeringTakesTheFirstCopyAsWrittenAndItsPiecesKick) {
  // A marker in the first H1 splits it: its lord stands behind the line, and
  // the pieces are what is tracked.
  kesp::lat_struct parsed;
  steer_parsed_ring("split_steering.lat", "M: marker, superimpose, ref = H1##1\n", parsed, {"H1"}, {2e-4});
  std::vector<kesp::coord_struct> orbit(1);
  kesp::init_coord(orbit[0], std::array<double, 6>{}, &parsed.ele[0], kesp::downstream_end);
  bool lost = true;
  kesp::track_all(parsed, orbit, 0, nullptr, &lost);
  ASSERT_FALSE(lost) << captured();
  // A kick spread evenly over the kicker acts at its centre: the first H1's
  // is at s = 1.05, the end at 2.3 (the second H1's would give 3e-5); the
  // drifts' px^2/2 adds 5e-12.
  const kesp::coord_struct& end = orbit[static_cast<std::size_t>(*parsed.branch[0].n_ele_track)];
  EXPECT_NEAR(end.vec[0], 2e-4 * 1.25, 1e-11);
  EXPECT_NEAR(end.vec[1], 2e-4, 1e-15);
  kesp::deallocate_lat_pointers(parsed);
}

TEST_F(RingSetup, KickersOfAParsedRing) {
  const std::string file = test_support::temp_path("kickers.lat");
  std::ofstream(file) << "parameter[particle] = antimuon\n"
                         "parameter[p0c] = 3.094e9\n"
                         "parameter[geometry] = open\n"
                         "KICKER1: kicker, l = 0.5, kicker_id = 1\n"
                         "KICKER3_A: kicker, l = 0.5, kicker_id = 3, superimpose, ref = Q2, offset = 0.2\n"
                         "D1: drift, l = 1\n"
                         "Q2: quadrupole, l = 2\n"
                         "ring: line = (D1, KICKER1, Q2)\n"
                         "use, ring\n";
  bool err = true;
  kesp::lat_struct parsed;
  kesp::kesp_parser(file, parsed, false, nullptr, "", &err);
  ASSERT_FALSE(err) << captured();
  kicker_params_struct kp;
  for (int i = 1; i <= 4; ++i) kp.kicker_field[i] = 0.01 * i;
  testing::internal::CaptureStdout();
  set_kicker_params(parsed, kp);
  const std::vector<std::string> out = split_lines(testing::internal::GetCapturedStdout());
  // The superimposed kicker is set through each slave whose first lord it is,
  // and once more in its own place.
  int n_lord = 0;
  for (const std::string& line : out) {
    if (line == pad40("KICKER3_A") + "  3.0000E-02") {
      ++n_lord;
    } else {
      EXPECT_EQ(line, pad40("KICKER1") + "  1.0000E-02");
    }
  }
  int n_via_slave = 0, n_slaves = 0;
  for (int ie = 1; ie <= parsed.n_ele_track; ++ie) {
    const kesp::ele_struct& e = parsed.ele[static_cast<std::size_t>(ie)];
    if (e.slave_status != kesp::super_slave) continue;
    ++n_slaves;
    if (kesp::pointer_to_lord(e, 1)->name == "KICKER3_A") ++n_via_slave;
  }
  EXPECT_GE(n_slaves, 1);
  EXPECT_EQ(n_lord, n_via_slave + 1) << testing::PrintToString(out);
  EXPECT_EQ(out.size(), static_cast<std::size_t>(n_lord + 1));
}

}  // namespace
