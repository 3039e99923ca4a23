// Matching the injected beam to the ring, the injection-line matrix with its
// symplectic inverse, and the injection patch folded into the beam offsets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/injection/ring_matching.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "tests/kesp/kesp_parser_fixture.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using sim_utils::mat6_t;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::vector<std::string> file_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::vector<double> numbers_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

mat6_t unit6() {
  mat6_t u{};
  for (int i = 0; i < 6; ++i) u[i][i] = 1;
  return u;
}

mat6_t times(const mat6_t& a, const mat6_t& b) {
  mat6_t p{};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < 6; ++j) p[i][j] += a[i][k] * b[k][j];
  return p;
}

// ------------------------------------------------------------ matching

// Runs in a scratch directory with the run directory "run" inside it.
class MatchToRing : public kesp_parser_test::ParserStages {
 protected:
  void SetUp() override {
    ParserStages::SetUp();
    saved_cwd_ = fs::current_path();
    saved_dir_ = q5::directory;
    dir_ = test_support::test_temp_dir();
    fs::current_path(dir_);
    fs::remove_all(dir_ / "run");
    fs::create_directory(dir_ / "run");
    q5::directory = "run";
  }
  void TearDown() override {
    q5::directory = saved_dir_;
    fs::current_path(saved_cwd_);
    ParserStages::TearDown();
  }

  // An antimuon at the magic momentum on a 1 m straight line forked into
  // the ring line `ring`.
  void parse_with_ring(const std::string& defs, const std::string& ring) {
    const std::string file = (dir_ / "inj.lat").string();
    kesp_parser_test::write_file(file, "PARAMETER[PARTICLE] = ANTIMUON\nBEGINNING[P0C] = 3094349662.748\n"
                                       "D_INJ: DRIFT, L = 1\nF: FORK, TO_LINE = RING\n" +
                                           defs + "INJ: LINE = (D_INJ, F)\nRING: LINE = (" + ring + ")\nUSE, INJ\n");
    bool err = true;
    kesp::kesp_parser(file, lat, true, nullptr, "", &err);
    ASSERT_FALSE(err) << captured();
    ASSERT_EQ(lat.branch.size(), 2u);
  }
  kesp::ele_struct& ring_ele(int i) { return lat.branch[1].ele[i]; }
  int n_ring() const { return *lat.branch[1].n_ele_track; }
  void set_ring_end(double ba, double aa, double bb, double ab, double eta, double etap) {
    kesp::ele_struct& e = ring_ele(n_ring());
    e.a.beta = ba;
    e.a.alpha = aa;
    e.b.beta = bb;
    e.b.alpha = ab;
    e.x.eta = eta;
    e.x.etap = etap;
  }
  // Runs the matching with stdout captured.
  std::vector<std::string> match(const q5::initial_offsets_struct& offsets, q5::twiss_input_struct& tw) {
    testing::internal::CaptureStdout();
    q5::matchtoring(lat, offsets, q5::kicker_params_struct{}, tw);
    return split_lines(testing::internal::GetCapturedStdout());
  }
  fs::path result_file() const { return dir_ / "run" / "MatchInfToRing.dat"; }

  fs::path dir_, saved_cwd_;
  std::string saved_dir_;
};

// Constant-gradient weak-focusing ring: beta_x = R/sqrt(1-n), beta_y =
// R/sqrt(n), eta = R/(1-n), all alphas and eta' zero; matching into the
// periodic solution must give it back, and the propagated table must show
// it at every element.
TEST_F(MatchToRing, PeriodicRingGivesItsPeriodicFunctions) {
  const double r = 7.112, n = 0.108;
  const double bx = r / std::sqrt(1 - n), by = r / std::sqrt(n), eta = r / (1 - n);
  parse_with_ring("R0 = 7.112\nB: SBEND, L = 2*PI*R0/16, ANGLE = 2*PI/16, K1 = -0.108/R0^2\n", "16*B");
  ASSERT_EQ(n_ring(), 17);  // the bends and the end marker
  ASSERT_NEAR(bx, 7.530249, 1e-6);
  ASSERT_NEAR(by, 21.641127, 1e-6);
  ASSERT_NEAR(eta, 7.973094, 1e-6);
  set_ring_end(bx, 0, by, 0, eta, 0);

  q5::twiss_input_struct tw;
  tw.etay = 0.5, tw.etapy = 0.25, tw.phix = 1, tw.phiy = 2, tw.gammax = 3, tw.gammay = 4;
  const std::vector<std::string> out = match({}, tw);
  EXPECT_NEAR(tw.betax, bx, 1e-6);
  EXPECT_NEAR(tw.betay, by, 1e-6);
  EXPECT_NEAR(tw.alphax, 0, 1e-6);
  EXPECT_NEAR(tw.alphay, 0, 1e-6);
  EXPECT_NEAR(tw.etax, eta, 1e-6);
  EXPECT_NEAR(tw.etapx, 0, 1e-6);
  EXPECT_EQ(tw.etay, 0.5);
  EXPECT_EQ(tw.etapy, 0.25);
  EXPECT_EQ(tw.phix, 1);
  EXPECT_EQ(tw.phiy, 2);
  EXPECT_EQ(tw.gammax, 3);
  EXPECT_EQ(tw.gammay, 4);

  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[out.size() - 3], "");
  EXPECT_EQ(out[out.size() - 2], " Twiss parameters at inflector exit that match into ring");
  EXPECT_EQ(out.back().substr(0, 23), "  beta_x =   7.5302E+00");

  // 3 header lines, 17 orbit lines, 2 + 1 matched, 2 + 1 ring end, 3 header
  // lines, 17 Twiss lines.
  const std::vector<std::string> f = file_lines(result_file());
  ASSERT_EQ(f.size(), 46u);
  for (int i = 1; i <= 17; ++i) {
    const std::vector<double> v = numbers_of(f[static_cast<std::size_t>(2 + i)]);
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[0], i);
    EXPECT_NEAR(v[1], std::min(i, 16) * 2 * std::numbers::pi * r / 16, 1e-4 * v[1]);
    for (int k = 2; k < 8; ++k) EXPECT_NEAR(v[static_cast<std::size_t>(k)], 0, 1e-9);
  }
  for (int i = 1; i <= 17; ++i) {
    const std::vector<double> v = numbers_of(f[static_cast<std::size_t>(28 + i)]);
    ASSERT_EQ(v.size(), 8u) << f[static_cast<std::size_t>(28 + i)];
    EXPECT_EQ(v[0], i);
    EXPECT_NEAR(v[2], bx, 1e-4);
    EXPECT_NEAR(v[3], by, 1e-3);
    EXPECT_NEAR(v[4], 0, 1e-6);
    EXPECT_NEAR(v[5], 0, 1e-6);
    EXPECT_NEAR(v[6], eta, 1e-4);
    EXPECT_NEAR(v[7], 0, 1e-6);
  }
  // The matched values went into element 0 of the ring.
  EXPECT_NEAR(ring_ele(0).a.beta, bx, 1e-6);
  EXPECT_NEAR(ring_ele(0).x.eta, eta, 1e-6);
}

// A one-turn map known by hand: through markers only it is the unit matrix
// and the end values come back; through a drift of length L the values at
// the start are those of the end carried back by L.
TEST_F(MatchToRing, OneTurnMapsKnownByHand) {
  const double ba = 3, aa = -0.5, bb = 5, ab = 0.2, eta = 0.4, etap = 0.1;
  const double ga = (1 + aa * aa) / ba, gb = (1 + ab * ab) / bb;
  struct match_case {
    std::string defs, ring;
    double l;  // length of the one turn
  };
  const match_case cases[] = {{"M1: MARKER\nM2: MARKER\n", "M1, M2", 0}, {"D2: DRIFT, L = 2\n", "D2", 2}};
  for (const match_case& c : cases) {
    SCOPED_TRACE(c.ring);
    lat = kesp::lat_struct{};
    parse_with_ring(c.defs, c.ring);
    set_ring_end(ba, aa, bb, ab, eta, etap);
    q5::twiss_input_struct tw;
    // z starts at TMEAN; nothing in these lines changes it.
    q5::initial_offsets_struct off;
    off.tmean = 1e-3;
    match(off, tw);
    const double l = c.l;
    EXPECT_NEAR(tw.betax, ba + 2 * aa * l + ga * l * l, 1e-12);
    EXPECT_NEAR(tw.alphax, aa + ga * l, 1e-12);
    EXPECT_NEAR(tw.betay, bb + 2 * ab * l + gb * l * l, 1e-12);
    EXPECT_NEAR(tw.alphay, ab + gb * l, 1e-12);
    EXPECT_NEAR(tw.etax, eta - l * etap, 1e-12);
    EXPECT_NEAR(tw.etapx, etap, 1e-12);

    const std::vector<std::string> f = file_lines(result_file());
    const int n = n_ring();
    ASSERT_EQ(f.size(), static_cast<std::size_t>(12 + 2 * n));
    EXPECT_EQ(f[0], "");
    EXPECT_EQ(f[1].substr(0, 11), "#   Element");
    EXPECT_EQ(f[1].substr(f[1].size() - 12), "          pz");
    EXPECT_NEAR(numbers_of(f[static_cast<std::size_t>(2 + n)])[6], 1e-3, 1e-12);
    EXPECT_EQ(f[static_cast<std::size_t>(4 + n)], "# Twiss parameters at inflector exit: ");
    EXPECT_EQ(f[static_cast<std::size_t>(7 + n)],
              " match to twiss parameters for closed ring at end of first turn: ");
    EXPECT_EQ(f[static_cast<std::size_t>(8 + n)],
              "# beta_x =   3.0000E+00  beta_y =   5.0000E+00 alpha_x =  -5.0000E-01 alpha_y =   2.0000E-01"
              "     eta =   4.0000E-01    etap =   1.0000E-01");
    // Carried forward over the turn, the matched values give the end values.
    const std::vector<double> last = numbers_of(f.back());
    ASSERT_EQ(last.size(), 8u);
    EXPECT_NEAR(last[2], ba, 1e-4);
    EXPECT_NEAR(last[3], bb, 1e-4);
    EXPECT_NEAR(last[4], aa, 1e-4);
    EXPECT_NEAR(last[5], ab, 1e-4);
    EXPECT_NEAR(last[6], eta, 1e-4);
    EXPECT_NEAR(last[7], etap, 1e-4);
  }
}

// A muon lost in the first turn, and a one-turn map with a singular
// horizontal block (a map that swaps the planes), leave the record untouched
// and write no file. The loss is a warning that names the reference offsets
// and the file.
TEST_F(MatchToRing, FailuresLeaveTheRecordAndWriteNoFile) {
  struct fail_case {
    std::string defs, ring;
    double x;
    std::string message;
  };
  const fail_case cases[] = {
      {"D1: DRIFT, L = 1\nDA: DRIFT, L = 1, X1_LIMIT = 0.01, X2_LIMIT = 0.01\n", "D1, DA", 0.02,
       "    \"MatchInfToRing.dat\" is not written and the Twiss functions matched to the ring are not set;"},
      // The Taylor map starts as the unit map: its diagonal terms are cleared.
      {"D1: DRIFT, L = 1\nT: TAYLOR, {1: 0, 1 0 0 0 0 0}, {1: 1, 0 0 1 0 0 0}, {2: 0, 0 1 0 0 0 0}, "
       "{2: 1, 0 0 0 1 0 0}, {3: 0, 0 0 1 0 0 0}, {3: 1, 1 0 0 0 0 0}, {4: 0, 0 0 0 1 0 0}, {4: 1, 0 1 0 0 0 0}\n",
       "D1, T", 0,
       " Horizontal one-turn matrix is singular in MatchToRing"},
  };
  for (const fail_case& c : cases) {
    SCOPED_TRACE(c.ring);
    lat = kesp::lat_struct{};
    parse_with_ring(c.defs, c.ring);
    set_ring_end(3, 0, 5, 0, 1, 0);
    q5::twiss_input_struct tw{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const q5::twiss_input_struct before = tw;
    q5::initial_offsets_struct off;
    off.x_mean = c.x;
    sim_utils::out_io_buffer_reset();
    const std::vector<std::string> out = match(off, tw);
    EXPECT_EQ(tw, before);
    // A plain line goes to standard output, a warning to the messages.
    EXPECT_TRUE(std::find(out.begin(), out.end(), c.message) != out.end() ||
                captured().find(c.message) != std::string::npos)
        << captured();
    EXPECT_FALSE(fs::exists(result_file()));
    // The run puts its warnings into "log.dat" (tried through a whole run).
    const bool lost = c.x != 0;
    EXPECT_EQ(captured().find("reference muon (INITIAL_OFFSETS_REF) is lost") != std::string::npos, lost);
  }
}

TEST_F(MatchToRing, TwissCopiesRoundTripTheEightValues) {
  kesp_nav_test::make_line(lat, 2);
  kesp::ele_struct& e0 = lat.branch[0].ele[0];
  e0.a.gamma = 7, e0.a.phi = 8, e0.b.phi = 9;
  const q5::twiss_input_struct in{1.5, 2.5, -0.5, 0.25, 0.75, -0.125, 0.0625, 0.375, 11, 12, 13, 14};
  q5::copy_twiss_to_lat(in, lat, 0);
  EXPECT_EQ(e0.a.beta, 1.5);
  EXPECT_EQ(e0.b.beta, 2.5);
  EXPECT_EQ(e0.a.alpha, -0.5);
  EXPECT_EQ(e0.b.alpha, 0.25);
  EXPECT_EQ(e0.x.eta, 0.75);
  EXPECT_EQ(e0.x.etap, -0.125);
  EXPECT_EQ(e0.y.eta, 0.0625);
  EXPECT_EQ(e0.y.etap, 0.375);
  // No gamma, phase or bookkeeping of its own.
  EXPECT_EQ(e0.a.gamma, 7);
  EXPECT_EQ(e0.a.phi, 8);
  EXPECT_EQ(e0.b.phi, 9);

  q5::twiss_input_struct out{0, 0, 0, 0, 0, 0, 0, 0, 21, 22, 23, 24};
  q5::copy_lat_to_twiss(lat, out, 0);
  const q5::twiss_input_struct expect{1.5, 2.5, -0.5, 0.25, 0.75, -0.125, 0.0625, 0.375, 21, 22, 23, 24};
  EXPECT_EQ(out, expect);
}

// ------------------------------------------- injection-line inverse matrix

TEST(InvertMatrix, EntriesOfTheSymplecticInverse) {
  mat6_t m{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) m[i][j] = 10 * (i + 1) + (j + 1);  // m(i,j) = "ij" in 1-based terms
  mat6_t r = m;
  q5::invert_matrix(r);
  EXPECT_EQ(r[0][0], 22);   // m(2,2)
  EXPECT_EQ(r[0][1], -12);  // -m(1,2)
  EXPECT_EQ(r[1][0], -21);  // -m(2,1)
  EXPECT_EQ(r[1][1], 11);   // m(1,1)
  EXPECT_EQ(r[0][2], 42);   // m(4,2)
  EXPECT_EQ(r[5][4], -65);  // -m(6,5)
  EXPECT_EQ(r[3][2], -43);  // -m(4,3)

  mat6_t d = unit6();
  d[0][0] = 2, d[1][1] = 0.5;
  q5::invert_matrix(d);
  mat6_t expect = unit6();
  expect[0][0] = 0.5, expect[1][1] = 2;
  EXPECT_EQ(d, expect);
}

class BranchInverse : public test_support::MessageCapture {
 protected:
  // Runs get_branch_inv_matrix on branch 0 with stdout captured.
  std::vector<std::string> run(mat6_t& inv, mat6_t& fwd, bool& err) {
    testing::internal::CaptureStdout();
    q5::get_branch_inv_matrix(lat, inv, fwd, 0, err);
    return split_lines(testing::internal::GetCapturedStdout());
  }
  kesp::lat_struct lat;
};

// Horizontal and vertical blocks of a drift and a thick quadrupole by hand;
// the product stops at the first element named with "MIDWAY" or "INFA".
TEST_F(BranchInverse, ProductStopsAtTheFirstClosingElement) {
  kesp_nav_test::make_line(lat, 8);
  auto& ele = lat.branch[0].ele;
  const double l_d = 1.5, l_q = 0.5, k = 2;
  const double c = std::cos(std::sqrt(k) * l_q), s = std::sin(std::sqrt(k) * l_q);
  const double ch = std::cosh(std::sqrt(k) * l_q), sh = std::sinh(std::sqrt(k) * l_q);
  mat6_t drift = unit6(), quad = unit6(), other = unit6();
  drift[0][1] = drift[2][3] = l_d;
  quad[0][0] = quad[1][1] = c, quad[0][1] = s / std::sqrt(k), quad[1][0] = -std::sqrt(k) * s;
  quad[2][2] = quad[3][3] = ch, quad[2][3] = sh / std::sqrt(k), quad[3][2] = std::sqrt(k) * sh;
  other[0][1] = 100;
  for (int i = 1; i <= 8; ++i) ele[i].mat6 = other;
  ele[1].mat6 = drift;
  ele[2].mat6 = unit6();
  ele[3].mat6 = quad;
  ele[3].name = "Q_MIDWAY";
  ele[7].name = "INFA";

  mat6_t inv{}, fwd{};
  bool err = true;
  const std::vector<std::string> out = run(inv, fwd, err);
  EXPECT_FALSE(err);
  // quad * drift, written out.
  EXPECT_NEAR(fwd[0][0], c, 1e-15);
  EXPECT_NEAR(fwd[0][1], c * l_d + s / std::sqrt(k), 1e-15);
  EXPECT_NEAR(fwd[1][0], -std::sqrt(k) * s, 1e-15);
  EXPECT_NEAR(fwd[1][1], -std::sqrt(k) * s * l_d + c, 1e-15);
  EXPECT_NEAR(fwd[2][3], ch * l_d + sh / std::sqrt(k), 1e-15);
  EXPECT_NEAR(fwd[3][3], std::sqrt(k) * sh * l_d + ch, 1e-15);
  const mat6_t p = times(inv, fwd);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(p[i][j], i == j ? 1 : 0, 1e-12) << i << j;

  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[0], "");
  EXPECT_EQ(out[1], "get_branch_inv_matrix at:          3 Q_MIDWAY" + std::string(32, ' '));
  EXPECT_EQ(out[2], "");
  EXPECT_EQ(out[3], "test");
  EXPECT_EQ(out[4].substr(0, 12), "  1.0000E+00");
}

// Real element matrices of drifts, quadrupoles and a bend: the inverse times
// the forward matrix is the unit matrix, and without a closing name the whole
// branch is taken.
TEST_F(BranchInverse, InverseOfParsedLine) {
  const std::string file = test_support::temp_path("line.lat");
  kesp_parser_test::write_file(file,
                               "PARAMETER[PARTICLE] = ANTIMUON\nBEGINNING[P0C] = 3094349662.748\n"
                               "D: DRIFT, L = 1.2\nQF: QUADRUPOLE, L = 0.4, K1 = 1.7\nQD: QUADRUPOLE, L = 0.4, K1 = -1.1\n"
                               "B: SBEND, L = 2, ANGLE = 0.3, K1 = -0.02\nLN: LINE = (D, QF, D, B, D, QD, B, D)\nUSE, LN\n");
  bool perr = true;
  kesp::kesp_parser(file, lat, true, nullptr, "", &perr);
  ASSERT_FALSE(perr) << captured();
  mat6_t inv{}, fwd{};
  bool err = true;
  const std::vector<std::string> out = run(inv, fwd, err);
  EXPECT_FALSE(err);
  const mat6_t p = times(inv, fwd);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(p[i][j], i == j ? 1 : 0, 1e-12) << i << j;
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[1].substr(0, 36), "get_branch_inv_matrix at:          9");  // the end marker
  // The bends are in the product: pz moves x.
  EXPECT_NE(fwd[0][5], 0);
}

// A horizontal block [[1, 0], [0, 2]] is not symplectic: its "inverse"
// [[2, 0], [0, 1]] gives a product with 2 and 2 on the diagonal.
TEST_F(BranchInverse, NonSymplecticMatrixFailsTheCheck) {
  kesp_nav_test::make_line(lat, 1);
  mat6_t m = unit6();
  m[1][1] = 2;
  lat.branch[0].ele[1].mat6 = m;
  mat6_t inv{}, fwd{};
  bool err = false;
  const std::vector<std::string> out = run(inv, fwd, err);
  EXPECT_TRUE(err);
  EXPECT_EQ(fwd, m);
  mat6_t expect = unit6();
  expect[0][0] = 2;
  EXPECT_EQ(inv, expect);
  ASSERT_FALSE(out.empty());
  // A warning: through the message path, not a plain line.
  EXPECT_EQ(std::count(out.begin(), out.end(), " No inverse injection line matrix "), 0);
  EXPECT_NE(captured().find("No inverse injection line matrix"), std::string::npos) << captured();
}

TEST_F(BranchInverse, BranchWithoutTrackedElementsIsAnError) {
  kesp_nav_test::make_line(lat, 0);
  mat6_t inv{}, fwd{};
  inv[0][3] = fwd[2][1] = 5;
  bool err = false;
  run(inv, fwd, err);
  EXPECT_TRUE(err);
  EXPECT_EQ(inv, unit6());
  EXPECT_EQ(fwd, unit6());
}

// ------------------------------------------------------ injection patch

TEST(InjectionPatch, FirstPatchBeforeTheBacklegIsFolded) {
  struct patch_case {
    const char* what;
    std::vector<std::pair<std::string, int>> line;  // name, key
    q5::initial_offsets_struct expect;
    std::size_t n_lines;
  };
  using kesp::drift;
  using kesp::patch;
  // Patches have offsets (0.01, 0.02) and pitches (0.003, 0.004) times
  // their number; the start record is (1, 2, 3, 4, 5, 6).
  const q5::initial_offsets_struct start{1, 2, 3, 4, 5, 6};
  const patch_case cases[] = {
      {"no patch", {{"D1", drift}, {"D2", drift}}, start, 0},
      {"patch after the backleg", {{"D1", drift}, {"BACKLEG_START_1", drift}, {"P1", patch}}, start, 0},
      {"patch named as the backleg", {{"D1", drift}, {"X_BACKLEG_START", patch}, {"P2", patch}}, start, 0},
      {"two patches", {{"D1", drift}, {"P1", patch}, {"P2", patch}, {"BACKLEG_START", drift}},
       {1.01, 2.02, 3, 4.003, 5.004, 6}, 3},
      {"second patch first", {{"P2", patch}, {"P1", patch}}, {1.02, 2.04, 3, 4.006, 5.008, 6}, 3},
  };
  for (const patch_case& c : cases) {
    SCOPED_TRACE(c.what);
    kesp::lat_struct lat;
    kesp_nav_test::make_line(lat, static_cast<int>(c.line.size()));
    for (std::size_t i = 0; i < c.line.size(); ++i) {
      kesp::ele_struct& e = lat.branch[0].ele[static_cast<int>(i) + 1];
      e.name = c.line[i].first;
      e.key = c.line[i].second;
      const double k = e.name.back() - '0';
      e.value[kesp::x_offset] = 0.01 * k;
      e.value[kesp::y_offset] = 0.02 * k;
      e.value[kesp::x_pitch] = 0.003 * k;
      e.value[kesp::y_pitch] = 0.004 * k;
    }
    q5::initial_offsets_struct off = start;
    testing::internal::CaptureStdout();
    q5::check_for_m5_to_inj_patch(lat, off);
    const std::vector<std::string> out = split_lines(testing::internal::GetCapturedStdout());
    EXPECT_NEAR(off.x_mean, c.expect.x_mean, 1e-15);
    EXPECT_NEAR(off.y_mean, c.expect.y_mean, 1e-15);
    EXPECT_EQ(off.tmean, c.expect.tmean);
    EXPECT_NEAR(off.pxmean, c.expect.pxmean, 1e-15);
    EXPECT_NEAR(off.pymean, c.expect.pymean, 1e-15);
    EXPECT_EQ(off.pzmean, c.expect.pzmean);
    ASSERT_EQ(out.size(), c.n_lines);
    if (c.n_lines == 0) continue;
    EXPECT_NE(out[0].find(" The patch element is "), std::string::npos);
    EXPECT_EQ(out[1],
              " initial_offsets before patch =  1.0000E+00  2.0000E+00  3.0000E+00  4.0000E+00  5.0000E+00  6.0000E+00");
    EXPECT_EQ(out[2].substr(0, 30), " initial_offsets = after patch");
  }
}

}  // namespace
