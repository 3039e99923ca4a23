#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "controller_lattices.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using k12_test::add_control;
using k12_test::add_controller;
using kesp_test::attach;

namespace {

struct line_ele {
  const char* name;
  int key;
  double length;
};

// BEGINNING D1 Q1 B1 SQ#1 SQ#2 MQ D3 MQ D4 END, with the lords
//   SQ  a quadrupole superimposed over elements 4 and 5,
//   MQ  a multipass quadrupole, passes 6 and 8,
//   GRP a group varying K1 of Q1.
// Antimuons at the magic momentum.
class WholePass : public test_support::MessageCapture {
 protected:
  static constexpr line_ele line[] = {{"D1", drift, 1.5},    {"Q1", quadrupole, 0.5}, {"B1", sbend, 2},
                                      {"SQ#1", quadrupole, 0.4}, {"SQ#2", quadrupole, 0.6}, {"MQ", quadrupole, 0.5},
                                      {"D3", drift, 2},      {"MQ", quadrupole, 0.5}, {"D4", drift, 1},
                                      {"END", marker, 0}};
  static constexpr double total_length = 9;

  void SetUp() override {
    MessageCapture::SetUp();
    saved_auto_ = kesp_com.auto_bookkeeper;
    kesp_com.auto_bookkeeper = true;
  }
  void TearDown() override {
    kesp_com.auto_bookkeeper = saved_auto_;
    MessageCapture::TearDown();
  }

  ele_struct& E(int i) { return lat.ele[static_cast<std::size_t>(i)]; }

  int new_lord(const char* name, int key, int lord_status) {
    const int ix = kesp_test::add_lord(lat, name, key, lord_status);
    init_ele(E(ix), key);
    E(ix).name = name;
    E(ix).lord_status = lord_status;
    E(ix).branch = &lat.branch[0];
    return ix;
  }

  void build() {
    const int n = 10;
    init_lat(lat, n);
    lat.n_ele_track = n;
    lat.n_ele_max = n;
    lat.param.particle = sim_utils::antimuon;
    lat.param.geometry = open_k;
    for (int i = 0; i <= n; ++i) {
      init_ele(E(i), i == 0 ? beginning_ele : line[i - 1].key);
      E(i).ix_ele = i;
      E(i).ix_branch = 0;
      E(i).branch = &lat.branch[0];
      if (i == 0) continue;
      E(i).name = line[i - 1].name;
      E(i).value[l] = line[i - 1].length;
    }
    E(0).name = "BEGINNING";
    E(0).value[p0c] = p_magic;
    E(0).value[e_tot] = e_magic;
    E(0).value[p0c_start] = p_magic;
    E(0).value[e_tot_start] = e_magic;
    E(2).value[k1] = 0.3;
    E(3).value[g] = 0.05;
    E(3).value[angle] = 0.1;

    const int sq = new_lord("SQ", quadrupole, super_lord);
    E(sq).value[l] = 1;
    E(sq).value[k1] = -0.2;
    attach(lat, sq, 4, super_slave);
    attach(lat, sq, 5, super_slave);

    const int mq = new_lord("MQ", quadrupole, multipass_lord);
    E(mq).value[l] = 0.5;
    E(mq).value[k1] = 0.1;
    E(mq).value[p0c] = p_magic;
    E(mq).value[e_tot] = e_magic;
    attach(lat, mq, 6, multipass_slave);
    attach(lat, mq, 8, multipass_slave);

    // A step set here keeps the step-count estimate (not built yet) out of
    // the magnets' bookkeeping.
    for (ele_struct& e : lat.ele) {
      if (e.key == quadrupole || e.key == sbend) e.value[ds_step] = 0.1;
    }

    grp = add_controller(lat, "GRP", group, {0});
    add_control(lat, grp, 2, "K1", k1, k12_test::var_times(1));
    E(grp).control->var(1).value = 0.05;
  }

  // Every value a pass sets, element by element.
  std::vector<double> snapshot() {
    std::vector<double> v;
    for (const branch_struct& b : lat.branch) {
      for (int i = 0; i <= *b.n_ele_max; ++i) {
        const ele_struct& e = b.ele[i];
        v.insert(v.end(), e.value.begin(), e.value.end());
        v.push_back(e.s_start);
        v.push_back(e.s);
        v.push_back(e.ref_time);
        v.insert(v.end(), e.floor.r.begin(), e.floor.r.end());
        v.push_back(e.floor.theta);
      }
    }
    return v;
  }

  // Bottom slave through last slaves.
  static const ele_struct& last_bottom_slave(const ele_struct& lord) {
    const ele_struct* e = &lord;
    while (e->n_slave > 0) e = pointer_to_slave(*e, e->n_slave);
    return *e;
  }

  lat_struct lat;
  int grp = 0;
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  // Spin and momentum turn together: gamma^2 = 1 + 1/a.
  const double p_magic = m / std::sqrt(sim_utils::anomalous_moment_of(sim_utils::antimuon));
  const double e_magic = std::sqrt(p_magic * p_magic + m * m);

 private:
  bool saved_auto_ = true;
};

TEST_F(WholePass, BringsPositionsEnergiesTimesAndLordsUpToDateAndSettles) {
  build();

  bool err = true;
  lattice_bookkeeper(lat, &err);

  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(captured().find("Stale bookkeeping"), std::string::npos) << captured();
  EXPECT_NEAR(lat.param.total_length, total_length, 1e-12);
  EXPECT_NEAR(E(10).s, total_length, 1e-12);

  const double beta = p_magic / e_magic;
  EXPECT_NEAR(E(10).ref_time, total_length / (beta * sim_utils::c_light), 1e-12 * E(10).ref_time);
  for (int i = 1; i <= 10; ++i) EXPECT_NEAR(E(i).value[p0c], p_magic, 1e-6 * p_magic) << i;

  // The group's first pass applies the whole change of its variable.
  EXPECT_DOUBLE_EQ(E(2).value[k1], 0.35);
  // Both passes of the multipass quadrupole are at the lord's momentum.
  EXPECT_DOUBLE_EQ(E(6).value[k1], 0.1);
  EXPECT_DOUBLE_EQ(E(8).value[k1], 0.1);

  for (int i = lat.n_ele_track + 1; i <= lat.n_ele_max; ++i) {
    const ele_struct& lord = E(i);
    if (lord.n_slave == 0 || lord.lord_status == multipass_lord) continue;
    const ele_struct& bottom = last_bottom_slave(lord);
    EXPECT_EQ(lord.value[e_tot], bottom.value[e_tot]) << lord.name;
    EXPECT_EQ(lord.value[p0c], bottom.value[p0c]) << lord.name;
  }

  // Nothing moved, so a second pass changes nothing.
  const std::vector<double> first = snapshot();
  sim_utils::out_io_buffer_reset();
  lattice_bookkeeper(lat, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(snapshot(), first);
  EXPECT_EQ(captured().find("Stale bookkeeping"), std::string::npos) << captured();
  EXPECT_TRUE(kesp_com.auto_bookkeeper);
}

}  // namespace
