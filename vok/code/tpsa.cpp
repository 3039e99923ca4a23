#include "vok/code/tpsa.hpp"

#include <cstdlib>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/code/dabnew.hpp"
#include "vok/code/dabnew_arith.hpp"
#include "vok/code/dabnew_maps.hpp"
#include "vok/code/definition.hpp"
#include "vok/code/file_handler.hpp"
#include "vok/code/lielib_kolp_vimo.hpp"
#include "vok/code/precision_constants.hpp"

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

dascratch* new_node(dalevel& L) {
  L.nodes.push_back(std::make_unique<dascratch>());
  dascratch* x = L.nodes.back().get();
  warn_uninitialised();
  x->t = 0;
  lielib_kolp_vimo::etall1(x->t);
  return x;
}

void empty_level(dalevel& L) {
  L.n = 0;
  L.closed = false;
  L.present = L.start = L.end = L.start_ground = L.end_ground = nullptr;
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

// New nodes go right after `present`, so the temporaries of one statement
// are consecutive nodes along `next`.
void insert_da(dalevel& L) {
  if (L.n >= 2 && L.present != L.end) {
    ++L.n;
    dascratch* x = new_node(L);
    dascratch* p = L.present;
    x->previous = p;
    x->next = p->next;
    p->next->previous = x;
    p->next = x;
    L.present = x;
    return;
  }
  append_da(L);
}

void append_da(dalevel& L) {
  bool opened = false;
  line_l(L, opened);
  ++L.n;
  dascratch* x = new_node(L);
  if (L.n == 1) {
    L.start = L.end = x;
    L.closed = true;
    opened = true;
  } else {
    x->previous = L.end;
    L.end->next = x;
    L.end = x;
  }
  L.present = x;
  ring_l(L, opened);
}

void line_l(dalevel& L, bool& opened) {
  opened = false;
  if (!L.closed) return;
  if (L.end->next) {
    L.end->next = L.start_ground;
    opened = true;
  }
  if (L.start->previous) L.start->previous = L.end_ground;
}

void ring_l(dalevel& L, bool& opened) {
  if (!L.closed || !opened) return;
  if (!L.end->next) L.end->next = L.start;
  if (!L.start->previous) L.start->previous = L.end;
}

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
  for (int l = 1; l <= 10; ++l) {
    dalevel& L = scratchda[ux(l)];
    bool opened = false;
    line_l(L, opened);
    for (dascratch* p = L.end; p != nullptr; p = p->previous) {
      da::dadal1(p->t);
      --L.n;
    }
    empty_level(L);
  }
}

void ass0(taylor& R) {
  int& m = df::master;
  // A negative level would index outside the counts: stopped like one above 10.
  if (m > 10 || m <= 0) {
    put({"more scratch level needed ", m, 10});
    mypause(123);
    vok_stop("", 123);
  }
  dalevel& L = scratchda[ux(m)];
  if (!df::no_ndum_check) ++df::iass0user[ux(m)];
  // An empty level grows even when the count is held still.
  if (df::iass0user[ux(m)] > L.n || L.n == 0) insert_da(L);
  else L.present = L.present->next;
  R.i = L.present->t;
}

void asstaylor(taylor& R) {
  int& m = df::master;
  if (m >= 0 && m <= 9) {
    ++m;
  } else if (m == 10) {
    put({" cannot indent anymore ", 10});
    vok_stop("", 123);
  }
  ass0(R);
}

void check_snake() {
  const int m = df::master + 1;
  if (m >= 1 && m <= 10) {
    const dalevel& L = scratchda[ux(m)];
    if (L.n < df::iass0user[ux(m)] || L.n > 200) {
      put({" *  Should never be here in New Linked List Scheme               *"});
      int ignored = 0;
      pc::read_int(ignored);
    }
    df::iass0user[ux(m)] = 0;
  } else if (m >= 11) {
    put({"Should not be here in check_snake"});
  }
}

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
