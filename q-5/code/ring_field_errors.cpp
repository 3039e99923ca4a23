#include "q-5/code/ring_field_errors.hpp"

#include <gsl/gsl_sf_bessel.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "q-5/code/field_map_2d.hpp"
#include "q-5/code/q5_settings.hpp"
#include "record_io/format.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

constexpr double zero_scale = 8.1f;  // k(n) = x(n) / 8.1
constexpr int max_newton_sweeps = 100;

// The _e form: an out-of-range argument must not reach GSL's abort handler.
double bessel_jn(int n, double x) {
  gsl_sf_result r;
  if (gsl_sf_bessel_Jn_e(n, x, &r) != 0) return 0.0;
  return r.val;
}

bool fourier_error(std::string_view file, int line, std::string_view what) {
  sim_utils::out_io(sim_utils::s_error, "read_fourier",
                    {std::string(what), "file: " + std::string(file) + ", line " + std::to_string(line)});
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

// The next blank-separated word of line from pos on; empty at the end.
std::string_view next_word(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r') ++pos;
  return line.substr(start, pos - start);
}

void setup_expansion(std::string_view file_z, std::string_view file_r) {
  cyl_exp_state_struct& st = cyl_exp_state;
  st.first_call = false;
  int nz = 0;
  int nr = 0;
  const bool ok_z = read_fourier(file_z, nz, st.a, st.b);
  sim_utils::out_io(sim_utils::s_blank, "generalize_cyl_exp", " read " + std::string(file_z));
  const bool ok_r = read_fourier(file_r, nr, st.c, st.d);
  sim_utils::out_io(sim_utils::s_blank, "generalize_cyl_exp", " read " + std::string(file_r));
  st.n_harm = (ok_z && ok_r) ? std::max(nz, nr) : -1;  // -1: no field
  if (st.n_harm < 0) return;
  compute_bessel_zeros(st.x, st.n_harm);
  sim_utils::out_io(sim_utils::s_blank, "generalize_cyl_exp", " Initialize generalize_cyl_exp");
  for (int n = 0; n <= st.n_harm; ++n) {
    const std::size_t i = static_cast<std::size_t>(n);
    st.k[i] = st.x[i] / zero_scale;
    const double kn = st.k[i];
    const double j = bessel_jn(n, kn * cyl_exp_r0);
    const double jp = n / cyl_exp_r0 / kn * j - bessel_jn(n + 1, kn * cyl_exp_r0);
    st.aa[i] = st.a[i] / j / kn;
    st.bb[i] = st.b[i] / j / kn;
    st.cc[i] = st.c[i] / jp / kn;
    st.dd[i] = st.d[i] / jp / kn;
    const std::string row = record_io::format_line("(I10, 1X, 4ES12.4)", {n, st.a[i], st.b[i], st.c[i], st.d[i]});
    sim_utils::out_io(sim_utils::s_blank, "generalize_cyl_exp", row);
    sim_utils::out_io(sim_utils::s_blank, "generalize_cyl_exp", row);  // once more for unit 6
  }
}

}  // namespace

bool read_fourier(std::string_view file_name, int& n_harm, harmonic_array& sin_c, harmonic_array& cos_c) {
  sin_c.fill(0.0);
  cos_c.fill(0.0);
  n_harm = 0;
  std::ifstream in{std::filesystem::path(std::string(file_name))};
  if (!in) return fourier_error(file_name, 0, "cannot open the Fourier file");
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    std::size_t pos = 0;
    const std::string_view name = next_word(line, pos);
    if (name.empty() || name[0] != 'p') continue;
    const std::string_view eq = next_word(line, pos);
    if (eq.empty() || eq[0] != '=') continue;
    const std::string_view num = next_word(line, pos);
    const std::size_t n_digits = name.size() == 2 ? 1 : name.size() == 3 ? 2 : 3;
    if (name.size() < 1 + n_digits) {
      sin_c.fill(0.0), cos_c.fill(0.0), n_harm = 0;
      return fourier_error(file_name, line_no, "bad parameter index");
    }
    int index = 0;
    for (std::size_t c = 1; c <= n_digits; ++c) {
      const char ch = name[c];
      if (ch < '0' || ch > '9') {
        sin_c.fill(0.0), cos_c.fill(0.0), n_harm = 0;
        return fourier_error(file_name, line_no, "bad parameter index");
      }
      index = index * 10 + (ch - '0');
    }
    if (index > 2 * n_harmonic_max) {
      sin_c.fill(0.0), cos_c.fill(0.0), n_harm = 0;
      return fourier_error(file_name, line_no, "parameter index over 400");
    }
    double v = 0;
    int got = 0;
    if (!list_read_reals(num, &v, 1, got) || got != 1) {
      sin_c.fill(0.0), cos_c.fill(0.0), n_harm = 0;
      return fourier_error(file_name, line_no, "bad parameter value");
    }
    int m = 0;
    if (index >= 2 && index % 2 == 0) {
      m = index / 2;
      sin_c[static_cast<std::size_t>(m)] = v;
    } else {
      m = (index + 1) / 2;
      cos_c[static_cast<std::size_t>(m)] = v;
    }
    n_harm = m;
  }
  return true;
}

void compute_bessel_zeros(harmonic_array& x, int n) {
  static constexpr std::array<double, 6> start = {2.405f, 3.832f, 5.136f, 6.3802f, 7.5883f, 8.7715f};
  constexpr double delta = 1.0e-5f;
  constexpr double tol = 0.001f;
  n = std::clamp(n, 0, n_harmonic_max);
  for (int i = 0; i <= n; ++i) {
    x[static_cast<std::size_t>(i)] =
        i < 6 ? start[static_cast<std::size_t>(i)]
              : static_cast<double>(static_cast<float>(i) - 0.5f) * std::numbers::pi / 2.0;
  }
  harmonic_array jv;
  jv.fill(100.0);
  for (int sweep = 0;; ++sweep) {
    bool converged = true;
    for (int i = 0; i <= n; ++i)
      if (std::abs(jv[static_cast<std::size_t>(i)]) > tol) converged = false;
    if (converged) return;
    if (sweep == max_newton_sweeps) {
      sim_utils::out_io(sim_utils::s_warn, "compute_bessel_zeros",
                        "Bessel zero search stopped after 100 sweeps without convergence");
      return;
    }
    for (int i = 0; i <= n; ++i) {
      const std::size_t u = static_cast<std::size_t>(i);
      jv[u] = bessel_jn(i, x[u]);
      const double dj = (bessel_jn(i, x[u] + delta) - jv[u]) / delta;
      x[u] = x[u] - 0.5 * jv[u] / dj;
    }
  }
}

void generalize_cyl_exp(std::string_view file_z, std::string_view file_r, double r, double phi, double y,
                        kesp::em_field_struct& field) {
  if (cyl_exp_state.first_call) setup_expansion(file_z, file_r);
  const cyl_exp_state_struct& st = cyl_exp_state;
  double br = 0.0;
  double by = 0.0;
  double bphi = 0.0;
  for (int n = 0; n <= st.n_harm; ++n) {
    const std::size_t i = static_cast<std::size_t>(n);
    const double k = st.k[i];
    const double sn = std::sin(n * phi);
    const double cn = std::cos(n * phi);
    const double p = st.aa[i] * sn + st.bb[i] * cn;
    const double q = st.cc[i] * sn + st.dd[i] * cn;
    const double pp = st.aa[i] * cn - st.bb[i] * sn;
    const double qp = st.cc[i] * cn - st.dd[i] * sn;
    const double kr = k * r;
    const double jn = bessel_jn(n, kr);
    const double jn1 = bessel_jn(n + 1, kr);
    const double sh = std::sinh(k * y);
    const double ch = std::cosh(k * y);
    br += k * (n / kr * jn - jn1) * (sh * p + ch * q);
    // +sinh: B is then the gradient of one harmonic potential (curl-free off the plane).
    by += k * jn * (ch * p + sh * q);
    bphi += n / r * jn * (sh * pp + ch * qp);
  }
  field.B = {br, by, bphi};
}

void field_errors(const kesp::ele_struct& ele, const kesp::lat_param_struct& param, double s,
                  const kesp::coord_struct& orbit, kesp::em_field_struct& field) {
  const double r = ele.value[kesp::rho] + orbit.vec[0];
  const double phi = 2.0 * std::numbers::pi * (ele.s_start + s) / param.total_length;
  kesp::em_field_struct f;
  generalize_cyl_exp(bz_fourier_default, br_fourier_default, r, phi, orbit.vec[2], f);
  field.E = {0.0, 0.0, 0.0};
  for (int c = 0; c < 3; ++c) field.B[static_cast<std::size_t>(c)] = cyl_exp_field_scale * f.B[static_cast<std::size_t>(c)];
}

bool init_and_write_generalized_cyl_exp(std::string_view file_z, std::string_view file_r) {
  const std::filesystem::path path = std::filesystem::path(directory) / "field_error.dat";
  std::ofstream out(path);
  if (!out) {
    sim_utils::out_io(sim_utils::s_error, "init_and_write_generalized_cyl_exp",
                      "cannot open the output file: " + path.string());
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return false;
  }
  auto pad = [](std::string_view s) {
    std::string t(s);
    t.resize(120, ' ');
    return t;
  };
  out << record_io::format_line("(A, A)", {" Fourier components of total field along magic orbit = ", pad(file_z)})
      << '\n';
  out << record_io::format_line("(A, A)", {" Fourier components of radial field along magic orbit = ", pad(file_r)})
      << '\n';
  out << record_io::format_line("(6A12)", {"r", "phi", "z", "Br", "Bz", "Bphi"}) << '\n';
  constexpr double dphi = 0.01f;
  kesp::em_field_struct f;
  for (double phi = 0.0; phi <= 2.0 * std::numbers::pi; phi += dphi) {
    generalize_cyl_exp(file_z, file_r, cyl_exp_r0, phi, 0.0, f);
    out << record_io::format_line("(6ES12.4)", {cyl_exp_r0, phi, 0.0, f.B[0], f.B[1], f.B[2]}) << '\n';
  }
  return static_cast<bool>(out);
}

}  // namespace q5
