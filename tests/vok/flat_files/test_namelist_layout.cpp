// Name = value flat file of one layout: write, read, write gives the same
// bytes; the records carry what they should; a cut file keeps what was read
// and says so.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/vok/flat_files/mad_list_ring.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/flat_files/madx_keywords_namelist.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_tracking.hpp"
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
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}
void spit(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}
int open_old(const std::filesystem::path& p) {
  int mf = 0;
  vok::file_handler::kanalnummer(mf);
  record_io::open_options o;
  o.status = record_io::file_status::old;
  o.action = record_io::file_action::read;
  EXPECT_EQ(record_io::open_unit(mf, p.string(), o), 0);
  return mf;
}

// Drifts, quadrupoles and bends closed into a ring, with a misaligned
// quadrupole, a patched drift and an aperture.
class NamelistFlat : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    dir_ = test_support::test_temp_dir();
    ring_.start();
    add(ml::drft("D1", 0.7));
    add(ml::quadtilt("QF", 0.5, 0.31));
    {
      ml::el_desc d = ml::sbtilt("B1", 1.2, 0.1, 0.01, 0.02);
      d.k_normal[3] = 0.05;
      add(d);
    }
    add(ml::drft("D2", 0.9));
    add(ml::quadtilt("QD", 0.5, -0.29));
    add(ml::sbtilt("B2", 1.2, 0.1, 0.0, 0.0));
    fibres_ = ring_.close("RING");
    vok::fibre& q = *fibres_[1];
    q.mag->mis = true;
    q.chart->d_in = vok::point3{1e-3, -2e-3, 0.0};
    q.chart->ang_in = vok::point3{0.0, 1e-4, 2e-4};
    q.chart->d_out = vok::point3{-1e-3, 2e-3, 0.5e-3};
    q.chart->ang_out = vok::point3{0.0, -1e-4, -2e-4};
    vok::patch& pa = *fibres_[3]->patch;
    pa.patch = 1;
    pa.energy = 0;
    pa.time = 2;
    pa.a_t = 0.125;
    pa.b_t = -0.25;
    pa.a_d = vok::point3{0.0, 0.0, 0.0};
    pa.b_d = vok::point3{0.0, 0.0, 0.0};
    pa.a_ang = vok::point3{0.0, 0.0, 0.0};
    pa.b_ang = vok::point3{0.0, 0.0, 0.0};
    flat_test::give_aperture(*fibres_[2]->mag);
    fb::set_up_universe(u_);
  }
  void TearDown() override {
    fb::kill_universe(u_);
    ring_.release();
    mk::old_name_vorname = false;
    MessageCapture::TearDown();
  }
  void add(const ml::el_desc& d) { ring_.add(d); }
  vok::layout& read_back(const std::filesystem::path& p, bool* ended = nullptr) {
    testing::internal::CaptureStdout();
    const bool e = mk::read_lattice_append(u_, p.string());
    stdout_ = testing::internal::GetCapturedStdout();
    if (ended != nullptr) *ended = e;
    return *u_.end;
  }

  flat_test::mad_list_ring ring_;
  std::filesystem::path dir_;
  std::vector<vok::fibre*> fibres_;
  std::string stdout_;
  vok::mad_universe u_;
};

TEST_F(NamelistFlat, WriteReadWriteGivesTheSameBytesAndTheSameTurn) {
  const auto a = dir_ / "a.txt", b = dir_ / "b.txt";
  mk::print_new_flat(ml::mad_list, a.string());
  bool ended = false;
  vok::layout& back = read_back(a, &ended);
  EXPECT_TRUE(ended);
  ASSERT_EQ(back.n.value_or(0), 6);
  EXPECT_NE(stdout_.find("alldone"), std::string::npos) << stdout_;
  EXPECT_NE(stdout_.find("Read"), std::string::npos);
  mk::print_new_flat(back, b.string());
  const std::string ta = slurp(a), tb = slurp(b);
  ASSERT_FALSE(ta.empty());
  EXPECT_TRUE(ta == tb);
  if (ta != tb) {
    const auto la = lines_of(ta), lb = lines_of(tb);
    for (std::size_t i = 0; i < std::min(la.size(), lb.size()); ++i)
      if (la[i] != lb[i]) {
        ADD_FAILURE() << "line " << i + 1 << ":\n" << la[i] << "\n" << lb[i];
        break;
      }
  }
  EXPECT_TRUE(back.closed.value_or(false));
  EXPECT_EQ(back.end->next, back.start);

  std::array<double, 6> x1 = {1e-3, -2e-4, 5e-4, 1e-4, 1e-3, 0.0};
  std::array<double, 6> x2 = x1;
  vok::s_tracking::track_layout_flag_r1(ml::mad_list, x1, 1, ss::default_k);
  vok::s_tracking::track_layout_flag_r1(back, x2, 1, ss::default_k);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isfinite(x1[i]));
    EXPECT_NEAR(x1[i], x2[i], 1e-14) << i;
  }
}

TEST_F(NamelistFlat, ChartPatchApertureAndEnergiesComeBack) {
  const auto a = dir_ / "a.txt";
  mk::print_new_flat(ml::mad_list, a.string());
  const std::string text = slurp(a);
  // patch flags (1, 0, 2): 1 + 7 * 0 + 49 * 2
  EXPECT_NE(text.find("FIB0%PATCH = 99"), std::string::npos);
  EXPECT_EQ(text.find("CHARTNAME"), text.rfind("CHARTNAME"));  // only the misaligned one
  vok::layout& back = read_back(a);
  ASSERT_EQ(back.n.value_or(0), 6);
  std::vector<vok::fibre*> got;
  vok::fibre* p = back.start;
  for (int i = 0; i < 6; ++i, p = p->next) got.push_back(p);
  const vok::chart& c = *got[1]->chart;
  EXPECT_EQ((*c.d_out)[2], 0.5e-3);  // D_OUT lands in d_out, not ang_in
  EXPECT_EQ((*c.ang_in)[2], 2e-4);
  EXPECT_EQ((*c.d_in)[1], -2e-3);
  EXPECT_EQ((*c.ang_out)[1], -1e-4);
  EXPECT_EQ((*got[0]->chart->d_in)[0], 0.0);
  const vok::patch& pa = *got[3]->patch;
  EXPECT_EQ(pa.patch.value_or(0), 1);
  EXPECT_EQ(pa.energy.value_or(-1), 0);
  EXPECT_EQ(pa.time.value_or(0), 2);
  EXPECT_EQ(pa.a_t.value_or(0), 0.125);
  EXPECT_EQ(pa.b_t.value_or(0), -0.25);
  EXPECT_EQ(got[0]->patch->patch.value_or(0), 0);
  ASSERT_NE(got[2]->mag->p->aperture, nullptr);
  const auto& ap = *got[2]->mag->p->aperture;
  EXPECT_EQ(ap.kind.value_or(0), 1);
  EXPECT_EQ(ap.r(2), 0.02);
  EXPECT_EQ(ap.dy.value_or(0), -1e-3);
  EXPECT_EQ(got[0]->mag->p->aperture, nullptr);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i)]->mag->kind, fibres_[static_cast<std::size_t>(i)]->mag->kind) << i;
    EXPECT_EQ(*got[static_cast<std::size_t>(i)]->beta0, *fibres_[static_cast<std::size_t>(i)]->beta0) << i;
    EXPECT_EQ(got[static_cast<std::size_t>(i)]->mag->p->nmul, fibres_[static_cast<std::size_t>(i)]->mag->p->nmul) << i;
  }
  EXPECT_EQ(got[2]->mag->bn(3), fibres_[2]->mag->bn(3));
  EXPECT_EQ(got[2]->mag->p->edge(1), fibres_[2]->mag->p->edge(1));
}

TEST_F(NamelistFlat, GammaHalfGivesBetaRootThreeQuarters) {
  const auto g = dir_ / "fib.txt";
  spit(g, "&FIBRENAME\nFIB0%GAMMA0I_GAMBET_MASS_AG(1) = 0.5\nFIB0%DIR = -1\n/\n");
  mk::zero_fib0();
  const int mf = open_old(g);
  vok::fibre& f = *fibres_[0];
  const double saved_beta = *f.beta0, saved_g = *f.gamma0i;
  const int saved_dir = *f.dir;
  mk::fib_fib0(f, false, mf);
  record_io::close_unit(mf);
  EXPECT_EQ(*f.beta0, 0.8660254037844386);
  EXPECT_EQ(*f.dir, -1);
  *f.beta0 = saved_beta;
  *f.gamma0i = saved_g;
  *f.dir = saved_dir;
}

TEST_F(NamelistFlat, NamesAreSqueezedWithDollarsMadeUnderscores) {
  vok::element& el = *fibres_[0]->mag;
  const std::string saved = el.name;
  el.name = "q1 $a";
  mk::el_el0(el, true);
  EXPECT_EQ(mk::transfer.ele0.name_vorname[1], "Q1_A");
  mk::old_name_vorname = true;
  mk::el_el0(el, true);
  EXPECT_EQ(mk::transfer.ele0.name_vorname[1], "Q1$A");
  el.name = saved;
}

TEST_F(NamelistFlat, LowerCaseNoApertureReadsAsAbsent) {
  const auto g = dir_ / "ap.txt";
  spit(g, "   no   aperture \n");
  mk::transfer.aplist.on = true;
  const int mf = open_old(g);
  mk::r_ap_aplist(mf);
  record_io::close_unit(mf);
  EXPECT_FALSE(mk::transfer.aplist.on);
}

TEST_F(NamelistFlat, ACutFileKeepsTheFibresReadAndSaysWhereItEnded) {
  const auto a = dir_ / "a.txt", cut = dir_ / "cut.txt";
  mk::print_new_flat(ml::mad_list, a.string());
  const auto la = lines_of(slurp(a));
  // up to the end of the second fibre block
  std::string kept;
  int banners = 0;
  std::size_t n = 0;
  for (const auto& l : la) {
    kept += l + "\n";
    ++n;
    if (l.find("END OF FIBRE") != std::string::npos && ++banners == 2) break;
  }
  spit(cut, kept);
  bool ended = true;
  vok::layout& back = read_back(cut, &ended);
  EXPECT_FALSE(ended);
  EXPECT_EQ(back.n.value_or(0), 2);
  const std::string want = cut.string() + ", line " + std::to_string(n + 1) + ": file ends before its end record";
  EXPECT_NE(captured().find(want), std::string::npos) << captured();
}

TEST_F(NamelistFlat, AnEmptyLayoutWritesNoFibreAndReadsBackEmpty) {
  const auto a = dir_ / "empty.txt";
  vok::layout empty;
  empty.name = "NOTHING";
  mk::print_new_flat(empty, a.string());
  const std::string text = slurp(a);
  EXPECT_EQ(text.find("FIBRENAME"), std::string::npos);
  EXPECT_NE(text.find("INITIAL CHART"), std::string::npos);
  bool ended = false;
  vok::layout& back = read_back(a, &ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(back.n.value_or(0), 0);
  EXPECT_EQ(back.start, nullptr);
  EXPECT_EQ(back.name.value_or(""), "NOTHING");
}

TEST_F(NamelistFlat, EndhereStopsTheFirstLayoutAndTheSecondFollows) {
  const auto a = dir_ / "two.txt";
  mk::print_new_flat(ml::mad_list, a.string(), false);
  mk::print_new_flat(ml::mad_list, a.string(), true, "APPEND");
  fb::append_empty_layout(u_);
  fb::append_empty_layout(u_);
  const int mf = open_old(a);
  testing::internal::CaptureStdout();
  const bool e1 = mk::read_lattice(*u_.end->previous, a.string(), mf);
  const bool e2 = mk::read_lattice(*u_.end, a.string(), mf);
  const std::string out = testing::internal::GetCapturedStdout();
  record_io::close_unit(mf);
  EXPECT_TRUE(e1);
  EXPECT_TRUE(e2);
  EXPECT_EQ(u_.end->previous->n.value_or(0), 6);
  EXPECT_EQ(u_.end->n.value_or(0), 6);
  EXPECT_NE(out.find("endhere"), std::string::npos);
  EXPECT_NE(out.find("alldone"), std::string::npos);
}

// One line of a good file replaced: the reader stops naming file and line.
struct bad_case {
  const char* what;
  const char* find;
  const char* replace;
  const char* message;
};

class NamelistFlatBad : public NamelistFlat, public ::testing::WithParamInterface<bad_case> {
  void SetUp() override { NamelistFlat::SetUp(); }
  void TearDown() override { NamelistFlat::TearDown(); }
};

TEST_P(NamelistFlatBad, StopsNamingFileAndLine) {
  const bad_case& c = GetParam();
  const auto a = dir_ / "bad.txt";
  mk::print_new_flat(ml::mad_list, a.string());
  const auto ls = lines_of(slurp(a));
  std::string text;
  int line_no = 0;
  for (std::size_t i = 0; i < ls.size(); ++i) {
    if (line_no == 0 && ls[i].find(c.find) != std::string::npos) {
      line_no = static_cast<int>(i) + 1;
      text += std::string(c.replace) + "\n";
      continue;
    }
    text += ls[i] + "\n";
  }
  ASSERT_GT(line_no, 0) << c.what;
  spit(a, text);
  auto run = [&] {
    dup2(2, 1);
    mk::read_lattice_append(u_, a.string());
  };
  EXPECT_EXIT(run(), failed, "bad.txt, line [0-9]+") << c.what;
  EXPECT_EXIT(run(), failed, c.message) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamelistFlatBad,
    ::testing::Values(
        bad_case{"23 multipole orders", "MAGL0%METHOD_NST_NMUL_PERMFRINGE_HIGHEST = 2, 1, 0",
                 " MAGL0%METHOD_NST_NMUL_PERMFRINGE_HIGHEST = 2, 1, 23, 0, 2", "0 to 22 multipole orders"},
        bad_case{"a 16-bit member out of range", "ELE0%SLOW_AC = 0", " ELE0%SLOW_AC = 40000",
                 "does not fit 16 bits"},
        bad_case{"a misspelled member", "FIB0%CHARGE", " FIB0%CHARGEX = 1.0", "CHARGEX"},
        bad_case{"a bad value", "FIB0%DIR = 1", " FIB0%DIR = one", "DIR"},
        bad_case{"curved multipole tables above the library's 22 orders", "SECTOR_NMUL,SECTOR_NMUL_MAX",
                 " 11 23 SECTOR_NMUL,SECTOR_NMUL_MAX ", "SECTOR_NMUL_MAX 23 out of 0..22"}));

TEST_F(NamelistFlat, TooManyMultipoleOrdersAreRefusedBeforeTheFileIsOpened) {
  const auto a = dir_ / "big.txt";
  std::filesystem::remove(a);
  auto run = [&] {
    dup2(2, 1);
    vok::element& el = *fibres_[1]->mag;
    el.p->nmul = 23;
    el.an.v.assign(23, 0.0);
    el.bn.v.assign(23, 0.0);
    mk::print_new_flat(ml::mad_list, a.string());
  };
  EXPECT_EXIT(run(), failed, "element QF has 23 multipole orders");
  EXPECT_FALSE(std::filesystem::exists(a));
}

TEST_F(NamelistFlat, TreeMapFilesStayInTheWorkingDirectoryAndMustExist) {
  EXPECT_TRUE(mk::tree_map_name_is_local("q1_1.txf"));
  for (const char* bad : {"../x.txf", "sub/x.txf", "/tmp/x.txf", "a..b", ""})
    EXPECT_FALSE(mk::tree_map_name_is_local(bad)) << bad;
  const auto a = dir_ / "maps.txt";
  std::filesystem::remove(a);
  auto write = [&] {
    dup2(2, 1);
    vok::element& el = *fibres_[0]->mag;
    el.forward.lb = 1;
    el.forward.v.resize(3);
    el.forward.allocated = true;
    el.filef = "../x.txf";
    mk::print_new_flat(ml::mad_list, a.string());
  };
  EXPECT_EXIT(write(), failed, "tree-map file \"../x.txf\" is not a plain name");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_FALSE(std::filesystem::exists(dir_.parent_path() / "x.txf"));

  mk::print_new_flat(ml::mad_list, a.string());
  std::string text = slurp(a);
  const std::string blank = "ELE0%FILEF = ''";
  const std::size_t at = text.find(blank);
  ASSERT_NE(at, std::string::npos);
  const auto missing = dir_ / "nothere.txf";
  text.replace(at, blank.size(), "ELE0%FILEF = '" + missing.string() + "'");
  spit(a, text);
  auto read = [&] {
    dup2(2, 1);
    mk::read_lattice_append(u_, a.string());
  };
  EXPECT_EXIT(read(), failed, "nothere.txf: cannot be read");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A tree-map file name longer than its 120 characters is refused, never
// opened cut.
TEST_F(NamelistFlat, ATreeMapNameLongerThanItsLengthStopsTheReadNamingItemAndLine) {
  const auto a = dir_ / "a.txt";
  mk::print_new_flat(ml::mad_list, a.string());
  std::string text = slurp(a);
  const std::string blank = "ELE0%FILEF = ''";
  const std::size_t at = text.find(blank);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, blank.size(), "ELE0%FILEF = '" + std::string(121, 'm') + "'");
  spit(a, text);
  auto read = [&] {
    dup2(2, 1);
    mk::read_lattice_append(u_, a.string());
  };
  EXPECT_EXIT(read(), failed, "ELE0%FILEF: 'm+': 121 characters, longer than the 120 the item takes");
}

// The sizes at the head of a tree map are checked against the file before
// any map is made from them.
TEST_F(NamelistFlat, TreeMapSizesTheFileCannotHoldStopTheReadNamingFileAndLine) {
  const auto a = dir_ / "a.txt", maps = dir_ / "tm.txf";
  mk::print_new_flat(ml::mad_list, a.string());
  std::string text = slurp(a);
  const std::string blank = "ELE0%FILEF = ''";
  const std::size_t at = text.find(blank);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, blank.size(), "ELE0%FILEF = '" + maps.string() + "'");
  spit(a, text);
  const std::vector<std::pair<std::string, std::string>> cases = {{"  2000000000            6        3\n", "2000000000"},
                                                                  {"  100000000 6 3\n", "100000000"},
                                                                  {"  60 6 3\n 1 1 1\n 1 1 1\n", "60"}};
  for (const auto& [head, count] : cases) {
    SCOPED_TRACE(count);
    spit(maps, head);
    const std::string said = "tree-map entry count " + count + ": more than the file of " +
                             std::to_string(head.size()) + " bytes can hold";
    auto read = [&] {
      dup2(2, 1);
      mk::read_lattice_append(u_, a.string());
    };
    EXPECT_EXIT(read(), failed, "tm.txf, line 1: " + said);
  }
}

TEST_F(NamelistFlat, ABackwardFibreComesBackBackwardAndTheFileTheSame) {
  const auto a = dir_ / "a.txt", b = dir_ / "b.txt";
  int& dir = *fibres_[3]->dir;
  dir = -1;
  mk::print_new_flat(ml::mad_list, a.string());
  dir = 1;
  vok::layout& back = read_back(a);
  ASSERT_EQ(back.n.value_or(0), 6);
  EXPECT_EQ(*back.start->next->next->next->dir, -1);
  EXPECT_EQ(*back.start->dir, 1);
  mk::print_new_flat(back, b.string());
  EXPECT_TRUE(slurp(a) == slurp(b));
}

TEST_F(NamelistFlat, WithoutSurveyOnlyTheFirstFrameIsSet) {
  const auto a = dir_ / "a.txt";
  mk::print_new_flat(ml::mad_list, a.string());
  testing::internal::CaptureStdout();
  mk::read_lattice_append(u_, a.string(), false);
  testing::internal::GetCapturedStdout();
  vok::layout& back = *u_.end;
  ASSERT_EQ(back.n.value_or(0), 6);
  const vok::magnet_frame& f1 = *back.start->chart->f;
  // the first drift is 0.7 long along z from the origin
  EXPECT_EQ((*f1.b)[2], 0.7);
  const vok::magnet_frame& f3 = *back.start->next->next->chart->f;
  const vok::point3 b3 = f3.b ? *f3.b : vok::point3{0.0, 0.0, 0.0};
  EXPECT_EQ(b3[2], 0.0);  // left neutral
}

}  // namespace
