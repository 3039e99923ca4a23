// Siamese and girder sections of a universe file: groups across two layouts
// written and read back, and member numbers outside the universe.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "record_io/units.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/vok/flat_files/mad_list_ring.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/flat_files/madx_keywords_namelist.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords_lines.hpp"
#include "vok/flat_files/madx_keywords_namelist_universe.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"

namespace {

namespace fb = vok::s_fibre_bundle;
namespace mk = vok::madx_keywords;
namespace pc = vok::precision_constants;

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

std::string slurp(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int open_old(const std::string& name) {
  int mf = 0;
  vok::file_handler::kanalnummer(mf);
  record_io::open_options o;
  o.status = record_io::file_status::old;
  o.action = record_io::file_action::read;
  EXPECT_EQ(record_io::open_unit(mf, name, o), 0);
  return mf;
}

// Two rings of three fibres owning their magnets: fibres 1..6 of the universe.
class UniverseSections : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::test_temp_dir();
    here_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    for (const char* f : {"u.txt", "e.txt"}) std::filesystem::remove(f);  // the sections append
    fb::set_up_universe(u_);
    for (int l = 1; l <= 2; ++l) {
      fb::append_empty_layout(u_);
      vok::layout& L = *u_.end;
      L.name = "L" + std::to_string(l);
      for (int j = 1; j <= 3; ++j) {
        fb::append_not_so_empty_fibre(L);
        L.end->mag->parent_fibre = L.end;
        L.end->mag->name = "M" + std::to_string(3 * (l - 1) + j);
      }
      L.closed = true;
      fb::ring_l(L, true);
    }
  }
  void TearDown() override {
    fb::kill_universe(u_);
    std::filesystem::current_path(here_);
  }
  vok::fibre* fib(int k) {
    vok::fibre* f = u_.start->start;
    for (int i = 1; i < k; ++i) f = f->next == u_.start->start ? u_.start->next->start : f->next;
    return f;
  }
  vok::mad_universe u_;
  std::filesystem::path dir_, here_;
};

TEST_F(UniverseSections, SiameseAndGirderGroupsAcrossLayoutsReadBack) {
  // Siamese: 2 (layout 1) with 5 (layout 2), carried by 2; girder: 1, 3, 6 carried by 3.
  vok::element* m2 = fib(2)->mag;
  vok::element* m5 = fib(5)->mag;
  m2->siamese = m5;
  m5->siamese = m2;
  m2->siamese_frame = std::make_unique<vok::affine_frame>();
  m2->siamese_frame->angle = vok::point3{0.1, 0.2, 0.3};
  m2->siamese_frame->d = vok::point3{1e-3, 2e-3, 3e-3};
  fib(3)->mag->girders = fib(6)->mag;
  fib(6)->mag->girders = fib(1)->mag;
  fib(1)->mag->girders = fib(3)->mag;
  auto& gf = fib(3)->mag->girder_frame;
  gf = std::make_unique<vok::affine_frame>();
  gf->a = vok::point3{1, 2, 3};
  gf->ent = vok::basis3{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
  gf->b = vok::point3{4, 5, 6};
  gf->exi = vok::basis3{{{1, 0, 0}, {0, 0.6, 0.8}, {0, -0.8, 0.6}}};
  mk::print_universe_siamese(u_, "u.txt");
  mk::print_universe_girders(u_, "u.txt");
  const std::string text = slurp("u.txt");
  EXPECT_NE(text.find(" siamese in the universe"), std::string::npos) << text;
  EXPECT_NE(text.find(" girders in the universe"), std::string::npos);

  for (int k = 1; k <= 6; ++k) {
    fib(k)->mag->siamese = nullptr;
    fib(k)->mag->girders = nullptr;
    fib(k)->mag->siamese_frame.reset();
    fib(k)->mag->girder_frame.reset();
  }
  const int mf = open_old("u.txt");
  int n = 0;
  mk::lines::values(mf, {&n});
  EXPECT_EQ(n, 1);
  mk::read_universe_siamese(u_, mf, n);
  mk::lines::values(mf, {&n});
  EXPECT_EQ(n, 1);
  mk::read_universe_girders(u_, mf, n);
  record_io::close_unit(mf);

  EXPECT_EQ(m2->siamese, m5);
  EXPECT_EQ(m5->siamese, m2);
  ASSERT_TRUE(m2->siamese_frame);
  EXPECT_FALSE(m5->siamese_frame);
  EXPECT_EQ(*m2->siamese_frame->angle, (vok::point3{0.1, 0.2, 0.3}));
  EXPECT_EQ(*m2->siamese_frame->d, (vok::point3{1e-3, 2e-3, 3e-3}));
  EXPECT_EQ(fib(3)->mag->girders, fib(6)->mag);
  EXPECT_EQ(fib(6)->mag->girders, fib(1)->mag);
  EXPECT_EQ(fib(1)->mag->girders, fib(3)->mag);
  ASSERT_TRUE(fib(3)->mag->girder_frame);
  const auto& g = *fib(3)->mag->girder_frame;
  EXPECT_EQ(*g.a, (vok::point3{1, 2, 3}));
  EXPECT_EQ(*g.ent, (vok::basis3{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}));
  EXPECT_EQ(*g.b, (vok::point3{4, 5, 6}));
  EXPECT_EQ(*g.exi, (vok::basis3{{{1, 0, 0}, {0, 0.6, 0.8}, {0, -0.8, 0.6}}}));
  EXPECT_FALSE(fib(2)->mag->girders);
}

TEST_F(UniverseSections, AUniverseWithoutGroupsWritesOneCountLinePerSection) {
  mk::print_universe_siamese(u_, "e.txt");
  mk::print_universe_girders(u_, "e.txt");
  const std::string text = slurp("e.txt");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(text.find("0  siamese in the universe"), std::string::npos) << text;
}

TEST_F(UniverseSections, AMemberBeyondTheUniverseStopsNamingFileAndLine) {
  std::ofstream("bad.txt") << " 1 siamese in the universe\n 0 0 0\n 0 0 0\n 1 2 2 M2\n 2 1 10\n 0 0 0\n";
  EXPECT_EXIT(
      {
        const int fd = ::open("said.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        const int mf = open_old("bad.txt");
        int n = 0;
        mk::lines::values(mf, {&n});
        mk::read_universe_siamese(u_, mf, n);
        std::exit(0);
      },
      failed, "");
  const std::string said = slurp("said.txt");
  EXPECT_NE(said.find("bad.txt, line 5: member 10 outside the universe's 6 fibres"), std::string::npos) << said;
}

namespace ml = vok::mad_like;
namespace ss = vok::s_status;

// Two layouts read from one ring of a drift, a quadrupole and a bend, so
// that each owns its magnets.
class UniverseFile : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    dir_ = test_support::test_temp_dir();
    here_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    for (const char* f : {"t.txt", "u.txt", "v.txt", "seed.txt", "cut.txt", "nothing.txt", "m_u.txt", "m_t.txt"}) std::filesystem::remove(f);
    ring_.start();
    ring_.add(ml::drft("D1", 0.7));
    ring_.add(ml::quadtilt("q1 $a", 0.5, 0.31));
    ring_.add(ml::sbtilt("B1", 1.2, 0.1, 0.01, 0.02));
    ring_.close("RING");
    mk::print_new_flat(ml::mad_list, "seed.txt");
    fb::set_up_universe(u_);
    fb::set_up_universe(v_);
    mk::read_lattice_append(u_, "seed.txt");
    mk::read_lattice_append(u_, "seed.txt");
  }
  void TearDown() override {
    fb::kill_universe(w_);
    fb::kill_universe(t_);
    fb::kill_universe(v_);
    fb::kill_universe(u_);
    ring_.release();
    std::filesystem::current_path(here_);
    MessageCapture::TearDown();
  }
  static vok::fibre* at(vok::layout& L, int pos) {
    vok::fibre* p = L.start;
    for (int i = 1; i < pos; ++i) p = p->next;
    return p;
  }

  flat_test::mad_list_ring ring_;
  std::filesystem::path dir_, here_;
  vok::mad_universe u_, v_, t_, w_;
};

TEST_F(UniverseFile, TwoLayoutsWithASiameseGroupWriteReadAndWriteTheSameBytes) {
  ASSERT_EQ(u_.start->next, u_.end);
  vok::element* a = at(*u_.start, 2)->mag;
  vok::element* b = at(*u_.end, 2)->mag;
  a->siamese = b;
  b->siamese = a;
  a->siamese_frame = std::make_unique<vok::affine_frame>();
  a->siamese_frame->angle = vok::point3{0.0, 1e-3, 0.0};
  a->siamese_frame->d = vok::point3{0.0, 0.0, 2e-3};
  mk::print_universe(u_, "u.txt");
  const std::string first = slurp("u.txt");
  EXPECT_NE(first.find("endhere"), std::string::npos);
  EXPECT_LT(first.find("endhere"), first.find("alldone"));
  EXPECT_NE(first.find("Q1_A"), std::string::npos);

  mk::read_universe_database(v_, "u.txt");
  ASSERT_NE(v_.start, nullptr);
  ASSERT_EQ(v_.start->next, v_.end);
  EXPECT_EQ(v_.start->n.value_or(0), 3);
  EXPECT_EQ(v_.end->n.value_or(0), 3);
  vok::element* a2 = at(*v_.start, 2)->mag;
  vok::element* b2 = at(*v_.end, 2)->mag;
  EXPECT_EQ(a2->siamese, b2);
  EXPECT_EQ(b2->siamese, a2);
  mk::print_universe(v_, "v.txt");
  EXPECT_EQ(slurp("v.txt"), first);
}

TEST_F(UniverseFile, AFileCutBeforeAlldoneKeepsTheLayoutsReadAndSaysWhereItEnded) {
  mk::print_universe(u_, "u.txt");
  const std::string all = slurp("u.txt");
  // Up to the end of the first layout's second fibre block of the second layout.
  std::size_t at_end = all.find("endhere");
  at_end = all.find("END OF FIBRE", at_end);
  at_end = all.find('\n', at_end) + 1;
  const std::string kept = all.substr(0, at_end);
  std::ofstream("cut.txt") << kept;
  const long lines = std::count(kept.begin(), kept.end(), '\n');
  mk::read_universe_database(v_, "cut.txt");
  ASSERT_NE(v_.start, nullptr);
  EXPECT_EQ(v_.start->n.value_or(0), 3);
  EXPECT_EQ(v_.end->n.value_or(0), 1);
  const std::string want = "cut.txt, line " + std::to_string(lines + 1) + ": file ends before its end record";
  EXPECT_NE(captured().find(want), std::string::npos) << captured();
}

TEST_F(UniverseFile, AFileCutRightBehindEndhereKeepsTheFirstLayout) {
  mk::print_universe(u_, "u.txt");
  const std::string all = slurp("u.txt");
  const std::string kept = all.substr(0, all.find("\n /\n", all.find("endhere")) + 4);
  std::ofstream("cut.txt") << kept;
  const long lines = std::count(kept.begin(), kept.end(), '\n');
  mk::read_universe_database(v_, "cut.txt");
  ASSERT_NE(v_.start, nullptr);
  EXPECT_EQ(v_.start, v_.end);
  EXPECT_EQ(v_.start->n.value_or(0), 3);
  const std::string want = "cut.txt, line " + std::to_string(lines + 1) + ": file ends before its end record";
  EXPECT_NE(captured().find(want), std::string::npos) << captured();
}

TEST_F(UniverseFile, AMissingFileIsAnErrorNamingItAndNothingIsCreated) {
  mk::read_universe_database(v_, "nothing.txt");
  EXPECT_EQ(v_.start, nullptr);
  EXPECT_FALSE(std::filesystem::exists("nothing.txt"));
  EXPECT_NE(captured().find("nothing.txt"), std::string::npos) << captured();
}

TEST_F(UniverseFile, AUniverseWithoutLayoutsWritesNoFile) {
  mk::print_universe(v_, "v.txt");
  EXPECT_FALSE(std::filesystem::exists("v.txt"));
}

// One trackable layout over the second of three DNA layouts: fibres 1, 3
// (backwards) and 2, a patch on the first.
TEST_F(UniverseFile, PointedLayoutsStoreReferencesIntoTheirDnaLayouts) {
  mk::read_lattice_append(u_, "seed.txt");
  vok::layout& d2 = *u_.start->next;
  fb::set_up_universe(t_);
  fb::set_up_universe(w_);
  fb::append_empty_layout(t_);
  vok::layout& T = *t_.end;
  fb::set_up(T);
  T.name = "TRACK";
  for (int pos : {1, 3, 2}) fb::append_point(T, *at(d2, pos));
  *T.start->next->dir = -1;
  vok::patch& pa = *T.start->patch;
  pa.patch = 1;
  pa.a_d = pa.b_d = pa.a_ang = pa.b_ang = vok::point3{0.0, 0.0, 0.0};
  pa.b_d = vok::point3{1e-3, 0.0, 0.0};
  T.closed = true;
  fb::ring_l(T, true);

  mk::create_dna(u_, t_);
  ASSERT_EQ(T.dna.size(), 1);
  EXPECT_EQ(T.dna(1).lay, &d2);
  EXPECT_EQ(T.dna(1).number, 2);

  mk::print_universe_pointed(u_, t_, "t.txt");
  const std::string text = slurp("t.txt");
  std::size_t groups = 0;
  for (std::size_t at = text.find("&FIBRENAME"); at != std::string::npos; at = text.find("&FIBRENAME", at + 1)) ++groups;
  EXPECT_EQ(groups, 2u);
  EXPECT_NE(text.find("&PATCHNAME"), std::string::npos);
  std::stringstream summary(text.substr(text.find("DNA SUMMARY") + 12));
  std::vector<int> flags(6);
  for (int& v : flags) summary >> v;
  EXPECT_EQ(flags, (std::vector<int>{1, 0, 2, -1, 3, 0}));
  EXPECT_NE(text.find("\n    2       -3  0 B1                              2\n"), std::string::npos) << text;

  mk::read_universe_pointed(u_, w_, "t.txt");
  ASSERT_NE(w_.start, nullptr);
  vok::layout& W = *w_.start;
  ASSERT_EQ(W.n.value_or(0), 3);
  EXPECT_EQ(W.name.value_or(""), "TRACK");
  const int want[] = {1, 3, 2};
  for (int j = 1; j <= 3; ++j) {
    EXPECT_EQ(at(W, j)->mag, at(d2, want[j - 1])->mag);
    EXPECT_EQ(*at(W, j)->dir, j == 2 ? -1 : 1);
  }
  EXPECT_EQ(at(W, 1)->patch->patch.value_or(0), 1);
  EXPECT_EQ(at(W, 1)->patch->b_d.value_or(vok::point3{}), (vok::point3{1e-3, 0.0, 0.0}));
  EXPECT_EQ(*at(W, 2)->gamma0i, *at(d2, 3)->gamma0i);
  ASSERT_EQ(W.dna.size(), 1);
  EXPECT_EQ(W.dna(1).lay, &d2);

  std::array<double, 6> x1 = {1e-3, -2e-4, 5e-4, 1e-4, 1e-3, 0.0};
  std::array<double, 6> x2 = x1;
  vok::s_tracking::track_layout_flag_r1(T, x1, 1, ss::default_k);
  vok::s_tracking::track_layout_flag_r1(W, x2, 1, ss::default_k);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isfinite(x1[i]));
    EXPECT_NEAR(x1[i], x2[i], 1e-14) << i;
  }
}

// The library's end writes its two universes; a later run rebuilds the DNA
// universe from "m_u.txt" and the trackable one from "m_t.txt" against it.
TEST_F(UniverseFile, TheLibraryEndWritesBothUniversesThatReadBack) {
  namespace mv = vok::madx_vok_module;
  mv::vok_ini_no_append();
  mk::read_lattice_append(*mv::m_u, "seed.txt");
  fb::append_empty_layout(*mv::m_t);
  vok::layout& T = *mv::m_t->end;
  fb::set_up(T);
  T.name = "TRACK";
  for (int pos : {1, 2, 3}) fb::append_point(T, *at(*mv::m_u->start, pos));
  T.closed = true;
  fb::ring_l(T, true);
  std::array<double, 6> x1 = {1e-3, -2e-4, 5e-4, 1e-4, 1e-3, 0.0};
  vok::s_tracking::track_layout_flag_r1(T, x1, 1, ss::default_k);
  mv::vok_end(std::nullopt, true);
  ASSERT_TRUE(std::filesystem::exists("m_u.txt"));
  ASSERT_TRUE(std::filesystem::exists("m_t.txt"));

  mk::read_universe_database(v_, "m_u.txt");
  ASSERT_NE(v_.start, nullptr);
  ASSERT_EQ(v_.start, v_.end);
  ASSERT_EQ(v_.start->n.value_or(0), 3);
  mk::read_universe_pointed(v_, w_, "m_t.txt");
  ASSERT_NE(w_.start, nullptr);
  vok::layout& W = *w_.start;
  ASSERT_EQ(W.n.value_or(0), 3);
  EXPECT_EQ(W.name.value_or(""), "TRACK");
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(at(W, j)->mag, at(*v_.start, j)->mag);
  std::array<double, 6> x2 = {1e-3, -2e-4, 5e-4, 1e-4, 1e-3, 0.0};
  vok::s_tracking::track_layout_flag_r1(W, x2, 1, ss::default_k);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isfinite(x1[i]));
    EXPECT_NEAR(x2[i], x1[i], 1e-14) << i;
  }
}

TEST_F(UniverseFile, APointedNameThatDiffersStopsWithCode666) {
  fb::set_up_universe(t_);
  fb::set_up_universe(w_);
  fb::append_empty_layout(t_);
  vok::layout& T = *t_.end;
  fb::set_up(T);
  T.name = "TRACK";
  for (int pos : {1, 2}) fb::append_point(T, *at(*u_.start, pos));
  T.closed = true;
  fb::ring_l(T, true);
  mk::print_universe_pointed(u_, t_, "t.txt");
  std::string text = slurp("t.txt");
  const auto q = text.find("Q1_A");
  ASSERT_NE(q, std::string::npos);
  text.replace(q, 4, "QX_A");
  std::ofstream("t.txt") << text;
  EXPECT_EXIT(
      {
        const int fd = ::open("said.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        mk::read_universe_pointed(u_, w_, "t.txt");
        std::exit(0);
      },
      failed, "");
  const std::string said = slurp("said.txt");
  EXPECT_NE(said.find(" serious error in read_universe_pointed "), std::string::npos) << said;
  EXPECT_NE(said.find("666"), std::string::npos) << said;
}

TEST_F(UniverseFile, ADnaCountThePointedFileCannotHoldStopsAtItsHeader) {
  fb::set_up_universe(w_);
  const std::string head = " 1 2000000000\n";
  std::ofstream("t.txt") << head;
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        mk::read_universe_pointed(u_, w_, "t.txt");
        std::exit(0);
      },
      failed,
      "t.txt, line 1: DNA layout count 2000000000: more than the file of " + std::to_string(head.size()) +
          " bytes can hold");
}

}  // namespace
