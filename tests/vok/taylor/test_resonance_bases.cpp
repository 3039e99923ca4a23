// Series, Hamiltonians and fields in the resonance basis.

#include <gtest/gtest.h>

#include <string>

#include "tests/vok/taylor/test_map_support.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace {

namespace pc = vok::precision_constants;
using namespace vok::tpsalie;
using map_test::coef;
using vok::tpsa::full_abst;

class ResonanceBases : public map_test::Package {
protected:
  void SetUp() override {
    Store::SetUp();
    start(4, 2, 1);
  }
};

TEST_F(ResonanceBases, SeriesSplitsAndReturns) {
  taylor t, back;
  vok::tpsa::a_opt(t, back);
  taylorresonance r;
  alloctares(r);
  set(t, {{1.0, {1, 1}}});  // x p: its sine part is (p^2 - x^2) / 4
  resta(r, t);
  EXPECT_DOUBLE_EQ(coef(r.sin_part, {0, 2}), 0.25);
  EXPECT_DOUBLE_EQ(coef(r.sin_part, {2}), -0.25);
  EXPECT_DOUBLE_EQ(full_abst(r.sin_part), 0.5);
  tares(back, r);
  EXPECT_LT(full_abst(back - t), 1e-15);
  set(t, {{0.3, {}}, {1.5, {1, 0, 2}}, {-0.7, {0, 1, 0, 1, 1}}, {2.0, {3, 1}}});
  resta(r, t);
  tares(back, r);
  EXPECT_LT(full_abst(back - t), 1e-14);
  // The flag down: targets stay.
  set(back, {});
  pc::stable_da = false;
  tares(back, r);
  pc::stable_da = true;
  EXPECT_EQ(full_abst(back), 0.0);
  killtares(r);
  vok::tpsa::k_opt(t, back);
}

TEST_F(ResonanceBases, FieldsCarryTheirFactorOrder) {
  pbfield h, hb;
  a_opt_pbfield(h, hb);
  set(h.hamiltonian, {{1.0, {2, 1}}, {0.5, {0, 0, 1, 2}}, {0.25, {1, 0, 0, 1, 1}}});
  h.factor_order = -1;
  pbresonance pr;
  allocpbres(pr);
  respb(pr, h);
  EXPECT_EQ(pr.factor_order, -1);
  EXPECT_EQ(pr.cos_part.factor_order, -1);
  EXPECT_EQ(pr.sin_part.factor_order, -1);
  pbres(hb, pr);
  EXPECT_EQ(hb.factor_order, -1);
  EXPECT_LT(full_abst(hb.hamiltonian - h.hamiltonian), 1e-14);

  vecfield v, vb;
  a_opt_vecfield(v, vb);
  equalvecpb(v, h);
  v.factor_order = 1;
  vecresonance vr, vr2;
  allocvecres(vr);
  allocvecres(vr2);
  resovec(vr, v);
  EXPECT_EQ(vr.sin_part.factor_order, 1);
  vecreso(vb, vr);
  EXPECT_EQ(vb.factor_order, 1);
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_LT(full_abst(vb.component[i] - v.component[i]), 1e-14);

  // Text form: the parts and their flags come back, the record's flag stays.
  open_write("res.txt");
  daprintvecres(vr, unit);
  daprintpbres(pr, unit);
  open_read("res.txt");
  vr2.factor_order = 7;
  pbresonance pr2;
  allocpbres(pr2);
  ASSERT_TRUE(dareadvecres(vr2, unit));
  ASSERT_TRUE(dareadpbres(pr2, unit));
  EXPECT_EQ(vr2.factor_order, 7);
  EXPECT_EQ(vr2.cos_part.factor_order, 1);
  EXPECT_EQ(pr2.factor_order, 0);
  EXPECT_EQ(pr2.sin_part.factor_order, -1);
  for (std::size_t i = 1; i <= 4; ++i)
    EXPECT_LT(full_abst(vr2.sin_part.component[i] - vr.sin_part.component[i]), 1e-15);
  EXPECT_LT(full_abst(pr2.cos_part.hamiltonian - pr.cos_part.hamiltonian), 1e-15);
  killpbres(pr2);
  killvecres(vr2);
  killvecres(vr);
  k_opt_vecfield(v, vb);
  killpbres(pr);
  k_opt_pbfield(h, hb);
}

}  // namespace
