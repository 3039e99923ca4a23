#include "vok/tracking/s_def_all_kinds.hpp"

#include <algorithm>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok {

namespace {

int nst_of(const fibre& c) { return c.mag && c.mag->p ? c.mag->p->nst : 0; }

template <class T>
void make(sim_utils::bounded_array<T>& a, int lo, int hi) {
  a.lb = lo;
  a.v.assign(static_cast<std::size_t>(hi - lo + 1), T{});
  a.allocated = true;
}

void allocate(mid_orbit& m, int n) {
  m.pos = std::make_unique<int>(0);
  make(m.x, -6, n + 6);
  m.f = std::make_unique<mid_frames>();
  make(m.f->s, -1, n);
  m.ipos = std::array<int, 4>{0, 0, 0, 0};
  make(m.f->ent, -7, n + 6);
  make(m.f->a, -7, n + 6);
  m.f->want_frames = std::make_unique<bool>(true);
  m.f->pos = m.pos.get();
}

template <class T>
bool inside(const sim_utils::bounded_array<T>& a, int i) {
  return a.allocated && i >= a.lbound() && i <= a.ubound();
}

void put(std::string_view text) { record_io::write_record(6, text); }

}  // namespace

void alloc_midr(mid_orbit& m, const layout& r) {
  int n = 3;
  const fibre* c = r.start;
  for (int k = 0; c && k < r.n.value_or(0); ++k, c = c->next) n = std::max(n, nst_of(*c));
  allocate(m, n);
}

void s_def_all_kinds::alloc_fibre(mid_orbit& m, const fibre& c) { allocate(m, std::max(3, nst_of(c))); }

void kill_midr(mid_orbit& m) {
  m = mid_orbit{};
}

void xmidr(mid_orbit& m, const std::array<double, 6>& x, int i) {
  if (!inside(m.x, i)) vok_stop(record_io::list_directed_line({" index in xmidr out of range ", i}), 8);
  *m.pos = i;
  m.x(i) = x;
}

void gmidr(const mid_orbit& m, std::array<double, 6>& x, int i) {
  if (!inside(m.x, i)) vok_stop(record_io::list_directed_line({" index in gmidr out of range ", i}), 10);
  x = m.x(i);
}

void xframe(mid_frames& f, const basis3* ent, const point3* a, int i) {
  if (!inside(f.a, i)) {
    put(record_io::list_directed_line({" index in xframe out of range ", i}));
    return;
  }
  if (a) f.a(i) = *a;
  if (ent) f.ent(i) = *ent;
}

void g_frame(const mid_frames& f, basis3& ent, point3& a, int i) {
  if (!inside(f.a, i)) {
    put(record_io::list_directed_line({"ERROR IN GFRAME "}));
    vok_stop(record_io::list_directed_line({i, f.a.size()}), 345);
  }
  ent = f.ent(i);
  a = f.a(i);
}

void get_length(const layout& r, double& l) {
  l = 0;
  const fibre* c = r.start;
  for (int k = 0; c && k < r.n.value_or(0); ++k, c = c->next) {
    if (c->mag && c->mag->kind != 53 && c->mag->p) l += c->mag->p->ld;
  }
}

}  // namespace vok
