// The sliced-field magnet: descriptor, slices compiled from a caller's field
// or a field file, and the stops on bad slice counts and bad files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "record_io/units.hpp"
#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/layouts/mad_like_pancake.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsa_text.hpp"

namespace {

namespace ml = vok::mad_like;
namespace tp = vok::tpsa;
namespace te = vok::tree_element_module;
namespace df = vok::definition;
namespace pc = vok::precision_constants;
namespace pcx = vok::polymorphic_complextaylor;

// Bx = 0.2 y, By = b0 + g x, Bz = 0.3 + 0.5 x y on slice k (scaled by k).
constexpr double b0 = 1.5, g = 0.4;

void fill_slice(std::array<tp::taylor, 3>& b, int k) {
  tp::equal(b[0], k * 0.2 * tp::dputint0(1.0, 2));
  tp::equal(b[1], k * (b0 + g * tp::dputint0(1.0, 1)));
  tp::equal(b[2], k * (0.3 + 0.5 * (tp::dputint0(1.0, 1) * tp::dputint0(1.0, 2))));
}

class Pancake : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    saved_ = {ml::brho, ml::ld, ml::hd, ml::lc, ml::hc, ml::dc, ml::vc, ml::xc, ml::angc};
    saved_n_ = ml::nstc;
    saved_last_ = {pc::last_tpsa, pc::c_last_tpsa};
    ml::brho = 2.0;
    start(3);
  }
  void TearDown() override {
    delete ml::t_em;
    ml::t_em = nullptr;
    stop();
    pc::last_tpsa = saved_last_[0];
    pc::c_last_tpsa = saved_last_[1];
    std::tie(ml::brho, ml::ld, ml::hd, ml::lc, ml::hc, ml::dc, ml::vc, ml::xc, ml::angc) =
        std::apply([](auto... v) { return std::make_tuple(v...); }, saved_);
    ml::nstc = saved_n_;
    ml::filec.clear();
    pc::c_ = saved_c_;
    Store::TearDown();
  }
  static void start(int no) {
    testing::internal::CaptureStdout();
    pcx::init_map_cp(no, 1, 0);
    testing::internal::GetCapturedStdout();
  }
  static void stop() {
    testing::internal::CaptureStdout();
    vok::c_dabnew::c_stable_da = true;
    for (std::size_t i = 1; i < df::dz_c.size(); ++i)
      if (df::dz_c[i].i != 0) vok::c_tpsa::c_killda(df::dz_c[i]);
    df::dz_c.clear();
    vok::c_tpsa::c_deassign();
    pcx::kill_tpsa();
    df::dz_8.clear();
    df::dz_t.clear();
    testing::internal::GetCapturedStdout();
  }
  // The eight series of slice k at (x, y), from the field of fill_slice.
  static std::array<double, 8> expected(int k, double x, double y, double hc) {
    const double s = k / 2.0;  // over brho
    const double bx = s * 0.2 * y, by = s * (b0 + g * x), bz = s * (0.3 + 0.5 * x * y);
    const double a = -s * (0.3 * y + 0.25 * x * y * y);  // -integral of Bz dy
    const double it = 1 + hc * x;
    return {bx, by, bz, a, -it * by, it * bx, -s * 0.25 * y * y, -bz};
  }
  static void check_slices(double hc) {
    ASSERT_NE(ml::t_em, nullptr);
    ASSERT_EQ(ml::t_em->size(), 5u);
    for (int k = 1; k <= 5; ++k) {
      const double x = 0.01 * k, y = -0.02;
      std::array<double, 8> v{x, y, 0, 0, 0, 0, 0, 0};
      te::track_tree_g((*ml::t_em)[static_cast<std::size_t>(k - 1)], v);
      const auto e = expected(k, x, y, hc);
      for (int i = 0; i < 8; ++i) EXPECT_NEAR(v[i], e[i], 1e-15) << "slice " << k << " series " << i + 1;
    }
  }
  std::array<double, 9> saved_{};
  int saved_n_ = 0;
  std::array<int, 2> saved_last_{};
  pc::global_switches saved_c_ = pc::c_;
};

TEST_F(Pancake, SlicesFromTheCallersField) {
  ml::set_pancake_constants(5, 0.01, 0.02, 0.03, 0.04, 0.2, 1.2, 0.1, 1.0, true, "F");
  ml::pancake_field field;
  ml::allocate_for_pancake(field);
  ASSERT_EQ(field.size(), 5u);
  for (int k = 1; k <= 5; ++k) fill_slice(field[static_cast<std::size_t>(k - 1)], k);
  const ml::el_desc d = ml::pancake_tilt("PAN", std::nullopt, nullptr, &field);
  EXPECT_EQ(d.kind, 56);
  EXPECT_EQ(d.nst, 2);
  EXPECT_EQ(d.l, 1.2);
  EXPECT_EQ(d.ld, 1.0);
  EXPECT_EQ(d.b0, 0.1);
  EXPECT_DOUBLE_EQ(d.lc, 2 * std::sin(0.05) / 0.1);
  EXPECT_EQ(d.name, "PAN");
  check_slices(0.2);
  // The caller's series survive: the package was not restarted.
  EXPECT_NE(field[0][1].i, 0);
  EXPECT_NEAR(tp::getint(field[2][1], std::vector<int>{1, 0}), 3 * g, 1e-15);
  ml::kill_for_pancake(field);
  EXPECT_TRUE(field.empty());
}

TEST_F(Pancake, ChordOfAStraightDesign) {
  struct row {
    double hc, hd, lc;
  };
  for (const row& r : {row{0, 0.1, 1.0}, row{0.2, 0, 1.0}, row{0, 0, 1.0}}) {
    ml::set_pancake_constants(5, 0, 0, 0, 0, r.hc, 1.2, r.hd, 1.0, true, "F");
    const ml::el_desc d = ml::pancake_tilt("P");
    EXPECT_EQ(d.lc, r.lc) << r.hc << " " << r.hd;
    EXPECT_TRUE(std::isfinite(d.lc));
  }
}

TEST_F(Pancake, SlicesFromAFieldFile) {
  // Written with order 2 series; the file says order 2, the package is
  // restarted at order 3 as the constructor does.
  const std::filesystem::path path = dir_ / "pan.fld";
  {
    int unit = 0;
    vok::file_handler::kanalnummer(unit, path.string(), false);
    for (const char* line : {" 1.0 0.1", " 5 2", " 1.2 0.2", " 0.03 0.04 0.02", " 0.01"})
      record_io::write_record(unit, line);
    std::array<tp::taylor, 3> b{};
    tp::allocdas(b);
    for (int k = 1; k <= 5; ++k) {
      record_io::write_record(unit, " " + std::to_string(k));
      fill_slice(b, k);
      for (const tp::taylor& t : b) tp::pri(t, unit);
    }
    tp::killdas(b);
    record_io::close_unit(unit);
  }
  stop();
  testing::internal::CaptureStdout();
  const ml::el_desc d = ml::pancake_tilt("FILEPAN", path.string());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ml::nstc, 5);
  EXPECT_EQ(ml::dc, 0.03);
  EXPECT_EQ(ml::vc, 0.04);
  EXPECT_EQ(ml::xc, 0.02);
  EXPECT_EQ(ml::angc, 0.01);
  EXPECT_EQ(d.nst, 2);
  EXPECT_EQ(d.kind, 56);
  EXPECT_EQ(d.l, 1.2);
  EXPECT_EQ(ml::filec, path.string().substr(0, 24));
  check_slices(0.2);
}

using PancakeDeathTest = Pancake;

TEST_F(PancakeDeathTest, EvenSliceCountStops) {
  ml::set_pancake_constants(4, 0, 0, 0, 0, 0, 1, 0, 1, true, "F");
  ml::pancake_field field;
  ml::allocate_for_pancake(field);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        ml::pancake_tilt("P", std::nullopt, nullptr, &field);
      },
      testing::ExitedWithCode(1), "NUMBER OF SLICES IN 'pancake'  MUST BE ODD AND >= 3 +4[ \n]*STOP 101");
  ml::kill_for_pancake(field);
}

TEST_F(PancakeDeathTest, BadOrShortFileStopsNamingFileAndLine) {
  struct row {
    std::vector<std::string> lines;
    std::string expect;
  };
  const std::vector<row> rows{
      {{" 1.0 0.1", " 5 two"}, "pan.fld line 2: the slice count and the order expected"},
      {{" 1.0 0.1", " 5 2", " 1.2 0.2"}, "pan.fld line 3: end of file before dc, vc and xc"},
      {{" 1.0 0.1", " 5 2", " 1.2 0.2", " 1 2 3", " 0", " 1", " garbage"}, "pan.fld line [0-9]+: the field series of slice 1"},
  };
  for (const row& r : rows) {
    const std::filesystem::path path = dir_ / "pan.fld";
    std::filesystem::remove(path);
    int unit = 0;
    vok::file_handler::kanalnummer(unit, path.string(), false);
    for (const std::string& line : r.lines) record_io::write_record(unit, line);
    record_io::close_unit(unit);
    EXPECT_EXIT(
        {
          dup2(2, 1);
          ml::pancake_tilt("P", path.string());
        },
        testing::ExitedWithCode(1), r.expect);
  }
}

}  // namespace
