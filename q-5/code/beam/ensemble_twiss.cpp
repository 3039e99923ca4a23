#include "q-5/code/beam/ensemble_twiss.hpp"

#include <cmath>
#include <string>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

mat2_t mul2(const mat2_t& a, const mat2_t& b) {
  mat2_t c{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j];
  return c;
}

// One betatron block and its dispersion column, rows/columns k, k+1 of t.
void plane_block(double beta1, double alpha1, double phi1, double eta1, double etap1, double beta2,
                 double alpha2, double phi2, double eta2, double etap2, int k, sim_utils::mat6_t& t) {
  mat2_t g1{}, g1_inv{}, r{}, g2{}, g2_inv{}, unused{};
  const double dphi = phi2 - phi1;
  twiss_input_struct tw;
  tw.betax = beta1;
  makegr(tw, alpha1, dphi, g1, g1_inv, r);
  tw.betax = beta2;
  makegr(tw, alpha2, dphi, g2, g2_inv, unused);
  const mat2_t m = mul2(g2_inv, mul2(r, g1));
  mat2_t disp{};
  make_m(eta2, eta1, etap2, etap1, m, disp);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) t[k + i][k + j] = m[i][j];
    t[k + i][4] = disp[i][0];
    t[k + i][5] = disp[i][1];
  }
}

}  // namespace

void compute_emittance_beta(int n, const muon_array& muons, twiss_input_struct& twiss, double& epsx,
                            double& epsy, std::array<double, 12>& moments) {
  if (n < 1) return;  // an empty ensemble has nothing to measure
  double x2 = 0, y2 = 0, px2 = 0, py2 = 0, xpx = 0, ypy = 0, pz2 = 0, xpz = 0, pxpz = 0, ypz = 0, pypz = 0;
  for (int k = 1; k <= n; ++k) {
    const auto& v = muons(k).coord.vec;
    x2 += v[0] * v[0];
    y2 += v[2] * v[2];
    px2 += v[1] * v[1];
    py2 += v[3] * v[3];
    xpx += v[0] * v[1];
    ypy += v[2] * v[3];
    pz2 += v[5] * v[5];
    xpz += v[0] * v[5];
    pxpz += v[1] * v[5];
    ypz += v[2] * v[5];
    pypz += v[3] * v[5];
  }
  const double dn = n;
  x2 /= dn;
  y2 /= dn;
  px2 /= dn;
  py2 /= dn;
  xpx /= dn;
  ypy /= dn;
  pz2 /= dn;
  xpz /= dn;
  pxpz /= dn;
  ypz /= dn;
  pypz /= dn;

  double s11 = x2, s12 = xpx, s22 = px2, s33 = y2, s34 = ypy, s44 = py2;
  if (pz2 != 0) {
    s11 = x2 - xpz * xpz / pz2;
    s12 = xpx - xpz * pxpz / pz2;
    s22 = px2 - pxpz * pxpz / pz2;
    s33 = y2 - ypz * ypz / pz2;
    s34 = ypy - ypz * pypz / pz2;
    s44 = py2 - pypz * pypz / pz2;
  }
  epsx = std::sqrt(s11 * s22 - s12 * s12);
  epsy = std::sqrt(s33 * s44 - s34 * s34);
  twiss.betax = s11 / epsx;
  twiss.alphax = -s12 / epsx;
  twiss.gammax = s22 / epsx;
  twiss.betay = s33 / epsy;
  twiss.alphay = -s34 / epsy;
  twiss.gammay = s44 / epsy;
  if (pz2 != 0) {
    twiss.etax = xpz / pz2;
    twiss.etapx = pxpz / pz2;
    twiss.etay = ypz / pz2;
    twiss.etapy = pypz / pz2;
  }
  moments = {x2, y2, px2, py2, xpx, ypy, pz2, xpz, pxpz, ypz, pypz, moments[11]};
}

void makegr(const twiss_input_struct& twiss, double alpha, double dphi, mat2_t& g, mat2_t& g_inv, mat2_t& r) {
  const double sb = std::sqrt(twiss.betax);
  g = {{{1 / sb, 0}, {-alpha / sb, -sb}}};
  g_inv = {{{sb, 0}, {-alpha / sb, -1 / sb}}};
  const double c = std::cos(dphi), s = std::sin(dphi);
  r = {{{c, s}, {-s, c}}};
}

// The transported source dispersion is taken away, not added: a beam carrying
// eta1 then leaves with exactly eta2.
void make_m(double eta2, double eta1, double etap2, double etap1, const mat2_t& mx, mat2_t& out) {
  out = {{{0, eta2 - (mx[0][0] * eta1 + mx[0][1] * etap1)}, {0, etap2 - (mx[1][0] * eta1 + mx[1][1] * etap1)}}};
}

void make_transfer(const twiss_input_struct& source, const twiss_input_struct& target, sim_utils::mat6_t& t) {
  t = {};
  for (int i = 0; i < 6; ++i) t[i][i] = 1;
  plane_block(source.betax, source.alphax, source.phix, source.etax, source.etapx, target.betax, target.alphax,
              target.phix, target.etax, target.etapx, 0, t);
  plane_block(source.betay, source.alphay, source.phiy, source.etay, source.etapy, target.betay, target.alphay,
              target.phiy, target.etay, target.etapy, 2, t);
}

void prop_phase_space(const sim_utils::mat6_t& m, const twiss_input_struct& in, twiss_input_struct& out) {
  const double bx = in.betax, ax = in.alphax, gx = (1 + ax * ax) / bx;
  const double m11 = m[0][0], m12 = m[0][1], m21 = m[1][0], m22 = m[1][1];
  const double betax = m11 * m11 * bx - 2 * m11 * m12 * ax + m12 * m12 * gx;
  const double alphax = -m11 * m21 * bx + (m11 * m22 + m12 * m21) * ax - m12 * m22 * gx;
  // S2 = K^T S1 K with K the adjugate of the vertical block.
  const double by = in.betay, ay = in.alphay, gy = (1 + ay * ay) / by;
  const mat2_t k = {{{m[3][3], -m[2][3]}, {-m[3][2], m[2][2]}}};
  const mat2_t kt = {{{k[0][0], k[1][0]}, {k[0][1], k[1][1]}}};
  const mat2_t s1 = {{{gy, ay}, {ay, by}}};
  const mat2_t s2 = mul2(kt, mul2(s1, k));
  const double etax = m11 * in.etax + m12 * in.etapx;
  const double etapx = m21 * in.etax + m22 * in.etapx;
  out.betax = betax;
  out.alphax = alphax;
  out.betay = s2[1][1];
  out.alphay = s2[0][1];
  out.etax = etax;
  out.etapx = etapx;
}

bool check_ensemble_emittance(double epsx, double epsy, std::string_view epsdistr, std::string_view twiss_ref) {
  if (twiss_ref.find("use_as_is") != std::string_view::npos) return true;
  const auto usable = [](double e) { return std::isfinite(e) && e > 0; };
  if (usable(epsx) && usable(epsy)) return true;
  sim_utils::out_io(sim_utils::s_fatal, "check_ensemble_emittance",
                    {"The ensemble has no emittance in the " + std::string(usable(epsx) ? "vertical" : "horizontal") +
                         " plane and cannot be matched to the Twiss functions.",
                     "EPSDISTR = \"" + std::string(epsdistr) + "\", TWISS_REF = \"" + std::string(twiss_ref) + "\""});
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

}  // namespace q5
