// Lie exponentials of vector fields and Poisson-bracket fields on maps and
// series.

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

constexpr double series_eps = 1e-9;

// The field of a Hamiltonian, released on every exit.
struct field_of {
  vecfield f{};
  explicit field_of(const pbfield& h) {
    allocvec(f);
    equalvecpb(f, h);
  }
  ~field_of() { killvec(f); }
  field_of(const field_of&) = delete;
  field_of& operator=(const field_of&) = delete;
};

}  // namespace

damap texpdf(const vecfield& h, const damap& x, int nrmin, int nrmax, double sca, int ifac) {
  return map_valued(
      damap{}, assmap, [&] { return checkvec(h) & checkmap(x); },
      [&](damap& r) {
        work_maps w(1);
        lie::facflod(handles(h).view(), handles(x).view(), handles(w[0]).view(), nrmin, nrmax, sca, ifac);
        lie::dacopd(handles(w[0]).view(), handles(r).view());
      });
}

taylor texpdft(const vecfield& h, const taylor& x, int nrmin, int nrmax, double sca, int ifac) {
  return map_valued(
      taylor{}, asstaylor, [&] { return checkvec(h) & checktaylor(x); },
      [&](taylor& r) {
        lie::facflo(handles(h).view(), x.i, df::temp, nrmin, nrmax, sca, ifac);
        da::dacop(df::temp, r.i);
      });
}

damap explieflo(const vecfield& h, const damap& x) {
  return map_valued(
      damap{}, assmap, [&] { return checkvec(h) & checkmap(x); },
      [&](damap& r) {
        if (h.factor_order == 0) {
          work_maps w(1);
          lie::expflod(handles(h).view(), handles(x).view(), handles(w[0]).view(), series_eps, nrmax);
          lie::dacopd(handles(w[0]).view(), handles(r).view());
        } else {
          equalmap(r, texpdf(h, x, 2, no, 1.0, h.factor_order));
        }
      });
}

taylor expflot(const vecfield& h, const taylor& x) {
  return map_valued(
      taylor{}, asstaylor, [&] { return checkvec(h) & checktaylor(x); },
      [&](taylor& r) {
        if (h.factor_order == 0) {
          lie::expflo(handles(h).view(), x.i, df::temp, series_eps, nrmax);
          da::dacop(df::temp, r.i);
        } else {
          tpsa::equal(r, texpdft(h, x, 2, no, 1.0, h.factor_order));
        }
      });
}

damap expliepb(const pbfield& h, const damap& x) {
  return map_valued(
      damap{}, assmap, [&] { return checkpb(h) & checkmap(x); },
      [&](damap& r) {
        const field_of f(h);
        equalmap(r, explieflo(f.f, x));
      });
}

taylor exppb(const pbfield& h, const taylor& x) {
  return map_valued(
      taylor{}, asstaylor, [&] { return checkpb(h) & checktaylor(x); },
      [&](taylor& r) {
        const field_of f(h);
        tpsa::equal(r, expflot(f.f, x));
      });
}

}  // namespace vok::tpsalie
