#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"

namespace cda = vok::c_da_arrays;
namespace cdb = vok::c_dabnew;
namespace pc = vok::precision_constants;
using da_test::feed_zeros;
using da_test::lines_of;
using da_test::ux;

namespace {

// The complex engine's switches saved and restored around every test, with
// the engine made usable as its caller makes it before the set-up.
class CDaStore : public da_test::Store {
protected:
  void SetUp() override {
    da_test::Store::SetUp();
    saved_ = {cdb::c_stable_da, cdb::c_watch_user, cda::c_reallocate};
    saved_lda_used_ = cda::c_lda_used;
    cdb::c_stable_da = true;
    cdb::c_watch_user = true;
  }
  void TearDown() override {
    cdb::c_stable_da = saved_[0];
    cdb::c_watch_user = saved_[1];
    cda::c_reallocate = saved_[2];
    cda::c_lda_used = saved_lda_used_;
    da_test::Store::TearDown();
  }
  // Set-up with its notices kept out of the test output.
  static void init(int no, int nv) {
    testing::internal::CaptureStdout();
    cdb::c_daini(no, nv, 0);
    testing::internal::GetCapturedStdout();
  }
  static std::vector<int> exponents(int i) {
    std::vector<int> jj(100, -1);
    cdb::dancd(cda::c_ie1[ux(i)], cda::c_ie2[ux(i)], jj);
    return std::vector<int>(jj.begin(), jj.begin() + cda::c_nvmax);
  }
  static std::string name_of(int h) { return std::string(cda::c_daname[ux(h)].data(), 10); }

private:
  std::array<bool, 3> saved_{};
  int saved_lda_used_ = 0;
};

}  // namespace

TEST_F(CDaStore, CapacitiesFollowOrderAndVariableCount) {
  struct row {
    int no, nv, lea, lia, lda, lst;
  };
  for (const row r : {row{2, 2, 6, 3, 15012, 90072}, row{0, 5, 1, 1, 15010, 15010}, row{4, 0, 1, 1, 15014, 15014}}) {
    SCOPED_TRACE(testing::Message() << "no=" << r.no << " nv=" << r.nv);
    cda::danum0_c(r.no, r.nv);
    EXPECT_EQ(cda::c_lea, r.lea);
    EXPECT_EQ(cda::c_lia, r.lia);
    EXPECT_EQ(cda::c_lda, r.lda);
    EXPECT_EQ(cda::c_lst, r.lst);
  }
  int n = 0;
  cda::danum_c(6, 8, n);
  EXPECT_EQ(n, 3003);
}

TEST_F(CDaStore, SizeReportNamesTheComplexStore) {
  pc::printdainfo = true;
  testing::internal::CaptureStdout();
  cdb::c_daini(2, 2, 0);
  const auto out = lines_of(testing::internal::GetCapturedStdout());
  std::ifstream in("too_big_da.txt");
  std::vector<std::string> file;
  for (std::string l; std::getline(in, l);) file.push_back(l);
  ASSERT_EQ(file.size(), 9u);
  ASSERT_GE(out.size(), 9u);
  const std::string labels[9] = {"no,nv  = ", "c_lea = ", "c_ldamin (with nd2=6)  = ", "c_lia  = ", "c_lda  = ",
                                 "c_lst  = ", "c_ndamaxi    = ", "size in Mbytes = ", "c_total_da_size Allowed = "};
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(out[i], file[i]);
    EXPECT_EQ(file[i].rfind(" " + labels[i], 0), 0u) << file[i];
  }
  // (16 lst + 4 (2 (lia+1) + 5 lda + 3 lea) + 10.125 lda) / 2^20
  const double mb = (16.0 * 90072 + 4.0 * (2 * 4 + 5 * 15012 + 3 * 6) + 10.125 * 15012) / 1048576.0;
  EXPECT_NE(file[7].find(record_io::list_directed_line({mb}).substr(1)), std::string::npos) << file[7];
}

TEST_F(CDaStore, MonomialsAreNumberedAsTheTablesSay) {
  init(2, 2);
  ASSERT_TRUE(cdb::c_stable_da);
  const std::vector<std::vector<int>> nv2 = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {0, 2}};
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(exponents(i), nv2[ux(i - 1)]) << i;
  EXPECT_EQ(std::vector<int>(cda::c_ia1.begin(), cda::c_ia1.begin() + 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(std::vector<int>(cda::c_ia2.begin(), cda::c_ia2.begin() + 3), (std::vector<int>{0, 3, 5}));

  init(2, 3);
  const std::vector<std::vector<int>> nv3 = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {1, 1, 0},
                                             {0, 2, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}};
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(exponents(i), nv3[ux(i - 1)]) << i;
  EXPECT_EQ(std::vector<int>(cda::c_ia1.begin(), cda::c_ia1.begin() + 7), (std::vector<int>{1, 2, 4, 3, 5, 0, 6}));
  EXPECT_EQ(std::vector<int>(cda::c_ia2.begin(), cda::c_ia2.begin() + 3), (std::vector<int>{0, 6, 9}));

  init(1, 5);
  for (int i = 1; i <= 6; ++i) {
    std::vector<int> e(5, 0);
    if (i > 1) e[ux(i - 2)] = 1;
    EXPECT_EQ(exponents(i), e) << i;
  }

  init(4, 1);
  EXPECT_EQ(cda::c_ia2[0], 0);
  for (int e = 0; e <= 4; ++e) EXPECT_EQ(cda::c_ia1[ux(e)], e + 1);
  EXPECT_TRUE(cdb::c_stable_da);
}

// The complex tables are the real engine's tables: one numbering for both.
TEST_F(CDaStore, TablesEqualTheRealEngines) {
  namespace da = vok::da_arrays;
  for (const auto& [no, nv] : {std::pair{6, 6}, std::pair{3, 7}, std::pair{5, 4}, std::pair{2, 1}}) {
    SCOPED_TRACE(testing::Message() << "no=" << no << " nv=" << nv);
    init(no, nv);
    vok::dabnew::daini(no, nv, 0);
    ASSERT_EQ(cda::c_nmmax, da::nmmax);
    const auto n = ux(cda::c_nmmax) + 1;
    EXPECT_TRUE(std::equal(cda::c_ie1.begin(), cda::c_ie1.begin() + static_cast<long>(n), da::ie1.begin()));
    EXPECT_TRUE(std::equal(cda::c_ie2.begin(), cda::c_ie2.begin() + static_cast<long>(n), da::ie2.begin()));
    EXPECT_TRUE(std::equal(cda::c_ieo.begin(), cda::c_ieo.begin() + static_cast<long>(n), da::ieo.begin()));
    EXPECT_EQ(cda::c_ia1, da::ia1);
    EXPECT_EQ(cda::c_ia2, da::ia2);
  }
}

TEST_F(CDaStore, SetUpLeavesOnlyTheInternalVectors) {
  pc::c_last_tpsa = 0;
  init(2, 2);
  EXPECT_EQ(pc::c_last_tpsa, 1);
  EXPECT_EQ(cda::c_nda_dab, 4);
  for (int h = 1; h <= 4; ++h) EXPECT_TRUE(cda::c_allvec[ux(h)]) << h;
  EXPECT_EQ(cda::c_idall[1], cda::c_nmmax);
  EXPECT_EQ(cda::c_nocut, 2);
  int n = 0;
  cdb::c_count_da(n);
  EXPECT_EQ(n, 4);

  int x = 0;
  cdb::c_etall1(x);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(cda::c_idapo[5], 4 * 6 + 1);
  EXPECT_EQ(cda::c_idalm[5], 6);
  EXPECT_EQ(cda::c_idall[5], 0);
  EXPECT_EQ(name_of(5), "         1");
}

TEST_F(CDaStore, UnusableEngineOrNoVariablesLeavesTheStore) {
  init(2, 2);
  const int nda = cda::c_nda_dab;
  pc::c_last_tpsa = 0;
  init(5, 0);
  EXPECT_EQ(pc::c_last_tpsa, 1);
  EXPECT_EQ(cda::c_nomax, 2);
  EXPECT_EQ(cda::c_nda_dab, nda);

  cdb::c_stable_da = false;
  pc::c_last_tpsa = 0;
  testing::internal::CaptureStdout();
  cdb::c_daini(3, 3, 0);
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("big problem in dabnew"), std::string::npos);
  EXPECT_EQ(pc::c_last_tpsa, 0);
  EXPECT_EQ(cda::c_nomax, 2);
}

TEST_F(CDaStore, LimitsAreRefusedBeforeTheStoreChanges) {
  init(2, 2);
  const int lst = cda::c_lst;
  feed_zeros();
  for (const auto& [no, nv] : {std::pair{2, 101}, std::pair{201, 1}}) {
    cdb::c_stable_da = true;
    testing::internal::CaptureStdout();
    cdb::c_daini(no, nv, 0);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR IN SUBROUTINE c_daini, NO, NV = "), std::string::npos);
    EXPECT_NE(out.find("big problem in complex dadeb"), std::string::npos);
    EXPECT_FALSE(cdb::c_stable_da);
    EXPECT_EQ(cda::c_lst, lst);
    EXPECT_EQ(cda::c_nomax, 2);
  }
}

TEST_F(CDaStore, HolesAreReissuedHighestFirstWithTheirStorage) {
  init(2, 2);
  int a = 0, b = 0, c = 0;
  cdb::c_etall1(a);
  cdb::c_etall1(b);
  cdb::c_etall1(c);
  ASSERT_EQ((std::array{a, b, c}), (std::array{5, 6, 7}));
  const int po6 = cda::c_idapo[6];
  const int po7 = cda::c_idapo[7];
  cdb::c_dadal1(b);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(cda::c_nhole, 1);
  int d = 0;
  cdb::c_etall1(d);
  EXPECT_EQ(d, 6);
  EXPECT_EQ(cda::c_idapo[6], po6);
  EXPECT_EQ(cda::c_nhole, 0);

  cdb::c_dadal1(d);
  cdb::c_dadal1(c);
  EXPECT_EQ(cda::c_nda_dab, 6);
  EXPECT_EQ(cda::c_nhole, 1);
  EXPECT_EQ(cda::c_nst0, po7 - 1);
  int e = 0, f = 0;
  cdb::c_etall1(e);
  cdb::c_etall1(f);
  EXPECT_EQ(e, 6);
  EXPECT_EQ(f, 7);
  EXPECT_EQ(cda::c_idapo[7], po7);

  // c_daall0 keeps a handle in use; c_etall1 always issues a new one.
  int g = e;
  cdb::c_daall0(g);
  EXPECT_EQ(g, e);
  cdb::c_etall1(g);
  EXPECT_EQ(g, 8);

  // Arrays: released last to first, named with their index.
  std::array<int, 3> xs{};
  cdb::daall(xs, 3, "ARRAY     ", 2, 2);
  EXPECT_EQ(xs, (std::array{9, 10, 11}));
  EXPECT_EQ(name_of(9), "ARRAY    1");
  EXPECT_EQ(name_of(11), "ARRAY    3");
  std::array<int, 1> one{};
  cdb::daall(one, 1, "SINGLE_ONE", 2, 2);
  EXPECT_EQ(name_of(one[0]), "SINGLE_ONE");
  cdb::dadal(one, 1);
  cdb::dadal(xs, 3);
  EXPECT_EQ(xs, (std::array{0, 0, 0}));
  EXPECT_EQ(cda::c_nda_dab, 8);
  EXPECT_TRUE(cdb::c_stable_da);
}

TEST_F(CDaStore, FirstOrderVectorsAreDenseAndCleared) {
  init(1, 4);
  int x = 0;
  cdb::c_etall1(x);
  EXPECT_EQ(cda::c_idall[ux(x)], 5);
  for (int k = 0; k < 5; ++k) cda::c_cc[cda::c_idapo[ux(x)] + k] = {1.0, 2.0};
  cdb::c_dadal1(x);
  cdb::c_etall1(x);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(cda::c_cc[cda::c_idapo[ux(x)] + k], std::complex<double>{}) << k;
}

TEST_F(CDaStore, BadReleasesAreRefusedOnStandardOutput) {
  init(2, 2);
  int y = 0;
  cdb::c_etall1(y);
  int y2 = 0;
  cdb::c_etall1(y2);
  int dup = y;
  cdb::c_dadal1(y);
  for (int bad : {1, 0, dup}) {
    cdb::c_stable_da = true;
    const int nda = cda::c_nda_dab, nhole = cda::c_nhole, nst0 = cda::c_nst0;
    int h = bad;
    testing::internal::CaptureStdout();
    cdb::c_dadal1(h);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR IN ROUTINE DADAL, IDAL,NDA = "), std::string::npos) << bad;
    EXPECT_FALSE(cdb::c_stable_da);
    EXPECT_EQ(cda::c_nda_dab, nda);
    EXPECT_EQ(cda::c_nhole, nhole);
    EXPECT_EQ(cda::c_nst0, nst0);
    EXPECT_EQ(h, bad);
  }
}

TEST_F(CDaStore, CodesAndTheirInverses) {
  init(2, 3);
  int ic1 = -1, ic2 = -1;
  cdb::dadcd(std::vector<int>{1, 1, 0}, ic1, ic2);
  EXPECT_EQ(ic1, 4);
  EXPECT_EQ(ic2, 0);
  cdb::dadcd(std::vector<int>{0, 0, 2}, ic1, ic2);
  EXPECT_EQ(ic1, 0);
  EXPECT_EQ(ic2, 2);
  std::vector<int> jj(100, 7);
  cdb::dancd(4, 0, jj);
  EXPECT_EQ(jj[0], 1);
  EXPECT_EQ(jj[1], 1);
  for (std::size_t v = 2; v < jj.size(); ++v) EXPECT_EQ(jj[v], 0) << v;

  cdb::hash(3, 4, std::vector<int>{1, 2, 3, 0}, ic1, ic2);
  EXPECT_EQ(ic1, 9);
  EXPECT_EQ(ic2, 3);
  std::vector<int> back(6, 7);
  cdb::dehash(3, 4, 9, 3, back);
  EXPECT_EQ(back, (std::vector<int>{1, 2, 3, 0, 7, 7}));

  int ino = -1, inv = -1, ipo = -1, ilm = -1, ill = -1;
  cdb::dainf(1, ino, inv, ipo, ilm, ill);
  EXPECT_EQ((std::array{ino, inv, ipo, ilm, ill}), (std::array{2, 3, 1, 10, 10}));
  feed_zeros();
  testing::internal::CaptureStdout();
  cdb::dainf(0, ino, inv, ipo, ilm, ill);
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR IN DAINF, DA VECTOR "), std::string::npos);
  EXPECT_FALSE(cdb::c_stable_da);
  EXPECT_EQ(ill, 10);
}

TEST_F(CDaStore, PackingKeepsTermsOfModulusAtLeastEps) {
  init(2, 2);
  int x = 0;
  cdb::c_etall1(x);
  for (int i = 1; i <= cda::c_nmmax; ++i) cda::c_cc[i] = {};
  cda::c_cc[1] = {0.0, 2.0};
  cda::c_cc[3] = {-1.5, 0.5};
  cda::c_cc[5] = {1e-39, 0.0};
  cdb::dapac(x);
  const int p = cda::c_idapo[ux(x)];
  ASSERT_EQ(cda::c_idall[ux(x)], 2);
  EXPECT_EQ(cda::c_cc[p], (std::complex<double>{0.0, 2.0}));
  EXPECT_EQ(cda::c_cc[p + 1], (std::complex<double>{-1.5, 0.5}));
  EXPECT_EQ(cda::c_i_1[p + 1], 2);  // x1^2
  EXPECT_EQ(cda::c_i_2[p + 1], 0);
}

TEST_F(CDaStore, FixedSizesWhenNotReallocating) {
  init(2, 2);
  cda::dealloc_all_c();
  cda::c_reallocate = false;
  cda::c_notallocated = true;
  cda::alloc_all_c(3, 3);
  EXPECT_EQ(cda::c_lst, 800500);
  EXPECT_EQ(cda::c_lda, 16000);
  cda::alloc_all_c(6, 6);
  EXPECT_EQ(cda::c_lst, 800500);
  EXPECT_EQ(cda::c_lea, 5000);
  cda::c_reallocate = true;
  init(2, 2);
  EXPECT_EQ(cda::c_lst, 90072);
}
