#pragma once
// A standing-wave cavity held by an element and its polymorphic twin in one
// fibre, with the defaults of a new kind-34 magnet (one harmonic, f(1) = 1);
// the kind objects are made here since the tests need no element set-up.

#include <memory>

#include "tests/vok/integrators/cav4_fixture.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace cavity_fibre_test {

namespace pt = vok::polymorphic_taylor;

using dkd2_test::ready;

inline double value(double v) { return v; }
inline double value(const pt::real_8& v) {
  double r = 0;
  pt::realequal(r, v);
  return r;
}

template <class C, class E>
void point(C& c, E& e, int nf) {
  c.thin = &e.thin;
  c.p = e.p.get();
  c.l = &e.l;
  c.an = &e.an;
  c.bn = &e.bn;
  c.volt = &*e.volt;
  c.freq = &*e.freq;
  c.phas = &*e.phas;
  c.delta_e = &*e.delta_e;
  cav4_test::own_defaults(c, nf);
  c.t = 0.5;  // not a default, so that a reset shows
}

// length in m, volt, freq, phas as the element holds them.
struct cavity_fibre {
  vok::element el;
  vok::elementp elp;
  vok::fibre f;
  int dir = 1;
  double charge = 1;
  double beta0 = 1;
  double gamma0i = 0;

  explicit cavity_fibre(int nst = 3, double length = 0.5, double volt = 2, double freq = 3e8, double phas = 0.3,
                        int kind = 34) {
    el.kind = elp.kind = kind;
    el.p = std::make_unique<vok::magnet_chart>();
    elp.p = std::make_unique<vok::magnet_chart>();
    for (auto* p : {el.p.get(), elp.p.get()}) {
      p->nst = nst;
      p->ld = length;
      p->lc = length;
      p->p0c = 1;
      p->beta0 = &beta0;
      p->gamma0i = &gamma0i;
      p->dir = &dir;
      p->charge = &charge;
    }
    el.l = length;
    ready(elp.l, length);
    el.thin = false;
    elp.thin = false;
    el.volt = volt;
    el.freq = freq;
    el.phas = phas;
    el.delta_e = 0;
    elp.volt.emplace();
    elp.freq.emplace();
    elp.phas.emplace();
    ready(*elp.volt, volt);
    ready(*elp.freq, freq);
    ready(*elp.phas, phas);
    elp.delta_e = 0;
    if (kind == 34) {
      el.c4 = vok::kind_ptr<vok::CAV4>(new vok::CAV4, [](vok::CAV4* c) {
        vok::s_def_kind::zero_cav4r(*c, -1);
        delete c;
      });
      elp.c4 = vok::kind_ptr<vok::CAV4P>(new vok::CAV4P, [](vok::CAV4P* c) {
        vok::s_def_kind::zero_cav4p(*c, -1);
        delete c;
      });
      point(*el.c4, el, 1);
      point(*elp.c4, elp, 1);
    }
    f.mag = &el;
    f.magp = &elp;
    f.dir = &dir;
    f.charge = &charge;
    el.parent_fibre = &f;
    elp.parent_fibre = &f;
  }
  ~cavity_fibre() {
    elp.c4.reset();
    el.c4.reset();
    pt::k_opt(*elp.volt, &*elp.freq, &*elp.phas, &elp.l);
  }
  cavity_fibre(const cavity_fibre&) = delete;
  cavity_fibre& operator=(const cavity_fibre&) = delete;
};

}  // namespace cavity_fibre_test
