// Fibres from key records: the key's defaults, kind names to magnets, the
// switches given back, and the last fibre of a layout appended or rebuilt.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/vok/flat_files/key_fixture.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/layouts/mad_like_pancake.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

using namespace key_test;  // NOLINT: the fixture's short namespace names

using KeyTest = key_test::KeyBase;
using KeyDeathTest = KeyTest;

TEST_F(KeyTest, ZeroKeySetsThePlaceholderAndTheModelOfTheThickKind) {
  struct row {
    int thick;
    const char* model;
  };
  for (const row& r : {row{32, "DRIFT_KICK          "}, row{37, "MATRIX_KICK         "},
                       row{36, "DELTA_MATRIX_KICK   "}, row{33, "KEPT"}}) {
    ss::madkind2 = r.thick;
    ml::fibre_dir = -1;
    ml::fibre_flip = false;
    ss::exact_model = true;
    mk::fibre_key k;
    k.model = "KEPT";
    k.tiltd = 0.3;
    k.list.l = 7;
    mk::zero_key(k);
    EXPECT_EQ(k.model, r.model) << r.thick;
    EXPECT_EQ(k.magnet, "CROTTE" + std::string(14, ' '));
    EXPECT_EQ(k.tiltd, 0.0);
    EXPECT_EQ(k.list.l, 0.0);
    EXPECT_EQ(k.fibre_dir, -1);
    EXPECT_FALSE(k.fibre_flip);
    EXPECT_TRUE(k.exact);
    EXPECT_EQ(k.method, ss::metd);
    EXPECT_EQ(k.nstep, ss::nstd);
  }
}

TEST_F(KeyTest, KindNamesGiveTheirKindCodes) {
  struct row {
    const char* name;
    double l;
    int kind;
  };
  const row rows[] = {{"DRIFT", 1, 31},          {" quadrupole ", 1, 32}, {"Sextupole", 1, 32},
                      {"MARKER", 0, 30},         {"MONITOR", 1, 41},      {"HMONITOR", 1, 42},
                      {"VMONITOR", 1, 43},       {"INSTRUMENT", 1, 44},   {"SUPERDRIFT", 1, 57},
                      {"SOLENOID", 1, 35},       {"RFCAVITY", 1, 34},     {"multipole", 0, 33},
                      {"s bend", 1, 32},         {"ECOLLIMATOR", 1, 49}};
  for (const row& r : rows) {
    mk::fibre_key k = key(r.name, r.l);
    if (std::string(r.name) == "s bend") k.list.b0 = 0.1;
    EXPECT_EQ(build(k).mag->kind, r.kind) << r.name;
  }
}

TEST_F(KeyTest, ModelSetsTheThickKindAndTheKeyItsStepsAndMethod) {
  mk::fibre_key k = key("QUADRUPOLE");
  k.model = " matrix_kick ";
  k.nstep = 7;
  k.method = 4;
  vok::fibre& f = build(k);
  EXPECT_EQ(ss::madkind2, 37);
  EXPECT_EQ(f.mag->kind, 37);
  EXPECT_EQ(k.list.nst, 7);
  EXPECT_EQ(k.list.method, 4);
  EXPECT_EQ(f.mag->p->nst, 7);
}

TEST_F(KeyTest, KeyTiltBendFringeAndCavityPathReachBothMagnetForms) {
  mk::fibre_key q = key("QUADRUPOLE");
  q.tiltd = 0.25;
  q.list.aux_flag = true;
  vok::fibre& f = build(q);
  EXPECT_EQ(f.mag->p->tiltd, 0.25);
  EXPECT_TRUE(f.mag->p->bendfringe);
  EXPECT_TRUE(f.magp->p->bendfringe);
  mk::fibre_key c = key("RFCAVITY");
  c.list.cavity_totalpath = 0;
  vok::fibre& g = build(c);
  ASSERT_EQ(g.mag->kind, 34);
  EXPECT_EQ(g.mag->c4->cavity_totalpath.value_or(-1), 0);
  EXPECT_EQ(g.magp->c4->cavity_totalpath.value_or(-1), 0);
}

TEST_F(KeyDeathTest, UnknownKindNameStops666) {
  mk::fibre_key k;
  mk::zero_key(k);
  k.model = "DRIFT_KICK";
  vok::fibre f;
  int e = 0;
  EXPECT_EXIT(mk::create_fibre(f, k, e), testing::ExitedWithCode(EXIT_FAILURE), "");
}

TEST_F(KeyTest, RbendIsASectorBendWithItsFacesOpenedByHalfTheAngle) {
  mk::fibre_key k = key("RBEND");
  k.list.b0 = 0.2;
  k.list.edge_in = 0.01;
  k.list.edge_out = 0.02;
  vok::fibre& f = build(k);
  EXPECT_DOUBLE_EQ(k.list.edge_in, 0.11);
  EXPECT_DOUBLE_EQ(k.list.edge_out, 0.12);
  EXPECT_EQ(f.mag->kind, 32);
  EXPECT_DOUBLE_EQ(f.mag->p->b0, 0.2);
  EXPECT_DOUBLE_EQ(f.mag->p->edge(1), 0.11);
  EXPECT_DOUBLE_EQ(f.mag->p->edge(2), 0.12);
}

TEST_F(KeyTest, ZeroLengthSolenoidBecomesAThinMultipoleWithItsLine) {
  mk::fibre_key k = key("SOLENOID", 0.0);
  testing::internal::CaptureStdout();
  vok::fibre& f = build(k);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("switch solenoid to dubious thin multipole"), std::string::npos) << out;
  EXPECT_EQ(f.mag->kind, 33);
}

TEST_F(KeyTest, SixtrackModeMakesAMonitorADrift) {
  pc::sixtrack_compatible = true;
  mk::fibre_key k = key("MONITOR");
  k.method = 6;
  vok::fibre& f = build(k);
  EXPECT_EQ(f.mag->kind, 31);
  EXPECT_EQ(k.list.method, 2);
}

TEST_F(KeyDeathTest, SixtrackModeRefusesATravellingWaveCavity) {
  pc::sixtrack_compatible = true;
  mk::fibre_key k = key("TWCAVITY");
  vok::fibre f;
  int e = 0;
  EXPECT_EXIT(mk::create_fibre(f, k, e), testing::ExitedWithCode(EXIT_FAILURE), "");
}

TEST_F(KeyTest, SwitchesAreGivenBackButMadlengthAndTheThickKindKeepTheKey) {
  ss::mad = true;
  ss::madlength = false;
  mk::fibre_key k = key("QUADRUPOLE");
  k.fibre_dir = -1;
  k.fibre_flip = false;
  k.exact = true;
  k.madlength = true;
  k.model = "DELTA_MATRIX_KICK";
  int e = 5;
  vok::fibre& f = build(k, e);
  EXPECT_EQ(e, 5);
  EXPECT_EQ(*f.dir, -1);
  EXPECT_TRUE(f.mag->p->exact);
  EXPECT_EQ(ml::fibre_dir, 1);
  EXPECT_TRUE(ml::fibre_flip);
  EXPECT_FALSE(ss::exact_model);
  EXPECT_TRUE(ss::mad);
  EXPECT_FALSE(ml::madx);
  EXPECT_FALSE(ml::madx_magnet_only);
  EXPECT_TRUE(ss::madlength);
  EXPECT_EQ(ss::madkind2, 36);
}

TEST_F(KeyTest, UnknownModelBuildsNothingAndGivesEverythingBack) {
  mk::fibre_key k = key("DRIFT");
  k.model = "RUNGE_KUTTA";
  k.fibre_dir = -1;
  k.exact = true;
  int e = 0;
  const stdin_from_null no_terminal;
  vok::fibre& f = build(k, e);
  EXPECT_EQ(e, 1);
  EXPECT_EQ(f.mag, nullptr);
  EXPECT_EQ(ml::fibre_dir, 1);
  EXPECT_FALSE(ss::exact_model);
  EXPECT_FALSE(ml::madx);
  EXPECT_EQ(ss::madkind2, 32);
}

// At a terminal as in a batch: no pause waits for an answer, the caller
// sees the exception.
TEST_F(KeyDeathTest, UnknownModelAtATerminalReturnsWithoutWaiting) {
  auto run_on_a_terminal = [this] {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::_Exit(2);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) std::_Exit(2);
    dup2(slave, STDIN_FILENO);
    // Nothing is typed: a read would wait; the alarm ends such a child.
    alarm(60);
    mk::fibre_key k = key("DRIFT");
    k.model = "LEAPFROG";
    int e = 0;
    build(k, e);
    std::_Exit(e == 1 && made_.back()->mag == nullptr ? 3 : 4);
  };
  EXPECT_EXIT(run_on_a_terminal(), testing::ExitedWithCode(3), "");
}

// --- the last fibre of a layout ---------------------------------------------------

class AppendTest : public KeyTest {
 protected:
  void SetUp() override {
    KeyTest::SetUp();
    fb::set_up(L);
  }
  void TearDown() override {
    fb::kill_layout(L);
    fb::de_set_up(L);
    KeyTest::TearDown();
  }
  int add(bool append, std::string_view magnet, double l, int nst = 3) {
    mk::fibre_key k = key(magnet, l);
    k.nstep = nst;
    int e = 0;
    mk::create_fibre_append(append, L, k, e);
    return e;
  }
  static int node_count(const vok::layout& L) { return L.nodes ? L.nodes->n.value_or(0) : 0; }
  vok::layout L;
};

TEST_F(AppendTest, AppendAddsOneFibreAndNothingElse) {
  add(true, "DRIFT", 1.0);
  add(true, "QUADRUPOLE", 0.5);
  vok::fibre* first = L.start;
  add(true, "DRIFT", 2.0);
  EXPECT_EQ(*L.n, 3);
  EXPECT_EQ(L.start, first);
  EXPECT_EQ(L.end->mag->kind, 31);
  EXPECT_EQ(L.end->mag->l, 2.0);
  EXPECT_EQ(*L.end->pos, 3);
  EXPECT_FALSE(L.closed.value_or(false));
  EXPECT_EQ(L.nodes, nullptr);
  EXPECT_EQ(L.end->next, nullptr);
  EXPECT_EQ(L.end->first_node, nullptr);
}

TEST_F(AppendTest, RebuildOfAnEmptyLayoutMakesASurveyedOneFibreRing) {
  add(false, "QUADRUPOLE", 1.5, 5);
  ASSERT_EQ(*L.n, 1);
  EXPECT_EQ(L.start, L.end);
  EXPECT_EQ(L.end->next, L.end);
  EXPECT_TRUE(L.closed.value_or(false));
  ASSERT_NE(L.nodes, nullptr);
  EXPECT_EQ(node_count(L), 5 + 4);
  // A straight magnet surveyed from the origin leaves along z at its length.
  const vok::magnet_frame& fr = *L.end->chart->f;
  ASSERT_TRUE(fr.b.has_value());
  EXPECT_NEAR((*fr.b)[2] - (*fr.a)[2], 1.5, 1e-15);
  EXPECT_NEAR((*fr.b)[0] - (*fr.a)[0], 0.0, 1e-15);
}

TEST_F(AppendTest, RebuildReplacesOnlyTheLastFibreAndItsNodes) {
  add(true, "DRIFT", 1.0);
  add(true, "OCTUPOLE", 0.5, 2);
  add(false, "QUADRUPOLE", 0.5, 2);
  ASSERT_EQ(*L.n, 2);
  EXPECT_EQ(L.end->mag->kind, 32);
  EXPECT_EQ(L.end->next, L.start);
  vok::fibre* first = L.start;
  vok::element* first_mag = first->mag;
  vok::fibre* last = L.end;
  ASSERT_EQ(node_count(L), (1 + 4) + (2 + 4));
  pc::lielib_print[12] = 1;
  testing::internal::CaptureStdout();
  add(false, "SEXTUPOLE", 0.25, 6);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("NODE LAYOUT HAS BEEN KILLED"), std::string::npos) << out;
  EXPECT_EQ(*L.n, 2);
  EXPECT_EQ(L.start, first);
  EXPECT_EQ(first->mag, first_mag);
  EXPECT_EQ(L.end, last);
  EXPECT_EQ(*last->pos, 2);
  EXPECT_EQ(last->parent_layout, &L);
  EXPECT_EQ(last->mag->l, 0.25);
  EXPECT_EQ(last->next, first);
  EXPECT_EQ(node_count(L), (1 + 4) + (6 + 4));
}

TEST_F(AppendTest, RebuildWithARefusedModelStopsBeforeTheRing) {
  mk::fibre_key k = key("DRIFT", 1.0);
  k.model = "NO_SUCH_MODEL";
  int e = 0;
  const stdin_from_null no_terminal;
  mk::create_fibre_append(false, L, k, e);
  EXPECT_EQ(e, 1);
  EXPECT_EQ(*L.n, 1);
  EXPECT_EQ(L.end->mag, nullptr);
  EXPECT_FALSE(L.closed.value_or(false));
  EXPECT_EQ(L.nodes, nullptr);
}

// The pancake kinds need the Taylor package for their slices.
class KeyPancake : public KeyBase {
 protected:
  void SetUp() override {
    KeyBase::SetUp();
    saved_last_ = {pc::last_tpsa, pc::c_last_tpsa};
    testing::internal::CaptureStdout();
    vok::polymorphic_complextaylor::init_map_cp(2, 1, 0);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    for (vok::fibre* f : made_) {
      fb::zero_fibre(*f, -1);
      delete f;
    }
    made_.clear();
    delete ml::t_em;
    ml::t_em = nullptr;
    testing::internal::CaptureStdout();
    vok::c_dabnew::c_stable_da = true;
    namespace df = vok::definition;
    for (std::size_t i = 1; i < df::dz_c.size(); ++i)
      if (df::dz_c[i].i != 0) vok::c_tpsa::c_killda(df::dz_c[i]);
    df::dz_c.clear();
    vok::c_tpsa::c_deassign();
    vok::polymorphic_complextaylor::kill_tpsa();
    df::dz_8.clear();
    df::dz_t.clear();
    testing::internal::GetCapturedStdout();
    pc::last_tpsa = saved_last_[0];
    pc::c_last_tpsa = saved_last_[1];
    KeyBase::TearDown();
  }
  std::array<int, 2> saved_last_{};
};

TEST_F(KeyPancake, InternalPancakeTakesTheCallersSlices) {
  // Five uniform slices of By = 0.3 T: the magnet carries them as its slices.
  ml::set_pancake_constants(5, 0.0, 0.0, 0.0, 0.0, 0.0, 1.2, 0.0, 1.0, true, "F");
  ml::pancake_field field;
  ml::allocate_for_pancake(field);
  for (auto& slice : field) {
    vok::tpsa::dequaldacon(slice[0], 0.0);
    vok::tpsa::dequaldacon(slice[1], 0.3);
    vok::tpsa::dequaldacon(slice[2], 0.0);
  }
  mk::fibre_key k = key("INTERNALPANCAKE", 1.2, "PAN");
  made_.push_back(new vok::fibre{});
  int e = 0;
  testing::internal::CaptureStdout();
  mk::create_fibre(*made_.back(), k, e, std::nullopt, &field);
  testing::internal::GetCapturedStdout();
  ml::kill_for_pancake(field);
  const vok::fibre& f = *made_.back();
  EXPECT_EQ(e, 0);
  ASSERT_NE(f.mag, nullptr);
  EXPECT_EQ(f.mag->kind, 56);
  EXPECT_EQ(f.mag->name.substr(0, 3), "PAN");
  EXPECT_DOUBLE_EQ(f.mag->l, 1.2);
  ASSERT_NE(f.mag->pa, nullptr);
}

}  // namespace
