// Wiggler records: set-up, emptying and release of the object and its term
// table, in both number forms.

#include "vok/integrators/nebro_wiggler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::nebro_wiggler {

namespace pt = polymorphic_taylor;

namespace {

template <class V>
void drop(sim_utils::bounded_array<V>& a) {
  a = sim_utils::bounded_array<V>{};
}
template <class V>
void drop(sim_utils::array2d<V>& a) {
  a = sim_utils::array2d<V>{};
}
template <class V>
void make(sim_utils::bounded_array<V>& a, int n, const V& v) {
  a.lb = 1;
  a.v.assign(static_cast<std::size_t>(n), v);
  a.allocated = true;
}
template <class V>
void make(sim_utils::array2d<V>& a, int n, const V& v) {
  a.m = 3;
  a.n = n;
  a.v.assign(static_cast<std::size_t>(3 * n), v);
  a.allocated = true;
}

std::span<real_8> all(sim_utils::bounded_array<real_8>& a) { return {a.v.data(), a.v.size()}; }
std::span<real_8> all(sim_utils::array2d<real_8>& a) { return {a.v.data(), a.v.size()}; }

// Every real_8 of the two groups, by group.
template <class Fn>
void each_group(undu_p& w, Fn fn) {
  if (w.k.allocated) {
    fn(w.k, w.a, w.f, w.x0, w.y0);
  }
  if (w.ke.allocated) {
    fn(w.ke, w.ae, w.fe, w.x0e, w.y0e);
  }
}

void release_all(std::span<real_8> s) {
  for (auto& v : s) pt::k_opt(v);
}

template <class T>
void zero_w(undu_g<T>& w, int code) {
  if (code == 0) {
    w = undu_g<T>{};
  } else if (code == -1) {
    if (w.k.allocated) {
      drop(w.a), drop(w.f), drop(w.x0), drop(w.y0), drop(w.form), drop(w.k);
    }
    if (w.ke.allocated) {
      drop(w.ae), drop(w.fe), drop(w.x0e), drop(w.y0e), drop(w.forme), drop(w.ke);
    }
    w.offset.reset();
    if (w.ex.allocated) drop(w.ex), drop(w.ey);
    w.n.reset();
    w.ne.reset();
  }
}

template <class T>
void pointers_w(undu_g<T>& w, int n, int ne, const T& zero) {
  w.n = std::make_unique<int>(n);
  w.ne = std::make_unique<int>(ne);
  if (n > 0) {
    make(w.a, n, zero), make(w.f, n, zero), make(w.x0, n, zero), make(w.y0, n, zero);
    make(w.form, n, 0);
    make(w.k, n, zero);
  }
  w.offset = std::make_unique<T>(zero);
  if (ne > 0) {
    make(w.ae, ne, zero), make(w.fe, ne, zero), make(w.x0e, ne, zero), make(w.y0e, ne, zero);
    make(w.forme, ne, 0);
    make(w.ke, ne, zero);
  }
  make(w.ex, 24, 0.0);
  make(w.ey, 24, 0.0);
}

template <class T>
void make_object(nebro_g<T>& o) {
  o.n_min_steps = std::make_unique<int>(wiggler_nebro);
  o.xprime = std::make_unique<bool>(xprime_nebro);
  o.w = std::make_unique<undu_g<T>>();
}

}  // namespace

void zero_wr(undu_r& w, int code) { zero_w(w, code); }

void zero_wp(undu_p& w, int code) {
  if (code == -1 && (w.k.allocated || w.ke.allocated)) kill_wiggler(w);
  zero_w(w, code);
}

void pointers_wr(undu_r& w, int n, int ne) {
  if (w.offset) zero_wr(w, -1);
  zero_wr(w, 0);
  pointers_w(w, n, ne, 0.0);
}

void pointers_wp(undu_p& w, int n, int ne) {
  if (w.offset) {
    kill_wiggler(w);
    zero_wp(w, -1);
  }
  zero_wp(w, 0);
  pointers_w(w, n, ne, real_8{});
  alloc_wiggler(w);
}

void alloc_wiggler(undu_p& w) {
  each_group(w, [](auto& k, auto& a, auto& f, auto& x0, auto& y0) {
    for (auto& v : k.v) pt::a_opt(v);
    for (auto* g : {&a, &f, &x0, &y0}) pt::allocpolyn(all(*g));
  });
  if (w.offset) pt::allocpoly(*w.offset);
}

void kill_wiggler(undu_p& w) {
  each_group(w, [](auto& k, auto& a, auto& f, auto& x0, auto& y0) {
    release_all(all(k));
    for (auto* g : {&a, &x0, &y0, &f}) release_all(all(*g));
  });
}

void reset_wig(undu_p& w) {
  each_group(w, [](auto& k, auto& a, auto& f, auto& x0, auto& y0) {
    pt::resetpoly_r31n(all(k));
    for (auto* g : {&a, &f, &x0, &y0}) pt::resetpoly_r31n(all(*g));
  });
  if (w.offset) pt::resetpoly_r31(*w.offset);
}

void zero_nebror(nebro& o, int code) {
  if (code == 0) {
    drop(o.internal);
    o.n_min_steps.reset();
    o.xprime.reset();
    o.w.reset();
  } else if (code == -1 && o.internal.allocated) {
    drop(o.internal);
    o.n_min_steps.reset();
    o.xprime.reset();
    if (o.w) zero_wr(*o.w, -1);
    o.w.reset();
  }
}

void zero_nebrop(nebrop& o, int code) {
  if (code == 0) {
    drop(o.internal);
    o.n_min_steps.reset();
    o.xprime.reset();
    o.w.reset();
  } else if (code == -1 && o.internal.allocated) {
    release_all(all(o.internal));
    if (o.w) {
      kill_wiggler(*o.w);
      zero_wp(*o.w, -1);
    }
    drop(o.internal);
    o.n_min_steps.reset();
    o.w.reset();
    o.xprime.reset();
  }
}

void pointers_nebror(nebro& o) {
  make(o.internal, 6, 0.0);
  make_object(o);
}

void pointers_nebrop(nebrop& o) {
  make(o.internal, 6, real_8{});
  make_object(o);
}

void alloc_nebro(nebrop& o) { pt::allocpolyn(all(o.internal)); }

void kill_nebro(nebrop& o) {
  release_all(all(o.internal));
  if (o.w) kill_wiggler(*o.w);
}

void reset_wi(nebrop& o) {
  pt::resetpoly_r31n(all(o.internal));
  if (o.w) reset_wig(*o.w);
}

// --- copies, listing, rescaling, knobs ---------------------------------------

namespace {

void put(double& d, double s) { d = s; }
void put(real_8& d, double s) { polymorphic_taylor::dequaldacon(d, s); }
void put(double& d, const real_8& s) { polymorphic_taylor::realequal(d, s); }

void recreate(undu_r& b, int n, int ne) { pointers_wr(b, n, ne); }
void recreate(undu_p& b, int n, int ne) { pointers_wp(b, n, ne); }

template <class S, class D>
void copy_group(const sim_utils::array2d<S>& k, const sim_utils::bounded_array<S>& a,
                const sim_utils::bounded_array<S>& f, const sim_utils::bounded_array<S>& x0,
                const sim_utils::bounded_array<S>& y0, const sim_utils::bounded_array<int>& form,
                sim_utils::array2d<D>& kb, sim_utils::bounded_array<D>& ab, sim_utils::bounded_array<D>& fb,
                sim_utils::bounded_array<D>& x0b, sim_utils::bounded_array<D>& y0b,
                sim_utils::bounded_array<int>& formb) {
  for (int j = 1; j <= a.size(); ++j) {
    for (int i = 1; i <= 3; ++i) put(kb(i, j), k(i, j));
    put(ab(j), a(j));
    put(fb(j), f(j));
    put(x0b(j), x0(j));
    put(y0b(j), y0(j));
    formb(j) = form(j);
  }
}

template <class S, class D>
void copy_table(const undu_g<S>& a, undu_g<D>& b) {
  const int n = a.k.allocated ? *a.n : 0;
  const int ne = a.ke.allocated ? *a.ne : 0;
  if (a.k.allocated || a.ke.allocated) recreate(b, n, ne);
  if (a.k.allocated) copy_group(a.k, a.a, a.f, a.x0, a.y0, a.form, b.k, b.a, b.f, b.x0, b.y0, b.form);
  if (a.ex.allocated && b.ex.allocated) b.ex.v = a.ex.v;
  if (a.ey.allocated && b.ey.allocated) b.ey.v = a.ey.v;
  if (a.offset && b.offset) put(*b.offset, *a.offset);
  if (a.n && b.n) *b.n = *a.n;
  if (a.ne && b.ne) *b.ne = *a.ne;
  if (a.ke.allocated) copy_group(a.ke, a.ae, a.fe, a.x0e, a.y0e, a.forme, b.ke, b.ae, b.fe, b.x0e, b.y0e, b.forme);
}

template <class S, class D>
void copy_object(const nebro_g<S>& a, nebro_g<D>& b) {
  for (int i = 1; i <= 6; ++i) put(b.internal(i), a.internal(i));
  *b.n_min_steps = *a.n_min_steps;
  *b.xprime = *a.xprime;
  copy_table(*a.w, *b.w);
}

}  // namespace

void copy_el_el(const nebro& a, nebro& b) { copy_object(a, b); }
void copy_el_elp(const nebro& a, nebrop& b) { copy_object(a, b); }
void copy_elp_el(const nebrop& a, nebro& b) { copy_object(a, b); }
void copy_w_w(const undu_r& a, undu_r& b) { copy_table(a, b); }
void copy_w_wp(const undu_r& a, undu_p& b) { copy_table(a, b); }
void copy_wp_w(const undu_p& a, undu_r& b) { copy_table(a, b); }

namespace {

constexpr const char* term_format = "(A5,1X,G21.14,A5,3(1X,G21.14),A9,1X,G21.14,A11,I3)";

void print_group(int unit, const sim_utils::array2d<double>& k, const sim_utils::bounded_array<double>& a,
                 const sim_utils::bounded_array<double>& f, const sim_utils::bounded_array<int>& form, int n) {
  for (int i = 1; i <= n; ++i) {
    record_io::write_record(unit, record_io::format_line(term_format, {" A = ", a(i), " K = ", k(1, i), k(2, i),
                                                                       k(3, i), " PHASE = ", f(i), " FORM = ",
                                                                       form(i)}));
  }
}

// One listing line read by position; a bad or missing one stops the run.
class listing_reader {
 public:
  explicit listing_reader(int unit) : unit_(unit) {}
  void next() {
    if (record_io::read_record(unit_, line_) != 0) fail("missing line");
  }
  double real(std::size_t from) { return number(from, 21, false); }
  int integer(std::size_t from, std::size_t width) { return static_cast<int>(number(from, width, true)); }

 private:
  [[noreturn]] void fail(const std::string& what) {
    vok_stop(record_io::list_directed_line({" read_: " + what + " in wiggler listing " +
                                                record_io::unit_path(unit_) + " at line " +
                                                std::to_string(record_io::record_number(unit_))}));
  }
  // A field of the listing: blanks are no digits (an empty field is 0); an
  // exponent may come without its letter.
  double number(std::size_t from, std::size_t width, bool whole) {
    std::string t;
    char last = ' ';
    for (std::size_t i = from; i < line_.size() && i < from + width; ++i) {
      char c = line_[i];
      if (c == ' ') continue;
      if (c == 'D' || c == 'd') c = 'E';
      if (!whole && (c == '+' || c == '-') && !t.empty() && last != 'E' && last != 'e') t += 'E';
      t += c;
      last = c;
    }
    if (t.empty()) return 0;
    char* end = nullptr;
    const double v = whole ? static_cast<double>(std::strtol(t.c_str(), &end, 10)) : std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) fail("bad number \"" + t + "\"");
    return v;
  }
  int unit_;
  std::string line_;
};

}  // namespace

void print_(const nebro& o, int unit) {
  const undu_r& w = *o.w;
  const int n = w.n ? *w.n : 0;
  const int ne = w.ne ? *w.ne : 0;
  record_io::write_record(unit, record_io::format_line("(A16,1X,I4)", {"NUMBER OF TERMS ", n}));
  if (w.k.allocated) print_group(unit, w.k, w.a, w.f, w.form, std::min(n, w.a.size()));
  if (w.ke.allocated) print_group(unit, w.ke, w.ae, w.fe, w.forme, std::min(ne, w.ae.size()));
}

void read_(nebro& o, int unit) {
  listing_reader r(unit);
  r.next();
  const int c = r.integer(17, 4);
  pointers_wr(*o.w, c, 0);
  undu_r& w = *o.w;
  for (int i = 1; i <= c; ++i) {
    r.next();
    w.a(i) = r.real(6);
    for (int j = 0; j < 3; ++j) w.k(j + 1, i) = r.real(33 + 22 * static_cast<std::size_t>(j));
    w.f(i) = r.real(108);
    w.form(i) = r.integer(140, 3);
  }
}

namespace {

template <class T>
void scale_nebro(nebro_g<T>& o, double p0c_old, double p0c_new, int power) {
  using N = num_forms::num<T>;
  const double f = std::pow(p0c_old / p0c_new, power);
  undu_g<T>& w = *o.w;
  for (auto* g : {&w.a, &w.ae})
    for (auto& v : g->v) N::set(v, v * f);
  // only the amplitudes of the triples: wave numbers and phases do not scale
  for (auto* g : {&w.ex, &w.ey}) {
    if (!g->allocated) continue;
    for (int j = 1; j <= 8; ++j) (*g)(3 * j - 2) *= f;
  }
}

}  // namespace

void scale_nebror(nebro& o, double p0c_old, double p0c_new, int power) { scale_nebro(o, p0c_old, p0c_new, power); }
void scale_nebrop(nebrop& o, double p0c_old, double p0c_new, int power) { scale_nebro(o, p0c_old, p0c_new, power); }

void elp_pol_nebro(nebrop& o, nebro& r, const pol_block& b, bool& done) {
  auto knob = [&](real_8& x, double& real, int j, double scale) {
    if (j <= 0) return;
    x.i = j + b.npara;
    x.kind = 3;
    x.s = scale;
    if (precision_constants::c_.np_pol) *precision_constants::c_.np_pol = std::max(*precision_constants::c_.np_pol, j);
    done = true;
    if (b.set_tpsafit && *b.set_tpsafit && b.tpsafit && j <= 100) x.r += scale * (*b.tpsafit)[static_cast<std::size_t>(j)];
    if (b.set_element && *b.set_element) real = x.r;
  };
  const pol_block_nebro& nb = b.nebro;
  for (int i = 1; i <= 6; ++i) knob(o.internal(i), r.internal(i), nb.iinternal[i - 1], nb.sinternal[i - 1]);
  const int n = o.w->a.size();
  if (n > 10) {
    record_io::write_record(6, record_io::list_directed_line({" Pol_block for wiggler must be made bigger ", n, 10}));
    mypause(121);
  }
  for (int i = 1; i <= std::min(n, 10); ++i) knob(o.w->a(i), r.w->a(i), nb.ia[i - 1], nb.sa[i - 1]);
}

}  // namespace vok::nebro_wiggler
