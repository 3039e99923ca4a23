#include <gtest/gtest.h>

#include <cmath>

#include "tests/vok/layouts/family_fixture.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace {

namespace vm = vok::vok_multiparticle;
namespace de = vok::s_def_element;
namespace pt = vok::polymorphic_taylor;
namespace tem = vok::tree_element_module;

vok::s_status::internal_state state(bool time, bool modulation = true) {
  vok::s_status::internal_state k;
  k.time = time;
  k.modulation = modulation;
  return k;
}

// A body node of length ds of a fibre of beta0 0.5.
struct clocked {
  family_test::owned_fibre o;
  vok::integration_node t;
  explicit clocked(double ds) {
    o.beta0 = 0.5;
    t.parent_fibre = &o.f;
    t.ds_ac = ds;
  }
};

TEST(Modulation, ClockHandsTurnByTheStep) {
  struct row {
    bool time;
    double omega, ds, phi, advance;
  };
  const row rows[] = {{true, 2, 1, 4, 2}, {false, 2, 1, 2, 1}, {false, 0.3, 1, 0.3, 1}, {true, 2, 0, 0, 0}};
  for (const row& w : rows) {
    clocked c(w.ds);
    tem::probe xs;
    xs.clock_count = 2;
    for (int k = 1; k <= 3; ++k) {
      xs.clock[k].hands = {0, 1, 0};
      xs.clock[k].omega = w.omega;
      xs.clock[k].pseudo_time = 0.5;
    }
    vm::track_modulation_r(c.t, xs, state(w.time));
    for (int k = 1; k <= 2; ++k) {
      EXPECT_NEAR(xs.clock[k].hands[1], std::cos(w.phi), 1e-15);
      EXPECT_NEAR(xs.clock[k].hands[2], -std::sin(w.phi), 1e-15);
      EXPECT_DOUBLE_EQ(xs.clock[k].pseudo_time, 0.5 + w.advance);
    }
    EXPECT_EQ(xs.clock[3].hands[1], 1.0);  // not active
    EXPECT_EQ(xs.clock[3].pseudo_time, 0.5);
  }
  clocked c(1);
  tem::probe none;
  none.clock[1].hands = {0, 1, 0};
  none.clock[1].omega = 1;
  vm::track_modulation_r(c.t, none, state(false));
  EXPECT_EQ(none.clock[1].hands[1], 1.0);
  EXPECT_EQ(none.clock[1].pseudo_time, 0.0);
}

TEST(Modulation, PolymorphicClockTurnsAsTheRealOne) {
  clocked c(1);
  tem::probe_8 xs;
  tem::alloc_probe_8(xs, 1);
  xs.clock_count = 1;
  pt::dequaldacon(xs.clock[1].hands[1], 0.6);
  pt::dequaldacon(xs.clock[1].hands[2], 0.8);
  pt::dequaldacon(xs.clock[1].omega, 0.7);
  vm::track_modulation_p(c.t, xs, state(true));
  double h1 = 0, h2 = 0;
  pt::realequal(h1, xs.clock[1].hands[1]);
  pt::realequal(h2, xs.clock[1].hands[2]);
  const double phi = 1.4;
  EXPECT_NEAR(h1, 0.6 * std::cos(phi) + 0.8 * std::sin(phi), 1e-15);
  EXPECT_NEAR(h2, 0.8 * std::cos(phi) - 0.6 * std::sin(phi), 1e-15);
  EXPECT_DOUBLE_EQ(xs.clock[1].pseudo_time, 2.0);
  tem::kill_probe_8(xs);
}

// A quadrupole modulated by clock 1: rest 0.5, modulated amplitude 0.2.
struct modulated : clocked {
  modulated() : clocked(0) {
    de::zero_anbn_r(o.mag, 2);
    de::zero_anbn_p(o.magp, 2);
    o.mag.kind = o.magp.kind = 32;
    o.mag.slow_ac = o.magp.slow_ac = 1;
    for (auto* a : {&o.mag.an_rest, &o.mag.bn_rest, &o.mag.an_ac, &o.mag.bn_ac}) {
      a->allocated = true;
      a->v = {0, 0};
    }
    o.mag.bn_rest(2) = 0.5;
    o.mag.bn_ac(2) = 0.2;
    o.mag.ac_phase = 0;
    o.mag.ac_offset = 1;
    o.mag.ac_base_amp = 0.1;
    o.mag.ac_amp = 2;
  }
};

TEST(Modulation, MagnetTakesRestAndModulatedParts) {
  modulated m;
  tem::probe xs;
  xs.clock_count = 1;
  xs.clock[1].hands = {0, 1, 0};
  vm::modulate_r(m.t, xs, state(false));
  EXPECT_DOUBLE_EQ(m.o.mag.bn(2), 1.1 * 0.5 + 2 * 0.2);
  EXPECT_DOUBLE_EQ(m.o.magp.bn(2).r, 1.1 * 0.5 + 2 * 0.2);
  de::restore_anbn_single(m.o.mag, m.o.magp);
  EXPECT_EQ(m.o.mag.bn(2), 0.5);

  // hands a quarter turn on with the magnet's phase a quarter turn back: e = 1
  xs.clock[1].hands = {0, 0, -1};
  m.o.mag.ac_phase = M_PI / 2;
  vm::modulate_r(m.t, xs, state(false));
  EXPECT_NEAR(m.o.mag.bn(2), 1.1 * 0.5 + 2 * 0.2, 1e-15);

  tem::modulationtype = 1;
  xs.clock[1].hands = {0, 0, 0.5};
  vm::modulate_r(m.t, xs, state(false));
  tem::modulationtype = 0;
  EXPECT_DOUBLE_EQ(m.o.mag.bn(2), 2 * 0.5 * 0.2);

  vm::modulate_r(m.t, xs, state(false, false));
  EXPECT_EQ(m.o.mag.bn(2), 0.0);

  // a clock the probe does not carry leaves the magnet alone
  de::restore_anbn_single(m.o.mag, m.o.magp);
  m.o.mag.slow_ac = 2;
  vm::modulate_r(m.t, xs, state(false));
  EXPECT_EQ(m.o.mag.bn(2), 0.5);
}

TEST(Modulation, PolymorphicFactorsGiveTheRealValues) {
  modulated m;
  for (auto* v : {&m.o.magp.ac_phase, &m.o.magp.ac_offset, &m.o.magp.ac_base_amp, &m.o.magp.ac_amp}) {
    v->emplace();
    pt::a_opt(**v);
  }
  pt::dequaldacon(*m.o.magp.ac_phase, 0.3);
  pt::dequaldacon(*m.o.magp.ac_offset, 1);
  pt::dequaldacon(*m.o.magp.ac_base_amp, 0.1);
  pt::dequaldacon(*m.o.magp.ac_amp, 2);
  tem::probe_8 xs;
  tem::alloc_probe_8(xs, 1);
  xs.clock_count = 1;
  pt::dequaldacon(xs.clock[1].hands[1], 0.6);
  pt::dequaldacon(xs.clock[1].hands[2], 0.8);
  vm::modulate_p(m.t, xs, state(false));
  const double e = std::cos(0.3) * 0.6 - std::sin(0.3) * 0.8;
  EXPECT_NEAR(m.o.mag.bn(2), (1 + 0.1 * e) * 0.5 + 2 * e * 0.2, 1e-15);
  tem::kill_probe_8(xs);
  for (auto* v : {&m.o.magp.ac_phase, &m.o.magp.ac_offset, &m.o.magp.ac_base_amp, &m.o.magp.ac_amp}) pt::k_opt(**v);
}

}  // namespace
