// Spin-vector algebra, text forms of probes, the radiation test, angle
// averages over a normal form, and the counting and ranking of monomials.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsa_text.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::tree_element_module {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace pt = vok::polymorphic_taylor;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void line_to(int unit, std::initializer_list<record_io::item> items) {
  record_io::write_record(unit, record_io::list_directed_line(items));
}

}  // namespace

// --- spin vectors -------------------------------------------------------------------------

double dot_spinor(const spinor& s1, const spinor& s2) {
  return s1.v[1] * s2.v[1] + s1.v[2] * s2.v[2] + s1.v[3] * s2.v[3];
}

double dot_real(std::span<const double> x, std::span<const double> y) {
  double r = 0;
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) r += x[i] * y[i];
  return r;
}

std::array<double, 3> cross_real(const std::array<double, 3>& x, const std::array<double, 3>& y) {
  return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}

spinor cross_spinor(const spinor& s1, const spinor& s2) {
  const std::array<double, 3> c = cross_real({s1.v[1], s1.v[2], s1.v[3]}, {s2.v[1], s2.v[2], s2.v[3]});
  spinor r;
  for (int i = 1; i <= 3; ++i) r.v[ux(i)] = c[ux(i - 1)];
  return r;
}

spinor realdp_spinor(double r, const spinor& s) {
  spinor t;
  for (int i = 1; i <= 3; ++i) t.v[ux(i)] = r * s.v[ux(i)];
  return t;
}

spinor sub_spinor(const spinor& s1, const spinor& s2) {
  spinor t;
  for (int i = 1; i <= 3; ++i) t.v[ux(i)] = s1.v[ux(i)] - s2.v[ux(i)];
  return t;
}

void make_spinor_basis(spinor& a, spinor& b, spinor& c) {
  a = realdp_spinor(1.0 / std::sqrt(dot_spinor(a, a)), a);
  b = sub_spinor(b, realdp_spinor(dot_spinor(b, a), a));
  b = realdp_spinor(1.0 / std::sqrt(dot_spinor(b, b)), b);
  c = cross_spinor(a, b);
}

real_8 dot_spinor_8(const spinor_8& s1, const spinor_8& s2) {
  real_8 r;
  if (!pc::stable_da) return r;
  const int l0 = df::master;
  pt::assp(r);
  real_8 sum;
  pt::a_opt(sum);
  for (int i = 1; i <= 3; ++i) pt::equal(sum, pt::add(sum, pt::mul(s1.v[ux(i)], s2.v[ux(i)])));
  pt::equal(r, sum);
  pt::k_opt(sum);
  df::master = l0;
  return r;
}

spinor_8 cross_spinor8(const spinor_8& s1, const spinor_8& s2) {
  spinor_8 r;
  if (!pc::stable_da) return r;
  const int l0 = df::master;
  for (int i = 1; i <= 3; ++i) pt::assp(r.v[ux(i)]);
  const auto& a = s1.v;
  const auto& b = s2.v;
  pt::equal(r.v[1], pt::subs(pt::mul(a[2], b[3]), pt::mul(a[3], b[2])));
  pt::equal(r.v[2], pt::add(pt::unarysub(pt::mul(a[1], b[3])), pt::mul(a[3], b[1])));
  pt::equal(r.v[3], pt::subs(pt::mul(a[1], b[2]), pt::mul(a[2], b[1])));
  df::master = l0;
  return r;
}

void norm_spinor_8(const spinor_8& s, double& norm) {
  norm = 0;
  for (int i = 1; i <= 3; ++i) norm += pt::full_abst(s.v[ux(i)]);
}

void clean_spinor_8(const spinor_8& s, spinor_8& t, double eps) {
  for (int i = 1; i <= 3; ++i) pt::clean_real_8(s.v[ux(i)], t.v[ux(i)], eps);
}

// --- text forms ------------------------------------------------------------------------------

void print_probe(const probe& p, std::optional<int> unit) {
  const int u = unit.value_or(6);
  line_to(u, {" ORBIT "});
  for (int i = 1; i <= 6; ++i) {
    line_to(u, {" Variable ", i});
    record_io::write_record(u, record_io::format_line("(1x,g20.13)", {p.orbit[ux(i - 1)]}));
  }
  if (p.spin_as_quaternion) {
    line_to(u, {" quaternion "});
    tpsa::printq(p.quat, u);
    return;
  }
  const char* head[] = {" SPIN X ", " SPIN Y ", " SPIN Z "};
  for (int k = 1; k <= 3; ++k) {
    line_to(u, {head[k - 1]});
    const auto& v = p.spin[ux(k)].v;
    record_io::write_record(u, record_io::format_line("(3(1x,g20.13))", {v[1], v[2], v[3]}));
  }
}

void print_spinor_8(const spinor_8& s, std::optional<int> unit) {
  const int u = unit.value_or(6);
  for (int i = 1; i <= 3; ++i) {
    line_to(u, {" Spin Variable ", i});
    pt::printpoly(s.v[ux(i)], u);
  }
}

void print_rf_phasor_8(const rf_phasor_8& c, std::optional<int> unit) {
  const int u = unit.value_or(6);
  line_to(u, {" AC INFORMATION : omega, pseudo-time, hands of the clock"});
  pt::printpoly(c.omega, u);
  pt::printdouble(c.pseudo_time, u);
  pt::printpoly(c.hands[1], u);
  pt::printpoly(c.hands[2], u);
}

void check_rad(const std::array<std::array<double, 6>, 6>& e, bool& rad) {
  double sum = 0;
  for (const auto& row : e)
    for (double v : row) sum += std::abs(v);
  rad = !(sum == 0.0);
  if (!rad && pc::global_verbose) line_to(6, {" Radiation Envelope  is 0.0_dp : not printed "});
}

void print_probe8(const probe_8& p, std::optional<int> unit) {
  const int u = unit.value_or(6);
  line_to(u, {" ORBIT "});
  for (int i = 1; i <= 6; ++i) {
    line_to(u, {" Variable ", i});
    pt::printpoly(p.orbit[ux(i - 1)], u);
  }
  if (p.spin_as_quaternion) {
    line_to(u, {" quaternion "});
    pt::printpolyq(p.quat, u);
  } else {
    const char* head[] = {" SPIN X ", " SPIN Y ", " SPIN Z "};
    for (int k = 1; k <= 3; ++k) {
      line_to(u, {head[k - 1]});
      print_spinor_8(p.spin[ux(k)], u);
    }
  }
  bool rad = false;
  check_rad(p.envelope, rad);
  if (!rad) {
    line_to(u, {"NO STOCHASTIC KICK  "});
  } else {
    line_to(u, {" STOCHASTIC KICK  "});
    for (int i = 1; i <= 6; ++i)
      for (int j = 1; j <= 6; ++j) line_to(u, {i, j, p.envelope[ux(i - 1)][ux(j - 1)]});
  }
  if (!df::doing_ac_modulation_in_vok) {
    line_to(u, {"NO MODULATION  "});
    return;
  }
  line_to(u, {p.clock_count, " clocks "});
  for (int k = 1; k <= std::clamp(p.clock_count, 0, 3); ++k) print_rf_phasor_8(p.clock[ux(k)], u);
}

namespace {

// One record skipped; end of input reported with file and line.
bool skip(int unit, std::string_view who) {
  std::string text;
  if (record_io::read_record(unit, text) == 0) return true;
  line_to(6, {"ERROR IN", who, ": file", std::string_view(record_io::unit_path(unit)), ", line",
              static_cast<int>(record_io::record_number(unit) + 1), ": end of file"});
  return false;
}

// A series into x through the work value w.
bool read_series(real_8& x, tpsa::taylor& w, int unit, std::string_view who) {
  if (!tpsa::rea(w, unit, who)) return false;
  pt::equal(x, pt::polymorpht(w));
  return true;
}

bool read_spinor(spinor_8& s, tpsa::taylor& w, int unit, std::string_view who) {
  for (int i = 1; i <= 3; ++i)
    if (!skip(unit, who) || !read_series(s.v[ux(i)], w, unit, who)) return false;
  return true;
}

}  // namespace

bool read_spinor_8(spinor_8& s, std::optional<int> unit) {
  tpsa::taylor w;
  tpsa::allocda(w);
  const bool ok = read_spinor(s, w, unit.value_or(5), "read_spinor_8");
  tpsa::killda(w);
  return ok;
}

bool read_probe8(probe_8& p, std::optional<int> unit) {
  const int u = unit.value_or(5);
  tpsa::taylor w;
  tpsa::allocda(w);
  bool ok = skip(u, "read_probe8");
  for (int i = 1; ok && i <= 6; ++i) ok = skip(u, "read_probe8") && read_series(p.orbit[ux(i - 1)], w, u, "read_probe8");
  for (int k = 1; ok && k <= 3; ++k) ok = skip(u, "read_probe8") && read_spinor(p.spin[ux(k)], w, u, "read_probe8");
  tpsa::killda(w);
  return ok;
}

// --- angle average ---------------------------------------------------------------------------

void r_average(const tpsa::taylor& f, const tpsalie::damap& u, tpsa::taylor& f_avg, tpsa::taylor* f_back,
               std::optional<bool> use_j) {
  if (!pc::stable_da) return;
  const int nv = tpsalie_analysis::nv;
  const int p = tpsalie_analysis::nd2 / 2 - (tpsalie_analysis::ndpt != 0 ? 1 : 0);
  std::array<int, 100> j{};
  std::span<int> js(j.data(), ux(std::clamp(nv, 0, 100)));
  tpsa::taylor a, b;
  tpsa::allocda(a);
  tpsa::allocda(b);
  tpsalie::taylorresonance q;
  tpsalie::alloctares(q);
  tpsalie::resta(q, tpsalie::trxtaylor(f, u));
  tpsa::dequaldacon(q.sin_part, 0.0);
  int n = 0;
  tpsa::taylor_cycle(q.cos_part, &n);
  for (int t = 1; t <= n; ++t) {
    double c = 0;
    std::fill(j.begin(), j.end(), 0);
    tpsa::taylor_cycle(q.cos_part, nullptr, t, &c, &js);
    int d = 0, s = 0;
    for (int k = 1; k <= p; ++k) {
      d += std::abs(j[ux(2 * k - 2)] - j[ux(2 * k - 1)]);
      s += std::abs(j[ux(2 * k - 2)] + j[ux(2 * k - 1)]);
    }
    if (d != 0) continue;
    tpsa::equal(b, b + tpsa::dputint(c, j));
    if (use_j.value_or(false)) {
      c *= std::pow(2.0, s / 2);
      for (int k = 1; k <= p; ++k) j[ux(2 * k - 1)] = 0;
    }
    tpsa::equal(a, a + tpsa::dputint(c, j));
  }
  tpsa::equal(f_avg, a);
  if (f_back) {
    tpsa::equal(q.cos_part, b);
    tpsa::taylor w;
    tpsa::allocda(w);
    tpsalie::tares(w, q);
    tpsalie::damap ui;
    tpsalie::allocmap(ui);
    tpsalie::equalmap(ui, tpsalie::powmap(u, -1));
    tpsa::equal(*f_back, tpsalie::trxtaylor(w, ui));
    tpsalie::killmap(ui);
    tpsa::killda(w);
  }
  tpsalie::killtares(q);
  tpsa::killda(b);
  tpsa::killda(a);
}

// --- monomials ---------------------------------------------------------------------------------

namespace {

constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();

// C(n, k) in 64 bits; -1 when it leaves 32 bits (or k is out of range: 0).
std::int64_t binomial(std::int64_t n, std::int64_t k) {
  if (k < 0 || n < 0 || k > n) return 0;
  k = std::min(k, n - k);
  std::int64_t r = 1;
  for (std::int64_t i = 1; i <= k; ++i) {
    r = r * (n - k + i) / i;  // exact: a binomial at every step
    if (r > int32_max) return -1;
  }
  return r;
}

int checked(std::int64_t v, std::string_view who) {
  if (v >= 0 && v <= int32_max) return static_cast<int>(v);
  line_to(6, {who, ": count beyond 32 bits"});
  return 0;
}

}  // namespace

int number_mon(int n, int m) { return checked(binomial(std::int64_t{n} + m, std::min(n, m)), "number_mon"); }

void make_fac() {
  fac[0] = 1;
  for (int k = 1; k <= 20; ++k) fac[ux(k)] = k * fac[ux(k - 1)];
}

int mul_fac(std::span<const int> j) {
  if (firstfac) {
    make_fac();
    firstfac = false;
  }
  std::int64_t b = 0;
  for (int v : j) b += v;
  if (b > 20) {
    line_to(6, {"mul_fac: degree above 20 refused:", static_cast<int>(b)});
    return 0;
  }
  std::int64_t r = 1;
  for (int v : j) {
    if (v == 0) continue;
    r = static_cast<std::int64_t>(fac[ux(static_cast<int>(b))] / fac[ux(static_cast<int>(b) - v)] / fac[ux(v)] *
                                  static_cast<double>(r));
    b -= v;
  }
  return checked(r, "mul_fac");
}

int pos_mon(std::span<const int> j, int no, int nv) {
  std::int64_t total = 0;
  for (int i = 0; i < nv; ++i) total += j[ux(i)];
  if (total > no) return 0;
  std::int64_t c = total, sum = 0;
  for (int i = 1; i <= nv - 1; ++i) {
    const int e = j[ux(i - 1)];
    if (e == 0) continue;
    const int f = nv - i;
    const std::int64_t hi = binomial(f + c, f), lo = binomial(f + c - e, f);
    if (hi < 0 || lo < 0) return checked(-1, "pos_mon");
    sum += hi - lo;
    c -= e;
  }
  if (total == 0) return checked(sum + 1, "pos_mon");
  const std::int64_t below = binomial(nv + total - 1, nv);
  return checked(below < 0 ? -1 : sum + below + 1, "pos_mon");
}

int pos_no(int n, int no, int nv) {
  std::array<int, 100> j{};
  if (nv >= 1 && nv <= 100) j[ux(nv - 1)] = n;
  return pos_mon(j, no, nv);
}

void find_exp(int pos, std::span<int> j, int no, int nv) {
  std::fill(j.begin(), j.end(), 0);
  if (pos <= 1) return;
  if (pos <= nv + 1) {
    j[ux(nv - pos + 1)] = 1;
    return;
  }
  int d = 1;
  while (d < no && binomial(nv + d, d) < pos && binomial(nv + d, d) >= 0) ++d;
  std::int64_t rem = pos - binomial(nv + d - 1, nv) - 1;
  int r = d;
  for (int i = 1; i <= nv - 1; ++i) {
    const int f = nv - i;
    int k = 0;
    for (;; ++k) {
      const std::int64_t cnt = binomial(r - k + f - 1, f - 1);
      if (rem < cnt || k >= r) break;
      rem -= cnt;
    }
    j[ux(i - 1)] = k;
    r -= k;
  }
  j[ux(nv - 1)] = r;
}

}  // namespace vok::tree_element_module
