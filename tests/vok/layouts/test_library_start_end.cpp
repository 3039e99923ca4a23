// Library start and end: the universes, the work layout, the spin index
// tables, what the end frees and writes; the character-code conversion and
// the graphics notice.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_coef.hpp"

namespace {

namespace mv = vok::madx_vok_module;
namespace ss = vok::s_status;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Runs f in `dir` as working directory and returns what it printed.
template <class F>
std::string printed_in(const std::filesystem::path& dir, F f) {
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  testing::internal::CaptureStdout();
  f();
  std::string out = testing::internal::GetCapturedStdout();
  std::filesystem::current_path(here);
  return out;
}

// Every test ends with the library stopped, whatever it did.
class LibraryStartEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    testing::internal::CaptureStdout();
    mv::vok_end();
    testing::internal::GetCapturedStdout();
  }
};

void expect_empty_universe(const vok::mad_universe* u) {
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->n, 0);
  EXPECT_EQ(u->fibre_count, 0);
  EXPECT_EQ(u->start, nullptr);
  EXPECT_EQ(u->end, nullptr);
}

TEST_F(LibraryStartEnd, StartWithoutLayoutsMakesEmptyContainersAndSpinTables) {
  mv::vok_ini_no_append();
  expect_empty_universe(mv::m_u);
  expect_empty_universe(mv::m_t);
  EXPECT_NE(mv::m_u, mv::m_t);
  ASSERT_NE(mv::kespl, nullptr);
  EXPECT_EQ(mv::kespl->name, "KESP REUSED FIBRE LAYOUT");
  EXPECT_EQ(mv::kespl->n, 0);
  EXPECT_EQ(mv::kespl->parent_universe, nullptr);
  EXPECT_EQ(vok::s_fitting::m_u, mv::m_u);
  EXPECT_EQ(vok::s_fitting::m_t, mv::m_t);

  EXPECT_EQ(ss::ind_spin[2][3], 12);
  EXPECT_EQ(ss::ind_spin[1][1], 7);
  EXPECT_EQ(ss::ind_spin[3][3], 15);
  EXPECT_EQ(ss::k1_spin[6], 2);
  EXPECT_EQ(ss::k2_spin[6], 3);
  // The two small tables invert the big one: entry k of the flattened spin
  // matrix is quantity 6 + k.
  for (int k = 1; k <= 9; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ss::ind_spin[ux(ss::k1_spin[ux(k)])][ux(ss::k2_spin[ux(k)])], 6 + k);
  }
}

TEST_F(LibraryStartEnd, StartWithLayoutsGivesEachUniverseOneEmptyLayout) {
  mv::vok_ini();
  for (vok::mad_universe* u : {mv::m_u, mv::m_t}) {
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->n, 1);
    ASSERT_NE(u->start, nullptr);
    EXPECT_EQ(u->start, u->end);
    EXPECT_EQ(u->start->n, 0);
    EXPECT_EQ(u->start->parent_universe, u);
  }
  EXPECT_EQ(mv::kespl->name, "KESP REUSED FIBRE LAYOUT");
}

TEST_F(LibraryStartEnd, EndWithoutArgumentsFreesEverythingAndWritesNoFile) {
  mv::vok_ini();
  vok::s_fibre_bundle::append_empty_layout(*mv::m_u);
  ss::firsttime_coef = false;
  const std::filesystem::path dir = test_support::test_temp_dir();
  const std::string out = printed_in(dir, [] { mv::vok_end(); });
  EXPECT_EQ(out.find("printing"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  EXPECT_EQ(mv::m_u, nullptr);
  EXPECT_EQ(mv::m_t, nullptr);
  EXPECT_EQ(mv::kespl, nullptr);
  EXPECT_EQ(vok::s_fitting::m_u, nullptr);
  EXPECT_EQ(vok::s_fitting::m_t, nullptr);
  EXPECT_EQ(vok::precision_constants::last_tpsa, 0);
  EXPECT_TRUE(ss::firsttime_coef);
  for (const ss::bend_coef* s : {&ss::S_E, &ss::S_B_from_V}) {
    EXPECT_EQ(s->storage_state, -100);
    EXPECT_FALSE(s->nmul.has_value());
  }
  // A second end finds nothing to do.
  const std::string again = printed_in(dir, [] { mv::vok_end(std::nullopt, true); });
  EXPECT_EQ(again, "");
}

TEST_F(LibraryStartEnd, RepeatedStartKeepsTheOldContainersUntilTheEnd) {
  mv::vok_ini();
  vok::mad_universe* const first_u = mv::m_u;
  vok::layout* const first_layout = first_u->start;
  mv::vok_ini_no_append();
  EXPECT_NE(mv::m_u, first_u);
  // Whoever still points into the first set finds it intact.
  EXPECT_EQ(first_u->n, 1);
  EXPECT_EQ(first_layout->parent_universe, first_u);
  EXPECT_EQ(first_layout->name, "No name assigned");
  expect_empty_universe(mv::m_u);
  // The end frees both sets (checked by the leak checker).
}

TEST_F(LibraryStartEnd, GraphicsAskForAMinimumPerCountAboveOne) {
  mv::vok_ini_no_append();
  const std::string out = printed_in(test_support::test_temp_dir(), [] { mv::vok_end(3); });
  std::size_t minis = 0;
  for (std::size_t at = out.find("MINI"); at != std::string::npos; at = out.find("MINI", at + 1)) ++minis;
  EXPECT_EQ(minis, 2u) << out;
  EXPECT_EQ(mv::m_u, nullptr);
}

TEST_F(LibraryStartEnd, FlatFilesPerLayoutWhenTheSecondUniverseIsEmpty) {
  mv::vok_ini_no_append();
  vok::s_fibre_bundle::append_empty_layout(*mv::m_u);
  vok::s_fibre_bundle::append_empty_layout(*mv::m_u);
  const std::filesystem::path dir = test_support::test_temp_dir();
  const std::string out = printed_in(dir, [] { mv::vok_end(std::nullopt, true); });
  EXPECT_NE(out.find("printing flat file FLAT1.TXT"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(dir / "FLAT1.TXT"));
  EXPECT_TRUE(std::filesystem::exists(dir / "FLAT2.TXT"));
  EXPECT_FALSE(std::filesystem::exists(dir / "FLAT3.TXT"));
}

TEST_F(LibraryStartEnd, BothUniversesToTheDefaultFilesUnlessBothNamesAreGiven) {
  mv::vok_ini();
  const std::filesystem::path dir = test_support::test_temp_dir();
  printed_in(dir, [] { mv::vok_end(std::nullopt, true, "only_one.txt"); });
  EXPECT_TRUE(std::filesystem::exists(dir / "m_u.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "m_t.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "only_one.txt"));
}

TEST(CharConv, CodesToText) {
  struct row {
    std::vector<int> codes;
    std::string want;
  };
  std::vector<int> long_run(61, 'A');
  long_run[0] = 60;
  const row rows[] = {
      {{3, 65, 92, 200}, "A"},
      {{5, 72, 32, 105, 127, 33}, "H i !"},
      {{3, 1, 126, 0}, " ~"},
      // At most the 48 characters of the text, never past the codes given.
      {long_run, std::string(48, 'A')},
      {{4, 66, 67}, "BC"},
      {{-2, 66}, ""},
      {{2, -65, 66}, " B"},
      {{}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.want);
    std::string text = "previous";
    mv::charconv(text, r.codes);
    EXPECT_EQ(text, r.want);
  }
}

TEST(GraphicsEntryPoints, NoticeNamesTheCommand) {
  testing::internal::CaptureStdout();
  mv::open_gino_graphics();
  mv::close_gino_graphics();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  mv::call_gino("LINE 1 2");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("LINE 1 2"), std::string::npos);
  EXPECT_NE(out.find("not available"), std::string::npos);
}

}  // namespace
