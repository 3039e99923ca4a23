// Construction and release of fibres, and who of the fibres sharing a
// magnet destroys it.

#include <algorithm>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"

namespace vok::s_fibre_bundle {

namespace {

template <class T>
void free_cell(T*& p) {
  delete p;
  p = nullptr;
}

void destroy(element*& e) {
  if (e == nullptr) return;
  s_def_element::zero_el(*e, -1);
  free_cell(e);
}
void destroy(elementp*& e) {
  if (e == nullptr) return;
  s_def_element::zero_elp(*e, -1);
  free_cell(e);
}
void destroy(vok::chart*& c) {
  if (c == nullptr) return;
  s_frame::zero_chart(*c, -1);
  free_cell(c);
}
void destroy(vok::patch*& p) {
  if (p == nullptr) return;
  s_frame::zero_patch(*p, -1);
  free_cell(p);
}

void destroy_info(info*& i) {
  if (i == nullptr) return;
  kill_info(*i);
  free_cell(i);
}

// Cells, node and universe links; `previous`, `next`, `parent_layout` stay.
void release_values(fibre& c) {
  free_cell(c.dir);
  free_cell(c.beta0);
  free_cell(c.gamma0i);
  free_cell(c.gambet);
  free_cell(c.mass);
  free_cell(c.ag);
  free_cell(c.charge);
  c.universe_previous = nullptr;
  c.universe_next = nullptr;
  c.first_node = nullptr;
  c.last_node = nullptr;
  c.middle_node = nullptr;
  free_cell(c.pos);
  free_cell(c.loc);
  // An info block left behind would be reachable by nobody.
  destroy_info(c.info_block);
}

void wrong_code() {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({"Error in zero_fibre "}));
}

void construct(fibre& c) {
  *c.dir = 1;
  *c.beta0 = 1;
  *c.gamma0i = 1;
  *c.gambet = 1;
  *c.mass = 1;
  *c.ag = precision_constants::a_particle;
  *c.charge = 1;
  s_def_element::zero_el(*c.mag, 0);
  s_def_element::zero_elp(*c.magp, 0);
  if (c.chart != nullptr) s_frame::zero_chart(*c.chart, 0);
  if (c.patch != nullptr) s_frame::zero_patch(*c.patch, 0);
}

// Takes c out of its element's records; true when c used the shared parts.
bool leave_element(fibre& c, element& e) {
  if (e.parent_fibre == &c) {
    e.parent_fibre = nullptr;
    if (c.magp != nullptr && c.magp->parent_fibre == &c) c.magp->parent_fibre = nullptr;
    return true;
  }
  const auto it = std::find(e.doko.begin(), e.doko.end(), &c);
  if (it != e.doko.end()) {
    e.doko.erase(it);
    return true;
  }
  // An element nobody was named to own belongs to the fibre holding it.
  return e.parent_fibre == nullptr;
}

void release_owned(fibre& c) {
  element* const e = c.mag;
  if (e == nullptr) {
    destroy(c.magp);
    destroy(c.chart);
    destroy(c.patch);
    release_values(c);
    return;
  }
  fibre* const owner = e->parent_fibre;
  const bool may = superkill || owner == nullptr ||
                   (lc != nullptr && owner->parent_layout == lc) ||
                   (owner == &c && c.parent_layout == nullptr);
  const bool user = leave_element(c, *e);
  fibre* const other_owner = owner == &c ? nullptr : owner;
  if (user) {
    const bool last = e->parent_fibre == nullptr && e->doko.empty();
    if (last && may) {
      destroy(c.magp);
      destroy(c.mag);
      destroy(c.chart);
    } else {
      c.magp = nullptr;
      c.mag = nullptr;
      c.chart = nullptr;
    }
  } else if (other_owner != nullptr && other_owner->dir == c.dir) {
    // A mad_like copy: every part and cell is its owner's.
    const fibre kept = c;
    null_fibre(c);
    c.previous = kept.previous;
    c.next = kept.next;
    c.parent_layout = kept.parent_layout;
    return;
  } else {
    // Shares the magnet without being counted: the owner frees it.
    c.magp = nullptr;
    c.mag = nullptr;
    if (other_owner != nullptr && other_owner->chart == c.chart) {
      c.chart = nullptr;
    } else {
      destroy(c.chart);
    }
  }
  if (other_owner != nullptr && other_owner->patch == c.patch) {
    c.patch = nullptr;
  } else {
    destroy(c.patch);
  }
  release_values(c);
}

}  // namespace

void allocate_data_fibre(fibre& c) {
  c.dir = new int(0);
  c.magp = new elementp{};
  c.mag = new element{};
  c.chart = new vok::chart{};
  c.patch = new vok::patch{};
  c.pos = new int(0);
  c.beta0 = new double(0);
  c.gamma0i = new double(0);
  c.gambet = new double(0);
  c.mass = new double(0);
  c.ag = new double(0);
  c.charge = new double(0);
  if (use_info) {
    c.info_block = new info{};
    alloc_info(*c.info_block);
  }
}

void alloc_fibre(fibre*& c) {
  allocate_fibre(c);
  allocate_data_fibre(*c);
  zero_fibre(*c, 0);
}

void zero_fibre(fibre& c, int code) {
  if (code == 0) {
    construct(c);
  } else if (code == -1) {
    release_owned(c);
  } else {
    wrong_code();
  }
}

void super_zero_fibre(fibre& c, int code) {
  if (code == 0) {
    construct(c);
  } else if (code == -1) {
    destroy(c.mag);
    destroy(c.magp);
    destroy(c.chart);
    destroy(c.patch);
    release_values(c);
  } else {
    wrong_code();
  }
}

void dealloc_fibre(fibre*& c) {
  if (c == nullptr) return;
  zero_fibre(*c, -1);
  free_cell(c);
}

void super_dealloc_fibre(fibre*& c) {
  if (c == nullptr) return;
  super_zero_fibre(*c, -1);
  free_cell(c);
}

}  // namespace vok::s_fibre_bundle
