#include "q-5/code/beam/decay.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "kesp/modules/kesp_struct_codes.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/math/math_funcs.hpp"
#include "sim_utils/math/random_mod.hpp"

namespace q5 {
namespace {

using vec3 = std::array<double, 3>;

// The program's single-precision constants, widened.
constexpr double tau_mu = 2.1999999262334313e-6;
constexpr double gamma_default = 29.299999237060547;
constexpr double single_muon_time = 6.800000278417428e-7;
constexpr double p0_ev = 3094352896.0;
constexpr double m_e = 510998.90625;
constexpr double m_e2 = 261119885312.0;
constexpr double m_mu = 105658368.0;
constexpr double m_mu2 = 11163690522902528.0;
constexpr double e_max = 5.28e7;
constexpr double tol = 9.999999747378752e-5;

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

vec3 rz(double a, const vec3& v) {
  const double c = std::cos(a), s = std::sin(a);
  return {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]};
}

vec3 ry(double a, const vec3& v) {
  const double c = std::cos(a), s = std::sin(a);
  return {c * v[0] + s * v[2], v[1], -s * v[0] + c * v[2]};
}

double turning_angle(const vec3& v) {
  if (v[0] != 0) return -std::atan(v[1] / v[0]);
  if (v[1] != 0) return -(std::numbers::pi / 2) * (v[1] > 0 ? 1.0 : -1.0);
  return 0;
}

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

void compute_decaytime(muon_array& muons, int count, int unit, std::span<const double> t_start) {
  record_io::enable_default_file(unit);  // the driver never opens it
  record_io::write_record(unit, record_io::format_line("(a20)", {"Muon Decay Time"}));
  // No reseeding here: the decay times continue the run's seeded stream, so a
  // run with decays repeats.
  for (int k = 1; k <= count; ++k) {
    double u = 0;
    sim_utils::ran_uniform_scalar(u);
    const double beta = muons(k).coord.beta;
    const double b = 1 - beta * beta;
    double gamma = gamma_default;
    if (b > 0) {
      gamma = 1 / std::sqrt(b);
    } else {
      put(record_io::format_line("(a, es12.4, a, a)", {" compute_decayTime: 1-beta**2 = ", b,
                                                       " which is less than zero ", " set to default"}));
    }
    const double interval = count == 1 ? single_muon_time : -tau_mu * gamma * std::log(u);
    muons(k).coord.user_real = t_start[static_cast<std::size_t>(k - 1)] + interval;
  }
  record_io::close_unit(unit);
}

int decay_before_ring(muon_array& muons, int count) {
  int n = 0;
  for (int i = 1; i <= count; ++i) {
    muon_struct& m = muons(i);
    // A muon lost in the line stands where and when it was stopped: a decay
    // time before that came first, and it is no loss.
    const bool tracked = m.coord.state != kesp::not_set && !m.dead;
    if (!tracked || !(m.coord.user_real <= m.coord.t)) continue;
    m.coord.state = kesp::lost;
    m.dead = true;
    m.decayed_before_ring = true;
    ++n;
  }
  return n;
}

double muontoelectronenergy(double x) { return x * x * x * (2 - x); }

void electrondist(double& e, double& theta, double& phi) {
  double u1 = 0, u2 = 0, u3 = 0;
  sim_utils::ran_uniform_scalar(u1);
  sim_utils::ran_uniform_scalar(u2);
  sim_utils::ran_uniform_scalar(u3);
  const double x = sim_utils::inverse(muontoelectronenergy, u1, 0, 1, tol);
  e = std::max(m_e, e_max * x);
  const double a = (2 * x - 1) / (3 - 2 * x);
  const auto angle_cdf = [a](double c) { return 0.5 * ((1 + c) + 0.5 * a * (c * c - 1)); };
  const double c = sim_utils::inverse(angle_cdf, u2, -1, 1, tol);
  theta = std::acos(c);
  phi = 2 * std::numbers::pi * u3;
}

void generatedist(vec3& p, vec3& q, vec3& pe) {
  const double a1 = turning_angle(p);
  p = rz(a1, p);
  q = rz(a1, q);
  const double a2 = -std::atan(p[0] / p[2]);
  p = ry(a2, p);
  q = ry(a2, q);
  const double a3 = turning_angle(q);
  q = rz(a3, q);

  const double p2 = dot(p, p);
  double theta_lab = std::acos(dot(p, q) / std::sqrt(p2 * dot(q, q)));
  if (q[0] < 0) theta_lab = -theta_lab;
  const double gamma = std::sqrt(p2 + m_mu2) / m_mu;
  const double beta_gamma = std::sqrt(p2) / m_mu;
  // The tracked spin is the rest-frame spin (it turns 2 pi a gamma a turn
  // against the momentum), so its angle to the momentum is already the
  // rest-frame angle: converting it again with arctan(gamma tan) would push
  // nearly every angle to +-pi/2 and wash out the decay asymmetry. The sign
  // (Q_x) and quadrant (Q_z) stay those of theta_lab.
  const double alpha = theta_lab;

  double e = 0, theta = 0, phi = 0;
  electrondist(e, theta, phi);
  const double pmag = std::sqrt(e * e - m_e2);
  const vec3 ps = {pmag * std::sin(theta) * std::cos(phi), pmag * std::sin(theta) * std::sin(phi),
                   pmag * std::cos(theta)};
  const double xp = e / 5.2e7;
  // Diagnostic units never opened by the program.
  record_io::enable_default_file(111);
  record_io::enable_default_file(112);
  static const record_io::compiled_format rest_line("(8es12.4)");
  record_io::write_formatted(112, rest_line, {e, theta, phi, ps[0], ps[1], ps[2], xp, (2 * xp - 1) / (3 - 2 * xp)});
  const vec3 pr = ry(alpha, ps);
  const double e_lab = gamma * e + beta_gamma * pr[2];
  const vec3 p_lab = {pr[0], pr[1], beta_gamma * e + gamma * pr[2]};
  const double y = e_lab / p0_ev;
  static const record_io::compiled_format lab_line("(2es12.4, es12.4, 4es12.4, 2es12.4)");
  record_io::write_formatted(111, lab_line,
                             {y, (2 * y - 1) / (3 - 2 * y), theta_lab, e_lab, p_lab[0], p_lab[1], p_lab[2], e, theta});
  pe = rz(-a1, ry(-a2, rz(-a3, p_lab)));
}

void decayelectron(const kesp::coord_struct& orbit, kesp::coord_struct& positron, int ix_muon) {
  const double ptot = (1 + orbit.vec[5]) * p0_ev;
  const double px = orbit.vec[1] * p0_ev, py = orbit.vec[3] * p0_ev;
  const double pz2 = ptot * ptot - px * px - py * py;
  positron = orbit;
  positron.species = 1;
  positron.ix_branch = ix_muon;
  if (!(pz2 >= 0)) {
    // No real longitudinal momentum: a positron from it would be all NaN.
    put(record_io::format_line("(a, i0, a)", {" decayelectron: muon ", ix_muon,
                                              " has more transverse than total momentum; its positron is lost"}));
    positron.state = kesp::lost;
    return;
  }
  vec3 p = {px, py, std::sqrt(pz2)};
  vec3 q = orbit.spin;
  const vec3 p_muon = p;
  vec3 pe{};
  generatedist(p, q, pe);

  const double pe_mag = std::sqrt(dot(pe, pe));
  const double e_e = std::sqrt(m_e2 + pe_mag * pe_mag);
  const double beta_e = pe_mag / e_e;
  const double gamma_mu = std::sqrt(dot(p_muon, p_muon) + m_mu2) / m_mu;
  const double beta_mu = (ptot / m_mu) / gamma_mu;

  positron.vec = {orbit.vec[0], pe[0] / p0_ev, orbit.vec[2], pe[1] / p0_ev, orbit.vec[4] * beta_e / beta_mu,
                  (pe_mag - p0_ev) / p0_ev};
  positron.beta = beta_e;
  positron.state = kesp::alive;
}

}  // namespace q5
