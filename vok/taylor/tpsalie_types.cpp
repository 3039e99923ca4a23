// Storage, assignments, operand checks and result takers of the map records.

#include <algorithm>
#include <string_view>

#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsalie_impl.hpp"

namespace vok::tpsalie {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace da = vok::dabnew;
namespace lie = vok::lielib_kolp_vimo;
using namespace detail;

namespace {

// The two-to-ten forms: the single form on each record given, in order.
template <class T, class F>
void each_present(F f, T& a, T& b, std::initializer_list<T*> rest) {
  f(a);
  f(b);
  for (T* p : rest)
    if (p) f(*p);
}

void take_vector(taylor& t) {
  t.i = 0;
  lie::etall1(t.i);
}

void give_back(taylor& t) { da::dadal1(t.i); }

// What differs between the takers is the line printed at the top level.
struct assmap_text {
  static constexpr std::string_view line = " cannot indent anymore assmap ";
};
struct assgmap_text {
  static constexpr std::string_view line = " cannot indent anymore assgmap";
};
struct assvec_text {
  static constexpr std::string_view line = " cannot indent anymore assvec";
};
struct asspb_text {
  static constexpr std::string_view line = " cannot indent anymore ";
};
struct asstaylor_text {
  static constexpr std::string_view line = "cannot indent anymore : asstaylor";
};

// At level 10 the result shares the level with those already handed out
// there, rather than stopping as a series operator does.
template <class Text, class R>
void take_result(R& r) {
  int& m = df::master;
  if (m >= 0 && m <= 9)
    ++m;
  else if (m == 10)
    put({Text::line});
  for (taylor& t : comps(r)) tpsa::ass0(t);
}

// Entry of the assignments that take a result as source.
bool target_ok(const taylor& first, std::string_view tag, bool close_level = true) {
  if (close_level) tpsa::check_snake();
  if (first.i != 0) return true;
  tpsa::crap1(tag);
  return false;
}

// A general map's component that was never allocated is reported as the
// series assignment reports it, and not written.
void copy_component(taylor& target, const taylor& source) {
  if (target.i == 0) {
    tpsa::crap1("EQUAL 1 in tpsa");
    return;
  }
  tpsa::equal(target, source);
}

}  // namespace

map_frame::map_frame() : saved_(df::master) {}
map_frame::~map_frame() { df::master = saved_; }

// --- storage ---------------------------------------------------------------

void allocmap(damap& m) {
  for (taylor& t : comps(m)) tpsa::allocda(t);
}

void killmap(damap& m) {
  for (taylor& t : comps(m)) tpsa::killda(t);
}

void a_opt_damap(damap& m1, damap& m2, damap* m3, damap* m4, damap* m5, damap* m6, damap* m7, damap* m8,
                 damap* m9, damap* m10) {
  each_present(allocmap, m1, m2, {m3, m4, m5, m6, m7, m8, m9, m10});
}

void k_opt_damap(damap& m1, damap& m2, damap* m3, damap* m4, damap* m5, damap* m6, damap* m7, damap* m8,
                 damap* m9, damap* m10) {
  each_present(killmap, m1, m2, {m3, m4, m5, m6, m7, m8, m9, m10});
}

void allocgmap(gmap& g, std::optional<int> n) {
  const int c = n.value_or(nv);
  if (c < 1 || c > 100) {
    put({" allocgmap: count outside 1..100 refused ", c});
    return;
  }
  g.count = c;
  for (taylor& t : comps(g)) take_vector(t);
}

void killgmap(gmap& g) {
  auto c = comps(g);
  for (auto it = c.rbegin(); it != c.rend(); ++it) give_back(*it);
}

void a_opt_gmap(gmap& g1, gmap& g2, gmap* g3, gmap* g4, gmap* g5, gmap* g6, gmap* g7, gmap* g8, gmap* g9,
                gmap* g10, std::optional<int> n) {
  each_present([n](gmap& g) { allocgmap(g, n); }, g1, g2, {g3, g4, g5, g6, g7, g8, g9, g10});
}

void k_opt_gmap(gmap& g1, gmap& g2, gmap* g3, gmap* g4, gmap* g5, gmap* g6, gmap* g7, gmap* g8, gmap* g9,
                gmap* g10) {
  each_present(killgmap, g1, g2, {g3, g4, g5, g6, g7, g8, g9, g10});
}

void allocvec(vecfield& v) {
  v.factor_order = 0;
  for (taylor& t : comps(v)) take_vector(t);
}

void killvec(vecfield& v) {
  v.factor_order = 0;
  auto c = comps(v);
  for (auto it = c.rbegin(); it != c.rend(); ++it) give_back(*it);
}

void a_opt_vecfield(vecfield& v1, vecfield& v2, vecfield* v3, vecfield* v4, vecfield* v5, vecfield* v6,
                    vecfield* v7, vecfield* v8, vecfield* v9, vecfield* v10) {
  each_present(allocvec, v1, v2, {v3, v4, v5, v6, v7, v8, v9, v10});
}

void k_opt_vecfield(vecfield& v1, vecfield& v2, vecfield* v3, vecfield* v4, vecfield* v5, vecfield* v6,
                    vecfield* v7, vecfield* v8, vecfield* v9, vecfield* v10) {
  each_present(killvec, v1, v2, {v3, v4, v5, v6, v7, v8, v9, v10});
}

void allocpb(pbfield& p) {
  p.factor_order = 0;
  take_vector(p.hamiltonian);
}

void killpb(pbfield& p) {
  p.factor_order = 0;
  give_back(p.hamiltonian);
}

void a_opt_pbfield(pbfield& p1, pbfield& p2, pbfield* p3, pbfield* p4, pbfield* p5, pbfield* p6, pbfield* p7,
                   pbfield* p8, pbfield* p9, pbfield* p10) {
  each_present(allocpb, p1, p2, {p3, p4, p5, p6, p7, p8, p9, p10});
}

void k_opt_pbfield(pbfield& p1, pbfield& p2, pbfield* p3, pbfield* p4, pbfield* p5, pbfield* p6, pbfield* p7,
                   pbfield* p8, pbfield* p9, pbfield* p10) {
  each_present(killpb, p1, p2, {p3, p4, p5, p6, p7, p8, p9, p10});
}

void alloctree(tree& t) {
  for (int i = 1; i <= nd2; ++i) {
    t.handle[ux(i)] = 0;
    lie::etall1(t.handle[ux(i)]);
  }
}

void killtree(tree& t) {
  for (int i = nd2; i >= 1; --i) da::dadal1(t.handle[ux(i)]);
}

void a_opt_tree(tree& t1, tree& t2, tree* t3, tree* t4, tree* t5, tree* t6, tree* t7, tree* t8, tree* t9,
                tree* t10) {
  each_present(alloctree, t1, t2, {t3, t4, t5, t6, t7, t8, t9, t10});
}

void k_opt_tree(tree& t1, tree& t2, tree* t3, tree* t4, tree* t5, tree* t6, tree* t7, tree* t8, tree* t9,
                tree* t10) {
  each_present(killtree, t1, t2, {t3, t4, t5, t6, t7, t8, t9, t10});
}

void allocrad(radpack& r) {
  r.value = 0;
  lie::etall1(r.value);
  for (int i = 1; i <= nd2; ++i) {
    r.part[ux(i)] = 0;
    lie::etall1(r.part[ux(i)]);
  }
}

void killrad(radpack& r) {
  da::dadal1(r.value);
  for (int i = nd2; i >= 1; --i) da::dadal1(r.part[ux(i)]);
}

void allocrads(std::span<radpack> a, int n) {
  const std::size_t k = std::min(a.size(), ux(std::max(n, 0)));
  for (std::size_t i = 0; i < k; ++i) allocrad(a[i]);
}

void killrads(std::span<radpack> a, int n) {
  const std::size_t k = std::min(a.size(), ux(std::max(n, 0)));
  for (std::size_t i = 0; i < k; ++i) killrad(a[i]);
}

// --- assignments -------------------------------------------------------------

void equalmap(damap& s2, const damap& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(s2.component[1], "EQUALMAP 1")) return;
  for (int i = 1; i <= nd2; ++i) tpsa::equal(s2.component[ux(i)], s1.component[ux(i)]);
}

void equalgmap(gmap& s2, const gmap& s1) {
  if (!pc::stable_da) return;
  tpsa::check_snake();
  for (int i = 1; i <= s1.count; ++i) copy_component(s2.component[ux(i)], s1.component[ux(i)]);
}

void equalgmapdamap(gmap& s2, const damap& s1) {
  if (!pc::stable_da) return;
  tpsa::check_snake();
  for (int i = 1; i <= nd2; ++i) copy_component(s2.component[ux(i)], s1.component[ux(i)]);
}

void identityequalmap(damap& s2, int k) {
  if (!pc::stable_da) return;
  if (!target_ok(s2.component[1], "IdentityEQUALMAP 1", false)) return;
  if (k == 1)
    lie::etini(handles(s2).view());
  else if (k == 0)
    lie::daclrd(handles(s2).view());
}

void identityequalgmap(gmap& s2, int k) {
  if (!pc::stable_da) return;
  for (int i = 1; i <= s2.count; ++i) {
    if (k == 1)
      tpsa::equal(s2.component[ux(i)], tpsa::dputint0(1.0, i));
    else
      tpsa::dequaldacon(s2.component[ux(i)], 0.0);
  }
}

void zeroequalmap(damap& s2, double r) {
  if (!pc::stable_da) return;
  if (r != 0.0) return;
  if (s2.component[1].i == 0) {
    tpsa::crap1("DPOKMAP 1");
    return;
  }
  const std::array<double, 8> zeros{};
  lie::dapok0(handles(s2).view(), zeros, nd2);
}

void equalvec(vecfield& s2, const vecfield& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(s2.component[1], "EQUALVEC 1")) return;
  lie::dacopd(handles(s1).view(), handles(s2).view());
  s2.factor_order = s1.factor_order;
}

void equalvecpb(vecfield& s2, const pbfield& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(s2.component[1], "EQUALvecpb 1")) return;
  lie::difd(s1.hamiltonian.i, handles(s2).view(), -1.0);
  s2.factor_order = s1.factor_order;
}

void equalpbvec(pbfield& s2, const vecfield& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(s2.hamiltonian, "EQUALpbvec 1")) return;
  lie::intd(handles(s1).view(), s2.hamiltonian.i, -1.0);
  s2.factor_order = s1.factor_order;
}

void equalpbpb(pbfield& s2, const pbfield& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(s2.hamiltonian, "EQUALpbpb 1")) return;
  da::dacop(s1.hamiltonian.i, s2.hamiltonian.i);
  s2.factor_order = s1.factor_order;
}

void equalpbda(pbfield& s2, const taylor& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(s2.hamiltonian, "EQUALpbda 1")) return;
  tpsa::equal(s2.hamiltonian, s1);
}

void equaldapb(taylor& s2, const pbfield& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(s2, "EQUALdapb 1")) return;
  tpsa::equal(s2, s1.hamiltonian);
}

void equalrad(radpack& s2, const taylor& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(taylor{s2.value}, "EQUALrad 1", false)) return;
  da::dacop(s1.i, s2.value);
}

void radequal(taylor& s2, const radpack& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(s2, "radEQUAL 1")) return;
  da::dacop(s1.value, s2.i);
}

// --- operand checks ------------------------------------------------------------

namespace {
bool all_allocated(std::span<const taylor> c, std::string_view line) {
  bool ok = true;
  for (const taylor& t : c)
    if (t.i == 0) {
      put({line});
      ok = false;
    }
  return ok;
}
}  // namespace

bool checkmap(const damap& s) {
  return all_allocated({s.component.data() + 1, ux(nd2)}, "Should not be here: checkmap");
}
bool checkvec(const vecfield& s) {
  return all_allocated({s.component.data() + 1, ux(nd2)}, "Should not be here: checkvec");
}
bool checkpb(const pbfield& s) {
  return all_allocated({&s.hamiltonian, 1}, "Should not be here: Assign variables checkbp");
}
bool checktaylor(const taylor& s) {
  return all_allocated({&s, 1}, "Should not be here: Assign variables checktaylor ");
}

// --- result takers -----------------------------------------------------------------

void assmap(damap& s) { take_result<assmap_text>(s); }
void assgmap(gmap& s) { take_result<assgmap_text>(s); }
void assvec(vecfield& s) { take_result<assvec_text>(s); }
void asspb(pbfield& s) { take_result<asspb_text>(s); }
void asstaylor(taylor& s) { take_result<asstaylor_text>(s); }

}  // namespace vok::tpsalie
