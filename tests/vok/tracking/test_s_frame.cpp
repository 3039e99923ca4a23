#include <gtest/gtest.h>

#include <string>

#include "vok/tracking/s_frame.hpp"

namespace {

namespace sf = vok::s_frame;
using vok::basis3;
using vok::point3;

const basis3 identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
const point3 zero3 = {0, 0, 0};

std::string printed(auto f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

void expect_global(const vok::magnet_frame& f) {
  for (const auto* p : {&f.a, &f.o, &f.b}) {
    ASSERT_TRUE(p->has_value());
    EXPECT_EQ(**p, zero3);
  }
  for (const auto* m : {&f.ent, &f.mid, &f.exi}) {
    ASSERT_TRUE(m->has_value());
    EXPECT_EQ(**m, identity);
  }
}

TEST(MagnetFrame, NewFrameSitsAtTheGlobalFrameAndReplacesAHeldOne) {
  std::unique_ptr<vok::magnet_frame> f;
  sf::alloc_f(f);
  ASSERT_NE(f, nullptr);
  expect_global(*f);
  f->o = point3{1, 2, 3};
  sf::alloc_f(f);  // the old frame is freed, not leaked (asan)
  expect_global(*f);
}

TEST(MagnetFrame, CopiesNeedTheOriginsOrTheRecords) {
  std::unique_ptr<vok::magnet_frame> src;
  sf::alloc_f(src);
  src->a = point3{1, 2, 3};
  src->mid = basis3{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};

  vok::magnet_frame without_o;  // equal_f leaves it untouched
  sf::equal_f(without_o, *src);
  EXPECT_FALSE(without_o.a.has_value());

  vok::magnet_frame without_a;  // dealloc_f does nothing
  without_a.o = point3{4, 5, 6};
  sf::dealloc_f(without_a);
  ASSERT_TRUE(without_a.o.has_value());
  EXPECT_EQ(*without_a.o, (point3{4, 5, 6}));

  std::unique_ptr<vok::magnet_frame> dst;
  sf::alloc_f(dst);
  sf::copy_vector(src.get(), dst.get());  // bases only
  EXPECT_EQ(*dst->mid, *src->mid);
  EXPECT_EQ(*dst->a, zero3);
  sf::copy_vector(nullptr, dst.get());
  sf::equal_f(*dst, *src);
  EXPECT_EQ(*dst->a, (point3{1, 2, 3}));

  sf::dealloc_f(*dst);
  EXPECT_FALSE(dst->a || dst->ent || dst->o || dst->mid || dst->b || dst->exi);
}

TEST(AffineFrame, EitherHalfAndItsRelease) {
  struct row {
    std::optional<bool> with_frames;
    bool girder_half;
  };
  for (const row& r : {row{std::nullopt, false}, row{false, false}, row{true, true}}) {
    std::unique_ptr<vok::affine_frame> af;
    sf::alloc_af(af, r.with_frames);
    ASSERT_NE(af, nullptr);
    EXPECT_EQ(af->angle.has_value(), !r.girder_half);
    EXPECT_EQ(af->d.has_value(), !r.girder_half);
    EXPECT_EQ(af->a.has_value(), r.girder_half);
    EXPECT_EQ(af->exi.has_value(), r.girder_half);
    if (r.girder_half) {
      EXPECT_EQ(*af->ent, identity);
      EXPECT_EQ(*af->b, zero3);
    } else {
      EXPECT_EQ(*af->angle, zero3);
      EXPECT_EQ(*af->d, zero3);
    }
    sf::kill_af(*af);
    EXPECT_FALSE(af->angle || af->d || af->a || af->ent || af->b || af->exi);
  }
}

TEST(Chart, CodeTwoResetsAFilledChartAndReleaseIsRepeatable) {
  vok::chart c;
  sf::zero_chart(c, 0);
  c.f->a = point3{1, 1, 1};
  c.f->exi = basis3{{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
  c.d_in = point3{0.1, 0, 0};
  c.ang_out = point3{0, 0.2, 0};
  sf::zero_chart(c, 2);
  ASSERT_NE(c.f, nullptr);
  expect_global(*c.f);
  for (const auto* v : {&c.d_in, &c.ang_in, &c.d_out, &c.ang_out}) EXPECT_EQ(v->value(), zero3);

  sf::zero_chart(c, -1);
  sf::zero_chart(c, -1);  // nothing left to free: no double release
  EXPECT_EQ(c.f, nullptr);
  EXPECT_FALSE(c.d_in || c.ang_in || c.d_out || c.ang_out);

  vok::chart unbuilt;
  sf::zero_chart(unbuilt, -1);
  EXPECT_EQ(unbuilt.f, nullptr);
}

TEST(Chart, CopyNeedsTheSourceFrame) {
  vok::chart src, dst;
  sf::zero_chart(dst, 0);
  sf::copy_chart(dst, src);  // source unbuilt: nothing
  EXPECT_EQ(*dst.d_in, zero3);
  sf::zero_chart(src, 1);
  src.d_out = point3{1, 2, 3};
  src.f->o = point3{0, 0, 5};
  sf::copy_chart1(src, dst);
  EXPECT_EQ(*dst.d_out, (point3{1, 2, 3}));
  EXPECT_EQ(*dst.f->o, (point3{0, 0, 5}));
}

TEST(Patch, BuildCodesAndTheMessageOfOtherCodes) {
  vok::patch p0, p1;
  sf::zero_patch(p0, 0);
  sf::zero_patch(p1, 1);
  ASSERT_TRUE(p0.patch.has_value());
  EXPECT_EQ(*p0.patch, 0);
  EXPECT_EQ(*p0.a_x1, 1);
  EXPECT_EQ(*p0.b_x2, 1);
  EXPECT_EQ(*p0.a_ang, zero3);
  EXPECT_EQ(*p0.ref_beta0, 0.0);
  for (auto* p : {&p0, &p1}) {
    EXPECT_EQ(*p->energy, 0);
    EXPECT_EQ(*p->time, 0);
    EXPECT_EQ(*p->a_x2, 1);
    EXPECT_EQ(*p->b_x1, 1);
    EXPECT_EQ(*p->b_l, 0.0);
  }

  p0.a_t = 0.25;
  struct row {
    int code;
    const char* line;
  };
  for (const row& r : {row{2, " R =     2 NOT DEFINED IN ZERO_CHART (1)\n"},
                       row{12345, " R =  **** NOT DEFINED IN ZERO_CHART (1)\n"}}) {
    EXPECT_EQ(printed([&] { sf::zero_patch(p0, r.code); }), r.line);
    EXPECT_EQ(*p0.a_t, 0.25);
  }
  vok::chart c;
  EXPECT_EQ(printed([&] { sf::zero_chart(c, 7); }), " R =     7 NOT DEFINED IN ZERO_CHART (2)\n");
  EXPECT_EQ(c.f, nullptr);

  sf::zero_patch(p0, -1);
  sf::zero_patch(p0, -1);
  EXPECT_FALSE(p0.patch || p0.a_t || p0.ref_p0c);
}

TEST(Patch, BothCopyOrdersAgree) {
  vok::patch src, a, b, unbuilt;
  sf::zero_patch(src, 0);
  sf::zero_patch(a, 0);
  sf::zero_patch(b, 0);
  src.patch = 3;
  src.energy = 4;
  src.a_x2 = -1;
  src.b_d = point3{0.1, 0.2, 0.3};
  src.ref_p0c = 3.094;
  sf::copy_patch(a, src);
  sf::copy_patch1(src, b);
  for (auto* p : {&a, &b}) {
    EXPECT_EQ(*p->patch, 3);
    EXPECT_EQ(*p->energy, 4);
    EXPECT_EQ(*p->a_x2, -1);
    EXPECT_EQ(*p->b_d, (point3{0.1, 0.2, 0.3}));
    EXPECT_EQ(*p->ref_p0c, 3.094);
  }
  sf::copy_patch(unbuilt, src);
  EXPECT_FALSE(unbuilt.patch.has_value());
}

}  // namespace

namespace {

// Building over a held record frees what it held (asan shows a leak else)
// and gives fresh default values.
TEST(FrameRecords, BuildingOverAHeldRecordFreesItFirst) {
  std::unique_ptr<vok::affine_frame> af;
  sf::alloc_af(af, true);
  sf::alloc_af(af);
  EXPECT_TRUE(af->angle.has_value());
  EXPECT_FALSE(af->a.has_value());

  vok::chart c;
  sf::zero_chart(c, 0);
  c.f->o = point3{1, 2, 3};
  c.d_in = point3{1, 0, 0};
  for (int code : {0, 1}) {
    sf::zero_chart(c, code);
    EXPECT_EQ(*c.f->o, zero3);
    EXPECT_EQ(*c.d_in, zero3);
  }

  vok::patch p;
  sf::zero_patch(p, 0);
  p.a_x1 = -1;
  sf::zero_patch(p, 1);
  EXPECT_EQ(*p.a_x1, 1);
}

}  // namespace
