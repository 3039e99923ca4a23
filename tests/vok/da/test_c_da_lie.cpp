#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <map>
#include <random>
#include <vector>

#include "test_da_support.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace cda = vok::c_da_arrays;
namespace cdb = vok::c_dabnew;

namespace {

using C = std::complex<double>;
using da_test::exps;
using da_test::ux;
using cpoly = std::map<exps, C>;
using field = std::vector<cpoly>;

class CLie : public da_test::Store {
protected:
  void SetUp() override {
    da_test::Store::SetUp();
    saved_ = {cdb::c_stable_da, cdb::c_watch_user};
    cdb::c_stable_da = true;
    cdb::c_watch_user = false;
  }
  void TearDown() override {
    cdb::c_stable_da = saved_[0];
    cdb::c_watch_user = saved_[1];
    da_test::Store::TearDown();
  }
  void init(int no, int nv) {
    no_ = no;
    nv_ = nv;
    testing::internal::CaptureStdout();
    cdb::c_daini(no, nv, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cdb::c_stable_da);
  }
  std::vector<int> vectors(int n) {
    std::vector<int> h(ux(n), 0);
    for (int& v : h) cdb::c_daall0(v);
    return h;
  }
  exps decode(int c1, int c2) const {
    const int base = no_ + 1;
    const int m = (nv_ + 1) / 2;
    exps e(ux(nv_), 0);
    for (int v = 0; v < m; ++v, c1 /= base) e[ux(v)] = c1 % base;
    for (int v = m; v < nv_; ++v, c2 /= base) e[ux(v)] = c2 % base;
    return e;
  }
  cpoly read(int h) const {
    cpoly r;
    const int p = cda::c_idapo[ux(h)];
    for (int i = p; i < p + cda::c_idall[ux(h)]; ++i) r[decode(cda::c_i_1[i], cda::c_i_2[i])] = cda::c_cc[i];
    return r;
  }
  field read(const std::vector<int>& h) const {
    field f;
    for (int v : h) f.push_back(read(v));
    return f;
  }
  void write(const std::vector<int>& h, const field& f) {
    for (std::size_t k = 0; k < h.size(); ++k) {
      cdb::c_dacon(h[k], C{});
      for (const auto& [e, c] : f[k]) cdb::c_dapok(h[k], e, c);
    }
  }
  static int count() {
    int n = 0;
    cdb::c_count_da(n);
    return n;
  }
  // Random complex field of nv_ components without constant parts.
  field random_field(unsigned seed, int terms) const {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::uniform_int_distribution<int> var(0, nv_ - 1);
    std::uniform_int_distribution<int> ord(1, no_);
    field f(ux(nv_));
    for (cpoly& p : f) {
      for (int k = 0; k < terms; ++k) {
        exps e(ux(nv_), 0);
        for (int o = ord(gen); o > 0; --o) ++e[ux(var(gen))];
        const double re = val(gen);
        p[e] = C{re, val(gen)};
      }
    }
    return f;
  }
  static field negated(const field& f) {
    field g = f;
    for (cpoly& p : g)
      for (auto& [e, c] : p) c = -c;
    return g;
  }
  int no_ = 0;
  int nv_ = 0;

private:
  std::array<bool, 2> saved_{};
};

TEST_F(CLie, HandWorkedBrackets) {
  struct bracket_case {
    const char* what;
    int no;
    field x, y, h;
  };
  const cpoly one = {{{0, 0}, {1, 0}}};
  const std::vector<bracket_case> cases = {
      {"unit field and z1 d/dz2", 3, {one, {}}, {{}, {{{1, 0}, {1, 0}}}}, {{}, one}},
      {"swapped", 3, {{}, {{{1, 0}, {1, 0}}}}, {one, {}}, {{}, {{{0, 0}, {-1, 0}}}}},
      // [i z2 d/dz1, z1^2 d/dz1] = 2i z1 z2 d/dz1.
      {"complex weights", 3, {{{{0, 1}, {0, 1}}}, {}}, {{{{2, 0}, {1, 0}}}, {}}, {{{{1, 1}, {0, 2}}}, {}}},
      // [z1^2 d/dz1, z1 z2 d/dz1] = -z1^2 z2 d/dz1: of order 3, cut at order 2.
      {"order three kept", 3, {{{{2, 0}, {1, 0}}}, {}}, {{{{1, 1}, {1, 0}}}, {}}, {{{{2, 1}, {-1, 0}}}, {}}},
      {"order three cut", 2, {{{{2, 0}, {1, 0}}}, {}}, {{{{1, 1}, {1, 0}}}, {}}, {{}, {}}},
  };
  for (const bracket_case& c : cases) {
    SCOPED_TRACE(c.what);
    init(c.no, 2);
    const std::vector<int> x = vectors(2), y = vectors(2), h = vectors(2);
    write(x, c.x);
    write(y, c.y);
    const int before = count();
    cdb::c_etcom(x, y, h, 2);
    EXPECT_TRUE(cdb::c_stable_da);
    EXPECT_EQ(read(h), c.h);
    EXPECT_EQ(read(x), c.x);
    EXPECT_EQ(read(y), c.y);
    EXPECT_EQ(count(), before);
  }
}

TEST_F(CLie, AntisymmetryAndSharedResultArray) {
  init(4, 3);
  const std::vector<int> x = vectors(3), y = vectors(3), h = vectors(3), g = vectors(3);
  write(x, random_field(1u, 8));
  write(y, random_field(2u, 8));
  cdb::c_etcom(x, y, h, 3);
  cdb::c_etcom(y, x, g, 3);
  const field xy = read(h);
  EXPECT_FALSE(xy[0].empty());
  // Each term is combined as a - b one way and b - a the other, in the same
  // order: the two results are exact negatives.
  EXPECT_EQ(read(g), negated(xy));
  cdb::c_etcom(x, x, g, 3);
  EXPECT_EQ(read(g), field(3));
  // The result written over x, and over y.
  std::vector<int> x2 = vectors(3), y2 = vectors(3);
  write(x2, read(x));
  write(y2, read(y));
  cdb::c_etcom(x2, y, x2, 3);
  EXPECT_EQ(read(x2), xy);
  cdb::c_etcom(x, y2, y2, 3);
  EXPECT_EQ(read(y2), xy);
}

// [x,[y,z]] + [y,[z,x]] + [z,[x,y]] = 0 for fields without constant parts:
// the truncation drops only orders that cannot come back below the cut.
TEST_F(CLie, JacobiIdentity) {
  init(5, 3);
  const std::vector<int> x = vectors(3), y = vectors(3), z = vectors(3);
  const std::vector<int> yz = vectors(3), zx = vectors(3), xy = vectors(3);
  const std::vector<int> a = vectors(3), b = vectors(3), c = vectors(3);
  write(x, random_field(7u, 10));
  write(y, random_field(8u, 10));
  write(z, random_field(9u, 10));
  cdb::c_etcom(y, z, yz, 3);
  cdb::c_etcom(z, x, zx, 3);
  cdb::c_etcom(x, y, xy, 3);
  cdb::c_etcom(x, yz, a, 3);
  cdb::c_etcom(y, zx, b, 3);
  cdb::c_etcom(z, xy, c, 3);
  double largest = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    for (const auto& [e, v] : read(a[k])) largest = std::max(largest, std::abs(v));
    cdb::c_daadd(a[k], b[k], a[k]);
    cdb::c_daadd(a[k], c[k], a[k]);
    for (const auto& [e, v] : read(a[k])) {
      EXPECT_LT(std::abs(v), 1e-13 * largest) << k;
    }
  }
  EXPECT_GT(largest, 1.0);
  EXPECT_TRUE(cdb::c_stable_da);
}

TEST_F(CLie, NothingTouchedWhenUnusableOrRefused) {
  init(3, 2);
  const std::vector<int> x = vectors(2), y = vectors(2), h = vectors(2);
  const field fx = {{{{1, 0}, {1, 1}}}, {{{0, 1}, {2, 0}}}};
  const field fh = {{{{0, 0}, {5, 5}}}, {{{1, 1}, {0, 3}}}};
  write(x, fx);
  write(y, fx);
  write(h, fh);
  const int before = count();
  cdb::c_etcom(x, y, h, 0);
  EXPECT_TRUE(cdb::c_stable_da);
  EXPECT_EQ(read(h), fh);
  EXPECT_EQ(count(), before);
  cdb::c_stable_da = false;
  testing::internal::CaptureStdout();
  cdb::c_etcom(x, y, h, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read(h), fh);
  EXPECT_EQ(count(), before);
  // More components than variables.
  cdb::c_stable_da = true;
  std::vector<int> h3 = {h[0], h[1], h[0]};
  cdb::c_etcom(std::vector<int>{x[0], x[1], x[0]}, std::vector<int>{y[0], y[1], y[0]}, h3, 3);
  EXPECT_FALSE(cdb::c_stable_da);
  EXPECT_EQ(read(h), fh);
  EXPECT_EQ(count(), before);
}

}  // namespace
