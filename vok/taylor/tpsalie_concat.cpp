// Composition, transformation by maps, actions of fields, orders and
// evaluation of the map records.

#include <algorithm>

#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/da/dabnew_maps.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsalie_impl.hpp"

namespace vok::tpsalie {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace da = vok::dabnew;
namespace lie = vok::lielib_kolp_vimo;
using namespace detail;

namespace {

const std::array<double, 100> zeros{};

void copy_into(const handle_list<8>& w, damap& r) { lie::dacopd(w.view(), handles(r).view()); }

bool counts_within(bool ok, std::string_view who, int a, int b) {
  if (!ok) put({who, ": second count", b, "outside the limit set by the first", a, "refused"});
  return ok;
}

// The taylor layer's frame for the series-valued field actions.
template <class Body>
taylor series_valued(Body body) {
  taylor r;
  int l0 = 0;
  if (!tpsa::open_scratch(r, l0)) return r;
  body(r);
  tpsa::close_scratch(l0);
  return r;
}

template <class R, class Op>
R each_component(R r, void (*take)(R&), bool (*check)(const R&), const R& m, Op op) {
  return map_valued(
      r, take, [&] { return check(m); },
      [&](R& out) {
        const auto in = comps(m);
        auto o = comps(out);
        for (std::size_t i = 0; i < o.size(); ++i) tpsa::equal(o[i], op(in[i]));
      });
}

bool check_gmap(const gmap&) { return true; }

}  // namespace

damap concat(const damap& s1, const damap& s2) {
  return map_valued(
      damap{}, assmap, [&] { return checkmap(s1) & checkmap(s2); },
      [&](damap& r) {
        work_maps w(3);
        equalmap(w[0], s1);
        equalmap(w[1], s2);
        std::array<double, 8> c{};
        dpekmap(c, s1);
        dpokmap(w[0], zeros);
        dpokmap(w[1], zeros);
        lie::etcct(handles(w[0]).view(), handles(w[1]).view(), handles(w[2]).view());
        copy_into(handles(w[2]), r);
        dpokmap(r, c);
      });
}

gmap concatg(const gmap& s1, const gmap& s2) {
  gmap r0;
  r0.count = s1.count;
  return map_valued(
      r0, assgmap, [&] { return counts_within(s2.count <= s1.count, "concatg", s1.count, s2.count); },
      [&](gmap& r) {
        work_gmaps w(3, s1.count);
        equalgmap(w[0], s1);
        equalgmap(w[1], s2);
        std::array<double, 100> c{};
        dpekgmap(c, s2);
        dpokgmap(w[0], zeros);
        dpokgmap(w[1], zeros);
        lie::getcct(handles(w[0]).view(), handles(w[1]).view(), handles(w[2]).view(), s1.count);
        for (int i = 1; i <= r.count; ++i) da::dacop(w[2].component[ux(i)].i, r.component[ux(i)].i);
        dpokgmap(r, c);
      });
}

damap concator(const damap& s1, const damap& s2) {
  return map_valued(
      damap{}, assmap, [&] { return checkmap(s1) & checkmap(s2); },
      [&](damap& r) {
        work_maps w(1);
        lie::etcct(handles(s1).view(), handles(s2).view(), handles(w[0]).view());
        copy_into(handles(w[0]), r);
      });
}

gmap concatorg(const gmap& s1, const gmap& s2) {
  gmap r0;
  r0.count = s1.count;
  return map_valued(
      r0, assgmap, [&] { return counts_within(s2.count >= s1.count, "concatorg", s1.count, s2.count); },
      [&](gmap& r) {
        work_gmaps w(1, nv);
        handle_list<100> y = handles(s2);
        y.n = s1.count;
        lie::getcct(handles(s1).view(), y.view(), handles(w[0]).view(), s1.count);
        for (int i = 1; i <= r.count; ++i) da::dacop(w[0].component[ux(i)].i, r.component[ux(i)].i);
      });
}

taylor trxtaylor(const taylor& t, const damap& m) {
  return map_valued(
      taylor{}, asstaylor, [&] { return checktaylor(t) & checkmap(m); },
      [&](taylor& r) {
        work_maps w(1);
        equalmap(w[0], m);
        dpokmap(w[0], zeros);
        lie::trx(t.i, df::temp, handles(w[0]).view());
        da::dacop(df::temp, r.i);
      });
}

taylor trxgtaylor(const taylor& t, const gmap& g) {
  return map_valued(taylor{}, asstaylor, no_check, [&](taylor& r) {
    work_gmaps w(1, g.count);
    equalgmap(w[0], g);
    dpokgmap(w[0], zeros);
    lie::gtrx(t.i, df::temp, handles(w[0]).view(), g.count);
    da::dacop(df::temp, r.i);
  });
}

taylor trxtaylorc(const taylor& t, const damap& m) {
  return map_valued(
      taylor{}, asstaylor, [&] { return checktaylor(t) & checkmap(m); },
      [&](taylor& r) {
        lie::trx(t.i, df::temp, handles(m).view());
        da::dacop(df::temp, r.i);
      });
}

taylor trxgtaylorc(const taylor& t, const gmap& g) {
  return map_valued(taylor{}, asstaylor, no_check, [&](taylor& r) {
    lie::gtrx(t.i, df::temp, handles(g).view(), g.count);
    da::dacop(df::temp, r.i);
  });
}

pbfield trxpb(const damap& m, const pbfield& f) {
  return map_valued(
      pbfield{}, asspb, [&] { return checkpb(f) & checkmap(m); },
      [&](pbfield& r) {
        tpsa::equal(r.hamiltonian, trxtaylor(f.hamiltonian, m));
        r.factor_order = f.factor_order;
      });
}

vecfield trxflow(const damap& m, const vecfield& v) {
  if (!pc::stable_da) return {};
  work_maps w(2);
  return map_valued(
      vecfield{}, assvec, [&] { return checkvec(v) & checkmap(m); },
      [&](vecfield& r) {
        equalmap(w[0], m);
        dpokmap(w[0], zeros);
        lie::trxflo(handles(v).view(), handles(w[1]).view(), handles(w[0]).view());
        lie::dacopd(handles(w[1]).view(), handles(r).view());
        r.factor_order = v.factor_order;
      });
}

taylor mul_pbf_t(const pbfield& f, const taylor& t) {
  return series_valued([&](taylor& r) {
    tpsa::dequaldacon(r, 0.0);
    tpsa::equal(r, tpsa::pbbra(f.hamiltonian, t));
  });
}

taylor mul_vecf_t(const vecfield& v, const taylor& t) {
  return series_valued([&](taylor& r) {
    tpsa::dequaldacon(r, 0.0);
    for (int i = 1; i <= nd2; ++i) tpsa::equal(r, r + v.component[ux(i)] * tpsa::getdiff(t, i));
  });
}

damap mul_vecf_map(const vecfield& v, const damap& m) {
  return map_valued(damap{}, assmap, no_check, [&](damap& r) {
    identityequalmap(r, 0);
    for (int i = 1; i <= nd2; ++i) tpsa::equal(r.component[ux(i)], mul_vecf_t(v, m.component[ux(i)]));
  });
}

damap mul_pbf_map(const pbfield& f, const damap& m) {
  return map_valued(damap{}, assmap, no_check, [&](damap& r) {
    identityequalmap(r, 0);
    for (int i = 1; i <= nd2; ++i) tpsa::equal(r.component[ux(i)], mul_pbf_t(f, m.component[ux(i)]));
  });
}

damap cutorder(const damap& m, int k) {
  return each_component(damap{}, assmap, checkmap, m, [k](taylor c) { return tpsa::cutorder(c, k); });
}

gmap cutorderg(const gmap& m, int k) {
  gmap r;
  r.count = m.count;
  return each_component(r, assgmap, check_gmap, m, [k](taylor c) { return tpsa::cutorder(c, k); });
}

pbfield cutorderpb(const pbfield& m, int k) {
  pbfield r = each_component(pbfield{}, asspb, checkpb, m, [k](taylor c) { return tpsa::cutorder(c, k); });
  if (pc::stable_da) r.factor_order = m.factor_order;
  return r;
}

vecfield cutordervec(const vecfield& m, int k) {
  vecfield r = each_component(vecfield{}, assvec, checkvec, m, [k](taylor c) { return tpsa::cutorder(c, k); });
  if (pc::stable_da) r.factor_order = m.factor_order;
  return r;
}

damap getordermap(const damap& m, int k) {
  return each_component(damap{}, assmap, checkmap, m, [k](taylor c) { return tpsa::getorder(c, k); });
}

gmap getordergmap(const gmap& m, int k) {
  gmap r;
  r.count = m.count;
  return each_component(r, assgmap, check_gmap, m, [k](taylor c) { return tpsa::getorder(c, k); });
}

pbfield getorderpb(const pbfield& m, int k) {
  return each_component(pbfield{}, asspb, checkpb, m, [k](taylor c) { return tpsa::getorder(c, k); });
}

vecfield getordervec(const vecfield& m, int k) {
  return each_component(vecfield{}, assvec, checkvec, m, [k](taylor c) { return tpsa::getorder(c, k); });
}

void pushtree(const tree& t, std::span<const double> x, std::span<double> y) {
  const std::size_t n = std::min(ux(nd2), y.size());
  for (std::size_t i = 0; i < n; ++i) da::ppush1(t.handle[i + 1], x, y[i]);
  for (std::size_t i = n; i < y.size() && i < x.size(); ++i) y[i] = x[i];
}

std::array<double, 8> pushmatrixr(const matrix8& M, std::span<const double> x) {
  std::array<double, 8> y{};
  for (int k = 0; k < nd2; ++k)
    for (int i = 0; i < nd2; ++i) y[ux(k)] += M[ux(k)][ux(i)] * x[ux(i)];
  return y;
}

std::array<double, 100> pushmap(const damap& m, std::span<const double> x) {
  tree t;
  alloctree(t);
  if (pc::stable_da) treemap(t, m);
  std::array<double, 100> point{};
  std::copy_n(x.begin(), std::min(x.size(), ux(nv)), point.begin());
  std::array<double, 100> y{};
  pushtree(t, point, y);
  killtree(t);
  return y;
}

double push1pol(int h, std::span<const double> x) {
  double r = 0.0;
  da::ppush1(h, x, r);
  return r;
}

double push1polslow(const taylor& t, std::span<const double> x) {
  taylor p;
  lie::etall1(p.i);
  tpsa::maketree(t, p);
  const double r = push1pol(p.i, x);
  da::dadal1(p.i);
  return r;
}

void flip_damap(const damap& x, damap& y) { lie::flip(handles(x).view(), handles(y).view()); }

void flip_taylor(const taylor& x, taylor& y, int i) { lie::flip_i(x.i, y.i, i); }

void flip_vecfield(const vecfield& x, vecfield& y, int i) {
  lie::flipflo(handles(x).view(), handles(y).view(), i);
}

}  // namespace vok::tpsalie
