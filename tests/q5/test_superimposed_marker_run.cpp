// A marker superimposed at the centre of a ring bend changes no muon's orbit
// nor spin: the small example run with and without it, its bends by the
// standard method and by Runge-Kutta, gives the same end of tracking to the
// last printed digit.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

// Muon number to its line of "EndOfTracking_phase_space.dat" as printed:
// x, xp, y, yp, z, pz and s_x, s_y, s_z.
std::map<int, std::vector<std::string>> end_states(const fs::path& work, const std::string& arc_method,
                                                   const std::string& marker) {
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 20", "NTURNS = 5"});
  const fs::path lat = work / "q5_ring.lat";
  std::ifstream in(lat);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::string t = text.str();
  const std::string arc = "k1 = -N_INDEX / R_MAGIC^2";
  EXPECT_NE(t.find(arc), std::string::npos);
  t.replace(t.find(arc), arc.size(), arc + arc_method);
  t.replace(t.find("use, INJ"), 8, marker + "use, INJ");
  std::ofstream(lat) << t;
  run_in_child(work, 0);
  std::map<int, std::vector<std::string>> out;
  const std::vector<std::string> lines = read_lines(run_directory_in(work) / "EndOfTracking_phase_space.dat");
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::istringstream words(lines[k]);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() < 14) continue;
    out[std::stoi(w[0])] = {w[3], w[4], w[5], w[6], w[7], w[8], w[11], w[12], w[13]};
  }
  return out;
}

// One unit of the last of the five digits "es11.4" prints.
double last_digit(const std::string& printed) {
  const double v = std::fabs(std::stod(printed));
  return v == 0 ? 1e-300 : std::pow(10.0, std::floor(std::log10(v)) - 4);
}

TEST(SuperimposedMarkerRun, AMarkerAtABendCentreChangesNoOrbitNorSpin) {
  const fs::path base = test_support::test_temp_dir() / "superimposed_marker_run";
  for (const std::string method : {"", ", tracking_method = runge_kutta"}) {
    SCOPED_TRACE(method.empty() ? "standard" : method);
    const std::string tag = method.empty() ? "standard" : "runge_kutta";
    const auto whole = end_states(base / (tag + "_whole"), method, "");
    const auto split = end_states(base / (tag + "_split"), method,
                                  "MID: marker, superimpose, ref = ARC##3, ref_origin = center\n");
    ASSERT_EQ(whole.size(), 20u);
    ASSERT_EQ(split.size(), whole.size());
    for (const auto& [i, w] : whole) {
      const std::vector<std::string>& s = split.at(i);
      for (std::size_t k = 0; k < w.size(); ++k) {
        // The two agree to rounding: a printed figure may turn over once. A
        // spin is a unit vector, printed at best to 1e-5 of its length.
        const double unit = k >= 6 ? 1e-5 : std::max(last_digit(w[k]), last_digit(s[k]));
        EXPECT_LE(std::fabs(std::stod(s[k]) - std::stod(w[k])), 1.001 * unit)
            << "muon " << i << ", column " << k << ": " << w[k] << " whole, " << s[k] << " split";
      }
    }
  }
}

}  // namespace
