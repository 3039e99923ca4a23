// The elements of the bundled lattices, read through the parser, tracked by
// the standard method, by Runge-Kutta and by their Taylor maps of orders 4
// and 8, one particle off the design orbit in all six coordinates: the map
// must differ from the standard method by its truncation alone, which falls
// steeply with the amplitude and with the order.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kesp/code/track1.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/child_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesp;

// The example's lattice with its Taylor order set to `order`, written to a
// name of its own (no digested file from another order can stand in for it)
// and parsed.
bool parse_example(const std::string& example, int order, lat_struct& lat) {
  const fs::path src =
      fs::path(test_support::test_data_dir).parent_path().parent_path() / "examples" / example / (example + ".lat");
  std::ifstream in(src);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = text.find("\nparameter[geometry]");
  if (at == std::string::npos) return false;
  text.insert(at + 1, "parameter[taylor_order] = " + std::to_string(order) + "\n");
  const fs::path dir = test_support::test_temp_dir() / (example + "_order" + std::to_string(order));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / (example + ".lat");
  std::ofstream(file) << text;
  bool err = true, from_digested = true;
  kesp_parser(file.string(), lat, false, &from_digested, "", &err);
  return !err && !from_digested;
}

ele_struct* find(lat_struct& lat, const std::string& name, const lat_param_struct*& param) {
  for (branch_struct& b : lat.branch)
    for (int i = 0; i <= *b.n_ele_track; ++i)
      if (b.ele[i].name == name) {
        param = b.param;
        return &b.ele[i];
      }
  return nullptr;
}

// Every coordinate off the design orbit, in proportion to `a`.
std::array<double, 6> offset(double a) { return {a, 0.5 * a, 0.7 * a, 0.3 * a, -0.2 * a, 0.1 * a}; }

std::array<double, 6> track(ele_struct& e, const lat_param_struct& param, int species, int method, double a) {
  e.tracking_method = method;
  coord_struct start, end;
  init_coord(start, offset(a), &e, upstream_end, species);
  track1(start, e, param, end);
  EXPECT_EQ(end.state, alive) << e.name;
  return end.vec;
}

double largest_difference(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  double worst = 0;
  for (int i = 0; i < 6; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

constexpr std::array<double, 4> amplitudes = {0.0, 3e-4, 3e-3, 3e-2};

// |Taylor - standard| and |Runge-Kutta - standard| at each amplitude.
struct differences {
  std::array<double, amplitudes.size()> taylor{}, runge_kutta{};
};

// A 1.46 m ring bend without fringe fields, the injection line's drift and
// its quadrupole (K1 0, the standard body then the paraxial drift), a
// collimator, and the bends of custom field (their standard method and map
// see the uniform field alone).
const std::vector<std::string> ring_elements = {"ARC_C", "D_BACKLEG", "Q5", "C1", "FOCUS_ELE_Q1S", "KICKER1"};

TEST(TaylorMethodElements, BundledElementsDifferFromTheStandardMethodByTheMapsTruncation) {
  IN_FRESH_CHILD({
    std::map<int, std::map<std::string, differences>> by_order;
    for (int order : {4, 8}) {
      lat_struct lat;
      ASSERT_TRUE(parse_example("q5_storage_ring", order, lat));
      for (const std::string& name : ring_elements) {
        const lat_param_struct* param = nullptr;
        ele_struct* e = find(lat, name, param);
        ASSERT_NE(e, nullptr) << name;
        const int saved = e->tracking_method;
        differences& d = by_order[order][name];
        for (std::size_t k = 0; k < amplitudes.size(); ++k) {
          const std::array<double, 6> standard = track(*e, *param, lat.param.particle, kesp_standard, amplitudes[k]);
          // The experiment's field is not linked here: Runge-Kutta only
          // where the field is the element's own.
          if (e->field_calc != custom)
            d.runge_kutta[k] =
                largest_difference(track(*e, *param, lat.param.particle, runge_kutta, amplitudes[k]), standard);
          d.taylor[k] = largest_difference(track(*e, *param, lat.param.particle, taylor, amplitudes[k]), standard);
        }
        e->tracking_method = saved;
      }
      deallocate_lat_pointers(lat);
    }

    for (const std::string& name : ring_elements) {
      const differences& d4 = by_order[4][name];
      const differences& d8 = by_order[8][name];
      SCOPED_TRACE(name + ": order 4 " + testing::PrintToString(d4.taylor) + ", order 8 " +
                   testing::PrintToString(d8.taylor) + ", Runge-Kutta " + testing::PrintToString(d4.runge_kutta));
      if (name == "C1") {
        // of no length: nothing to truncate, only the rounding of the change
        // to vok's coordinates and back
        for (double x : d4.taylor) EXPECT_LT(x, 1e-17);
        continue;
      }
      // On the design orbit: the standard method's rounding.
      EXPECT_LT(d4.taylor[0], 1e-15);
      EXPECT_LT(d8.taylor[0], 1e-15);
      // At 0.3 mm the order-4 map is at the standard method's precision,
      // below Runge-Kutta's agreement with it.
      EXPECT_LT(d4.taylor[1], 2e-15);
      if (name == "ARC_C" || name == "D_BACKLEG") {
        EXPECT_LT(d4.taylor[1], std::max(d4.runge_kutta[1], 2e-15));
      }
      // A tenth of the amplitude takes off some five orders of magnitude of
      // an order-4 map's error, whose first missing terms are of order 5.
      EXPECT_GT(d4.taylor[3], 1e3 * std::max(d4.taylor[2], 1e-16));
      // Order 8 at 30 mm: far below order 4, and still tiny.
      EXPECT_GT(d4.taylor[3], 1e3 * std::max(d8.taylor[3], 1e-16));
      EXPECT_LT(d8.taylor[3], 1e-14);
      EXPECT_LT(d8.taylor[2], 1e-14);
    }
  });
}

}  // namespace
