// Ramping tables and cavity acceleration files: records, the two readers, the
// chain of cavities read, the spacing test and the refusal of bad files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/build_paths.hpp"
#include "tests/vok/integrators/cavity_fibre_fixture.hpp"
#include "vok/integrators/s_def_kind_ramp.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

using namespace vok::s_def_kind;
using cavity_fibre_test::cavity_fibre;
using cavity_fibre_test::value;

std::string data(const std::string& name) {
  std::string path = std::string(test_support::test_data_dir) + "/vok/tables/";
  return path += name;
}

// A magnet of nmul orders in its fibre with its twin.
struct magnet_fibre : cavity_fibre {
  explicit magnet_fibre(int nmul, int kind = 2) : cavity_fibre(1, 1, 0, 0, 0, kind) { el.p->nmul = nmul; }
};

TEST(RampingTable, CopyReplacesHeldTableAndResetsFactor) {
  vok::ramping a;
  alloc_ramping(a, 7.5, 2, 3, "a.dat  ");
  for (int i = 0; i <= 2; ++i) {
    a.rows[i].time = i;
    a.rows[i].an(3) = 10 + i;
    a.rows[i].bn(1) = -i;
    a.rows[i].tc = 0.5 * i;
    a.rows[i].value = 3;
  }
  a.r = 4;
  vok::ramping b;
  alloc_ramping(b, 1, 5, 6, "old.dat");
  copy_ramping(a, b);
  EXPECT_EQ(*b.n, 2);
  EXPECT_EQ(*b.t_max, 7.5);
  EXPECT_EQ(*b.r, 1.0);
  EXPECT_EQ(*b.file, "a.dat");
  ASSERT_EQ(b.rows.size(), 3u);
  for (int i = 0; i <= 2; ++i) {
    EXPECT_EQ(b.rows[i].an.size(), 3);
    EXPECT_EQ(b.rows[i].an(3), 10 + i);
    EXPECT_EQ(b.rows[i].bn(1), -i);
    EXPECT_EQ(b.rows[i].tc, 0.5 * i);
    EXPECT_EQ(b.rows[i].value, 3);
  }
  zeror_ramp(b, -1);
  EXPECT_FALSE(b.n);
  EXPECT_TRUE(b.rows.empty());
}

TEST(RampingTable, LongFileNameStops) {
  vok::ramping r;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        alloc_ramping(r, 0, 1, 1, std::string(256, 'f'));
      },
      testing::ExitedWithCode(EXIT_FAILURE), "Name of file too long \\(>255\\)(.|\\n)*1945");
}

// Rows of the three fixtures: time, then (bn, an) of order 3, then of order 1.
constexpr double rows[4][4] = {{0.5, -0.5, 1.0, 2.0}, {0.6, -0.6, 1.1, 2.1}, {0.7, -0.7, 1.2, 2.2},
                               {0.8, -0.8, 1.3, 2.3}};

TEST(RampingFile, HeaderGivesRepeatsAndTimeOffsets) {
  struct header_case {
    const char* file;
    double t_max;
    bool tc;
  };
  for (const header_case c : {header_case{"ramp_plain.txt", 3e-3, false}, header_case{"ramp_repeat.txt", 9e-3, false},
                              header_case{"ramp_tc.txt", 9e-3, true}}) {
    SCOPED_TRACE(c.file);
    magnet_fibre m(4);
    reading_file(m.el, data(c.file));
    ASSERT_TRUE(m.el.ramp);
    const vok::ramping& r = *m.el.ramp;
    EXPECT_EQ(*r.n, 4);
    EXPECT_EQ(*r.r, 1.0);
    EXPECT_DOUBLE_EQ(*r.t_max, c.t_max);
    EXPECT_EQ(*r.file, data(c.file));
    ASSERT_EQ(r.rows.size(), 5u);
    for (int i = 0; i <= 4; ++i) {
      const vok::table& row = r.rows[i];
      ASSERT_EQ(row.an.size(), 4);
      ASSERT_EQ(row.bn.size(), 4);
      EXPECT_EQ(row.value, 0.0);
      EXPECT_EQ(row.an(2), 0.0);
      EXPECT_EQ(row.bn(4), 0.0);
      if (i == 0) {
        for (int o = 1; o <= 4; ++o) EXPECT_EQ(row.an(o) + row.bn(o) + row.time + row.tc, 0.0);
        continue;
      }
      EXPECT_DOUBLE_EQ(row.time, (i - 1) * 1e-3);
      EXPECT_EQ(row.bn(3), rows[i - 1][0]);
      EXPECT_EQ(row.an(3), rows[i - 1][1]);
      EXPECT_EQ(row.bn(1), rows[i - 1][2]);
      EXPECT_EQ(row.an(1), rows[i - 1][3]);
      EXPECT_EQ(row.tc, c.tc ? 9.0 + i : 0.0);
    }
    ASSERT_TRUE(m.elp.ramp);
    const vok::ramping& t = *m.elp.ramp;
    EXPECT_EQ(*t.n, 4);
    EXPECT_EQ(*t.t_max, *r.t_max);
    EXPECT_EQ(*t.r, 1.0);
    for (int i = 0; i <= 4; ++i) {
      EXPECT_EQ(t.rows[i].time, r.rows[i].time);
      EXPECT_EQ(t.rows[i].an.v, r.rows[i].an.v);
      EXPECT_EQ(t.rows[i].bn.v, r.rows[i].bn.v);
      EXPECT_EQ(t.rows[i].tc, r.rows[i].tc);
    }
  }
}

TEST(RampingFile, SecondReadReplacesTables) {
  magnet_fibre m(4);
  reading_file(m.el, data("ramp_plain.txt"));
  reading_file(m.el, data("ramp_symmetric.txt"));
  EXPECT_EQ(*m.el.ramp->n, 3);
  EXPECT_EQ(*m.elp.ramp->n, 3);
  EXPECT_EQ(m.elp.ramp->rows[1].an.size(), 4);
  // times -1, 1, 3: the first two add up to 0, so the steps are compared by themselves
  EXPECT_EQ(*m.el.ramp->t_max, 3.0);
}

TEST(RampingFile, SeptumRowsHoldTwoOrders) {
  magnet_fibre m(6, 45);
  reading_file(m.el, data("ramp_symmetric.txt"));
  EXPECT_EQ(m.el.ramp->rows[1].an.size(), 2);
  EXPECT_EQ(m.el.ramp->rows[2].bn(1), 1.0);
}

TEST(RampingFile, UnevenTimesStopWithBothLines) {
  magnet_fibre m(1);
  const std::string f = data("ramp_uneven.txt");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        reading_file(m.el, f);
      },
      testing::ExitedWithCode(EXIT_FAILURE),
      " Time table for ramping is not made equidistant times \n please fix file : " + f);
}

TEST(RampingFile, BadFilesStopNamingFileAndLine) {
  struct bad_case {
    const char* file;
    int kind;
    const char* says;
  };
  for (const bad_case c : {bad_case{"ramp_bad_number.txt", 2, "record 4"}, bad_case{"ramp_short.txt", 2, "end of input"},
                           bad_case{"ramp_no_rows.txt", 2, "line 1: the number of rows"},
                           bad_case{"ramp_no_columns.txt", 2, "line 1: the number of columns"},
                           bad_case{"ramp_order_zero.txt", 2, "line 2: the order 0"},
                           bad_case{"ramp_order_three.txt", 45, "line 2: the order 3"},
                           bad_case{"no_such_file.txt", 2, "cannot open"}}) {
    SCOPED_TRACE(c.file);
    magnet_fibre m(1, c.kind);
    const std::string f = data(c.file);
    EXPECT_EXIT(
        {
          dup2(2, 1);
          reading_file(m.el, f);
        },
        testing::ExitedWithCode(EXIT_FAILURE), std::string(c.file) + "(.|\\n)*" + c.says);
  }
}

struct chain_reset : testing::Test {
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    vok::s_status::acc = nullptr;
    vok::s_status::accfirst = nullptr;
    vok::s_status::paccfirst = nullptr;
    vok::s_status::paccthen = nullptr;
  }
};

using AccelerationFile = chain_reset;

TEST_F(AccelerationFile, HarmonicsTwoAndFiveSetTheCavity) {
  cavity_fibre c(4);
  lecture_fichier(c.el, data("acc_two_five.txt"));
  const vok::CAV4& k = *c.el.c4;
  const vok::CAV4P& kp = *c.elp.c4;
  ASSERT_TRUE(k.acc);
  const vok::acceleration& a = *k.acc;
  EXPECT_EQ(*a.n, 3);
  EXPECT_EQ(*a.nst, 4);
  EXPECT_EQ(*a.pos, 1);
  EXPECT_EQ(*a.r, 2.5);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_DOUBLE_EQ(a.rows(i).time, (i - 1) * 1e-6);
    EXPECT_EQ(a.rows(i).value, 7.0);
    ASSERT_EQ(a.rows(i).f.size(), 5);
    for (int h : {1, 3, 4}) EXPECT_EQ(a.rows(i).f(h) + a.rows(i).ph(h), 0.0);
  }
  EXPECT_EQ(a.rows(2).f(5), 0.31);
  EXPECT_EQ(a.rows(3).ph(5), 0.42);
  EXPECT_EQ(*k.nf, 5);
  EXPECT_EQ(*kp.nf, 5);
  const double f1[] = {0, 0.1, 0, 0, 0.3}, ph1[] = {0, 0.2, 0, 0, 0.4};
  for (int h = 1; h <= 5; ++h) {
    EXPECT_EQ(k.f(h), f1[h - 1]);
    EXPECT_EQ(k.ph(h), ph1[h - 1]);
    EXPECT_EQ(value(kp.f(h)), f1[h - 1]);
    EXPECT_EQ(value(kp.ph(h)), ph1[h - 1]);
  }
  EXPECT_EQ(*c.el.volt, 1.0);
  EXPECT_EQ(*c.el.phas, 0.0);
  EXPECT_EQ(value(*c.elp.volt), 1.0);
  EXPECT_EQ(value(*c.elp.phas), 0.0);
  for (const auto* o : {&k.phase0, &k.t, &kp.phase0, &kp.t}) EXPECT_EQ(**o, 0.0);
  EXPECT_EQ(*k.cavity_totalpath, 0);
  EXPECT_EQ(*kp.cavity_totalpath, 0);
  ASSERT_TRUE(kp.acc);
  EXPECT_EQ(*kp.acc->pos, 1);
  EXPECT_EQ(*kp.acc->nst, 4);
  EXPECT_EQ(kp.acc->rows(3).f(2), 0.12);
}

TEST_F(AccelerationFile, TwoCavitiesChainAndWrongCavpathIsReported) {
  cavity_fibre first(2), second(3);
  lecture_fichier(first.el, data("acc_two_five.txt"));
  testing::internal::CaptureStdout();
  lecture_fichier(second.el, data("acc_one.txt"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("cavpath is wrong "), std::string::npos) << out;
  EXPECT_EQ(*second.el.c4->cavity_totalpath, 1);
  EXPECT_EQ(*second.elp.c4->cavity_totalpath, 1);
  EXPECT_EQ(second.el.c4->f(1), 0.5);
  EXPECT_EQ(second.el.c4->ph(1), 0.25);

  const vok::acceleration& a = *first.el.c4->acc;
  const vok::acceleration& b = *second.el.c4->acc;
  EXPECT_EQ(*a.pos, 1);
  EXPECT_EQ(*b.pos, 2);
  EXPECT_EQ(a.previous, nullptr);
  EXPECT_EQ(a.next, &second.f);
  EXPECT_EQ(b.previous, &first.f);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(vok::s_status::accfirst, &a);
  EXPECT_EQ(vok::s_status::acc, &b);
  EXPECT_EQ(vok::s_status::paccfirst, &first.f);
  EXPECT_EQ(vok::s_status::paccthen, &second.f);
  EXPECT_EQ(second.elp.c4->acc->previous, &first.f);
  EXPECT_EQ(first.elp.c4->acc->next, nullptr);
}

TEST_F(AccelerationFile, RereadOfFirstCavityMovesChainStart) {
  cavity_fibre c(2);
  lecture_fichier(c.el, data("acc_one.txt"));
  lecture_fichier(c.el, data("acc_two_five.txt"));
  EXPECT_EQ(vok::s_status::accfirst, c.el.c4->acc.get());
  EXPECT_EQ(vok::s_status::acc, c.el.c4->acc.get());
  EXPECT_EQ(*c.el.c4->acc->pos, 2);
  EXPECT_EQ(*c.el.c4->nf, 5);
}

TEST_F(AccelerationFile, BadFilesStop) {
  struct bad_case {
    const char* file;
    int kind;
    const char* says;
  };
  for (const bad_case b :
       {bad_case{"acc_uneven.txt", 34,
                 " Time table for cavity is not made equidistant times \n please fix file : .*acc_uneven.txt"},
        bad_case{"acc_no_rows.txt", 34, "acc_no_rows.txt, line 1: the number of rows"},
        bad_case{"acc_harmonic_zero.txt", 34, "acc_harmonic_zero.txt, line 2: the harmonic 0"},
        bad_case{"ramp_bad_number.txt", 34, "ramp_bad_number.txt"},
        bad_case{"acc_one.txt", 2, " error not a standard cavity (.|\\n)*STOP 1946"}}) {
    SCOPED_TRACE(b.file);
    cavity_fibre c(2, 0.5, 2, 3e8, 0.3, b.kind);
    const std::string f = data(b.file);
    EXPECT_EXIT(
        {
          dup2(2, 1);
          lecture_fichier(c.el, f);
        },
        testing::ExitedWithCode(EXIT_FAILURE), b.says);
  }
}

}  // namespace
