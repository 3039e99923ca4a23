// Random misalignments and multipole errors, magnet-setting files and line
// edits on small rings of the FODO fixture.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/vok/optics/fodo_fixture.hpp"
#include "vok/base/gauss_dis.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_errors.hpp"
#include "vok/optics/s_fitting_settings.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

namespace sf = vok::s_fitting;
namespace ml = vok::mad_like;
namespace gd = vok::gauss_dis;

std::vector<vok::fibre*> fibres(vok::layout& r) {
  std::vector<vok::fibre*> v;
  vok::fibre* c = r.start;
  for (int i = 0; i < r.n.value_or(0); ++i, c = c->next) v.push_back(c);
  return v;
}

std::array<double, 6> misalignment(const vok::fibre& f) {
  std::array<double, 6> m{};
  if (!f.chart) return m;
  for (int j = 0; j < 3; ++j) {
    if (f.chart->d_in) m[j] = (*f.chart->d_in)[j];
    if (f.chart->ang_in) m[j + 3] = (*f.chart->ang_in)[j];
  }
  return m;
}

// The generator's state is shared by the library: given back after a test.
struct seed_guard {
  std::int32_t saved = gd::runo_iseed;
  ~seed_guard() { gd::runo_iseed = saved; }
};

TEST(AlignmentErrors, NamedMisalignmentFollowsTheSeededDraws) {
  seed_guard seed;
  fodo_test::fodo_ring fodo;
  const std::array<double, 6> sig{1e-4, 2e-4, 3e-4, 1e-5, 2e-5, 3e-5};
  std::string name = "q f";  // rewritten to QF
  testing::internal::CaptureStdout();
  sf::mess_up_alignment_name(fodo.ring(), name, 17, false, sig, 3.0, true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(name, "QF");
  EXPECT_NE(out.find("4  Magnets modified"), std::string::npos) << out;
  EXPECT_NE(out.find(" <|displacements|> = "), std::string::npos);
  // the same draws, made here in the specified order: six per matching magnet
  gd::gaussian_seed(17);
  for (vok::fibre* f : fibres(fodo.ring())) {
    const std::array<double, 6> m = misalignment(*f);
    if (f->mag->name != "QF") {
      for (double v : m) EXPECT_EQ(v, 0.0) << f->mag->name;
      continue;
    }
    for (int j = 0; j < 6; ++j) {
      double g = 0;
      gd::grnf(g, 3.0);
      EXPECT_NEAR(m[j], g * sig[j], 1e-15 + 1e-12 * std::abs(g * sig[j])) << j;
    }
  }
  // the same seed again replaces them by the same values
  std::vector<std::array<double, 6>> first;
  for (vok::fibre* f : fibres(fodo.ring())) first.push_back(misalignment(*f));
  name = "QF";
  sf::mess_up_alignment_name(fodo.ring(), name, 17, false, sig, 3.0, false);
  std::size_t k = 0;
  for (vok::fibre* f : fibres(fodo.ring())) EXPECT_EQ(misalignment(*f), first[k++]);
}

TEST(AlignmentErrors, NoMatchPrintsNoAverages) {
  seed_guard seed;
  fodo_test::fodo_ring fodo;
  std::string name = "NOSUCH";
  testing::internal::CaptureStdout();
  sf::mess_up_alignment_name(fodo.ring(), name, 0, true, {1e-4, 0, 0, 0, 0, 0}, 3.0, true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("0  Magnets misaligned"), std::string::npos) << out;
  EXPECT_EQ(out.find("<|displacements|>"), std::string::npos);
  EXPECT_EQ(out.find("NaN"), std::string::npos);
}

TEST(AlignmentErrors, FullNameFlagComparesTheWholeName) {
  seed_guard seed;
  fodo_test::electron_ring ring;
  ring.add(ml::quadtilt("QF", 0.0, 1.0));
  ring.add(ml::quadtilt("QF1", 0.0, 1.0));
  ring.add(ml::drft("D", 1.0));
  ring.add(ml::mark("M"));
  ring.close(false);
  std::string name = "QF";
  sf::mess_up_alignment_name(ring.ring(), name, 3, true, {1e-4, 0, 0, 0, 0, 0}, 3.0, false);
  const auto f = fibres(ring.ring());
  EXPECT_NE(misalignment(*f[0])[0], 0.0);
  EXPECT_EQ(misalignment(*f[1])[0], 0.0);
  // all but the marker and the drift, whatever their names
  sf::mess_up_alignment(ring.ring(), {1e-4, 0, 0, 0, 0, 0}, 3.0);
  EXPECT_NE(misalignment(*f[1])[0], 0.0);
  EXPECT_EQ(misalignment(*f[2])[0], 0.0);
  EXPECT_EQ(misalignment(*f[3])[0], 0.0);
}

// 10,000 thin lenses: the spread of a Gaussian truncated at 3 sigma is
// sigma sqrt(1 - 6 phi(3) / (2 Phi(3) - 1)) = 0.98658 sigma.
TEST(AlignmentErrors, SpreadOfCutGaussianAndItsStatistics) {
  seed_guard seed;
  fodo_test::electron_ring ring;
  constexpr int n = 10000;
  for (int i = 0; i < n; ++i) ring.add(ml::quadtilt("Q", 0.0, 0.0));
  ring.close(false);
  std::string name = "Q";
  sf::mess_up_alignment_name(ring.ring(), name, 11, true, {1e-4, 0, 0, 0, 0, 0}, 3.0, false);
  double s1 = 0, s2 = 0;
  int count = 0;
  for (vok::fibre* f : fibres(ring.ring())) {
    const double v = misalignment(*f)[0];
    if (v == 0) continue;
    ++count;
    s1 += v;
    s2 += v * v;
  }
  ASSERT_EQ(count, n);
  const double mean = s1 / count;
  const double spread = std::sqrt(s2 / count - mean * mean);
  EXPECT_NEAR(spread, 0.98658e-4, 0.02 * 0.98658e-4);
  std::array<double, 6> sig{}, ave{};
  testing::internal::CaptureStdout();
  sf::sigma_of_alignment(ring.ring(), sig, ave);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(ave[0], mean, 1e-18);
  EXPECT_NEAR(sig[0], spread, 1e-12 * spread);
  for (int j = 1; j < 6; ++j) {
    EXPECT_EQ(sig[j], 0.0);
    EXPECT_EQ(ave[j], 0.0);
  }
  EXPECT_NE(out.find(" Dx Average and Sigma  "), std::string::npos);
  EXPECT_EQ(out.find(" Dy Average"), std::string::npos);
}

TEST(AlignmentErrors, EqualValuesHaveNoSpread) {
  fodo_test::fodo_ring fodo;
  vok::s_family::misalign_fibre(*fodo.ring().start, {3e-4, 0, 0, 0, 0, 0});
  std::array<double, 6> sig{}, ave{};
  testing::internal::CaptureStdout();
  sf::sigma_of_alignment(fodo.ring(), sig, ave);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sig[0], 0.0);
  EXPECT_EQ(ave[0], 3e-4);
  for (int j = 1; j < 6; ++j) {
    EXPECT_EQ(ave[j], 0.0);
    EXPECT_EQ(sig[j], 0.0);
  }
  // several equal values: a rounding below 0 under the root gives 0, not NaN
  for (vok::fibre* f : fibres(fodo.ring()))
    if (f->mag->name == "QD") vok::s_family::misalign_fibre(*f, {0, 0.1, 0, 0, 0, 0});
  testing::internal::CaptureStdout();
  sf::sigma_of_alignment(fodo.ring(), sig, ave);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::isnan(sig[1]));
  EXPECT_LT(sig[1], 1e-9);
}

TEST(FieldErrors, MeanWithoutSpreadAddsExactly) {
  seed_guard seed;
  fodo_test::fodo_ring fodo;
  std::string name = "qf";
  testing::internal::CaptureStdout();
  sf::lattice_random_error_new(fodo.ring(), name, true, 0, 3.0, 2, 1, false, 0.0, 0.001, 0.0, true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("4  Magnets modified"), std::string::npos) << out;
  for (vok::fibre* f : fibres(fodo.ring())) {
    if (f->mag->name == "QF") {
      EXPECT_EQ(f->mag->bn(2), 1.0 + 0.001);
      EXPECT_EQ(f->magp->bn(2).r, 1.0 + 0.001);
    } else if (f->mag->name == "QD") {
      EXPECT_EQ(f->mag->bn(2), -1.0);
    }
  }
  // mean and sigma 0: nothing changes, the magnets still count
  testing::internal::CaptureStdout();
  sf::lattice_random_error_new(fodo.ring(), name, true, 0, 3.0, 2, 1, false, 0.0, 0.0, 0.0, true);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("4  Magnets modified"), std::string::npos);
  EXPECT_EQ(fodo.ring().start->mag->bn(2), 1.0 + 0.001);
}

TEST(FieldErrors, PerLengthDividesByTheLengthOfThickMagnets) {
  seed_guard seed;
  fodo_test::electron_ring ring;
  ring.add(ml::quadtilt("QT", 2.0, 0.5));
  ring.add(ml::quadtilt("QN", 0.0, 0.5));
  ring.close(false);
  std::string name = "Q";
  const double thick = ring.ring().start->mag->bn(2);
  const double thin = ring.ring().start->next->mag->bn(2);
  sf::lattice_random_error_new(ring.ring(), name, false, 0, 3.0, 2, 1, true, 0.0, 0.001, 0.0, false);
  EXPECT_EQ(ring.ring().start->mag->bn(2), thick + 0.001 / 2.0);
  EXPECT_EQ(ring.ring().start->next->mag->bn(2), thin + 0.001);
}

TEST(FieldErrors, RelativeErrorsScaleEveryOrderBySeed) {
  seed_guard seed;
  fodo_test::fodo_ring fodo;
  std::string name = "QD";
  sf::lattice_random_error_new(fodo.ring(), name, true, 9, 3.0, 2, 1, false, 0.0, 0.0, 0.01, false);
  gd::gaussian_seed(9);
  std::vector<double> after;
  for (vok::fibre* f : fibres(fodo.ring())) {
    if (f->mag->name != "QD") continue;
    double g = 0;
    gd::grnf(g, 3.0);
    EXPECT_EQ(f->mag->bn(2), (1.0 + g * 0.01) * -1.0);
    after.push_back(f->mag->bn(2));
  }
  // the same seed with keep 0 and an absolute error sets the same values twice
  for (int pass = 0; pass < 2; ++pass) {
    sf::lattice_random_error_new(fodo.ring(), name, true, 21, 3.0, 2, 0, false, 1e-3, -1.0, 0.0, false);
    std::vector<double> now;
    for (vok::fibre* f : fibres(fodo.ring()))
      if (f->mag->name == "QD") now.push_back(f->mag->bn(2));
    if (pass == 0) after = now;
    EXPECT_EQ(now, after);
  }
}

// A small line: two thin quadrupoles, a thick sextupole with a skew part, a
// drift and a sector bend.
struct settings_line : fodo_test::electron_ring {
  settings_line() {
    add(ml::quadtilt("QF", 0.0, 0.7));
    add(ml::sexttilt("SX", 0.5, 3.0));
    add(ml::drft("D", 1.0));
    add(ml::quadtilt("QD", 0.0, -0.6));
    add(ml::sbtilt("B", 1.0, 0.1));
    close(false);
    vok::fibre* s = ring().start->next;
    vok::s_family::addp_anbn(*s, -2, 0, 0.25);
    vok::s_family::addp_anbn(*s, 4, 0, 7.0);  // nmul grows to 4
  }
  std::vector<std::vector<double>> coefficients() {
    std::vector<std::vector<double>> v;
    for (vok::fibre* f : fibres(ring())) {
      std::vector<double> c;
      for (int k = 1; k <= f->mag->p->nmul; ++k) {
        c.push_back(f->mag->bn(k));
        c.push_back(f->mag->an(k));
        c.push_back(f->magp->bn(k).r);
        c.push_back(f->magp->an(k).r);
      }
      v.push_back(c);
    }
    return v;
  }
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(MagnetSettings, PrintThenReadLeavesEveryCoefficient) {
  settings_line line;
  const std::string file = test_support::temp_path("settings.txt");
  const auto before = line.coefficients();
  testing::internal::CaptureStdout();
  sf::print_bn_an(line.ring(), 4, "a title", file);
  // spoil every coefficient, then read the file back
  for (vok::fibre* f : fibres(line.ring()))
    for (int k = 1; k <= f->mag->p->nmul; ++k) {
      vok::s_family::addp_anbn(*f, k, 1, 0.125);
      vok::s_family::addp_anbn(*f, -k, 1, -0.5);
    }
  sf::read_bn_an(line.ring(), file);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line.coefficients(), before);
  EXPECT_NE(out.find(std::string(113, ' ') + "a title"), std::string::npos);
  EXPECT_NE(out.find(" magnets settings read"), std::string::npos);
  const std::string text = read_text(file);
  EXPECT_EQ(text.substr(0, 121), std::string(113, ' ') + "a title\n");
}

TEST(MagnetSettings, HeaderKeepsToTheMaximumOrder) {
  settings_line line;
  const std::string file = test_support::temp_path("settings.txt");
  testing::internal::CaptureStdout();
  sf::print_bn_an(line.ring(), 2, "t", file);
  const std::string out = testing::internal::GetCapturedStdout();
  std::ifstream in(file);
  std::string l;
  std::vector<std::string> lines;
  while (std::getline(in, l)) lines.push_back(l);
  std::size_t i = 0;
  while (i < lines.size() && lines[i].find("SX") == std::string::npos) ++i;
  ASSERT_LT(i + 3, lines.size());
  std::istringstream h(lines[i]);
  int m = 0;
  h >> m;
  EXPECT_EQ(m, 2);
  for (int k = 1; k <= 2; ++k) {
    std::istringstream c(lines[i + k]);
    int index = 0;
    double bn = 0, an = 0;
    c >> index >> bn >> an;
    EXPECT_EQ(index, k);
  }
  EXPECT_NE(lines[i + 3].find_first_of("DQB"), std::string::npos);  // the next header
  EXPECT_NE(out.find(" magnets settings saved to maximum order "), std::string::npos);
}

TEST(MagnetSettings, CoefficientLinesAreReadByPosition) {
  fodo_test::electron_ring ring;
  ring.add(ml::quadtilt("Q", 0.0, 0.7));
  ring.close(false);
  const std::string file = test_support::temp_path("by_position.txt");
  {
    std::ofstream out(file);
    out << "title\n 2\n 2 Q\n 7 0.5 0.25\n 9 1.5 -0.75\n";
  }
  testing::internal::CaptureStdout();
  sf::read_bn_an(ring.ring(), file);
  testing::internal::GetCapturedStdout();
  const vok::element& q = *ring.ring().start->mag;
  EXPECT_EQ(q.bn(1), 0.5);
  EXPECT_EQ(q.an(1), 0.25);
  EXPECT_EQ(q.bn(2), 1.5);
  EXPECT_EQ(q.an(2), -0.75);
  EXPECT_EQ(ring.ring().start->magp->bn(2).r, 1.5);
}

struct bad_file_case {
  const char* what;
  const char* text;
  int line;
};

TEST(MagnetSettings, BadFilesNameFileAndLineAndLeaveTheMagnet) {
  const bad_file_case cases[] = {
      {"order above the maximum", "title\n 1\n 2 Q\n 1 0.5 0.25\n 2 1.5 0.0\n", 3},
      {"cut file", "title\n 2\n 2 Q\n 1 0.5 0.25\n", 5},
      {"bad number", "title\n 2\n 2 Q\n 1 0.5 0.25\n 2 x1.5 0.0\n", 5},
      {"short line", "title\n 2\n 2 Q\n 1 0.5\n 2 1.5 0.0\n", 4},
      {"no order", "title\n", 2},
  };
  for (const bad_file_case& c : cases) {
    SCOPED_TRACE(c.what);
    fodo_test::electron_ring ring;
    ring.add(ml::quadtilt("Q", 0.0, 0.7));
    ring.close(false);
    const std::string file = test_support::temp_path("bad.txt");
    {
      std::ofstream out(file);
      out << c.text;
    }
    testing::internal::CaptureStdout();
    sf::read_bn_an(ring.ring(), file);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" read_bn_an: " + file + " line " + std::to_string(c.line)), std::string::npos) << out;
    const vok::element& q = *ring.ring().start->mag;
    EXPECT_EQ(q.bn(2), 0.7);
    EXPECT_EQ(q.bn(1), 0.0);
    EXPECT_EQ(q.an(1), 0.0);
  }
}

TEST(LineEdits, ReverseTwiceRestoresEverySign) {
  settings_line line;
  vok::fibre* qf = line.ring().start;
  vok::s_family::addp_anbn(*qf, 1, 0, 0.01);
  vok::s_family::addp_anbn(*qf, -1, 0, 0.02);
  const auto before = line.coefficients();
  sf::reverse_beam_line(line.ring());
  for (vok::fibre* f : fibres(line.ring())) EXPECT_EQ(*f->dir, -1);
  // a straight magnet keeps its dipole pair and flips the rest
  EXPECT_EQ(qf->mag->bn(1), 0.01);
  EXPECT_EQ(qf->mag->an(1), 0.02);
  EXPECT_EQ(qf->mag->bn(2), -0.7);
  EXPECT_EQ(qf->magp->bn(2).r, -0.7);
  // the bend's dipole is its curvature: it flips
  vok::fibre* bend = fibres(line.ring()).back();
  ASSERT_NE(bend->mag->p->b0, 0.0);
  EXPECT_EQ(bend->mag->bn(1), -before.back()[0]);
  sf::reverse_beam_line(line.ring());
  for (vok::fibre* f : fibres(line.ring())) EXPECT_EQ(*f->dir, -1);
  EXPECT_EQ(line.coefficients(), before);
  // without the sign change only the directions are set
  *qf->dir = 1;
  sf::reverse_beam_line(line.ring(), false);
  EXPECT_EQ(*qf->dir, -1);
  EXPECT_EQ(line.coefficients(), before);
}

TEST(LineEdits, FringeSwitchesAndVerbose) {
  settings_line line;
  testing::internal::CaptureStdout();
  sf::putbend_fringe(line.ring(), true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " B                        changed to  T\n");
  for (vok::fibre* f : fibres(line.ring())) {
    EXPECT_EQ(f->mag->p->bendfringe, f->mag->p->b0 != 0);
    EXPECT_EQ(f->magp->p->bendfringe, f->mag->p->b0 != 0);
  }
  sf::putfringe(line.ring(), true);
  sf::putfringe(line.ring(), false);
  for (vok::fibre* f : fibres(line.ring())) {
    EXPECT_EQ(f->mag->p->permfringe, 0);
    EXPECT_EQ(f->magp->p->permfringe, 0);
  }
  const bool v = sf::verbose;
  sf::toggle_verbose();
  EXPECT_EQ(sf::verbose, !v);
  sf::toggle_verbose();
  EXPECT_EQ(sf::verbose, v);
}

// An on-axis ray leaves an exact sector bend without angle exactly when its
// dipole coefficient is its curvature.
TEST(LineEdits, BareBendFitReturnsToTheCurvature) {
  settings_line line;
  vok::fibre* bend = fibres(line.ring()).back();
  const double b0 = bend->mag->p->b0;
  ASSERT_NE(b0, 0.0);
  vok::s_family::addp_anbn(*bend, 1, 0, b0 * (1 + 1e-3));
  const double qf = line.ring().start->mag->bn(2);
  testing::internal::CaptureStdout();
  sf::fit_all_bends(line.ring(), vok::s_status::default_k);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("fit_bare_bend"), std::string::npos) << out;
  EXPECT_NEAR(bend->mag->bn(1), b0, 1e-10);
  EXPECT_NEAR(bend->magp->bn(1).r, b0, 1e-10);
  EXPECT_EQ(bend->magp->bn(1).kind, 1);
  EXPECT_EQ(line.ring().start->mag->bn(2), qf);
  // a drift has no dipole to fit: a message, nothing changed
  vok::fibre* drift = fibres(line.ring())[2];
  testing::internal::CaptureStdout();
  sf::fit_bare_bend(*drift, vok::s_status::default_k);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" fit_bare_bend: "), std::string::npos);
}

// A marker given a dipole coefficient does not act on it: the exit angle has
// no derivative by it, and the fit ends with a message instead of dividing by 0.
TEST(LineEdits, BareBendFitStopsAtAZeroDerivative) {
  fodo_test::electron_ring ring;
  ring.add(ml::mark("M"));
  ring.close(false);
  vok::fibre& m = *ring.ring().start;
  testing::internal::CaptureStdout();
  vok::s_family::addp_anbn(m, 1, 0, 0.01);
  sf::fit_bare_bend(m, vok::s_status::default_k);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" fit_bare_bend: the exit angle does not depend"), std::string::npos) << out;
  EXPECT_EQ(m.mag->bn(1), 0.01);
  EXPECT_EQ(m.magp->bn(1).kind, 1);
}

}  // namespace
