// Siamese and girder sections of a universe file: groups across two layouts
// written and read back, and member numbers outside the universe.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "record_io/units.hpp"
#include "tests/support/temp_dir.hpp"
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

}  // namespace
