// The polymorphic real: set-up and release, the assignment, scratch results,
// the series form of a knob and the layer's start step.

#include "vok/polymorphic/polymorphic_taylor.hpp"

#include <array>
#include <initializer_list>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::polymorphic_taylor {

namespace pc = vok::precision_constants;
namespace df = vok::definition;

namespace detail {

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

void show(std::string_view text) {
  std::string_view t = text.substr(0, std::min(text.size(), line_len));
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  line.assign(t);
  mypauses(0, line);
}

void take_vector(real_8& x) {
  if (x.alloc) return;
  tpsa::allocda(x.t);
  x.alloc = true;
}

void trouble(std::string_view first, std::string_view second) {
  if (!first.empty()) put({first});
  put({second});
}

tpsa::taylor series_of(const real_8& x, bool second) {
  if (x.kind == 2) return x.t;
  if (second) {
    varfk2(x);
    return df::varf2;
  }
  varfk1(x);
  return df::varf1;
}

bool open_result(real_8& x, int& l0) {
  l0 = df::master;
  if (!pc::stable_da) {
    // Nothing to compute: no level is entered, so no count is left open.
    x.t.i = 0;
    x.alloc = false;
    x.kind = 2;
    x.i = 0;
    return false;
  }
  assp(x);
  return true;
}

}  // namespace detail

namespace {

using detail::put;
using detail::show;
using detail::take_vector;

void released(real_8& x) {
  if (x.alloc) tpsa::killda(x.t);
  x.alloc = false;
  x.kind = 0;
  x.r = 0;
  x.i = 0;
  x.s = 1;
}

template <class F>
void each(std::span<real_8> a, std::optional<int> n, F f) {
  std::size_t m = a.size();
  if (n) m = *n < 1 ? 0 : std::min(m, static_cast<std::size_t>(*n));
  for (std::size_t k = 0; k < m; ++k) f(a[k]);
}

template <class F>
void each_given(real_8& x1, std::initializer_list<real_8*> rest, F f) {
  f(x1);
  for (real_8* x : rest)
    if (x) f(*x);
}

void copy_series(real_8& target, const real_8& source) {
  if (!pc::stable_da) return;
  take_vector(target);
  target.kind = 2;
  tpsa::equal(target.t, source.t);
}

void knob_into(real_8& target, const real_8& source) {
  if (!pc::stable_da && df::knob) return;
  take_vector(target);
  target.kind = 2;
  tpsa::check_snake();
  if (df::knob) {
    varfk1(source);
    tpsa::equal(target.t, df::varf1);
  } else {
    target.r = source.r;
    target.kind = 1;
  }
}

// Only a series source names a series; an unset source gives the constant
// series of its value and a knob its series form while knobs are on.
void unset_takes_series(real_8& target, const real_8& source) {
  if (source.kind == 2) {
    copy_series(target, source);
    return;
  }
  if (!pc::stable_da) return;
  take_vector(target);
  target.kind = 2;
  tpsa::check_snake();
  if (source.kind == 3 && df::knob) {
    varfk1(source);
    tpsa::equal(target.t, df::varf1);
  } else {
    tpsa::dequaldacon(target.t, source.r);
  }
}

// A real into an unset target.
void real_into_unset(real_8& target, const real_8& source) {
  if (target.i == 0) {
    target.r = source.r;
    target.kind = 1;
  } else if (target.i >= 1 && target.i <= nv) {
    if (!pc::stable_da) return;
    // A held vector is reused rather than dropped.
    take_vector(target);
    tpsa::equal(target.t, tpsa::varf001(source.r, target.s, target.i));
    target.kind = 2;
  } else {
    put({"EQUAL IN m_POLYMORPH ", target.i, target.kind, target.alloc});
    put({" I "});
    int answer = 0;
    pc::read_int(answer);
    vok_stop("", 777);
  }
}

}  // namespace

void a_opt(real_8& x1, real_8* x2, real_8* x3, real_8* x4, real_8* x5, real_8* x6, real_8* x7, real_8* x8,
           real_8* x9, real_8* x10) {
  each_given(x1, {x2, x3, x4, x5, x6, x7, x8, x9, x10}, allocpoly);
}

void k_opt(real_8& x1, real_8* x2, real_8* x3, real_8* x4, real_8* x5, real_8* x6, real_8* x7, real_8* x8,
           real_8* x9, real_8* x10) {
  each_given(x1, {x2, x3, x4, x5, x6, x7, x8, x9, x10}, released);
}

void allocpoly(real_8& x) {
  x.alloc = false;
  x.kind = 1;
  x.r = 0;
  x.i = 0;
  x.s = 1;
}

void allocpolyn(std::span<real_8> a, std::optional<int> n) { each(a, n, allocpoly); }

void resetpoly0(real_8& x) { released(x); }

void resetpolyn0(std::span<real_8> a, std::optional<int> n) { each(a, n, released); }

void resetpoly(real_8& x) {
  if (x.alloc) tpsa::killda(x.t);
  x.alloc = false;
  x.kind = 0;
  x.r = 0;
}

void resetpolyn(std::span<real_8> a, std::optional<int> n) { each(a, n, resetpoly); }

void resetpoly_r(real_8& x, bool keep) {
  if (x.alloc) tpsa::killda(x.t);
  x.alloc = false;
  x.kind = 1;
  x.r = 0;
  if (!keep) {
    x.i = 0;
    x.s = 1;
  }
}

void resetpoly_rn(std::span<real_8> a, bool keep, std::optional<int> n) {
  each(a, n, [keep](real_8& x) { resetpoly_r(x, keep); });
}

void resetpoly_r31(real_8& x) {
  if (x.kind != 3) return;
  if (x.alloc) show("Allocated in resetpoly_R31");
  x.kind = 1;
  x.i = 0;
  x.s = 1;
}

void resetpoly_r31n(std::span<real_8> a, std::optional<int> n) { each(a, n, resetpoly_r31); }

void equal_kinds(real_8& target, const real_8& source);

void detail::equal_kinds(real_8& target, packed p, double r, double s) {
  polymorphic_taylor::equal_kinds(target, unpack(p, r, s));
}

void equal_kinds(real_8& target, const real_8& source) {
  if (source.kind == 0) show(" You are putting kind=0  into something");
  if (target.kind == 3 && !df::setknob) show(" You are putting something  into a knob kind=3");
  switch (target.kind) {
    case 1:
    case 2:
      if (source.kind == 0 || source.kind == 1) {
        target.r = source.r;
        target.kind = 1;
      } else if (source.kind == 2) {
        copy_series(target, source);
      } else if (source.kind == 3) {
        knob_into(target, source);
      }
      return;
    case 3:
      if (source.kind == 2) {
        if (pc::stable_da) target.r = tpsa::getchar(source.t, "0");
      } else {
        target.r = source.r;
      }
      return;
    case 0:
      if (source.kind == 1) {
        real_into_unset(target, source);
      } else if (df::insane_vok) {
        unset_takes_series(target, source);
      } else {
        put({" You are putting kind= " + record_io::format_value("i4", source.kind) + " (TPSA) in a kind=0"});
        put({" We do not allow that anymore for safety reasons"});
      }
      return;
    default:
      return;
  }
}

void assp(real_8& x) {
  int& m = df::master;
  if (m >= 0 && m <= 9)
    ++m;
  else if (m == 10)
    show(" cannot indent anymore ");
  tpsa::ass0(x.t);
  x.alloc = true;
  x.kind = 2;
  x.i = 0;
}

void assp_no_master(real_8& x) {
  if (!pc::stable_da) {
    x.t.i = 0;
    x.alloc = false;
  } else {
    tpsa::ass0(x.t);
    x.alloc = true;
  }
  x.kind = 1;
  x.i = 0;
}

void varfk1(const real_8& x) {
  if (!df::knob) vok_stop("", 333);
  tpsa::equal(df::varf1, tpsa::varf001(x.r, x.s, df::npara_wuq + x.i));
}

void varfk2(const real_8& x) {
  if (!df::knob) vok_stop("", 334);
  tpsa::equal(df::varf2, tpsa::varf001(x.r, x.s, df::npara_wuq + x.i));
}

void init_map_p(int no_in, int nd_in, int np_in, int ndpt_in, bool old_in) {
  complex_taylor::init_map_c(no_in, nd_in, np_in, ndpt_in, old_in);
  set_in_polyp(old_in);
}

void init_tpsa_p(int no_in, int nv_in, bool old_in) {
  complex_taylor::init_tpsa_c(no_in, nv_in, old_in);
  set_in_polyp(old_in);
}

void set_in_polyp(bool old_in) {
  std::array<int, 4> sizes{}, coast{};
  lielib_kolp_vimo::liepeek(sizes, coast);
  no = sizes[0];
  nd = sizes[2];
  nd2 = 2 * nd;
  np = sizes[1] - 2 * nd;
  ndpt = coast[3];
  nv = sizes[1];
  old = old_in;
}

}  // namespace vok::polymorphic_taylor
