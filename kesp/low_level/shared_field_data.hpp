#pragma once
// Sharing of bulky field data between elements: field-map records and chamber
// walls are shared by reference, and each shared record counts its holders
// in `n_link`. Linking adds 1, unlinking subtracts 1, and the unlink that
// brings a count to 0 frees the record with its bulk data. Nothing here
// compares file names or contents: only the references themselves.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Makes `ele_out`'s field-map lists of kind `who` (`cartesian_map`,
// `cylindrical_map`, `grid_field`, `taylor_field`, or `all` for the four)
// share the records of `ele_in`'s. Entry settings are copied by value.
void transfer_fieldmap(const ele_struct& ele_in, ele_struct& ele_out, int who);

// Drops one link from the record behind every entry of each list given,
// then removes the lists.
void unlink_fieldmap(sim_utils::bounded_array<cartesian_map_struct>* cartesian_map = nullptr,
                     sim_utils::bounded_array<cylindrical_map_struct>* cylindrical_map = nullptr,
                     sim_utils::bounded_array<taylor_field_struct>* taylor_field = nullptr,
                     sim_utils::bounded_array<grid_field_struct>* grid_field = nullptr);

// Makes `wall3d_out` refer to `wall3d_in`'s wall list, linking it and
// unlinking what `wall3d_out` referred to before.
void transfer_wall3d(const link_ptr<wall3d_list>& wall3d_in, link_ptr<wall3d_list>& wall3d_out);

// Drops the reference's link; the list is freed when its first wall's count
// reaches 0. The reference is empty afterwards.
void unlink_wall3d(link_ptr<wall3d_list>& wall3d);

}  // namespace kesp
