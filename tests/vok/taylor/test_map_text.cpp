// Map records in text, constant and linear parts, arrays of series.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "tests/vok/taylor/test_map_support.hpp"
#include "vok/taylor/tpsa_text.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
using namespace vok::tpsalie;
using map_test::coef;

class MapText : public map_test::Package {
protected:
  void SetUp() override {
    Store::SetUp();
    start(3, 3, 1);  // nd2 6, x7 a parameter
  }
  // A map with constant parts, linear and nonlinear terms and a parameter.
  void fill(damap& m) {
    set(m.component[1], {{0.01, {}}, {1.0, {1}}, {0.5, {0, 1}}, {-0.3, {2}}, {0.2, {0, 0, 0, 0, 0, 0, 1}}});
    set(m.component[2], {{-0.02, {}}, {-0.1, {1}}, {0.95, {0, 1}}, {0.7, {1, 0, 0, 0, 0, 0, 1}}});
    set(m.component[3], {{1.0, {0, 0, 1}}, {2.0, {0, 0, 0, 1}}, {1e-3, {0, 0, 3}}});
    set(m.component[4], {{0.5, {0, 0, 0, 1}}});
    set(m.component[5], {{1.0, {0, 0, 0, 0, 1}}, {0.25, {0, 0, 0, 0, 0, 1}}});
    set(m.component[6], {{0.003, {}}, {1.0, {0, 0, 0, 0, 0, 1}}});
  }
  static double difference(const damap& a, const damap& b) {
    double d = 0;
    for (std::size_t i = 1; i <= 6; ++i) d += vok::tpsa::full_abst(a.component[i] - b.component[i]);
    return d;
  }
};

TEST_F(MapText, FieldsReadBackWithTheirFactorOrder) {
  vecfield v, w;
  pbfield p, q;
  a_opt_vecfield(v, w);
  a_opt_pbfield(p, q);
  for (std::size_t i = 1; i <= 6; ++i) set(v.component[i], {{0.125 * double(i), {2}}, {-1.0, {0, 0, 1}}});
  v.factor_order = -1;
  set(p.hamiltonian, {{1.0, {1, 1}}, {0.5, {0, 0, 0, 0, 0, 0, 1}}});
  p.factor_order = 1;
  open_write("fields.txt");
  daprintvec(v, unit);
  daprintpb(p, unit);
  open_read("fields.txt");
  ASSERT_TRUE(dareadvec(w, unit));
  ASSERT_TRUE(dareapb(q, unit));
  EXPECT_EQ(w.factor_order, -1);
  EXPECT_EQ(q.factor_order, 1);
  for (std::size_t i = 1; i <= 6; ++i) EXPECT_EQ(vok::tpsa::full_abst(w.component[i] - v.component[i]), 0.0);
  EXPECT_EQ(vok::tpsa::full_abst(q.hamiltonian - p.hamiltonian), 0.0);
  k_opt_vecfield(v, w);
  k_opt_pbfield(p, q);
}

TEST_F(MapText, MapReadBackAndBadInputNamesFileAndLine) {
  damap m, r;
  a_opt_damap(m, r);
  fill(m);
  open_write("map.txt");
  daprintmap(m, unit);
  open_read("map.txt");
  ASSERT_TRUE(dareadmap(r, unit));
  EXPECT_EQ(difference(m, r), 0.0);
  auto lines = file_lines("map.txt");
  lines.resize(lines.size() / 2);  // the text ends inside a component
  put_file("short.txt", lines);
  open_read("short.txt");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(dareadmap(r, unit));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("dareadmap"), std::string::npos);
  EXPECT_NE(out.find("short.txt"), std::string::npos);
  pc::stable_da = true;
  put_file("badvec.txt", {"x Factorization represented"});
  vecfield v;
  allocvec(v);
  open_read("badvec.txt");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(dareadvec(v, unit));
  const std::string bad = testing::internal::GetCapturedStdout();
  EXPECT_NE(bad.find("badvec.txt"), std::string::npos);
  EXPECT_NE(bad.find("line"), std::string::npos);
  killvec(v);
  k_opt_damap(m, r);
}

TEST_F(MapText, ArraysOfSeries) {
  std::array<taylor, 3> t{};
  vok::tpsa::allocda(t[0]);
  vok::tpsa::allocda(t[2]);
  set(t[0], {{1.0, {1}}});
  set(t[2], {{2.0, {0, 1}}});
  open_write("arr.txt");
  daprinttaylors(t, unit);
  const auto lines = file_lines("arr.txt");
  std::vector<std::string> marks;
  for (const auto& l : lines)
    if (l.find("Taylor #") != std::string::npos) marks.push_back(l);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_NE(marks[1].find('3'), std::string::npos);
  open_write("one.txt");
  daprinttaylors(std::span<const taylor>(t.data(), 1), unit);
  for (const auto& l : file_lines("one.txt")) EXPECT_EQ(l.find("Taylor #"), std::string::npos);
  vok::tpsa::killda(t[0]);
  vok::tpsa::killda(t[2]);
}

TEST_F(MapText, ConstantAndLinearParts) {
  damap m, r;
  a_opt_damap(m, r);
  identityequalmap(m, 1);
  EXPECT_EQ(dabsmap(m), 6.0);
  matrix8 M{};
  M[7][7] = 42.0;
  matrixmapr(M, m);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(M[i][j], i == j ? 1.0 : 0.0);
  EXPECT_EQ(M[7][7], 42.0);  // outside nd2: untouched
  fill(r);
  mapmatrixr(r, M);
  EXPECT_EQ(difference(r, m), 0.0);
  fill(m);
  const std::array<double, 6> c = {1, 2, 3, 4, 5, 6};
  dpokmap(m, c);
  std::array<double, 6> back{};
  dpekmap(back, m);
  EXPECT_EQ(back, c);
  EXPECT_EQ(coef(m.component[1], {0, 1}), 0.5);
  // The linear coefficient of x1 in component 2 is -0.1 + 0.7 x7.
  taylor_matrix8 T{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) vok::tpsa::allocda(T[i][j]);
  matrixtmapr(T, m);
  EXPECT_EQ(coef(T[1][0], {}), -0.1);
  EXPECT_EQ(coef(T[1][0], {0, 0, 0, 0, 0, 0, 1}), 0.7);
  EXPECT_DOUBLE_EQ(vok::tpsa::full_abst(T[1][0]), 0.8);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) vok::tpsa::killda(T[i][j]);
  std::array<taylor, 6> arr{};
  vok::tpsa::allocdas(arr);
  taylorsmap(arr, m);
  fill(r);
  identityequalmap(r, 0);
  maptaylors(r, arr);
  EXPECT_EQ(difference(r, m), 0.0);
  vok::tpsa::killdas(arr);
  k_opt_damap(m, r);
}

TEST_F(MapText, KespFormAboutAReferenceOrbit) {
  damap m;
  allocmap(m);
  fill(m);
  open_write("plain.txt");
  print_for_kesp_parsem(m, unit, {}, {}, 0.0);
  const auto plain = file_lines("plain.txt");
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain[0], "");  // no reference: an empty header
  std::array<double, 6> zero{};
  std::array<double, 6> orbit{};
  dpekmap(orbit, m);
  open_write("ref.txt");
  print_for_kesp_parsem(m, unit, zero, orbit, 0.0);
  const auto about = file_lines("ref.txt");
  ASSERT_EQ(about.size(), plain.size());
  std::string z = record_io::list_directed_line({0.0});
  z.erase(0, z.find_first_not_of(' '));
  z.erase(z.find_last_not_of(' ') + 1);
  EXPECT_EQ(about[0], "REF_ORBIT=(" + z + "," + z + "," + z + "," + z + "," + z + "," + z + "),");
  for (std::size_t k = 1; k < about.size(); ++k) EXPECT_EQ(about[k], plain[k]);
  // The last term of component 6 closes the list.
  EXPECT_EQ(plain.back().back(), '}');
  // A reference without an end orbit is refused and writes nothing.
  open_write("refused.txt");
  testing::internal::CaptureStdout();
  print_for_kesp_parsem(m, unit, zero, {}, 0.0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("refused"), std::string::npos);
  EXPECT_TRUE(file_lines("refused.txt").empty());
  EXPECT_FALSE(df::kespparser);
  killmap(m);
}

}  // namespace
