#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "numerical/spline.hpp"
#include "q-5/code/ring/field_map_2d.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using q5::fieldmap2d_struct;

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
}

bool read_map(const std::string& path, fieldmap2d_struct& m) {
  m.filename = path;
  return q5::readfieldmap2d(path, m.nx, m.ny, m.x, m.y, m.bx, m.by, m.bx2, m.by2);
}

struct NoStop {
  bool saved = sim_utils::global_com.stop_on_error;
  NoStop() { sim_utils::global_com.stop_on_error = false; }
  ~NoStop() { sim_utils::global_com.stop_on_error = saved; }
};

// Writes a map on uneven axes with bx = f(x, y), by = g(x, y).
template <class F, class G>
std::string map_text(const std::vector<double>& xs, const std::vector<double>& ys, F f, G g) {
  std::string t = std::to_string(xs.size()) + " " + std::to_string(ys.size()) + "\n";
  char buf[200];
  for (double x : xs)
    for (double y : ys) {
      std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g %.17g\n", x, y, f(x, y), g(x, y));
      t += buf;
    }
  return t;
}

TEST(FieldMap2d, BilinearFieldIsReproducedExactly) {
  const std::vector<double> xs = {-4.0, -2.5, -1.0, 0.5, 3.0};
  const std::vector<double> ys = {-3.0, -1.0, 0.0, 1.5, 2.0, 4.0};
  auto f = [](double x, double y) { return 0.3 + 1.7 * x - 0.6 * y + 0.25 * x * y; };
  auto g = [](double x, double y) { return -1.1 - 0.2 * x + 2.3 * y - 0.5 * x * y; };
  const std::string path = test_support::temp_path("bilinear.map");
  write_file(path, map_text(xs, ys, f, g));
  fieldmap2d_struct m;
  ASSERT_TRUE(read_map(path, m));
  ASSERT_EQ(m.nx, 5);
  ASSERT_EQ(m.ny, 6);
  q5::fieldmap2d_prepare(m);
  for (double x : {-3.9, -2.5, -0.3, 1.2, 2.99})
    for (double y : {-2.7, -0.5, 0.0, 1.7, 3.3}) {
      EXPECT_NEAR(q5::fieldmap2d_splin2(m, m.bx, m.bx2, x, y), f(x, y), 1e-12);
      EXPECT_NEAR(q5::fieldmap2d_splin2(m, m.by, m.by2, x, y), g(x, y), 1e-12);
    }
}

TEST(FieldMap2d, LookupAgreesWithTheLibrarySplin2) {
  const std::vector<double> xs = {0.0, 0.4, 1.0, 1.3, 2.0, 2.8, 3.5};
  const std::vector<double> ys = {-1.0, -0.2, 0.5, 1.1, 2.0};
  auto f = [](double x, double y) { return std::sin(x) * std::cos(1.3 * y) + x * x * y; };
  const std::string path = test_support::temp_path("smooth.map");
  write_file(path, map_text(xs, ys, f, f));
  fieldmap2d_struct m;
  ASSERT_TRUE(read_map(path, m));
  q5::fieldmap2d_prepare(m);
  const numerical::crvec xv(m.x.data(), m.nx), yv(m.y.data(), m.ny);
  const numerical::crmat ya(m.bx.data(), m.nx, m.ny), y2a(m.bx2.data(), m.nx, m.ny);
  for (double x : {0.1, 1.7, 3.4, 4.0})
    for (double y : {-0.9, 0.3, 1.95, -1.5}) {
      const double ref = numerical::splin2(xv, yv, ya, y2a, x, y);
      EXPECT_NEAR(q5::fieldmap2d_splin2(m, m.bx, m.bx2, x, y), ref, 1e-12 * (1.0 + std::abs(ref)));
    }
}

TEST(FieldMap2d, RecordsMayContinueAndExtraValuesAreIgnored) {
  // nx = 2, ny = 3: six records; the record of (1, 2) is split, that of (2, 1)
  // carries a fifth value, and a seventh record is never read.
  const std::string path = test_support::temp_path("split.map");
  write_file(path,
             "2 3\n"
             "1.0 10.0 1 2\n"
             "1.0\n 20.0, 3\n 4\n"
             "1.0 30.0 5 6\n"
             "2.0 10.0 7 8 99\n"
             "2.0 20.0 9 10\n"
             "2.0 30.0 11 12\n"
             "3.0 40.0 13 14\n");
  fieldmap2d_struct m;
  ASSERT_TRUE(read_map(path, m));
  EXPECT_EQ(m.x, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(m.y, (std::vector<double>{10.0, 20.0, 30.0}));
  // (i, j) at (i - 1) + (j - 1) * nx
  EXPECT_EQ(m.bx, (std::vector<double>{1, 7, 3, 9, 5, 11}));
  EXPECT_EQ(m.by, (std::vector<double>{2, 8, 4, 10, 6, 12}));
}

TEST(FieldMap2d, EmptyMapHasNoPointsAndGivesZero) {
  const std::string path = test_support::temp_path("empty.map");
  write_file(path, "0 4\n");
  fieldmap2d_struct m;
  ASSERT_TRUE(read_map(path, m));
  EXPECT_TRUE(m.x.empty());
  EXPECT_TRUE(m.bx.empty());
  q5::fieldmap2d_prepare(m);
  EXPECT_EQ(q5::fieldmap2d_splin2(m, m.bx, m.bx2, 0.0, 0.0), 0.0);
}

TEST(FieldMap2d, BadFilesAreRefused) {
  NoStop no_stop;
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"short.map", "2 2\n0 0 1 1\n0 1 1 1\n1 0 1 1\n"},
      {"badnum.map", "1 2\n0 0 1 1\n0 1 x 1\n"},
      {"xorder.map", "2 1\n1 0 1 1\n0 0 1 1\n"},
      {"huge.map", "20000 20000\n"},
  };
  for (const auto& c : cases) {
    const std::string path = test_support::temp_path(c.name);
    write_file(path, c.text);
    fieldmap2d_struct m;
    EXPECT_FALSE(read_map(path, m)) << c.name;
  }
  fieldmap2d_struct m;
  EXPECT_FALSE(read_map(test_support::temp_path("missing.map"), m));
}

}  // namespace
