// The incident-orbit search: a Newton search in (x, px) at the start of the
// injection line for a target at the inflector's downstream end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/injection/incident_orbit.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;
using mat2 = std::array<std::array<double, 2>, 2>;

mat2 mul(const mat2& a, const mat2& b) {
  mat2 c{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j];
  return c;
}

// The line up to the marker: drift 2 m, quadrupole 0.5 m with k1 0.5 m^-2,
// drift 1 m; every element tracked by its linear map.
const char* const linear_line =
    "parameter[particle] = antimuon\n"
    "parameter[p0c] = 3.094e9\n"
    "parameter[geometry] = open\n"
    "D1: drift, l = 2, tracking_method = linear\n"
    "Q1: quadrupole, l = 0.5, k1 = 0.5, tracking_method = linear\n"
    "D2: drift, l = 1, tracking_method = linear\n"
    "MARK_INFLECTOR_DS: marker\n"
    "D3: drift, l = 1.5, tracking_method = linear\n"
    "a: line = (D1, Q1, D2, MARK_INFLECTOR_DS, D3)\n"
    "use, a\n";

mat2 linear_line_matrix() {
  const double k = std::sqrt(0.5), phi = k * 0.5;
  const mat2 d1 = {{{1, 2}, {0, 1}}};
  const mat2 q = {{{std::cos(phi), std::sin(phi) / k}, {-k * std::sin(phi), std::cos(phi)}}};
  const mat2 d2 = {{{1, 1}, {0, 1}}};
  return mul(d2, mul(q, d1));
}

std::array<double, 2> solve(const mat2& m, double x, double px) {
  const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  return {(m[1][1] * x - m[0][1] * px) / det, (-m[1][0] * x + m[0][0] * px) / det};
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> v;
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t e = text.find('\n', p);
    if (e == std::string::npos) {
      v.push_back(text.substr(p));
      break;
    }
    v.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  return v;
}

kesp::coord_struct start_record(double x, double px) {
  kesp::coord_struct c;
  c.vec = {x, px, 0.003, 4e-4, 0.05, 1e-3};
  c.t = 2e-9;
  c.user_real = 7.5e-6;
  return c;
}

class IncidentOrbit : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_width_ = inflector_width;
    saved_state_ = optimize_incident_com;
    optimize_incident_com = optimize_incident_state{};
  }
  void TearDown() override {
    inflector_width = saved_width_;
    optimize_incident_com = saved_state_;
    MessageCapture::TearDown();
  }
  kesp::lat_struct parse(const std::string& text) {
    const std::string file = test_support::temp_path("line.lat");
    std::ofstream(file) << text;
    kesp::lat_struct lat;
    bool err = true;
    kesp::kesp_parser(file, lat, true, nullptr, "", &err);
    EXPECT_FALSE(err) << captured();
    return lat;
  }
  // Runs the search, returning its printed lines.
  std::vector<std::string> search(const kesp::coord_struct& start, kesp::lat_struct& lat,
                                  const initial_offsets_struct& target, kesp::coord_struct& result) {
    sim_utils::out_io_buffer_reset();
    testing::internal::CaptureStdout();
    optimize_incident(start, lat, target, result);
    return split_lines(testing::internal::GetCapturedStdout());
  }
  static void expect_marks(const kesp::lat_struct& lat, const std::string& mark) {
    const kesp::branch_struct& b = lat.branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i) EXPECT_EQ(b.ele[i].alias, mark) << i;
  }

  double saved_width_ = 0;
  optimize_incident_state saved_state_;
};

// Linear in (x, px): one Newton step lands on the target, here with the
// nominal inflector width and with one 1 mm wider, which moves x_t by 1 mm.
TEST_F(IncidentOrbit, LinearLineLandsInOneStep) {
  const struct {
    double widening;
    double x_t;
  } cases[] = {{0, 0.002}, {0.001, 0.003}};
  const mat2 m = linear_line_matrix();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widening);
    inflector_width = static_cast<double>(0.009f) + c.widening;
    kesp::lat_struct lat = parse(linear_line);
    const kesp::coord_struct start = start_record(0.001, -2e-4);
    initial_offsets_struct target;
    target.x_mean = 0.002;
    target.pxmean = -0.001;
    kesp::coord_struct result;
    const std::vector<std::string> out = search(start, lat, target, result);

    const std::array<double, 2> want = solve(m, c.x_t, -0.001);
    EXPECT_NEAR(result.vec[0], want[0], 1e-12);
    EXPECT_NEAR(result.vec[1], want[1], 1e-12);
    for (int j = 2; j < 6; ++j) EXPECT_EQ(result.vec[static_cast<std::size_t>(j)], start.vec[static_cast<std::size_t>(j)]);
    EXPECT_EQ(result.t, start.t);
    EXPECT_EQ(result.user_real, start.user_real);
    EXPECT_NEAR(optimize_incident_com.delta[0], want[0] - 0.001, 1e-12);
    EXPECT_NEAR(optimize_incident_com.delta[1], want[1] + 2e-4, 1e-12);
    expect_marks(lat, "No");

    ASSERT_EQ(out.size(), 6u) << testing::PrintToString(out);
    EXPECT_EQ(out[0], "  element at end of injection line = MARK_INFLECTOR_DS" + std::string(23, ' '));
    EXPECT_EQ(out[1], std::string(" Optimize_Incident: err_flag = ") + "  F" + "  track_state = " + " " +
                          "        -9");
    EXPECT_EQ(out[2].substr(0, 10), "         1");
    EXPECT_EQ(out[3], c.widening == 0 ? " end_orb%vec(1:2) =   2.0000E-03 -1.0000E-03"
                                      : " end_orb%vec(1:2) =   3.0000E-03 -1.0000E-03");
    EXPECT_EQ(out[4].substr(0, 10), "         2");
    EXPECT_EQ(out[5], out[4]);  // the final line repeats the last step
  }
}

// A start already on target takes no step and prints the correction kept
// from the last search.
TEST_F(IncidentOrbit, StartOnTargetTakesNoStep) {
  kesp::lat_struct lat = parse(linear_line);
  const mat2 m = linear_line_matrix();
  const kesp::coord_struct start = start_record(0.001, -2e-4);
  initial_offsets_struct target;
  target.x_mean = m[0][0] * 0.001 + m[0][1] * -2e-4;
  target.pxmean = m[1][0] * 0.001 + m[1][1] * -2e-4;
  optimize_incident_com.delta = {1.5e-3, -2.5e-4};
  kesp::coord_struct result;
  const std::vector<std::string> out = search(start, lat, target, result);
  EXPECT_EQ(result, start);
  ASSERT_EQ(out.size(), 5u) << testing::PrintToString(out);
  EXPECT_EQ(out[2].substr(0, 10), "         1");
  EXPECT_EQ(out[4].substr(0, 10), "         1");
  EXPECT_EQ(out[4].substr(out[4].size() - 24), "  1.5000E-03 -2.5000E-04");
  expect_marks(lat, "No");
}

// Without the end element there is nothing to aim at: the start comes back.
TEST_F(IncidentOrbit, NoEndElementReturnsTheStart) {
  std::string text = linear_line;
  text.replace(text.find("MARK_INFLECTOR_DS: marker"), 25, "MARK_INFLECTOR_US: marker");
  text.replace(text.find("MARK_INFLECTOR_DS, D3"), 21, "MARK_INFLECTOR_US, D3");
  kesp::lat_struct lat = parse(text);
  const kesp::coord_struct start = start_record(0.001, -2e-4);
  kesp::coord_struct result;
  const std::vector<std::string> out = search(start, lat, initial_offsets_struct{}, result);
  EXPECT_EQ(result, start);
  EXPECT_TRUE(out.empty()) << testing::PrintToString(out);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[WARNING] optimize_incident:",
                         "    the lattice file " + lat.input_file_name +
                             " has no element whose name holds MARK_INFLECTOR_DS, which OPT_INCIDENT = T aims the "
                             "orbit at (the inflector's end): the start is kept"}));
  EXPECT_NE(lat.input_file_name.find("line.lat"), std::string::npos);
  expect_marks(lat, "");
}

// x_end = 1e-4 + x^2 never reaches 0: the search gives up after 100 steps
// with a warning and returns its last point.
TEST_F(IncidentOrbit, SearchStopsAfterOneHundredSteps) {
  kesp::lat_struct lat = parse(
      "parameter[particle] = antimuon\n"
      "parameter[p0c] = 3.094e9\n"
      "parameter[geometry] = open\n"
      "T1: taylor, {1: 1e-4 | }, {1: 1 | 11}, {1: 0 | 1}, {2: 1 | 2}, {3: 1 | 3}, {4: 1 | 4},"
      " {5: 1 | 5}, {6: 1 | 6}\n"
      "MARK_INFLECTOR_DS: marker\n"
      "a: line = (T1, MARK_INFLECTOR_DS)\n"
      "use, a\n");
  const kesp::coord_struct start = start_record(0.003, 0);
  kesp::coord_struct result;
  const std::vector<std::string> out = search(start, lat, initial_offsets_struct{}, result);
  ASSERT_EQ(out.size(), 4u + 100u + 1u) << testing::PrintToString(out);
  EXPECT_EQ(out[103].substr(0, 10), "       101");
  EXPECT_EQ(out[104], out[103]);
  EXPECT_EQ(lines(), (std::vector<std::string>{"[WARNING] optimize_incident:",
                                               "    no convergence after 100 steps: the last start is taken"}));
  // The returned x is the last point printed.
  EXPECT_NEAR(result.vec[0], std::strtod(out[104].c_str() + 11, nullptr),
              1e-4 * std::abs(result.vec[0]));
  EXPECT_EQ(result.vec[1], 0);
  EXPECT_GT(1e-4 + result.vec[0] * result.vec[0], 1e-8);
  expect_marks(lat, "No");
}

// A line that loses the muon whatever its start gives a zero derivative
// matrix: the message, then the error stop.
const char* const lossy_line =
    "parameter[particle] = antimuon\n"
    "parameter[p0c] = 3.094e9\n"
    "parameter[geometry] = open\n"
    "D1: drift, l = 2, x1_limit = 0.001, x2_limit = 0.001\n"
    "MARK_INFLECTOR_DS: marker\n"
    "a: line = (D1, MARK_INFLECTOR_DS)\n"
    "use, a\n";

TEST_F(IncidentOrbit, SingularDerivativeReturnsTheStartWithoutTheErrorStop) {
  kesp::lat_struct lat = parse(lossy_line);
  const kesp::coord_struct start = start_record(0.005, 0);
  initial_offsets_struct target;
  target.x_mean = 0.002;
  kesp::coord_struct result;
  const std::vector<std::string> out = search(start, lat, target, result);
  EXPECT_EQ(result, start);
  ASSERT_EQ(out.size(), 4u) << testing::PrintToString(out);
  EXPECT_EQ(out[1], std::string(" Optimize_Incident: err_flag = ") + "  T" + "  track_state = " + " " +
                        "         1");
  const std::vector<std::string> said = lines();
  ASSERT_EQ(said.size(), 2u) << captured();
  EXPECT_EQ(said[0].find("[FATAL"), 0u) << said[0];
  EXPECT_EQ(said[1], "    the transfer matrix to MARK_INFLECTOR_DS has no inverse: no start reaches INFLECTOR_END_TARGET");
  expect_marks(lat, "No");
}

TEST_F(IncidentOrbit, SingularDerivativeEndsTheRunWithAFailure) {
  kesp::lat_struct lat = parse(lossy_line);
  const kesp::coord_struct start = start_record(0.005, 0);
  initial_offsets_struct target;
  target.x_mean = 0.002;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::out_io_print_and_capture_setup(true, "OFF", false);
        sim_utils::global_com.stop_on_error = true;
        kesp::coord_struct result;
        optimize_incident(start, lat, target, result);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "the transfer matrix to MARK_INFLECTOR_DS has no inverse");
}

}  // namespace
