#include "kesp/low_level/shared_field_data.hpp"

#include <cstddef>
#include <utility>

namespace kesp {

namespace {

template <class Entry>
void link_entry(Entry& entry) {
  if (!entry.ptr) return;
  ++entry.ptr->n_link;
  entry.ptr.reset(entry.ptr.get());
}

// The record goes with the last link. An uncounted reference (a shallow
// copy) is only forgotten.
template <class Entry>
void unlink_entry(Entry& entry) {
  if (!entry.ptr) return;
  if (entry.ptr.counted() && --entry.ptr->n_link == 0) delete entry.ptr.get();
  entry.ptr.reset();
}

template <class Entry>
void unlink_list(sim_utils::bounded_array<Entry>& list) {
  for (Entry& entry : list.v) unlink_entry(entry);
  list = sim_utils::bounded_array<Entry>{};
}

template <class Entry>
void transfer_list(const sim_utils::bounded_array<Entry>& list_in, sim_utils::bounded_array<Entry>& list_out) {
  if (&list_in == &list_out) return;

  if (!list_in.allocated) {
    if (list_out.allocated) unlink_list(list_out);
    return;
  }

  if (list_out.allocated && list_out.size() == list_in.size()) {
    for (std::size_t i = 0; i < list_in.v.size(); ++i) {
      Entry& out = list_out.v[i];
      // Link the new record before letting the old one go, so that a record
      // that stays or moves between positions is never freed on the way.
      Entry old = std::move(out);
      out = list_in.v[i];
      link_entry(out);
      unlink_entry(old);
    }
    return;
  }

  // Here too the new list is linked before the old one lets go: a record
  // that the source holds uncounted may have its only links in the old list.
  sim_utils::bounded_array<Entry> old = std::move(list_out);
  list_out = sim_utils::bounded_array<Entry>{};
  list_out.allocated = true;
  list_out.v = list_in.v;
  for (Entry& entry : list_out.v) link_entry(entry);
  if (old.allocated) unlink_list(old);
}

}  // namespace

void transfer_fieldmap(const ele_struct& ele_in, ele_struct& ele_out, int who) {
  if (who == cartesian_map || who == all) transfer_list(ele_in.cartesian_map, ele_out.cartesian_map);
  if (who == cylindrical_map || who == all) transfer_list(ele_in.cylindrical_map, ele_out.cylindrical_map);
  if (who == grid_field || who == all) transfer_list(ele_in.grid_field, ele_out.grid_field);
  if (who == taylor_field || who == all) transfer_list(ele_in.taylor_field, ele_out.taylor_field);
}

void unlink_fieldmap(sim_utils::bounded_array<cartesian_map_struct>* cartesian_map,
                     sim_utils::bounded_array<cylindrical_map_struct>* cylindrical_map,
                     sim_utils::bounded_array<taylor_field_struct>* taylor_field,
                     sim_utils::bounded_array<grid_field_struct>* grid_field) {
  if (cartesian_map) unlink_list(*cartesian_map);
  if (cylindrical_map) unlink_list(*cylindrical_map);
  if (taylor_field) unlink_list(*taylor_field);
  if (grid_field) unlink_list(*grid_field);
}

void transfer_wall3d(const link_ptr<wall3d_list>& wall3d_in, link_ptr<wall3d_list>& wall3d_out) {
  // Taken first: the two references may be one and the same.
  wall3d_list* walls = wall3d_in.get();
  if (!walls && !wall3d_out) return;
  if (walls && wall3d_out.get() == walls && wall3d_out.counted()) return;
  if (wall3d_out) unlink_wall3d(wall3d_out);
  if (!walls) return;
  wall3d_out.reset(walls);
  for (wall3d_struct& wall : *walls) ++wall.n_link;
}

void unlink_wall3d(link_ptr<wall3d_list>& wall3d) {
  if (!wall3d) return;
  if (!wall3d.counted()) {  // a shallow copy: forget only
    wall3d.reset();
    return;
  }
  for (wall3d_struct& wall : *wall3d) --wall.n_link;
  // All walls of a list move together, so the first one speaks for the list.
  if (!wall3d->empty() && wall3d->front().n_link == 0) delete wall3d.get();
  wall3d.reset();
}

}  // namespace kesp
