// Spin-vector algebra, probe text forms, the radiation test, angle averages
// and the ranking of monomials.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace {

using namespace poly_test;
using pt::real_8;
namespace te = vok::tree_element_module;
namespace tl = vok::tpsalie;

te::spinor sp(double a, double b, double c) {
  te::spinor s;
  s.v = {0, a, b, c};
  return s;
}

TEST(SpinVectors, ProductsAndBasis) {
  const std::vector<std::pair<te::spinor, te::spinor>> rows = {
      {sp(1, 0, 0), sp(0, 1, 0)}, {sp(0.3, -1.2, 2.5), sp(-0.7, 0.4, 1.1)}, {sp(1e-3, 4, -2), sp(5, 5, 5)}};
  for (const auto& [a, b] : rows) {
    const te::spinor c = te::cross_spinor(a, b);
    EXPECT_NEAR(te::dot_spinor(c, a), 0.0, 1e-13);
    EXPECT_NEAR(te::dot_spinor(c, b), 0.0, 1e-13);
    // Lagrange's identity.
    const double ab = te::dot_spinor(a, b);
    EXPECT_NEAR(te::dot_spinor(c, c), te::dot_spinor(a, a) * te::dot_spinor(b, b) - ab * ab, 1e-12);
    const auto cr = te::cross_real({a.v[1], a.v[2], a.v[3]}, {b.v[1], b.v[2], b.v[3]});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cr[i], c.v[i + 1]);
  }
  const te::spinor z = te::cross_spinor(sp(1, 0, 0), sp(0, 1, 0));
  EXPECT_EQ(z.v, (std::array<double, 4>{0, 0, 0, 1}));
  te::spinor a = sp(0, 0, 2), b = sp(1, 0, 1), c;
  te::make_spinor_basis(a, b, c);
  EXPECT_EQ(a.v, (std::array<double, 4>{0, 0, 0, 1}));
  EXPECT_EQ(b.v, (std::array<double, 4>{0, 1, 0, 0}));
  EXPECT_EQ(c.v, (std::array<double, 4>{0, 0, 1, 0}));
  const std::vector<double> three{1, 2, 3}, five{4, 5, 6, 7, 8};
  EXPECT_EQ(te::dot_real(three, five), 32.0);
  EXPECT_EQ(te::sub_spinor(sp(1, 2, 3), te::realdp_spinor(2.0, sp(1, 1, 1))).v, (std::array<double, 4>{0, -1, 0, 1}));
}

TEST(MonomialRanking, PositionsAndExponentsAreInverse) {
  constexpr int nv = 4, no = 4;
  ASSERT_EQ(te::number_mon(no, nv), 70);
  std::set<std::vector<int>> seen;
  int last_degree = 0;
  for (int pos = 1; pos <= 70; ++pos) {
    std::array<int, nv> j{};
    te::find_exp(pos, j, no, nv);
    EXPECT_EQ(te::pos_mon(j, no, nv), pos);
    const int d = j[0] + j[1] + j[2] + j[3];
    EXPECT_GE(d, last_degree);
    last_degree = d;
    seen.insert(std::vector<int>(j.begin(), j.end()));
  }
  EXPECT_EQ(seen.size(), 70u);
  EXPECT_EQ(te::number_mon(2, 3), 10);
  EXPECT_EQ(te::pos_mon(std::array<int, 3>{0, 0, 0}, 2, 3), 1);
  EXPECT_EQ(te::pos_mon(std::array<int, 3>{0, 0, 1}, 2, 3), 2);
  EXPECT_EQ(te::pos_mon(std::array<int, 3>{1, 0, 0}, 2, 3), 4);
  EXPECT_EQ(te::pos_mon(std::array<int, 3>{1, 1, 1}, 2, 3), 0);
  EXPECT_EQ(te::pos_no(2, 2, 3), 5);
  std::array<int, 3> j{9, 9, 9};
  te::find_exp(5, j, 2, 3);
  EXPECT_EQ(j, (std::array<int, 3>{0, 0, 2}));
}

TEST(MonomialRanking, MultinomialsAndLimits) {
  struct row {
    std::vector<int> j;
    int expect;
  };
  for (const row& w : {row{{1, 1, 0}, 2}, row{{2, 1, 1}, 12}, row{{0, 0, 0}, 1}, row{{10, 10}, 184756},
                       row{{5, 5, 5, 5}, 0}}) {  // 20! / (5!)^4 = 11732745024
    testing::internal::CaptureStdout();
    const int r = te::mul_fac(w.j);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, w.expect) << w.j.size();
    EXPECT_EQ(out.empty(), w.expect != 0) << out;
  }
  EXPECT_EQ(te::fac[20], 2432902008176640000.0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(te::mul_fac(std::vector<int>{20, 1}), 0);
  EXPECT_EQ(te::number_mon(40, 40), 0);  // C(80, 40) is about 1.1e23
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("above 20"), std::string::npos);
  EXPECT_NE(out.find("beyond 32 bits"), std::string::npos);
  EXPECT_EQ(te::number_mon(15, 15), 155117520);
}

class SpinTools : public PolyReal {
protected:
  void TearDown() override {
    record_io::close_unit(unit);
    pc::global_verbose = verbose_;
    PolyReal::TearDown();
  }
  static constexpr int unit = 34;
  bool verbose_ = pc::global_verbose;
};

TEST_F(SpinTools, PolymorphicProductsAgreeWithThePlainOnes) {
  te::spinor_8 a, b;
  te::alloc_spinor_8(a);
  te::alloc_spinor_8(b);
  const te::spinor pa = sp(0.3, -1.2, 2.5), pb = sp(-0.7, 0.4, 1.1);
  te::equal_spinor8_spinor(a, pa);
  te::equal_spinor8_spinor(b, pb);
  real_8 d;
  pt::a_opt(d);
  pt::equal(d, te::dot_spinor_8(a, b));
  EXPECT_EQ(d.r, te::dot_spinor(pa, pb));
  te::spinor_8 c;
  te::alloc_spinor_8(c);
  te::equal_spinor8_spinor8(c, te::cross_spinor8(a, b));
  const te::spinor pc3 = te::cross_spinor(pa, pb);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(c.v[i].r, pc3.v[i]);
  // Series: (x1, 1, 0) x (0, x2, 1) = (1, -x1, x1 x2).
  real_8 x1 = series(0.0, 1.0, 1), x2 = series(0.0, 1.0, 2);
  pt::equal(a.v[1], x1);
  pt::dequaldacon(a.v[2], 1.0);
  pt::dequaldacon(a.v[3], 0.0);
  pt::dequaldacon(b.v[1], 0.0);
  pt::equal(b.v[2], x2);
  pt::dequaldacon(b.v[3], 1.0);
  te::equal_spinor8_spinor8(c, te::cross_spinor8(a, b));
  EXPECT_EQ(pt::getint(c.v[1], mono({})), 1.0);
  EXPECT_EQ(pt::getint(c.v[2], mono({1})), -1.0);
  EXPECT_EQ(pt::getint(c.v[3], mono({1, 1})), 1.0);
  double norm = 0;
  te::norm_spinor_8(c, norm);
  EXPECT_EQ(norm, 3.0);
  pt::equal(d, te::dot_spinor_8(a, b));
  EXPECT_EQ(pt::getint(d, mono({0, 1})), 1.0);  // the dot product is x2
  EXPECT_EQ(pt::getint(d, mono({})), 0.0);
  EXPECT_EQ(pt::getint(d, mono({1})), 0.0);
  pt::k_opt(d, &x1, &x2);
  for (te::spinor_8* s : {&a, &b, &c}) te::kill_spinor_8(*s);
}

TEST_F(SpinTools, RadiationTest) {
  std::array<std::array<double, 6>, 6> e{};
  bool rad = true;
  pc::global_verbose = true;
  testing::internal::CaptureStdout();
  te::check_rad(e, rad);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  Radiation Envelope  is 0.0_dp : not printed \n");
  EXPECT_FALSE(rad);
  e[4][2] = -1e-300;
  te::check_rad(e, rad);
  EXPECT_TRUE(rad);
  e[4][2] = std::numeric_limits<double>::quiet_NaN();
  te::check_rad(e, rad);
  EXPECT_TRUE(rad);
}

TEST_F(SpinTools, ProbeTextRoundTrip) {
  te::probe_8 p, q;
  te::alloc_probe_8(p, 0);
  te::alloc_probe_8(q, 0);
  const std::array<double, 6> orbit{1e-3, -2e-3, 0.0, 5e-4, 0.25, -1.5e-2};
  te::equal_probe8_real6(p, orbit);
  std::array<real_8, 6> ids;
  for (real_8& v : ids) pt::a_opt(v);
  pt::iequaldaconn(ids, 6);
  for (int i = 0; i < 6; ++i) pt::dequaldacon(ids[i], orbit[i]);
  for (int i = 0; i < 6; ++i) pt::equal(p.orbit[i], ids[i] + 0.5 * ids[0] * ids[(i + 1) % 6]);
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 3; ++i) pt::equal(p.spin[k].v[i], (k == i ? 1.0 : 0.0) + 0.01 * k * ids[i + 1]);
  const std::string path = (std::filesystem::current_path() / "probe8.txt").string();
  record_io::open_options o;
  o.status = record_io::file_status::replace;
  ASSERT_EQ(record_io::open_unit(unit, path, o), 0);
  te::print_probe8(p, unit);
  record_io::close_unit(unit);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("NO STOCHASTIC KICK"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 17), " NO MODULATION  \n");
  o.status = record_io::file_status::old;
  o.action = record_io::file_action::read;
  ASSERT_EQ(record_io::open_unit(unit, path, o), 0);
  EXPECT_TRUE(te::read_probe8(q, unit));
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(q.orbit[i].kind, 2);
    EXPECT_LT(tp::full_abst(q.orbit[i].t - p.orbit[i].t), 1e-17) << i;
  }
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 3; ++i) EXPECT_LT(tp::full_abst(q.spin[k].v[i].t - p.spin[k].v[i].t), 1e-17) << k << i;
  // Short input: named with file and line.
  record_io::close_unit(unit);
  {
    std::ofstream cut(path);
    std::istringstream all(text);
    std::string l;
    for (int n = 0; n < 12 && std::getline(all, l); ++n) cut << l << '\n';
  }
  ASSERT_EQ(record_io::open_unit(unit, path, o), 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(te::read_probe8(q, unit));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("probe8.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("line"), std::string::npos) << out;
  for (real_8& v : ids) pt::k_opt(v);
  te::kill_probe_8(p);
  te::kill_probe_8(q);
}

TEST_F(SpinTools, SpinorTextRoundTrip) {
  te::spinor_8 s, t;
  te::alloc_spinor_8(s);
  te::alloc_spinor_8(t);
  real_8 a = series(0.25, -3.0, 2), b = series(-1.0, 0.5, 6);
  pt::equal(s.v[1], a);
  pt::equal(s.v[2], a * b);
  pt::equal(s.v[3], b);
  const std::string path = (std::filesystem::current_path() / "spinor8.txt").string();
  record_io::open_options o;
  o.status = record_io::file_status::replace;
  ASSERT_EQ(record_io::open_unit(unit, path, o), 0);
  te::print_spinor_8(s, unit);
  record_io::close_unit(unit);
  o.status = record_io::file_status::old;
  o.action = record_io::file_action::read;
  ASSERT_EQ(record_io::open_unit(unit, path, o), 0);
  EXPECT_TRUE(te::read_spinor_8(t, unit));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(t.v[i].kind, 2);
    EXPECT_LT(tp::full_abst(t.v[i].t - s.v[i].t), 1e-16) << i;
  }
  EXPECT_EQ(pt::getint(t.v[2], mono({0, 1, 0, 0, 0, 1})), -1.5);
  pt::k_opt(a, &b);
  te::kill_spinor_8(s);
  te::kill_spinor_8(t);
}

TEST_F(SpinTools, PlainProbePrintsThirteenDigits) {
  te::probe p;
  te::equal_probe_real6(p, std::array<double, 6>{0.1, -2.0 / 3.0, 1e-7, 0, 12345.678, -0.5});
  testing::internal::CaptureStdout();
  te::print_probe(p);
  std::istringstream out(testing::internal::GetCapturedStdout());
  std::vector<std::string> l;
  for (std::string s; std::getline(out, s);) l.push_back(s);
  ASSERT_EQ(l.size(), 19u);
  EXPECT_EQ(l[0], "  ORBIT ");
  EXPECT_EQ(l[2].size(), 21u);
  EXPECT_NEAR(std::stod(l[4]), -2.0 / 3.0, 1e-13);
  EXPECT_EQ(l[13], "  SPIN X ");
  std::istringstream v(l[14]);
  double a, b, c;
  v >> a >> b >> c;
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(b, 0.0);
}

TEST_F(SpinTools, AngleAverageKeepsTheAmplitudeTerms) {
  // f made from its resonance-basis form: cos part 3 x1 x2 + 5 x1^2 + 2 x3 x4 x5.
  tl::taylorresonance q;
  tl::alloctares(q);
  tp::taylor f, avg, back, want;
  for (tp::taylor* t : {&f, &avg, &back, &want}) tp::allocda(*t);
  tp::equal(q.cos_part, tp::dputint(3.0, mono({1, 1})) + tp::dputint(5.0, mono({2})) +
                            tp::dputint(2.0, mono({0, 0, 1, 1, 1})));
  tl::tares(f, q);
  tl::damap id;
  tl::allocmap(id);
  tl::identityequalmap(id, 1);
  te::r_average(f, id, avg);
  EXPECT_EQ(coef(avg, {1, 1}), 3.0);
  EXPECT_EQ(coef(avg, {2}), 0.0);
  EXPECT_EQ(coef(avg, {0, 0, 1, 1, 1}), 0.0);  // plane 3 unbalanced
  te::r_average(f, id, avg, &back, true);
  EXPECT_EQ(coef(avg, {1}), 6.0);
  EXPECT_EQ(coef(avg, {1, 1}), 0.0);
  tp::equal(q.cos_part, tp::dputint(3.0, mono({1, 1})));
  tl::tares(want, q);
  EXPECT_LT(tp::full_abst(back - want), 1e-15);
  tl::killmap(id);
  tl::killtares(q);
  for (tp::taylor* t : {&f, &avg, &back, &want}) tp::killda(*t);
}

}  // namespace
