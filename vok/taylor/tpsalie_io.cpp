// Text forms of the map records, constant and linear parts, arrays of series
// and compiled trees.

#include <algorithm>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsa_text.hpp"
#include "vok/taylor/tpsalie_impl.hpp"

namespace vok::tpsalie {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace da = vok::dabnew;
namespace lie = vok::lielib_kolp_vimo;
using namespace detail;

bool detail::read_value(record_io::read_target target, int unit, std::string_view who) {
  const record_io::read_target targets[] = {target};
  const record_io::read_status st = record_io::list_read_unit(unit, targets);
  if (st.iostat == 0 && st.n_read == 1) return true;
  const std::string why = st.iostat < 0 ? "end of file" : st.message;
  put({"ERROR IN", who, ": file", std::string_view(record_io::unit_path(unit)), ", line",
       static_cast<int>(record_io::record_number(unit)), ":", std::string_view(why)});
  return false;
}

namespace {

void header(const int factor_order, std::optional<int> unit) {
  record_io::write_record(unit.value_or(6),
                          record_io::list_directed_line({factor_order, " Factorization represented"}));
}

// The header integer of a field; the rest of its line is skipped.
bool read_header(int& factor_order, int unit, std::string_view who) { return read_value(&factor_order, unit, who); }

bool read_components(std::span<taylor> c, int unit, std::string_view who) {
  for (taylor& t : c)
    if (!tpsa::rea(t, unit, who)) return false;
  return true;
}

}  // namespace

// --- text forms -------------------------------------------------------------------

void daprintmap(const damap& m, std::optional<int> unit, std::optional<double> prec) {
  for (int i = 1; i <= nd2; ++i) tpsa::pri(m.component[ux(i)], unit, prec, i);
}

void daprintgmap(const gmap& m, std::optional<int> unit, std::optional<double> prec) {
  for (int i = 1; i <= m.count; ++i) tpsa::pri(m.component[ux(i)], unit, prec);
}

void daprintvec(const vecfield& v, std::optional<int> unit, std::optional<double> prec) {
  header(v.factor_order, unit);
  for (int i = 1; i <= nd2; ++i) tpsa::pri(v.component[ux(i)], unit, prec);
}

void daprintpb(const pbfield& p, std::optional<int> unit, std::optional<double> prec) {
  header(p.factor_order, unit);
  tpsa::pri(p.hamiltonian, unit, prec);
}

void daprinttaylor(const taylor& t, std::optional<int> mf, std::optional<double> prec) { tpsa::pri(t, mf, prec); }

void daprinttaylors(std::span<const taylor> t, std::optional<int> unit, std::optional<double> prec) {
  tpsa::pri_taylors(t, unit, prec);
}

void print_for_kesp_parsem(const damap& m, std::optional<int> unit, std::span<const double> ref,
                           std::span<const double> end, std::optional<double> prec) {
  const int u = unit.value_or(6);
  if (!ref.empty() && (ref.size() < std::max<std::size_t>(6, ux(nd2)) || end.size() < ux(nd2))) {
    put({" print_for_kesp_parsem: a reference orbit needs six values and an end orbit of", nd2, "refused"});
    return;
  }
  damap t, d;
  a_opt_damap(t, d);
  equalmap(t, m);
  std::string head;
  if (!ref.empty()) {
    for (int i = 1; i <= nd2; ++i) {
      tpsa::equal(d.component[ux(i)], tpsa::dputint0(1.0, i) - ref[ux(i - 1)]);
      taylor& c = t.component[ux(i)];
      tpsa::equal(c, c - tpsa::getchar(c, "0"));
    }
    if (pc::stable_da) lie::etcct(handles(t).view(), handles(d).view(), handles(t).view());
    for (int i = 1; i <= nd2; ++i) {
      taylor& c = t.component[ux(i)];
      tpsa::equal(c, c + end[ux(i - 1)]);
    }
    head = record_io::list_directed_line({"ref_orbit=(", ref[0], ",", ref[1], ",", ref[2], ",", ref[3], ",",
                                          ref[4], ",", ref[5], "),"});
    file_handler::context(head);
  }
  record_io::write_record(u, head);
  for (int i = 1; i <= nd2; ++i) tpsa::print_for_kesp_parse(t.component[ux(i)], u, prec, i);
  k_opt_damap(t, d);
}

bool dareadmap(damap& m, int unit) { return read_components(comps(m), unit, "dareadmap"); }

bool dareadvec(vecfield& v, int unit) {
  return read_header(v.factor_order, unit, "dareadvec") && read_components(comps(v), unit, "dareadvec");
}

bool dareapb(pbfield& p, int unit) {
  return read_header(p.factor_order, unit, "dareapb") && tpsa::rea(p.hamiltonian, unit, "dareapb");
}

void dareadtaylor(taylor& t, int mf) { tpsa::rea(t, mf, "dareadtaylor"); }

bool dareadtaylors(std::span<taylor> t, int unit) { return tpsa::rea_taylors(t, nd2, unit, "dareadtaylors"); }

// --- constant parts, linear parts and arrays -----------------------------------------

namespace {

template <class M>
void peek_constants(std::span<double> r, const M& m) {
  if (!pc::stable_da) return;
  tpsa::check_snake();
  lie::dapek0(handles(m).view(), r, map_kind<M>::count(m));
}

template <class M>
void poke_constants(M& m, std::span<const double> r) {
  if (!pc::stable_da) return;
  if (m.component[1].i == 0) {
    tpsa::crap1("DPOKMAP 1");
    return;
  }
  lie::dapok0(handles(m).view(), r, map_kind<M>::count(m));
}

}  // namespace

void dpekmap(std::span<double> r, const damap& m) { peek_constants(r, m); }
void dpekgmap(std::span<double> r, const gmap& g) { peek_constants(r, g); }
void dpokmap(damap& m, std::span<const double> r) { poke_constants(m, r); }
void dpokgmap(gmap& g, std::span<const double> r) { poke_constants(g, r); }

void matrixmapr(matrix8& M, const damap& m) {
  if (!pc::stable_da) return;
  tpsa::check_snake();
  std::array<int, 100> e{};
  for (int i = 1; i <= nd2; ++i)
    for (int j = 1; j <= nd2; ++j) {
      e[ux(j - 1)] = 1;
      da::dapek(m.component[ux(i)].i, e, M[ux(i - 1)][ux(j - 1)]);
      e[ux(j - 1)] = 0;
    }
}

void matrixtmapr(taylor_matrix8& T, const damap& m) {
  if (!pc::stable_da) return;
  tpsa::check_snake();
  std::array<int, 8> e{};
  for (int i = 1; i <= nd2; ++i)
    for (int j = 1; j <= nd2; ++j) {
      e[ux(j - 1)] = 1;
      tpsa::equal(T[ux(i - 1)][ux(j - 1)], tpsa::getintnd2(m.component[ux(i)], std::span<const int>(e.data(), ux(nd2))));
      e[ux(j - 1)] = 0;
    }
}

void mapmatrixr(damap& m, const matrix8& M) {
  if (!pc::stable_da) return;
  if (m.component[1].i == 0) {
    tpsa::crap1("IdentityEQUALMAP 1");
    return;
  }
  lie::daclrd(handles(m).view());
  std::array<int, 100> e{};
  for (int i = 1; i <= nd2; ++i)
    for (int j = 1; j <= nd2; ++j) {
      e[ux(j - 1)] = 1;
      da::dapok(m.component[ux(i)].i, e, M[ux(i - 1)][ux(j - 1)]);
      e[ux(j - 1)] = 0;
    }
}

void maptaylors(damap& m, std::span<const taylor> t) {
  if (!pc::stable_da) return;
  if (m.component[1].i == 0) {
    tpsa::crap1("MAPTAYLORS 1");
    return;
  }
  for (int i = 1; i <= nd2; ++i) tpsa::equal(m.component[ux(i)], t[ux(i - 1)]);
}

void taylorsmap(std::span<taylor> t, const damap& m) {
  if (!pc::stable_da) return;
  tpsa::check_snake();
  if (t[0].i == 0) {
    tpsa::crap1("TAYLORSMAP 1");
    return;
  }
  for (int i = 1; i <= nd2; ++i) tpsa::equal(t[ux(i - 1)], m.component[ux(i)]);
}

void treemap(tree& tr, const damap& m) {
  if (!pc::stable_da) return;
  tpsa::check_snake();
  for (int i = 1; i <= nd2; ++i) {
    taylor h{tr.handle[ux(i)]};
    tpsa::maketree(m.component[ux(i)], h);
  }
}

double dabsmap(const damap& m) {
  if (!pc::stable_da) return 0.0;
  if (m.component[1].i == 0) tpsa::crap1("DABSMAP 1");
  double s = 0.0;
  for (int i = 1; i <= nd2; ++i) s += tpsa::full_abst(m.component[ux(i)]);
  return s;
}

}  // namespace vok::tpsalie
