// Lie library start-up, its state readers and the map-wide DA operations.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <fstream>
#include <span>
#include <vector>

#include "record_io/units.hpp"
#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsa.hpp"

namespace {

namespace lie = vok::lielib_kolp_vimo;
namespace da = vok::dabnew;
namespace pc = vok::precision_constants;

double coef(int h, std::vector<int> e) {
  e.resize(100, 0);
  double r = 0;
  da::dapek(h, e, r);
  return r;
}

int live_vectors() {
  int n = 0;
  da::count_da(n);
  return n;
}

class LieInit : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    saved_print_ = pc::lielib_print;
  }
  void TearDown() override {
    pc::lielib_print = saved_print_;
    Store::TearDown();
  }
  // A fresh vector of the library's order and variables.
  int fresh() {
    int h = 0;
    lie::etall1(h);
    return h;
  }

private:
  std::array<int, 16> saved_print_{};
};

TEST_F(LieInit, LiepeekAfterStartWithTimePairInLastPlane) {
  lie::lieinit(6, 8, 3, 5);
  std::array<int, 4> sizes{}, coast{};
  lie::liepeek(sizes, coast);
  EXPECT_EQ(sizes, (std::array<int, 4>{6, 8, 3, 6}));
  EXPECT_EQ(coast, (std::array<int, 4>{1, 2, 6, 5}));
  EXPECT_EQ(pc::last_tpsa, 2);
}

struct time_pair_case {
  int ndof, ndpt_in;
  int ndpt, ndt, npt_pos, nt_pos, ndc, time_plane;
};

TEST_F(LieInit, PlacesTheTimeLikePairAndTimePlane) {
  const time_pair_case cases[] = {
      {3, 5, 5, 6, 5, 6, 1, 0},
      {3, 6, 6, 5, 6, 5, 1, 0},
      {3, 3, 5, 6, 3, 4, 1, 0},  // an odd position earlier than the last plane moves to it
      {3, 0, 0, 0, -1, -1, 0, 3},
      {4, 0, 0, 0, -1, -1, 0, 3},
      {2, 0, 0, 0, -1, -1, 0, 0},
      {0, 0, 0, 0, -1, -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ndof " << c.ndof << " ndpt_in " << c.ndpt_in);
    lie::npt_pos = lie::nt_pos = -1;  // kept when there is no pair
    lie::lieinit(3, 2 * c.ndof + 1, c.ndof, c.ndpt_in);
    EXPECT_EQ(lie::nd, c.ndof);
    EXPECT_EQ(lie::nd2, 2 * c.ndof);
    EXPECT_EQ(lie::ndpt, c.ndpt);
    EXPECT_EQ(lie::ndt, c.ndt);
    EXPECT_EQ(lie::npt_pos, c.npt_pos);
    EXPECT_EQ(lie::nt_pos, c.nt_pos);
    EXPECT_EQ(lie::ndc, c.ndc);
    EXPECT_EQ(lie::ndc2, 2 * c.ndc);
    EXPECT_EQ(lie::time_plane, c.time_plane);
    EXPECT_EQ(lie::nplane, (std::array<int, 5>{0, 1, 3, 5, 7}));
    EXPECT_EQ(lie::iref, -1);
  }
  lie::lieinit(3, 6, 3, 0, 1);
  EXPECT_EQ(lie::time_plane, 1);
}

void start_with_time_position(int ndpt_in) {
  dup2(2, 1);
  lie::lieinit(2, 6, 3, ndpt_in);
}

TEST_F(LieInit, TimePositionOutsidePhaseSpaceIsLethal) {
  for (int bad : {2, 7}) {
    SCOPED_TRACE(bad);
    EXPECT_EXIT(start_with_time_position(bad), da_test::failed, "LETHAL ERROR IN LIEINIT");
  }
}

TEST_F(LieInit, ResetsPlanesAndHoldsBernoulliCoefficients) {
  lie::lieinit(4, 6, 3, 0);
  EXPECT_EQ(lie::nres, 0);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(lie::sta[i], 1.0);
    EXPECT_EQ(lie::dsta[i], 0.0);
    EXPECT_EQ(lie::ista[i], 1);
    EXPECT_EQ(lie::idsta[i], 0);
  }
  EXPECT_EQ(lie::sta[4], 0.0);
  EXPECT_EQ(lie::dsta[4], 1.0);
  EXPECT_EQ(lie::xintex[3], 0.0);
  EXPECT_EQ(lie::xintex[2], 1.0 / 12.0);
  // The table is the series of x / (1 - exp(-x)).
  for (double x : {0.2, -0.35}) {
    double s = 0;
    for (int n = 20; n >= 0; --n) s = s * x + lie::xintex[static_cast<std::size_t>(n)];
    EXPECT_NEAR(s, x / (1.0 - std::exp(-x)), 1e-11) << x;
  }
}

TEST_F(LieInit, SizeLineOnRequest) {
  pc::lielib_print[1] = 1;
  testing::internal::CaptureStdout();
  lie::lieinit(5, 6, 3, 6);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " no,nv,nd,ndpt =     5    6    3    6\n");
}

TEST_F(LieInit, InitpertKeepsTheResonanceListAfterInputres) {
  lie::lieinit(3, 6, 3, 0);
  const std::vector<std::array<int, 4>> res = {{1, -2, 0, 0}, {3, 0, 0, 0}, {0, 1, 1, 0}};
  lie::inputres(res, 3);
  lie::mx[5][1] = 7;  // stale column beyond the list
  const std::array<double, 3> st = {1, 0, 1}, ang = {0.1, 0.2, 0.3}, ra = {0, -0.01, 0};
  lie::initpert(st, ang, ra);
  EXPECT_EQ(lie::nres, 3);
  EXPECT_EQ(lie::mx[1][2], -2.0);
  EXPECT_EQ(lie::mx[3][3], 1.0);
  EXPECT_EQ(lie::mx[5][1], 0.0);
  EXPECT_EQ(lie::ista[2], 0);
  EXPECT_EQ(lie::idsta[2], 1);
  EXPECT_EQ(lie::dsta[1], 0.0);
  std::array<double, 3> st_out{}, ang_out{}, ra_out{};
  lie::pertpeek(st_out, ang_out, ra_out);
  EXPECT_EQ(st_out, st);
  EXPECT_EQ(ang_out, ang);
  EXPECT_EQ(ra_out, ra);
}

TEST_F(LieInit, NothingMovesWhileUnstableExceptRespokeCopy) {
  lie::lieinit(3, 6, 3, 0);
  pc::stable_da = false;
  const std::array<double, 3> st = {0, 0, 0}, z{};
  lie::initpert(st, z, z);
  EXPECT_EQ(lie::sta[1], 1.0);
  std::vector<std::array<int, 4>> rows(100, {0, 0, 0, 0});
  rows[0] = {2, -1, 0, 0};
  lie::respoke(rows, 1, 0);
  EXPECT_EQ(lie::mx[1][1], 2.0);
  EXPECT_EQ(lie::nres, 1);
  EXPECT_EQ(lie::iref, 0);
  EXPECT_EQ(lie::sta[1], 1.0);
}

TEST_F(LieInit, RespokeReadsTheResonanceListFromAUnit) {
  lie::lieinit(3, 8, 4, 8);  // three oscillating planes and the time pair
  std::ofstream("res.txt") << "2\n1 -3 0\n0 2 -2\n";
  constexpr int unit = 31;
  ASSERT_EQ(record_io::open_unit(unit, "res.txt"), 0);
  const std::vector<std::array<int, 4>> rows(100, {5, 5, 5, 5});
  lie::respoke(rows, 7, unit);
  record_io::close_unit(unit);
  EXPECT_EQ(lie::iref, unit);
  EXPECT_EQ(lie::nres, 2);
  EXPECT_EQ(lie::mx[1][2], -3.0);
  EXPECT_EQ(lie::mx[2][3], -2.0);
  EXPECT_EQ(lie::mx[2][4], 5.0);  // the time plane is not read
  EXPECT_EQ(lie::mx[3][1], 0.0);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(lie::sta[i], 0.0);
    EXPECT_EQ(lie::dsta[i], 1.0);
    EXPECT_EQ(lie::idsta[i], 1);
  }
}

TEST_F(LieInit, ShortResonanceFileKeepsWhatWasRead) {
  lie::lieinit(3, 6, 3, 0);
  std::ofstream("short.txt") << "3\n1 -1 0\n";
  constexpr int unit = 33;
  ASSERT_EQ(record_io::open_unit(unit, "short.txt"), 0);
  testing::internal::CaptureStdout();
  lie::respoke(std::vector<std::array<int, 4>>(100, {0, 0, 0, 0}), 0, unit);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  record_io::close_unit(unit);
  EXPECT_NE(out.find("resonance list unreadable"), std::string::npos);
  EXPECT_EQ(lie::nres, 1);
  EXPECT_EQ(lie::mx[1][2], -1.0);
  EXPECT_EQ(lie::mx[2][1], 0.0);
}

TEST_F(LieInit, MapTextRoundTripWithConstantFactor) {
  lie::lieinit(3, 4, 2, 0);
  std::array<int, 4> h{}, g{};
  lie::etall(h, 4);
  lie::etall(g, 4);
  const std::array<double, 4> at = {1, 2, -3, 0.5};
  lie::davar0(h, at, 4);
  da::dapok(h[1], std::vector<int>{1, 1, 0, 0}, 0.125);
  constexpr int unit = 32;
  ASSERT_EQ(record_io::open_unit(unit, "map.txt"), 0);
  lie::daprid(h, 1, 4, unit);
  record_io::close_unit(unit);
  lie::daprid(h, 1, 4, 0);  // no unit: nothing written, nothing stops
  ASSERT_EQ(record_io::open_unit(unit, "map.txt"), 0);
  lie::daread(g, 4, unit, 2.0);
  record_io::close_unit(unit);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(coef(g[i], {}), 2.0 * at[i]) << i;
  EXPECT_EQ(coef(g[1], {1, 1, 0, 0}), 0.125);
  EXPECT_EQ(coef(g[3], {0, 0, 0, 1}), 1.0);
  da::dadal(g, 4);
  da::dadal(h, 4);
}

TEST_F(LieInit, EtallCompletesParametersWithIdentity) {
  lie::lieinit(3, 6, 2, 0);  // nd2 = 4, two parameters
  const int before = live_vectors();
  std::array<int, 6> x{};
  lie::etall(x, -6);
  EXPECT_EQ(live_vectors(), before + 6);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(coef(x[i], {}), 0.0) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(coef(x[i], {1, 0, 0, 0, 0, 0}), 0.0) << i;
  EXPECT_EQ(coef(x[4], {0, 0, 0, 0, 1, 0}), 1.0);
  EXPECT_EQ(coef(x[5], {0, 0, 0, 0, 0, 1}), 1.0);
  EXPECT_EQ(coef(x[5], {0, 0, 0, 0, 1, 0}), 0.0);
  lie::etall(std::span<int>(), 0);
  EXPECT_EQ(live_vectors(), before + 6);
  da::dadal(x, 6);
  EXPECT_EQ(live_vectors(), before);
}

TEST_F(LieInit, TakeSplitsByOrder) {
  lie::lieinit(3, 4, 2, 0);
  const int h = fresh(), ht = fresh();
  // h = 2 + 3 z1 - z2 z3 + 5 z1^3
  da::dacon(h, 2.0);
  da::dapok(h, std::vector<int>{1, 0, 0, 0}, 3.0);
  da::dapok(h, std::vector<int>{0, 1, 1, 0}, -1.0);
  da::dapok(h, std::vector<int>{3, 0, 0, 0}, 5.0);
  const int before = live_vectors();
  lie::take(h, 0, ht);
  EXPECT_EQ(coef(ht, {}), 2.0);
  EXPECT_EQ(coef(ht, {1, 0, 0, 0}), 0.0);
  lie::take(h, 2, ht);
  EXPECT_EQ(coef(ht, {0, 1, 1, 0}), -1.0);
  EXPECT_EQ(coef(ht, {}), 0.0);
  EXPECT_EQ(coef(ht, {1, 0, 0, 0}), 0.0);
  EXPECT_EQ(coef(ht, {3, 0, 0, 0}), 0.0);
  lie::take(h, 3, ht);
  EXPECT_EQ(coef(ht, {3, 0, 0, 0}), 5.0);
  lie::take(h, 4, ht);
  double norm = -1;
  da::daabs(ht, norm);
  EXPECT_EQ(norm, 0.0);
  // In place: the result may be the source.
  lie::take(h, 1, h);
  EXPECT_EQ(coef(h, {1, 0, 0, 0}), 3.0);
  EXPECT_EQ(coef(h, {}), 0.0);
  EXPECT_EQ(live_vectors(), before);
}

TEST_F(LieInit, TakeOnFirstOrderLibrary) {
  lie::lieinit(1, 4, 2, 0);
  const int h = fresh(), ht = fresh();
  da::davar(h, 1.5, 2);
  da::dapok(h, std::vector<int>{0, 0, 0, 1}, -4.0);
  lie::take(h, 1, ht);
  EXPECT_EQ(coef(ht, {}), 0.0);
  EXPECT_EQ(coef(ht, {0, 1, 0, 0}), 1.0);
  EXPECT_EQ(coef(ht, {0, 0, 0, 1}), -4.0);
  lie::take(h, 0, ht);
  EXPECT_EQ(coef(ht, {}), 1.5);
  EXPECT_EQ(coef(ht, {0, 1, 0, 0}), 0.0);
  lie::take(h, 2, ht);
  double norm = -1;
  da::daabs(ht, norm);
  EXPECT_EQ(norm, 0.0);
}

TEST_F(LieInit, MapWrappersTouchThePhaseSpaceComponents) {
  lie::lieinit(3, 5, 2, 0);  // nd2 = 4
  std::array<int, 5> h{}, g{};
  lie::etall(h, 5);
  lie::etall(g, 5);
  lie::etini(h);
  const std::array<double, 4> at = {0.5, -1, 2, 0.25};
  lie::davar0(g, at, 4);
  std::array<double, 4> c{};
  lie::dapek0(g, c, 4);
  EXPECT_EQ(c, at);
  EXPECT_EQ(coef(g[2], {0, 0, 1, 0, 0}), 1.0);
  // 2h - h in place leaves h, also with the result aliasing both inputs.
  lie::dalind(h, 2.0, h, -1.0, h);
  for (int i = 0; i < 4; ++i) {
    std::vector<int> e(5, 0);
    e[static_cast<std::size_t>(i)] = 1;
    EXPECT_EQ(coef(h[i], e), 1.0) << i;
  }
  lie::dacmud(g, 3.0, g);
  EXPECT_EQ(coef(g[1], {}), -3.0);
  EXPECT_EQ(coef(g[1], {0, 1, 0, 0, 0}), 3.0);
  lie::datruncd(g, 1, h);
  EXPECT_EQ(coef(h[3], {}), 0.75);
  EXPECT_EQ(coef(h[3], {0, 0, 0, 1, 0}), 0.0);
  lie::dapokzer(g, 4);
  lie::dapek0(g, c, 4);
  EXPECT_EQ(c, (std::array<double, 4>{}));
  da::dacon(g[4], 9.0);  // beyond nd2: untouched by the wrappers
  lie::daclrd(g);
  double norm = -1;
  da::daabs(g[0], norm);
  EXPECT_EQ(norm, 0.0);
  EXPECT_EQ(coef(g[4], {}), 9.0);
  da::dadal(g, 5);
  da::dadal(h, 5);
}

double one(std::span<const int>) { return 1.0; }
double zero(std::span<const int>) { return 0.0; }
double order_weight(std::span<const int> e) { return 1.0 + e[0]; }

TEST_F(LieInit, ComcfuMultipliesByComplexWeight) {
  lie::lieinit(3, 2, 1, 0);
  std::array<int, 2> b{}, c{};
  lie::etall(b, 2);
  lie::etall(c, 2);
  da::davar(b[0], 1.0, 1);  // 1 + z1
  da::davar(b[1], -2.0, 2); // -2 + z2
  lie::comcfu(b, one, zero, c);
  EXPECT_EQ(coef(c[0], {1, 0}), 1.0);
  EXPECT_EQ(coef(c[1], {}), -2.0);
  lie::comcfu(b, zero, one, c);
  EXPECT_EQ(coef(c[0], {}), 2.0);  // -b(2)
  EXPECT_EQ(coef(c[0], {0, 1}), -1.0);
  EXPECT_EQ(coef(c[1], {1, 0}), 1.0);  // b(1)
  // (1 + z1 + i(-2 + z2)) (w + i) with w = 1 + e1: real part w b1 - b2.
  lie::comcfu(b, order_weight, one, c);
  EXPECT_EQ(coef(c[0], {}), 1.0 + 2.0);
  EXPECT_EQ(coef(c[0], {1, 0}), 2.0);
  EXPECT_EQ(coef(c[0], {0, 1}), -1.0);
  EXPECT_EQ(coef(c[1], {}), 1.0 - 2.0);
  EXPECT_EQ(coef(c[1], {1, 0}), 1.0);
  EXPECT_EQ(coef(c[1], {0, 1}), 1.0);
}

// The start sequence of the Taylor layer as the maps layer will run it.
void restart(int order, int nvar) {
  vok::tpsa::deassign();
  vok::definition::reset_aperture_flag();
  lie::lieinit(order, nvar, 0, 0);
  vok::tpsa::set_in_tpsa(order, 0, 0, nvar, 0, nvar, 0);
  vok::tpsa::assign();
}

int vectors_after_work() {
  using namespace vok::tpsa;
  taylor x, y;
  allocda(x);
  allocda(y);
  da::davar(x.i, 1.0, 1);
  equal(y, x * x + 2.0 * x - pow(x, 3));
  const int n = live_vectors();
  killda(x);
  killda(y);
  return n;
}

TEST_F(LieInit, RestartsLeakNoVectors) {
  lie::lieinit(4, 3, 0, 0);
  const int engine_own = live_vectors();
  restart(4, 3);
  const int first = vectors_after_work();
  for (int runs : {1, 2, 5}) {
    for (int r = 0; r < runs; ++r) restart(4, 3);
    EXPECT_EQ(vectors_after_work(), first) << runs;
  }
  vok::tpsa::deassign();
  EXPECT_EQ(live_vectors(), engine_own);
}

}  // namespace
