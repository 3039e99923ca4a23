// The normal form's monomial tests.

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "tests/vok/complex/c_series_fixture.hpp"
#include "vok/complex/c_tpsa_kernel.hpp"
#include "vok/complex/c_tpsa_parts.hpp"

namespace {

using namespace c_series_test;
using namespace vok::c_tpsa;
namespace cdb = vok::c_dabnew;

class CKernel : public CSeries {
protected:
  void TearDown() override {
    remove_tune_shift = false;
    CSeries::TearDown();
  }
};

TEST_F(CKernel, KernelOfOrbitalTerms) {
  start(3, 3, 0);  // ndpt 0: no plane passed over
  struct row {
    std::vector<int> j;
    int k, n;
    bool shift_removed, t;
  };
  const std::vector<row> rows = {
      {{1, 1, 0, 0}, 0, 4, false, false},  // balanced: kept
      {{1, 1, 0, 0}, 0, 4, true, true},    // a tune shift: removed on request
      {{1, 1, 0, 0}, 1, 4, false, true},   // lowered to (0, 1, 0, 0)
      {{1, 0, 0, 0}, 1, 4, true, false},   // lowered to nothing
      {{2, 1, 1, 2}, 0, 4, false, true},
      {{2, 1, 1, 2}, 2, 4, false, true},   // (2, 0, 1, 2)
      {{2, 1, 1, 2}, 0, 2, false, true},   // plane 2 not examined: D1 = 1
      {{1, 1, 3, 0}, 0, 2, false, false},
      {{3, 0, 0, 0}, 1, 0, false, false},  // n <= 0
  };
  for (const row& r : rows) {
    remove_tune_shift = r.shift_removed;
    std::vector<int> j = r.j;
    bool t = !r.t;
    check_kernel(r.k, r.n, j, t);
    EXPECT_EQ(t, r.t) << key(r.j) << " k " << r.k;
    EXPECT_EQ(j, r.j);  // restored
  }
}

TEST_F(CKernel, CoastingPlaneIsPassedOver) {
  start(3, 3, 0);
  ndpt = 5;
  nd2t = 4;
  EXPECT_TRUE(coast(5));
  EXPECT_TRUE(coast(6));
  EXPECT_FALSE(coast(4));
  std::vector<int> j = {0, 0, 0, 0, 3, 0};
  bool t = true;
  check_kernel(0, 6, j, t);
  EXPECT_FALSE(t);
  ndpt = 0;
  EXPECT_FALSE(coast(5));
  check_kernel(0, 6, j, t);
  EXPECT_TRUE(t);
}

TEST_F(CKernel, SpinKernel) {
  start(3, 2, 0);
  for (const int k : {1, 3}) {
    bool t = false;
    check_kernel_spin(k, 0, std::vector<int>{0, 0, 0, 0}, t);
    EXPECT_TRUE(t);
  }
  bool t = true;
  check_kernel_spin(2, 4, std::vector<int>{1, 1, 2, 2}, t);
  EXPECT_FALSE(t);
  check_kernel_spin(2, 4, std::vector<int>{1, 0, 0, 0}, t);
  EXPECT_TRUE(t);
  check_kernel_spin(2, 0, std::vector<int>{1, 0, 0, 0}, t);
  EXPECT_FALSE(t);
}

TEST_F(CKernel, Resonances) {
  start(3, 2, 0);
  res_orbit_table res{};
  res_spin_table spin{};
  res[1][1] = 1;
  res[2][1] = -1;  // resonance 1: (1, -1)
  spin[2] = 1;     // resonance 2: spin only
  struct row {
    std::vector<int> j;
    int k;
    bool t;
  };
  // Component 1: the row is lowered at entry 1 first.
  for (const row& r : std::vector<row>{{{2, 0, 0, 1}, 1, false},   // D = (1, -1)
                                       {{1, 1, 1, 0}, 1, false},   // D = (-1, 1)
                                       {{2, 0, 1, 0}, 1, true},    // D = (1, 1)
                                       {{1, 0, 0, 0}, 1, true}}) { // D = (0, 0)
    std::vector<int> j = r.j;
    bool t = !r.t;
    check_resonance(r.k, 4, j, 1, res, t);
    EXPECT_EQ(t, r.t) << key(r.j);
    EXPECT_EQ(j, r.j);
  }
  // Spin: resonance 2 keeps the turning components, 1 only the invariant one.
  struct spin_row {
    int k, r;
    std::vector<int> j;
    bool t;
  };
  for (const spin_row& r : std::vector<spin_row>{{1, 2, {0, 0, 0, 0}, false},  // S- = 0 with s > 0
                                                 {3, 2, {0, 0, 0, 0}, false},
                                                 {2, 2, {0, 0, 0, 0}, true},
                                                 {1, 1, {1, 0, 0, 1}, true},
                                                 {2, 1, {1, 0, 0, 1}, false},
                                                 {2, 1, {1, 0, 1, 0}, true}}) {
    bool t = !r.t;
    check_resonance_spin(r.k, 4, r.j, r.r, spin, res, t);
    EXPECT_EQ(t, r.t) << "k " << r.k << " r " << r.r << " " << key(r.j);
  }
  spin[2] = -1;
  bool t = false;
  check_resonance_spin(1, 4, std::vector<int>{0, 0, 0, 0}, 2, spin, res, t);
  EXPECT_FALSE(t);
  res[1][2] = 1;  // spin resonance with orbit part (1, 0): component 1 with s < 0 needs D = -(1, 0)
  check_resonance_spin(1, 4, std::vector<int>{0, 1, 0, 0}, 2, spin, res, t);
  EXPECT_FALSE(t);
  check_resonance_spin(1, 4, std::vector<int>{1, 0, 0, 0}, 2, spin, res, t);
  EXPECT_TRUE(t);
}

TEST_F(CKernel, ExponentRowMeasures) {
  start(2, 2, 2);  // nv = 6
  ASSERT_EQ(nv, 6);
  EXPECT_EQ(check_j(std::vector<int>{0, 0, 0, 0, 0, 0, 2, 0, 1}), -9);
  EXPECT_EQ(check_j(std::vector<int>{0, 0, 0, 0, 0, 0, 2, 0, 0}), -7);
  EXPECT_EQ(check_j(std::vector<int>{1, 2, 3, 4, 5, 6, 0, 0}), 0);
  cdb::c_stable_da = false;
  EXPECT_EQ(check_j(std::vector<int>{0, 0, 0, 0, 0, 0, 2}), 0);
  cdb::c_stable_da = true;
  EXPECT_EQ(check_harmonic_order(std::vector<int>{1, 2, 3, 4, 5, 6}), nd2t == 4 ? 10 : 0);
}

TEST_F(CKernel, FiltersAndHamiltonianResonance) {
  start(2, 2, 0);
  nd2par = 0;
  EXPECT_EQ(filter(std::vector<int>{3, 1}), C(1, 0));
  nd2par = 2;
  jfil = {};
  jfil[0] = 3;
  jfil[1] = 1;
  EXPECT_EQ(filter(std::vector<int>{3, 1, 7}), C(1, 0));
  EXPECT_EQ(filter(std::vector<int>{3, 0, 7}), C(0, 0));
  nd2part = 2;
  nd2partt = 1;
  EXPECT_EQ(c_filter_part(std::vector<int>{9, 9}), C(1, 0));
  nd2partt = 2;
  jfilt = {};
  jfilt[1] = 9;
  EXPECT_EQ(c_filter_part(std::vector<int>{0, 9}), C(1, 0));
  EXPECT_EQ(c_filter_part(std::vector<int>{0, 8}), C(0, 0));

  std::vector<int> j = {0, 0, 2, 1};
  int n = 0;
  C c{};
  c_identify_resonance(j, n, c);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(c, 1.0 / (2.0 * n_cai));
  EXPECT_EQ(j, (std::vector<int>{0, 0, 1, 1}));
  j = {0, 3, 0, 0};
  c_identify_resonance(j, n, c);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(c, 1.0 / (3.0 * n_cai));
}

}  // namespace
