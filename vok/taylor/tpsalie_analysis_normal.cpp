// Normal form, Dragt-Finn factorisations and the single Lie exponent of a
// map, on the Lie library's drivers; their products with maps and text forms.

#include <string_view>

#include "record_io/list_directed.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"
#include "vok/taylor/tpsalie_impl.hpp"

namespace vok::tpsalie_analysis {

namespace pc = vok::precision_constants;
namespace lie = vok::lielib_kolp_vimo;
using namespace tpsalie::detail;
using tpsalie::concat;
using tpsalie::equalmap;
using tpsalie::identityequalmap;

namespace {

// What differs between the two directions of a factorisation.
template <int D>
struct direction_of;

template <>
struct direction_of<1> {
  static constexpr std::string_view tag_into = "dfMAP 1";
  static constexpr std::string_view tag_from = "MAPdf 1";
  static constexpr std::string_view reader = "dareaddf";
};

template <>
struct direction_of<-1> {
  static constexpr std::string_view tag_into = "revdfMAP 1";
  static constexpr std::string_view tag_from = "MAPrevdf 1";
  static constexpr std::string_view reader = "dareadrevdf";
};

// Entry of an assignment: the scratch check, then the target's first series.
bool target_ok(const taylor& first, std::string_view tag) {
  tpsa::check_snake();
  if (first.i != 0) return true;
  tpsa::crap1(tag);
  return false;
}

std::span<double> orbit(std::array<double, 9>& c) { return {c.data() + 1, ux(nd2)}; }
std::span<const double> orbit(const std::array<double, 9>& c) { return {c.data() + 1, ux(nd2)}; }

template <int D>
void alloc_factored(factored_map<D>& s) {
  s.constant.fill(0.0);
  tpsalie::allocmap(s.linear);
  tpsalie::allocvec(s.nonlinear);
  tpsalie::allocpb(s.pb);
  s.nonlinear.factor_order = D;
  s.pb.factor_order = D;
}

template <int D>
void kill_factored(factored_map<D>& s) {
  tpsalie::killmap(s.linear);
  tpsalie::killvec(s.nonlinear);
  tpsalie::killpb(s.pb);
}

// Forward: the factors of the map itself. Reverse: those of its inverse,
// n(f) o L, turned round into L^-1 o n(-f) with the factors reversed.
template <int D>
void factor_into(factored_map<D>& s2, const damap& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(s2.linear.component[1], direction_of<D>::tag_into)) return;
  work_maps w(1);
  equalmap(w[0], s1);
  tpsalie::dpekmap(orbit(s2.constant), w[0]);
  tpsalie::zeroequalmap(w[0], 0.0);
  if constexpr (D < 0) equalmap(w[0], tpsalie::powmap(w[0], -1));
  lie::flofac(handles(w[0]).view(), handles(s2.linear).view(), handles(s2.nonlinear).view());
  if constexpr (D < 0) {
    equalmap(s2.linear, tpsalie::powmap(s2.linear, -1));
    lie::dacmud(handles(s2.nonlinear).view(), -1.0, handles(s2.nonlinear).view());
  }
  s2.nonlinear.factor_order = D;
  tpsalie::equalpbvec(s2.pb, s2.nonlinear);
}

template <int D>
void map_from(damap& s2, const factored_map<D>& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(s2.component[1], direction_of<D>::tag_from)) return;
  work_maps w(1);
  identityequalmap(w[0], 1);
  equalmap(w[0], tpsalie::texpdf(s1.nonlinear, w[0], 2, no, 1.0, D));
  equalmap(s2, D > 0 ? concat(w[0], s1.linear) : concat(s1.linear, w[0]));
  tpsalie::dpokmap(s2, orbit(s1.constant));
}

void map_from(damap& s2, const onelieexponent& s1) { maponeexp(s2, s1); }

// The map of a record times m (record_first) or m times it.
template <class R>
damap times_map(const R& f, const damap& m, bool record_first) {
  return map_valued(
      damap{}, tpsalie::assmap, [&] { return tpsalie::checkmap(m); },
      [&](damap& r) {
        work_maps w(1);
        map_from(w[0], f);
        equalmap(r, record_first ? concat(w[0], m) : concat(m, w[0]));
      });
}

void put_value(double x, std::optional<int> unit) {
  record_io::write_record(unit.value_or(6), record_io::list_directed_line({x}));
}

template <int D>
void print_factored(const factored_map<D>& s, std::optional<int> unit, std::optional<double> prec) {
  for (int i = 1; i <= nd2; ++i) put_value(s.constant[ux(i)], unit);
  tpsalie::daprintmap(s.linear, unit, prec);
  tpsalie::daprintvec(s.nonlinear, unit, prec);
}

template <int D>
bool read_factored(factored_map<D>& s, int unit) {
  for (int i = 1; i <= nd2; ++i)
    if (!read_value(&s.constant[ux(i)], unit, direction_of<D>::reader)) return false;
  return tpsalie::dareadmap(s.linear, unit) && tpsalie::dareadvec(s.nonlinear, unit);
}

// global_verbose as the caller had it, on every way out.
struct verbose_kept {
  bool saved = pc::global_verbose;
  verbose_kept() = default;
  ~verbose_kept() { pc::global_verbose = saved; }
  verbose_kept(const verbose_kept&) = delete;
  verbose_kept& operator=(const verbose_kept&) = delete;
};

}  // namespace

// --- storage -------------------------------------------------------------------

void allocdf(dragtfinn& s) { alloc_factored(s); }
void killdf(dragtfinn& s) { kill_factored(s); }
void allocfd(reversedragtfinn& s) { alloc_factored(s); }
void killrevdf(reversedragtfinn& s) { kill_factored(s); }

void alloconelie(onelieexponent& s) {
  s.eps = 0.0;
  tpsalie::allocvec(s.vector);
  tpsalie::allocpb(s.pb);
}

void killonelie(onelieexponent& s) {
  tpsalie::killvec(s.vector);
  tpsalie::killpb(s.pb);
}

void allocnormal(normalform& s) {
  tpsalie::allocmap(s.transformation);
  allocfd(s.factored);
  allocdf(s.normal);
  tpsalie::allocmap(s.fixed_point_map);
  tpsalie::allocmap(s.dhdj);
  s.tune.fill(0.0);
  s.damping.fill(0.0);
  s.order = no;
  s.jtune = 0;
  s.nres = 0;
  for (auto& k : s.resonance) k.fill(0);
  s.plane = {0, 1, 3, 5, 7};
  s.automatic = true;
}

void killnormal(normalform& s) {
  tpsalie::killmap(s.transformation);
  killrevdf(s.factored);
  killdf(s.normal);
  tpsalie::killmap(s.fixed_point_map);
  tpsalie::killmap(s.dhdj);
}

// --- assignments -------------------------------------------------------------------

void normalmap(normalform& s2, const damap& s1) {
  if (!pc::stable_da) return;
  const verbose_kept verbose;
  // The Lie library's resonance table holds 100.
  if (s2.nres < 0 || s2.nres > 100) {
    put({" normalmap: nres outside 0..100 refused ", s2.nres});
    return;
  }
  if (!target_ok(s2.normal.linear.component[1], "normalMAP 1")) return;
  work_maps w(1);
  pc::lielib_print[7] = s2.automatic ? 0 : -1;
  lie::setidpr(std::span<const int>(s2.plane.data() + 1, 4));
  std::array<std::array<int, 4>, 100> rows{};
  for (int k = 1; k <= s2.nres; ++k)
    for (int j = 1; j <= 4; ++j) rows[ux(k - 1)][ux(j - 1)] = s2.resonance[ux(k)][ux(j)];
  lie::inputres(rows, s2.nres);
  equalmap(w[0], s1);
  tpsalie::dpekmap(orbit(s2.factored.constant), w[0]);
  tpsalie::zeroequalmap(w[0], 0.0);
  if (s2.order < 1 || s2.order > no) s2.order = no;
  if (s2.jtune < 0) s2.jtune = 0;
  lie::mapnormf(handles(w[0]).view(), handles(s2.factored.nonlinear).view(), handles(s2.factored.linear).view(),
                handles(s2.fixed_point_map).view(), handles(s2.normal.linear).view(),
                handles(s2.normal.nonlinear).view(), s2.order, s2.jtune);
  equalmap(s2.normal.linear, tpsalie::getordermap(s2.normal.linear, 1));
  tpsalie::equalpbvec(s2.normal.pb, s2.normal.nonlinear);
  tpsalie::equalpbvec(s2.factored.pb, s2.factored.nonlinear);
  lie::dhdjflo(handles(s2.normal.nonlinear).view(), handles(s2.dhdj).view());
  lie::gettura(std::span<double>(s2.tune.data() + 1, 4), std::span<double>(s2.damping.data() + 1, 4));
  map_from(s2.transformation, s2.factored);
  equalmap(s2.transformation, concat(s2.fixed_point_map, s2.transformation));
  tpsalie::zeroequalmap(s2.transformation, 0.0);
}

void mapnormal(damap& s2, const normalform& s1) {
  if (!pc::stable_da) return;
  tpsa::check_snake();
  work_maps w(2);
  damap& n = w[0];
  damap& t = w[1];
  // The normal-form field holds the rotation too: exponentiated whole, not
  // by degrees 2..no as its factor_order would ask.
  vecfield whole;
  tpsalie::allocvec(whole);
  tpsalie::equalvec(whole, s1.normal.nonlinear);
  whole.factor_order = 0;
  identityequalmap(n, 1);
  equalmap(n, tpsalie::explieflo(whole, n));
  tpsalie::killvec(whole);
  // The map is t o n o t^-1 (t applied last).
  equalmap(t, map_fd(s1.fixed_point_map, s1.factored));
  equalmap(s2, concat(concat(t, n), tpsalie::powmap(t, -1)));
}

void dfmap(dragtfinn& s2, const damap& s1) { factor_into(s2, s1); }
void revdfmap(reversedragtfinn& s2, const damap& s1) { factor_into(s2, s1); }
void mapdf(damap& s2, const dragtfinn& s1) { map_from(s2, s1); }
void maprevdf(damap& s2, const reversedragtfinn& s1) { map_from(s2, s1); }

void oneexpmap(onelieexponent& s2, const damap& s1) {
  if (!pc::stable_da) return;
  if (!target_ok(s2.vector.component[1], "ONEEXPMAP 1")) return;
  work_maps w(1);
  equalmap(w[0], s1);
  const double eps = s2.eps;
  // 0 asks for a tolerance from the map's own size, for this call.
  if (eps == 0.0) s2.eps = 1000.0 * tpsalie::dabsmap(s1);
  lie::flofacg(handles(w[0]).view(), handles(s2.vector).view(), s2.eps);
  s2.eps = eps;
  tpsalie::equalpbvec(s2.pb, s2.vector);
}

void maponeexp(damap& s2, const onelieexponent& s1) {
  if (!pc::stable_da) return;
  tpsa::check_snake();
  work_maps w(1);
  identityequalmap(w[0], 1);
  equalmap(s2, tpsalie::explieflo(s1.vector, w[0]));
}

// --- products ------------------------------------------------------------------------

damap df_map(const dragtfinn& f, const damap& m) { return times_map(f, m, true); }
damap map_df(const damap& m, const dragtfinn& f) { return times_map(f, m, false); }
damap fd_map(const reversedragtfinn& f, const damap& m) { return times_map(f, m, true); }
damap map_fd(const damap& m, const reversedragtfinn& f) { return times_map(f, m, false); }
damap one_map(const onelieexponent& e, const damap& m) { return times_map(e, m, true); }
damap map_one(const damap& m, const onelieexponent& e) { return times_map(e, m, false); }

void go_to_fix_point(const damap& xy, damap& a1, damap& a1i, int nord) {
  if (!pc::stable_da) return;
  lie::gofix(handles(xy).view(), handles(a1).view(), handles(a1i).view(), nord);
}

// --- text forms -------------------------------------------------------------------------

void daprintdf(const dragtfinn& s, std::optional<int> unit, std::optional<double> prec) {
  print_factored(s, unit, prec);
}
void daprintrevdf(const reversedragtfinn& s, std::optional<int> unit, std::optional<double> prec) {
  print_factored(s, unit, prec);
}
bool dareaddf(dragtfinn& s, int unit) { return read_factored(s, unit); }
bool dareadrevdf(reversedragtfinn& s, int unit) { return read_factored(s, unit); }

void daprintonelie(const onelieexponent& s, std::optional<int> unit, std::optional<double> prec) {
  record_io::write_record(unit.value_or(6), record_io::list_directed_line({s.eps, " Convergence Test Number"}));
  tpsalie::daprintvec(s.vector, unit, prec);
  tpsalie::daprintpb(s.pb, unit, prec);
}

bool dareadonelie(onelieexponent& s, int unit) {
  return read_value(&s.eps, unit, "dareadonelie") && tpsalie::dareadvec(s.vector, unit) &&
         tpsalie::dareapb(s.pb, unit);
}

}  // namespace vok::tpsalie_analysis
