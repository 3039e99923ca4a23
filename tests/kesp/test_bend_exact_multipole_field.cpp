#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>

#include "kesp/code/bend_exact_multipole_tables.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "../support/message_capture.hpp"

using namespace kesp;

namespace {

constexpr double c_light = 299792458.0;
constexpr double p0c_ring = 3.0943497e9;
constexpr double len = 1.5;
const double f_norm = p0c_ring / (c_light * len);  // antimuon, q = +1

// F_j, F_j', F_j'' at both ends of each rational-form interval: exact, and
// of the exact rational forms (gen_bend_field_tables --check, 1024-bit and
// rational arithmetic).
struct f_ref {
  int j;
  double t;
  std::array<double, 3> exact, rational;
};
constexpr f_ref f_refs[] = {
    {1, -0.009999999776482582,
     {-0.01005033562772627, 1.0101010098729544, -1.0203040501463623},
     {-0.010050335627726266, 1.0101010098729497, -1.0203040501463623}},
    {1, 0.009999999776482582,
     {0.00995033063186371, 0.9900990101201034, -0.9802960498408085},
     {0.009950330631863702, 0.990099010120099, -0.9802960498408085}},
    {2, -0.02239999920129776,
     {0.0005055705286143763, -0.045313255321384596, 2.0463515295461985},
     {0.0005055705286143761, -0.045313255321384506, 2.0463515295461985}},
    {2, 0.031599998474121094,
     {0.000988284879988803, 0.06223202495808955, 1.9396742680785777},
     {0.0009882848799888072, 0.062232024958090666, 1.9396742680785777}},
    {3, -0.07940000295639038,
     {-0.0005216170197094305, 0.019989409391513117, -0.5180913628849263},
     {-0.000521617019709388, 0.019989409391507038, -0.518091362884922}},
    {3, 0.10000000149011612,
     {0.0009532460932985175, 0.028159957804628176, 0.5462611253479632},
     {0.0009532460932982674, 0.028159957804601666, 0.54626112534798}},
    {4, -0.15000000596046448,
     {0.000540517770540492, -0.014671843717259036, 0.30248817005387507},
     {0.0005405177705403502, -0.014671843717245904, 0.30248817005373485}},
    {4, 0.17800000309944153,
     {0.0009407463160556887, 0.020826750708065674, 0.3426072351131165},
     {0.000940746316055927, 0.02082675070808198, 0.34260723511324326}},
    {5, -0.21899999678134918,
     {-0.0005694037645821349, 0.013358161751872648, -0.25444494611411284},
     {-0.0005694037645813592, 0.013358161751814377, -0.25444494611304425}},
    {5, 0.25099998712539673,
     {0.0008899187015188739, 0.017366075729817944, 0.2685265837566053},
     {0.000889918701518421, 0.017366075729792978, 0.26852658375626476}},
    {6, -0.28200000524520874,
     {0.0005804497880907961, -0.01270264304576007, 0.23470094585495935},
     {0.000580449788090046, -0.012702643045708893, 0.2347009458542562}},
    {6, 0.3160000145435333,
     {0.0008863087413304503, 0.016546875675099534, 0.2559019693357129},
     {0.0008863087413305744, 0.016546875675105592, 0.25590196933577525}},
    {7, -0.33799999952316284,
     {-0.0006179520717480053, 0.013253718095866732, -0.24704777904871705},
     {-0.0006179520717465154, 0.013253718095769801, -0.24704777904705538}},
    {7, 0.37299999594688416,
     {0.0008560872231076967, 0.015748688949362596, 0.24686072566889067},
     {0.0008560872231076074, 0.015748688949358505, 0.2468607256688371}},
    {8, -0.3869999945163727,
     {0.0006267674647296339, -0.013418542926554712, 0.2545646806957981},
     {0.0006267674647195751, -0.013418542925940117, 0.2545646806842173}},
    {8, 0.421999990940094,
     {0.0008616637142531316, 0.016072359427971444, 0.2612861827145675},
     {0.0008616637142528757, 0.016072359427960592, 0.2612861827144186}},
    {9, -0.4300000071525574,
     {-0.0006632800624222477, 0.014449138625772457, -0.28342382122998055},
     {-0.0006632800624128619, 0.014449138625192814, -0.28342382121818344}},
    {9, 0.46399998664855957,
     {0.0008225634015962179, 0.015669032082818023, 0.2642804530887406},
     {0.0008225634015962984, 0.015669032082821426, 0.26428045308879244}},
    {10, -0.46799999475479126,
     {0.0006733321657684318, -0.014971031908247246, 0.3032258067368288},
     {0.0006733321657392448, -0.014971031906479092, 0.30322580669852456}},
    {10, 0.5009999871253967,
     {0.0008300759399205635, 0.01632330400333695, 0.2881008342495526},
     {0.0008300759399206646, 0.01632330400334106, 0.2881008342496166}},
    {11, -0.5009999871253967,
     {-0.000703230348348129, 0.016125075125329038, -0.34023967993399956},
     {-0.000703230348197104, 0.01612507511633095, -0.3402396796695206}},
    {11, 0.5339999794960022,
     {0.0008114642119377028, 0.016446629540556583, 0.30220348386062607},
     {0.0008114642119380598, 0.01644662954057084, 0.3022034838609075}},
    {12, -0.531000018119812,
     {0.0007148331492403109, -0.016865988550280046, 0.3690260152326599},
     {0.0007148331491657876, -0.01686598854564863, 0.3690260151123243}},
    {12, 0.5619999766349792,
     {0.0008098700612051816, 0.017059068543466418, 0.32872205147836664},
     {0.0008098700612051284, 0.01705906854346424, 0.3287220514783269}},
    {13, -0.5569999814033508,
     {-0.0007420452098666184, 0.01813199796795683, -0.41372448476794954},
     {-0.0007420452096372127, 0.01813199795369903, -0.4137244843082287}},
    {13, 0.5879999995231628,
     {0.0007956039382567941, 0.017335426613933575, 0.3479617270568578},
     {0.0007956039382566916, 0.017335426613929405, 0.34796172705676864}},
    {14, -0.5180000066757202,
     {0.00014112448664254377, -0.003952159558481689, 0.10360091546640812},
     {0.00014112448663338204, -0.00395215955786815, 0.10360091544264027}},
    {14, 0.6110000014305115,
     {0.0008108211731114054, 0.018349076482773043, 0.38498895494733554},
     {0.0008108211731112641, 0.0183490764827673, 0.3849889549472035}},
    {15, -0.5410000085830688,
     {-0.00014623427201854942, 0.004209950070920877, -0.11403226243605537},
     {-0.00014623427199376092, 0.004209950069261439, -0.11403226235709688}},
    {15, 0.6309999823570251,
     {0.0007824174786383566, 0.01835606119820779, 0.40131441365854575},
     {0.0007824174786381357, 0.018356061198198777, 0.4013144136583061}},
    {16, -0.5619999766349792,
     {0.00014642223976316074, -0.0043271592527009215, 0.12082014170174123},
     {0.00014642223971075792, -0.004327159249179273, 0.12082014150650283}},
    {16, 0.6489999890327454,
     {0.0007846585759702559, 0.019125377787813758, 0.4364989010602405},
     {0.0007846585759699812, 0.01912537778780245, 0.43649890105991335}},
    {17, -0.5820000171661377,
     {-0.00015517797089887637, 0.004713661519796507, -0.13581139489070174},
     {-0.00015517797087002337, 0.00471366151777412, -0.1358113947898393}},
    {17, 0.6660000085830688,
     {0.0007717355259078659, 0.01946413328554204, 0.46146867695898997},
     {0.000771735525907925, 0.01946413328554456, 0.461468676959061}},
    {18, -0.5989999771118164,
     {0.00015232555511337877, -0.004758406482671246, 0.14144929712970264},
     {0.0001523255551025021, -0.004758406481872456, 0.1414492970956524}},
    {18, 0.6809999942779541,
     {0.0007776272362757503, 0.020339406976288932, 0.5019445988474172},
     {0.0007776272362757428, 0.0203394069762886, 0.5019445988474085}},
    {19, -0.6159999966621399,
     {-0.0001612001743946185, 0.005176653842041343, -0.1586826655463766},
     {-0.00016120017436963593, 0.005176653840193298, -0.15868266545432635}},
    {19, 0.6949999928474426,
     {0.0007627709346114795, 0.020624800255912287, 0.5278074365284278},
     {0.0007627709346114689, 0.02062480025591181, 0.5278074365284139}},
    {20, -0.6309999823570251,
     {0.00016137754117935947, -0.005324108034817262, 0.16810359784347242},
     {0.00016137754113455317, -0.005324108031468647, 0.16810359765591398}},
    {20, 0.7080000042915344,
     {0.0007778675307357673, 0.021761014676144098, 0.5778637726842792},
     {0.0007778675307357548, 0.021761014676143532, 0.5778637726842618}},
    {21, -0.6449999809265137,
     {-0.0001670840284229906, 0.005669251380313566, -0.18455233248786743},
     {-0.00016708402833590392, 0.005669251373738386, -0.18455233205027718}},
    {21, 0.7200000286102295,
     {0.0007682655716736629, 0.022181680341455443, 0.6094450464511713},
     {0.0007682655716736462, 0.02218168034145468, 0.6094450464511451}},
    {22, -0.6579999923706055,
     {0.00016782463964222293, -0.005846455244564442, 0.1958207114173343},
     {0.00016782463949696876, -0.0058464552334671375, 0.19582071056402667}},
    {22, 0.7310000061988831,
     {0.0007818744393182232, 0.023319069816913004, 0.6634192846200101},
     {0.0007818744393182042, 0.023319069816912123, 0.6634192846199778}},
};

lat_param_struct muon_param() {
  lat_param_struct p;
  p.particle = sim_utils::antimuon;
  return p;
}

// A bend with raw (unscaled) multipole arrays, all zero.
ele_struct bend(double g_bend, int form = vertically_pure) {
  init_attribute_name_array();
  ele_struct e;
  e.name = "B1";
  e.key = sbend;
  e.value[l] = len;
  e.value[g] = g_bend;
  e.value[rho] = 1 / g_bend;
  e.value[p0c] = p0c_ring;
  e.value[exact_multipoles] = form;
  e.scale_multipoles = false;
  e.a_pole.emplace();
  e.b_pole.emplace();
  e.a_pole_elec.emplace();
  e.b_pole_elec.emplace();
  e.a_pole->fill(0);
  e.b_pole->fill(0);
  e.a_pole_elec->fill(0);
  e.b_pole_elec->fill(0);
  return e;
}

coord_struct at(double x, double y, double p0c_orb = p0c_ring) {
  coord_struct o;
  o.species = sim_utils::antimuon;
  o.state = alive;
  o.p0c = p0c_orb;
  o.vec[0] = x;
  o.vec[2] = y;
  return o;
}

em_field_struct field(const ele_struct& e, double x, double y, bool dfield = false, bool potential = false) {
  em_field_struct f;
  bend_exact_multipole_field(e, muon_param(), at(x, y), true, f, dfield, potential);
  return f;
}

// Random coefficients of every order, of size r0^-n so that each order
// matters at |x + i y| below r0.
void fill_random(ele_struct& e, unsigned seed, double r0, bool magnetic, bool electric) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n = 0; n <= n_pole_maxx; ++n) {
    const double s = std::pow(r0, -n);
    const std::size_t k = static_cast<std::size_t>(n);
    if (magnetic) {
      (*e.a_pole)[k] = u(rng) * s;
      (*e.b_pole)[k] = u(rng) * s;
    }
    if (electric) {
      (*e.a_pole_elec)[k] = 1e6 * u(rng) * s;
      (*e.b_pole_elec)[k] = 1e6 * u(rng) * s;
    }
  }
}

double rel(double got, double want) { return std::abs(got - want) / std::max(std::abs(want), 1e-300); }

TEST(BendExactMultipole, TablesCarryTheExactRowsAndSinglePrecisionBounds) {
  const auto& r1 = F_COEF[1];
  EXPECT_EQ(r1.lo, -0.009999999776482582);
  EXPECT_EQ(r1.hi, 0.009999999776482582);
  EXPECT_EQ(F_COEF[2].hi, 0.031599998474121094);
  EXPECT_EQ(F_COEF[0].j, 0);
  const std::array<double, 4> p1 = {1, 5.0 / 6, 1.0 / 15, -1.0 / 180};
  const std::array<double, 3> q1 = {1, 4.0 / 3, 2.0 / 5};
  const std::array<double, 5> p2 = {1, 7.0 / 6, 2.0 / 7, -1.0 / 280, 1.0 / 1680};
  const std::array<double, 3> q2 = {1, 3.0 / 2, 15.0 / 28};
  EXPECT_EQ(r1.deg_p, 3);
  EXPECT_EQ(r1.deg_q, 2);
  EXPECT_EQ(r1.deg_r, 0);
  EXPECT_EQ(r1.deg_s, 2);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r1.p[i], p1[i]) << i;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r1.q[i], q1[i]) << i;
  EXPECT_EQ(r1.r[0], -1);
  EXPECT_EQ(r1.s[0], 1);
  EXPECT_EQ(r1.s[1], 2);
  EXPECT_EQ(r1.s[2], 1);
  const auto& r2 = F_COEF[2];
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r2.p[i], p2[i]) << i;
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r2.q[i], q2[i]) << i;
  EXPECT_EQ(r2.r[0], 2);
  EXPECT_EQ(r2.r[1], 2);
  EXPECT_EQ(r2.r[2], 1);
  // F_2 = -ln u - 1/2 + u^2/2 and F_3 = 1.5 (1 + u^2) ln u + 1.5 (1 - u^2).
  EXPECT_EQ(r2.a[0], -1);
  EXPECT_EQ(r2.b[0], -0.5);
  EXPECT_EQ(r2.b[1], 0.5);
  EXPECT_EQ(F_COEF[3].a[0], 1.5);
  EXPECT_EQ(F_COEF[3].a[1], 1.5);
  EXPECT_EQ(F_COEF[3].b[0], 1.5);
  EXPECT_EQ(F_COEF[3].b[1], -1.5);
  // V_TO_H_IMAG column 1 is the series of ln(1 + t).
  for (std::size_t i = 1; i < 22; ++i) EXPECT_EQ(V_TO_H_IMAG[i][1], (i % 2 ? 1.0 : -1.0) / static_cast<double>(i)) << i;
  EXPECT_EQ(H_TO_V_IMAG[2][1], 0.5);
  EXPECT_EQ(H_TO_V_IMAG[3][1], -1.0 / 6);
  EXPECT_EQ(H_TO_V_REAL[1][0], 1);
  EXPECT_EQ(H_TO_V_REAL[2][0], -0.5);
}

// The rational forms evaluate to their exact values, and at the interval
// ends these stay within 1e-8 of F_j (the approximants of high j are that
// far off at the negative end).
TEST(BendExactMultipole, RationalFormsAtTheIntervalEnds) {
  for (const f_ref& r : f_refs) {
    std::array<double, 3> v;
    bend_exact_f_function(r.j, r.t, v[0], v[1], v[2], f_form_rational);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_LT(rel(v[k], r.rational[k]), 5e-13) << "j " << r.j << " t " << r.t << " derivative " << k;
      EXPECT_LT(rel(r.rational[k], r.exact[k]), 1e-8) << "j " << r.j << " t " << r.t << " derivative " << k;
    }
  }
}

// The closed forms cancel: near t = 0 they are only good to the rounding of
// their terms, a few eps times sum |term| (plus 1e-12 relative); that is 5e-5
// relative for F_22 at hi_22.
TEST(BendExactMultipole, ClosedFormsAtTheIntervalEnds) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  for (const f_ref& r : f_refs) {
    const auto& c = F_COEF[static_cast<std::size_t>(r.j)];
    const double u = 1 + r.t, lnu = std::log(u);
    std::array<double, 3> size{};
    for (int i = 0; i <= std::max(c.n_a, c.n_b); ++i) {
      const double a = i <= c.n_a ? std::abs(c.a[static_cast<std::size_t>(i)]) : 0;
      const double b = i <= c.n_b ? std::abs(c.b[static_cast<std::size_t>(i)]) : 0;
      const double k = 2.0 * i, p = std::pow(u, k);
      size[0] += (a * std::abs(lnu) + b) * p;
      size[1] += (a * (1 + k * std::abs(lnu)) + k * b) * p / u;
      size[2] += (a * (k * (k - 1) * std::abs(lnu) + std::abs(2 * k - 1)) + k * (k - 1) * b) * p / (u * u);
    }
    std::array<double, 3> v;
    bend_exact_f_function(r.j, r.t, v[0], v[1], v[2], f_form_closed);
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_LE(std::abs(v[k] - r.exact[k]), 1e-12 * std::abs(r.exact[k]) + 4 * eps * size[k])
          << "j " << r.j << " t " << r.t << " derivative " << k;
  }
}

// The interval includes its bounds; just outside them the closed form is used.
TEST(BendExactMultipole, IntervalBoundsChooseTheForm) {
  for (int j = 1; j <= 22; ++j) {
    const auto& c = F_COEF[static_cast<std::size_t>(j)];
    for (double t : {c.lo, c.hi}) {
      const double out = std::nextafter(t, t < 0 ? -1.0 : 1.0);
      double f, df, d2f, fr, dfr, d2fr, fc, dfc, d2fc;
      bend_exact_f_function(j, t, f, df, d2f);
      bend_exact_f_function(j, t, fr, dfr, d2fr, f_form_rational);
      EXPECT_EQ(f, fr) << j;
      EXPECT_EQ(d2f, d2fr) << j;
      bend_exact_f_function(j, out, f, df, d2f);
      bend_exact_f_function(j, out, fc, dfc, d2fc, f_form_closed);
      EXPECT_EQ(f, fc) << j;
      EXPECT_EQ(d2f, d2fc) << j;
    }
    double f, df, d2f;
    bend_exact_f_function(j, 0, f, df, d2f);
    EXPECT_EQ(f, 0) << j;
    EXPECT_EQ(df, j == 1 ? 1 : 0) << j;
  }
}

TEST(BendExactMultipole, ConversionMatricesAreInverse) {
  using table = std::array<std::array<double, 22>, 22>;
  const std::array<std::pair<const table*, const table*>, 2> pairs = {
      {{&V_TO_H_IMAG, &H_TO_V_IMAG}, {&V_TO_H_REAL, &H_TO_V_REAL}}};
  for (const auto& [v, h] : pairs)
    for (int order = 0; order < 2; ++order)
      for (std::size_t i = 0; i < 22; ++i)
        for (std::size_t k = 0; k < 22; ++k) {
          double s = 0;
          for (std::size_t m = 0; m < 22; ++m) s += order == 0 ? (*v)[i][m] * (*h)[m][k] : (*h)[i][m] * (*v)[m][k];
          EXPECT_NEAR(s, i == k ? 1 : 0, 1e-14) << i << " " << k;
        }
}

TEST(BendExactMultipole, ConversionRoundTripRestoresCoefficients) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  multipole_array_t a{}, b{};
  for (int n = 0; n <= 5; ++n) {
    a[static_cast<std::size_t>(n)] = u(rng) * std::pow(10.0, n);
    b[static_cast<std::size_t>(n)] = u(rng) * std::pow(10.0, n);
  }
  const multipole_array_t a0 = a, b0 = b;
  convert_bend_exact_multipole(0.3, horizontally_pure, a, b);
  EXPECT_NE(a[21], 0);
  EXPECT_NE(b[21], 0);
  convert_bend_exact_multipole(0.3, vertically_pure, a, b);
  for (std::size_t n = 0; n < 22; ++n) {
    const double scale = 1e-13 * std::pow(10.0, std::min<double>(static_cast<double>(n), 5));
    EXPECT_NEAR(a[n], a0[n], scale) << n;
    EXPECT_NEAR(b[n], b0[n], scale) << n;
  }
}

// B_x = f b1 y / (1 + g x), B_y = f b1 ln(1 + g x) / g everywhere, given as
// b(1) or as the bend's own K1, inside and outside the rational intervals.
TEST(BendExactMultipole, VerticallyPureQuadrupoleIsExactEverywhere) {
  const double b1 = 0.3;
  for (bool via_k1 : {false, true})
    for (double g_bend : {0.25, -0.8, 2.0})
      for (double x : {-0.3, -0.004, 0.0, 0.003, 0.2, 0.45})
        for (double y : {0.0, -0.05, 0.12}) {
          ele_struct e = bend(g_bend);
          if (via_k1)
            e.value[k1] = b1 / len;
          else
            (*e.b_pole)[1] = b1;
          const em_field_struct f = field(e, x, y, true);
          const double h = 1 + g_bend * x;
          const std::string where = "g " + std::to_string(g_bend) + " x " + std::to_string(x) +
                                    " y " + std::to_string(y) + (via_k1 ? " K1" : " b1");
          EXPECT_NEAR(f.B[0], f_norm * b1 * y / h, 1e-14 * f_norm) << where;
          EXPECT_NEAR(f.B[1], f_norm * b1 * std::log(h) / g_bend, 1e-14 * f_norm) << where;
          EXPECT_EQ(f.B[2], 0);
          EXPECT_NEAR(f.dB[0][0], -f_norm * b1 * g_bend * y / (h * h), 1e-13 * f_norm) << where;
          EXPECT_NEAR(f.dB[0][1], f_norm * b1 / h, 1e-13 * f_norm) << where;
          EXPECT_NEAR(f.dB[1][0], f_norm * b1 / h, 1e-13 * f_norm) << where;
          EXPECT_NEAR(f.dB[1][1], 0, 1e-13 * f_norm) << where;
          EXPECT_EQ(f.E, (std::array<double, 3>{}));
        }
}

// Curvilinear divergence (1/h) d(h F_x)/dx + dF_y/dy and curl dF_y/dx -
// dF_x/dy, h = 1 + g x, by five-point central differences; the derivatives
// and the potentials of the routine against the same differences.
TEST(BendExactMultipole, RandomFieldsOfAllOrdersAreVacuumFields) {
  struct point {
    double g, x, y;
  };
  const point points[] = {{1.5, -0.3, 0.1}, {1.5, -0.02, -0.07}, {1.5, 0.004, 0.05}, {1.5, 0.25, -0.1},
                          {-0.7, 0.3, 0.08}, {0.05, 0.2, -0.15}};
  using mat3 = std::array<std::array<double, 3>, 3>;
  // d/dx (col 0) and d/dy (col 1) of the x and y components, and of the potential.
  struct diffs {
    double d[2][2];
    double dpot[2];
  };
  for (int form : {vertically_pure, horizontally_pure})
    for (const point& p : points) {
      ele_struct e = bend(p.g, form);
      fill_random(e, 11 + static_cast<unsigned>(form), 0.5, true, true);
      const double hs = 2e-4;
      const em_field_struct f = field(e, p.x, p.y, true, true);
      const auto differences = [&](bool magnetic) {
        diffs r{};
        for (int col = 0; col < 2; ++col) {
          std::array<em_field_struct, 4> s;
          const double steps[4] = {-2 * hs, -hs, hs, 2 * hs};
          for (std::size_t k = 0; k < 4; ++k)
            s[k] = field(e, p.x + (col == 0 ? steps[k] : 0), p.y + (col == 1 ? steps[k] : 0), false, true);
          const auto five = [&](auto get) {
            return (get(s[0]) - 8 * get(s[1]) + 8 * get(s[2]) - get(s[3])) / (12 * hs);
          };
          for (std::size_t i = 0; i < 2; ++i)
            r.d[i][col] = five([&](const em_field_struct& q) { return magnetic ? q.B[i] : q.E[i]; });
          r.dpot[col] = five([&](const em_field_struct& q) { return magnetic ? q.phi_B : q.phi; });
        }
        return r;
      };
      const double h = 1 + p.g * p.x;
      const std::string where = "form " + std::to_string(form) + " g " + std::to_string(p.g) + " x " +
                                std::to_string(p.x) + " y " + std::to_string(p.y);
      const auto check = [&](const std::array<double, 3>& F, const mat3& dF, const diffs& n, const char* what) {
        const double scale = std::hypot(F[0], F[1]);
        ASSERT_GT(scale, 0) << where << what;
        const double tol = 1e-8 * scale;
        EXPECT_LT(std::abs(n.d[0][0] + p.g * F[0] / h + n.d[1][1]), tol) << where << what << " div";
        EXPECT_LT(std::abs(n.d[1][0] - n.d[0][1]), tol) << where << what << " curl";
        for (std::size_t i = 0; i < 2; ++i)
          for (std::size_t k = 0; k < 2; ++k) EXPECT_LT(std::abs(dF[i][k] - n.d[i][k]), tol) << where << what << i << k;
        EXPECT_EQ(dF[1][0], dF[0][1]) << where << what;
        EXPECT_EQ(dF[2], (std::array<double, 3>{})) << where << what;
        EXPECT_EQ(F[2], 0) << where << what;
        // The field is minus the gradient of the potential.
        EXPECT_LT(std::abs(n.dpot[0] + F[0]), tol) << where << what << " potential x";
        EXPECT_LT(std::abs(n.dpot[1] + F[1]), tol) << where << what << " potential y";
      };
      check(f.B, f.dB, differences(true), " B");
      check(f.E, f.dE, differences(false), " E");
    }
}

// With g -> 0, B_y + i B_x = f (b_n + i a_n)(x + i y)^n and
// E_x - i E_y = (b_n - i a_n)(x + i y)^n.
TEST(BendExactMultipole, SmallCurvatureGivesTheStraightMultipoleField) {
  for (int form : {vertically_pure, horizontally_pure}) {
    ele_struct e = bend(1e-7, form);
    fill_random(e, 5, 0.5, true, true);
    for (const auto& [x, y] : {std::pair{0.03, -0.2}, std::pair{-0.25, 0.1}}) {
      std::complex<double> mag = 0, elec = 0;
      const std::complex<double> w(x, y);
      for (std::size_t n = 0; n < 22; ++n) {
        mag += std::complex<double>((*e.b_pole)[n], (*e.a_pole)[n]) * std::pow(w, static_cast<int>(n));
        elec += std::complex<double>((*e.b_pole_elec)[n], -(*e.a_pole_elec)[n]) * std::pow(w, static_cast<int>(n));
      }
      const em_field_struct f = field(e, x, y);
      const double sm = f_norm * std::abs(mag), se = std::abs(elec);
      EXPECT_NEAR(f.B[1], f_norm * mag.real(), 1e-7 * sm) << form;
      EXPECT_NEAR(f.B[0], f_norm * mag.imag(), 1e-7 * sm) << form;
      EXPECT_NEAR(f.E[0], elec.real(), 1e-7 * se) << form;
      EXPECT_NEAR(f.E[1], -elec.imag(), 1e-7 * se) << form;
    }
  }
}

// Only b(1) (or a(1)) in horizontally pure form: on the midplane the field is
// f b1 x (or B_x = f a1 x) up to the truncation at order 21.
TEST(BendExactMultipole, HorizontallyPureTermIsAPurePowerOnTheMidplane) {
  multipole_array_t a{}, b{};
  b[1] = 2;
  convert_bend_exact_multipole(0.5, vertically_pure, a, b);
  EXPECT_EQ(b[0], 0);
  for (std::size_t n = 1; n < 22; ++n) EXPECT_NE(b[n], 0) << n;
  EXPECT_EQ(a, multipole_array_t{});

  for (bool skew : {false, true})
    for (double x : {-0.12, 0.004, 0.3}) {
      ele_struct e = bend(0.5, horizontally_pure);
      (skew ? *e.a_pole : *e.b_pole)[1] = 2;
      const em_field_struct f = field(e, x, 0);
      EXPECT_NEAR(f.B[skew ? 0 : 1], f_norm * 2 * x, 1e-12 * f_norm) << skew << " " << x;
      EXPECT_NEAR(f.B[skew ? 1 : 0], 0, 1e-14 * f_norm) << skew << " " << x;
    }
}

// Derivatives and potentials only on request; the electric field does not
// depend on the particle's momentum, the magnetic one grows with it, and a
// set with no order stays empty.
TEST(BendExactMultipole, OptionalPartsAndMomentumScaling) {
  ele_struct e = bend(0.4, horizontally_pure);
  fill_random(e, 3, 0.5, false, true);
  em_field_struct f;
  bend_exact_multipole_field(e, muon_param(), at(0.1, 0.05), true, f);
  EXPECT_EQ(f.dE, (std::array<std::array<double, 3>, 3>{}));
  EXPECT_EQ(f.dB, (std::array<std::array<double, 3>, 3>{}));
  EXPECT_EQ(f.phi, 0);
  EXPECT_EQ(f.phi_B, 0);
  EXPECT_EQ(f.B, (std::array<double, 3>{}));
  em_field_struct f2;
  bend_exact_multipole_field(e, muon_param(), at(0.1, 0.05, 2 * p0c_ring), true, f2, false, true);
  EXPECT_EQ(f2.E, f.E);
  EXPECT_NE(f2.phi, 0);

  ele_struct m = bend(0.4);
  (*m.b_pole)[2] = 0.7;
  em_field_struct b1, b2;
  bend_exact_multipole_field(m, muon_param(), at(0.1, 0.05), true, b1);
  bend_exact_multipole_field(m, muon_param(), at(0.1, 0.05, 2 * p0c_ring), true, b2);
  EXPECT_NE(b1.B[1], 0);
  EXPECT_DOUBLE_EQ(b2.B[0], 2 * b1.B[0]);
  EXPECT_DOUBLE_EQ(b2.B[1], 2 * b1.B[1]);
}

// The bend's tilt turns its multipoles only outside its own frame: a
// quadrupole turned by 90 degrees has the opposite polarity.
TEST(BendExactMultipole, TiltActsOnlyOutsideTheLocalFrame) {
  ele_struct e = bend(0.6);
  (*e.b_pole)[1] = 0.4;
  const em_field_struct plain = field(e, 0.07, -0.03);
  e.value[ref_tilt_tot] = std::numbers::pi / 2;
  em_field_struct local, turned;
  bend_exact_multipole_field(e, muon_param(), at(0.07, -0.03), true, local);
  bend_exact_multipole_field(e, muon_param(), at(0.07, -0.03), false, turned);
  EXPECT_EQ(local.B, plain.B);
  EXPECT_NEAR(turned.B[0], -plain.B[0], 1e-15 * f_norm);
  EXPECT_NEAR(turned.B[1], -plain.B[1], 1e-15 * f_norm);
}

TEST(BendExactMultipole, NoFieldAtOrBeyondTheCentreOfCurvature) {
  for (double g_bend : {0.5, -0.5})
    for (double t : {-1.0, -2.5}) {
      ele_struct e = bend(g_bend, horizontally_pure);
      fill_random(e, 9, 0.5, true, true);
      const em_field_struct f = field(e, t / g_bend, 0.1, true, true);
      EXPECT_EQ(f, em_field_struct{}) << g_bend << " " << t;
    }
  double fv, df, d2f;
  bend_exact_f_function(5, -1.2, fv, df, d2f, f_form_closed);
  EXPECT_EQ(fv, 0);
  EXPECT_EQ(df, 0);
  EXPECT_EQ(d2f, 0);
}

class BendExactMultipoleErrors : public test_support::MessageCapture {};

TEST_F(BendExactMultipoleErrors, StraightElementLeavesTheFieldUntouched) {
  ele_struct e = bend(1);
  e.value[g] = 0;
  (*e.b_pole)[1] = 1;
  em_field_struct f;
  f.B = {1, 2, 3};
  f.phi = 4;
  em_field_struct before = f;
  bend_exact_multipole_field(e, muon_param(), at(0.01, 0), true, f, true, true);
  EXPECT_EQ(f, before);
  EXPECT_NE(captured().find("this routine called with g = 0!"), std::string::npos) << captured();
  EXPECT_NE(captured().find("FATAL"), std::string::npos) << captured();
}

TEST_F(BendExactMultipoleErrors, BadOutTypeIsReportedAndClears) {
  multipole_array_t a{}, b{};
  a[2] = 1;
  b[0] = 3;
  convert_bend_exact_multipole(0.2, 1, a, b);
  EXPECT_EQ(a, multipole_array_t{});
  EXPECT_EQ(b, multipole_array_t{});
  EXPECT_NE(captured().find("BAD OUT_TYPE: 1"), std::string::npos) << captured();
  EXPECT_NE(captured().find("FATAL"), std::string::npos) << captured();
}

TEST(BendExactMultipoleDeath, BadOutTypeStopsAfterItsMessage) {
  EXPECT_DEATH(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        multipole_array_t a{};
        multipole_array_t b{};
        b[1] = 1;
        convert_bend_exact_multipole(0.2, 4, a, b);
      },
      "BAD OUT_TYPE: 4");
}

}  // namespace
