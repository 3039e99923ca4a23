// Fibre and info records, set-up and release of layouts, and the bracket
// that opens and closes a layout's ring.

#include "vok/layouts/s_fibre_bundle.hpp"

#include <algorithm>

namespace vok::s_fibre_bundle {

void allocate_fibre(fibre*& c) { c = new fibre{}; }

void null_fibre(fibre& c) { c = fibre{}; }

void alloc_info(info& i) {
  i.scalar = 0.0;
  i.data = {};
  i.data.allocated = true;
  i.data.v.assign(static_cast<std::size_t>(std::max(nsize_info, 0)), 0.0);
  i.vector_b.assign(6, 0.0);
  i.vector_a.assign(6, 0.0);
  i.pair.assign(2, 0.0);
  if (use_info_m) i.matrix = std::make_unique<sim_utils::mat6_t>();
}

void copy_info(const info& a, info& b) {
  if (a.scalar) b.scalar = *a.scalar;
  // Never read past a shorter source.
  std::copy_n(a.data.v.begin(), std::min(a.data.v.size(), b.data.v.size()), b.data.v.begin());
  std::copy_n(a.vector_b.begin(), std::min(a.vector_b.size(), b.vector_b.size()), b.vector_b.begin());
  std::copy_n(a.vector_a.begin(), std::min(a.vector_a.size(), b.vector_a.size()), b.vector_a.begin());
  std::copy_n(a.pair.begin(), std::min(a.pair.size(), b.pair.size()), b.pair.begin());
  // A destination without a matrix has nowhere to take one: nothing is allocated here.
  if (a.matrix && b.matrix) *b.matrix = *a.matrix;
}

void kill_info(info& i) {
  i.scalar.reset();
  i.vector_b = {};
  i.vector_a = {};
  i.data = {};
  i.pair = {};
  i.matrix.reset();
}

void set_up(layout& L) {
  mad_universe* const universe = L.parent_universe;
  nullify_layout(L);
  L.parent_universe = universe;
  L.closed = false;
  L.lastpos = 0;
  L.name = std::string(no_name_assigned);
  L.harmonic_number = 0.0;
  L.cut_count = 0;
  L.thin_factor = 0.0;
  L.index = 0;  // numbered by the first append
  L.n = 0;
}

void de_set_up(layout& L) {
  L.closed.reset();
  L.lastpos.reset();
  L.name.reset();
  L.harmonic_number.reset();
  L.index.reset();
  L.cut_count.reset();
  L.thin_factor.reset();
  L.n.reset();
  // The header only, its nodes being gone already; any node still held is
  // released with it rather than left behind.
  if (L.nodes != nullptr) kill_node_layout(L.nodes);
  L.nodes = nullptr;
}

void nullify_layout(layout& L) {
  L.nodes = nullptr;
  L.dna = {};
  L.parent_universe = nullptr;
  L.index.reset();
  L.harmonic_number.reset();
  L.name.reset();
  L.closed.reset();
  L.n.reset();
  L.cut_count.reset();
  L.thin_factor.reset();
  L.lastpos.reset();
  L.last = nullptr;
  L.end = nullptr;
  L.start = nullptr;
  L.saved_end_next = nullptr;
  L.saved_start_previous = nullptr;
}

// A closed layout without fibres has no chain to open or close.
void line_l(layout& L, bool& doneit) {
  doneit = false;
  if (!L.closed.value_or(false)) return;
  if (L.end != nullptr && L.end->next != nullptr) {
    L.end->next = L.saved_end_next;
    doneit = true;
  }
  if (L.start != nullptr && L.start->previous != nullptr) L.start->previous = L.saved_start_previous;
}

void ring_l(layout& L, bool doneit) {
  if (!L.closed.value_or(false) || !doneit) return;
  if (L.end != nullptr && L.end->next == nullptr) {
    L.saved_end_next = nullptr;
    L.end->next = L.start;
  }
  if (L.start != nullptr && L.start->previous == nullptr) {
    L.saved_start_previous = nullptr;
    L.start->previous = L.end;
  }
}

}  // namespace vok::s_fibre_bundle
