#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/mad_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

constexpr double m_mu = sim_utils::m_muon;
using map_fn = void (*)(const ele_struct&, const mad_energy_struct&, mad_map_struct&);

// Reference energy of an antimuon with Lorentz factor gamma.
mad_energy_struct energy_of(double gamma) {
  mad_energy_struct en;
  en.particle = sim_utils::antimuon;
  en.gamma = gamma;
  en.total = gamma * m_mu;
  en.beta = std::sqrt(1 - 1 / (gamma * gamma));
  en.p0c = en.beta * en.total;
  en.kinetic = en.total - m_mu;
  return en;
}

ele_struct element(int key, std::initializer_list<std::pair<int, double>> values, std::string name = "E1") {
  ele_struct ele;
  ele.key = key;
  ele.name = std::move(name);
  for (auto [slot, v] : values) ele.value[static_cast<std::size_t>(slot)] = v;
  return ele;
}

mad_map_struct map_of(map_fn fn, const ele_struct& ele, const mad_energy_struct& en) {
  mad_map_struct m;
  fn(ele, en, m);
  return m;
}

// |a - b| <= tol * max(1, |b|) for k, r and t separately; the first miss is
// reported with its 0-based indices.
void expect_maps_near(const mad_map_struct& a, const mad_map_struct& b, double tol_k, double tol_r, double tol_t,
                      const std::string& what) {
  auto off = [](double x, double y, double tol) { return !(std::abs(x - y) <= tol * std::max(1.0, std::abs(y))); };
  for (int i = 0; i < 6; ++i) {
    if (off(a.k[i], b.k[i], tol_k)) {
      ADD_FAILURE() << what << ": k[" << i << "] " << a.k[i] << " vs " << b.k[i];
      return;
    }
    for (int j = 0; j < 6; ++j) {
      if (off(a.r[i][j], b.r[i][j], tol_r)) {
        ADD_FAILURE() << what << ": r[" << i << "][" << j << "] " << a.r[i][j] << " vs " << b.r[i][j];
        return;
      }
      for (int m = 0; m < 6; ++m)
        if (off(a.t[i][j][m], b.t[i][j][m], tol_t)) {
          ADD_FAILURE() << what << ": t[" << i << "][" << j << "][" << m << "] " << a.t[i][j][m] << " vs "
                        << b.t[i][j][m];
          return;
        }
    }
  }
}

// The drift map written out: r12 = r34 = L, r56 = L/(beta gamma)^2,
// t126 = t346 = t522 = t544 = -L/(2 beta), t566 = -3L/(2 beta^3 gamma^2).
mad_map_struct drift_by_hand(double el, const mad_energy_struct& en) {
  mad_map_struct m;
  for (int i = 0; i < 6; ++i) m.r[i][i] = 1;
  const double b = en.beta, bg2 = std::pow(en.beta * en.gamma, 2);
  m.r[0][1] = m.r[2][3] = el;
  m.r[4][5] = el / bg2;
  m.t[0][1][5] = m.t[0][5][1] = m.t[2][3][5] = m.t[2][5][3] = -el / (2 * b);
  m.t[4][1][1] = m.t[4][3][3] = -el / (2 * b);
  m.t[4][5][5] = -3 * el / (2 * b * bg2);
  return m;
}

// Largest deviation from r^T S r = S and r^T S T_m + T_m^T S r = 0
// (T_m(i, j) = t(i, j, m)), pairs (0, 1), (2, 3), (4, 5).
std::pair<double, double> symplectic_errors(const mad_map_struct& m) {
  double s[6][6] = {};
  for (int p = 0; p < 6; p += 2) {
    s[p][p + 1] = 1;
    s[p + 1][p] = -1;
  }
  auto sandwich = [&](auto&& a, auto&& b, int i, int j) {  // (a^T S b)(i, j)
    double sum = 0;
    for (int k = 0; k < 6; ++k)
      for (int l = 0; l < 6; ++l) sum += a(k, i) * s[k][l] * b(l, j);
    return sum;
  };
  auto r = [&](int i, int j) { return m.r[i][j]; };
  double e1 = 0, e2 = 0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) e1 = std::max(e1, std::abs(sandwich(r, r, i, j) - s[i][j]));
  for (int mm = 0; mm < 6; ++mm) {
    auto tm = [&](int i, int j) { return m.t[i][j][mm]; };
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) e2 = std::max(e2, std::abs(sandwich(r, tm, i, j) + sandwich(tm, r, i, j)));
  }
  return {e1, e2};
}

}  // namespace

// ------------------------------------------------------------- semigroup

struct SemigroupCase {
  const char* name;
  map_fn fn;
  int key;
  double length;
  std::vector<std::pair<int, double>> values;
};

TEST(MadMaps, TwoHalvesComposeToTheWhole) {
  const std::vector<SemigroupCase> cases = {
      {"quad K1 1.2", mad_quadrupole, quadrupole, 0.5, {{k1, 1.2}}},
      {"quad K1 -0.7", mad_quadrupole, quadrupole, 0.5, {{k1, -0.7}}},
      {"tilted quad", mad_quadrupole, quadrupole, 0.5, {{k1, 1.2}, {tilt_tot, 0.4}}},
      {"bend body L 1", mad_sbend_body, sbend, 1, {{g, 0.1}, {k1, 0.3}, {k2, 2}}},
      {"bend body L 3", mad_sbend_body, sbend, 3, {{g, 0.1}, {k1, 0.3}, {k2, 2}}},
      {"bend body, both planes focusing", mad_sbend_body, sbend, 2, {{g, 0.5}, {k1, -0.1}, {k2, 1}}},
      {"solenoid", mad_solenoid, solenoid, 1.5, {{ks, 0.8}}},
      {"sextupole", mad_sextupole, sextupole, 0.7, {{k2, 3}}},
  };
  const mad_energy_struct en = energy_of(3);
  for (const auto& c : cases) {
    ele_struct whole = element(c.key, {{l, c.length}});
    ele_struct half = element(c.key, {{l, c.length / 2}});
    for (auto [slot, v] : c.values) whole.value[slot] = half.value[slot] = v;
    const mad_map_struct h = map_of(c.fn, half, en);
    mad_map_struct two;
    mad_concat_map2(h, h, two);
    expect_maps_near(two, map_of(c.fn, whole, en), 0, 1e-15, 1e-13, c.name);
  }
}

TEST(MadMaps, TwoDriftsComposeToOneInAll258Numbers) {
  const mad_energy_struct en = energy_of(1.7);
  const ele_struct d1 = element(drift, {{l, 0.3}});
  const ele_struct d2 = element(drift, {{l, 0.9}});
  mad_map_struct two;
  mad_concat_map2(map_of(mad_drift, d1, en), map_of(mad_drift, d2, en), two);
  expect_maps_near(two, drift_by_hand(1.2, en), 0, 1e-15, 1e-15, "drift");
  expect_maps_near(map_of(mad_drift, d1, en), drift_by_hand(0.3, en), 0, 1e-15, 1e-15, "drift by hand");
}

// ------------------------------------------------------------- textbook

TEST(MadMaps, QuadrupoleMatchesTheTextbookMatrix) {
  // phi = 0.5 sqrt(1.2): cos, sin/sqrt(K1), cosh, sinh/sqrt(K1).
  const mad_energy_struct en = energy_of(29.3);
  const mad_map_struct m = map_of(mad_quadrupole, element(quadrupole, {{l, 0.5}, {k1, 1.2}}), en);
  EXPECT_NEAR(m.r[0][0], 0.8537127002247337, 1e-16);
  EXPECT_NEAR(m.r[0][1], 0.4753723325589059, 1e-16);
  EXPECT_NEAR(m.r[1][0], -1.2 * 0.4753723325589059, 2e-16);
  EXPECT_NEAR(m.r[2][2], 1.1537877015640243, 3e-16);
  EXPECT_NEAR(m.r[2][3], 0.5253776897626398, 1e-16);
  EXPECT_NEAR(m.r[3][2], 1.2 * 0.5253776897626398, 2e-16);
  EXPECT_NEAR(m.r[4][5], 0.5 / std::pow(en.beta * en.gamma, 2), 1e-18);
  EXPECT_EQ(m.r[0][2], 0);

  // Defocusing sign: K1 < 0 focuses vertically.
  const mad_map_struct d = map_of(mad_quadrupole, element(quadrupole, {{l, 0.5}, {k1, -1.2}}), en);
  EXPECT_GT(d.r[1][0], 0);
  EXPECT_LT(d.r[3][2], 0);

  // K1 = 0 is the drift.
  expect_maps_near(map_of(mad_quadrupole, element(quadrupole, {{l, 0.5}}), en), drift_by_hand(0.5, en), 0, 1e-15,
                   1e-15, "quad K1 0");
}

TEST(MadMaps, FocusingFunctionsAreCosineSineAndTheirIntegrals) {
  double c, s, d, f;
  mad_tmfoc(1, 1, c, s, d, f);
  EXPECT_NEAR(c, std::cos(1.0), 1e-15);
  EXPECT_NEAR(s, std::sin(1.0), 1e-15);
  EXPECT_NEAR(d, 1 - std::cos(1.0), 1e-15);
  EXPECT_NEAR(f, 1 - std::sin(1.0), 1e-15);

  mad_tmfoc(1, -1, c, s, d, f);
  EXPECT_NEAR(c, std::cosh(1.0), 1e-15);
  EXPECT_NEAR(s, std::sinh(1.0), 1e-15);
  EXPECT_NEAR(d, std::cosh(1.0) - 1, 1e-15);
  EXPECT_NEAR(f, std::sinh(1.0) - 1, 1e-15);

  // No division by a zero strength or length.
  mad_tmfoc(2, 0, c, s, d, f);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(d, 2);
  EXPECT_DOUBLE_EQ(f, 8.0 / 6);
  mad_tmfoc(0, 5, c, s, d, f);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(s, 0);

  // |e| = 0.01 itself takes the series (second order in e), just above it
  // cos and cosh; both agree to the series' first omitted term, e^3/720.
  for (double sign : {1.0, -1.0}) {
    const double e = sign * 0.01;
    mad_tmfoc(1, e, c, s, d, f);
    EXPECT_NEAR(c, 1 - e / 2 + e * e / 24, 3e-16);
    const double exact = sign > 0 ? std::cos(0.1) : std::cosh(0.1);
    EXPECT_GT(std::abs(c - exact), 1e-10);
    double c2, s2, d2, f2;
    mad_tmfoc(1, e * (1 + 1e-14), c2, s2, d2, f2);
    EXPECT_NEAR(c2, exact, 1e-15);
    EXPECT_NEAR(c, c2, 2e-9);
    EXPECT_NEAR(s, s2, 2e-9);
    EXPECT_NEAR(d, d2, 2e-9);
    EXPECT_NEAR(f, f2, 2e-9);
  }
}

TEST(MadMaps, DipoleBodyHasTheTextbookDispersion) {
  // h = 0.2, L = 2, theta = 0.4: r16 = (1 - cos)/(h beta), r26 = sin/beta,
  // r51 = -sin/beta, r52 = -(1 - cos)/(h beta), r56 = L/(beta gamma)^2 - (L - sin/h)/beta^2.
  const mad_energy_struct en = energy_of(2);
  const double h = 0.2, el = 2, th = 0.4, b = en.beta;
  const mad_map_struct m = map_of(mad_sbend_body, element(sbend, {{l, el}, {g, h}}), en);
  EXPECT_NEAR(m.r[0][0], std::cos(th), 1e-15);
  EXPECT_NEAR(m.r[0][1], std::sin(th) / h, 1e-15);
  EXPECT_NEAR(m.r[1][0], -h * std::sin(th), 1e-15);
  EXPECT_NEAR(m.r[0][5], (1 - std::cos(th)) / (h * b), 1e-15);
  EXPECT_NEAR(m.r[1][5], std::sin(th) / b, 1e-15);
  EXPECT_NEAR(m.r[4][0], -std::sin(th) / b, 1e-15);
  EXPECT_NEAR(m.r[4][1], -(1 - std::cos(th)) / (h * b), 1e-15);
  EXPECT_NEAR(m.r[4][5], el / std::pow(b * en.gamma, 2) - (el - std::sin(th) / h) / (b * b), 1e-15);
  EXPECT_EQ(m.r[2][3], el);

  // Without curvature and gradients the whole bend is the drift, whatever the faces.
  const ele_struct straight = element(sbend, {{l, el}, {e1, 0.2}, {e2, -0.3}});
  expect_maps_near(map_of(mad_sbend, straight, en), drift_by_hand(el, en), 0, 1e-15, 1e-15, "straight bend");
}

TEST(MadMaps, BendFaceWithoutAngleKeepsOnlyTheCurvatureTerms) {
  const mad_energy_struct en = energy_of(2);
  const ele_struct b = element(sbend, {{l, 1}, {g, 0.3}, {k1, 0.5}});
  for (bool into : {true, false}) {
    mad_map_struct m;
    mad_sbend_fringe(b, en, into, m);
    mad_map_struct expected;
    for (int i = 0; i < 6; ++i) expected.r[i][i] = 1;
    const double a = into ? 0.15 : -0.15;
    expected.t[0][2][2] = a;
    expected.t[3][1][2] = expected.t[3][2][1] = -a;
    expect_maps_near(m, expected, 0, 0, 1e-16, into ? "entrance face" : "exit face");
  }
}

TEST(MadMaps, BendMixedFunctionsStayFiniteAtTheResonance) {
  // kx = 4 ky with k1 = -h^2/5: the product forms hold it; neighbours agree.
  const mad_energy_struct en = energy_of(2);
  const double h = 0.5, el = 2;
  auto body = [&](double dk) {
    return map_of(mad_sbend_body, element(sbend, {{l, el}, {g, h}, {k1, -h * h / 5 + dk}, {k2, 1}}), en);
  };
  const mad_map_struct at = body(0);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int m = 0; m < 6; ++m) ASSERT_TRUE(std::isfinite(at.t[i][j][m]));
  expect_maps_near(body(1e-11), at, 0, 1e-8, 1e-8, "above resonance");
  expect_maps_near(body(-1e-11), at, 0, 1e-8, 1e-8, "below resonance");
}

TEST(MadMaps, SolenoidAtHalfTurnSwapsThePlanes) {
  // ks L/2 = pi/2: co = 0, si = 1.
  const mad_energy_struct en = energy_of(2);
  const double ksol = 2.0, el = std::numbers::pi / 2;
  const mad_map_struct m = map_of(mad_solenoid, element(solenoid, {{l, el}, {ks, ksol}}), en);
  EXPECT_NEAR(m.r[0][0], 0, 1e-16);
  EXPECT_NEAR(m.r[2][2], 0, 1e-16);
  EXPECT_NEAR(m.r[0][3], 2 / ksol, 1e-15);
  EXPECT_NEAR(m.r[2][1], -2 / ksol, 1e-15);
  expect_maps_near(map_of(mad_solenoid, element(solenoid, {{l, el}}), en), drift_by_hand(el, en), 0, 1e-15, 1e-15,
                   "solenoid KS 0");
}

TEST(MadMaps, RfCavityKicksTheEnergyByItsPhase) {
  // E = 2 m_mu, V = 1 MV, f = 500 MHz: the energy coordinate is the energy
  // deviation over p0c, so g = V/p0c; a = 2 pi f/c.
  const mad_energy_struct en = energy_of(2);
  const double volt = 1e6, freq = 5e8, gg = volt / en.p0c, a = 2 * std::numbers::pi * freq / sim_utils::c_light;
  const mad_map_struct m0 =
      map_of(mad_rfcavity, element(rfcavity, {{l, 0.4}, {voltage, volt}, {rf_frequency, freq}, {field_autoscale, 1}}), en);
  EXPECT_EQ(m0.k[5], 0);
  EXPECT_NEAR(m0.r[5][4], a * gg, 1e-15 * a * gg);
  const mad_map_struct m1 =
      map_of(mad_rfcavity, element(rfcavity, {{l, 0.4}, {voltage, volt}, {rf_frequency, freq}, {field_autoscale, 1},
                                              {phi0, 0.2}, {phi0_multipass, 0.05}}), en);
  EXPECT_NEAR(m1.k[5], gg, 1e-16);
  EXPECT_NEAR(m1.r[5][4], 0, 1e-16);
  EXPECT_NEAR(m1.t[5][4][4], -0.5 * a * a * gg, 1e-12 * a * a * gg);
  expect_maps_near(map_of(mad_rfcavity, element(rfcavity, {{l, 0.4}, {rf_frequency, freq}}), en),
                   drift_by_hand(0.4, en), 0, 1e-15, 1e-15, "cavity without voltage");
}

TEST(MadMaps, SeparatorKicksAlongItsKickDirection) {
  const mad_energy_struct en = energy_of(2);
  const double el = 1.5, kick = 2e-3;
  const mad_map_struct v = map_of(mad_elsep, element(elseparator, {{l, el}, {vkick, kick}}), en);
  const mad_map_struct h = map_of(mad_elsep, element(elseparator, {{l, el}, {hkick, kick}}), en);
  // Vertical kick of strength ek = kick/L for charge +1: dx = (cosh(ek L) - 1)/ek^2,
  // sx = sinh(ek L)/ek, each times ek/beta.
  const double ek = kick / el;
  EXPECT_EQ(v.k[0], 0);
  EXPECT_EQ(v.k[1], 0);
  const double k2v = (std::cosh(kick) - 1) / ek / en.beta, k3v = std::sinh(kick) / en.beta;
  EXPECT_NEAR(v.k[2], k2v, 1e-12 * k2v);
  EXPECT_NEAR(v.k[3], k3v, 1e-14 * k3v);
  EXPECT_NEAR(h.k[0], v.k[2], 1e-18);
  EXPECT_NEAR(h.k[1], v.k[3], 1e-18);
  EXPECT_NEAR(h.k[2], 0, 1e-18);
  EXPECT_NEAR(h.k[3], 0, 1e-18);

  // The opposite charge kicks the other way: the map turned by pi.
  mad_energy_struct neg = en;
  neg.particle = sim_utils::muon;
  mad_map_struct turned = v;
  mad_tmtilt(turned, std::numbers::pi);
  expect_maps_near(map_of(mad_elsep, element(elseparator, {{l, el}, {vkick, kick}}), neg), turned, 1e-15, 1e-15,
                   1e-15, "negative charge");

  // No kick, or a neutral particle: the drift.
  expect_maps_near(map_of(mad_elsep, element(elseparator, {{l, el}}), en), drift_by_hand(el, en), 0, 1e-15, 1e-15,
                   "no kick");
  mad_energy_struct photon = en;
  photon.particle = sim_utils::photon;
  expect_maps_near(map_of(mad_elsep, element(elseparator, {{l, el}, {hkick, kick}, {vkick, kick}}), photon),
                   drift_by_hand(el, en), 0, 1e-15, 1e-15, "neutral");
}

TEST(MadMaps, TiltedSextupoleIsASkewSextupole) {
  const mad_energy_struct en = energy_of(2);
  const double el = 0.4, sk2 = 5;
  expect_maps_near(map_of(mad_sextupole, element(sextupole, {{l, el}}), en), drift_by_hand(el, en), 0, 1e-15, 1e-15,
                   "sextupole K2 0");
  // x'' = -(k2/2)(x^2 - y^2): the kick of x^2 is -k2 L/2 = -s1.
  const mad_map_struct n = map_of(mad_sextupole, element(sextupole, {{l, el}, {k2, sk2}}), en);
  EXPECT_DOUBLE_EQ(n.t[1][0][0], -sk2 * el / 2);
  const mad_map_struct s =
      map_of(mad_sextupole, element(sextupole, {{l, el}, {k2, sk2}, {tilt_tot, std::numbers::pi / 6}}), en);
  EXPECT_NEAR(s.t[1][0][0], 0, 1e-15);
  EXPECT_NEAR(s.t[1][2][2], 0, 1e-15);
  // x'' of a skew sextupole is s1 * 2xy, shared between t(1,0,2) and t(1,2,0).
  EXPECT_NEAR(std::abs(s.t[1][0][2]), sk2 * el / 2, 1e-15);
  EXPECT_EQ(s.t[1][0][2], s.t[1][2][0]);
}

// ------------------------------------------------------- symplecticity

TEST(MadMaps, ElementMapsAreSymplecticToFirstOrderInTheDeviation) {
  const mad_energy_struct en = energy_of(1.5);
  struct Case {
    const char* name;
    mad_map_struct m;
  };
  mad_map_struct face_in, face_out;
  const ele_struct bend = element(sbend, {{l, 1}, {g, 0.3}, {k1, 0.4}, {k2, 1.5}, {e1, 0.1}, {e2, -0.2}});
  mad_sbend_fringe(bend, en, true, face_in);
  mad_sbend_fringe(bend, en, false, face_out);
  const std::vector<Case> cases = {
      {"drift", map_of(mad_drift, element(drift, {{l, 2}}), en)},
      {"quad", map_of(mad_quadrupole, element(quadrupole, {{l, 0.5}, {k1, 1.2}}), en)},
      {"quad defocusing tilted", map_of(mad_quadrupole, element(quadrupole, {{l, 0.5}, {k1, -0.7}, {tilt_tot, 0.3}}), en)},
      {"bend body", map_of(mad_sbend_body, bend, en)},
      {"bend body hyperbolic", map_of(mad_sbend_body, element(sbend, {{l, 1}, {g, 0.2}, {k1, -0.5}, {k2, 1}}), en)},
      {"entrance face", face_in},
      {"exit face", face_out},
      {"solenoid", map_of(mad_solenoid, element(solenoid, {{l, 1.2}, {ks, 0.9}}), en)},
      {"sextupole", map_of(mad_sextupole, element(sextupole, {{l, 0.4}, {k2, 5}, {tilt_tot, 0.2}}), en)},
  };
  for (const auto& c : cases) {
    const auto [e1st, e2nd] = symplectic_errors(c.m);
    EXPECT_LT(e1st, 1e-14) << c.name;
    EXPECT_LT(e2nd, 1e-14) << c.name;
  }
}

TEST(MadMaps, TiltBackAndForthGivesTheMapBack) {
  const mad_energy_struct en = energy_of(1.5);
  const mad_map_struct orig = map_of(mad_sbend, element(sbend, {{l, 1}, {g, 0.3}, {k1, 0.4}, {k2, 1.5}, {roll_tot, 0.02}}), en);
  mad_map_struct m = orig;
  mad_tmtilt(m, 0);
  expect_maps_near(m, orig, 0, 0, 0, "tilt 0");
  mad_tmtilt(m, 0.7);
  mad_tmtilt(m, -0.7);
  expect_maps_near(m, orig, 1e-16, 1e-15, 1e-15, "tilt and back");
  // A drift is round.
  const mad_map_struct d = map_of(mad_drift, element(drift, {{l, 2}}), en);
  m = d;
  mad_tmtilt(m, 1.1);
  expect_maps_near(m, d, 0, 1e-15, 1e-15, "tilted drift");
}

// ------------------------------------------------ composition and record

TEST(MadMaps, CompositionCarriesTheFirstMapsConstantThroughTheSecondOrder) {
  // x -> x + k1 first, then y(i) = x(i) + 2c x(j) x(m): k3 = 2c k1(j) k1(m),
  // r3(i, j) gains 2c k1(m), r3(i, m) gains 2c k1(j).
  mad_map_struct m1, m2;
  make_unit_mad_map(m1);
  make_unit_mad_map(m2);
  m1.k = {0.1, -0.2, 0.3, 0.05, 0, 0.01};
  const double c = 0.7;
  m2.t[2][0][3] = m2.t[2][3][0] = c;
  mad_map_struct m3;
  mad_concat_map2(m1, m2, m3);
  mad_map_struct expected;
  make_unit_mad_map(expected);
  expected.k = m1.k;
  expected.k[2] += 2 * c * 0.1 * 0.05;
  expected.r[2][0] += 2 * c * 0.05;
  expected.r[2][3] += 2 * c * 0.1;
  expected.t = m2.t;
  expect_maps_near(m3, expected, 1e-16, 1e-16, 0, "constant through t");

  // The result may land in either input.
  const mad_map_struct bend = map_of(mad_sbend, element(sbend, {{l, 1}, {g, 0.3}, {k1, 0.4}, {k2, 1.5}, {roll_tot, 0.1}}), energy_of(2));
  mad_map_struct sep;
  mad_concat_map2(bend, m3, sep);
  mad_map_struct a1 = bend;
  mad_concat_map2(a1, m3, a1);
  mad_map_struct a2 = m3;
  mad_concat_map2(bend, a2, a2);
  expect_maps_near(a1, sep, 0, 0, 0, "into map1");
  expect_maps_near(a2, sep, 0, 0, 0, "into map2");
}

TEST(MadMaps, VectorThroughAMapIsTheQuadraticForm) {
  const mad_map_struct m = map_of(mad_sbend, element(sbend, {{l, 1}, {g, 0.3}, {k1, 0.4}, {k2, 1.5}, {roll_tot, 0.1}}), energy_of(2));
  const mad_vec_t x = {1e-2, -2e-3, 3e-3, 4e-3, -5e-3, 6e-3};
  mad_vec_t y;
  mad_track1(x, m, y);
  for (int i = 0; i < 6; ++i) {
    double v = m.k[i];
    for (int j = 0; j < 6; ++j) {
      v += m.r[i][j] * x[j];
      for (int n = 0; n < 6; ++n) v += m.t[i][j][n] * x[j] * x[n];
    }
    EXPECT_NEAR(y[i], v, 1e-17) << i;
  }
  mad_vec_t same = x;
  mad_track1(same, m, same);
  EXPECT_EQ(same, y);
}

TEST(MadMaps, SymmetrisingCopiesTheSmallerMiddleIndex) {
  mad_tensor_t t{};
  t[0][0][1] = 3;
  t[0][1][0] = 5;
  mad_tmsymm(t);
  EXPECT_EQ(t[0][0][1], 3);
  EXPECT_EQ(t[0][1][0], 3);
}

// --------------------------------------------- offsets and multipoles

TEST(MadOffsets, OffsetsAndKicksWrapTheMap) {
  const mad_energy_struct en = energy_of(2);
  const double el = 1.3;
  auto wrapped = [&](std::initializer_list<std::pair<int, double>> extra, int key = drift) {
    ele_struct d = element(key, {{l, el}});
    for (auto [slot, v] : extra) d.value[slot] = v;
    mad_map_struct m = map_of(mad_drift, d, en);
    mad_add_offsets_and_multipoles(d, m);
    return m;
  };
  const mad_map_struct drift_map = drift_by_hand(el, en);
  const mad_map_struct plain = map_of(mad_drift, element(drift, {{l, el}}), en);
  expect_maps_near(plain, drift_map, 0, 1e-15, 1e-15, "drift");
  expect_maps_near(wrapped({}), plain, 0, 0, 0, "nothing");
  expect_maps_near(wrapped({{hkick, 1e-3}}, elseparator), plain, 0, 0, 0, "separator's kick");
  expect_maps_near(wrapped({{x_offset_tot, 1e-3}}), plain, 1e-18, 1e-16, 1e-16, "x offset");
  expect_maps_near(wrapped({{z_offset_tot, 0.05}}), plain, 0, 1e-16, 1e-16, "z offset");
  const mad_map_struct k = wrapped({{hkick, 1e-3}});
  EXPECT_NEAR(k.k[1], 1e-3, 1e-18);
  EXPECT_NEAR(k.k[0], 1e-3 * el / 2, 1e-18);
}

class MadMessages : public test_support::MessageCapture {};

TEST_F(MadMessages, MultipolesAreRefusedAtBothSides) {
  ele_struct e = element(marker, {});
  e.a_pole.emplace();
  e.b_pole.emplace();
  (*e.b_pole)[1] = 0.04;
  mad_map_struct m;
  make_unit_mad_map(m);
  mad_add_offsets_and_multipoles(e, m);
  const auto lines = this->lines();
  int reports = 0;
  for (const auto& s : lines)
    if (s.find("YOUR MOTHER DOES NOT WORK HERE! CLEAN UP THIS MESS!") != std::string::npos) ++reports;
  EXPECT_EQ(reports, 2);
  EXPECT_NEAR(m.r[1][0], -0.04, 1e-17);
  EXPECT_NEAR(m.r[3][2], 0.04, 1e-17);
}

// ------------------------------------------------- Taylor conversion

// The change to (z, pz) and back is the identity to second order, and a
// drift's map takes the exact drift's z = L (beta / beta0 - 1) on the axis:
// L pz / gamma^2 - (3/2) L beta^2 pz^2 / gamma^2.
TEST(MadTaylor, UnitMapAndDriftTakeTheParticlesOwnSpeed) {
  const mad_energy_struct en = energy_of(1.25);  // beta = 0.6
  mad_map_struct unit;
  make_unit_mad_map(unit);
  std::array<taylor_struct, 6> tay;
  tay[2].ref = 5;
  mad_map_to_taylor(unit, en, tay);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(tay[i].ref, 0);
    std::array<int, 6> e1{};
    e1[i] = 1;
    EXPECT_NEAR(taylor_coef(tay[i], e1), 1, 1e-15);
    for (const taylor_term_struct& t : tay[i].term.v) {
      if (t.exponent != e1) {
        EXPECT_NEAR(t.coef, 0, 1e-15) << i;
      }
    }
  }
  const mad_map_struct m = map_of(mad_drift, element(drift, {{l, 0.7}}), en);
  mad_map_to_taylor(m, en, tay);
  const double g2 = 1.25 * 1.25, b2 = 0.36;
  EXPECT_NEAR(taylor_coef(tay[4], {0, 0, 0, 0, 0, 1}), 0.7 / g2, 1e-15);
  EXPECT_NEAR(taylor_coef(tay[4], {0, 0, 0, 0, 0, 2}), -1.5 * 0.7 * b2 / g2, 1e-15);
  EXPECT_NEAR(taylor_coef(tay[4], {0, 2, 0, 0, 0, 0}), -0.7 / 2, 1e-15);
  EXPECT_NEAR(taylor_coef(tay[0], {0, 1, 0, 0, 0, 1}), -0.7, 1e-15);
  EXPECT_NEAR(taylor_coef(tay[5], {0, 0, 0, 0, 0, 1}), 1, 1e-15);
  EXPECT_NEAR(taylor_coef(tay[5], {0, 0, 0, 0, 0, 2}), 0, 1e-15);
}

TEST(MadTaylor, MixedTermsComeFromTheUpperHalfOnly) {
  const mad_energy_struct en = energy_of(2);
  mad_map_struct m;
  m.r[1][1] = 1;
  m.t[1][0][1] = 0.5;
  m.t[1][1][0] = 7;
  std::array<taylor_struct, 6> tay;
  mad_map_to_taylor(m, en, tay);
  ASSERT_EQ(tay[1].term.size(), 2);
  EXPECT_EQ(taylor_coef(tay[1], {1, 1, 0, 0, 0, 0}), 1.0);
  // An all-zero row gives a present, empty term list.
  EXPECT_TRUE(tay[0].term.allocated);
  EXPECT_EQ(tay[0].term.size(), 0);
}

// The change of variables and its inverse undo each other to second order:
// every row comes back.
TEST(MadTaylor, RoundTripGivesEveryRowBack) {
  const mad_energy_struct en = energy_of(1.4);
  const ele_struct b = element(sbend, {{l, 1}, {g, 0.3}, {k1, 0.4}, {k2, 1.5}, {roll_tot, 0.1}, {ref_tilt_tot, 0.2}});
  const mad_map_struct m = map_of(mad_sbend, b, en);
  std::array<taylor_struct, 6> tay;
  mad_map_to_taylor(m, en, tay);
  mad_map_struct back;
  taylor_to_mad_map(tay, en, back);
  expect_maps_near(back, m, 1e-15, 1e-15, 1e-14, "round trip");
}

TEST(MadTaylor, TaylorToMapSplitsMixedTermsAndDropsHigherOrders) {
  const mad_energy_struct en = energy_of(2);
  std::array<taylor_struct, 6> tay;
  for (auto& c : tay) init_taylor_series(c, 0);
  add_taylor_term(tay[0], 0.8, {1, 0, 1, 0, 0, 0});
  add_taylor_term(tay[0], 9.0, {1, 1, 1, 0, 0, 0});
  mad_map_struct m;
  taylor_to_mad_map(tay, en, m);
  EXPECT_EQ(m.t[0][0][2], 0.4);
  EXPECT_EQ(m.t[0][2][0], 0.4);
  double sum = 0;
  for (const auto& a : m.t)
    for (const auto& b : a)
      for (double v : b) sum += std::abs(v);
  EXPECT_EQ(sum, 0.8);
}

TEST_F(MadMessages, TaylorToMapReportsATermItCannotPlace) {
  std::array<taylor_struct, 6> tay;
  for (auto& c : tay) init_taylor_series(c, 0);
  add_taylor_term(tay[1], 2.0, {3, -1, 0, 0, 0, 0});
  mad_map_struct m;
  taylor_to_mad_map(tay, energy_of(2), m);
  EXPECT_NE(captured().find("INTERNAL ERROR"), std::string::npos);
  EXPECT_NE(captured().find("taylor_to_mad_map"), std::string::npos);
  for (const auto& a : m.t[1])
    for (double v : a) EXPECT_EQ(v, 0);
}

// ------------------------------------------------------------- entries

namespace {

ele_struct entry_element(int key, double el, std::initializer_list<std::pair<int, double>> extra = {}) {
  const mad_energy_struct en = energy_of(2);
  ele_struct e = element(key, {{l, el}, {e_tot, en.total}, {kesp::p0c, en.p0c}, {p0c_start, en.p0c}});
  e.s = 17;
  for (auto [slot, v] : extra) e.value[slot] = v;
  return e;
}

lat_param_struct muon_param() {
  lat_param_struct p;
  p.particle = sim_utils::antimuon;
  return p;
}

}  // namespace

TEST(MadEntries, MatrixOfDriftAndQuadrupoleIsSymplectic) {
  for (int key : {drift, quadrupole}) {
    ele_struct e = entry_element(key, 0.5, {{k1, 1.2}});
    e.taylor_map_includes_offsets = false;
    coord_struct start, end;
    end.vec = {9, 9, 9, 9, 9, 9};
    end.s = 123;
    make_mat6_mad(e, muon_param(), start, end);
    // The map is kept in the element's map cache; its Taylor map is the
    // Taylor library's, left absent.
    ASSERT_TRUE(e.map_cache);
    EXPECT_TRUE(e.map_cache->mad_map[0].term.allocated);
    EXPECT_FALSE(e.map_cache->recompute);
    EXPECT_FALSE(e.taylor[0].term.allocated);
    // The misalignment is applied around the map.
    EXPECT_FALSE(e.taylor_map_includes_offsets);
    EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(e.mat6)), 1e-12) << key;
    EXPECT_NEAR(e.mat6[0][1], key == drift ? 0.5 : 0.4753723325589059, 1e-16);
    EXPECT_EQ(end.vec, (std::array<double, 6>{}));
    EXPECT_EQ(end.s, 123);
  }
}

TEST(MadEntries, DriftAddsTheTravelTime) {
  const lat_param_struct param = muon_param();
  const double el = 2.5;
  ele_struct e = entry_element(drift, el);
  const double beta = std::sqrt(1 - 0.25);
  coord_struct start;
  start.vec = {1e-3, 2e-3, 0, -1e-3, 0, 0};
  start.t = 1e-6;
  start.beta = beta;
  start.p0c = 1;
  start.state = 7;
  coord_struct end;
  e.taylor_map_includes_offsets = false;
  track1_mad(start, e, param, end);
  EXPECT_FALSE(e.taylor_map_includes_offsets);
  EXPECT_NEAR(end.vec[0], 1e-3 + el * 2e-3, 1e-18);
  EXPECT_NEAR(end.vec[2], -el * 1e-3, 1e-18);
  EXPECT_EQ(end.s, 17);
  EXPECT_EQ(end.p0c, e.value[kesp::p0c]);
  EXPECT_EQ(end.beta, beta);
  EXPECT_EQ(end.state, 7);
  EXPECT_NEAR(end.t, 1e-6 + el / (beta * sim_utils::c_light) - end.vec[4] / (beta * sim_utils::c_light), 1e-20);

  // Start and end as one record.
  coord_struct one = start;
  track1_mad(one, e, param, one);
  EXPECT_EQ(one.vec, end.vec);
  EXPECT_EQ(one.t, end.t);

  // A reference time given overrides L/(beta c).
  ele_struct timed = entry_element(drift, el, {{delta_ref_time, 3e-9}});
  start.vec = {};
  track1_mad(start, timed, param, end);
  EXPECT_NEAR(end.t, 1e-6 + 3e-9, 1e-21);
}

TEST(MadEntries, ChangedMomentumGivesTheEndVelocity) {
  // P0C differs from p0c_start: beta at P0C (1 + pz).
  const mad_energy_struct en = energy_of(2);
  ele_struct e = entry_element(drift, 1.0, {{kesp::p0c, 1.1 * en.p0c}});
  coord_struct start;
  start.vec = {0, 0, 0, 0, 0, 0.02};
  start.beta = 0.5;
  coord_struct end;
  track1_mad(start, e, muon_param(), end);
  EXPECT_NEAR(end.vec[5], 0.02, 1e-12);
  const double pc = 1.1 * en.p0c * (1 + end.vec[5]);
  EXPECT_NEAR(end.beta, pc / std::hypot(pc, m_mu), 1e-15);
}

TEST(MadEntries, AnElementWithAMapKeepsIt) {
  ele_struct e = entry_element(octupole, 1.0);
  e.map_cache = std::make_unique<map_cache_struct>();
  e.map_cache->recompute = false;
  taylor_make_unit(e.map_cache->mad_map);
  coord_struct start, end;
  start.vec = {1, 2, 3, 4, 5, 6};
  make_mat6_mad(e, muon_param(), start, end);
  EXPECT_EQ(end.vec, start.vec);
  EXPECT_EQ(e.mat6[3][3], 1);
}

TEST(MadEntriesDeathTest, KeyWithoutAMapStops) {
  EXPECT_DEATH(
      {
        dup2(2, 1);
        ele_struct e = entry_element(octupole, 1.0);
        e.name = "OCT_A";
        coord_struct c;
        track1_mad(c, e, muon_param(), c);
      },
      "ELEMENT NOT IMPLEMENTED: OCT_A");
}

class MadEntriesError : public test_support::MessageCapture {};

TEST_F(MadEntriesError, NoMapLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    int key;
    std::vector<std::pair<int, double>> values;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"octupole", octupole, {}, "ELEMENT NOT IMPLEMENTED: OCT_B"},
      {"separator of length 0", elseparator, {{l, 0}, {vkick, 1e-3}}, "ELEMENT NOT IMPLEMENTED: OCT_B"},
      {"energy below the mass", drift, {{e_tot, 0.5 * m_mu}}, "TOTAL ENERGY IS LESS THAN REST MASS"},
  };
  for (const auto& c : cases) {
    ele_struct e = entry_element(c.key, 1.0);
    e.name = "OCT_B";
    for (auto [slot, v] : c.values) e.value[slot] = v;
    e.mat6[0][0] = 42;
    e.vec0[0] = 43;
    coord_struct start, end;
    start.vec = {1e-3, 0, 0, 0, 0, 0};
    start.t = 5;
    end.vec[0] = 44;
    bool err = false;
    for (int pass = 0; pass < 2; ++pass) {  // the second call reports again
      sim_utils::out_io_buffer_reset();
      make_mat6_mad(e, muon_param(), start, end, &err);
      EXPECT_TRUE(err) << c.name;
      EXPECT_NE(captured().find(c.message), std::string::npos) << c.name << captured();
      EXPECT_FALSE(e.taylor[0].term.allocated) << c.name;
      EXPECT_FALSE(e.map_cache) << c.name;
      EXPECT_EQ(e.mat6[0][0], 42);
      EXPECT_EQ(e.vec0[0], 43);
      EXPECT_EQ(end.vec[0], 44);
    }
    err = false;
    track1_mad(start, e, muon_param(), end, &err);
    EXPECT_TRUE(err);
    EXPECT_FALSE(e.taylor[0].term.allocated);
    EXPECT_FALSE(e.map_cache);
    EXPECT_EQ(end.vec, start.vec);
    EXPECT_EQ(end.t, 5);
  }
}

TEST_F(MadEntriesError, MakeMadMapLeavesTheMapOfAKeyWithoutOne) {
  ele_struct e = entry_element(octupole, 1.0);
  mad_map_struct m;
  m.k[0] = 7;
  mad_energy_struct en;
  bool err = false;
  make_mad_map(e, muon_param(), en, m, &err);
  EXPECT_TRUE(err);
  EXPECT_EQ(m.k[0], 7);
  EXPECT_NEAR(en.gamma, 2, 1e-15);  // the energy record is filled
  e.key = marker;
  make_mad_map(e, muon_param(), en, m, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(m.k[0], 0);
  EXPECT_EQ(m.r[5][5], 1);
}
