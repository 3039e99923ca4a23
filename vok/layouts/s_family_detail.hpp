#pragma once
// Shared by the family's sources: walks over the siamese and girder rings
// of magnets (rings come from universe files, so every walk gives up after
// 10000 further members), a scratch frame, a list-directed line.

#include <initializer_list>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/tracking/s_frame.hpp"

namespace vok::s_family::detail {

enum class ring { siamese, girder };

inline element* element::*link_of(ring k) { return k == ring::siamese ? &element::siamese : &element::girders; }

inline bool holds_frame(const element& e, ring k) {
  return k == ring::siamese ? e.siamese_frame != nullptr : e.girder_frame != nullptr;
}

// Writes " TOO MANY IN SIAMESE " (or GIRDER) and stops the run (666).
[[noreturn]] void too_many(ring k);

// The member of M's ring that holds the group frame.
void holder_search(element& M, ring k, element*& holder, bool& found);

// f on M, then on every other member in ring order; the number visited.
template <class F>
int for_members(element& M, ring k, F&& f) {
  element* element::*link = link_of(k);
  f(M);
  int count = 1;
  for (element* P = M.*link; P != nullptr && P != &M; P = P->*link) {
    if (count > 10000) too_many(k);
    f(*P);
    ++count;
  }
  return count;
}

inline magnet_frame global_magnet_frame() {
  return magnet_frame{global_origin, global_frame, global_origin, global_frame, global_origin, global_frame};
}

inline void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

}  // namespace vok::s_family::detail
