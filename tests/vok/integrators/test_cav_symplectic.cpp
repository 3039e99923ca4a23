// Search for a symplectic integration of a kesp-model cavity: the refinement
// rule, the fixed setting, the switch and the refusal of other cavities.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "tests/vok/tracking/particle_state_guard.hpp"
#include "tests/vok/da/test_da_support.hpp"
#include "tests/vok/integrators/cavity_fibre_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"

namespace {

using namespace vok::s_def_kind;
using cavity_fibre_test::cavity_fibre;
namespace pc = vok::precision_constants;

class CavitySymplecticity : public da_test::Store {
 protected:
  // Set-ups beneath the test overwrite the particle state.
  particle_state::guard particle_;
  void SetUp() override {
    Store::SetUp();
    pc::make_yoshida();
    saved_ = {symplectic_check, static_cast<double>(nstcav), static_cast<double>(metcav)};
  }
  void TearDown() override {
    symplectic_check = saved_[0];
    nstcav = static_cast<int>(saved_[1]);
    metcav = static_cast<int>(saved_[2]);
    Store::TearDown();
  }
  // A 0.5 m kesp-model cavity of 5 MV at 200 MHz for beta 0.9.
  static void kesp(cavity_fibre& c, int method, int nst) {
    c.beta0 = 0.9;
    c.gamma0i = std::sqrt(1 - 0.81);
    for (auto* p : {c.el.p.get(), c.elp.p.get()}) {
      p->method = method;
      p->nst = nst;
      p->exact = true;
    }
    c.el.c4->n_bessel = c.elp.c4->n_bessel = -1;
  }

 private:
  std::array<double, 3> saved_{};
};

TEST_F(CavitySymplecticity, RefinesMethodAndStepsAndRestoresTheCavity) {
  cavity_fibre c(1, 0.5, 5, 200e6, 0.3);
  kesp(c, 2, 1);
  symplectic_check = 1e-300;
  nstcav = 0;
  double norm = -1;
  int met = 0, nst = 0;
  // passes on (2, 1), (2, 3), (4, 1): proposals (2, 3), (4, 1), (4, 2)
  check_symplectic_kesp_cavity(c.f, norm, met, nst, 3);
  EXPECT_EQ(met, 4);
  EXPECT_EQ(nst, 2);
  EXPECT_GT(norm, 0.0);
  EXPECT_LT(norm, 1e-2);
  EXPECT_EQ(c.elp.p->method, 2);
  EXPECT_EQ(c.elp.p->nst, 1);
  EXPECT_EQ(c.elp.p->charge, c.f.charge);
  EXPECT_EQ(c.elp.p->dir, c.f.dir);
}

TEST_F(CavitySymplecticity, NoMapLeavesTheStartProposal) {
  cavity_fibre c(1, 0.5, 5, 200e6, 0.3);
  kesp(c, 6, 10);
  symplectic_check = 1e-10;
  nstcav = 0;
  double norm = -1;
  int met = 0, nst = 0;
  check_symplectic_kesp_cavity(c.f, norm, met, nst, 0);
  EXPECT_EQ(norm, 1e38);
  EXPECT_EQ(met, 2);
  EXPECT_EQ(nst, 2);
}

TEST_F(CavitySymplecticity, MoreStepsOfHigherOrderAreMoreSymplectic) {
  cavity_fibre c(1, 0.5, 5, 200e6, 0.3);
  kesp(c, 2, 1);
  symplectic_check = 1e-10;
  double coarse = 0, fine = 0;
  int met = 0, nst = 0;
  nstcav = 1;
  metcav = 2;
  check_symplectic_kesp_cavity(c.f, coarse, met, nst, 5);
  EXPECT_EQ(met, 2);
  EXPECT_EQ(nst, 1);
  nstcav = 8;
  metcav = 6;
  check_symplectic_kesp_cavity(c.f, fine, met, nst, 5);
  EXPECT_EQ(met, 6);
  EXPECT_EQ(nst, 8);
  EXPECT_EQ(c.elp.p->method, 2);
  EXPECT_EQ(c.elp.p->nst, 1);
  EXPECT_LT(fine, coarse * 1e-3) << coarse << " " << fine;
}

TEST_F(CavitySymplecticity, SwitchedOffReturnsTheCavitysOwnSetting) {
  cavity_fibre c(1);
  kesp(c, 6, 10);
  c.elp.c4->n_bessel = 0;  // not looked at when switched off
  symplectic_check = 0;
  nstcav = 0;
  double norm = -1;
  int met = 0, nst = 0;
  check_symplectic_kesp_cavity(c.f, norm, met, nst, 3);
  EXPECT_EQ(norm, -1.0);
  EXPECT_EQ(met, 6);
  EXPECT_EQ(nst, 10);
}

TEST_F(CavitySymplecticity, OtherCavitiesStop) {
  cavity_fibre c(1);
  symplectic_check = 1e-10;
  double norm = 0;
  int met = 0, nst = 0;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        check_symplectic_kesp_cavity(c.f, norm, met, nst, 3);
      },
      testing::ExitedWithCode(EXIT_FAILURE), " this is not a KESP cavity ");
}

}  // namespace
