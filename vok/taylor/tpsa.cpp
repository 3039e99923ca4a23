#include "vok/taylor/tpsa.hpp"

#include <cstdlib>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/da/dabnew_maps.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace vok::tpsa {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;
namespace df = vok::definition;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

void warn_uninitialised() {
  if (pc::last_tpsa == 0) put({" No TPSA package ever initialized "});
}

// The real side of the scratch levels.
struct real_traits {
  static int& master() { return df::master; }
  static int& count(int l) { return df::iass0user[ux(l)]; }
  static dalevel& level(int l) { return scratchda[ux(l)]; }
  static void new_vector(int& h) {
    warn_uninitialised();
    lielib_kolp_vimo::etall1(h);
  }
  static void release_vector(int& h) { da::dadal1(h); }
  static void zero(int) {}
  [[noreturn]] static void too_deep(std::string_view) {
    put({" cannot indent anymore ", 10});
    vok_stop("", 123);
  }
  [[noreturn]] static void no_level(int l) {
    put({"more scratch level needed ", l, 10});
    mypause(123);
    vok_stop("", 123);
  }
  static void broken_level(int l, int) {
    const int m0 = df::master;
    df::master = l;
    ndum_warning_user();
    df::master = m0;
  }
  static void above_top() { put({"Should not be here in check_snake"}); }
};

using levels = scratch_ring::ring<real_traits>;

void empty_level(dalevel& L) {
  levels::set_up(L);
  L.nodes.clear();
}

template <class Fill>
taylor scratch_op(Fill fill) {
  taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  fill(r.i);
  close_scratch(l0);
  return r;
}

// Operators that compute into the work vector and copy it out.
template <class Fill>
taylor via_temp(Fill fill) {
  return scratch_op([&](int ri) {
    fill(df::temp);
    da::dacop(df::temp, ri);
  });
}

void single_precision_check() {
  if (pc::stable_da && real_warning) real_stop();
}

}  // namespace

bool open_scratch(taylor& r, int& l0) {
  r.i = 0;
  if (!pc::stable_da) return false;
  l0 = df::master;
  asstaylor(r);
  return true;
}

void close_scratch(int l0) { df::master = l0; }

void allocda(taylor& s) {
  warn_uninitialised();
  s.i = 0;
  lielib_kolp_vimo::etall1(s.i);
}

void allocdas(std::span<taylor> s, std::optional<int> k) {
  const std::size_t n = k ? std::min(s.size(), ux(std::max(*k, 0))) : s.size();
  for (std::size_t j = 0; j < n; ++j) allocda(s[j]);
}

void killda(taylor& s) { da::dadal1(s.i); }

void killdas(std::span<taylor> s, std::optional<int> k) {
  const std::size_t n = k ? std::min(s.size(), ux(std::max(*k, 0))) : s.size();
  for (std::size_t j = 0; j < n; ++j) killda(s[j]);
}

void a_opt(taylor& s1, taylor& s2, taylor* s3, taylor* s4, taylor* s5, taylor* s6, taylor* s7, taylor* s8,
           taylor* s9, taylor* s10) {
  allocda(s1);
  allocda(s2);
  for (taylor* s : {s3, s4, s5, s6, s7, s8, s9, s10})
    if (s) allocda(*s);
}

void k_opt(taylor& s1, taylor& s2, taylor* s3, taylor* s4, taylor* s5, taylor* s6, taylor* s7, taylor* s8,
           taylor* s9, taylor* s10) {
  killda(s1);
  killda(s2);
  for (taylor* s : {s3, s4, s5, s6, s7, s8, s9, s10})
    if (s) killda(*s);
}

void set_in_tpsa(int no_in, int nd_in, int nd2_in, int np_in, int ndpt_in, int nv_in, int old_in) {
  no = no_in;
  nd = nd_in;
  nd2 = nd2_in;
  np = np_in;
  ndpt = ndpt_in;
  nv = nv_in;
  old = old_in;
}

void count_taylor(int& n, int& ns, int& ne) {
  da::count_da(n);
  ns = 0;
  for (int l = 1; l <= 10; ++l) ns += scratchda[ux(l)].n;
  ne = n - ns;
}

void maketree(taylor s, taylor& t) {
  const std::array<int, 1> src = {s.i};
  const std::array<int, 1> dst = {t.i};
  da::mtree(src, 1, dst, 1);
}

void insert_da(dalevel& L) { levels::insert_da(L); }

void append_da(dalevel& L) { levels::append_da(L); }

void line_l(dalevel& L, bool& opened) { levels::line_l(L, opened); }

void ring_l(dalevel& L, bool& opened) { levels::ring_l(L, opened); }

void assign() {
  df::iass0user.fill(0);
  df::iassdoluser.fill(0);
  // A level or holder left from an earlier start names vectors of a store
  // that the engine's set-up has since rebuilt: dropped, not released.
  warn_uninitialised();
  df::dummy = 0;
  lielib_kolp_vimo::etall1(df::dummy);
  warn_uninitialised();
  df::temp = 0;
  lielib_kolp_vimo::etall1(df::temp);
  for (dalevel& L : scratchda) empty_level(L);
}

void deassign() {
  df::iass0user.fill(0);
  df::iassdoluser.fill(0);
  // Holders of a start that never assigned are 0: nothing to give back.
  if (df::dummy != 0) da::dadal1(df::dummy);
  if (df::temp != 0) da::dadal1(df::temp);
  for (int l = 1; l <= 10; ++l) levels::kill_dalevel(scratchda[ux(l)]);
}

void ass0(taylor& R) { levels::ass0(R.i); }

void asstaylor(taylor& R) { levels::asstaylor(R.i, "asstaylor"); }

void check_snake() { levels::check_snake(); }

void equal(taylor& s2, const taylor& s1) {
  if (!pc::stable_da) return;
  check_snake();
  if (s2.i == 0) {
    put({"ERROR IN :"});
    put({"EQUAL 1 in tpsa"});
  }
  if (s1.i == 0) {
    put({"ERROR IN :"});
    put({"EQUAL 2"});
  }
  da::dacop(s1.i, s2.i);
}

void real_stop() {
  put({" You are using a kind(1.0_dp) "});
  put({" set real_warning to false to permit this "});
  put({" write 1 to continue or -1 for a crash "});
  int answer = 0;
  pc::read_int(answer);
  real_warning = false;
  if (answer != 1) vok_stop("");
}

taylor add(taylor x, taylor y) {
  return scratch_op([&](int ri) { da::daadd(x.i, y.i, ri); });
}
taylor subs(taylor x, taylor y) {
  return via_temp([&](int w) { da::dasub(x.i, y.i, w); });
}
taylor mul(taylor x, taylor y) {
  return via_temp([&](int w) { da::damul(x.i, y.i, w); });
}
taylor div(taylor x, taylor y) {
  return via_temp([&](int w) { da::dadiv(x.i, y.i, w); });
}
taylor unarysub(taylor t) {
  return via_temp([&](int w) { da::dacmu(t.i, -1.0, w); });
}
taylor unaryadd(taylor t) {
  return scratch_op([&](int ri) {
    taylor r{ri};
    equal(r, t);
  });
}

// Scalar on the right and on the left call the same engine routine with the
// series first, except that c - t and c / t use the reversed forms.
taylor daddsc(taylor t, double c) {
  return via_temp([&](int w) { da::dacad(t.i, c, w); });
}
taylor dscadd(double c, taylor t) { return daddsc(t, c); }
taylor dsubsc(taylor t, double c) {
  return via_temp([&](int w) { da::dacsu(t.i, c, w); });
}
taylor dscsub(double c, taylor t) {
  return via_temp([&](int w) { da::dasuc(t.i, c, w); });
}
taylor dmulsc(taylor t, double c) {
  return via_temp([&](int w) { da::dacmu(t.i, c, w); });
}
taylor dscmul(double c, taylor t) { return dmulsc(t, c); }
taylor ddivsc(taylor t, double c) {
  return via_temp([&](int w) { da::dacdi(t.i, c, w); });
}
taylor dscdiv(double c, taylor t) {
  return via_temp([&](int w) { da::dadic(t.i, c, w); });
}

taylor iaddsc(taylor t, int c) { return daddsc(t, c); }
taylor iscadd(int c, taylor t) { return dscadd(c, t); }
taylor isubsc(taylor t, int c) { return dsubsc(t, c); }
taylor iscsub(int c, taylor t) { return dscsub(c, t); }
taylor imulsc(taylor t, int c) { return dmulsc(t, c); }
taylor iscmul(int c, taylor t) { return dscmul(c, t); }
taylor idivsc(taylor t, int c) { return ddivsc(t, c); }
taylor iscdiv(int c, taylor t) { return dscdiv(c, t); }

taylor addsc(taylor t, float c) {
  single_precision_check();
  return daddsc(t, c);
}
taylor scadd(float c, taylor t) {
  single_precision_check();
  return dscadd(c, t);
}
taylor subsc(taylor t, float c) {
  single_precision_check();
  return dsubsc(t, c);
}
taylor scsub(float c, taylor t) {
  single_precision_check();
  return dscsub(c, t);
}
taylor mulsc(taylor t, float c) {
  single_precision_check();
  return dmulsc(t, c);
}
taylor scmul(float c, taylor t) {
  single_precision_check();
  return dscmul(c, t);
}
taylor divsc(taylor t, float c) {
  single_precision_check();
  return ddivsc(t, c);
}
taylor scdiv(float c, taylor t) {
  single_precision_check();
  return dscdiv(c, t);
}

taylor pow(taylor t, int n) {
  return via_temp([&](int w) {
    da::dacon(w, 1.0);
    for (long long k = 0; k < std::llabs(n); ++k) da::damul(w, t.i, w);
    if (n < 0) da::dadic(w, 1.0, w);
  });
}

taylor powr8(taylor t, double r) {
  return via_temp([&](int w) {
    da::dafun("LOG ", t.i, w);
    da::dacmu(w, r, w);
    da::dafun("EXP ", w, w);
  });
}

taylor powr(taylor t, float r) {
  single_precision_check();
  return powr8(t, r);
}

}  // namespace vok::tpsa
