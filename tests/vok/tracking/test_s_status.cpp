// Tracking states and their algebra; the particle and package set-up.
// Expected states are worked out by hand from the joining and removing rules.

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <initializer_list>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include "tests/vok/tracking/particle_state_guard.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

using namespace vok::s_status;
namespace pc = vok::precision_constants;

enum flag { TIME, RAD, NOCAV, FRINGE, STOCH, ENV, PARA, ONLY4D, DELTA, SPIN, MOD, ONLY2D, FULL };

internal_state st(int totalpath, std::initializer_list<flag> on) {
  internal_state s;
  s.totalpath = totalpath;
  for (const flag f : on) {
    switch (f) {
      case TIME: s.time = true; break;
      case RAD: s.radiation = true; break;
      case NOCAV: s.nocavity = true; break;
      case FRINGE: s.fringe = true; break;
      case STOCH: s.stochastic = true; break;
      case ENV: s.envelope = true; break;
      case PARA: s.para_in = true; break;
      case ONLY4D: s.only_4d = true; break;
      case DELTA: s.delta = true; break;
      case SPIN: s.spin = true; break;
      case MOD: s.modulation = true; break;
      case ONLY2D: s.only_2d = true; break;
      case FULL: s.full_way = true; break;
    }
  }
  return s;
}

std::string show(const internal_state& s) {
  std::string r = "tp=" + std::to_string(s.totalpath);
  const std::pair<bool, const char*> f[] = {
      {s.time, " time"},         {s.radiation, " rad"}, {s.nocavity, " nocav"}, {s.fringe, " fringe"},
      {s.stochastic, " stoch"},  {s.envelope, " env"},  {s.para_in, " para"},   {s.only_4d, " 4d"},
      {s.delta, " delta"},       {s.spin, " spin"},     {s.modulation, " mod"}, {s.only_2d, " 2d"},
      {s.full_way, " full_way"}};
  for (const auto& [on, name] : f)
    if (on) r += name;
  return r;
}

struct Case {
  const char* what;
  internal_state got;
  internal_state want;
};

TEST(TrackingState, JoinAndRemoveRules) {
  const Case cases[] = {
      {"default + radiation", default0 + radiation0, st(0, {RAD, FULL})},
      {"default + nocavity: full_way derived, not copied", default0 + nocavity0, st(0, {NOCAV})},
      {"totalpath + only_4d", totalpath0 + only_4d0, st(0, {NOCAV, ONLY4D})},
      {"totalpath + time", totalpath0 + time0, st(1, {TIME})},
      {"default + delta", default0 + delta0, st(0, {NOCAV, ONLY4D, DELTA})},
      {"only_4d + only_2d", only_4d0 + only_2d0, st(0, {NOCAV, ONLY2D})},
      {"(default + spin) - spin", (default0 + spin0) - spin0, st(0, {})},
      {"stochastic - time brings radiation", stochastic0 - time0, st(0, {STOCH, RAD, FULL})},
      {"stochastic + time", stochastic0 + time0, st(0, {STOCH, TIME, FULL})},
      {"delta - only_4d restores what delta needs", delta0 - only_4d0, st(0, {NOCAV, ONLY4D, DELTA})},
      {"(default + radiation) - only_4d", (default0 + radiation0) - only_4d0, st(0, {RAD, FULL})},
      {"(radiation + only_4d) - time", (radiation0 + only_4d0) - time0, st(0, {NOCAV, ONLY4D})},
      {"(stochastic + only_2d) - time", (stochastic0 + only_2d0) - time0, st(0, {NOCAV, ONLY2D})},
      {"(only_2d + delta) - only_2d keeps a 2-d delta", (only_2d0 + delta0) - only_2d0,
       st(0, {NOCAV, ONLY2D, DELTA})},
      {"totalpath - default", totalpath0 - default0, st(1, {})},
      {"totalpath - totalpath", totalpath0 - totalpath0, st(0, {})},
      {"(totalpath + time) - time", (totalpath0 + time0) - time0, st(1, {})},
      {"(envelope + spin + modulation) - spin", (envelope0 + spin0 + modulation0) - spin0,
       st(0, {ENV, MOD, FULL})},
      {"fringe + time", fringe0 + time0, st(0, {FRINGE, TIME})},
  };
  for (const Case& c : cases) EXPECT_EQ(show(c.got), show(c.want)) << c.what;
}

TEST(TrackingState, AlwaysKnobsSetsParaIn) {
  const bool saved = vok::s_extend_poly::always_knobs;
  vok::s_extend_poly::always_knobs = true;
  const internal_state sum = default0 + default0;
  const internal_state diff = spin0 - spin0;
  vok::s_extend_poly::always_knobs = saved;
  EXPECT_EQ(show(sum), show(st(0, {PARA})));
  EXPECT_EQ(show(diff), show(st(0, {PARA})));
  // Without it, para_in only survives when the second operand lacks it.
  EXPECT_EQ(show(para_rema(default0) - default0), show(st(0, {PARA})));
  EXPECT_EQ(show(para_rema(default0) - para_rema(default0)), show(st(0, {})));
}

TEST(TrackingState, CodesGiveTheStatesInFieldOrder) {
  struct Code {
    int code;
    internal_state want;
  };
  const Code codes[] = {
      {0, st(0, {})},
      {1, st(1, {})},
      {2, st(0, {TIME})},
      {3, st(0, {RAD, FULL})},
      {4, st(0, {NOCAV, FULL})},
      {5, st(0, {FRINGE, FULL})},
      {6, st(0, {STOCH})},
      {7, st(0, {ENV})},
      {9, st(0, {NOCAV, ONLY4D, FULL})},
      {10, st(0, {NOCAV, ONLY4D, DELTA, FULL})},
      {11, st(0, {SPIN})},
      {12, st(0, {MOD})},
      {13, st(0, {NOCAV, ONLY2D, FULL})},
      {8, st(-1, {})},
      {14, st(-1, {})},
      {-1, st(-1, {})},
  };
  for (const Code& c : codes) {
    internal_state s = st(0, {TIME, SPIN});
    equali(s, c.code);
    EXPECT_EQ(show(s), show(c.want)) << "code " << c.code;
  }
}

TEST(TrackingState, UncombinableStateIsCopied) {
  internal_state odd;
  equali(odd, 8);
  EXPECT_EQ(odd + spin0, odd);
  EXPECT_EQ(spin0 + odd, spin0);
  EXPECT_EQ(odd - spin0, odd);
  // The first operand comes back whole, its stored full_way included.
  EXPECT_EQ(radiation0 - odd, radiation0);
}

TEST(TrackingState, SmallHelpers) {
  const internal_state p = para_rema(default0);
  internal_state q = p;
  q.para_in = false;
  EXPECT_TRUE(p.para_in);
  EXPECT_EQ(q, default0);
  EXPECT_TRUE(minu(true, false));
  EXPECT_FALSE(minu(true, true));
  EXPECT_FALSE(minu(false, false));
  EXPECT_EQ(conv(true), "TRUE ");
  EXPECT_EQ(conv(false), "FALSE");
  internal_state t;
  equalt(t, delta0);
  EXPECT_EQ(t, delta0);
  tilt_angles a, b;
  a.angle[0] = 0.3;
  a.angle[22] = 7;
  a.natural = true;
  equaltilt(b, a);
  EXPECT_EQ(b.angle[0], 0.3);
  EXPECT_EQ(b.angle[22], 7.0);
  EXPECT_TRUE(b.natural);
}

class WorkingStates : public ::testing::Test {
protected:
  void SetUp() override { saved_ = {default_k, radiation, nocavity, stochastic, vok::s_status::time}; }
  void TearDown() override {
    default_k = saved_[0];
    radiation = saved_[1];
    nocavity = saved_[2];
    stochastic = saved_[3];
    vok::s_status::time = saved_[4];
    clear_states();
    default_k = saved_[0];
  }

private:
  std::array<internal_state, 5> saved_;
};

TEST_F(WorkingStates, ClearRestoresAllButStochastic) {
  default_k = spin0;
  radiation = time0;
  stochastic = time0;
  clear_states();
  EXPECT_EQ(default_k, default0);
  EXPECT_EQ(radiation, radiation0);
  EXPECT_EQ(stochastic, time0);
}

TEST_F(WorkingStates, UpdateAddsTheDefault) {
  clear_states();
  default_k = time0;
  update_states();
  EXPECT_EQ(show(radiation), show(st(0, {TIME, RAD, FULL})));
  EXPECT_EQ(show(nocavity), show(st(0, {TIME, NOCAV})));
  EXPECT_EQ(show(vok::s_status::time), show(st(0, {TIME})));
}

TEST(TrackingState, SummaryLines) {
  const int saved_kind = madkind2;
  madkind2 = 32;
  testing::internal::CaptureStdout();
  print_s(default0 + radiation0 + totalpath0, 6);
  const std::string out = testing::internal::GetCapturedStdout();
  madkind2 = saved_kind;
  EXPECT_NE(out.find("************ State Summary ****************"), std::string::npos);
  EXPECT_NE(out.find(" MADTHICK=>KIND =   32"), std::string::npos);
  EXPECT_NE(out.find("       TOTALPATH   =     1\n"), std::string::npos);
  EXPECT_NE(out.find("       RADIATION   =  TRUE \n"), std::string::npos);
  EXPECT_NE(out.find("       SPIN        =  FALSE\n"), std::string::npos);
  EXPECT_EQ(out.find("FULL"), std::string::npos);
}

// The particle and table set-up runs the scale knobs and curved-multipole
// tables, and the package start runs init_map_cp.

// Keeps the particle and switches of the rest of the suite as they were.
class ParticleSetup : public ::testing::Test {
protected:
  // Set-ups beneath the test overwrite the particle state.
  particle_state::guard particle_;
  void SetUp() override {
    a_ = pc::a_particle;
    muon_ = muon;
    charge_ = initial_charge;
    electron_ = electron;
    first_ = firsttime_coef;
    knob_ = vok::definition::knob;
    setknob_ = vok::definition::setknob;
    insane_ = vok::definition::insane_vok;
  }
  void TearDown() override {
    pc::a_particle = a_;
    muon = muon_;
    initial_charge = charge_;
    electron = electron_;
    firsttime_coef = first_;
    vok::definition::knob = knob_;
    vok::definition::setknob = setknob_;
    vok::definition::insane_vok = insane_;
  }

private:
  double a_ = 0, muon_ = 1, charge_ = 1;
  bool electron_ = false, first_ = true, knob_ = true, setknob_ = false, insane_ = false;
};

// The package start sets the clock, the 2-d switch and the modulation flag
// that tracking reads; they are put back.
class PackageStart : public ParticleSetup {
protected:
  void SetUp() override {
    ParticleSetup::SetUp();
    n_rf_ = vok::tree_element_module::n_rf;
    only2d_ = pc::only2d;
    modulation_ = vok::definition::doing_ac_modulation_in_vok;
  }
  void TearDown() override {
    vok::tree_element_module::n_rf = n_rf_;
    pc::only2d = only2d_;
    vok::definition::doing_ac_modulation_in_vok = modulation_;
    ParticleSetup::TearDown();
  }

private:
  int n_rf_ = 0;
  int only2d_ = 0;
  bool modulation_ = false;
};

TEST_F(ParticleSetup, KnownSpeciesKeepTheirMoment) {
  struct Species {
    double ratio;
    std::optional<double> a;
    double want;
  };
  const Species cases[] = {
      {206.768, std::nullopt, 0.0011659208963},
      {206.768, 0.5, 0.0011659208963},
      {1836.15, 0.5, 1.79284735},
      {1.0, 0.5, 0.0011596521809126},
      {206.768 * 1.02, 0.25, 0.25},
  };
  for (const Species& c : cases) {
    make_states_m(c.ratio, c.a);
    EXPECT_EQ(pc::a_particle, c.want) << c.ratio;
    EXPECT_EQ(muon, c.ratio);
    EXPECT_TRUE(electron);
  }
}

TEST_F(ParticleSetup, UnknownMassWithoutMomentWarnsAndZeroes) {
  testing::internal::CaptureStdout();
  make_states_m(206.768 * 0.98);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pc::a_particle, 0.0);
  EXPECT_NE(out.find("anomalous"), std::string::npos);
  make_states_m(1.0, std::nullopt, -1.0);
  EXPECT_EQ(initial_charge, -1.0);
  make_states_m(1.0);
  EXPECT_EQ(initial_charge, 1.0);
}

TEST_F(ParticleSetup, TablesAfterMakeStates) {
  // the acceleration chain of an earlier set-up is forgotten
  int stale = 0;
  acc = accfirst = reinterpret_cast<vok::acceleration*>(&stale);
  paccfirst = paccthen = reinterpret_cast<vok::fibre*>(&stale);
  make_states_0(false);
  EXPECT_EQ(acc, nullptr);
  EXPECT_EQ(accfirst, nullptr);
  EXPECT_EQ(paccfirst, nullptr);
  EXPECT_EQ(paccthen, nullptr);
  EXPECT_EQ(pc::a_particle, 1.79284735);
  for (int i = 1; i <= 22; ++i) EXPECT_NEAR(madfac[static_cast<std::size_t>(i)], std::tgamma(i), 1e-15 * std::tgamma(i)) << i;
  EXPECT_EQ(tilt.angle[0], 0.0);
  for (int n = 1; n <= 22; ++n) EXPECT_DOUBLE_EQ(tilt.angle[static_cast<std::size_t>(n)], std::numbers::pi / (2.0 * n)) << n;
  EXPECT_TRUE(tilt.natural);
  EXPECT_TRUE(mytype[30 + mytype_offset].empty());
  EXPECT_EQ(mytype[32 + mytype_offset], " DRIFT-KICK-DRIFT");
  EXPECT_EQ(ind_stoc[3], "001000");
  EXPECT_EQ(madthick, &madkind2);
  EXPECT_EQ(nstd, 1);
  EXPECT_EQ(metd, 2);
}

TEST_F(PackageStart, SizesFollowTheState) {
  struct Sizes {
    internal_state state;
    std::optional<int> clocks;
    int nd2, npara, n_rf;
    bool only2d;
  };
  const Sizes cases[] = {
      {default0, std::nullopt, 6, 6, 0, false},
      {default0 + delta0, std::nullopt, 4, 5, 0, false},
      {default0 + only_2d0, std::nullopt, 2, 2, 0, true},
      {default0 + nocavity0, std::nullopt, 6, 6, 0, false},
      {default0 + modulation0, 2, 10, 10, 2, false},
      {default0 + modulation0, std::nullopt, 8, 8, 1, false},
  };
  for (const Sizes& c : cases) {
    int nd2 = 0, npara = 0;
    s_init(c.state, 4, 0, &nd2, &npara, c.clocks);
    EXPECT_EQ(nd2, c.nd2);
    EXPECT_EQ(npara, c.npara);
    EXPECT_EQ(vok::tree_element_module::n_rf, c.n_rf);
    EXPECT_EQ(static_cast<bool>(pc::only2d), c.only2d);
    EXPECT_EQ(vok::definition::doing_ac_modulation_in_vok, c.state.modulation);
  }
}

}  // namespace
