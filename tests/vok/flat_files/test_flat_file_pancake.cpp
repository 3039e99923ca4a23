// Pancake field files: slice trees written as scaled series under generated
// names and read back; a missing companion file ends the run.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vok/tracking/particle_state_guard.hpp"
#include "record_io/units.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace fb = vok::s_fibre_bundle;
namespace mk = vok::madx_keywords;
namespace tm = vok::tree_element_module;

int open_new(const std::string& name) {
  int mf = 0;
  vok::file_handler::kanalnummer(mf);
  record_io::open_options o;
  o.status = record_io::file_status::replace;
  o.action = record_io::file_action::write;
  record_io::open_unit(mf, name, o);
  return mf;
}

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// A pancake of nst 3 (seven slices) whose slice i has the field
// (g_i y, g_i x + 0.5 x^2, 0.1 x y) with g_i = 0.2 i + 0.1.
class PancakeFile : public ::testing::Test {
 protected:
  // Set-ups beneath the test overwrite the particle state.
  particle_state::guard particle_;
  void SetUp() override {
    dir_ = test_support::test_temp_dir();
    here_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    fb::alloc_fibre(f_);
    vok::element& el = *f_->mag;
    el.kind = 56;
    el.name = "PAN1";
    el.l = 1.0;
    el.p->nst = 3;
    el.p->ld = 1.0;
    el.p->p0c = 3.0;
    vok::polymorphic_complextaylor::init_tpsa_cp(2, 2);
    std::vector<tm::tree_element> trees(7);
    namespace tp = vok::tpsa;
    std::array<tp::taylor, 5> w{};  // x, y and the three components
    tp::allocdas(w);
    tp::equal(w[0], tp::dputint0(1.0, 1));
    tp::equal(w[1], tp::dputint0(1.0, 2));
    for (int i = 0; i < 7; ++i) {
      const double g = 0.2 * i + 0.1;
      tp::equal(w[2], w[1] * g);
      tp::equal(w[3], w[0] * g + w[0] * w[0] * 0.5);
      tp::equal(w[4], w[0] * w[1] * 0.1);
      tm::set_tree_g(trees[static_cast<std::size_t>(i)], std::span<const tp::taylor>(w.data() + 2, 3));
    }
    tp::killdas(w);
    vok::s_def_element::setfamilyr(el, trees);
  }
  void TearDown() override {
    fb::super_dealloc_fibre(f_);
    std::filesystem::current_path(here_);
    vok::precision_constants::c_ = saved_c_;
    vok::s_status::crad = saved_crad_;
    vok::s_status::cfluc = saved_cfluc_;
    vok::s_status::muon = saved_muon_;
    vok::s_status::electron = saved_electron_;
  }
  std::filesystem::path dir_, here_;
  vok::fibre* f_ = nullptr;
  // set_madx and the engine start change these for the whole process
  vok::precision_constants::global_switches saved_c_ = vok::precision_constants::c_;
  double saved_crad_ = vok::s_status::crad, saved_cfluc_ = vok::s_status::cfluc;
  double saved_muon_ = vok::s_status::muon;
  bool saved_electron_ = vok::s_status::electron;
};

// x, y -> the three field components of slice i, through the tree.
std::array<double, 3> field(const tm::tree_element& t, double x, double y) {
  std::array<double, 6> v = {x, y, 0, 0, 0, 0};
  tm::track_tree_g(t, std::span<double>(v.data(), 3));
  return {v[0], v[1], v[2]};
}

TEST_F(PancakeFile, FieldFileNamedByTheRunCounterReadsBackTheSlices) {
  const int before = mk::ifield_name;
  int mf = open_new("flat.txt");
  mk::print_pancake(*f_->mag->pa, mf);
  record_io::close_unit(mf);
  const std::string name = "FIELDMAP" + std::to_string(before + 1) + ".TXT";
  EXPECT_EQ(mk::ifield_name, before + 1);
  ASSERT_TRUE(std::filesystem::exists(name));
  {
    std::ifstream in("flat.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.find(name), 1u) << line;
  }
  std::ifstream in(name);
  int m = 0, no = 0;
  in >> m;
  EXPECT_EQ(m, 7);
  int series = 0;
  for (std::string l; std::getline(in, l);)
    if (l.find("*****") != std::string::npos) ++series;
  EXPECT_EQ(series, 21);

  vok::fibre* g = nullptr;
  fb::alloc_fibre(g);
  g->mag->kind = 56;
  g->mag->p->p0c = 3.0;
  g->mag->p->nst = 3;
  vok::polymorphic_complextaylor::init_tpsa_cp(1, 1);
  mk::read_pancake_field(*g->mag, name);
  ASSERT_TRUE(g->mag->pa);
  ASSERT_EQ(g->mag->pa->b.size(), 7);
  (void)no;
  for (int i = 0; i < 7; ++i) {
    const double gi = 0.2 * i + 0.1;
    const double x = 0.02, y = -0.03;
    const auto b = field(g->mag->pa->b(g->mag->pa->b.lb + i), x, y);
    EXPECT_NEAR(b[0], gi * y, 1e-14) << i;
    EXPECT_NEAR(b[1], gi * x + 0.5 * x * x, 1e-14) << i;
    EXPECT_NEAR(b[2], 0.1 * x * y, 1e-14) << i;
  }
  fb::super_dealloc_fibre(g);
  // a second pancake continues the count
  mf = open_new("flat2.txt");
  mk::print_pancake(*f_->mag->pa, mf);
  record_io::close_unit(mf);
  EXPECT_TRUE(std::filesystem::exists("FIELDMAP" + std::to_string(before + 2) + ".TXT"));
}

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(PancakeFile, LayoutWithAPancakeWritesReadsAndWritesTheSame) {
  // the construction settings the reader sets, so that both files carry them
  vok::mad_like::set_madx(std::nullopt, std::nullopt, 3.0);
  vok::mad_universe u;
  fb::set_up_universe(u);
  fb::append_empty_layout(u);
  vok::layout& L = *u.end;
  L.name = "PAN";
  fb::append_clone(L, 206.768, 1.0);
  // the pancake of the fixture moves into the layout's fibre
  std::swap(L.end->mag, f_->mag);
  L.end->mag->parent_fibre = L.end;
  f_->mag->parent_fibre = f_;
  L.closed = true;
  fb::ring_l(L, true);
  const int before = mk::ifield_name;
  mk::print_complex_single_structure(L, "one.txt");
  mk::read_and_append_virgin_layout(u, "one.txt");
  vok::layout& back = *u.end;
  ASSERT_EQ(back.start->mag->kind, 56);
  ASSERT_EQ(back.start->mag->pa->b.size(), 7);
  mk::print_complex_single_structure(back, "two.txt");
  const std::string f1 = "FIELDMAP" + std::to_string(before + 1) + ".TXT";
  const std::string f2 = "FIELDMAP" + std::to_string(before + 2) + ".TXT";
  // the two flat files differ only in the field file they name
  std::string one = slurp("one.txt"), two = slurp("two.txt");
  const std::size_t at = one.find(f1);
  ASSERT_NE(at, std::string::npos);
  one.replace(at, f1.size(), f2);
  EXPECT_TRUE(one == two);
  EXPECT_TRUE(slurp(f1) == slurp(f2));
  fb::kill_universe(u);
}

TEST_F(PancakeFile, MissingFieldFileStops864) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [this] {
    dup2(2, 1);
    mk::read_pancake_field(*f_->mag, "FIELDMAP_NOT_THERE.TXT");
  };
  EXPECT_EXIT(run(), failed, "file FIELDMAP_NOT_THERE.TXT does not exist .*STOP 864");
}

TEST_F(PancakeFile, ASliceCountTheFileCannotHoldStopsBeforeAnySliceIsMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string head = " 2000000000 0.1 0.2 2 F\n";
  std::ofstream("FIELDMAP_BIG.TXT") << head;
  auto run = [this] {
    dup2(2, 1);
    mk::read_pancake_field(*f_->mag, "FIELDMAP_BIG.TXT");
  };
  EXPECT_EXIT(run(), failed,
              "FIELDMAP_BIG.TXT, line 1: slice count 2000000000: more than the file of " + std::to_string(head.size()) +
                  " bytes can hold");
}

// A slice is three series of six lines at least: a file of 4 MB that is
// mostly blank lines holds some 230 000 slices at most, so a header asking
// for two million is refused on its own line, before any slice is made (the
// slices would take gigabytes before the first one failed to read).
TEST_F(PancakeFile, ASliceCountBeyondEighteenLinesASliceStopsAtTheHeader) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::uintmax_t bytes = 0;
  {
    std::ofstream out("FIELDMAP_BLANKS.TXT", std::ios::binary);
    const std::string head = "2000000 0.0 0.0 1 F\n";
    const std::string blank(79, ' ');
    out << head;
    bytes = head.size();
    while (bytes < 4000000) {
      out << blank << '\n';
      bytes += blank.size() + 1;
    }
  }
  ASSERT_EQ(std::filesystem::file_size("FIELDMAP_BLANKS.TXT"), bytes);
  ASSERT_LT(bytes / 18, 2000000u);
  auto run = [this] {
    dup2(2, 1);
    mk::read_pancake_field(*f_->mag, "FIELDMAP_BLANKS.TXT");
  };
  EXPECT_EXIT(run(), failed,
              "FIELDMAP_BLANKS.TXT, line 1: slice count 2000000: more than the file of " + std::to_string(bytes) +
                  " bytes can hold");
}

#if defined(__SANITIZE_ADDRESS__)
#define PANCAKE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PANCAKE_ASAN 1
#endif
#endif

// How a read of `name` ends in a process of its own whose address space is
// held to what it has plus 48 MB: the exit status (125 when an exception
// left the reader, -1 when a signal ended it) and what it printed. The address sanitizer reserves far more address
// space than such a cap allows; under it the cap is left off and only its own
// refusal of a request past a terabyte stands in for it.
struct read_end {
  int status = -1;
  std::string output;
};

read_end read_in_capped_process(vok::element& el, const std::string& name) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen("reader.out", "w", stdout) == nullptr || dup2(1, 2) < 0) std::_Exit(3);
#ifndef PANCAKE_ASAN
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{48} << 20);
    const rlimit l{cap, cap};
    if (pages <= 0 || setrlimit(RLIMIT_AS, &l) != 0) std::_Exit(3);
#endif
    // Nothing may leave the child for the test runner of its parent.
    try {
      mk::read_pancake_field(el, name);
    } catch (...) {
      std::_Exit(125);
    }
    std::fflush(stdout);
    std::_Exit(0);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return {};
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp("reader.out")};
}

// Headers that claim far more slices than follow, in a regular file long
// enough for the count (blank lines after seven slices) and in a pipe, whose
// length is not known before it is read: the trees are made as slices are
// read, so either read fails at the eighth slice, at the file's last line,
// long before a tree array of the claimed size would have exhausted the cap.
TEST_F(PancakeFile, AHeaderClaimingMoreSlicesThanFollowFailsAtTheFirstMissingOne) {
  mk::print_pancake_field(*f_->mag->pa, "seven.txt");
  const std::string seven = slurp("seven.txt");
  const std::string body = seven.substr(seven.find('\n') + 1);
  const auto body_lines = std::count(body.begin(), body.end(), '\n');
  const std::string padded = "FIELDMAP_PADDED.TXT";
  constexpr int blank_lines = 1900000;
  // 100000 slices: 1.8 MB of lines at least, 89 MB of trees.
  std::ofstream(padded, std::ios::binary) << "100000 1.0 0.0 2 F\n" << body << std::string(blank_lines, '\n');
  int p[2] = {-1, -1};
  ASSERT_EQ(pipe(p), 0);
  const std::string piped = "2000000000 1.0 0.0 2 F\n" + body;
  ASSERT_LT(piped.size(), 65536u);  // the pipe holds all of it before it is read
  ASSERT_EQ(write(p[1], piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
  close(p[1]);
  const struct {
    std::string name;
    long long last_line;
    std::string claimed;
  } cases[] = {{padded, 1 + body_lines + blank_lines, "100000"},
               {"/dev/fd/" + std::to_string(p[0]), 1 + body_lines, "2000000000"}};
  for (const auto& c : cases) {
    const read_end end = read_in_capped_process(*f_->mag, c.name);
    EXPECT_EQ(end.status, EXIT_FAILURE) << c.name << "\n" << end.output.substr(0, 2000);
    EXPECT_NE(end.output.find(c.name + ", line " + std::to_string(c.last_line) + ": slice 8 of " + c.claimed +
                              " cannot be read"),
              std::string::npos)
        << end.output.substr(0, 2000);
  }
  close(p[0]);
}

}  // namespace
