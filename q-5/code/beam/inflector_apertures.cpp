#include "q-5/code/beam/inflector_apertures.hpp"

#include <algorithm>
#include <cmath>

#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/beam/materials.hpp"
#include "q-5/code/beam/scattering.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

// Single-precision geometry, widened.
constexpr double inflector_length = 1.7f;  // m, times tilt gives the upstream shift
constexpr double k604_centre = 0.009f;
constexpr double k604_b2 = 0.000784f;  // (28 mm)^2
constexpr double half_width_317 = 0.009f;
constexpr double half_height = 0.028f;
constexpr double cut_start = 0.002f;
constexpr double cut_intercept = 0.03142857272816557;
constexpr double cut_slope = 1.7142858505249023;

bool inside_k604(double x_shifted, double y) {
  const double u = (x_shifted - k604_centre) / inflector_width;
  return u * u + y * y / k604_b2 < 1;
}

bool inside_k317(double x_shifted, double y) {
  if (!(std::abs(x_shifted) <= half_width_317 && std::abs(y) <= half_height)) return false;
  if (x_shifted > cut_start) return std::abs(y) <= cut_intercept - cut_slope * x_shifted;
  return true;
}

std::string_view trim_right(std::string_view s) {
  s = sim_utils::trim_trailing(s);
  return s;
}

int n_treated(int count, std::size_t size) {
  return std::clamp(count, 0, static_cast<int>(size));
}

}  // namespace

void k604inflectoraperture(const kesp::coord_struct& orb, double y, bool& inside, bool upstream,
                           bool /*downstream*/) {
  double x = orb.vec[0];
  if (upstream) x += inflector_length * tilt;
  if (inside_k604(x, y)) inside = true;
}

void k317inflectoraperture(const kesp::coord_struct& orb, double y, bool& inside, bool upstream,
                           bool /*downstream*/) {
  double x = orb.vec[0];
  if (upstream) x += inflector_length * tilt;
  inside = inside_k317(x, y);
}

void rectangularinflectoraperture(double x, double y, bool& inside) {
  inside = std::abs(x) < inflector_width && std::abs(y) < half_height;
}

void inflector_scatter1(kesp::coord_struct& orb, bool upstream, bool downstream, bool /*unused*/) {
  if (!((upstream && us_scatter) || (downstream && ds_scatter))) return;
  constexpr std::array<double, 3> normal = {0, 0, 1};
  scatter(al, 0.0015, orb, normal);
  scatter(inflectorcoilk317, 0.0033, orb, normal);
  scatter(al, 0.0015, orb, normal);
  if (eloss) {
    energyloss(al, 0.0015, orb);
    energyloss(inflectorcoilk317, 0.0033, orb);
    energyloss(al, 0.0015, orb);
  }
}

void check_inflector_aperture(int count, std::span<muon_struct> muons, std::string_view kind, int& n_lost) {
  const std::string_view k = trim_right(kind);
  const int shape = (k == "k604" || k == "K604")                  ? 1
                    : (k == "k317" || k == "K317")                ? 2
                    : (k == "rect" || k == "Rect" || k == "RECT") ? 3
                                                                  : 0;
  const int n = n_treated(count, muons.size());
  for (int i = 0; i < n; ++i) {
    kesp::coord_struct& c = muons[static_cast<std::size_t>(i)].coord;
    if (c.state != kesp::alive) continue;
    const double x = c.vec[0], y = c.vec[2];
    const double xs = x + inflector_length * tilt;
    bool inside = true;
    if (shape == 1) inside = inside_k604(xs, y);
    else if (shape == 2) inside = inside_k317(xs, y);
    else if (shape == 3) rectangularinflectoraperture(x, y, inside);
    if (!inside) {
      c.state = kesp::lost;
      ++n_lost;
    }
  }
}

void inflector_scatter(int count, std::span<muon_struct> muons, bool upstream, bool downstream, bool& eloss_flag) {
  eloss_flag = eloss;
  const int n = n_treated(count, muons.size());
  if (upstream)
    for (int i = 0; i < n; ++i) inflector_scatter1(muons[static_cast<std::size_t>(i)].coord, upstream, downstream);
  if (downstream)
    for (int i = 0; i < n; ++i) inflector_scatter1(muons[static_cast<std::size_t>(i)].coord, upstream, downstream);
}

void inflector_end_scatter(int count, std::span<muon_struct> muons) {
  struct layer {
    double thickness, x0;  // m
  };
  static constexpr std::array<layer, 4> layers = {
      {{0.00458f, 0.08897f}, {0.00039f, 0.014f}, {0.000215f, 0.012f}, {0.000215f, 0.036f}}};
  constexpr double log_coef = 0.038f;
  constexpr double highland_over_p0 = 0.004395107196102586;  // 13.6 MeV / reference momentum
  const int n = n_treated(count, muons.size());
  for (int i = 0; i < n; ++i) {
    kesp::coord_struct& c = muons[static_cast<std::size_t>(i)].coord;
    const double a = 1 + std::sqrt(c.vec[1] * c.vec[1] + c.vec[3] * c.vec[3]);
    double sum = 0;
    for (const layer& l : layers) {
      const double r = a * l.thickness / l.x0;
      const double ck = 1 + log_coef * std::log(r);
      sum += ck * ck * r;
    }
    const double theta0 = highland_over_p0 * std::sqrt(sum);
    double z1 = 0, z2 = 0;
    sim_utils::ran_gauss_scalar(z1);
    sim_utils::ran_gauss_scalar(z2);
    c.vec[1] += z1 * theta0;
    c.vec[3] += z2 * theta0;
  }
}

double bruxw(double centre, double width) {
  double u = 0;
  sim_utils::ran_uniform_scalar(u);
  for (int i = 1; i <= 99; ++i) {
    const double t_i = bruxw_integral[static_cast<std::size_t>(i - 1)];
    const double t_next = bruxw_integral[static_cast<std::size_t>(i)];
    if (t_i <= u && u < t_next) {
      const double f = (u - t_i) / (t_next - t_i);
      return centre + width * ((i * (1 - f) + (i + 1) * f) / 100 - 0.5);
    }
  }
  return 0;
}

}  // namespace q5
