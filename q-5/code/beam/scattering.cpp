#include "q-5/code/beam/scattering.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

constexpr double p0_ev = 3094349568.0;       // reference momentum
constexpr double m_mu_ev = 105658368.0;      // muon rest energy
constexpr double m_e_ev = 510998.90625;      // electron rest energy
constexpr double two_m_e_ev = 1021997.8125;  // 2 m_e
constexpr double half_k = 0.1535375f;        // MeV cm^2/g
constexpr double plasma_const = 28.816f;     // eV
constexpr double landau_j = 0.2f;
constexpr double alpha_fine = 0.007297353f;
constexpr double highland_e0 = 13600000.0;  // eV
constexpr double highland_log = 0.038f;
constexpr double sqrt_12 = 3.4641016f;

struct layer_frame {
  std::array<double, 3> tx, ty;
  double cos_theta;
};

// Direction from the slopes taken as angles, its two (unnormalised)
// derivatives, and the cosine to the normalised layer normal.
layer_frame frame_of(const kesp::coord_struct& orb, const std::array<double, 3>& normal) {
  const double px = orb.vec[1], py = orb.vec[3];
  const double spx = std::sin(px), cpx = std::cos(px), spy = std::sin(py), cpy = std::cos(py);
  std::array<double, 3> d = {spx * cpy, spy, cpx * cpy};
  const double dn = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double nn = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  double c = 0;
  for (int i = 0; i < 3; ++i) c += (d[i] / dn) * (normal[i] / nn);
  return {{cpx * cpy, 0, -spx * cpy}, {-spx * spy, cpy, -cpx * spy}, c};
}

std::string_view trim_right(std::string_view s) {
  s = sim_utils::trim_trailing(s);
  return s;
}

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

std::string right(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), ' ') + std::string(text);
}

}  // namespace

void scatter(const material_struct& mat, double thickness, kesp::coord_struct& orb,
             const std::array<double, 3>& normal) {
  if (mat.name.find("Vacuum") != std::string::npos) return;
  const layer_frame fr = frame_of(orb, normal);
  if (!(fr.cos_theta > 0)) return;
  const double l_eff = 100 * thickness / fr.cos_theta;  // cm

  const double p = (1 + orb.vec[5]) * p0_ev;
  const double beta = std::tanh(std::asinh(p / m_mu_ev));
  const double r = l_eff / mat.radiation_length;
  const double theta0 = (highland_e0 / (beta * p)) * std::sqrt(r) * (1 + highland_log * std::log(r));

  double z1 = 0, z2 = 0, z3 = 0, z4 = 0;
  sim_utils::ran_gauss_scalar(z1);
  sim_utils::ran_gauss_scalar(z2);
  sim_utils::ran_gauss_scalar(z3);
  sim_utils::ran_gauss_scalar(z4);
  const double y1 = z1 * l_eff * theta0 / sqrt_12 + z2 * l_eff * theta0 / 2;
  const double th1 = z2 * theta0;
  const double y2 = z3 * l_eff * theta0 / sqrt_12 + z4 * l_eff * theta0 / 2;
  const double th2 = z4 * theta0;

  orb.vec[0] += (y1 * fr.tx[0] + y2 * fr.ty[0]) / 100;
  orb.vec[2] += (y1 * fr.tx[1] + y2 * fr.ty[1]) / 100;
  orb.vec[4] += (y1 * fr.tx[2] + y2 * fr.ty[2]) / 100;
  orb.vec[1] += th1 * fr.tx[0] + th2 * fr.ty[0];
  orb.vec[3] += th1 * fr.tx[1] + th2 * fr.ty[1];
}

void energyloss(const material_struct& mat, double thickness, kesp::coord_struct& orb,
                const std::array<double, 3>& normal) {
  if (trim_right(mat.name) == "Vacuum") return;
  const double cos_theta = frame_of(orb, normal).cos_theta;
  if (!(cos_theta > 0)) return;
  const double l_cm = 100 * thickness;

  const double bg = (1 + orb.vec[5]) * p0_ev / m_mu_ev;
  const double eta = std::asinh(bg);
  const double gamma = std::cosh(eta);
  const double beta = std::tanh(eta);
  const double z = mat.Z, a = mat.A, rho = mat.density, i_mean = mat.mean_excitation_energy;

  const double hw_p = plasma_const * std::sqrt(rho * z / a);  // eV
  const double half_delta = std::log(hw_p / i_mean) + std::log(bg) - 0.5;
  const double xi = half_k * (z / a) * (l_cm / cos_theta) * rho / (beta * beta);  // MeV
  const double w_max = two_m_e_ev * bg * bg;                                    // eV
  const double dp = xi * (std::log(w_max / i_mean) + std::log(1e6 * xi / i_mean) + landau_j - beta * beta -
                          2 * half_delta);  // most probable loss, MeV

  double u = 0;
  sim_utils::ran_uniform_scalar(u);
  double de = 0;  // eV
  for (int k = -5; k <= 99; ++k) {
    const double phi_k = landauvavilov_integral[k + 5], phi_k1 = landauvavilov_integral[k + 6];
    if (!(phi_k < u && u < phi_k1)) continue;
    const double f = (u - phi_k) / (phi_k1 - phi_k);
    const double w = 1 - f;
    if (k < 99) {
      const double lambda = k * w + (k + 1) * f;
      de = -1e6 * (dp + xi * lambda);
    } else {
      const double t_max = w_max / (1.0000233901027968 + 2 * gamma * m_e_ev / m_mu_ev);
      de = -(1e6 * (dp + 99 * xi) * w + t_max * f);
    }
    break;
  }

  const double e_tot = gamma * m_mu_ev - alpha_fine * gamma * hw_p / 3 + de;
  // A particle left with no kinetic energy has stopped in the layer.
  if (e_tot <= m_mu_ev) {
    orb.state = kesp::lost;
    return;
  }
  orb.vec[5] = m_mu_ev * std::sinh(std::acosh(e_tot / m_mu_ev)) / p0_ev - 1;
}

void test_inflectork317endscatter(int count) {
  struct layer {
    const material_struct* mat;
    double thickness;
  };
  struct stack {
    std::string_view title;
    std::vector<layer> layers;
  };
  const std::vector<stack> stacks = {
      {"Single effective inflector END material", {{&inflectorendk317, 0.0063}}},
      {"Single effective inflector COIL material", {{&al, 0.0015}, {&inflectorcoilk317, 0.0033}, {&al, 0.0015}}},
      {"K317 stack", {{&al, 0.0015}, {&cu, 0.00043}, {&cu, 0.00039}, {&al, 0.00158}, {&al, 0.0015}}},
      {"K317 stack (corrected)", {{&al, 0.0015}, {&nbti, 0.00043}, {&cu, 0.00039}, {&al, 0.00158}, {&al, 0.0015}}},
      {"Effective thicknesses",
       {{&al, 0.0015},
        {&nb, 0.000146224},
        {&ti, 0.000276022},
        {&cu, 0.000382002},
        {&al, 0.00156485},
        {&kapton, 0.000597372},
        {&al, 0.0015}}},
  };

  std::vector<kesp::coord_struct> orbs(count > 0 ? static_cast<std::size_t>(count) : 0);
  put(record_io::list_directed_line({}));
  for (const stack& s : stacks) {
    put(record_io::list_directed_line({s.title}));
    for (kesp::coord_struct& o : orbs) {
      o.vec = {};
      for (const layer& l : s.layers) scatter(*l.mat, l.thickness, o);
    }
    if (!orbs.empty()) calculatermsscatteringangles(orbs);
  }
}

void calculatermsscatteringangles(std::span<const kesp::coord_struct> orbs) {
  if (orbs.empty()) return;
  const double n = static_cast<double>(orbs.size());
  std::array<double, 6> mean{};
  for (const kesp::coord_struct& o : orbs)
    for (int i = 0; i < 6; ++i) mean[i] += o.vec[i];
  for (double& m : mean) m /= n;
  std::array<std::array<double, 6>, 6> cov{};
  for (const kesp::coord_struct& o : orbs)
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) cov[i][j] += (o.vec[i] - mean[i]) * (o.vec[j] - mean[j]);
  for (auto& row : cov)
    for (double& c : row) c /= n;

  put(std::string(70, '='));
  std::string head(5, ' ');
  for (std::string_view h : {"x(m)", "x'(rad)", "y(m)", "y'(rad)"}) head += right(h, 15);
  put(head);
  std::string avg = "AVG: ", rms = "RMS: ";
  for (int i = 0; i < 4; ++i) {
    avg += record_io::format_value("es15.5", mean[i]);
    rms += record_io::format_value("es15.5", std::sqrt(cov[i][i]));
  }
  put(avg);
  put(rms);
  put(std::string(70, '='));
  put("");
  put("");
}

}  // namespace q5
