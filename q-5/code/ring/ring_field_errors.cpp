#include "q-5/code/ring/ring_field_errors.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_bessel.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "q-5/code/record/result_files.hpp"
#include "q-5/code/ring/field_map_2d.hpp"
#include "q-5/code/record/input_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

constexpr double zero_scale = 8.1f;  // k(n) = x(n) / 8.1
constexpr int max_newton_sweeps = 100;

// A high order at a small argument underflows, which GSL reports through its
// error handler, by default an abort: the handler is off for the call and
// such a value counts as 0.
double bessel_jn(int n, double x) {
  gsl_error_handler_t* const handler = gsl_set_error_handler_off();
  gsl_sf_result r;
  const int status = gsl_sf_bessel_Jn_e(n, x, &r);
  gsl_set_error_handler(handler);
  return status == 0 ? r.val : 0.0;
}

// Taylor grid: radii r_g = band_lo + g * band_step, g = 0 .. band_points - 1.
// The step keeps |k (r - r_g)| small enough for a short series; the band
// covers the storage region and the chamber around it, and a radius outside
// it goes to the Bessel functions directly.
constexpr double band_step = 1.0e-3;  // m
constexpr double band_lo = cyl_exp_r0 - 0.2;
constexpr int band_points = 401;
constexpr double taylor_tol = 1.0e-17;  // relative truncation of the series and of its derivative
constexpr int max_taylor_terms = 24;

double band_radius(int g) { return band_lo + g * band_step; }

// Terms a_0 .. a_m of J_n(z0 + h) = sum a_j h^j from a_0 = J_n(z0) and
// a_1 = J_n'(z0), by Bessel's equation z^2 y'' + z y' + (z^2 - n^2) y = 0
// written about z0. Over |h| below a few hundredths of z0 the series is as
// accurate as its first two terms.
void bessel_taylor(int n, double z0, double j0, double dj0, double* a, int m) {
  const double z2 = z0 * z0;
  const double zn = z2 - static_cast<double>(n) * n;
  a[0] = j0;
  a[1] = dj0;
  for (int j = 0; j + 2 <= m; ++j) {
    const double dj = j;
    const double am1 = j >= 1 ? a[j - 1] : 0.0;
    const double am2 = j >= 2 ? a[j - 2] : 0.0;
    a[j + 2] = -(z0 * (dj + 1) * (2 * dj + 1) * a[j + 1] + (zn + dj * dj) * a[j] + 2 * z0 * am1 + am2) /
               (z2 * (dj + 1) * (dj + 2));
  }
}

// Sizes the Taylor grid: the series length from the largest step in units of
// the scale on which J_n changes (1/k in the oscillating range, r/n below its
// turning point).
void setup_taylor_grid(cyl_exp_state_struct& st) {
  st.taylor_terms = 0;
  st.taylor.clear();
  st.taylor_ready.clear();
  double scale = 0.0;
  for (int n = 0; n <= st.n_harm; ++n) {
    const double k = st.k[static_cast<std::size_t>(n)];
    if (!(k > 0.0) || !std::isfinite(k)) return;  // a failed zero search: direct evaluation
    scale = std::max({scale, k, n / band_lo});
  }
  const double eps = 0.5 * band_step * scale;
  // Degree m with eps^m / m! below the tolerance: the derivative series,
  // one degree shorter, then meets it too.
  int m = 1;
  for (double t = eps; t > taylor_tol && m < max_taylor_terms - 1; t *= eps / (m + 1)) ++m;
  st.taylor_terms = m + 1;
  const std::size_t n_h = static_cast<std::size_t>(std::clamp(st.n_harm, 0, n_harmonic_max)) + 1;
  st.taylor.assign(static_cast<std::size_t>(band_points) * n_h * static_cast<std::size_t>(st.taylor_terms), 0.0);
  st.taylor_ready.assign(static_cast<std::size_t>(band_points), 0);
}

// The series of every harmonic about grid point g.
const double* taylor_row(cyl_exp_state_struct& st, int g) {
  const std::size_t per_point = static_cast<std::size_t>(st.n_harm + 1) * static_cast<std::size_t>(st.taylor_terms);
  double* row = st.taylor.data() + static_cast<std::size_t>(g) * per_point;
  if (st.taylor_ready[static_cast<std::size_t>(g)]) return row;
  const double rg = band_radius(g);
  for (int n = 0; n <= st.n_harm; ++n) {
    const double k = st.k[static_cast<std::size_t>(n)];
    const double z0 = k * rg;
    const double j = bessel_jn(n, z0);
    const double dj = n / z0 * j - bessel_jn(n + 1, z0);
    bessel_taylor(n, z0, j, dj, row + static_cast<std::size_t>(n) * static_cast<std::size_t>(st.taylor_terms),
                  st.taylor_terms - 1);
  }
  st.taylor_ready[static_cast<std::size_t>(g)] = 1;
  return row;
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
  setup_taylor_grid(st);
}

}  // namespace

namespace {

// The coefficients of the open Fourier file `in`, touching nothing else: the
// reader and the check at start-up parse through here.
file_fault parse_fourier(input_file& in, int& n_harm, harmonic_array& sin_c, harmonic_array& cos_c) {
  std::string line;
  long line_no = 0;
  int n_read = 0;
  for (int ios; (ios = in.next(line)) >= 0;) {
    ++line_no;
    if (ios > 0) return {line_no, in.why()};
    std::size_t pos = 0;
    const std::string_view name = next_word(line, pos);
    if (name.empty() || name[0] != 'p') continue;
    const std::string_view eq = next_word(line, pos);
    if (eq.empty() || eq[0] != '=') continue;
    const std::string_view num = next_word(line, pos);
    const std::string at = std::string(name) + ": ";
    const std::size_t n_digits = name.size() == 2 ? 1 : name.size() == 3 ? 2 : 3;
    if (name.size() < 1 + n_digits) return {line_no, at + "bad parameter index"};
    int index = 0;
    for (std::size_t c = 1; c <= n_digits; ++c) {
      const char ch = name[c];
      if (ch < '0' || ch > '9') return {line_no, at + "bad parameter index"};
      index = index * 10 + (ch - '0');
    }
    if (index > 2 * n_harmonic_max) return {line_no, at + "parameter index over 400"};
    double v = 0;
    int got = 0;
    if (!list_read_reals(num, &v, 1, got) || got != 1) return {line_no, at + "bad parameter value"};
    int m = 0;
    if (index >= 2 && index % 2 == 0) {
      m = index / 2;
      sin_c[static_cast<std::size_t>(m)] = v;
    } else {
      m = (index + 1) / 2;
      cos_c[static_cast<std::size_t>(m)] = v;
    }
    n_harm = m;
    ++n_read;
  }
  // Field errors were asked for: a file that gives none is the wrong file.
  if (n_read == 0)
    return {0, "no coefficients: not one line \"p<i> = <value>\" in the Fourier file (" + std::to_string(line_no) +
                   " lines)"};
  return {};
}

}  // namespace

bool read_fourier(std::string_view file_name, int& n_harm, harmonic_array& sin_c, harmonic_array& cos_c) {
  sin_c.fill(0.0);
  cos_c.fill(0.0);
  n_harm = 0;
  input_file in{std::string(file_name)};
  if (!in.is_open()) return refuse_file("read_fourier", file_name, {0, "cannot open the Fourier file: " + in.why()});
  if (const file_fault fault = parse_fourier(in, n_harm, sin_c, cos_c); !fault.empty()) {
    sin_c.fill(0.0), cos_c.fill(0.0), n_harm = 0;
    return refuse_file("read_fourier", file_name, fault);
  }
  return true;
}

std::string fourier_file_fault(const std::string& name) {
  input_file in{name};
  if (!in.is_open()) return in.why();
  int n = 0;
  harmonic_array sin_c{}, cos_c{};
  return parse_fourier(in, n, sin_c, cos_c).in_file();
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
  cyl_exp_state_struct& st = cyl_exp_state;
  const double* taylor = nullptr;
  double rg = 0.0;
  if (st.taylor_terms > 0) {
    const double u = (r - band_lo) / band_step;
    if (u > -0.5 && u < band_points - 0.5) {
      const int g = static_cast<int>(std::lround(u));
      rg = band_radius(g);
      taylor = taylor_row(st, g);
    }
  }
  // sinh and cosh of k y first, so that the sum below runs without calls.
  harmonic_array sh, ch;
  for (int n = 0; n <= st.n_harm; ++n) {
    const std::size_t i = static_cast<std::size_t>(n);
    const double ky = st.k[i] * y;
    const double t = std::abs(ky);
    if (t > 20.0) {
      sh[i] = ch[i] = 0.5 * std::exp(t);
    } else {  // from one expm1, to a few ulp
      const double e = std::expm1(t);
      const double ep = e + 1.0;
      const double inv = 1.0 / ep;
      sh[i] = 0.5 * (e + e * inv);
      ch[i] = 0.5 * (ep + inv);
    }
    if (ky < 0.0) sh[i] = -sh[i];
  }
  const int m = st.taylor_terms - 1;
  // sin and cos of n phi by rotation: the error grows by an ulp or so per harmonic.
  const double s1 = std::sin(phi);
  const double c1 = std::cos(phi);
  double sn = 0.0;
  double cn = 1.0;
  double br = 0.0;
  double by = 0.0;
  double bphi = 0.0;
  for (int n = 0; n <= st.n_harm; ++n) {
    const std::size_t i = static_cast<std::size_t>(n);
    const double k = st.k[i];
    const double p = st.aa[i] * sn + st.bb[i] * cn;
    const double q = st.cc[i] * sn + st.dd[i] * cn;
    const double pp = st.aa[i] * cn - st.bb[i] * sn;
    const double qp = st.cc[i] * cn - st.dd[i] * sn;
    const double s_next = sn * c1 + cn * s1;
    cn = cn * c1 - sn * s1;
    sn = s_next;
    double jn = 0.0;
    double djn = 0.0;  // J_n'(k r)
    if (taylor) {
      const double* a = taylor + i * static_cast<std::size_t>(st.taylor_terms);
      const double h = k * (r - rg);
      double dj = m;
      jn = a[m];
      djn = dj * a[m];
      for (int j = m - 1; j >= 1; --j) {
        dj -= 1.0;
        jn = jn * h + a[j];
        djn = djn * h + dj * a[j];
      }
      jn = jn * h + a[0];
    } else {
      const double kr = k * r;
      jn = bessel_jn(n, kr);
      djn = n / kr * jn - bessel_jn(n + 1, kr);
    }
    br += k * djn * (sh[i] * p + ch[i] * q);
    // +sinh: B is then the gradient of one harmonic potential (curl-free off the plane).
    by += k * jn * (ch[i] * p + sh[i] * q);
    bphi += n / r * jn * (sh[i] * pp + ch[i] * qp);
  }
  field.B = {br, by, bphi};
}

void field_errors(const kesp::ele_struct& ele, const kesp::lat_param_struct& param, double s,
                  const kesp::coord_struct& orbit, kesp::em_field_struct& field) {
  const double r = ele.value[kesp::rho] + orbit.vec[0];
  const double phi = 2.0 * std::numbers::pi * (ele.s_start + s) / param.total_length;
  generalize_cyl_exp(bz_fourier_default, br_fourier_default, r, phi, orbit.vec[2], field);
  field.E = {0.0, 0.0, 0.0};
  for (double& b : field.B) b *= cyl_exp_field_scale;
}

bool init_and_write_generalized_cyl_exp(std::string_view file_z, std::string_view file_r) {
  // Through a unit, so that every write and the close are checked.
  const int lun = open_result_file("init_and_write_generalized_cyl_exp", "field_error.dat");
  if (lun == 0) return false;
  auto pad = [](std::string_view s) {
    std::string t(s);
    t.resize(120, ' ');
    return t;
  };
  record_io::write_record(
      lun, record_io::format_line("(A, A)", {" Fourier components of total field along magic orbit = ", pad(file_z)}));
  record_io::write_record(
      lun, record_io::format_line("(A, A)", {" Fourier components of radial field along magic orbit = ", pad(file_r)}));
  record_io::write_record(lun, record_io::format_line("(6A12)", {"r", "phi", "z", "Br", "Bz", "Bphi"}));
  constexpr double dphi = 0.01f;
  kesp::em_field_struct f;
  const record_io::compiled_format line("(6ES12.4)");
  static constexpr std::string_view names[] = {"r", "phi", "z", "Br", "Bz", "Bphi"};
  for (double phi = 0.0; phi <= 2.0 * std::numbers::pi; phi += dphi) {
    generalize_cyl_exp(file_z, file_r, cyl_exp_r0, phi, 0.0, f);
    record_io::write_formatted(lun, line, {cyl_exp_r0, phi, 0.0, f.B[0], f.B[1], f.B[2]}, names);
  }
  return record_io::close_unit(lun) == 0;
}

}  // namespace q5
