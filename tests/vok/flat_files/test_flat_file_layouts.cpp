// Classic flat file: a mixed line written, read back and written again; the
// record texts; older record forms; bad input ends the run naming the file
// and line.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/vok/flat_files/mad_list_ring.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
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

// A line of mixed magnets made by the constructors, closed into a ring;
// the settings it changes are given back on destruction.
class FlatFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::test_temp_dir();
    vok::s_def_kind::n_cav4_f = 1;
    ring_.start();
    add(ml::mark("START"));
    add(ml::drft("D1", 0.7));
    add(ml::quadtilt("QF", 0.5, 0.31));
    {
      ml::el_desc d = ml::sbtilt("B1", 1.2, 0.1, 0.01, 0.02);
      d.k_normal[3] = 0.05;
      add(d);
    }
    add(ml::sexttilt("S1", 0.3, 1.7));
    add(ml::soltilt("SOL", 0.4, 0.2));
    add(ml::rfcavityl("RF", 0.5, 0.001, 0.0, 10, 0.0));
    add(ml::hkicktilt("K1", 0.0, 1e-4));
    add(ml::drft("D2", 0.9));
    // further kinds at the end, so that the positions above stay
    add(ml::twcavityl("TW", 0.6, 0.002, 0.1, 10, 0.0));
    ss::exact_model = true;
    add(ml::recttilt("BR", 1.0, 0.05));
    add(ml::rectaetilt("BL", 1.0, 0.04, 0.01, 0.03));
    add(ml::quadtilt("QX", 0.4, 0.2));
    add(ml::sbtilt("BX", 1.0, -0.05, 0.01, 0.0));
    ss::exact_model = saved_exact_;
    vok::s_def_kind::n_cav4_f = 3;
    add(ml::rfcavityl("RF3", 0.4, 0.001, 0.0, 20, 0.0));
    vok::s_def_kind::n_cav4_f = 1;
    {
      vok::element& rf3 = *ring_.made.back()->mag;
      rf3.c4->nf = 3;
      for (int j = 1; j <= 3; ++j) {
        rf3.c4->f(j) = 1.0 / j;
        rf3.c4->ph(j) = 0.1 * j;
      }
    }
    ring_.made[2]->mag->k2->f = 3;
    add(ml::wigglerl("WIG", 1.0));
    {
      vok::nebro& w = *ring_.made.back()->mag->wi;
      flat_test::five_term_wiggler(w);
      if (w.internal.allocated) w.internal(1) = 1e-6;
    }
    // The magnets are placed in this ring: their fibres here own them.
    fibres_ = ring_.close("RING");
    for (std::size_t i = 0; i < fibres_.size(); ++i) {
      poses_[i] = static_cast<int>(i) + 1;
      saved_pos_.push_back(fibres_[i]->pos);
      fibres_[i]->pos = &poses_[i];
    }
    // a misaligned chart, a time patch with path lengths, an aperture
    vok::fibre& q = *fibres_[2];
    q.chart->d_in = vok::point3{1e-3, -2e-3, 0.0};
    q.chart->ang_in = vok::point3{0.0, 1e-4, 2e-4};
    q.chart->d_out = vok::point3{-1e-3, 2e-3, 0.0};
    q.chart->ang_out = vok::point3{0.0, -1e-4, -2e-4};
    vok::fibre& dft = *fibres_[8];
    dft.patch->time = 1;
    dft.patch->a_t = 0.125;
    dft.patch->b_t = -0.25;
    dft.patch->a_l = 0.375;
    dft.patch->b_l = -0.5;
    flat_test::give_aperture(*fibres_[1]->mag);
    fb::set_up_universe(u_);
  }
  void TearDown() override {
    fb::kill_universe(u_);
    for (std::size_t i = 0; i < fibres_.size(); ++i) fibres_[i]->pos = saved_pos_[i];
    ring_.release();
    pc::print_frame = true;
    mk::print_marker = true;
    vok::s_def_kind::n_cav4_f = 1;
    mk::do_survey = false;
  }
  void add(const ml::el_desc& d) { ring_.add(d); }
  vok::layout& read_back(const std::filesystem::path& p) {
    mk::read_and_append_virgin_layout(u_, p.string());
    return *u_.end;
  }

  flat_test::mad_list_ring ring_;
  std::filesystem::path dir_;
  std::vector<vok::fibre*> fibres_;
  std::array<int, 16> poses_{};
  std::vector<int*> saved_pos_;
  vok::mad_universe u_;
  bool saved_exact_ = ss::exact_model;
};

TEST_F(FlatFile, WriteReadWriteGivesTheSameFileAndTheSameTurn) {
  const auto a = dir_ / "a.txt", b = dir_ / "b.txt";
  mk::print_complex_single_structure(ml::mad_list, a.string());
  vok::layout& back = read_back(a);
  ASSERT_EQ(back.n.value_or(0), *ml::mad_list.n);
  mk::print_complex_single_structure(back, b.string());
  const std::string ta = slurp(a), tb = slurp(b);
  ASSERT_FALSE(ta.empty());
  EXPECT_TRUE(ta == tb);
  if (ta != tb) {
    const auto la = lines_of(ta), lb = lines_of(tb);
    for (std::size_t i = 0; i < std::min(la.size(), lb.size()); ++i) {
      if (la[i] != lb[i]) {
        ADD_FAILURE() << "line " << i + 1 << ":\n" << la[i] << "\n" << lb[i];
        break;
      }
    }
  }

  std::array<double, 6> x1 = {1e-3, -2e-4, 5e-4, 1e-4, 1e-3, 0.0};
  std::array<double, 6> x2 = x1;
  vok::s_tracking::track_layout_flag_r1(ml::mad_list, x1, 1, ss::default_k);
  vok::s_tracking::track_layout_flag_r1(back, x2, 1, ss::default_k);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isfinite(x1[i]));
    EXPECT_EQ(std::memcmp(&x1[i], &x2[i], sizeof(double)), 0) << i << ": " << x1[i] << " " << x2[i];
  }
}

TEST_F(FlatFile, PathLengthPatchesComeBackFromTheirOwnLine) {
  const auto a = dir_ / "a.txt";
  mk::print_complex_single_structure(ml::mad_list, a.string());
  vok::layout& back = read_back(a);
  vok::fibre* p = back.start;
  for (int i = 0; i < 8; ++i) p = p->next;
  EXPECT_EQ(p->patch->time.value_or(0), 1);
  EXPECT_EQ(p->patch->a_t.value_or(0), 0.125);
  EXPECT_EQ(p->patch->b_t.value_or(0), -0.25);
  EXPECT_EQ(p->patch->a_l.value_or(0), 0.375);
  EXPECT_EQ(p->patch->b_l.value_or(0), -0.5);
  vok::fibre* q = back.start->next;
  ASSERT_NE(q->mag->p->aperture, nullptr);
  EXPECT_EQ(q->mag->p->aperture->dy.value_or(0), -1e-3);
  EXPECT_EQ(back.name.value_or(""), "RING");
}

TEST_F(FlatFile, RecordLinesHaveTheirWidths) {
  const auto a = dir_ / "a.txt";
  mk::print_complex_single_structure(ml::mad_list, a.string());
  const auto ls = lines_of(slurp(a));
  int dirs = 0, w255 = 0, w200 = 0;
  for (const std::string& l : ls) {
    if (l.rfind(" DIRECTION ", 0) == 0) {
      ++dirs;
      EXPECT_EQ(l.size(), 31u) << l;
    }
    if (l.find("MASS, P0C, AG(spin)") != std::string::npos || l.find("FINT,HGAP") != std::string::npos ||
        l.find("a_d, a_ang") != std::string::npos) {
      EXPECT_EQ(l.size(), 255u) << l;
    }
    if (l.find(" TILT= ") != std::string::npos || l.find("BETA0 GAMMA0I") != std::string::npos ||
        l.find(" SHIFT ") != std::string::npos) {
      EXPECT_EQ(l.size(), 200u) << l;
    }
    if (l.size() == 255) ++w255;
    if (l.size() == 200) ++w200;
  }
  EXPECT_EQ(dirs, *ml::mad_list.n);
  EXPECT_GT(w255, 0);
  EXPECT_GT(w200, 0);
  EXPECT_EQ(ls[1].size(), 33u);
  EXPECT_EQ(ls[1], " GLOBAL DATA FOR RING            ");
  // fibre 3 at position 3 of 16, layout index 0
  EXPECT_NE(slurp(a).find(" DIRECTION    1    0    3   16 \n"), std::string::npos);
}

TEST_F(FlatFile, SiamesePartnerInANumberedLayoutGivesTheLongForm) {
  vok::layout other;
  other.index = 2;
  int pos = 5;
  vok::fibre partner;
  partner.pos = &pos;
  partner.parent_layout = &other;
  vok::element pe;
  pe.parent_fibre = &partner;
  fibres_[2]->mag->siamese = &pe;
  ml::mad_list.index = 0;
  const auto a = dir_ / "a.txt";
  mk::print_complex_single_structure(ml::mad_list, a.string());
  fibres_[2]->mag->siamese = nullptr;
  partner.pos = nullptr;
  const std::string want = " DIRECTION    1    0    3   16  Siamese/Girder    5    2    0    0 ";
  EXPECT_EQ(want.size(), 67u);
  EXPECT_NE(slurp(a).find(want + "\n"), std::string::npos);
  // a reader of the first two lines gets every field
  int mf = 0;
  vok::file_handler::kanalnummer(mf, a.string(), true);
  std::string skip;
  for (int i = 0; i < 9; ++i) record_io::read_record(mf, skip);
  for (int k = 0; k < 2; ++k) {
    // skip the first two fibres' records up to the third banner
    for (;;) {
      record_io::read_record(mf, skip);
      if (skip.find("@@  END  @@") != std::string::npos) break;
    }
  }
  int d = 0, idx = 0, p = 0, n = 0, si = 0, sp = 0, gp = 0, gi = 0;
  mk::read_fibre_2_lines(mf, d, idx, p, n, si, sp, gp, gi);
  record_io::close_unit(mf);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(p, 3);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(sp, 5);
  EXPECT_EQ(si, 2);
  EXPECT_EQ(gp, 0);
  EXPECT_EQ(gi, 0);
}

TEST_F(FlatFile, OlderPermanentFringeFormReadsALogical) {
  const auto a = dir_ / "a.txt";
  mk::print_complex_single_structure(ml::mad_list, a.string());
  auto ls = lines_of(slurp(a));
  std::string text;
  int changed = 0;
  for (std::string& l : ls) {
    if (l.find("L,PERMFRINGE,MIS") != std::string::npos && changed++ == 2) {
      // the quadrupole: "l permfringe mis" becomes "l T mis"
      std::stringstream s(l);
      std::string len, perm, mis;
      s >> len >> perm >> mis;
      l = " " + len + " T " + mis + " L,PERMFRINGE,MIS ";
    }
    text += l + "\n";
  }
  spit(a, text);
  vok::layout& back = read_back(a);
  EXPECT_EQ(back.start->next->next->mag->p->permfringe, 1);
  EXPECT_EQ(back.start->next->mag->p->permfringe, 0);
}

// The index of the first line from `from` on that holds `what`.
std::size_t find_line(const std::vector<std::string>& ls, std::string_view what, std::size_t from = 0) {
  for (std::size_t i = from; i < ls.size(); ++i)
    if (ls[i].find(what) != std::string::npos) return i;
  ADD_FAILURE() << "no line with " << what;
  return ls.size();
}
std::string joined(const std::vector<std::string>& ls) {
  std::string t;
  for (const std::string& l : ls) t += l + "\n";
  return t;
}

TEST_F(FlatFile, OlderFringeCavityAndKickLinesRead) {
  const auto a = dir_ / "a.txt";
  fibres_[2]->mag->fint(1) = 0.3;
  fibres_[2]->mag->va = 0.25;
  fibres_[6]->mag->c4->n_bessel = 2;
  fibres_[6]->mag->freq = 2e8;
  mk::print_complex_single_structure(ml::mad_list, a.string());
  auto ls = lines_of(slurp(a));
  // the quadrupole's fringe line without VA and VS
  const std::size_t q = find_line(ls, " QF ");
  const std::size_t e4 = find_line(ls, "FINT,HGAP", q);
  ls[e4] = "   0.1 0.1 0.2 0.2 0.3 0.3 FINT,HGAP,H1,H2";
  // the first cavity in its oldest form: n_bessel alone, no second line
  const std::size_t rf = find_line(ls, " RF ");
  const std::size_t h = find_line(ls, "HARMON", rf);
  ls[h] = "           2";
  const std::size_t end = find_line(ls, "$$$   END   $$$", h);
  ls.erase(ls.begin() + static_cast<long>(h) + 1, ls.begin() + static_cast<long>(end));
  // the thin kick with the single label word patch
  const std::size_t k = find_line(ls, " K1 ");
  const std::size_t kl = find_line(ls, "patch_edge_ls", k);
  ls[kl] = "   1.0E-003 2.0E-003 0 0 patch T";
  spit(a, joined(ls));
  vok::layout& back = read_back(a);
  vok::fibre* p = back.start;
  for (int i = 1; i < 3; ++i) p = p->next;
  const vok::element& qf = *p->mag;
  EXPECT_EQ(qf.fint(1), 0.5);
  EXPECT_EQ(qf.fint(2), 0.5);
  EXPECT_EQ(qf.hgap(1), 0.0);
  EXPECT_EQ(qf.h1, 0.0);
  EXPECT_EQ(qf.va, 0.0);  // a freshly made element: va keeps its value
  for (int i = 3; i < 7; ++i) p = p->next;
  const vok::element& cav = *p->mag;
  ASSERT_EQ(cav.kind, 34);
  EXPECT_EQ(cav.c4->n_bessel.value_or(-1), 2);
  // The constructor's one unit harmonic stays: the cavity kicks as the one
  // made by set-up alone.
  ASSERT_EQ(cav.c4->nf.value_or(-1), 1);
  EXPECT_EQ(cav.c4->f(1), 1.0);
  {
    const std::array<double, 6> x0 = {1e-3, 0.0, 0.0, 0.0, 0.0, 0.05};
    std::array<double, 6> made = x0, read = x0;
    vok::s_tracking::track_fibre_r(*fibres_[6], made, ss::default_k);
    vok::s_tracking::track_fibre_r(*p, read, ss::default_k);
    EXPECT_GT(std::fabs(made[4] - x0[4]), 1e-9);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read[i], made[i]) << i;
  }
  EXPECT_EQ(cav.c4->t.value_or(-1), 0.0);
  EXPECT_EQ(cav.c4->phase0.value_or(0), vok::s_def_kind::phase0);
  EXPECT_EQ(cav.c4->r.value_or(0), 1.0);
  EXPECT_FALSE(cav.c4->always_on.value_or(true));
  p = p->next;
  const vok::element& kick = *p->mag;
  ASSERT_EQ(kick.kind, 33);
  EXPECT_EQ(kick.k3->thin_h_foc.value_or(0), 1e-3);
  EXPECT_EQ(kick.k3->thin_v_foc.value_or(0), 2e-3);
  EXPECT_TRUE(kick.k3->patch.value_or(false));
  // the sector bend's record reads back with the library's order count
  vok::fibre* bx = back.start;
  while (bx->mag->kind != 40) bx = bx->next;
  EXPECT_EQ(bx->mag->p->nmul, pc::sector_nmul_max);
  EXPECT_EQ(bx->mag->bn.size(), pc::sector_nmul_max);
}

// Bad inputs: the run ends with a failure status naming the file and line.
struct edit {
  const char* find;     // text of the line to change, searched after the previous edit
  const char* replace;  // its new text; nullptr cuts the file there
};
struct bad_case {
  const char* what;
  std::vector<edit> edits;
  const char* message;
  bool at_last_edit;  // the error names the last edited line itself
};

class FlatFileBad : public FlatFile, public ::testing::WithParamInterface<bad_case> {};

TEST_P(FlatFileBad, EndsTheRunNamingFileAndLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bad_case& c = GetParam();
  const auto a = dir_ / "bad.txt";
  mk::print_complex_single_structure(ml::mad_list, a.string());
  const auto ls = lines_of(slurp(a));
  std::string text;
  std::size_t next = 0;
  int line_no = 0;
  bool cut = false;
  for (std::size_t i = 0; i < ls.size() && !cut; ++i) {
    if (next < c.edits.size() && ls[i].find(c.edits[next].find) != std::string::npos) {
      line_no = static_cast<int>(i) + 1;
      if (c.edits[next].replace == nullptr) {
        cut = true;
        break;
      }
      text += std::string(c.edits[next].replace) + "\n";
      ++next;
      continue;
    }
    text += ls[i] + "\n";
  }
  ASSERT_TRUE(cut || next == c.edits.size()) << c.what;
  spit(a, text);
  const std::string where =
      c.at_last_edit ? "bad.txt, line " + std::to_string(line_no) + ": " : std::string("bad.txt, line [0-9]+: ");
  auto run = [&] {
    dup2(2, 1);
    read_back(a);
  };
  EXPECT_EXIT(run(), failed, where) << c.what;
  EXPECT_EXIT(run(), failed, c.message) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlatFileBad,
    ::testing::Values(
        bad_case{"truncated element record", {{" NO_SOLENOID_PRESENT", nullptr}}, "end of file inside a record", true},
        bad_case{"letter in a number", {{"EXACT METHOD NST NMUL", " F 2 4x 0 EXACT METHOD NST NMUL"}}, "bad value",
                 true},
        bad_case{"kind 57", {{" 31 D1", " 57 D1                       NOVORNAME"}}, "STOP 102", false},
        bad_case{"kind 40 with 30 orders",
                 {{" 32 B1", " 40 B1                       NOVORNAME"},
                  {"EXACT METHOD NST NMUL", " F 2 4 30 EXACT METHOD NST NMUL"}},
                 "30 multipole orders, more than the 22", false},
        bad_case{"multipole lines the file cannot hold",
                 {{"EXACT METHOD NST NMUL", " F 2 4 50000000 EXACT METHOD NST NMUL"}},
                 "multipole order count 50000000: more than the file of [0-9]+ bytes can hold", true},
        bad_case{"harmonic lines the file cannot hold",
                 {{"HARMON", "           0  HARMON    2000000000  constant&ripple  0 1 F"}},
                 "harmonic count 2000000000: more than the file of [0-9]+ bytes can hold", true},
        bad_case{"curved multipole tables above the library's 22 orders",
                 {{"SECTOR_NMUL_MAX,SECTOR_NMUL",
                   " 23 11 T 2 SECTOR_NMUL_MAX,SECTOR_NMUL,OLD_IMPLEMENTATION_OF_SIXTRACK,HIGHEST_FRINGE"}},
                 "SECTOR_NMUL_MAX 23 out of 0..22", true},
        bad_case{"a negative table size",
                 {{"SECTOR_NMUL_MAX,SECTOR_NMUL",
                   " -1 11 T 2 SECTOR_NMUL_MAX,SECTOR_NMUL,OLD_IMPLEMENTATION_OF_SIXTRACK,HIGHEST_FRINGE"}},
                 "SECTOR_NMUL_MAX -1 out of 0..22", true}));

}  // namespace
