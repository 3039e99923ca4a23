// The complex pair series: storage, scratch results, assignments, coefficient
// access, builders, and the complex_taylor step of the library start.

#include "vok/polymorphic/complex_taylor.hpp"

#include <cmath>
#include <utility>
#include <vector>
#include "vok/polymorphic/complex_taylor_impl.hpp"

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::complex_taylor {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace da = vok::dabnew;
using tpsa::taylor;

namespace {

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

std::size_t first_n(std::size_t size, std::optional<int> n) {
  return n ? std::min(size, static_cast<std::size_t>(std::max(*n, 0))) : size;
}

using detail::scratch;

// Each part through the real layer's routine op.
template <class Op>
complextaylor by_part(const complextaylor& s, Op op) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, op(s.r));
    tpsa::equal(r.i, op(s.i));
  });
}

using detail::single_precision_check;

taylor x(int k) { return tpsa::dputint0(1.0, k); }

// The knob pairs of a running package; nothing of a stopped one is held.
void release_knob_pairs() {
  const bool keep = pc::tobrean_kolp;
  if (pc::last_tpsa == 1 || pc::last_tpsa == 2) {
    pc::tobrean_kolp = pc::last_tpsa == 1;
    for (taylor* t : {&df::varc1.r, &df::varc1.i, &df::varc2.r, &df::varc2.i})
      if (t->i != 0) tpsa::killda(*t);
  }
  pc::tobrean_kolp = keep;
}

void finish_start(bool old_in) {
  set_in_complex(old_in);
  for (taylor* t : {&df::varc1.r, &df::varc1.i, &df::varc2.r, &df::varc2.i}) tpsa::allocda(*t);
}

}  // namespace

namespace detail {

void domain_error(std::string_view text) {
  pc::set_messagelost(text);
  pc::check_stable = false;
  pc::stable_da = false;
}

void single_precision_check() {
  if (tpsa::real_warning) tpsa::real_stop();
}

}  // namespace detail

void init_map_c(int no_in, int nd_in, int np_in, int ndpt_in, bool old_in) {
  release_knob_pairs();
  tpsalie_analysis::init_map(no_in, nd_in, np_in, ndpt_in, old_in);
  finish_start(old_in);
}

void init_tpsa_c(int no_in, int nv_in, bool old_in) {
  release_knob_pairs();
  tpsalie_analysis::init_tpsa(no_in, nv_in, old_in);
  finish_start(old_in);
}

void set_in_complex(bool old_in) {
  std::array<int, 4> sizes{}, coast{};
  lielib_kolp_vimo::liepeek(sizes, coast);
  old = old_in;
  no = sizes[0];
  nv = sizes[1];
  nd = sizes[2];
  nd2 = 2 * nd;
  np = nv - 2 * nd;
  ndpt = coast[3];
}

void alloccomplex(complextaylor& s) {
  tpsa::allocda(s.r);
  tpsa::allocda(s.i);
}

void killcomplex(complextaylor& s) {
  tpsa::killda(s.r);
  tpsa::killda(s.i);
}

void alloccomplexn(std::span<complextaylor> s, std::optional<int> n) {
  const std::size_t k = first_n(s.size(), n);
  for (std::size_t j = 0; j < k; ++j) alloccomplex(s[j]);
}

void killcomplexn(std::span<complextaylor> s, std::optional<int> n) {
  const std::size_t k = first_n(s.size(), n);
  for (std::size_t j = 0; j < k; ++j) killcomplex(s[j]);
}

void a_opt(complextaylor& s1, complextaylor& s2, complextaylor* s3, complextaylor* s4, complextaylor* s5,
           complextaylor* s6, complextaylor* s7, complextaylor* s8, complextaylor* s9, complextaylor* s10) {
  alloccomplex(s1);
  alloccomplex(s2);
  for (complextaylor* s : {s3, s4, s5, s6, s7, s8, s9, s10})
    if (s) alloccomplex(*s);
}

void k_opt(complextaylor& s1, complextaylor& s2, complextaylor* s3, complextaylor* s4, complextaylor* s5,
           complextaylor* s6, complextaylor* s7, complextaylor* s8, complextaylor* s9, complextaylor* s10) {
  killcomplex(s1);
  killcomplex(s2);
  for (complextaylor* s : {s3, s4, s5, s6, s7, s8, s9, s10})
    if (s) killcomplex(*s);
}

void assc(complextaylor& s) {
  int& m = df::master;
  // Compared unsigned: 0..9 go up, exactly 10 warns, anything else stays.
  if (static_cast<unsigned>(m) <= 9u) ++m;
  else if (m == 10) put({" cannot indent anymore assc"});
  tpsa::ass0(s.r);
  tpsa::ass0(s.i);
}

void equal(complextaylor& s2, const complextaylor& s1) {
  tpsa::check_snake();
  tpsa::equal(s2.r, s1.r);
  tpsa::equal(s2.i, s1.i);
}

void ctequal(complextaylor& s2, const taylor& s1) {
  tpsa::check_snake();
  tpsa::equal(s2.r, s1);
  tpsa::dequaldacon(s2.i, 0.0);
}

void tcequal(taylor& s2, const complextaylor& s1) {
  tpsa::check_snake();
  tpsa::equal(s2, s1.r);
}

void cequal(cplx& r, const complextaylor& s) {
  tpsa::check_snake();
  const int m0 = df::master;
  r = {tpsa::getchar(s.r, "0"), tpsa::getchar(s.i, "0")};
  df::master = m0;
}

void dequal(double& r, const complextaylor& s) {
  cplx c;
  cequal(c, s);
  r = c.real();
}

void requal(float& r, const complextaylor& s) {
  single_precision_check();
  double d = 0;
  dequal(d, s);
  r = static_cast<float>(d);
}

void cequaldacon(complextaylor& s, cplx c) {
  tpsa::check_snake();
  tpsa::dequaldacon(s.r, c.real());
  tpsa::dequaldacon(s.i, c.imag());
}

void dequaldacon(complextaylor& s, double d) { cequaldacon(s, cplx(d, 0.0)); }

void equaldacon(complextaylor& s, float x) {
  single_precision_check();
  cequaldacon(s, cplx(static_cast<double>(x), 0.0));
}

void iequaldacon(complextaylor& s, int n) { cequaldacon(s, cplx(static_cast<double>(n), 0.0)); }

cplx getchar(const complextaylor& s, std::string_view e) {
  const int m0 = df::master;
  const cplx c{tpsa::getchar(s.r, e), tpsa::getchar(s.i, e)};
  df::master = m0;
  return c;
}

cplx getint(const complextaylor& s, std::span<const int> j) { return {tpsa::getint(s.r, j), tpsa::getint(s.i, j)}; }

void pekc(const complextaylor& s, std::span<const int> j, cplx& c) {
  double re = 0, im = 0;
  tpsa::pek000(s.r, j, re);
  tpsa::pek000(s.i, j, im);
  c = {re, im};
}

void pokc(const complextaylor& s, std::span<const int> j, cplx c) {
  tpsa::pok000(s.r, j, c.real());
  tpsa::pok000(s.i, j, c.imag());
}

complextaylor getcharnd2(const complextaylor& s, std::string_view e) {
  return by_part(s, [&](taylor t) { return tpsa::getcharnd2(t, e); });
}

complextaylor getintnd2(const complextaylor& s, std::span<const int> j) {
  return by_part(s, [&](taylor t) { return tpsa::getintnd2(t, j); });
}

complextaylor getcharnd2s(const complextaylor& s, std::string_view e) {
  return by_part(s, [&](taylor t) { return tpsa::getcharnd2s(t, e); });
}

complextaylor getintnd2s(const complextaylor& s, std::span<const int> j) {
  return by_part(s, [&](taylor t) { return tpsa::getintnd2s(t, j); });
}

complextaylor getorder(const complextaylor& s, int n) {
  return by_part(s, [&](taylor t) { return tpsa::getorder(t, n); });
}

complextaylor cutorder(const complextaylor& s, int n) {
  return by_part(s, [&](taylor t) { return tpsa::cutorder(t, n); });
}

complextaylor getdiff(const complextaylor& s, int k) {
  return by_part(s, [&](taylor t) { return tpsa::getdiff(t, k); });
}

complextaylor getdatra(const complextaylor& s, int k) {
  return by_part(s, [&](taylor t) { return tpsa::getdatra(t, k); });
}

complextaylor getintk(const complextaylor& s, int k) {
  return by_part(s, [&](taylor t) { return tpsa::getintk(t, k); });
}

complextaylor dputchar(cplx c, std::string_view e) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dputchar(c.real(), e));
    tpsa::equal(r.i, tpsa::dputchar(c.imag(), e));
  });
}

complextaylor dputint(cplx c, std::span<const int> j) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dputint(c.real(), j));
    tpsa::equal(r.i, tpsa::dputint(c.imag(), j));
  });
}

complextaylor varco(cplx c, std::array<int, 2> k) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dscadd(c.real(), x(k[0])));
    tpsa::equal(r.i, tpsa::dscadd(c.imag(), x(k[1])));
  });
}

complextaylor varco1(std::array<cplx, 2> v, std::array<int, 2> k) {
  // (a + ib)(x1 + i x2) = (a x1 - b x2) + i (a x2 + b x1)
  const double a = v[1].real(), b = v[1].imag();
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dscadd(v[0].real(), tpsa::subs(tpsa::dscmul(a, x(k[0])), tpsa::dscmul(b, x(k[1])))));
    tpsa::equal(r.i, tpsa::dscadd(v[0].imag(), tpsa::add(tpsa::dscmul(a, x(k[1])), tpsa::dscmul(b, x(k[0])))));
  });
}

taylor drealt(const complextaylor& s) {
  taylor t;
  int l0 = 0;
  if (!tpsa::open_scratch(t, l0)) return t;
  da::dacop(s.r.i, t.i);
  tpsa::close_scratch(l0);
  return t;
}

taylor dimagt(const complextaylor& s) {
  taylor t;
  int l0 = 0;
  if (!tpsa::open_scratch(t, l0)) return t;
  da::dacop(s.i.i, t.i);
  tpsa::close_scratch(l0);
  return t;
}

namespace {

// T = (re + i im) with every coefficient times f of its exponents:
// (a + ib)(fr + i fi) = (a fr - b fi) + i (b fr + a fi). T is the caller's.
void cfu_parts(const taylor& re, const taylor& im, tpsa::complex_coef_fun f, complextaylor& T) {
  taylor W;
  tpsa::allocda(W);
  tpsa::cfur(re, f, W);
  tpsa::equal(T.r, W);
  tpsa::cfui(im, f, W);
  tpsa::equal(T.r, tpsa::subs(T.r, W));
  tpsa::cfur(im, f, W);
  tpsa::equal(T.i, W);
  tpsa::cfui(re, f, W);
  tpsa::equal(T.i, tpsa::add(T.i, W));
  tpsa::killda(W);
}

}  // namespace

void cfuc(const complextaylor& s, tpsa::complex_coef_fun f, complextaylor& t) {
  complextaylor T;
  alloccomplex(T);
  cfu_parts(s.r, s.i, f, T);
  equal(t, T);
  killcomplex(T);
}

void cfures(const tpsalie::pbresonance& s, tpsa::complex_coef_fun f, tpsalie::pbresonance& t) {
  complextaylor T;
  alloccomplex(T);
  cfu_parts(s.cos_part.hamiltonian, s.sin_part.hamiltonian, f, T);
  tpsa::equal(t.cos_part.hamiltonian, T.r);
  tpsa::equal(t.sin_part.hamiltonian, T.i);
  killcomplex(T);
}

void printcomplex(const complextaylor& s, std::optional<int> mf, std::optional<double> prec) {
  tpsalie::daprinttaylor(s.r, mf, prec);
  tpsalie::daprinttaylor(s.i, mf, prec);
}

void inputcomplex(complextaylor& s, int mf) {
  tpsalie::dareadtaylor(s.r, mf);
  tpsalie::dareadtaylor(s.i, mf);
}

}  // namespace vok::complex_taylor
