#include <gtest/gtest.h>
#include <gsl/gsl_sf_bessel.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "q-5/code/ring/ring_field_errors.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
}

class RingFieldErrors : public ::testing::Test {
protected:
  void SetUp() override { q5::cyl_exp_state = {}; }
  void TearDown() override { q5::cyl_exp_state = {}; }
};

TEST_F(RingFieldErrors, ReadsParameterLinesByIndex) {
  const std::string path = test_support::temp_path("f.dat");
  write_file(path,
             "# header\n"
             "p0 = 1\n"
             "p1 = 2\n"
             "p2 = 3\n"
             "p3=0.25\n"          // one word: not a parameter line
             "q4 = 7\n"
             "p10 = 5.5\n"        // sine of harmonic 5
             "p11 = -6.5 extra\n" // cosine of harmonic 6
             "p1 = 2.5\n"         // replaces p1; harmonic 1 is now the last
             "comment after the last line\n");
  q5::harmonic_array s, c;
  int n = -1;
  ASSERT_TRUE(q5::read_fourier(path, n, s, c));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(c[0], 1.0);
  EXPECT_EQ(c[1], 2.5);
  EXPECT_EQ(s[1], 3.0);
  EXPECT_EQ(c[2], 0.0);
  EXPECT_EQ(s[5], 5.5);
  EXPECT_EQ(c[6], -6.5);
  EXPECT_EQ(s[0], 0.0);
}

TEST_F(RingFieldErrors, BadFourierFilesAreRefused) {
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  q5::harmonic_array s, c;
  int n = 0;
  for (const char* text : {"p401 = 1\n", "px = 1\n", "p1 = abc\n"}) {
    const std::string path = test_support::temp_path("bad.dat");
    write_file(path, text);
    EXPECT_FALSE(q5::read_fourier(path, n, s, c)) << text;
  }
  EXPECT_FALSE(q5::read_fourier(test_support::temp_path("none.dat"), n, s, c));
  sim_utils::global_com.stop_on_error = saved;
}

// Field errors were asked for: a file that holds no coefficient line (empty,
// garbage, or only lines that are skipped) is refused naming it, not read as
// zero field errors.
using FourierMessages = test_support::MessageCapture;

TEST_F(FourierMessages, FileWithNoCoefficientIsRefusedNamingIt) {
  for (const std::string& text : {std::string(), std::string("\x7f\x01garbage \xff\n\n"),
                                 std::string("# header\nq1 = 2\np3=0.25\n")}) {
    const std::string path = test_support::temp_path("empty_fourier.dat");
    write_file(path, text);
    q5::harmonic_array s, c;
    int n = -1;
    sim_utils::out_io_buffer_reset();
    EXPECT_FALSE(q5::read_fourier(path, n, s, c)) << text;
    EXPECT_NE(captured().find("no coefficients"), std::string::npos) << captured();
    EXPECT_NE(captured().find(path), std::string::npos) << captured();
  }
}

TEST_F(RingFieldErrors, BesselZerosMatchGsl) {
  q5::harmonic_array x{};
  q5::compute_bessel_zeros(x, 5);
  for (int n = 0; n <= 5; ++n) EXPECT_NEAR(x[n], gsl_sf_bessel_zero_Jnu(n, 1), 2e-4) << n;
}

// Both series: harmonics 0..11 (vertical) and 0..7 (radial).
struct Series {
  static std::string line(int i, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "p%d = %.17g\n", i, v);
    return buf;
  }
  q5::harmonic_array a{}, b{}, c{}, d{};
  std::string fz, fr;
  Series() {
    std::string tz, tr;
    for (int i = 0; i <= 21; ++i) {
      const double v = 0.5 + 0.37 * i - 0.031 * i * i;
      tz += line(i, v);
      (i >= 2 && i % 2 == 0 ? a[i / 2] : b[(i + 1) / 2]) = v;
    }
    for (int i = 0; i <= 14; ++i) {
      const double v = -0.8 + 0.21 * i + 0.017 * i * i;
      tr += line(i, v);
      (i >= 2 && i % 2 == 0 ? c[i / 2] : d[(i + 1) / 2]) = v;
    }
    fz = test_support::temp_path("bz.dat");
    fr = test_support::temp_path("br.dat");
    write_file(fz, tz);
    write_file(fr, tr);
  }
  kesp::em_field_struct at(double r, double phi, double y) const {
    kesp::em_field_struct f;
    q5::generalize_cyl_exp(fz, fr, r, phi, y, f);
    return f;
  }
};

// The expansion summed term by term as written: GSL's J_n, J_n' = (J_{n-1} -
// J_{n+1}) / 2, sin, cos, sinh and cosh of each harmonic's own argument, and
// the coefficients formed afresh from the series and the wave numbers. Per
// component also the sum of the terms' magnitudes, the scale against which
// rounding in a sum of terms is measured.
struct TermSum {
  std::array<double, 3> b{};
  std::array<double, 3> scale{};
};

double jn_gsl(int n, double z) {
  if (n < 0) return (n % 2 == 0 ? 1.0 : -1.0) * jn_gsl(-n, z);
  gsl_sf_result r;
  gsl_sf_bessel_Jn_e(n, z, &r);
  return r.val;
}

TermSum summed_from_the_formulas(double r, double phi, double y) {
  const q5::cyl_exp_state_struct& st = q5::cyl_exp_state;
  const double r0 = q5::cyl_exp_r0;
  TermSum t;
  for (int n = 0; n <= st.n_harm; ++n) {
    const double k = st.k[n];
    const double j0 = jn_gsl(n, k * r0);
    // The coefficients as the set-up forms them: where J_n' at the magic
    // radius nearly vanishes, another form of it would move them by more than
    // the evaluation's rounding.
    const double dj0 = n / r0 / k * j0 - jn_gsl(n + 1, k * r0);
    const double aa = st.a[n] / (j0 * k), bb = st.b[n] / (j0 * k);
    const double cc = st.c[n] / (dj0 * k), dd = st.d[n] / (dj0 * k);
    const double sn = std::sin(n * phi), cn = std::cos(n * phi);
    const double p = aa * sn + bb * cn, q = cc * sn + dd * cn;
    const double pp = aa * cn - bb * sn, qp = cc * cn - dd * sn;
    const double j = jn_gsl(n, k * r), dj = 0.5 * (jn_gsl(n - 1, k * r) - jn_gsl(n + 1, k * r));
    const double sh = std::sinh(k * y), ch = std::cosh(k * y);
    const double term[3] = {k * dj * (sh * p + ch * q), k * j * (ch * p + sh * q), n / r * j * (sh * pp + ch * qp)};
    for (int c = 0; c < 3; ++c) {
      t.b[c] += term[c];
      t.scale[c] += std::abs(term[c]);
    }
  }
  return t;
}

// Harmonics 0..200 of both series.
void write_full_series(const std::string& fz, const std::string& fr) {
  std::ofstream z(fz), r(fr);
  z.precision(17);
  r.precision(17);
  for (int i = 0; i <= 400; ++i) {
    z << 'p' << i << " = " << 0.4 * std::sin(0.7 * i) / (1.0 + 0.05 * i) << '\n';
    r << 'p' << i << " = " << 0.3 * std::cos(1.3 * i + 0.2) / (1.0 + 0.03 * i) << '\n';
  }
}

TEST_F(RingFieldErrors, FieldMatchesTheTermByTermSum) {
  const double r0 = q5::cyl_exp_r0;
  // On the magic orbit, across the storage region and the chamber, on a
  // grid radius of the fast evaluation and half-way between two, at both
  // ends of its band and just beyond them, and far outside.
  const double radii[] = {r0,     7.043,  7.181,  7.1125, 7.0905, 6.9116, 6.9114,
                          7.3124, 7.3126, 6.95,   7.29,   6.5,    7.6};
  const double heights[] = {0.0, 0.045, -0.05, 0.11};
  const double azimuths[] = {0.0, 1.3, 3.9, 6.2};
  for (const bool full : {false, true}) {
    q5::cyl_exp_state = {};
    const Series s;
    std::string fz = s.fz, fr = s.fr;
    if (full) {
      fz = test_support::temp_path("bz_full.dat");
      fr = test_support::temp_path("br_full.dat");
      write_full_series(fz, fr);
    }
    kesp::em_field_struct f;
    q5::generalize_cyl_exp(fz, fr, r0, 0.0, 0.0, f);
    ASSERT_EQ(q5::cyl_exp_state.n_harm, full ? 200 : 11);
    for (double r : radii)
      for (double y : heights)
        for (double phi : azimuths) {
          const TermSum ref = summed_from_the_formulas(r, phi, y);
          q5::generalize_cyl_exp(fz, fr, r, phi, y, f);
          for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(f.B[c], ref.b[c], 1e-12 * ref.scale[c])
                << "harmonics " << q5::cyl_exp_state.n_harm << " r " << r << " y " << y << " phi " << phi
                << " component " << c;
        }
  }
}

TEST_F(RingFieldErrors, UnderflowingHighHarmonicsCountAsZero) {
  const std::string fz = test_support::temp_path("bz_full.dat"), fr = test_support::temp_path("br_full.dat");
  write_full_series(fz, fr);
  kesp::em_field_struct f;
  q5::generalize_cyl_exp(fz, fr, q5::cyl_exp_r0, 0.0, 0.0, f);
  // Near the axis J_200 is far below the smallest double; the low harmonics still give a field.
  q5::generalize_cyl_exp(fz, fr, 0.05, 1.0, 0.01, f);
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(f.B[c])) << c;
  EXPECT_NE(f.B[1], 0.0);
}

TEST_F(RingFieldErrors, MagicOrbitReproducesBothSeries) {
  const Series s;
  for (double phi : {0.0, 0.4, 1.9, 3.3, 5.75}) {
    double vz = 0, vr = 0;
    for (int n = 0; n <= 11; ++n) {  // the larger count of the two files
      vz += s.a[n] * std::sin(n * phi) + s.b[n] * std::cos(n * phi);
      vr += s.c[n] * std::sin(n * phi) + s.d[n] * std::cos(n * phi);
    }
    const kesp::em_field_struct f = s.at(q5::cyl_exp_r0, phi, 0.0);
    EXPECT_NEAR(f.B[1], vz, 1e-10 * std::abs(vz) + 1e-12);
    EXPECT_NEAR(f.B[0], vr, 1e-10 * std::abs(vr) + 1e-12);
  }
}

TEST_F(RingFieldErrors, FieldIsDivergenceAndCurlFreeOffThePlane) {
  const Series s;
  const double h = 1e-3;
  // Fourth-order central difference of component c along direction dir.
  auto deriv = [&](int c, int dir, double r, double phi, double y, double scale_r) {
    auto val = [&](double k) {
      const double dr = dir == 0 ? k * h : 0, dp = dir == 1 ? k * h : 0, dy = dir == 2 ? k * h : 0;
      const kesp::em_field_struct f = s.at(r + dr, phi + dp, y + dy);
      return f.B[c] * (scale_r ? (r + dr) : 1.0);
    };
    return (8 * (val(1) - val(-1)) - (val(2) - val(-2))) / (12 * h);
  };
  for (const auto& p : {std::array<double, 3>{7.09, 0.7, 0.03}, std::array<double, 3>{7.15, 4.1, -0.045}}) {
    const double r = p[0], phi = p[1], y = p[2];
    const kesp::em_field_struct f = s.at(r, phi, y);
    const double mag = std::hypot(f.B[0], f.B[1], f.B[2]);
    // components: 0 B_r, 1 B_y, 2 B_phi; directions: 0 r, 1 phi, 2 y
    const double div = deriv(0, 0, r, phi, y, true) / r + deriv(2, 1, r, phi, y, false) / r + deriv(1, 2, r, phi, y, false);
    const double curl_r = deriv(1, 1, r, phi, y, false) / r - deriv(2, 2, r, phi, y, false);
    const double curl_phi = deriv(0, 2, r, phi, y, false) - deriv(1, 0, r, phi, y, false);
    const double curl_y = (deriv(2, 0, r, phi, y, true) - deriv(0, 1, r, phi, y, false)) / r;
    EXPECT_LT(std::abs(div), 1e-8 * mag);
    EXPECT_LT(std::abs(curl_r), 1e-8 * mag);
    EXPECT_LT(std::abs(curl_phi), 1e-8 * mag);
    EXPECT_LT(std::abs(curl_y), 1e-8 * mag);
  }
}

TEST_F(RingFieldErrors, ElementFieldIsScaledExpansionAtItsAzimuth) {
  const Series s;
  (void)s.at(q5::cyl_exp_r0, 0.0, 0.0);  // sets the expansion up from the test files
  kesp::ele_struct ele;
  ele.value[kesp::rho] = 7.0;
  ele.s_start = 3.0;
  kesp::lat_param_struct param;
  param.total_length = 44.0;
  kesp::coord_struct orb;
  orb.vec[0] = 0.02;
  orb.vec[2] = -0.01;
  kesp::em_field_struct f;
  f.E = {1, 2, 3};
  q5::field_errors(ele, param, 1.5, orb, f);
  const kesp::em_field_struct ref = s.at(7.02, 2 * std::numbers::pi * 4.5 / 44.0, -0.01);
  EXPECT_EQ(f.E, (std::array<double, 3>{0, 0, 0}));
  for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(f.B[c], 1.45e-6f * ref.B[c]);
}

TEST_F(RingFieldErrors, TableAlongTheOrbitHas629Rows) {
  const Series s;
  const std::string saved = q5::directory;
  q5::directory = test_support::test_temp_dir().string();
  ASSERT_TRUE(q5::init_and_write_generalized_cyl_exp(s.fz, s.fr));
  q5::directory = saved;
  std::ifstream in(test_support::temp_path("field_error.dat"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u + 629u);
  EXPECT_EQ(lines[0].substr(0, 55), " Fourier components of total field along magic orbit = ");
  EXPECT_EQ(lines[2], "           r         phi           z          Br          Bz        Bphi");
  EXPECT_EQ(lines[3].substr(0, 36), "  7.1120E+00  0.0000E+00  0.0000E+00");
  EXPECT_EQ(lines.back().substr(12, 12), "  6.2800E+00");
}

}  // namespace
