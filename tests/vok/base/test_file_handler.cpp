#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/file_handler.hpp"

namespace fh = vok::file_handler;

namespace {

std::string temp_path(const std::string& name) { return test_support::temp_path("vok_fh_" + name); }

void feed_stdin(const std::string& text) {
  const std::string path = temp_path("stdin.txt");
  std::ofstream(path) << text;
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  // The answers of the pauses come from there (a run reads none).
  vok::pause_answer_unit = record_io::stdin_unit;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

}  // namespace

TEST(Kanalnummer, TakesTheHighestUnitWithNothingOpen) {
  int u = 0;
  fh::kanalnummer(u);
  EXPECT_EQ(u, 9999);
  fh::kanalnummer(u);
  EXPECT_EQ(u, 9999) << "a search keeps no state";
  ASSERT_EQ(record_io::open_unit(9999, temp_path("u9999")), 0);
  ASSERT_EQ(record_io::open_unit(9998, temp_path("u9998")), 0);
  fh::kanalnummer(u);
  EXPECT_EQ(u, 9997);
  record_io::close_unit(9999, false);
  record_io::close_unit(9998, false);
}

TEST(Kanalnummer, OpensTheNamedFileOnTheUnitItFound) {
  const std::string path = temp_path("opened.dat");
  std::filesystem::remove(path);
  int u = 0;
  fh::kanalnummer(u, path);  // "UNKNOWN": created when missing
  ASSERT_EQ(u, 9999);
  EXPECT_TRUE(record_io::unit_is_open(9999));
  EXPECT_TRUE(std::filesystem::exists(path));
  record_io::close_unit(u);
  fh::kanalnummer(u, path, true);  // "OLD" on an existing file
  EXPECT_EQ(record_io::unit_path(u), path);
  record_io::close_unit(u);
  const std::string fresh = temp_path("fresh.dat");
  std::filesystem::remove(fresh);
  fh::kanalnummer(u, fresh, false);  // "NEW" on a missing file
  EXPECT_TRUE(std::filesystem::exists(fresh));
  record_io::close_unit(u, false);
  std::filesystem::remove(path);
}

TEST(KanalnummerDeath, MissingOldFileAndExistingNewFileStopWithTheirCodes) {
  const std::string missing = temp_path("missing.dat");
  std::filesystem::remove(missing);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        int u = 0;
        fh::kanalnummer(u, missing, true);
      },
      failed, "file +" + missing + " +does not exist *\nSTOP 864");
  const std::string present = temp_path("present.dat");
  std::ofstream(present) << "x\n";
  EXPECT_EXIT(
      {
        dup2(2, 1);
        int u = 0;
        fh::kanalnummer(u, present, false);
      },
      failed, "file +" + present + " +exists already *\nSTOP 865");
  std::filesystem::remove(present);
}

TEST(ReportOpenFiles, OneLinePerOpenUnitFromTheTop) {
  ASSERT_EQ(record_io::open_unit(9999, temp_path("r9999")), 0);
  ASSERT_EQ(record_io::open_unit(42, temp_path("r42")), 0);
  testing::internal::CaptureStdout();
  fh::reportopenfiles();
  const auto got = lines_of(testing::internal::GetCapturedStdout());
  EXPECT_EQ(got, (std::vector<std::string>{" iUnit:***, name: \"" + temp_path("r9999") + "\"",
                                           " iUnit: 42, name: \"" + temp_path("r42") + "\""}));
  record_io::close_unit(9999, false);
  record_io::close_unit(42, false);
}

TEST(Context, NormalisesBlanksDollarsAndCase) {
  struct c {
    std::optional<bool> blank, dollar, upper;
    std::string out;
  };
  const std::string in = "  ab  c$d ";
  for (const c& k : {c{{}, {}, {}, "ABC$D"}, c{false, {}, {}, " AB C$D"}, c{true, {}, {}, " AB C$D"},
                     c{{}, true, {}, "ABC_D"}, c{{}, false, {}, "ABC$D"}, c{{}, {}, false, "abc$d"},
                     c{{}, {}, true, "ABC$D"}}) {
    std::string t = in;
    fh::context(t, k.blank, k.dollar, k.upper);
    EXPECT_EQ(t, k.out);
  }
  std::string empty;
  fh::context(empty, true);
  EXPECT_EQ(empty, "");
}

TEST(CreateName, JoinsRootIndexAndSuffixUpperCased) {
  struct c {
    const char* root;
    int index;
    const char* suffix;
    const char* name;
  };
  for (const c& k : {c{"beam_", 3, "txt", "BEAM_3.TXT"}, c{"lat", 12, "dat", "LAT12.DAT"},
                     c{" my lat ", -12, " d a t", "MYLAT-12.DAT"}, c{"x", 0, "", "X0."}}) {
    std::string name = "old";
    fh::create_name(k.root, k.index, k.suffix, name);
    EXPECT_EQ(name, k.name);
  }
}

TEST(UnitPool, HandsOutFromTwentySkippingTheReservedUnits) {
  fh::zerofile();
  fh::doit = false;
  std::vector<int> got;
  for (int i = 0; i < 23; ++i) {
    int u = 0;
    fh::intfile(u);
    got.push_back(u);
  }
  EXPECT_EQ(got.front(), 20);
  EXPECT_EQ(got[1], 21);
  EXPECT_EQ(got[19], 39);
  EXPECT_EQ(got[20], 43);
  // A released unit is given again first; the argument comes back negated.
  int u = 21;
  fh::intfile_k(u, false);
  EXPECT_EQ(u, -21);
  EXPECT_FALSE(fh::myfile[21]);
  int again = 0;
  fh::intfile(again);
  EXPECT_EQ(again, 21);
  fh::zerofile();
  EXPECT_TRUE(fh::myfile[40] && fh::myfile[41] && fh::myfile[42]);
  EXPECT_FALSE(fh::myfile[20]);
}

TEST(UnitPool, FirstCallResetsThePool) {
  fh::myfile.fill(true);
  fh::doit = true;
  int u = 0;
  fh::intfile(u);
  EXPECT_EQ(u, 20);
  EXPECT_FALSE(fh::doit);
  fh::zerofile();
}

TEST(UnitPool, ReleasingAUnitNotTakenReportsAndPauses) {
  fh::zerofile();
  feed_stdin("0\n0\n0\n");
  int u = 25;
  testing::internal::CaptureStdout();
  fh::intfile_k(u, true);
  int outside = 150;
  fh::intfile_k(outside, false);
  const auto got = lines_of(testing::internal::GetCapturedStdout());
  EXPECT_EQ(u, -25);
  EXPECT_EQ(outside, -150);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], "PROBLEMS WITH UNITS: INTFILE_K   25 F");
  EXPECT_EQ(got[1], "  ipause=mypause(0)  ");
  EXPECT_EQ(got[2], " s1%mf = T");
  EXPECT_EQ(got[3], "  ipause=mypause(0)  ");
  EXPECT_EQ(got[4], "PROBLEMS WITH UNITS: INTFILE_K  150");
}

TEST(UnitPoolDeath, AFullPoolStops) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        fh::zerofile();
        fh::doit = false;
        int u = 0;
        for (int i = 0; i <= 77; ++i) fh::intfile(u);
      },
      failed, "intfile");
}

TEST(Pauses, PrintTheTextAndPromptThenReturnTheIntegerRead) {
  feed_stdin("5\n  -3  9\n");
  testing::internal::CaptureStdout();
  const int number = 17;
  const int a = vok::mypauses(number, "bad handle   ");
  const int b = vok::mypause(number);
  const auto got = lines_of(testing::internal::GetCapturedStdout());
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, -3);
  EXPECT_EQ(got, (std::vector<std::string>{" bad handle   ", "  ipause=mypause(0)  ", "  ipause=mypause(0)  "}));
}

TEST(PausesDeath, EndOfInputOrNoIntegerEndsTheRunWithFailure) {
  EXPECT_EXIT(
      {
        feed_stdin("");
        dup2(2, 1);
        vok::mypause(0);
      },
      failed, "mypause: no answer to go on:.*end of the answers");
  EXPECT_EXIT(
      {
        feed_stdin("x\n");
        dup2(2, 1);
        vok::mypauses(0, "msg");
      },
      failed, "mypauses: no answer");
}

TEST(VokStopDeath, EveryStopIsAFailure) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        vok::vok_stop(" plain");
      },
      failed, " plain\n");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        vok::vok_stop(" with code", 111);
      },
      failed, " with code\nSTOP 111\n");
  // A code whose low byte is 0 still ends with a failure status.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        vok::vok_stop("", 256);
      },
      failed, "STOP 256");
}
