#pragma once
// Lists of names findable by binary search without moving the names: the
// names stay in the slots where they were added, and a separate sort index
// lists their slots in ascending name order.
//
// Name order: byte by byte in character code, with regard to case, the
// shorter name padded with blanks. Trailing blanks never matter, and equal
// names may occur more than once (adjacent in the sorted order).

#include <span>
#include <string>
#include <string_view>

#include "numerical/nr_view.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"
#include "sim_utils/misc/var_str.hpp"

namespace sim_utils {

// One text of its own length, trailing blanks included.
using var_string = var_str_struct;

// A self-contained growing name index. Both arrays have the bounds n_min to
// their allocated upper bound; sort_index(k), k = n_min .. n_max, is the slot
// in names of the k-th name in ascending order. Empty when n_max < n_min.
struct str_indexx_struct {
  bounded_array<var_str_struct> names;
  bounded_array<int> sort_index;
  int n_min = 1;
  int n_max = 0;
};

// Empties the index with its first slot at n_min; its storage is kept.
void init_str_indexx_struct(str_indexx_struct& str_indexx, int n_min = 1);

// The search family. ix_found: the slot of the match, or n_min - 1 when the
// name is not there. pos_found: the sorted position of the first of the equal
// names, or the position at which the name would be inserted. add_name: add
// the name when it is not there (it goes into slot n_max + 1; the names
// already stored never move). n_equal: how many names equal `name`.
// was_added: this call added the name.
void find_indexx0(std::string_view name, str_indexx_struct& str_indexx, int& ix_found,
                  int* pos_found = nullptr, bool add_name = false, int* n_equal = nullptr,
                  bool* was_added = nullptr);

// The caller's own arrays: element 1 of names and of sort_index is slot and
// position 1 (find_indexx1) or n_min (find_indexx2), whatever the arrays' own
// bounds; n_max (in/out) counts the names in use. When adding, the caller must
// have room for slot n_max + 1 in both; the name is cut to the element length
// of names.
void find_indexx1(std::string_view name, string_array& names, numerical::ivec sort_index, int& n_max,
                  int& ix_found, int* pos_found = nullptr, bool add_name = false, int* n_equal = nullptr,
                  bool* was_added = nullptr);
void find_indexx2(std::string_view name, string_array& names, int n_min, numerical::ivec sort_index,
                  int& n_max, int& ix_found, int* pos_found = nullptr, bool add_name = false,
                  int* n_equal = nullptr, bool* was_added = nullptr);

// Fills index (positions and slots from 1) so that names(index(1)),
// names(index(2)), ... ascend. The sizes must agree, else the run stops.
// Arrays of at most 15 names keep equal names in slot order; larger ones may
// reorder them.
void indexx_str(std::span<const std::string> names, numerical::ivec index);
void indexx_var_str(std::span<const var_str_struct> names, numerical::ivec index);

}  // namespace sim_utils
