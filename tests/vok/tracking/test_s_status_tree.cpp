// Tree maps compiled from a six-dimensional complex map with spin.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/tracking/s_status_tree.hpp"

namespace {

using namespace vok::c_tpsa;
using vok::tree_element_module::tree_element;
using c_series_test::exps;
using mat6 = std::array<std::array<double, 6>, 6>;
using vec6 = std::array<double, 6>;

// Rotations of angles 0.3, 0.7, 1.1 in the three planes after a thin skew
// kick (p1 += k x3, p3 += k x1): symplectic, with an invertible position
// block.
mat6 symplectic_matrix() {
  mat6 r{}, k{}, m{};
  const double mu[] = {0.3, 0.7, 1.1};
  for (std::size_t p = 0; p < 3; ++p) {
    r[2 * p][2 * p] = std::cos(mu[p]);
    r[2 * p][2 * p + 1] = std::sin(mu[p]);
    r[2 * p + 1][2 * p] = -std::sin(mu[p]);
    r[2 * p + 1][2 * p + 1] = std::cos(mu[p]);
  }
  for (std::size_t i = 0; i < 6; ++i) k[i][i] = 1.0;
  k[1][2] = 0.2;
  k[3][0] = 0.2;
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j)
      for (std::size_t l = 0; l < 6; ++l) m[i][j] += r[i][l] * k[l][j];
  return m;
}

vec6 times(const mat6& m, const vec6& x) {
  vec6 y{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) y[i] += m[i][j] * x[j];
  return y;
}

class TreeMaps : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    testing::internal::CaptureStdout();
    // The polymorphic package's variables are given back before the engine
    // restarts beneath them.
    vok::polymorphic_complextaylor::kill_tpsa();
    vok::tpsalie_analysis::init_map(2, 3, 0, 0, true);
    testing::internal::GetCapturedStdout();
    start(2, 3, 0);
  }
  void TearDown() override {
    vok::tree_element_module::kill_tree_n(t_);
    CMapForms::TearDown();
  }
  c_damap& linear(const mat6& a) {
    c_damap& m = make();
    for (int i = 1; i <= 6; ++i) {
      c_series_test::cpoly p;
      for (int j = 1; j <= 6; ++j) {
        exps e(6, 0);
        e[static_cast<std::size_t>(j - 1)] = 1;
        p[e] = a[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
      }
      set(m.v[i], p);
    }
    return m;
  }
  std::array<tree_element, 3> t_{};
};

TEST_F(TreeMaps, LinearMapCompilesIntoItsMatrix) {
  const mat6 a = symplectic_matrix();
  c_damap& m = linear(a);
  vok::s_status::set_tree_g_complex(t_, m);
  EXPECT_EQ(t_[0].series_count, 6);
  EXPECT_EQ(t_[1].series_count, 9);
  EXPECT_EQ(t_[2].series_count, 15);
  EXPECT_FALSE(t_[2].switch_3);
  const vec6 x{1e-3, -2e-3, 0.5e-3, 1.5e-3, -1e-3, 2e-4};
  const vec6 want = times(a, x);
  std::array<double, 15> y{};
  std::copy(x.begin(), x.end(), y.begin());
  vok::tree_element_module::track_tree_g(t_[0], y);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(y[i], want[i], 1e-18) << i;

  // The mixed-variable element takes outgoing positions and incoming momenta
  // to incoming positions and outgoing momenta.
  std::array<double, 15> z{want[0], x[1], want[2], x[3], want[4], x[5]};
  vok::tree_element_module::track_tree_g(t_[2], z);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(z[i], i % 2 == 0 ? x[i] : want[i], 1e-15) << i;
  // Its Jacobian slots: d(incoming position i)/d(outgoing position j).
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      std::array<double, 15> d{};
      d[static_cast<std::size_t>(2 * j - 2)] = 1.0;
      std::array<double, 15> o{};
      vok::tree_element_module::track_tree_g(t_[2], d);
      vok::tree_element_module::track_tree_g(t_[2], o);
      const std::size_t slot = static_cast<std::size_t>(6 + 3 * (i - 1) + j - 1);
      EXPECT_NEAR(z[slot], d[static_cast<std::size_t>(2 * i - 2)] - o[static_cast<std::size_t>(2 * i - 2)], 1e-14)
          << i << j;
    }
}

TEST_F(TreeMaps, FactoredLinearPartLeavesAnIdentityRemainder) {
  const mat6 a = symplectic_matrix();
  c_damap& m = linear(a);
  vok::s_status::set_tree_g_complex(t_, m, true);
  EXPECT_TRUE(t_[2].switch_3);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(t_[2].linear_matrix[i][j], a[i][j], 1e-15) << i << j;
  std::array<double, 15> z{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  vok::tree_element_module::track_tree_g(t_[2], z);
  const std::array<double, 15> want{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (std::size_t i = 0; i < 15; ++i) EXPECT_NEAR(z[i], want[i], 1e-15) << i;
}

TEST_F(TreeMaps, SpinSlotsHoldQuaternionOrMatrix) {
  struct row {
    bool quaternion;
    bool general;
    std::array<double, 9> want;
  };
  c_damap& m = linear(symplectic_matrix());
  for (const row& r : {row{true, false, {1, 0, 0, 0, 0, 0, 0, 0, 0}}, row{true, true, {0.6, 0, 0.8, 0, 0, 0, 0, 0, 0}},
                       row{false, false, {1, 0, 0, 0, 1, 0, 0, 0, 1}}}) {
    vok::precision_constants::use_quaternion = r.quaternion;
    equalq_r(m.q, r.quaternion && !r.general ? 1.0 : 0.0);
    if (r.general) {
      set(m.q.x[0], {{exps(6, 0), 0.6}});
      set(m.q.x[2], {{exps(6, 0), 0.8}});
    }
    c_identityequalspin(m.s, r.quaternion ? 0 : 1);
    vok::tree_element_module::kill_tree_n(t_);
    vok::s_status::set_tree_g_complex(t_, m);
    std::array<double, 15> s{};
    vok::tree_element_module::track_tree_g(t_[1], s);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(s[i], r.want[i]) << r.quaternion << r.general << i;
  }
  vok::precision_constants::use_quaternion = false;
}

TEST_F(TreeMaps, StochasticMatrixReferredToTheEntrance) {
  const mat6 a = symplectic_matrix();
  c_damap& m = linear(a);
  for (std::size_t i = 0; i < 6; ++i) {
    m.stochastic[i][i] = std::complex<double>(1e-6 * static_cast<double>(i + 1), 3.0);
    m.stochastic[i][5 - i] += std::complex<double>(2e-7, -1.0);
  }
  vok::s_status::set_tree_g_complex(t_, m);
  // a^-1 E a^-T, with a^-1 = -J a^T J for a symplectic a.
  mat6 inv{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      const double sgn = (i % 2 == 0 ? 1.0 : -1.0) * (j % 2 == 0 ? -1.0 : 1.0);
      inv[i][j] = -sgn * a[j ^ 1][i ^ 1];
    }
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < 6; ++k)
        for (std::size_t l = 0; l < 6; ++l) s += inv[i][k] * m.stochastic[k][l].real() * inv[j][l];
      EXPECT_NEAR(t_[0].aux_matrix[i][j], s, 1e-20) << i << j;
      EXPECT_EQ(t_[1].aux_matrix[i][j], 0.0);
    }
}

TEST_F(TreeMaps, FourDimensionalMapStops) {
  c_damap& m = make(4);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        vok::s_status::set_tree_g_complex(t_, m);
      },
      testing::ExitedWithCode(EXIT_FAILURE), " you need a 6-d map in SET_TREE_G_complex for VOK ");
}

// Text files of tree elements.
class TreeFiles : public TreeMaps {
protected:
  void SetUp() override {
    TreeMaps::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("tree_files_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "tree.txt").string();
  }
  void TearDown() override {
    for (auto& e : back_) vok::tree_element_module::kill_tree(e);
    std::filesystem::remove_all(dir_);
    TreeMaps::TearDown();
  }
  // The three elements of a nonlinear map with orbits, matrices and scalars.
  void compile() {
    c_damap& m = linear(symplectic_matrix());
    set(m.v[2], c_series_test::cpoly{{{0, 1, 0, 0, 0, 0}, 1.0}, {{2, 0, 0, 0, 0, 0}, 0.123456789012345678},
                                     {{1, 0, 1, 0, 0, 0}, -3.3e-9}});
    m.stochastic[1][1] = 2.5e-11;
    vok::s_status::set_tree_g_complex(t_, m);
    for (std::size_t i = 0; i < 6; ++i) {
      t_[0].entry_orbit[i] = 1e-3 * static_cast<double>(i) - 2e-3;
      t_[0].exit_orbit_2[i] = -0.25 * static_cast<double>(i);
      t_[0].exit_orbit_1[i] = 1e14 * static_cast<double>(i);
    }
    t_[0].step_length = 1.25;
    t_[0].beta_ref = 0.9994175488361;
    t_[2].switch_1 = true;
    t_[2].switch_3 = true;
  }
  void write() {
    record_io::open_options w;
    w.status = record_io::file_status::replace;
    ASSERT_EQ(record_io::open_unit(41, path_, w), 0);
    vok::s_status::print_tree_elements(t_, 41);
    record_io::close_unit(41);
  }
  // Header, allocation, body for each of three elements.
  void read_back() {
    record_io::open_options r;
    r.status = record_io::file_status::old;
    r.action = record_io::file_action::read;
    ASSERT_EQ(record_io::open_unit(41, path_, r), 0);
    for (auto& e : back_) {
      int n = 0, np = 0, order = 0;
      std::array<record_io::read_target, 3> h{&n, &np, &order};
      record_io::list_read_unit(41, h);
      vok::tree_element_module::alloc_tree(e, n, np);
      e.entry_count = n;
      e.series_count = np;
      e.order = order;
      vok::s_status::read_tree_element(e, 41);
    }
    record_io::close_unit(41);
  }
  std::vector<std::string> lines() {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  void rewrite(const std::vector<std::string>& l) {
    std::ofstream out(path_, std::ios::trunc);
    for (const std::string& s : l) out << s << '\n';
  }
  std::filesystem::path dir_;
  std::string path_;
  std::array<tree_element, 3> back_{};
};

double round13(double v) { return v == 0.0 ? 0.0 : std::stod(record_io::format_line("(es30.12)", {v})); }

TEST_F(TreeFiles, ThreeElementsRoundTrip) {
  compile();
  write();
  read_back();
  for (std::size_t k = 0; k < 3; ++k) {
    const tree_element& a = t_[k];
    const tree_element& b = back_[k];
    ASSERT_EQ(b.entry_count, a.entry_count) << k;
    EXPECT_EQ(b.series_count, a.series_count);
    EXPECT_EQ(b.order, a.order);
    for (int i = 1; i <= a.entry_count; ++i) {
      EXPECT_EQ(b.coef(i), round13(a.coef(i))) << k << " " << i;
      EXPECT_EQ(b.level(i), a.level(i));
      EXPECT_EQ(b.var_index(i), a.var_index(i));
    }
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(b.entry_orbit[i], round13(a.entry_orbit[i]));
      EXPECT_EQ(b.exit_orbit_1[i], round13(a.exit_orbit_1[i]));
      EXPECT_EQ(b.exit_orbit_2[i], round13(a.exit_orbit_2[i]));
      for (std::size_t j = 0; j < 6; ++j) {
        EXPECT_EQ(b.aux_matrix[i][j], round13(a.aux_matrix[i][j]));
        EXPECT_EQ(b.linear_matrix[i][j], round13(a.linear_matrix[i][j]));
      }
    }
    EXPECT_EQ(b.step_length, a.step_length);
    EXPECT_EQ(b.beta_ref, round13(a.beta_ref));
    EXPECT_EQ(b.tolerance, 1e-7);
    EXPECT_EQ(b.switch_1, a.switch_1);
    EXPECT_EQ(b.switch_2, a.switch_2);
    EXPECT_EQ(b.switch_3, a.switch_3);
  }
  EXPECT_NE(back_[0].coef(back_[0].entry_count), 0.0);
}

TEST_F(TreeFiles, RecordLengths) {
  compile();
  write();
  const std::vector<std::string> l = lines();
  std::size_t at = 0;
  for (const tree_element& e : t_) {
    ASSERT_LT(at + static_cast<std::size_t>(e.entry_count) + 16, l.size());
    EXPECT_EQ(l[at++].size(), 27u);
    for (int i = 0; i < e.entry_count; ++i) EXPECT_EQ(l[at++].size(), 39u);
    EXPECT_EQ(l[at++].size(), 4u);
    EXPECT_EQ(l[at++].size(), 2u);
    EXPECT_EQ(l[at++].size(), 378u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(l[at++].size(), 126u);
    EXPECT_EQ(l[at++].size(), 63u);
  }
  EXPECT_EQ(at, l.size());
  EXPECT_EQ(l[0].substr(9, 9), "        6");
}

TEST_F(TreeFiles, BadFilesStopNamingFileAndRecord) {
  compile();
  write();
  const std::vector<std::string> good = lines();
  struct damage {
    const char* what;
    std::size_t line;
    std::string text;  // empty: the file is cut before the line
    const char* message;
  };
  const std::size_t second_block = static_cast<std::size_t>(t_[0].series_count + 1);
  const damage cases[] = {
      {"component count", 0, record_io::format_line("(3(1x,i8))", {t_[0].entry_count, 101, t_[0].order}),
       "record 1: component count out of 1..100"},
      {"variable", second_block, good[second_block].substr(0, 30) + "        0", "bad term variable"},
      {"letter", 3, " 0.5 x 7", "bad integer"},
      {"cut", 20, "", "end of file"},
  };
  for (const damage& d : cases) {
    std::vector<std::string> l = good;
    if (d.text.empty()) {
      l.resize(d.line);
    } else {
      l[d.line] = d.text;
    }
    rewrite(l);
    EXPECT_EXIT(
        {
          dup2(2, 1);
          read_back();
        },
        testing::ExitedWithCode(EXIT_FAILURE), std::string("tree.txt.*") + d.message)
        << d.what;
  }
}

}  // namespace
