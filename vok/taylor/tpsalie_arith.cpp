// Map arithmetic, powers and the symplecticity check.

#include <cmath>

#include "record_io/format.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsalie_impl.hpp"

namespace vok::tpsalie {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;
namespace lie = vok::lielib_kolp_vimo;
using namespace detail;

namespace {

damap linear_combination(const damap& a, double ra, const damap& b, double rb) {
  return map_valued(
      damap{}, assmap, [&] { return checkmap(a) & checkmap(b); },
      [&](damap& r) { lie::dalind(handles(a).view(), ra, handles(b).view(), rb, handles(r).view()); });
}

damap scaled(const damap& a, double c) {
  return map_valued(
      damap{}, assmap, [&] { return checkmap(a); },
      [&](damap& r) {
        work_maps w(1);
        for (int i = 1; i <= nd2; ++i) da::dacmu(a.component[ux(i)].i, c, w[0].component[ux(i)].i);
        lie::dacopd(handles(w[0]).view(), handles(r).view());
      });
}

// Component i = variable i (the constant 1 beyond nv).
void gmap_identity(std::span<taylor> c) {
  for (std::size_t i = 0; i < c.size(); ++i) tpsa::equal(c[i], tpsa::dputint0(1.0, static_cast<int>(i + 1)));
}

// All of a general map's components: its count need not be nd2 (a fit's map
// of equations has one component a variable and no phase space at all).
void copy_gmap(const gmap& w, gmap& r) {
  for (int i = 1; i <= w.count; ++i) da::dacop(w.component[ux(i)].i, r.component[ux(i)].i);
}
void copy_components(const damap& w, damap& r) { lie::dacopd(handles(w).view(), handles(r).view()); }
void copy_components(const gmap& w, gmap& r) { copy_gmap(w, r); }

}  // namespace

damap addmap(const damap& a, const damap& b) { return linear_combination(a, 1.0, b, 1.0); }
damap submap(const damap& a, const damap& b) { return linear_combination(a, 1.0, b, -1.0); }
damap dmulmapsc(const damap& a, double r) { return scaled(a, r); }
damap mulmapsc(const damap& a, float r) { return scaled(a, static_cast<double>(r)); }
damap imulmapsc(const damap& a, int i) { return scaled(a, static_cast<double>(i)); }
damap scdmulmap(double r, const damap& a) { return scaled(a, r); }
damap scmulmap(float r, const damap& a) { return scaled(a, static_cast<double>(r)); }
damap scimulmap(int i, const damap& a) { return scaled(a, static_cast<double>(i)); }

namespace {

// One step of a power: w = s1 o w for a damap (the result keeps s1's
// constant part), w = w o s1 for a general map (likewise).
void power_step(damap& w, const damap& s1) { equalmap(w, concat(s1, w)); }
void power_step(gmap& w, const gmap& s1) { equalgmap(w, concatg(w, s1)); }

template <class M>
M power(const M& s1, int k) {
  using K = map_kind<M>;
  const int n = K::count(s1);
  return map_valued(
      K::shaped_like(s1), K::take, [&] { return K::check(s1); },
      [&](M& r) {
        work<M> w(1, n);
        if (w[0].component[1].i == 0) tpsa::crap1("IdentityEQUALMAP 1");
        gmap_identity(comps(w[0]));
        for (long long i = 0; i < std::llabs(k); ++i) power_step(w[0], s1);
        if (k < 0) lie::getinv(handles(w[0]).view(), handles(w[0]).view(), n);
        copy_components(w[0], r);
      });
}

}  // namespace

damap powmap(const damap& s1, int k) { return power(s1, k); }
gmap gpowmap(const gmap& s1, int k) { return power(s1, k); }

gmap gpowmaptpsa(const gmap& s1, int k) {
  return map_valued(map_kind<gmap>::shaped_like(s1), assgmap, no_check, [&](gmap& r) {
    const int n = s1.count;
    work<gmap> w(2, n);
    gmap& p = w[0];
    gmap& z = w[1];
    gmap_identity(comps(p));
    for (long long i = 0; i < std::llabs(k); ++i) equalgmap(p, concatorg(p, s1));
    std::array<double, 100> c{};
    dpekgmap(c, p);
    if (k < 0) lie::getinv(handles(p).view(), handles(p).view(), n);
    for (int i = 1; i <= n; ++i) tpsa::equal(z.component[ux(i)], tpsa::dputint0(1.0, i) - c[ux(i - 1)]);
    equalgmap(p, concatorg(p, z));
    copy_gmap(p, r);
  });
}

damap powmap_inv(const damap& s1, std::span<const int> jj) {
  if (!pc::stable_da) return {};
  std::array<int, 100> sel{};
  for (int i = 0; i < nd2 && ux(i) < jj.size(); ++i) sel[ux(i)] = jj[ux(i)];
  return map_valued(
      damap{}, assmap, [&] { return checkmap(s1); },
      [&](damap& r) {
        work_maps w(1);
        if (s1.component[1].i == 0) tpsa::crap1("POWMAP_INV 2");
        lie::etpin(handles(s1).view(), handles(w[0]).view(), sel);
        lie::dacopd(handles(w[0]).view(), handles(r).view());
      });
}

void checksymp(const damap& s1, double* norm, std::optional<bool> orthogonal) {
  const bool printing = norm == nullptr || pc::lielib_print[9] == 1;
  matrix8 M{};
  if (pc::stable_da) matrixmapr(M, s1);
  matrix8 J{};
  if (orthogonal.value_or(false)) {
    for (int i = 0; i < 2 * nd; ++i) J[ux(i)][ux(i)] = 1.0;
  } else {
    for (int p = 0; p < nd; ++p) {
      J[ux(2 * p)][ux(2 * p + 1)] = 1.0;
      J[ux(2 * p + 1)][ux(2 * p)] = -1.0;
    }
  }
  matrix8 JM{};
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t j = 0; j < 8; ++j)
      for (std::size_t k = 0; k < 8; ++k) JM[i][j] += J[i][k] * M[k][j];
  double sum = 0.0;
  for (int i = 0; i < nd2; ++i) {
    std::array<double, 8> row{};
    for (std::size_t j = 0; j < 8; ++j)
      for (std::size_t k = 0; k < 8; ++k) row[j] += M[k][ux(i)] * JM[k][j];
    if (printing) {
      std::vector<record_io::item> items(row.begin(), row.begin() + nd2);
      record_io::write_record(record_io::stdout_unit, record_io::format_records("(6(1x,e15.8))", items));
    }
    for (int j = 0; j < nd2; ++j) sum += std::abs(row[ux(j)]);
  }
  const double deviation = std::abs(sum - nd2);
  if (printing)
    record_io::write_record(record_io::stdout_unit, record_io::format_line("(a29,1x,e15.8)",
                                                                           {"deviation from symplecticity ", deviation}));
  if (norm) *norm = deviation;
}

}  // namespace vok::tpsalie
