#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"

namespace da = vok::da_arrays;
namespace db = vok::dabnew;
namespace pc = vok::precision_constants;
using da_test::failed;
using da_test::feed_zeros;

namespace {

using DaCodes = da_test::Store;
using DaCodesDeath = da_test::Store;

std::vector<int> slice(const std::vector<int>& v, int from, int to) {
  return std::vector<int>(v.begin() + from, v.begin() + to + 1);
}

// Every exponent vector of nv variables with total order at most no.
std::vector<std::vector<int>> all_monomials(int no, int nv) {
  std::vector<std::vector<int>> all;
  std::vector<int> e(static_cast<std::size_t>(nv), 0);
  while (true) {
    int sum = 0;
    for (int x : e) sum += x;
    if (sum <= no) all.push_back(e);
    std::size_t v = 0;
    while (v < e.size() && e[v] == no) e[v++] = 0;
    if (v == e.size()) break;
    ++e[v];
  }
  return all;
}

}  // namespace

TEST_F(DaCodes, TablesOfTwoOrdersInThreeVariables) {
  db::daini(2, 3, 0);
  ASSERT_EQ(da::nmmax, 10);
  EXPECT_EQ(slice(da::ie1, 1, 10), (std::vector<int>{0, 1, 3, 2, 4, 6, 0, 1, 3, 0}));
  EXPECT_EQ(slice(da::ie2, 1, 10), (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1, 2}));
  EXPECT_EQ(slice(da::ieo, 1, 10), (std::vector<int>{0, 1, 1, 2, 2, 2, 1, 2, 2, 2}));
  EXPECT_EQ(slice(da::ia1, 0, 6), (std::vector<int>{1, 2, 4, 3, 5, 0, 6}));
  EXPECT_EQ(slice(da::ia2, 0, 2), (std::vector<int>{0, 6, 9}));
  // The work vector holds every monomial's codes.
  for (int k = 1; k <= 10; ++k) {
    EXPECT_EQ(da::i_1[k], da::ie1[static_cast<std::size_t>(k)]);
    EXPECT_EQ(da::i_2[k], da::ie2[static_cast<std::size_t>(k)]);
  }

  db::daini(2, 2, 0);  // 1, x1, x1^2, x2, x1 x2, x2^2
  EXPECT_EQ(slice(da::ie1, 1, 6), (std::vector<int>{0, 1, 2, 0, 1, 0}));
  EXPECT_EQ(slice(da::ie2, 1, 6), (std::vector<int>{0, 0, 0, 1, 1, 2}));
  EXPECT_EQ(slice(da::ia1, 0, 2), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(slice(da::ia2, 0, 2), (std::vector<int>{0, 3, 5}));

  db::daini(4, 1, 0);
  for (int j = 0; j <= 4; ++j) EXPECT_EQ(da::ia1[static_cast<std::size_t>(j)], j + 1);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(da::ie2[static_cast<std::size_t>(k)], 0);
}

TEST_F(DaCodes, FirstOrderEngineNumbersVariableIAsOnePlusI) {
  db::daini(1, 5, 0);
  std::array<int, 100> jj{};
  for (int i = 1; i <= 5; ++i) {
    db::dancd(da::ie1[static_cast<std::size_t>(i + 1)], da::ie2[static_cast<std::size_t>(i + 1)], jj);
    for (int v = 1; v <= 5; ++v) EXPECT_EQ(jj[static_cast<std::size_t>(v - 1)], v == i ? 1 : 0) << i;
  }
}

// The numbering from its definition: ascending by the order of the upper
// part, the upper code, the order of the lower part, the lower code.
TEST_F(DaCodes, EveryMonomialEncodesToItsNumberAndDecodesBack) {
  for (const auto& [no, nv] : {std::pair{6, 6}, std::pair{3, 7}, std::pair{2, 5}, std::pair{4, 1}}) {
    SCOPED_TRACE(testing::Message() << "no=" << no << " nv=" << nv);
    db::daini(no, nv, 0);
    const int base = no + 1;
    const int m = (nv + 1) / 2;
    using key = std::tuple<int, int, int, int>;
    std::vector<std::pair<key, std::vector<int>>> keyed;
    for (const auto& e : all_monomials(no, nv)) {
      int lo = 0, lc = 0, uo = 0, uc = 0, w = 1;
      for (int v = 0; v < nv; ++v) {
        const int x = e[static_cast<std::size_t>(v)];
        if (v == m) w = 1;
        (v < m ? lo : uo) += x;
        (v < m ? lc : uc) += x * w;
        w *= base;
      }
      keyed.push_back({key{uo, uc, lo, lc}, e});
    }
    std::sort(keyed.begin(), keyed.end());
    ASSERT_EQ(static_cast<int>(keyed.size()), da::nmmax);
    for (std::size_t n = 0; n < keyed.size(); ++n) {
      const auto& [k, e] = keyed[n];
      const int number = static_cast<int>(n) + 1;
      int ic1 = -1, ic2 = -1;
      db::dadcd(e, ic1, ic2);
      ASSERT_EQ(ic1, std::get<3>(k));
      ASSERT_EQ(ic2, std::get<1>(k));
      ASSERT_EQ(da::ia1[static_cast<std::size_t>(ic1)] + da::ia2[static_cast<std::size_t>(ic2)], number);
      const auto i = static_cast<std::size_t>(number);
      ASSERT_EQ(da::ie1[i], ic1);
      ASSERT_EQ(da::ie2[i], ic2);
      ASSERT_EQ(da::ieo[i], std::get<0>(k) + std::get<2>(k));
      std::array<int, 100> back;
      back.fill(9);
      db::dancd(ic1, ic2, back);
      ASSERT_EQ(std::vector<int>(back.begin(), back.begin() + nv), e);
      ASSERT_TRUE(std::all_of(back.begin() + nv, back.end(), [](int x) { return x == 0; }));
    }
  }
}

TEST_F(DaCodes, CodesForAnExplicitOrderAndVariableCount) {
  int ic1 = 0, ic2 = 0;
  const std::array<int, 4> jj = {1, 2, 3, 0};
  db::hash(3, 4, jj, ic1, ic2);  // base 4, split 2
  EXPECT_EQ(ic1, 9);
  EXPECT_EQ(ic2, 3);
  std::array<int, 6> back;
  back.fill(77);
  db::dehash(3, 4, ic1, ic2, back);
  EXPECT_EQ(back, (std::array<int, 6>{1, 2, 3, 0, 77, 77}));
  db::hash(5, 1, std::array<int, 1>{4}, ic1, ic2);  // one variable: all in the lower code
  EXPECT_EQ(ic1, 4);
  EXPECT_EQ(ic2, 0);

  db::daini(2, 3, 0);
  db::dadcd(std::array<int, 3>{1, 1, 0}, ic1, ic2);
  EXPECT_EQ(ic1, 4);
  EXPECT_EQ(ic2, 0);
  db::dadcd(std::array<int, 3>{0, 0, 2}, ic1, ic2);
  EXPECT_EQ(ic1, 0);
  EXPECT_EQ(ic2, 2);
}

TEST_F(DaCodes, PackingKeepsTheWorkVectorsEntriesAtOrAboveTheCut) {
  db::daini(2, 3, 0);
  int h = 0;
  db::daall0(h);
  db::daclr(1);
  da::cc[1] = 2.0;
  da::cc[3] = -0.5;
  da::cc[7] = 1e-40;
  da::cc[9] = 1e-38;  // equal to the cut: kept
  db::dapac(h);
  const int p = da::idapo[static_cast<std::size_t>(h)];
  ASSERT_EQ(da::idall[static_cast<std::size_t>(h)], 3);
  EXPECT_EQ(da::cc[p], 2.0);
  EXPECT_EQ(da::cc[p + 1], -0.5);
  EXPECT_EQ(da::i_1[p + 1], 3);  // x2
  EXPECT_EQ(da::i_2[p + 1], 0);
  EXPECT_EQ(da::cc[p + 2], 1e-38);
  EXPECT_EQ(da::i_1[p + 2], 3);  // x2 x3
  EXPECT_EQ(da::i_2[p + 2], 1);
  EXPECT_TRUE(pc::stable_da);
}

TEST_F(DaCodes, VectorInfoAndCompatibleVectors) {
  db::daini(2, 3, 0);
  int a = 0, b = 0;
  db::daall0(a);
  db::daall1(b, "b", 1, 2);  // a user vector gets the engine's order and variables
  int no = 0, nv = 0, po = 0, lm = 0, ll = 0;
  db::dainf(b, no, nv, po, lm, ll);
  EXPECT_EQ(no, 2);
  EXPECT_EQ(nv, 3);
  EXPECT_EQ(po, 4 * 10 + 10 + 1);
  EXPECT_EQ(lm, 10);
  EXPECT_EQ(ll, 0);
  db::damch(std::array<int, 2>{a, b}, 2);
  EXPECT_TRUE(pc::stable_da);
}

TEST_F(DaCodes, TableDumpListsEveryMonomialAndAddress) {
  feed_zeros();
  testing::internal::CaptureStdout();
  db::daini(2, 3, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" ARRAY SETUP DONE, BEGIN PRINTING"), std::string::npos);
  std::ifstream in("DAINI.DAT");
  std::vector<std::string> f;
  for (std::string l; std::getline(in, l);) f.push_back(l);
  ASSERT_EQ(f.size(), 2u + 10u * 5u + 2u + 7u);
  EXPECT_EQ(f[0], "");
  EXPECT_EQ(f[1], " ARRAYS i_1 THROUGH i_20, IE1,IE2,IEO **********************************");
  // Monomial 5 is x1 x2: five records, the pattern resuming at its groups.
  const std::string zeros5 = " 0 0 0 0 0";
  EXPECT_EQ(f[2 + 4 * 5], "     5   1 1 0 0 0  0 0 0 0 0  0 0 0 0 0  0 0 0 0 0      0     0     0");
  EXPECT_EQ(f[2 + 4 * 5 + 1], zeros5 + " " + zeros5 + " " + zeros5 + " " + zeros5 + "      0     0     0");
  EXPECT_EQ(f[2 + 4 * 5 + 4], " 0 0 0 0 0  0 0 0 4 0  2");
  EXPECT_EQ(f[52], "");
  EXPECT_EQ(f[53], " ARRAYS IA1,IA2 **************");
  EXPECT_EQ(f[54], "         0         1         0");
  EXPECT_EQ(f[59], "         5         0         0");
  EXPECT_EQ(f[60], "         6         6         0");
}

void incompatible_pair() {
  feed_zeros();
  dup2(2, 1);
  db::daini(2, 3, 0);
  int a = 0, b = 0;
  db::daall0(a);
  db::daall0(b);
  da::idano[static_cast<std::size_t>(b)] = 1;
  db::damch(std::vector<int>{a, b}, 2);
}

TEST_F(DaCodesDeath, IncompatibleVectorsStop) {
  EXPECT_EXIT(incompatible_pair(), failed, "ERROR IN DAMCH, VECTORS        5 AND        6 ARE INCOMPATIBLE");
}
