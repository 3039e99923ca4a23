// Text forms of complex series, maps and spin objects: what a printer writes
// its reader takes back exactly; the one-line forms stand for exactly the
// identity or zero; bad text is refused with the target left as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_text.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace {

using namespace vok::c_tpsa;
using c_series_test::C;
using c_series_test::cpoly;
using c_series_test::exps;
namespace cd = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;

constexpr int unit = 31;

// Everything of a map that its text form carries, as plain values.
struct map_values {
  int n = 0;
  std::vector<cpoly> v;
  std::array<std::array<cpoly, 4>, 4> s;
  std::array<cpoly, 4> q;
  std::array<std::array<C, 6>, 6> stochastic{};
  bool operator==(const map_values&) const = default;
};

class CText : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    saved_ = {df::print77, df::read77};
    start(2, 3, 0);  // nv = nd2 = 6, order 2
    double e = -1.0;
    cd::c_print_eps(e);
    saved_eps_ = e;
  }
  void TearDown() override {
    record_io::close_unit(unit);
    df::print77 = saved_[0];
    df::read77 = saved_[1];
    cd::c_stable_da = true;
    double e = saved_eps_;
    cd::c_print_eps(e);
    CMapForms::TearDown();
  }
  void form(bool form77) { df::print77 = df::read77 = form77; }
  static std::string path(const std::string& name) { return test_support::temp_path(name); }
  static void open_write(const std::string& name) {
    record_io::close_unit(unit);
    record_io::open_options o;
    o.status = record_io::file_status::replace;
    ASSERT_EQ(record_io::open_unit(unit, path(name), o), 0);
  }
  static void open_read(const std::string& name) {
    record_io::close_unit(unit);
    record_io::open_options o;
    o.status = record_io::file_status::old;
    o.action = record_io::file_action::read;
    ASSERT_EQ(record_io::open_unit(unit, path(name), o), 0);
  }
  static std::vector<std::string> lines(const std::string& name) {
    record_io::close_unit(unit);
    std::ifstream in(path(name));
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  static void put_lines(const std::string& name, const std::vector<std::string>& v) {
    std::ofstream out(path(name));
    for (const auto& l : v) out << l << '\n';
  }
  // Index of the first line holding `what`.
  static std::size_t find_line(const std::vector<std::string>& v, const std::string& what) {
    const auto it = std::find_if(v.begin(), v.end(), [&](const std::string& l) { return l.find(what) != l.npos; });
    EXPECT_NE(it, v.end()) << what;
    return static_cast<std::size_t>(it - v.begin());
  }
  static std::string trimmed(const std::string& l) {
    const auto a = l.find_first_not_of(' ');
    if (a == l.npos) return "";
    return l.substr(a, l.find_last_not_of(' ') - a + 1);
  }
  // Trimmed, runs of blanks as one: the blanks between items are the writer's.
  static std::string words(const std::string& l) {
    std::string s = trimmed(l);
    s.erase(std::unique(s.begin(), s.end(), [](char x, char y) { return x == ' ' && y == ' '; }), s.end());
    return s;
  }

  // A few terms of orders 0..2; dyadic coefficients are exact in every
  // listing, random ones only in the long form.
  static cpoly random_poly(std::mt19937& gen, bool dyadic) {
    std::uniform_int_distribution<int> var(0, 5), k(-64, 64);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    cpoly p;
    for (int t = 0; t < 5; ++t) {
      exps e(6, 0);
      for (int o = 0, top = t % 3; o < top; ++o) ++e[static_cast<std::size_t>(var(gen))];
      p[e] = dyadic ? C{k(gen) / 16.0, k(gen) / 32.0} : C{u(gen), u(gen) * 1e-7};
    }
    std::erase_if(p, [](const auto& kv) { return kv.second == C{0.0, 0.0}; });
    return p;
  }
  static void fill(c_damap& m, unsigned seed, bool dyadic) {
    std::mt19937 gen(seed);
    for (int i = 1; i <= m.n; ++i) set(m.v[i], random_poly(gen, dyadic));
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) set(m.s.s[i][j], random_poly(gen, dyadic));
    for (int k = 0; k <= 3; ++k) set(m.q.x[k], random_poly(gen, dyadic));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    m.stochastic[0][0] = {u(gen), 0.0};
    m.stochastic[2][5] = {1.0 / 3.0, -u(gen)};
    m.stochastic[5][1] = {0.0, 1e-300};
  }
  static map_values values(const c_damap& m) {
    map_values r;
    r.n = m.n;
    for (int i = 1; i <= m.n; ++i) r.v.push_back(terms(m.v[i]));
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) r.s[i][j] = terms(m.s.s[i][j]);
    for (int k = 0; k <= 3; ++k) r.q[k] = terms(m.q.x[k]);
    r.stochastic = m.stochastic;
    return r;
  }
  static cpoly constant(C c) {
    cpoly p;
    if (c != C{0.0, 0.0}) p[exps(6, 0)] = c;
    return p;
  }

private:
  std::array<bool, 2> saved_{};
  double saved_eps_ = 0.0;
};

struct round_trip_case {
  const char* name;
  bool form77;
  bool dyadic;
};

TEST_F(CText, MapRoundTripRestoresComponentsSpinAndStochasticExactly) {
  const round_trip_case cases[] = {
      {"compact form, dyadic", true, true},
      {"long form, dyadic", false, true},
      {"long form, any doubles", false, false},
  };
  unsigned seed = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form(c.form77);
    c_damap& m = make();
    fill(m, ++seed, c.dyadic);
    c_damap& back = make();
    open_write("map.txt");
    c_pri_map(m, unit);
    open_read("map.txt");
    ASSERT_TRUE(c_read_map(back, unit));
    EXPECT_TRUE(values(back) == values(m));
  }
}

TEST_F(CText, OneLineFormsStandForExactlyTheIdentityOrZero) {
  struct one_line_case {
    const char* name;
    std::function<void(c_damap&)> shape;
    const char* spin_line;  // nullptr: printed in full
    const char* quaternion_line;
  };
  const one_line_case cases[] = {
      {"identity map", [](c_damap& m) { c_identityequalmap(m, 1); }, "Spin Matrix is identity",
       "c_quaternion is identity"},
      {"zero map",
       [](c_damap& m) {
         c_identityequalmap(m, 0);
         for (int k = 0; k <= 3; ++k) set(m.q.x[k], {});
       },
       "No Spin Matrix", "No c_quaternion"},
      // Norms as of the identity, yet not it: printed in full.
      {"diag(3, 0, 0) and q = (0, 1, 0, 0)",
       [](c_damap& m) {
         c_identityequalmap(m, 1);
         for (int i = 1; i <= 3; ++i) set(m.s.s[i][i], i == 1 ? constant(3.0) : cpoly{});
         set(m.q.x[0], {});
         set(m.q.x[1], constant(1.0));
       },
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c_damap& m = make();
    c.shape(m);
    open_write("one.txt");
    c_pri_map(m, unit);
    const auto text = lines("one.txt");
    std::vector<std::string> t(text.size());
    std::transform(text.begin(), text.end(), t.begin(), trimmed);
    EXPECT_EQ(std::count(t.begin(), t.end(), "No Stochastic Radiation"), 1);
    if (c.spin_line) {
      EXPECT_EQ(std::count(t.begin(), t.end(), c.spin_line), 1);
      EXPECT_EQ(std::count(t.begin(), t.end(), c.quaternion_line), 1);
      EXPECT_EQ(std::count(t.begin(), t.end(), "Spin Matrix"), 0);
    } else {
      EXPECT_EQ(std::count(t.begin(), t.end(), "Spin Matrix"), 1);
      EXPECT_EQ(std::count(t.begin(), t.end(), "Quaternion"), 1);
    }
    // A target with spin parts and radiation of its own takes the text's.
    c_damap& back = make();
    fill(back, 3, true);
    open_read("one.txt");
    ASSERT_TRUE(c_read_map(back, unit));
    EXPECT_TRUE(values(back) == values(m));
  }
}

TEST_F(CText, SpinLeftOutOfTheTextLeavesTheTargetsSpin) {
  c_damap& m = make();
  fill(m, 11, true);
  c_damap& back = make();
  fill(back, 12, true);
  map_values want = values(m);
  const map_values before = values(back);
  want.s = before.s;
  want.q = before.q;
  open_write("nospin.txt");
  c_pri_map(m, unit, std::nullopt, false);
  open_read("nospin.txt");
  ASSERT_TRUE(c_read_map(back, unit));
  EXPECT_TRUE(values(back) == want);
}

TEST_F(CText, BadTextIsRefusedAndLeavesTheTargetAsItWas) {
  struct bad_case {
    const char* name;
    std::function<void(std::vector<std::string>&)> spoil;
    const char* why;
  };
  const bad_case cases[] = {
      {"101 components", [](auto& v) { v[1] = " 101 Dimensional map "; }, "component count 101"},
      {"negative count", [](auto& v) { v[1] = " -1 Dimensional map "; }, "component count -1"},
      {"spin row 4", [](auto& v) { v[find_line(v, "Spin Matrix") + 2] = " 4 1"; }, "spin row 4"},
      {"spin column 0", [](auto& v) { v[find_line(v, "Spin Matrix") + 2] = " 1 0"; }, "spin column 0"},
      {"stochastic row 7", [](auto& v) { v[find_line(v, "Stochastic Radiation") + 1] = " 7 1 (0.5,0.0)"; },
       "stochastic row 7"},
      {"stochastic column 0", [](auto& v) { v[find_line(v, "Stochastic Radiation") + 1] = " 1 0 (0.5,0.0)"; },
       "stochastic column 0"},
      {"text ends early", [](auto& v) { v.resize(v.size() - 3); }, "end of text"},
      {"more components than the target holds", [](auto& v) { v[1] = " 7 Dimensional map "; },
       "target without a series"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c_damap& m = make();
    fill(m, 21, true);
    if (std::string(c.name).starts_with("more")) {
      // A seventh component, as a map of seven components would print it.
      open_write("bad.txt");
      c_pri_map(m, unit);
      auto v = lines("bad.txt");
      const std::size_t at = find_line(v, "Spin Matrix");
      open_write("one_series.txt");
      c_pri(m.v[1], unit);
      const auto extra = lines("one_series.txt");
      v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
      c.spoil(v);
      put_lines("bad.txt", v);
    } else {
      open_write("bad.txt");
      c_pri_map(m, unit);
      auto v = lines("bad.txt");
      c.spoil(v);
      put_lines("bad.txt", v);
    }
    c_damap& target = make();
    fill(target, 22, true);
    const map_values before = values(target);
    const int held = live_vectors();
    open_read("bad.txt");
    testing::internal::CaptureStdout();
    const bool ok = c_read_map(target, unit);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("c_read_map"), std::string::npos) << out;
    EXPECT_NE(out.find("bad.txt"), std::string::npos) << out;
    EXPECT_NE(out.find(c.why), std::string::npos) << out;
    EXPECT_EQ(live_vectors(), held) << "work series not given back";
    cd::c_stable_da = true;
    EXPECT_TRUE(values(target) == before);
  }
}

TEST_F(CText, SpinObjectsRoundTrip) {
  struct spin_case {
    const char* name;
    std::function<void(std::mt19937&, std::vector<c_taylor*>&)> run;
  };
  std::mt19937 gen(5);
  // Each case prints its object, reads it into a fresh one, and lists the
  // series of both (source first).
  work_spinor sa, sb;
  work_spinmatrix ma, mb;
  work_quaternion qa, qb;
  const spin_case cases[] = {
      {"spinor",
       [&](std::mt19937& g, std::vector<c_taylor*>& pairs) {
         for (int i = 1; i <= 3; ++i) set(sa.s.v[i], random_poly(g, false));
         c_pri_spinor(sa.s, unit);
         open_read("spin.txt");
         ASSERT_TRUE(c_read_spinor(sb.s, unit));
         for (int i = 1; i <= 3; ++i) pairs.insert(pairs.end(), {&sa.s.v[i], &sb.s.v[i]});
       }},
      {"spin matrix",
       [&](std::mt19937& g, std::vector<c_taylor*>& pairs) {
         for (int i = 1; i <= 3; ++i)
           for (int j = 1; j <= 3; ++j) set(ma.s.s[i][j], random_poly(g, false));
         c_pri_spinmatrix(ma.s, unit);
         open_read("spin.txt");
         ASSERT_TRUE(c_read_spinmatrix(mb.s, unit));
         for (int i = 1; i <= 3; ++i)
           for (int j = 1; j <= 3; ++j) pairs.insert(pairs.end(), {&ma.s.s[i][j], &mb.s.s[i][j]});
       }},
      {"quaternion",
       [&](std::mt19937& g, std::vector<c_taylor*>& pairs) {
         for (int k = 0; k <= 3; ++k) set(qa.q.x[k], random_poly(g, false));
         c_pri_quaternion(qa.q, unit);
         open_read("spin.txt");
         ASSERT_TRUE(c_read_quaternion(qb.q, unit));
         for (int k = 0; k <= 3; ++k) pairs.insert(pairs.end(), {&qa.q.x[k], &qb.q.x[k]});
       }},
  };
  form(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_write("spin.txt");
    std::vector<c_taylor*> pairs;
    c.run(gen, pairs);
    for (std::size_t k = 0; k < pairs.size(); k += 2) EXPECT_EQ(terms(*pairs[k + 1]), terms(*pairs[k])) << k / 2;
  }
}

TEST_F(CText, SpinMatrixEntriesGoWhereTheTextNamesThem) {
  work_spinmatrix a, b;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) set(a.s.s[i][j], constant(C{double(i), double(j)}));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) set(b.s.s[i][j], constant(-1.0));
  open_write("named.txt");
  c_pri_spinmatrix(a.s, unit);
  auto v = lines("named.txt");
  // The body's second entry (1, 2) relabelled (1, 1): (1, 1) is read twice,
  // the last text wins, and (1, 2) keeps its own.
  const auto at = std::find_if(v.begin(), v.end(), [](const std::string& l) { return words(l) == "1 2"; });
  ASSERT_NE(at, v.end());
  *at = " 1 1";
  put_lines("named.txt", v);
  open_read("named.txt");
  ASSERT_TRUE(c_read_spinmatrix(b.s, unit));
  EXPECT_EQ(terms(b.s.s[1][1]), constant(C{1.0, 2.0}));
  EXPECT_EQ(terms(b.s.s[1][2]), constant(-1.0));
  EXPECT_EQ(terms(b.s.s[3][3]), constant(C{3.0, 3.0}));
}

TEST_F(CText, ArraysOfSeriesAndThePrintCut) {
  c_taylor& a = series({{{1, 0, 0, 0, 0, 0}, C{1.0, 0.0}}, {{0, 1, 0, 0, 0, 0}, C{0.0, 1e-5}}});
  c_taylor& b = series({{{0, 0, 2, 0, 0, 0}, C{0.25, -0.5}}});
  const std::vector<c_taylor> arr = {a, c_taylor{}, b};
  double before = -1.0;
  cd::c_print_eps(before);
  open_write("arr.txt");
  daprinttaylors(arr, unit, 1e-3);
  double after = -1.0;
  cd::c_print_eps(after);
  EXPECT_EQ(after, before);
  const auto v = lines("arr.txt");
  std::vector<std::string> heads;
  for (const auto& l : v)
    if (l.find("Taylor #") != l.npos) heads.push_back(trimmed(l.substr(l.find('#') + 1)));
  EXPECT_EQ(heads, (std::vector<std::string>{"1", "3"}));
  // A one-element array writes no "Taylor #" line.
  open_write("single.txt");
  daprinttaylors(std::vector<c_taylor>{a}, unit);
  for (const auto& l : lines("single.txt")) EXPECT_EQ(l.find("Taylor #"), l.npos);

  // nd2 blocks in turn read back by dareadtaylors, the cut applied to one.
  open_write("six.txt");
  c_pri(a, unit, 1e-3);
  for (int k = 2; k <= nd2; ++k) c_pri(k % 2 ? a : b, unit);
  std::vector<c_taylor> back(static_cast<std::size_t>(nd2));
  for (auto& s : back) c_allocda(s);
  open_read("six.txt");
  EXPECT_TRUE(dareadtaylors(back, unit));
  EXPECT_EQ(terms(back[0]), (cpoly{{{1, 0, 0, 0, 0, 0}, C{1.0, 0.0}}}));
  EXPECT_EQ(terms(back[1]), terms(b));
  EXPECT_EQ(terms(back[2]), terms(a));
  // Too short an array is refused before anything is read.
  open_read("six.txt");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(dareadtaylors(std::span(back).first(2), unit));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("dareadtaylors"), std::string::npos);
  for (auto& s : back) c_killda(s);
}

TEST_F(CText, LayoutsOfFieldsFactoredMapsAndRays) {
  struct layout_case {
    const char* name;
    std::function<void()> print;
    std::vector<std::string> starts;  // first lines, trimmed
    int lines;
  };
  c_ray r;
  r.n = 2;
  r.x[1] = {1.0, 0.0};
  r.x[2] = {0.0, 2.0};
  c_factored_lie l;
  alloc_c_factored_lie(l, 2);
  l.dir = -1;
  const layout_case cases[] = {
      {"ray, quaternion form",
       [&] {
         pc::use_quaternion = true;
         c_pri_c_ray(r, unit);
       },
       {"", "2 Dimensional ray"},
       2 + 2 + 1 + 4 + 1 + 3 * 4},
      {"ray, spin vectors",
       [&] {
         pc::use_quaternion = false;
         c_pri_c_ray(r, unit);
       },
       {"", "2 Dimensional ray"},
       2 + 2 + 1 + 3 * 4},
      {"ray, spin left out", [&] { c_pri_c_ray(r, unit, std::nullopt, false); },
       {"", "2 Dimensional ray"}, 2 + 2 + 1},
      {"factored map", [&] { c_pri_factored_lie(l, unit); },
       {"", "Inverse Dragt-Finn Representation -1", "2 Vector Fields", "Vector field number 1", "",
        "6 Dimensional Vector Field"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_write("layout.txt");
    c.print();
    const auto v = lines("layout.txt");
    ASSERT_GE(v.size(), c.starts.size());
    for (std::size_t k = 0; k < c.starts.size(); ++k) EXPECT_EQ(words(v[k]), c.starts[k]) << k;
    if (c.lines > 0) {
      EXPECT_EQ(static_cast<int>(v.size()), c.lines);
    }
  }
  kill_c_factored_lie(l);
}

}  // namespace
