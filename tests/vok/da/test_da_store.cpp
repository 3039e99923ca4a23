#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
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
using da_test::lines_of;

namespace {

// C(n, k) by Pascal's triangle.
long long binomial(int n, int k) {
  std::vector<long long> row(static_cast<std::size_t>(n) + 1, 0);
  row[0] = 1;
  for (int i = 1; i <= n; ++i)
    for (int j = i; j >= 1; --j) row[static_cast<std::size_t>(j)] += row[static_cast<std::size_t>(j - 1)];
  return row[static_cast<std::size_t>(k)];
}

std::vector<int> slice_of(const std::vector<int>& v, int from, int to) {
  return std::vector<int>(v.begin() + from, v.begin() + to + 1);
}

std::string name_of(int h) { return std::string(da::daname[static_cast<std::size_t>(h)].data(), 10); }

// The number after `label` on a report line.
double value_after(const std::string& line, const std::string& label, int which = 0) {
  const auto at = line.find(label);
  if (at == std::string::npos) return NAN;
  std::istringstream in(line.substr(at + label.size()));
  double v = NAN;
  for (int i = 0; i <= which; ++i) in >> v;
  return v;
}

using DaStore = da_test::Store;
using DaStoreDeath = da_test::Store;

}  // namespace

TEST_F(DaStore, CapacitiesFollowOrderAndVariableCount) {
  struct row {
    int no, nv, lea, lia, lda, lst;
  };
  const row rows[] = {
      {6, 6, 924, 343, 15016, 13874784},
      {2, 6, 28, 27, 15012, 420336},
      {0, 5, 1, 1, 15010, 15010},
      {4, 0, 1, 1, 15014, 15014},
      {4, 3, 35, 25, 15014, 525490},  // odd nv: two lower variables, one upper
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "no=" << r.no << " nv=" << r.nv);
    da::danum0(r.no, r.nv);
    EXPECT_EQ(da::lea, r.lea);
    EXPECT_EQ(da::lia, r.lia);
    EXPECT_EQ(da::lda, r.lda);
    EXPECT_EQ(da::lst, r.lst);
    int n = 0;
    da::danum(r.no, r.nv, n);
    EXPECT_EQ(n, binomial(r.no + r.nv, r.no));
  }
  EXPECT_FALSE(std::filesystem::exists("too_big_da.txt"));
}

TEST_F(DaStore, SizeReportGoesToItsFileAndStandardOutput) {
  pc::printdainfo = true;
  testing::internal::CaptureStdout();
  db::daini(6, 6, 0);
  const auto out = lines_of(testing::internal::GetCapturedStdout());
  std::ifstream in("too_big_da.txt");
  std::vector<std::string> file;
  for (std::string l; std::getline(in, l);) file.push_back(l);
  ASSERT_EQ(file.size(), 9u);
  ASSERT_GE(out.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(out[i], file[i]);
  const std::string labels[9] = {"no,nv  = ", "LEA = ", "ldamin (with nd2=6)  = ", "lia  = ", "lda  = ", "lst  = ",
                                 "ndamaxi    = ", "size in Mbytes = ", "Total_da_size Allowed = "};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(file[i].rfind(" " + labels[i], 0), 0u) << file[i];
  EXPECT_EQ(value_after(file[0], labels[0], 0), 6);
  EXPECT_EQ(value_after(file[0], labels[0], 1), 6);
  EXPECT_EQ(value_after(file[1], labels[1]), 924);
  EXPECT_EQ(value_after(file[2], labels[2]), 16);
  EXPECT_EQ(value_after(file[3], labels[3]), 343);
  EXPECT_EQ(value_after(file[4], labels[4]), 15016);
  EXPECT_EQ(value_after(file[5], labels[5]), 13874784);
  EXPECT_DOUBLE_EQ(value_after(file[7], labels[7]), 212.15700244903564);
  EXPECT_EQ(value_after(file[8], labels[8]), 1e38);

  // The other package counts the coefficient and code arrays alone: 16 bytes
  // a position. The report is rewritten from its first record.
  db::change_package(1);
  testing::internal::CaptureStdout();
  db::daini(6, 6, 0);
  testing::internal::GetCapturedStdout();
  std::ifstream again("too_big_da.txt");
  std::vector<std::string> second;
  for (std::string l; std::getline(again, l);) second.push_back(l);
  ASSERT_EQ(second.size(), 9u);
  EXPECT_DOUBLE_EQ(value_after(second[7], labels[7]), 13874784.0 * 16.0 / 1048576.0);
  db::change_package(2);
  EXPECT_FALSE(pc::tobrean_kolp);
}

TEST_F(DaStore, StoreAboveTheAllowedSizeIsReportedAndAllocated) {
  const double saved = da::total_da_size;
  da::total_da_size = 1.0;
  testing::internal::CaptureStdout();
  db::daini(2, 6, 0);
  testing::internal::GetCapturedStdout();
  da::total_da_size = saved;
  EXPECT_TRUE(std::filesystem::exists("too_big_da.txt"));
  EXPECT_TRUE(pc::stable_da);
  EXPECT_EQ(da::nda_dab, 4);
}

TEST_F(DaStore, SetUpLeavesOnlyTheInternalVectors) {
  struct row {
    int no, nv;
  };
  for (const row r : {row{6, 6}, row{6, 8}, row{1, 5}, row{4, 1}, row{2, 3}}) {
    SCOPED_TRACE(testing::Message() << "no=" << r.no << " nv=" << r.nv);
    pc::last_tpsa = 0;
    db::daini(r.no, r.nv, 0);
    const int nm = static_cast<int>(binomial(r.no + r.nv, r.no));
    EXPECT_EQ(da::nmmax, nm);
    EXPECT_EQ(pc::last_tpsa, 2);
    EXPECT_EQ(da::nocut, r.no);
    EXPECT_EQ(da::nda_dab, r.no + 2);
    EXPECT_EQ(da::nst0, (r.no + 2) * nm);
    EXPECT_EQ(da::idall[1], nm);
    int n = 0;
    db::count_da(n);
    EXPECT_EQ(n, r.no + 2);
    EXPECT_EQ(name_of(1), "$$UNP    1");
    EXPECT_EQ(name_of(2), "$$MUL    1");
    int h = 0;
    db::daall1(h, "etall     ", r.no, r.nv);
    EXPECT_EQ(h, r.no + 3);
    EXPECT_EQ(da::idapo[static_cast<std::size_t>(h)], (r.no + 2) * nm + 1);
    EXPECT_EQ(da::idalm[static_cast<std::size_t>(h)], nm);
    db::dadal1(h);
  }
  EXPECT_TRUE(pc::stable_da);
}

TEST_F(DaStore, NoVariablesChangesNothingButTheLastEngine) {
  db::daini(2, 2, 0);
  pc::last_tpsa = 0;
  db::daini(3, 0, 0);
  EXPECT_EQ(pc::last_tpsa, 2);
  EXPECT_EQ(da::nomax, 2);
  EXPECT_EQ(da::nmmax, 6);
}

// Each step allocates (n > 0, expecting handle n) or releases (n < 0) a
// vector; after the script the top and the holes are as given. Positions
// follow handle order from 113 in a (2, 6) engine, 28 a vector.
TEST_F(DaStore, HandlesAreReusedHighestFirstAndTopReleasesReturnStorage) {
  struct script {
    std::vector<int> steps;
    int nda_dab, nhole;
  };
  const script scripts[] = {
      {{5, -5}, 4, 0},
      {{5, 6, 7, -6}, 7, 1},
      {{5, 6, 7, -6, 6}, 7, 0},
      {{5, 6, -5, -6}, 5, 1},
      {{5, 6, -5, -6, 5}, 5, 0},
      {{5, 6, 7, -6, -7, 6, 7}, 7, 0},
      {{5, 6, 7, -5, -7, 5}, 6, 0},
  };
  for (const auto& sc : scripts) {
    db::daini(2, 6, 0);
    std::vector<int> held(10, 0);
    std::string trace;
    for (int s : sc.steps) {
      trace += std::to_string(s) + " ";
      SCOPED_TRACE(trace);
      if (s > 0) {
        int h = 0;
        db::daall0(h);
        ASSERT_EQ(h, s);
        const auto k = static_cast<std::size_t>(h);
        EXPECT_EQ(da::idapo[k], 112 + (h - 5) * 28 + 1);
        EXPECT_EQ(da::idalm[k], 28);
        EXPECT_EQ(da::idall[k], 0);
        held[k] = h;
      } else {
        db::dadal1(held[static_cast<std::size_t>(-s)]);
        EXPECT_EQ(held[static_cast<std::size_t>(-s)], 0);
      }
    }
    EXPECT_EQ(da::nda_dab, sc.nda_dab);
    EXPECT_EQ(da::nhole, sc.nhole);
    EXPECT_EQ(da::nst0, 112 + (sc.nda_dab - 4) * 28);
    EXPECT_TRUE(pc::stable_da);
  }
}

TEST_F(DaStore, ArraysOfHandlesAreReleasedLastFirst) {
  db::daini(2, 6, 0);
  std::vector<int> x(3, 0);
  db::daall(x, 3, "$$INV   $$", 2, 6);
  EXPECT_EQ(x, (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(name_of(5), "$$INV    1");
  EXPECT_EQ(name_of(7), "$$INV    3");
  db::daall(x, 2, "$$INV   $$", 2, 6);  // valid handles are kept
  EXPECT_EQ(da::nda_dab, 7);
  db::dadal(x, 3);
  EXPECT_EQ(x, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(da::nda_dab, 4);
  EXPECT_EQ(da::nhole, 0);
  EXPECT_EQ(da::nst0, 112);

  std::vector<int> one(1, 0);
  db::daall(one, 1, "$$INV   $$", 2, 6);
  EXPECT_EQ(name_of(one[0]), "$$INV   $$");
  int h6 = 0;
  db::daall1(h6, "b", 2, 6);
  std::vector<int> pair = {h6, one[0]};  // (6, 5): 5 goes first, as a hole
  db::dadal(pair, 2);
  EXPECT_EQ(da::nda_dab, 5);
  EXPECT_EQ(da::nhole, 1);
  int h = 0;
  db::daallno1(h, "$$DACMA $$");
  EXPECT_EQ(h, 5);
  EXPECT_EQ(da::nhole, 0);
  EXPECT_EQ(name_of(5), "$$DAC    1");
  EXPECT_TRUE(pc::stable_da);
}

TEST_F(DaStore, AHandleAlreadyHandedOutIsKeptEvenWhenReleased) {
  db::daini(2, 6, 0);
  int a = 0, b = 0;
  db::daall1(a, "a", 2, 6);
  db::daall1(b, "b", 2, 6);
  int stale = a;
  db::dadal1(a);
  db::daall1(stale, "c", 2, 6);
  EXPECT_EQ(stale, 5);
  EXPECT_FALSE(da::allvec[5]);
  EXPECT_EQ(da::nhole, 1);
  EXPECT_GE(db::lda_max_used, 6);
}

TEST_F(DaStore, DenseVectorsAreClearedAndFullAtAllocation) {
  db::daini(1, 4, 0);  // first-order engine: handles from 4, 5 positions each
  int a = 0, b = 0;
  db::daall0(a);
  db::daall0(b);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(da::idall[4], 5);
  for (int i = 0; i < 5; ++i) da::cc[da::idapo[4] + i] = 7.0;
  db::dadal1(a);
  db::daall0(a);
  EXPECT_EQ(a, 4);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(da::cc[da::idapo[4] + i], 0.0);
  db::davar(a, 2.0, 3);
  const double want[5] = {2.0, 0.0, 0.0, 1.0, 0.0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(da::cc[da::idapo[4] + i], want[i]);

  db::daini(2, 3, 0);  // no variables asked: dense even in a sparse engine
  int c = 0;
  db::daall1(c, "c", 2, 0);
  EXPECT_EQ(da::idall[static_cast<std::size_t>(c)], da::idalm[static_cast<std::size_t>(c)]);
  EXPECT_EQ(da::idalm[static_cast<std::size_t>(c)], 10);
}

TEST_F(DaStore, VariablePlusConstantHasItsTermsInMonomialOrder) {
  db::daini(2, 6, 0);  // base 3; variables 1-3 lower, 4-6 upper
  int h = 0;
  db::daall0(h);
  const int p = da::idapo[static_cast<std::size_t>(h)];
  struct row {
    double c;
    int i, terms, ic1, ic2;
  };
  for (const row r : {row{0.0, 3, 1, 9, 0}, row{2.5, 5, 2, 0, 3}, row{1e-38, 2, 1, 3, 0}, row{-1.0, 4, 2, 0, 1}}) {
    SCOPED_TRACE(r.i);
    db::davar(h, r.c, r.i);
    ASSERT_EQ(da::idall[static_cast<std::size_t>(h)], r.terms);
    if (r.terms == 2) {
      EXPECT_EQ(da::cc[p], r.c);
      EXPECT_EQ(da::i_1[p], 0);
      EXPECT_EQ(da::i_2[p], 0);
    }
    const int q = p + r.terms - 1;
    EXPECT_EQ(da::cc[q], 1.0);
    EXPECT_EQ(da::i_1[q], r.ic1);
    EXPECT_EQ(da::i_2[q], r.ic2);
  }
  db::daclr(h);
  EXPECT_EQ(da::idall[static_cast<std::size_t>(h)], 2);
  EXPECT_EQ(da::cc[p], 0.0);
  EXPECT_EQ(da::cc[p + 1], 0.0);

  double e = -1.0;
  db::daeps(e);
  EXPECT_EQ(e, 1e-38);
  e = 1e-20;
  db::daeps(e);
  EXPECT_EQ(pc::eps, 1e-20);
  db::danot(1);
  EXPECT_EQ(da::nocut, 1);
  db::dadeb();
  EXPECT_FALSE(pc::stable_da);
}

TEST_F(DaStore, ErrorsReportClearTheFlagAndChangeNothing) {
  struct row {
    const char* what;
    std::string message;
  };
  db::daini(2, 6, 0);
  int a = 0;
  db::daall0(a);
  feed_zeros();
  const auto run = [](auto&& op) {
    pc::stable_da = true;
    testing::internal::CaptureStdout();
    op();
    const auto out = lines_of(testing::internal::GetCapturedStdout());
    EXPECT_FALSE(pc::stable_da);
    if (out.empty()) return std::string();
    // The message line is passed whole: 120 characters after the record's blank.
    std::string first = out[0];
    if (first.rfind(" ERROR IN SUBROUTINE DAINI", 0) != 0) {
      EXPECT_EQ(first.size(), 121u);
    }
    first.erase(first.find_last_not_of(' ') + 1);
    return first;
  };
  int one = 1;
  EXPECT_EQ(run([&] { db::dadal1(one); }), " ERROR IN ROUTINE DADAL, IDAL,NDA =        1        5");
  EXPECT_EQ(one, 1);
  int zero = 0;
  EXPECT_EQ(run([&] { db::dadal1(zero); }), " ERROR IN ROUTINE DADAL, IDAL,NDA =        0        5");
  std::vector<int> bad = {9};
  EXPECT_EQ(run([&] { db::dadal(bad, 1); }), " ERROR IN ROUTINE DADAL, IDAL(I),NDA =        9        5");
  EXPECT_EQ(bad[0], 9);
  EXPECT_EQ(da::nda_dab, 5);
  EXPECT_EQ(run([&] { db::davar(a, 0.0, 7); }), " ERROR IN DAVAR, I =        7 EXCEEDS INVA =        6");
  EXPECT_EQ(run([&] { db::danot(3); }), " ERROR, NOCUT =        3 EXCEEDS NOMAX =        2");
  EXPECT_EQ(da::nocut, 2);
  int f[5] = {-1, -1, -1, -1, -1};
  EXPECT_EQ(run([&] { db::dainf(0, f[0], f[1], f[2], f[3], f[4]); }),
            " ERROR IN DAINF, DA VECTOR         0  NOT FOUND");
  EXPECT_EQ(f[2], -1);
  int high = 0;
  EXPECT_EQ(run([&] { db::daall1(high, "TOOHIGH", 3, 6); }),
            " ERROR IN DAALL, VECTOR TOOHIGH    HAS NO, NV =    3    6 NOMAX, NVMAX =    2    6");
  EXPECT_EQ(high, 6);  // handed out all the same
  EXPECT_TRUE(da::allvec[6]);

  // A second release of a handle below the top would count a second hole.
  pc::stable_da = true;
  int b = 0;
  db::daall0(b);
  const int keep = high;
  db::dadal1(high);
  int again = keep;
  EXPECT_EQ(run([&] { db::dadal1(again); }), " ERROR IN ROUTINE DADAL, IDAL,NDA =        6        7");
  EXPECT_EQ(da::nhole, 1);

  // Out of the limits, or counts beyond 32 bits: refused before the store changes.
  for (const auto& [no, nv] : {std::pair{2, 101}, std::pair{201, 2}, std::pair{10, 10}, std::pair{-1, 3}}) {
    const std::string got = run([&, no = no, nv = nv] { db::daini(no, nv, 0); });
    EXPECT_EQ(got.rfind(" ERROR IN SUBROUTINE DAINI, NO, NV = ", 0), 0u) << got;
    EXPECT_EQ(da::nomax, 2);
    EXPECT_EQ(da::nda_dab, 7);
  }
  pc::stable_da = true;
}

// With the store sized once at fixed capacities, a set-up whose monomials do
// not fit them is refused instead of writing past the tables.
TEST_F(DaStore, FixedCapacitiesServeSmallEnginesAndRefuseLargeOnes) {
  da::reallocate = false;
  da::notallocated = true;
  db::daini(2, 3, 0);
  EXPECT_EQ(da::lea, 5000);
  EXPECT_EQ(da::lia, 50000);
  EXPECT_EQ(da::lda, 16000);
  EXPECT_EQ(da::lst, 800500);
  EXPECT_EQ(slice_of(da::ia2, 0, 2), (std::vector<int>{0, 6, 9}));
  db::daini(4, 10, 0);  // 1001 monomials, address range 3125: fits
  EXPECT_TRUE(pc::stable_da);
  EXPECT_EQ(da::nmmax, 1001);
  EXPECT_EQ(da::lst, 800500);
  feed_zeros();
  testing::internal::CaptureStdout();
  db::daini(6, 10, 0);  // 8008 monomials
  pc::stable_da = true;
  db::daini(8, 10, 0);  // address range 59049
  const auto out = lines_of(testing::internal::GetCapturedStdout());
  da::reallocate = true;
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0].rfind(" ERROR, NO =    6, NV =   10 TOO LARGE FOR LEA = 5000", 0), 0u) << out[0];
  EXPECT_EQ(out[2].rfind(" ERROR, NO =    8, NV =   10 TOO LARGE FOR LIA = ****", 0), 0u) << out[2];
  EXPECT_FALSE(pc::stable_da);
}

TEST_F(DaStore, ChangePackageRefusesOtherValues) {
  testing::internal::CaptureStdout();
  db::change_package(3);
  const auto out = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NE(out[0].find(" i = 1 or 2 "), std::string::npos);
  EXPECT_NE(out[1].find(" INPUT IGNORED "), std::string::npos);
  EXPECT_FALSE(pc::tobrean_kolp);
}

TEST_F(DaStore, AFreedStoreHoldsNoHandle) {
  db::daini(2, 2, 0);
  int h = 0;
  db::daall0(h);
  da::dealloc_all();
  da::dealloc_all();
  feed_zeros();
  int f[5] = {};
  testing::internal::CaptureStdout();
  db::dainf(h, f[0], f[1], f[2], f[3], f[4]);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(pc::stable_da);
  pc::stable_da = true;
  db::daini(2, 2, 0);
  h = 0;
  db::daall0(h);
  EXPECT_EQ(h, 5);
}

TEST_F(DaStore, MemoryIsCommittedAsVectorsAreMade) {
  db::daini(6, 8, 0);
  std::vector<int> user(100, 0);
  for (int& h : user) db::daall0(h);
  EXPECT_EQ(da::nst0, 108 * 3003);
  EXPECT_GE(da::cc.committed(), da::nst0);
  EXPECT_GE(da::i_1.committed(), da::nst0);
  EXPECT_LT(da::cc.committed(), da::lst / 10);
  // The last position of the last vector is addressable.
  da::cc[da::nst0] = 1.0;
  da::i_2[da::nst0] = 1;
  db::dadal(user, 100);
  EXPECT_EQ(da::nst0, 8 * 3003);
}

void exhaust_one_by_one() {
  feed_zeros();
  dup2(2, 1);
  da::lda_used = 0;
  db::daini(2, 2, 0);  // handles 1..12
  for (int i = 0; i < 9; ++i) {
    int h = 0;
    db::daall1(h, "x", 2, 2);
  }
}

void exhaust_by_array() {
  dup2(2, 1);
  da::lda_used = 0;
  db::daini(2, 2, 0);
  std::vector<int> x(9, 0);
  db::daall(x, 9, "x", 2, 2);
}

void watched_call_while_unstable() {
  dup2(2, 1);
  db::daini(2, 2, 0);
  int h = 0;
  db::daall0(h);
  pc::stable_da = false;
  pc::watch_user = true;
  db::daclr(h);
}

TEST_F(DaStoreDeath, RunningOutOfHandlesStops) {
  EXPECT_EXIT(exhaust_one_by_one(), failed,
              "ERROR IN DAALL, MAX NUMBER OF DA VECTORS EXHAUSTED.*ind>lda +12 +13.*"
              "ERROR IN DAALLNO1, MAX NUMBER OF DA VECTORS EXHAUSTED: LDA = +12");
  EXPECT_EXIT(exhaust_by_array(), failed, "ERROR IN DAALL, MAX NUMBER OF DA VECTORS EXHAUSTED.*STOP 111");
}

TEST_F(DaStoreDeath, WatchedCallsWhileUnstableStop) {
  EXPECT_EXIT(watched_call_while_unstable(), failed, "big problem in dabnew");
}
