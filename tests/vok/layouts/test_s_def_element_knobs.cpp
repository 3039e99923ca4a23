#include <gtest/gtest.h>

#include <string>

#include "tests/vok/layouts/family_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace de = vok::s_def_element;
namespace pt = vok::polymorphic_taylor;

TEST(Blocks, AssignedToAndFromMagnets) {
  vok::element q;
  de::zero_el(q, 2);
  q.kind = 32;
  q.bn(1) = 0.5;
  q.bn(2) = 0.25;
  vok::multipole_block b;
  de::bl_0(b, 3);
  b.bn[3] = 0.125;
  b.an[1] = 0.5;
  de::el_bl(q, b);  // replaces: orders without a block value become 0
  ASSERT_EQ(q.p->nmul, 3);
  EXPECT_EQ(q.bn(1), 0.0);
  EXPECT_EQ(q.bn(2), 0.0);
  EXPECT_EQ(q.bn(3), 0.125);
  EXPECT_EQ(q.an(1), 0.5);
  de::el_bl(q, +b);  // adds
  EXPECT_EQ(q.bn(3), 0.25);
  EXPECT_EQ(q.an(1), 1.0);

  de::zero_anbn_r(q, 4);
  q.bn(4) = 2;
  q.an(2) = -1;
  vok::multipole_block out;
  out.bn[7] = 3;
  de::bl_el(out, q);
  EXPECT_EQ(out.n, 4);
  EXPECT_EQ(out.add, 0);
  EXPECT_EQ(out.spare, 1);
  EXPECT_EQ(out.bn[4], 2.0);
  EXPECT_EQ(out.an[2], -1.0);
  EXPECT_EQ(out.bn[7], 0.0);
  de::zero_el(q, -1);
}

class Knobs : public poly_test::PolyReal {
 protected:
  void SetUp() override {
    PolyReal::SetUp();
    np_pol_ = de::np_pol;
    de::np_pol = 0;
    crad_ = vok::s_status::crad;
    cfluc_ = vok::s_status::cfluc;
  }
  void TearDown() override {
    de::np_pol = np_pol_;
    // The listing finds the energy, which sets the radiation constants.
    vok::s_status::crad = crad_;
    vok::s_status::cfluc = cfluc_;
    de::set_tpsafit = de::set_element = false;
    de::tpsafit.fill(0);
    PolyReal::TearDown();
  }
  int np_pol_ = 0;
  double crad_ = 0;
  double cfluc_ = 0;
};

TEST_F(Knobs, RecipeNamesMatchUpperCasedOrByPrefix) {
  struct row {
    const char* recipe;
    int n_name;
    const char* magnet;
    bool applies;
  };
  for (const row& r : {row{"qf", 0, "QF", true}, row{"qf", 2, "QF1", true}, row{"qf", 0, "QF1", false},
                       row{"", 0, "ANY", true}, row{"qd", 0, "QF", false}}) {
    vok::elementp ep;
    de::zero_elp(ep, 2);
    ep.name = r.magnet;
    vok::pol_block b;
    de::blpol_0(b, 0);
    b.name = r.recipe;
    b.n_name = r.n_name;
    b.ibn[2] = 1;
    de::elp_pol(ep, b);
    EXPECT_EQ(ep.knob, r.applies) << r.recipe << " " << r.magnet;
    EXPECT_EQ(ep.bn(2).kind == 3, r.applies);
    de::zero_elp(ep, -1);
  }
}

TEST_F(Knobs, QuadrupoleStrengthBecomesAKnob) {
  vok::elementp ep;
  de::zero_elp(ep, 2);
  ep.name = "QF";
  pt::dequaldacon(ep.bn(2), 0.4);
  vok::pol_block b;
  de::blpol_0(b, 0);
  b.ibn[2] = 1;
  de::elp_pol_force(ep, b);
  EXPECT_EQ(ep.bn(2).kind, 3);
  EXPECT_EQ(ep.bn(2).i, 1);
  EXPECT_EQ(ep.bn(2).s, 1.0);
  EXPECT_EQ(ep.bn(2).r, 0.4);
  EXPECT_EQ(ep.an(2).kind, 1);
  EXPECT_EQ(de::np_pol, 1);
  // applied twice without fitted values: warned, applied again
  testing::internal::CaptureStdout();
  de::elp_pol(ep, b);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " BE CAREFUL USING A POL_BLOCK ON SAME MAGNET QF              \n");
  de::zero_elp(ep, -1);
}

TEST_F(Knobs, EveryIndexUsedRaisesTheParameterCount) {
  vok::elementp ep;
  de::zero_elp(ep, 2);
  ep.kind = 32;
  vok::pol_block b;
  de::blpol_0(b, 0);
  b.ian[1] = 5;
  b.ibn[4] = 2;
  de::elp_pol_force(ep, b);
  EXPECT_EQ(de::np_pol, 5);
  ASSERT_EQ(ep.p->nmul, 4);  // grown to the recipe's top order
  EXPECT_EQ(ep.bn(4).i, 2);
  EXPECT_EQ(ep.an(1).i, 5);
  de::zero_elp(ep, -1);
}

TEST_F(Knobs, FittedValueAddedAndCopiedIntoTheRealMagnet) {
  family_test::owned_fibre o;
  de::zero_anbn_r(o.mag, 2);
  de::zero_anbn_p(o.magp, 2);
  pt::dequaldacon(o.magp.bn(2), 0.4);
  de::tpsafit[1] = 0.01;
  de::set_tpsafit = true;
  de::set_element = true;
  vok::pol_block b;
  de::blpol_0(b, 0);
  b.ibn[2] = 1;
  b.sbn[2] = 2;
  de::elp_pol_force(o.magp, b);
  EXPECT_DOUBLE_EQ(o.magp.bn(2).r, 0.42);
  EXPECT_EQ(o.mag.bn(2), o.magp.bn(2).r);
  EXPECT_EQ(o.magp.bn(2).s, 2.0);
}

TEST_F(Knobs, CavityAndSolenoidKnobsOnlyOnTheirKinds) {
  vok::elementp ep;
  de::zero_elp(ep, 1);
  ep.kind = 35;
  ep.b_sol.emplace();
  pt::a_opt(*ep.b_sol);
  pt::dequaldacon(*ep.b_sol, 0.3);
  ep.volt.emplace();
  pt::a_opt(*ep.volt);
  vok::pol_block b;
  de::blpol_0(b, 0);
  b.ivolt = 3;
  b.ib_sol = 2;
  de::elp_pol_force(ep, b);
  EXPECT_EQ(ep.b_sol->kind, 3);
  EXPECT_EQ(ep.volt->kind, 1);
  EXPECT_EQ(de::np_pol, 2);
  de::zero_elp(ep, -1);
}

TEST_F(Knobs, ListingNamesTheKnobsOnly) {
  vok::elementp ep;
  de::zero_elp(ep, 2);
  ep.name = "QF";
  ep.p->p0c = 1;
  pt::dequaldacon(ep.bn(2), 0.5);
  const int unit = de::mfpolbloc;
  de::mfpolbloc = 6;
  const double fac = vok::s_status::madfac[2];
  vok::s_status::madfac[2] = 1;
  testing::internal::CaptureStdout();
  de::elp_pol_print(ep);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  vok::pol_block b;
  de::blpol_0(b, 0);
  b.ibn[2] = 1;
  de::elp_pol_force(ep, b);
  testing::internal::CaptureStdout();
  de::elp_pol_print(ep);
  const std::string out = testing::internal::GetCapturedStdout();
  de::mfpolbloc = unit;
  vok::s_status::madfac[2] = fac;
  // madfac(2) = 1! ; brho of a proton at p0c 1 is 10/2.99792458
  EXPECT_EQ(out.substr(0, 29), "QF               MAD BN     2") << out;
  EXPECT_NE(out.find("5.00000000E-01"), std::string::npos) << out;
  EXPECT_NE(out.find("1.66782048E+00"), std::string::npos) << out;
  de::zero_elp(ep, -1);
}

}  // namespace
