// DNA files: layouts that own magnets, a pointed layout sharing them with
// siamese and girder links; fibre editing in place.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/mad_like_constructors.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace ml = vok::mad_like;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
namespace fb = vok::s_fibre_bundle;
namespace mk = vok::madx_keywords;

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void spit(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

constexpr double muon_ratio = 105.6583755 / 0.51099895000;

// A ten-fibre line written once by the constructors and read back twice:
// two layouts that own their magnets.
class DnaFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::test_temp_dir();
    ss::make_states_m(muon_ratio);
    ml::set_madx(std::nullopt, std::nullopt, 3.094349662748, std::nullopt, std::nullopt, std::nullopt, 2, 2);
    ml::madx = false;
    fb::set_up_universe(u_);
    fb::set_up_universe(v_);
    fb::append_empty_layout(u_);
    vok::layout& L = *u_.end;
    L.name = "SEED";
    // Made on their own and copied in, so the layout's fibres own their magnets.
    ml::set_madx_(true, false);
    for (int i = 0; i < 10; ++i) {
      ml::el_desc d = i % 2 == 0 ? ml::drft("D" + std::to_string(i), 0.5 + 0.1 * i)
                                 : ml::quadtilt("Q" + std::to_string(i), 0.3, i % 4 == 1 ? 0.4 : -0.4);
      vok::fibre* m = new vok::fibre{};
      ml::el_q(*m, d);
      fb::append_fibre(L, *m);
      fb::zero_fibre(*m, -1);
      delete m;
    }
    ml::madx = false;
    L.closed = true;
    fb::ring_l(L, true);
    const auto seed = dir_ / "seed.txt";
    mk::print_complex_single_structure(L, seed.string());
    mk::read_and_append_virgin_layout(u_, seed.string());
    mk::read_and_append_virgin_layout(u_, seed.string());
    d1_ = u_.end->previous;
    d2_ = u_.end;
  }
  void TearDown() override {
    fb::kill_universe(v_);
    fb::kill_universe(u_);
    ml::madx = saved_madx_;
    ss::electron = saved_electron_;
    ss::muon = saved_muon_;
    pc::a_particle = saved_a_;
    pc::c_ = saved_c_;
    ss::crad = saved_crad_;
    ss::cfluc = saved_cfluc_;
    pc::print_frame = true;
    mk::do_survey = false;
  }
  static vok::fibre* at(vok::layout& L, int pos) {
    vok::fibre* p = L.start;
    for (int i = 1; i < pos; ++i) p = p->next;
    return p;
  }
  // A pointed layout over d1_ and d2_: fibres 3 of d1, 5 of d2, 7 of d1.
  vok::layout& pointed() {
    fb::append_empty_layout(u_);
    vok::layout& P = *u_.end;
    P.name = "POINTED";
    P.dna.lb = 1;
    P.dna.v.assign(2, vok::dna_entry{});
    P.dna.allocated = true;
    P.dna(1).lay = d1_;
    P.dna(2).lay = d2_;
    fb::append_point(P, *at(*d1_, 3));
    fb::append_point(P, *at(*d2_, 5));
    fb::append_point(P, *at(*d1_, 7));
    *P.end->dir = -1;
    P.closed = true;
    fb::ring_l(P, true);
    at(*d1_, 3)->mag->siamese = at(*d1_, 5)->mag;
    at(*d1_, 3)->mag->girders = at(*d2_, 7)->mag;
    return P;
  }

  std::filesystem::path dir_;
  vok::mad_universe u_;
  vok::mad_universe v_;
  vok::layout* d1_ = nullptr;
  vok::layout* d2_ = nullptr;
  pc::global_switches saved_c_ = pc::c_;
  double saved_a_ = pc::a_particle;
  double saved_crad_ = ss::crad, saved_cfluc_ = ss::cfluc;
  double saved_muon_ = ss::muon;
  bool saved_electron_ = ss::electron;
  bool saved_madx_ = ml::madx;
};

TEST_F(DnaFile, TwoDnaLayoutsAndOnePointedGiveThreeLayoutsSharingMagnets) {
  vok::layout& P = pointed();
  const auto f = dir_ / "dna.txt";
  mk::print_complex_single_structure(P, f.string(), std::nullopt, 1);
  at(*d1_, 3)->mag->siamese = nullptr;
  at(*d1_, 3)->mag->girders = nullptr;
  EXPECT_EQ(slurp(f).rfind("           2           1  Number of pointers", 0), 0u);
  mk::read_and_append_virgin_general(v_, f.string());
  ASSERT_EQ(v_.n.value_or(0), 3);
  vok::layout& a = *v_.start;
  vok::layout& b = *a.next;
  vok::layout& p = *b.next;
  ASSERT_TRUE(p.dna.allocated);
  ASSERT_EQ(p.dna.size(), 2);
  EXPECT_EQ(p.dna(1).lay, &a);
  EXPECT_EQ(p.dna(2).lay, &b);
  ASSERT_EQ(p.n.value_or(0), 3);
  EXPECT_EQ(p.start->mag, at(a, 3)->mag);
  EXPECT_EQ(p.start->next->mag, at(b, 5)->mag);
  EXPECT_EQ(p.start->next->next->mag, at(a, 7)->mag);
  EXPECT_EQ(*p.start->next->next->dir, -1);
  EXPECT_EQ(*p.start->dir, 1);
  EXPECT_EQ(at(a, 3)->mag->siamese, at(a, 5)->mag);
  EXPECT_EQ(at(a, 3)->mag->girders, at(b, 7)->mag);
  EXPECT_FALSE(mk::do_survey);
}

TEST_F(DnaFile, AnAbsentChartMakesThePointedLayoutSurveyed) {
  vok::layout& P = pointed();
  at(*d1_, 3)->mag->siamese = nullptr;
  at(*d1_, 3)->mag->girders = nullptr;
  pc::print_frame = false;
  const auto f = dir_ / "dna.txt";
  mk::print_complex_single_structure(P, f.string(), std::nullopt, 1);
  pc::print_frame = true;
  EXPECT_NE(slurp(f).find("  NO CHART \n"), std::string::npos);
  mk::read_and_append_virgin_general(v_, f.string());
  ASSERT_EQ(v_.n.value_or(0), 3);
  vok::layout& p = *v_.end;
  // The survey starts at the first pointed magnet (a 0.7 m drift, its frame
  // not in the file) and places the 0.9 m drift behind it: centre at 1.15 m.
  const vok::fibre& second = *p.start->next;
  ASSERT_TRUE(second.chart->f->o.has_value());
  EXPECT_NEAR((*second.chart->f->o)[2], 0.7 + 0.45, 1e-12);
  EXPECT_FALSE(mk::do_survey);
}

struct dna_bad {
  const char* what;
  const char* find;
  const char* replace;
  const char* message;
};
class DnaFileBad : public DnaFile, public ::testing::WithParamInterface<dna_bad> {};

TEST_P(DnaFileBad, EndsTheRunNamingFileAndLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const dna_bad& c = GetParam();
  vok::layout& P = pointed();
  at(*d1_, 3)->mag->siamese = nullptr;
  at(*d1_, 3)->mag->girders = nullptr;
  const auto f = dir_ / "dna.txt";
  mk::print_complex_single_structure(P, f.string(), std::nullopt, 1);
  std::string text = slurp(f);
  const std::size_t at_text = text.rfind(c.find);
  ASSERT_NE(at_text, std::string::npos) << c.what;
  text.replace(at_text, std::strlen(c.find), c.replace);
  spit(f, text);
  auto run = [&] {
    dup2(2, 1);
    mk::read_and_append_virgin_general(v_, f.string());
  };
  EXPECT_EXIT(run(), failed, std::string("dna.txt, line [0-9]+: .*") + c.message) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DnaFileBad,
    ::testing::Values(dna_bad{"entry 3 of 2", " DIRECTION   -1    1    7   10 ", " DIRECTION   -1    3    7   10 ",
                              "DNA entry 3 is not one of the 2"},
                      dna_bad{"no DNA layouts", "           2           1  Number", "           0           1  Number",
                              "pointed layouts need DNA layouts"}));

TEST_F(DnaFile, SizesBeyondFourDigitsAreRefusedInADnaFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vok::layout& P = pointed();
  at(*d1_, 3)->mag->siamese = nullptr;
  at(*d1_, 3)->mag->girders = nullptr;
  const auto f = dir_ / "big.txt";
  auto run = [&] {
    dup2(2, 1);
    *d2_->n = 10000;
    mk::print_complex_single_structure(P, f.string(), std::nullopt, 1);
  };
  EXPECT_EXIT(run(), failed, "10000 fibres does not fit the 4-character fields of a DNA file");
}

TEST_F(DnaFile, MarkersAfterTheFirstLeftOutWhenAsked) {
  vok::layout& L = *d1_;
  std::array<int, 3> kinds{};
  for (int i = 0; i < 3; ++i) {
    kinds[static_cast<std::size_t>(i)] = at(L, 1 + 3 * i)->mag->kind;
    at(L, 1 + 3 * i)->mag->kind = 30;
  }
  mk::print_marker = false;
  const auto f = dir_ / "markers.txt";
  testing::internal::CaptureStdout();
  mk::print_complex_single_structure(L, f.string());
  const std::string out = testing::internal::GetCapturedStdout();
  mk::print_marker = true;
  for (int i = 0; i < 3; ++i) at(L, 1 + 3 * i)->mag->kind = kinds[static_cast<std::size_t>(i)];
  EXPECT_NE(out.find("Removing            2 markers (first 1.0_dp left in)"), std::string::npos) << out;
  const std::string text = slurp(f);
  EXPECT_EQ(text.rfind("           8 ", 0), 0u);
  std::size_t banners = 0;
  for (std::size_t p = text.find(" FIBRE @@"); p != std::string::npos; p = text.find(" FIBRE @@", p + 1)) ++banners;
  EXPECT_EQ(banners, 8u);
}

TEST_F(DnaFile, ChangeFibreRebuildsTheSameFibreInPlace) {
  vok::layout& L = *d1_;
  vok::vok_multiparticle::make_node_layout(L);
  vok::fibre* f = at(L, 4);
  vok::fibre* prev = f->previous;
  vok::fibre* next = f->next;
  const int pos = *f->pos;
  const vok::element* old_mag = f->mag;
  vok::element* partner = at(L, 6)->mag;
  f->mag->siamese = partner;
  partner->siamese = f->mag;
  std::array<double, 6> x1 = {1e-3, 2e-4, -5e-4, 1e-4, 0.0, 0.0};
  std::array<double, 6> x2 = x1;
  vok::s_tracking::track_layout_flag_r1(L, x1, 1, ss::default_k);
  const auto before = dir_ / "before.txt", after = dir_ / "after.txt";
  mk::print_complex_single_structure(L, before.string());
  mk::change_fibre(*f);
  EXPECT_EQ(at(L, 4), f);
  EXPECT_EQ(f->previous, prev);
  EXPECT_EQ(f->next, next);
  EXPECT_EQ(prev->next, f);
  EXPECT_EQ(next->previous, f);
  EXPECT_EQ(*f->pos, pos);
  EXPECT_EQ(f->parent_layout, &L);
  EXPECT_NE(f->mag, old_mag);
  EXPECT_EQ(f->mag->parent_fibre, f);
  EXPECT_EQ(f->mag->siamese, partner);
  EXPECT_EQ(partner->siamese, f->mag);
  ASSERT_NE(L.nodes, nullptr);
  EXPECT_NE(f->first_node, nullptr);
  mk::print_complex_single_structure(L, after.string());
  EXPECT_TRUE(slurp(before) == slurp(after));
  vok::s_tracking::track_layout_flag_r1(L, x2, 1, ss::default_k);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(std::memcmp(&x1[i], &x2[i], sizeof(double)), 0) << i;
  std::filesystem::remove("JUNK_CHANGE_FIBRE.TXT");
}

}  // namespace
