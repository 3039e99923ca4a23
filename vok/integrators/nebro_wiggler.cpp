// Wiggler records: set-up, emptying and release of the object and its term
// table, in both number forms.

#include "vok/integrators/nebro_wiggler.hpp"

#include <span>

namespace vok::nebro_wiggler {

namespace pt = polymorphic_taylor;

namespace {

template <class V>
void drop(sim_utils::bounded_array<V>& a) {
  a = sim_utils::bounded_array<V>{};
}
template <class V>
void drop(sim_utils::array2d<V>& a) {
  a = sim_utils::array2d<V>{};
}
template <class V>
void make(sim_utils::bounded_array<V>& a, int n, const V& v) {
  a.lb = 1;
  a.v.assign(static_cast<std::size_t>(n), v);
  a.allocated = true;
}
template <class V>
void make(sim_utils::array2d<V>& a, int n, const V& v) {
  a.m = 3;
  a.n = n;
  a.v.assign(static_cast<std::size_t>(3 * n), v);
  a.allocated = true;
}

std::span<real_8> all(sim_utils::bounded_array<real_8>& a) { return {a.v.data(), a.v.size()}; }
std::span<real_8> all(sim_utils::array2d<real_8>& a) { return {a.v.data(), a.v.size()}; }

// Every real_8 of the two groups, by group.
template <class Fn>
void each_group(undu_p& w, Fn fn) {
  if (w.k.allocated) {
    fn(w.k, w.a, w.f, w.x0, w.y0);
  }
  if (w.ke.allocated) {
    fn(w.ke, w.ae, w.fe, w.x0e, w.y0e);
  }
}

void release_all(std::span<real_8> s) {
  for (auto& v : s) pt::k_opt(v);
}

template <class T>
void zero_w(undu_g<T>& w, int code) {
  if (code == 0) {
    w = undu_g<T>{};
  } else if (code == -1) {
    if (w.k.allocated) {
      drop(w.a), drop(w.f), drop(w.x0), drop(w.y0), drop(w.form), drop(w.k);
    }
    if (w.ke.allocated) {
      drop(w.ae), drop(w.fe), drop(w.x0e), drop(w.y0e), drop(w.forme), drop(w.ke);
    }
    w.offset.reset();
    if (w.ex.allocated) drop(w.ex), drop(w.ey);
    w.n.reset();
    w.ne.reset();
  }
}

template <class T>
void pointers_w(undu_g<T>& w, int n, int ne, const T& zero) {
  w.n = std::make_unique<int>(n);
  w.ne = std::make_unique<int>(ne);
  if (n > 0) {
    make(w.a, n, zero), make(w.f, n, zero), make(w.x0, n, zero), make(w.y0, n, zero);
    make(w.form, n, 0);
    make(w.k, n, zero);
  }
  w.offset = std::make_unique<T>(zero);
  if (ne > 0) {
    make(w.ae, ne, zero), make(w.fe, ne, zero), make(w.x0e, ne, zero), make(w.y0e, ne, zero);
    make(w.forme, ne, 0);
    make(w.ke, ne, zero);
  }
  make(w.ex, 24, 0.0);
  make(w.ey, 24, 0.0);
}

template <class T>
void make_object(nebro_g<T>& o) {
  o.n_min_steps = std::make_unique<int>(wiggler_nebro);
  o.xprime = std::make_unique<bool>(xprime_nebro);
  o.w = std::make_unique<undu_g<T>>();
}

}  // namespace

void zero_wr(undu_r& w, int code) { zero_w(w, code); }

void zero_wp(undu_p& w, int code) {
  if (code == -1 && (w.k.allocated || w.ke.allocated)) kill_wiggler(w);
  zero_w(w, code);
}

void pointers_wr(undu_r& w, int n, int ne) {
  if (w.offset) zero_wr(w, -1);
  zero_wr(w, 0);
  pointers_w(w, n, ne, 0.0);
}

void pointers_wp(undu_p& w, int n, int ne) {
  if (w.offset) {
    kill_wiggler(w);
    zero_wp(w, -1);
  }
  zero_wp(w, 0);
  pointers_w(w, n, ne, real_8{});
  alloc_wiggler(w);
}

void alloc_wiggler(undu_p& w) {
  each_group(w, [](auto& k, auto& a, auto& f, auto& x0, auto& y0) {
    for (auto& v : k.v) pt::a_opt(v);
    for (auto* g : {&a, &f, &x0, &y0}) pt::allocpolyn(all(*g));
  });
  if (w.offset) pt::allocpoly(*w.offset);
}

void kill_wiggler(undu_p& w) {
  each_group(w, [](auto& k, auto& a, auto& f, auto& x0, auto& y0) {
    release_all(all(k));
    for (auto* g : {&a, &x0, &y0, &f}) release_all(all(*g));
  });
}

void reset_wig(undu_p& w) {
  each_group(w, [](auto& k, auto& a, auto& f, auto& x0, auto& y0) {
    pt::resetpoly_r31n(all(k));
    for (auto* g : {&a, &f, &x0, &y0}) pt::resetpoly_r31n(all(*g));
  });
  if (w.offset) pt::resetpoly_r31(*w.offset);
}

void zero_nebror(nebro& o, int code) {
  if (code == 0) {
    drop(o.internal);
    o.n_min_steps.reset();
    o.xprime.reset();
    o.w.reset();
  } else if (code == -1 && o.internal.allocated) {
    drop(o.internal);
    o.n_min_steps.reset();
    o.xprime.reset();
    if (o.w) zero_wr(*o.w, -1);
    o.w.reset();
  }
}

void zero_nebrop(nebrop& o, int code) {
  if (code == 0) {
    drop(o.internal);
    o.n_min_steps.reset();
    o.xprime.reset();
    o.w.reset();
  } else if (code == -1 && o.internal.allocated) {
    release_all(all(o.internal));
    if (o.w) {
      kill_wiggler(*o.w);
      zero_wp(*o.w, -1);
    }
    drop(o.internal);
    o.n_min_steps.reset();
    o.w.reset();
    o.xprime.reset();
  }
}

void pointers_nebror(nebro& o) {
  make(o.internal, 6, 0.0);
  make_object(o);
}

void pointers_nebrop(nebrop& o) {
  make(o.internal, 6, real_8{});
  make_object(o);
}

void alloc_nebro(nebrop& o) { pt::allocpolyn(all(o.internal)); }

void kill_nebro(nebrop& o) {
  release_all(all(o.internal));
  if (o.w) kill_wiggler(*o.w);
}

void reset_wi(nebrop& o) {
  pt::resetpoly_r31n(all(o.internal));
  if (o.w) reset_wig(*o.w);
}

}  // namespace vok::nebro_wiggler
