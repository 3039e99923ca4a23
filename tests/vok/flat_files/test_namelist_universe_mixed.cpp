// A universe of two layouts holding every kind the name = value file carries,
// with apertures, a time-only patch, misaligned charts and a fibre run
// backwards: written, read back and written again, and tracked both ways.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/message_capture.hpp"
#include "tests/vok/flat_files/mad_list_ring.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/flat_files/madx_keywords_namelist.hpp"
#include "vok/flat_files/madx_keywords_namelist_universe.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace ml = vok::mad_like;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
namespace fb = vok::s_fibre_bundle;
namespace mk = vok::madx_keywords;
namespace sk = vok::s_def_kind;

std::string slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<vok::fibre*> fibres_of(vok::layout& L) {
  std::vector<vok::fibre*> out;
  vok::fibre* p = L.start;
  for (int i = 0; i < L.n.value_or(0) && p != nullptr; ++i, p = p->next) out.push_back(p);
  return out;
}

std::vector<vok::layout*> layouts_of(vok::mad_universe& u) {
  std::vector<vok::layout*> out;
  for (vok::layout* L = u.start; L != nullptr; L = L == u.end ? nullptr : L->next) out.push_back(L);
  return out;
}

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

class MixedUniverse : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    here_ = std::filesystem::current_path();
    std::filesystem::current_path(test_support::test_temp_dir());
    for (const char* f : {"seed.txt", "u.txt", "v.txt"}) std::filesystem::remove(f);
    ring_.start();

    add(ml::mark("START"));
    add(ml::drft("D1", 0.7));
    add(ml::soltilt("SOL", 0.4, 0.2));
    add(ml::hkicktilt("K1", 0.0, 1e-4));
    last().mag->b_sol = 0.01;
    sk::n_cav4_f = 3;
    add(ml::rfcavityl("RF3", 0.4, 0.001, 0.0, 20, 0.0));
    sk::n_cav4_f = 1;
    {
      vok::element& rf = *last().mag;
      for (int j = 1; j <= 3; ++j) rf.c4->f(j) = 1.0 / j, rf.c4->ph(j) = 0.1 * j;
    }
    add(ml::twcavityl("TW", 0.6, 0.002, 0.1, 10, 0.0));
    add(ml::helicaltilt("HEL", 1.0, 1e-3, 2e-4, 0.5, 0.1));
    add(ml::wigglerl("WIG", 1.0));
    flat_test::five_term_wiggler(*last().mag->wi);
    ml::set_tovin_constants(0.0, 0.0, 0.0, 0.0, 0.0, false, 2, 4);
    add(ml::tovintilt("TOV", 0.5));
    {
      auto& t = *last().mag->tov;
      for (int i = 0; i <= *t.m; ++i) {
        t.dz[static_cast<std::size_t>(i)] = 0.5;  // the table's period: the element's length
        for (int j = -t.half(); j < t.half(); ++j) t.bij(i, j) = {1e-4 * (i + 1), -2e-5 * (j + 3)};
      }
    }
    ss::exact_model = true;
    add(ml::quadtilt("QX", 0.4, 0.2));
    add(ml::sbtilt("BX", 1.0, 0.05, 0.01, 0.0));
    ml::likemad = true;
    add(ml::quadtilt("QL", 0.4, -0.2));
    sk::solve_electric = true;
    add(ml::sbtilt("SEP", 1.0, 0.0, 0.0, 0.0));
    sk::solve_electric = false;
    {
      vok::element& e = *last().mag;
      e.electric = true;
      for (int i = 1; i <= e.mr10->ae.size(); ++i) e.mr10->ae(i) = 1e-6 * i, e.mr10->be(i) = -2e-6 * i;
    }
    ss::exact_model = saved_exact_;
    add(ml::quadtilt("QF", 0.5, 0.31));
    add(ml::drft("D2", 0.9));

    ring_.close("MIXED");
    mk::print_new_flat(ml::mad_list, "seed.txt");
    fb::set_up_universe(u_);
    fb::set_up_universe(v_);
    mk::read_lattice_append(u_, "seed.txt");
    mk::read_lattice_append(u_, "seed.txt");

    // What the seed ring did not carry: misaligned charts, a time-only patch,
    // apertures and a fibre run backwards, in both layouts.
    for (vok::layout* U : layouts_of(u_)) {
      const auto f = fibres_of(*U);
      vok::fibre& q = *f[13];
      q.mag->mis = true;
      q.chart->d_in = vok::point3{1e-3, -2e-3, 0.0};
      q.chart->ang_in = vok::point3{0.0, 1e-4, 2e-4};
      q.chart->d_out = vok::point3{-1e-3, 2e-3, 0.0};
      q.chart->ang_out = vok::point3{0.0, -1e-4, -2e-4};
      vok::patch& pa = *f[1]->patch;
      pa.patch = 0;
      pa.energy = 0;
      pa.time = 1;
      pa.a_t = 0.125;
      pa.b_t = -0.25;
      for (vok::fibre* a : {f[2], f[11]}) flat_test::give_aperture(*a->mag);
    }
    *fibres_of(*u_.end)[14]->dir = -1;
    for (vok::layout* U : layouts_of(u_)) vok::s_family::survey_exist_planar_l_new(*U);
  }
  void TearDown() override {
    fb::kill_universe(v_);
    fb::kill_universe(u_);
    ring_.release();
    ml::likemad = false;
    ss::exact_model = saved_exact_;
    sk::n_cav4_f = saved_nf_;
    sk::n_tovin = saved_n_tovin_;
    sk::m_tovin = saved_m_tovin_;
    sk::solve_electric = saved_electric_;
    std::filesystem::current_path(here_);
    vok::precision_constants::check_stable = true;
    MessageCapture::TearDown();
  }
  void add(const ml::el_desc& d) { ring_.add(d); }
  vok::fibre& last() { return *ring_.made.back(); }

  flat_test::mad_list_ring ring_;
  std::filesystem::path here_;
  vok::mad_universe u_, v_;
  bool saved_exact_ = ss::exact_model;
  bool saved_electric_ = sk::solve_electric;
  int saved_nf_ = sk::n_cav4_f, saved_n_tovin_ = sk::n_tovin, saved_m_tovin_ = sk::m_tovin;
};

TEST_F(MixedUniverse, EveryKindWritesReadsAndWritesTheSameBytesAndTracksTheSame) {
  std::set<int> kinds;
  for (vok::fibre* p : fibres_of(*u_.start)) kinds.insert(p->mag->kind);
  for (int k : {30, 31, 33, 34, 35, 40, 46, 50, 51, 52, 55, 58}) EXPECT_TRUE(kinds.count(k)) << "kind " << k;

  mk::print_universe(u_, "u.txt");
  const std::string first = slurp("u.txt");
  ASSERT_NE(first.find("alldone"), std::string::npos);
  mk::read_universe_database(v_, "u.txt");
  const auto lu = layouts_of(u_), lv = layouts_of(v_);
  ASSERT_EQ(lv.size(), 2u);
  mk::print_universe(v_, "v.txt");
  const std::string again = slurp("v.txt");
  EXPECT_TRUE(again == first);
  if (again != first) {
    std::size_t i = 0;
    while (i < first.size() && i < again.size() && first[i] == again[i]) ++i;
    const std::size_t from = first.rfind('\n', i) + 1;
    ADD_FAILURE() << "first difference:\n"
                  << first.substr(from, first.find('\n', i) - from) << "\n"
                  << again.substr(from, again.find('\n', i) - from);
  }
  EXPECT_EQ(*fibres_of(*v_.end)[14]->dir, -1);
  EXPECT_EQ(fibres_of(*v_.start)[1]->patch->time.value_or(0), 1);
  EXPECT_EQ(fibres_of(*v_.start)[1]->patch->patch.value_or(0), 0);

  for (std::size_t l = 0; l < 2; ++l) {
    ASSERT_EQ(lv[l]->n.value_or(0), lu[l]->n.value_or(0));
    std::array<double, 6> x1 = {1e-3, -2e-4, 5e-4, 1e-4, 1e-3, 0.0};
    std::array<double, 6> x2 = x1;
    // Each ray starts unlost and goes round: every kind acts on it.
    namespace pc = vok::precision_constants;
    pc::check_stable = true;
    vok::s_tracking::track_layout_flag_r1(*lu[l], x1, 1, ss::default_k);
    EXPECT_TRUE(pc::check_stable) << l << " " << pc::messagelost;
    pc::check_stable = true;
    vok::s_tracking::track_layout_flag_r1(*lv[l], x2, 1, ss::default_k);
    EXPECT_TRUE(pc::check_stable) << l << " " << pc::messagelost;
    pc::check_stable = true;
    for (int i = 0; i < 6; ++i) {
      EXPECT_TRUE(std::isfinite(x1[static_cast<std::size_t>(i)])) << l << " " << i;
      EXPECT_NEAR(x2[static_cast<std::size_t>(i)], x1[static_cast<std::size_t>(i)], 1e-14) << l << " " << i;
    }
  }
}

// An element the file cannot hold whole is refused by both writers before
// the first line: one layout stops the run, a universe reports and writes
// nothing (its first layout would otherwise be on disk already).
struct refusal {
  const char* what;
  int fibre;  // of the second layout, so that the universe's first layout is fine
  void (*spoil)(vok::element&);
  const char* message;
};

class MixedUniverseRefusal : public MixedUniverse, public ::testing::WithParamInterface<refusal> {};

TEST_P(MixedUniverseRefusal, NothingIsWritten) {
  const refusal& c = GetParam();
  vok::element& el = *fibres_of(*u_.end)[static_cast<std::size_t>(c.fibre)]->mag;
  c.spoil(el);
  mk::print_universe(u_, "u.txt");
  EXPECT_FALSE(std::filesystem::exists("u.txt"));
  EXPECT_NE(captured().find("u.txt not written: "), std::string::npos) << captured();
  EXPECT_NE(captured().find(c.message), std::string::npos) << captured();
  auto one = [&] {
    dup2(2, 1);
    mk::print_new_flat(*u_.end, "one.txt");
  };
  EXPECT_EXIT(one(), failed, c.message);
  EXPECT_FALSE(std::filesystem::exists("one.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, MixedUniverseRefusal,
    ::testing::Values(
        refusal{"23 multipole orders", 13,
                [](vok::element& el) {
                  el.p->nmul = 23;
                  el.an.v.assign(23, 0.0);
                  el.bn.v.assign(23, 0.0);
                },
                "element QF has 23 multipole orders"},
        refusal{"a tree-map file outside the working directory", 1,
                [](vok::element& el) {
                  el.forward.lb = 1;
                  el.forward.v.resize(3);
                  el.forward.allocated = true;
                  el.filef = "../x.txf";
                },
                "tree-map file \"../x.txf\" is not a plain name"},
        refusal{"25 cavity harmonics", 4, [](vok::element& el) { el.c4->nf = 25; }, "RF3: harmonics 25 above 20"}),
    [](const ::testing::TestParamInfo<refusal>& i) { return std::to_string(i.index); });

}  // namespace
