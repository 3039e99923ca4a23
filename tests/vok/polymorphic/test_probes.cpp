// Probes, spinors and clocks: starts from coordinates and integers, copies
// between the forms, six-vectors and the spin basis of the quaternion.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <vector>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace {

using namespace poly_test;
using pt::real_8;
namespace te = vok::tree_element_module;

class Probes : public PolyReal {
protected:
  void SetUp() override {
    PolyReal::SetUp();
    saved_n_rf_ = te::n_rf;
    saved_npara_ = df::npara_wuq;
  }
  void TearDown() override {
    te::n_rf = saved_n_rf_;
    df::npara_wuq = saved_npara_;
    PolyReal::TearDown();
  }
  static std::array<double, 3> spin(const te::probe& p, int i) { return {p.spin[i].v[1], p.spin[i].v[2], p.spin[i].v[3]}; }
  static std::array<double, 3> spin(const te::probe_8& p, int i) {
    te::spinor s;
    te::equal_spinor_spinor8(s, p.spin[i]);
    return {s.v[1], s.v[2], s.v[3]};
  }

private:
  int saved_n_rf_ = 0;
  int saved_npara_ = 0;
};

TEST_F(Probes, StartFromCoordinates) {
  te::n_rf = 2;
  te::probe p;
  p.orbit = {9, 9, 9, 9, 9, 9};
  for (int c = 1; c <= 3; ++c) p.clock[c] = {{0, 0.5, -0.5}, 2.0, 7.0};
  p.lost = true;
  const std::vector<double> four{0.1, 0.2, 0.3, 0.4};
  te::equal_probe_real6(p, four);
  EXPECT_EQ(p.orbit, (std::array<double, 6>{0.1, 0.2, 0.3, 0.4, 9, 9}));
  EXPECT_EQ(p.clock_count, 2);
  for (int c = 1; c <= 3; ++c) {
    EXPECT_EQ(p.clock[c].pseudo_time, 0.0);
    EXPECT_EQ(p.clock[c].hands[2], -0.5);  // the particle keeps its hands
    EXPECT_EQ(p.clock[c].omega, 2.0);
  }
  EXPECT_FALSE(p.lost);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(p.spin[i].v[j], i == j ? 1.0 : 0.0);
  EXPECT_EQ(p.quat.x, (std::array<double, 4>{1, 0, 0, 0}));

  te::probe_8 q;
  te::alloc_probe_8(q, 3);
  for (int c = 1; c <= 3; ++c) pt::dequaldacon(q.clock[c].hands[1], 0.7);
  q.envelope[2][3] = 1.0;
  const std::vector<double> six{1, 2, 3, 4, 5, 6};
  te::equal_probe8_real6(q, six);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(q.orbit[k].kind, 1);
    EXPECT_EQ(q.orbit[k].r, six[k]);
  }
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(q.clock[c].hands[1].r, 0.0);  // the map form clears them
  EXPECT_EQ(q.clock_count, 2);
  EXPECT_EQ(q.envelope[2][3], 0.0);
  EXPECT_EQ(spin(q, 2), (std::array<double, 3>{0, 1, 0}));

  // More than six values: refused, nothing written.
  const std::vector<double> seven(7, 4.0);
  testing::internal::CaptureStdout();
  te::equal_probe_real6(p, seven);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("more than six"), std::string::npos);
  EXPECT_EQ(p.orbit[0], 0.1);
  te::kill_probe_8(q);
}

TEST_F(Probes, StartFromIntegers) {
  df::npara_wuq = 4;
  te::probe_8 q;
  te::alloc_probe_8(q);
  EXPECT_EQ(q.clock_count, 1);
  te::equal_identity_probe_8(q, 1);
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(q.orbit[i - 1].kind, 2) << i;
    std::vector<int> e = mono({});
    e[i - 1] = 1;
    EXPECT_EQ(pt::getint(q.orbit[i - 1], e), 1.0);
  }
  for (int i = 4; i < 6; ++i) {
    EXPECT_EQ(q.orbit[i].kind, 1);
    EXPECT_EQ(q.orbit[i].r, 0.0);
  }
  EXPECT_EQ(q.quat.x[0].r, 1.0);
  // Past six variables there is no coordinate to write.
  df::npara_wuq = 8;
  te::equal_identity_probe_8(q, 1);
  EXPECT_EQ(pt::getint(q.orbit[5], mono({0, 0, 0, 0, 0, 1})), 1.0);
  te::equal_identity_probe_8(q, 0);
  for (const real_8& c : q.quat.x) EXPECT_EQ(c.r, 0.0);  // integer 0: zero quaternion
  EXPECT_EQ(spin(q, 1), (std::array<double, 3>{0, 0, 0}));

  te::probe p;
  te::equal_identity_probe(p, 0);
  EXPECT_EQ(p.quat.x, (std::array<double, 4>{1, 0, 0, 0}));  // ... but a unit one for a particle
  EXPECT_EQ(spin(p, 3), (std::array<double, 3>{0, 0, 0}));
  te::equal_identity_probe(p, 1);
  EXPECT_EQ(spin(p, 3), (std::array<double, 3>{0, 0, 1}));
  te::kill_probe_8(q);

  EXPECT_EXIT(
      {
        dup2(2, 1);
        te::equal_identity_probe(p, 2);
      },
      da_test::failed, "STOP 100");
  te::spinor s;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        te::equal_identity_spinor(s, 4);
      },
      da_test::failed, "STOP 100");
  te::equal_identity_spinor(s, 2);
  EXPECT_EQ(s.v, (std::array<double, 4>{0, 0, 1, 0}));
}

TEST_F(Probes, CopiesBetweenTheForms) {
  te::n_rf = 1;
  te::probe p;
  const std::vector<double> six{0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
  te::equal_probe_real6(p, six);
  p.clock[1] = {{0, 0.25, 0.75}, 3.0, 1.5};
  p.quat.x = {0.5, 0.5, -0.5, 0.5};
  p.last_e = 4.5;
  p.spin[2].v = {0, 0.6, 0.8, 0};

  te::probe_8 q;
  te::alloc_probe_8(q, 3);
  q.envelope[0][0] = 2.0;
  for (int c = 2; c <= 3; ++c) pt::dequaldacon(q.clock[c].omega, 9.0);
  te::equal_probe8_probe(q, p);
  EXPECT_EQ(q.reference_orbit, p.orbit);
  EXPECT_EQ(q.envelope[0][0], 0.0);
  EXPECT_EQ(q.clock_count, 1);
  EXPECT_EQ(q.clock[3].omega.r, 9.0);  // clocks beyond the count keep their values

  te::probe back;
  te::equal_probe_probe8(back, q);
  EXPECT_EQ(back.orbit, p.orbit);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(back.spin[i].v, p.spin[i].v);
  EXPECT_EQ(back.quat.x, p.quat.x);
  EXPECT_EQ(back.clock[1].hands, p.clock[1].hands);
  EXPECT_EQ(back.clock[1].omega, 3.0);
  EXPECT_EQ(back.clock[1].pseudo_time, 1.5);
  EXPECT_EQ(back.last_e, 4.5);

  // A map probe copied with its series, and released with the count lowered.
  te::probe_8 r;
  te::alloc_probe_8(r, 3);
  const int live = live_vectors() - scratch_nodes();
  te::equal_identity_probe_8(q, 1);
  pt::equal(q.clock[1].hands[1], pt::polymorpht(tp::varf001(0.0, 1.0, 2)));
  pt::equal(r.clock[3].hands[2], pt::polymorpht(tp::varf001(0.0, 1.0, 3)));
  te::equal_probe8_probe8(r, q);
  EXPECT_EQ(r.clock_count, 1);
  EXPECT_EQ(pt::getint(r.orbit[2], mono({0, 0, 1})), 1.0);
  EXPECT_EQ(pt::getint(r.clock[1].hands[1], mono({0, 1})), 1.0);
  te::kill_probe_8(q);
  te::kill_probe_8(r);
  EXPECT_EQ(live_vectors() - scratch_nodes(), live);  // every vector the probes took is back
}

TEST_F(Probes, SpinBasisOfTheQuaternion) {
  const double c = std::cos(std::numbers::pi / 4), s = std::sin(std::numbers::pi / 4);
  const std::array<std::array<double, 3>, 3> want{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
  te::probe p;
  te::equal_identity_probe(p, 1);
  te::probe_quaternion_to_matrixr(p);
  EXPECT_EQ(spin(p, 1), (std::array<double, 3>{1, 0, 0}));
  p.quat.x = {c, 0, 0, s};
  te::probe_quaternion_to_matrixr(p);
  te::probe_8 q;
  te::alloc_probe_8(q);
  te::equal_identity_probe_8(q, 1);
  pt::dequaldacon(q.quat.x[0], c);
  pt::dequaldacon(q.quat.x[3], s);
  te::probe_quaternion_to_matrixp(q);
  for (int i = 1; i <= 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(spin(p, i)[j], want[i - 1][j], 1e-15) << i << j;
      EXPECT_NEAR(spin(q, i)[j], want[i - 1][j], 1e-15) << i << j;
    }
  EXPECT_EQ(df::master, 0);
  te::kill_probe_8(q);
}

TEST_F(Probes, SeriesQuaternionTurnsTheSpinsToFirstOrder) {
  // q = (1, 0, 0, x1/2) turns by the small angle x1 about z: spin 1 gets x1 e_y.
  te::probe_8 q;
  te::alloc_probe_8(q);
  te::equal_identity_probe_8(q, 1);
  pt::equal(q.quat.x[3], pt::polymorpht(tp::varf001(0.0, 0.5, 1)));
  te::probe_quaternion_to_matrixp(q);
  EXPECT_NEAR(pt::getint(q.spin[1].v[2], mono({1})), 1.0, 1e-15);
  EXPECT_NEAR(pt::getint(q.spin[2].v[1], mono({1})), -1.0, 1e-15);
  EXPECT_NEAR(pt::getint(q.spin[1].v[1], mono({})), 1.0, 1e-15);
  EXPECT_NEAR(pt::getint(q.spin[3].v[3], mono({1})), 0.0, 1e-15);
  te::kill_probe_8(q);
}

TEST_F(Probes, AllocRefusesAClockCountOutsideItsRange) {
  te::probe_8 q;
  testing::internal::CaptureStdout();
  te::alloc_probe_8(q, 4);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("clock count"), std::string::npos);
  EXPECT_EQ(q.clock_count, 0);
  EXPECT_EQ(q.orbit[0].kind, 0);
}

TEST_F(Probes, SixVectorsReplaceTheConstantParts) {
  std::array<tp::taylor, 6> x{};
  tp::allocdas(x);
  for (int i = 0; i < 6; ++i) tp::equal(x[i], tp::varf001(10.0 + i, 1.0, i + 1));
  const std::array<double, 6> r{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  std::array<real_8, 6> y, z;
  pt::allocpolyn(y);
  pt::allocpolyn(z);
  vok::tree_element_module::real_8real_8(y, te::daddsco(x, r));
  vok::tree_element_module::real_8real_8(z, te::scdaddo(r, x));
  EXPECT_EQ(df::master, 0);
  for (int i = 0; i < 6; ++i) {
    std::vector<int> e = mono({});
    // (c + r) - c: one rounding each.
    EXPECT_NEAR(pt::getint(y[i], e), r[i], 4e-15);
    EXPECT_EQ(pt::getint(z[i], e), pt::getint(y[i], e));
    e[i] = 1;
    EXPECT_EQ(pt::getint(y[i], e), 1.0);
  }
  std::array<double, 6> back{};
  te::real6real_8(back, y);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], r[i], 4e-15);
  tp::killdas(x);
  pt::resetpolyn0(y);
  pt::resetpolyn0(z);
}

// Two planes and one parameter: the energy slot carries the parameter.
class CoastingProbes : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    saved_last_ = pc::last_tpsa;
    saved_ = {pc::npara_original, pc::ndpt_kesp};
    vok::tpsalie_analysis::init_map(2, 2, 1, 0, true);
    pt::set_in_polyp(true);
  }
  void TearDown() override {
    vok::tpsalie_analysis::kill_wuq();
    pc::last_tpsa = saved_last_;
    pc::npara_original = saved_[0];
    pc::ndpt_kesp = saved_[1];
    df::master = 0;
    Store::TearDown();
  }

private:
  int saved_last_ = 0;
  std::array<int, 2> saved_{};
};

TEST_F(CoastingProbes, EnergySlotForEveryPosition) {
  std::array<tp::taylor, 4> x{};
  tp::allocdas(x);
  for (int i = 0; i < 4; ++i) tp::equal(x[i], tp::varf001(0.0, 1.0, i + 1));
  const std::array<double, 6> r{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  pc::npara_original = 5;
  for (int ndpt : {0, 1}) {
    pc::ndpt_kesp = ndpt;
    for (int way = 0; way < 2; ++way) {
      std::array<real_8, 6> y;
      pt::allocpolyn(y);
      te::real_8real_8(y, way == 0 ? te::daddsco(x, r) : te::scdaddo(r, x));
      const int slot = ndpt + 4;
      for (int i = 4; i < 6; ++i) {
        if (i == slot) {
          ASSERT_EQ(y[i].kind, 2) << ndpt << way;
          EXPECT_EQ(pt::getint(y[i], std::vector<int>{0, 0, 0, 0, 0}), r[i]);
          EXPECT_EQ(pt::getint(y[i], std::vector<int>{0, 0, 0, 0, 1}), 1.0);
        } else {
          EXPECT_EQ(y[i].kind, 1) << ndpt << way << i;
          EXPECT_EQ(y[i].r, r[i]);
        }
      }
      pt::resetpolyn0(y);
    }
  }
  tp::killdas(x);
}

}  // namespace

namespace {

TEST_F(Probes, CoordinatesAsAMap) {
  te::probe_8 q;
  te::alloc_probe_8(q);
  te::equal_identity_probe_8(q, 1);
  pt::equal(q.clock[1].hands[1], pt::polymorpht(tp::varf001(0.5, 1.0, 7)));
  pt::dequaldacon(q.clock[1].hands[2], -0.5);
  vok::tpsalie::damap m;
  vok::tpsalie::allocmap(m);
  for (bool modulation : {false, true}) {
    df::doing_ac_modulation_in_vok = modulation;
    te::equal_damap_ray8(m, q);
    for (int i = 1; i <= 4; ++i) {
      std::vector<int> e = mono({});
      e[i - 1] = 1;
      EXPECT_EQ(coef(m.component[i], {}), 0.0);
      EXPECT_EQ(tp::getint(m.component[i], e), 1.0) << i;
    }
    if (modulation) {
      EXPECT_EQ(coef(m.component[5], {}), 0.5);
      EXPECT_EQ(coef(m.component[5], {0, 0, 0, 0, 0, 0, 1}), 1.0);
      EXPECT_EQ(coef(m.component[6], {}), -0.5);
      EXPECT_EQ(coef(m.component[6], {0, 0, 0, 0, 0, 1}), 0.0);
    } else {
      EXPECT_EQ(coef(m.component[6], {0, 0, 0, 0, 0, 1}), 1.0);
    }
  }
  df::doing_ac_modulation_in_vok = false;
  vok::tpsalie::killmap(m);
  te::kill_probe_8(q);
}

}  // namespace
