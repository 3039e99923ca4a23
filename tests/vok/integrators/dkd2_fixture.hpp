#pragma once
// A straight magnet of the drift-kick-drift kind with its own chart, length
// and multipoles, on either number type; real_8 parameters are made ready and
// released with it.

#include <array>
#include <vector>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_status_chart.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace dkd2_test {

namespace pt = vok::polymorphic_taylor;

inline void ready(double& v, double x) { v = x; }
inline void ready(pt::real_8& v, double x) {
  pt::a_opt(v);
  pt::dequaldacon(v, x);
}
inline void release(double&) {}
inline void release(pt::real_8& v) { pt::k_opt(v); }

inline vok::s_status::internal_state state(bool time, int totalpath) {
  vok::s_status::internal_state k;
  k.time = time;
  k.totalpath = totalpath;
  return k;
}

// A particle off the axis in every plane.
inline const std::array<double, 6> start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};

template <class T>
struct magnet {
  vok::magnet_chart p;
  double beta0 = 1;
  double charge = 1;
  int dir = 1;
  T l{};
  sim_utils::bounded_array<T> an, bn;
  // End parameters, all zero unless a test sets them.
  sim_utils::bounded_array<T> fint, hgap;
  T h1{}, h2{}, va{}, vs{};
  vok::dkd2_g<T> el;

  // bn and an per unit length from order 1 on.
  magnet(double length, const std::vector<double>& b, const std::vector<double>& a, int method, int nst, bool exact,
         double beta = 1) {
    beta0 = beta;
    p.beta0 = &beta0;
    p.charge = &charge;
    p.dir = &dir;
    p.ld = length;
    p.method = method;
    p.nst = nst;
    p.exact = exact;
    p.nmul = static_cast<int>(b.size());
    ready(l, length);
    an.allocated = bn.allocated = true;
    an.v.resize(b.size());
    bn.v.resize(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
      ready(bn.v[i], b[i]);
      ready(an.v[i], i < a.size() ? a[i] : 0.0);
    }
    el.p = &p;
    el.l = &l;
    el.an = &an;
    el.bn = &bn;
    el.f = 1;
    p.edge.allocated = true;
    p.edge.v.assign(2, 0.0);
    fint.allocated = hgap.allocated = true;
    fint.v.resize(2);
    hgap.v.resize(2);
    for (int i = 0; i < 2; ++i) {
      ready(fint.v[i], 0.0);
      ready(hgap.v[i], 0.0);
    }
    for (T* v : {&h1, &h2, &va, &vs}) ready(*v, 0.0);
    el.fint = &fint;
    el.hgap = &hgap;
    el.h1 = &h1;
    el.h2 = &h2;
    el.va = &va;
    el.vs = &vs;
  }
  ~magnet() {
    release(l);
    for (auto& v : fint.v) release(v);
    for (auto& v : hgap.v) release(v);
    for (T* v : {&h1, &h2, &va, &vs}) release(*v);
    for (auto& v : an.v) release(v);
    for (auto& v : bn.v) release(v);
  }
  magnet(const magnet&) = delete;
  magnet& operator=(const magnet&) = delete;
};

// A node orbit record sized for a magnet of nst steps, released with it.
struct node_record {
  vok::element e;
  vok::fibre f;
  vok::mid_orbit mid;
  explicit node_record(int nst) {
    vok::s_status::alloc_p(e.p);
    e.p->nst = nst;
    f.mag = &e;
    vok::s_def_all_kinds::alloc_fibre(mid, f);
  }
  ~node_record() {
    vok::kill_midr(mid);
    vok::s_status::dealloc_p(e.p);
  }
  node_record(const node_record&) = delete;
  node_record& operator=(const node_record&) = delete;
};

}  // namespace dkd2_test
