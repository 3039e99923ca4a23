// Wiggler copies, term listing and its reader, rescaling and knobs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "tests/vok/integrators/wiggler_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"

namespace {

using namespace wiggler_test;
namespace pt = vok::polymorphic_taylor;
using real_8 = pt::real_8;

TEST(WigglerCopies, RealToPolymorphicAndBackKeepsEveryValue) {
  wiggler<double> a(2, 1);
  a.set(1, {1, 0.25, 0, 2, 2, 0.1, 1e-3, -1e-3});
  a.set(2, {5, -0.5, 1, 1, std::sqrt(2.0), 0.2});
  a.set_electric(1, {11, 3, 3, 4, 5, 0.3, 2e-3, 0});
  *a.o.w->offset = 0.07;
  a.o.w->ex(4) = 1.5, a.o.w->ey(24) = -2;
  a.o.internal(6) = 0.01;
  *a.o.n_min_steps = 9;
  *a.o.xprime = true;
  wiggler<real_8> p(5, 0);  // 5 terms replaced by 2
  nw::copy_el_elp(a.o, p.o);
  EXPECT_EQ(p.o.w->a.size(), 2);
  EXPECT_EQ(p.o.w->a(1).kind, 1);
  EXPECT_EQ(p.o.w->a(1).r, 0.25);
  EXPECT_EQ(p.o.w->ae.size(), 1);
  wiggler<double> b(0, 0);
  nw::copy_elp_el(p.o, b.o);
  const auto& s = *a.o.w;
  const auto& d = *b.o.w;
  EXPECT_EQ(d.k.v, s.k.v);
  EXPECT_EQ(d.a.v, s.a.v);
  EXPECT_EQ(d.f.v, s.f.v);
  EXPECT_EQ(d.x0.v, s.x0.v);
  EXPECT_EQ(d.y0.v, s.y0.v);
  EXPECT_EQ(d.form.v, s.form.v);
  EXPECT_EQ(d.ke.v, s.ke.v);
  EXPECT_EQ(d.ae.v, s.ae.v);
  EXPECT_EQ(d.x0e.v, s.x0e.v);
  EXPECT_EQ(d.forme.v, s.forme.v);
  EXPECT_EQ(d.ex.v, s.ex.v);
  EXPECT_EQ(d.ey.v, s.ey.v);
  EXPECT_EQ(*d.offset, 0.07);
  EXPECT_EQ(*d.n, 2);
  EXPECT_EQ(*d.ne, 1);
  EXPECT_EQ(b.o.internal(6), 0.01);
  EXPECT_EQ(*b.o.n_min_steps, 9);
  EXPECT_TRUE(*b.o.xprime);
  // and real to real: 5 terms become 2
  wiggler<double> c(5, 2);
  nw::copy_el_el(b.o, c.o);
  EXPECT_EQ(c.o.w->a.v, s.a.v);
  EXPECT_EQ(c.o.w->ae.size(), 1);
}

TEST(WigglerCopies, SourceWithoutTermsLeavesTheDestinationArrays) {
  wiggler<double> a(0, 0);
  *a.o.w->offset = 0.3;
  a.o.w->ex(1) = 4;
  wiggler<double> b(3, 0);
  b.set(1, {1, 0.5, 0, 1, 1});
  nw::copy_el_el(a.o, b.o);
  EXPECT_EQ(b.o.w->a.size(), 3);
  EXPECT_EQ(b.o.w->a(1), 0.5);
  EXPECT_EQ(*b.o.w->offset, 0.3);
  EXPECT_EQ(b.o.w->ex(1), 4);
  EXPECT_EQ(*b.o.w->n, 0);
}

class WigglerListing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("wiggler_listing_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    record_io::close_unit(unit);
    std::filesystem::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::vector<std::string> lines(const std::string& p) const {
    std::ifstream in(p);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  void open(const std::string& p) {
    record_io::close_unit(unit);
    ASSERT_EQ(record_io::open_unit(unit, p), 0);
  }
  static constexpr int unit = 47;
  std::filesystem::path dir_;
};

TEST_F(WigglerListing, PrintsTheTermsInTheirColumnsAndReadsThemBack) {
  wiggler<double> w(2, 1);
  w.set(1, {1, 1.5, 0, 2, 2});
  w.set(2, {7, -0.123456789012345, 1e-20, 31.25, 2.5e5, -1.0});
  w.set_electric(1, {11, 3, 3, 4, 5, 0.5});
  const std::string p = path("terms.txt");
  open(p);
  nw::print_(w.o, unit);
  record_io::close_unit(unit);
  const auto l = lines(p);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], "NUMBER OF TERMS     2");
  const std::string g15 = "  1.5000000000000    ";
  const std::string g0 = "  0.0000000000000    ";
  const std::string g2 = "  2.0000000000000    ";
  EXPECT_EQ(l[1], " A =  " + g15 + " K =  " + g0 + " " + g2 + " " + g2 + " PHASE =  " + g0 + "    FORM =   1");
  EXPECT_EQ(l[3].substr(0, 27), " A =    3.0000000000000    ");
  EXPECT_EQ(l[3].substr(l[3].size() - 3), " 11");

  // the listing read back: magnetic terms only, 14 digits
  wiggler<double> r(0, 0);
  open(p);
  nw::read_(r.o, unit);
  const auto& t = *r.o.w;
  ASSERT_EQ(t.a.size(), 2);
  EXPECT_FALSE(t.ke.allocated);
  EXPECT_EQ(*t.ne, 0);
  EXPECT_EQ(t.a(1), 1.5);
  EXPECT_EQ(t.k(2, 1), 2);
  EXPECT_EQ(t.form(1), 1);
  EXPECT_EQ(t.form(2), 7);
  EXPECT_NEAR(t.a(2), -0.123456789012345, 6e-15);  // 14 digits
  EXPECT_EQ(t.k(1, 2), 1e-20);
  EXPECT_EQ(t.k(2, 2), 31.25);
  EXPECT_EQ(t.k(3, 2), 2.5e5);
  EXPECT_EQ(t.f(2), -1.0);
}

TEST_F(WigglerListing, ShortOrBadListingStopsNamingFileAndLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string p = path("bad.txt");
  {
    std::ofstream out(p);
    out << "NUMBER OF TERMS     2\n A =    1.5000000000000     K =    x.0000000000000\n";
  }
  EXPECT_EXIT(
      {
        dup2(2, 1);
        wiggler<double> r(0, 0);
        open(p);
        nw::read_(r.o, unit);
      },
      ::testing::ExitedWithCode(1), "bad number.*bad.txt at line 2");
  {
    std::ofstream out(p);
    out << "NUMBER OF TERMS     2\n";
  }
  EXPECT_EXIT(
      {
        dup2(2, 1);
        wiggler<double> r(0, 0);
        open(p);
        nw::read_(r.o, unit);
      },
      ::testing::ExitedWithCode(1), "missing line.*bad.txt");
}

TEST(WigglerScale, AmplitudesOnlyScale) {
  for (int power : {1, -1, 0}) {
    wiggler<double> w(1, 1);
    w.set(1, {1, 0.4, 0, 2, 2, 0.3});
    w.set_electric(1, {1, 0.8, 0, 2, 2, 0.3});
    for (int i = 1; i <= 24; ++i) w.o.w->ex(i) = i, w.o.w->ey(i) = -i;
    nw::scale_nebror(w.o, 2, 1, power);
    const double f = power == 1 ? 2 : (power == -1 ? 0.5 : 1);
    EXPECT_EQ(w.o.w->a(1), 0.4 * f);
    EXPECT_EQ(w.o.w->ae(1), 0.8 * f);
    EXPECT_EQ(w.o.w->k(2, 1), 2);
    EXPECT_EQ(w.o.w->f(1), 0.3);
    for (int j = 1; j <= 8; ++j) {
      EXPECT_EQ(w.o.w->ex(3 * j - 2), (3 * j - 2) * f);
      EXPECT_EQ(w.o.w->ex(3 * j - 1), 3 * j - 1);
      EXPECT_EQ(w.o.w->ey(3 * j), -3 * j);
    }
  }
  wiggler<real_8> p(1, 0);
  p.set(1, {1, 0.4, 0, 2, 2});
  nw::scale_nebrop(p.o, 3, 1, 2);
  EXPECT_NEAR(p.o.w->a(1).r, 3.6, 1e-15);
}

class WigglerKnobs : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vok::precision_constants::c_.np_pol;
    vok::precision_constants::c_.np_pol = &np_pol_;
  }
  void TearDown() override { vok::precision_constants::c_.np_pol = saved_; }
  int np_pol_ = 0;
  int* saved_ = nullptr;
};

TEST_F(WigglerKnobs, InternalSixBecomesKnobThirteen) {
  wiggler<double> r(2, 0);
  wiggler<real_8> p(2, 0);
  dkd2_test::ready(p.o.internal(6), 0.02);
  vok::pol_block b;
  b.npara = 10;
  b.nebro.iinternal[5] = 3;
  b.nebro.sinternal[5] = 0.5;
  bool done = false;
  nw::elp_pol_nebro(p.o, r.o, b, done);
  EXPECT_TRUE(done);
  const real_8& k = p.o.internal(6);
  EXPECT_EQ(k.kind, 3);
  EXPECT_EQ(k.i, 13);
  EXPECT_EQ(k.s, 0.5);
  EXPECT_EQ(k.r, 0.02);
  EXPECT_GE(np_pol_, 3);
  EXPECT_EQ(p.o.internal(5).kind, 1);
  EXPECT_EQ(p.o.w->a(1).kind, 1);
  EXPECT_EQ(r.o.internal(6), 0);
  // back to a plain real, value kept
  nw::reset_wi(p.o);
  EXPECT_EQ(p.o.internal(6).kind, 1);
  EXPECT_EQ(p.o.internal(6).r, 0.02);
}

TEST_F(WigglerKnobs, FittedValueAndElementCopy) {
  wiggler<double> r(2, 0);
  wiggler<real_8> p(2, 0);
  dkd2_test::ready(p.o.w->a(2), 0.1);
  std::array<double, 101> fit{};  // 1..100
  fit[4] = 0.04;
  bool set_fit = true, set_el = true;
  vok::pol_block b;
  b.tpsafit = &fit;
  b.set_tpsafit = &set_fit;
  b.set_element = &set_el;
  b.nebro.ia[1] = 4;
  b.nebro.sa[1] = 2;
  bool done = false;
  nw::elp_pol_nebro(p.o, r.o, b, done);
  EXPECT_TRUE(done);
  EXPECT_NEAR(p.o.w->a(2).r, 0.1 + 2 * 0.04, 1e-16);
  EXPECT_EQ(r.o.w->a(2), p.o.w->a(2).r);
  EXPECT_EQ(p.o.w->a(2).i, 4);
  nw::reset_wi(p.o);
}

TEST_F(WigglerKnobs, EmptyRecipeChangesNothing) {
  wiggler<double> r(1, 0);
  wiggler<real_8> p(1, 0);
  vok::pol_block b;
  bool done = false;
  nw::elp_pol_nebro(p.o, r.o, b, done);
  EXPECT_FALSE(done);
  EXPECT_EQ(p.o.w->a(1).kind, 1);
  EXPECT_EQ(np_pol_, 0);
}

}  // namespace
