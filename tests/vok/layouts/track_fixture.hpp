#pragma once
// A magnet in either form (element or elementp) with its own direction,
// charge and beta0 cells and a kind object aimed at its parameters by hand,
// for the kinds whose objects only refer to the magnet (and the thin kick).
// The kind objects are released with the magnet.

#include <initializer_list>
#include <optional>
#include <vector>

#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace track_test {

namespace pt = vok::polymorphic_taylor;
namespace de = vok::s_def_element;

inline void put(double& v, double x) { v = x; }
inline void put(pt::real_8& v, double x) { pt::dequaldacon(v, x); }
inline void ready(double& v) { v = 0; }
inline void ready(pt::real_8& v) {
  pt::a_opt(v);
  pt::dequaldacon(v, 0.0);
}
inline void drop(double&) {}
inline void drop(pt::real_8& v) { pt::k_opt(v); }

inline void make(vok::element& e, int n) { de::zero_el(e, n); }
inline void make(vok::elementp& e, int n) { de::zero_elp(e, n); }
inline void free_all(vok::element& e) { de::zero_el(e, -1); }
inline void free_all(vok::elementp& e) { de::zero_elp(e, -1); }

template <class K>
void plain_delete(K* k) {
  delete k;
}
template <class K>
vok::kind_ptr<K> owned(K* k) {
  return vok::kind_ptr<K>(k, &plain_delete<K>);
}
template <class T>
void kick_delete(vok::kickt3_g<T>* k) {
  for (auto* f : {&k->thin_h_foc, &k->thin_v_foc, &k->thin_h_angle, &k->thin_v_angle, &k->hf, &k->vf})
    if (*f) drop(**f);
  delete k;
}

// The references of a straight thick kind.
template <class K, class E>
void aim(K& o, E& e) {
  o.p = e.p.get();
  o.l = &e.l;
  o.an = &e.an;
  o.bn = &e.bn;
  o.fint = &e.fint;
  o.hgap = &e.hgap;
  o.h1 = &e.h1;
  o.h2 = &e.h2;
  o.va = &e.va;
  o.vs = &e.vs;
}

// The kinds a magnet of this fixture can be.
inline const std::vector<int> kinds = {30, 31, 32, 33, 36, 38, 39, 41, 42, 46, 48, 49, 50};

template <class E>
struct magnet {
  using T = decltype(E::l);
  E el;
  double beta0 = 1, charge = 1;
  int dir = 1;

  // bn, an per unit length from order 1 on (an padded with 0).
  magnet(int kind, double l, const std::vector<double>& b, const std::vector<double>& a = {}, int method = 2,
         int nst = 3) {
    make(el, static_cast<int>(b.size()));
    el.kind = kind;
    put(el.l, l);
    for (std::size_t i = 0; i < b.size(); ++i) {
      put(el.bn.v[i], b[i]);
      put(el.an.v[i], i < a.size() ? a[i] : 0.0);
    }
    vok::magnet_chart& p = *el.p;
    p.beta0 = &beta0;
    p.charge = &charge;
    p.dir = &dir;
    p.ld = p.lc = l;
    p.method = method;
    p.nst = nst;
    p.exact = kind == 46 || kind == 50;
    set_up_kind();
  }
  ~magnet() { free_all(el); }
  magnet(const magnet&) = delete;
  magnet& operator=(const magnet&) = delete;

 private:
  void set_up_kind() {
    vok::magnet_chart* p = el.p.get();
    switch (el.kind) {
      case 31: el.d0 = owned(new vok::drift1_g<T>{p, &el.l}); break;
      case 32: {
        auto* o = new vok::dkd2_g<T>;
        aim(*o, el);
        o->f = 1;
        el.k2 = owned(o);
        break;
      }
      case 33: {
        auto* o = new vok::kickt3_g<T>;
        o->p = p;
        o->an = &el.an;
        o->bn = &el.bn;
        for (auto* f : {&o->thin_h_foc, &o->thin_v_foc, &o->thin_h_angle, &o->thin_v_angle, &o->hf, &o->vf}) {
          f->emplace();
          ready(**f);
        }
        el.b_sol.emplace();
        ready(*el.b_sol);
        o->b_sol = &*el.b_sol;
        o->patch = false;
        o->ls = 1;
        o->dx = o->dy = o->pitch_x = o->pitch_y = 0;
        el.k3 = vok::kind_ptr<vok::kickt3_g<T>>(o, &kick_delete<T>);
        break;
      }
      case 36: {
        auto* o = new vok::ktk_g<T>;
        aim(*o, el);
        o->matx.emplace();
        o->maty.emplace();
        o->lx.emplace();
        o->ly.emplace();
        el.t6 = owned(o);
        break;
      }
      case 38: el.s8 = owned(new vok::nsmi_g<T>{p, &el.bn}); break;
      case 39: el.s9 = owned(new vok::ssmi_g<T>{p, &el.an}); break;
      case 41: case 42: el.mon14 = owned(new vok::mon_g<T>{p, &el.l, 0.0, 0.0}); break;
      case 46: case 50: {
        auto* o = new vok::strex_g<T>;
        aim(*o, el);
        o->driftkick = false;
        o->likemad = false;
        o->kick_spacing = 1;
        el.k16 = owned(o);
        break;
      }
      case 48: el.rcol18 = owned(new vok::rcol_g<T>{p, &el.l}); break;
      case 49: el.ecol19 = owned(new vok::ecol_g<T>{p, &el.l}); break;
      default: break;
    }
  }
};

}  // namespace track_test
