// Writes the stored tables of the exact multipole field of bends:
//   gen_bend_field_tables [--check] <directory>   (--check before or after)
// makes <directory>/bend_exact_multipole_tables.hpp; with --check it also
// prints F_j, F_j' and F_j'' at both ends of each rational-form interval, for
// the tests.
//
// Everything is exact rational arithmetic until the one rounding of each
// entry to the nearest double: the power series of F_j from its differential
// equation, the closed-form coefficients from their recurrence (checked
// against the series), the Pade approximants by an exact linear solve and the
// inverse conversion matrices by exact substitution. The reference values at
// the interval ends come from the closed form in 1024-bit floating point.

#include <gmpxx.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/exact_to_double.hpp"
#include "tests/support/generator_args.hpp"

namespace {

using test_support::literal;
using test_support::nearest;

using q_t = mpq_class;
using q_vec = std::vector<q_t>;

constexpr int n_fun = 23;     // F_0 .. F_22
constexpr int n_mat = 22;     // conversion matrices are 22 x 22
constexpr int n_series = 48;  // terms kept of every power series
constexpr unsigned prec = 1024;

struct interval_row {
  const char* lo;
  const char* hi;
  int deg_p, deg_q, deg_r, deg_s;
};

// Rows j = 1..22; the bounds are single-precision values.
constexpr std::array<interval_row, n_fun> rows = {{
    {"0", "0", 0, 0, 0, 0},
    {"-0.01", "0.01", 3, 2, 0, 2},
    {"-0.0224", "0.0316", 4, 2, 2, 2},
    {"-0.0794", "0.1", 4, 3, 5, 3},
    {"-0.15", "0.178", 4, 4, 4, 4},
    {"-0.219", "0.251", 4, 5, 4, 5},
    {"-0.282", "0.316", 5, 5, 5, 5},
    {"-0.338", "0.373", 5, 6, 5, 6},
    {"-0.387", "0.422", 5, 6, 5, 6},
    {"-0.43", "0.464", 6, 6, 6, 6},
    {"-0.468", "0.501", 6, 6, 6, 6},
    {"-0.501", "0.534", 6, 6, 6, 6},
    {"-0.531", "0.562", 6, 7, 6, 7},
    {"-0.557", "0.588", 6, 7, 6, 7},
    {"-0.518", "0.611", 6, 7, 6, 7},
    {"-0.541", "0.631", 6, 7, 6, 7},
    {"-0.562", "0.649", 6, 7, 6, 7},
    {"-0.582", "0.666", 6, 8, 6, 8},
    {"-0.599", "0.681", 7, 8, 7, 8},
    {"-0.616", "0.695", 7, 8, 7, 8},
    {"-0.631", "0.708", 7, 8, 7, 8},
    {"-0.645", "0.72", 7, 8, 7, 8},
    {"-0.658", "0.731", 7, 8, 7, 8},
}};

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "gen_bend_field_tables: " << what << "\n";
  std::exit(1);
}

std::size_t z(int i) { return static_cast<std::size_t>(i); }

// Series of F_j from (1 + t) F'' + F' = k (1 + t) F_(j-2), F(0) = F'(0) = 0.
std::vector<q_vec> series() {
  std::vector<q_vec> s(n_fun, q_vec(n_series + 1));
  s[0][0] = 1;
  for (int n = 1; n <= n_series; ++n) s[1][z(n)] = q_t(n % 2 ? 1 : -1, n);
  for (int j = 0; j + 2 < n_fun; ++j) {
    const q_t k((j + 2) * (j + 1));
    const q_vec& g = s[z(j)];
    q_vec& f = s[z(j + 2)];
    for (int n = 0; n + 2 <= n_series; ++n) {
      const q_t rhs = k * (g[z(n)] + (n > 0 ? g[z(n - 1)] : q_t(0)));
      f[z(n + 2)] = (rhs - q_t((n + 1) * (n + 1)) * f[z(n + 1)]) / ((n + 2) * (n + 1));
    }
  }
  return s;
}

struct closed_form {
  q_vec a, b;  // coefficients of u^(2i) ln u and u^(2i)
};

std::vector<closed_form> closed_forms() {
  std::vector<closed_form> c(n_fun);
  c[0].b = {q_t(1)};
  c[1].a = {q_t(1)};
  for (int j = 0; j + 2 < n_fun; ++j) {
    const q_t k((j + 2) * (j + 1));
    const closed_form& o = c[z(j)];
    closed_form& n = c[z(j + 2)];
    const int na = static_cast<int>(o.a.size()) + 1;
    const int nb = static_cast<int>(std::max(o.a.size(), o.b.size())) + 1;
    n.a.assign(z(na), q_t(0));
    n.b.assign(z(nb), q_t(0));
    for (int i = 0; i + 1 < nb; ++i) {
      const q_t d(4 * (i + 1) * (i + 1));
      const q_t ai = i < static_cast<int>(o.a.size()) ? o.a[z(i)] : q_t(0);
      const q_t bi = i < static_cast<int>(o.b.size()) ? o.b[z(i)] : q_t(0);
      if (i + 1 < na) n.a[z(i + 1)] = k * ai / d;
      const q_t a1 = i + 1 < na ? n.a[z(i + 1)] : q_t(0);
      n.b[z(i + 1)] = (k * bi - 4 * (i + 1) * a1) / d;
    }
    q_t sb = 0, sa = 0;
    for (int i = 1; i < nb; ++i) sb += n.b[z(i)];
    for (int i = 1; i < nb; ++i) sa += (i < na ? n.a[z(i)] : q_t(0)) + 2 * i * n.b[z(i)];
    n.b[0] = -sb;
    n.a[0] = -sa;
  }
  return c;
}

mpz_class binom(int n, int k) {
  mpz_class r;
  mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
  return r;
}

// The closed form expanded in t must reproduce the series.
void check_closed_forms(const std::vector<closed_form>& c, const std::vector<q_vec>& s) {
  q_vec ln(n_series + 1);
  for (int n = 1; n <= n_series; ++n) ln[z(n)] = q_t(n % 2 ? 1 : -1, n);
  for (int j = 1; j < n_fun; ++j) {
    if (static_cast<int>(c[z(j)].a.size()) != (j - 1) / 2 + 1) fail("A length of F_" + std::to_string(j));
    if (j >= 2 && static_cast<int>(c[z(j)].b.size()) != j / 2 + 1) fail("B length of F_" + std::to_string(j));
    for (int n = 0; n <= n_series; ++n) {
      q_t v = 0;
      for (int i = 0; i < static_cast<int>(c[z(j)].a.size()); ++i)
        for (int m = 0; m <= std::min(n, 2 * i); ++m) v += c[z(j)].a[z(i)] * q_t(binom(2 * i, m)) * ln[z(n - m)];
      for (int i = 0; i < static_cast<int>(c[z(j)].b.size()); ++i)
        if (n <= 2 * i) v += c[z(j)].b[z(i)] * q_t(binom(2 * i, n));
      if (v != s[z(j)][z(n)]) fail("closed form of F_" + std::to_string(j) + " differs at t^" + std::to_string(n));
    }
  }
}

// Pade approximant p/q, q(0) = 1, of the series c.
void pade(const q_vec& c, int lp, int mq, q_vec& p, q_vec& q) {
  auto cc = [&](int i) { return i < 0 ? q_t(0) : c[z(i)]; };
  std::vector<q_vec> m(z(mq), q_vec(z(mq + 1)));
  for (int r = 0; r < mq; ++r) {
    const int k = lp + 1 + r;
    for (int i = 1; i <= mq; ++i) m[z(r)][z(i - 1)] = cc(k - i);
    m[z(r)][z(mq)] = -cc(k);
  }
  for (int col = 0; col < mq; ++col) {
    int piv = col;
    while (piv < mq && m[z(piv)][z(col)] == 0) ++piv;
    if (piv == mq) fail("singular Pade system");
    std::swap(m[z(piv)], m[z(col)]);
    for (int r = 0; r < mq; ++r) {
      if (r == col || m[z(r)][z(col)] == 0) continue;
      const q_t f = m[z(r)][z(col)] / m[z(col)][z(col)];
      for (int k = col; k <= mq; ++k) m[z(r)][z(k)] -= f * m[z(col)][z(k)];
    }
  }
  q.assign(z(mq + 1), q_t(0));
  q[0] = 1;
  for (int i = 1; i <= mq; ++i) q[z(i)] = m[z(i - 1)][z(mq)] / m[z(i - 1)][z(i - 1)];
  p.assign(z(lp + 1), q_t(0));
  for (int k = 0; k <= lp; ++k)
    for (int i = 0; i <= std::min(k, mq); ++i) p[z(k)] += q[z(i)] * cc(k - i);
}

// Inverse of a unit lower-triangular matrix.
std::vector<q_vec> invert_unit_lower(const std::vector<q_vec>& a) {
  const int n = static_cast<int>(a.size());
  std::vector<q_vec> x(z(n), q_vec(z(n)));
  for (int j = 0; j < n; ++j) {
    x[z(j)][z(j)] = 1;
    for (int i = j + 1; i < n; ++i) {
      q_t v = 0;
      for (int k = j; k < i; ++k) v -= a[z(i)][z(k)] * x[z(k)][z(j)];
      x[z(i)][z(j)] = v;
    }
  }
  return x;
}

double nearest(const mpf_class& v) { return nearest(q_t(v)); }

double bound(const char* text) { return static_cast<double>(std::strtof(text, nullptr)); }

// ln x = 2 atanh((x - 1)/(x + 1)), x > 0.
mpf_class ln(const mpf_class& x) {
  const mpf_class w = (x - 1) / (x + 1);
  const mpf_class w2 = w * w;
  mpf_class term = w, sum = 0, eps(1, prec);
  mpf_div_2exp(eps.get_mpf_t(), eps.get_mpf_t(), prec);
  for (int k = 0; abs(term) > eps * abs(sum) || k == 0; ++k) {
    sum += term / (2 * k + 1);
    term *= w2;
  }
  return 2 * sum;
}

// F, F', F'' of the closed form at t.
std::array<mpf_class, 3> exact_values(const closed_form& c, double t) {
  const mpf_class u = mpf_class(1, prec) + mpf_class(t, prec);
  const mpf_class lu = ln(u);
  mpf_class f(0, prec), f1(0, prec), f2(0, prec);
  for (int i = 0; i < static_cast<int>(c.a.size()); ++i) {
    mpf_class p(1, prec);  // u^(2i-2)
    if (i == 0) {
      p = 1 / (u * u);
    } else {
      for (int k = 0; k < 2 * i - 2; ++k) p *= u;
    }
    const mpf_class a(c.a[z(i)], prec);
    f += a * p * u * u * lu;
    f1 += a * p * u * (1 + 2 * i * lu);
    f2 += a * p * (2 * i * (2 * i - 1) * lu + 4 * i - 1);
  }
  for (int i = 0; i < static_cast<int>(c.b.size()); ++i) {
    mpf_class p(1, prec);
    for (int k = 0; k < 2 * i; ++k) p *= u;
    const mpf_class b(c.b[z(i)], prec);
    f += b * p;
    if (i > 0) {
      f1 += 2 * i * b * p / u;
      f2 += 2 * i * (2 * i - 1) * b * p / (u * u);
    }
  }
  return {f, f1, f2};
}

struct rational_rows {
  q_vec p, q, r, s;
};

q_t poly(const q_vec& c, const q_t& t) {
  q_t v = 0;
  for (std::size_t i = c.size(); i-- > 0;) v = v * t + c[i];
  return v;
}

q_vec derivative(const q_vec& c) {
  q_vec d(c.size() > 1 ? c.size() - 1 : 1);
  for (std::size_t i = 1; i < c.size(); ++i) d[i - 1] = q_t(static_cast<long>(i)) * c[i];
  return d;
}

// F, F', F'' of the exact rational forms at t.
std::array<q_t, 3> rational_values(const rational_rows& r, int j, double td) {
  const q_t t(td);
  q_t tj1 = 1, tm = 1;
  for (int i = 1; i < j; ++i) tj1 *= t;
  for (int i = 0; i < std::max(j - 2, 0); ++i) tm *= t;
  const q_t p = poly(r.p, t), q = poly(r.q, t);
  const q_t num = tj1 * t * p;
  const q_t dnum = j * tj1 * p + tj1 * t * poly(derivative(r.p), t);
  return {num / q, (dnum * q - num * poly(derivative(r.q), t)) / (q * q), tm * poly(r.r, t) / poly(r.s, t)};
}

std::string list(const q_vec& v, std::size_t width) {
  std::string out = "{";
  for (std::size_t i = 0; i < width; ++i) {
    if (i) out += ", ";
    out += i < v.size() ? literal(nearest(v[i])) : "0.0";
  }
  return out + "}";
}

void check_row(const char* what, const q_vec& got, const std::vector<q_t>& want) {
  if (got != want) fail(std::string("telling row ") + what + " differs");
}

void write_matrix(std::ostream& os, const char* name, const std::vector<q_vec>& m) {
  os << "inline constexpr std::array<std::array<double, " << n_mat << ">, " << n_mat << "> " << name << " = {{\n";
  for (int i = 0; i < n_mat; ++i) os << "    " << list(m[z(i)], n_mat) << ",\n";
  os << "}};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = test_support::parse_generator_args(argc, argv, "gen_bend_field_tables");
  if (!args) return 2;
  const bool print_check = args->check;
  const std::filesystem::path& dir = args->dir;
  mpf_set_default_prec(prec);

  const std::vector<q_vec> s = series();
  const std::vector<closed_form> cf = closed_forms();
  check_closed_forms(cf, s);

  // Rational forms of F_j / t^j and F_j'' / t^m.
  std::vector<rational_rows> rat(n_fun);
  for (int j = 1; j < n_fun; ++j) {
    const interval_row& row = rows[z(j)];
    const int m = std::max(j - 2, 0);
    q_vec c1(n_series + 1 - z(j)), c2(n_series - 1 - z(m));
    for (std::size_t n = 0; n < c1.size(); ++n) c1[n] = s[z(j)][n + z(j)];
    for (std::size_t n = 0; n < c2.size(); ++n) {
      const std::size_t k = n + z(m) + 2;
      c2[n] = q_t(static_cast<long>(k * (k - 1))) * s[z(j)][k];
    }
    if (row.deg_p + row.deg_q >= static_cast<int>(c1.size()) || row.deg_r + row.deg_s >= static_cast<int>(c2.size()))
      fail("series too short");
    pade(c1, row.deg_p, row.deg_q, rat[z(j)].p, rat[z(j)].q);
    pade(c2, row.deg_r, row.deg_s, rat[z(j)].r, rat[z(j)].s);
  }
  check_row("P1", rat[1].p, {1, q_t(5, 6), q_t(1, 15), q_t(-1, 180)});
  check_row("Q1", rat[1].q, {1, q_t(4, 3), q_t(2, 5)});
  check_row("R1", rat[1].r, {-1});
  check_row("S1", rat[1].s, {1, 2, 1});
  check_row("P2", rat[2].p, {1, q_t(7, 6), q_t(2, 7), q_t(-1, 280), q_t(1, 1680)});
  check_row("Q2", rat[2].q, {1, q_t(3, 2), q_t(15, 28)});
  check_row("R2", rat[2].r, {2, 2, 1});
  check_row("S2", rat[2].s, {1, 2, 1});

  // Conversion matrices: (i, j) from 0, lower triangular with unit diagonal.
  std::vector<q_vec> v_imag(n_mat, q_vec(n_mat)), v_real(n_mat, q_vec(n_mat));
  for (int i = 0; i < n_mat; ++i)
    for (int j = 0; j <= i; ++j) {
      v_imag[z(i)][z(j)] = s[z(j)][z(i)];
      v_real[z(i)][z(j)] = q_t(i + 1) * s[z(j + 1)][z(i + 1)] / (j + 1);
    }
  for (int i = 0; i < n_mat; ++i)
    if (v_imag[z(i)][z(i)] != 1 || v_real[z(i)][z(i)] != 1) fail("diagonal not 1");
  const std::vector<q_vec> h_imag = invert_unit_lower(v_imag);
  const std::vector<q_vec> h_real = invert_unit_lower(v_real);
  if (h_imag[2][1] != q_t(1, 2) || h_imag[3][1] != q_t(-1, 6) || h_real[1][0] != 1 || h_real[2][0] != q_t(-1, 2))
    fail("telling inverse entries differ");

  // Reference values at the interval ends; the denominators must keep their
  // sign across each interval.
  std::string check = "// {j, t, {F, F', F''}, {the same of the rational forms}}\n";
  for (int j = 1; j < n_fun; ++j) {
    for (const char* b : {rows[z(j)].lo, rows[z(j)].hi}) {
      const double t = bound(b);
      const auto v = exact_values(cf[z(j)], t);
      const auto r = rational_values(rat[z(j)], j, t);
      check += "    {" + std::to_string(j) + ", " + literal(t) + ",\n     {" + literal(nearest(v[0])) + ", " +
               literal(nearest(v[1])) + ", " + literal(nearest(v[2])) + "},\n     {" + literal(nearest(r[0])) +
               ", " + literal(nearest(r[1])) + ", " + literal(nearest(r[2])) + "}},\n";
    }
    const double lo = bound(rows[z(j)].lo), hi = bound(rows[z(j)].hi);
    for (int k = 0; k <= 1000; ++k) {
      const q_t t = q_t(lo) + (q_t(hi) - q_t(lo)) * q_t(k) / 1000;
      for (const q_vec* d : {&rat[z(j)].q, &rat[z(j)].s}) {
        q_t v = 0;
        for (std::size_t i = d->size(); i-- > 0;) v = v * t + (*d)[i];
        if (v <= 0) fail("denominator of F_" + std::to_string(j) + " not positive in its interval");
      }
    }
  }

  const std::filesystem::path out = dir / "bend_exact_multipole_tables.hpp";
  std::ofstream os(out);
  os << "#pragma once\n"
     << "// Generated by tests/kesp/tools/gen_bend_field_tables.cpp; do not edit.\n"
     << "// The functions F_j(t), t = g x, j = 0..22, of the exact multipole field of a\n"
     << "// bend, and the matrices between its horizontally and vertically pure forms:\n"
     << "// exact rational values rounded to the nearest double. Interval bounds are\n"
     << "// single-precision values.\n\n"
     << "#include <array>\n\n"
     << "#include \"kesp/modules/multipole_mod.hpp\"\n\n"
     << "namespace kesp {\n\n"
     << "// F_j = sum a_i u^(2i) ln u + sum b_i u^(2i), u = 1 + t; in [lo, hi]\n"
     << "// F_j = t^j p(t)/q(t) and F_j'' = t^m r(t)/s(t), m = max(j - 2, 0). A record\n"
     << "// with j = 0 is the constant 1.\n"
     << "struct bend_exact_f_coef_struct {\n"
     << "  int j;\n  double lo, hi;\n"
     << "  int n_b;\n  std::array<double, 12> b;\n"
     << "  int n_a;\n  std::array<double, 11> a;\n"
     << "  int deg_p;\n  std::array<double, 8> p;\n"
     << "  int deg_q;\n  std::array<double, 9> q;\n"
     << "  int deg_r;\n  std::array<double, 8> r;\n"
     << "  int deg_s;\n  std::array<double, 9> s;\n"
     << "};\n\n"
     << "inline constexpr std::array<bend_exact_f_coef_struct, " << n_fun << "> F_COEF = {{\n";
  for (int j = 0; j < n_fun; ++j) {
    const interval_row& row = rows[z(j)];
    if (j == 0) {
      os << "    {0, 0.0, 0.0, -1, {}, -1, {}, 0, {}, 0, {}, 0, {}, 0, {}},\n";
      continue;
    }
    const closed_form& c = cf[z(j)];
    const int n_b = j == 1 ? -1 : static_cast<int>(c.b.size()) - 1;
    os << "    {" << j << ", " << row.lo << "f, " << row.hi << "f,\n"
       << "     " << n_b << ", " << list(c.b, 12) << ",\n"
       << "     " << static_cast<int>(c.a.size()) - 1 << ", " << list(c.a, 11) << ",\n"
       << "     " << row.deg_p << ", " << list(rat[z(j)].p, 8) << ",\n"
       << "     " << row.deg_q << ", " << list(rat[z(j)].q, 9) << ",\n"
       << "     " << row.deg_r << ", " << list(rat[z(j)].r, 8) << ",\n"
       << "     " << row.deg_s << ", " << list(rat[z(j)].s, 9) << "},\n";
  }
  os << "}};\n\n"
     << "// (i, j): V_TO_H_IMAG the coefficient of t^i in F_j; V_TO_H_REAL that in\n"
     << "// F_(j+1)'/(j + 1); H_TO_V_* their inverses.\n";
  write_matrix(os, "V_TO_H_IMAG", v_imag);
  write_matrix(os, "V_TO_H_REAL", v_real);
  write_matrix(os, "H_TO_V_IMAG", h_imag);
  write_matrix(os, "H_TO_V_REAL", h_real);
  os << "// Converts a/b in place between the horizontally pure (out_type 2) and the\n"
     << "// vertically pure (3) forms of a bend of curvature g.\n"
     << "void convert_bend_exact_multipole(double g, int out_type, multipole_array_t& a, multipole_array_t& b);\n\n"
     << "// F_j(t), F_j'(t), F_j''(t) by the form chosen from the interval, or by the\n"
     << "// rational or the closed form.\n"
     << "inline constexpr int f_form_auto = 0;\n"
     << "inline constexpr int f_form_rational = 1;\n"
     << "inline constexpr int f_form_closed = 2;\n"
     << "void bend_exact_f_function(int j, double t, double& f, double& df, double& d2f, int form = f_form_auto);\n\n"
     << "}  // namespace kesp\n";
  if (!os) fail("cannot write " + out.string());
  if (print_check) std::cout << check;
  return 0;
}
