#pragma once
// Binary field-map files: one file per Cartesian map, cylindrical map, grid
// field or Taylor field, in unformatted sequential records that begin with a
// version record (1). Fields are encoded one by one (int32 little-endian,
// logicals as int32 -1/0, real64, blank-padded text), never as memory images.
//
// Readers check every record's length, every count and bound against the
// bytes left in the file, and attach what they read to the map only when the
// whole file was read: a refused file leaves the map as it was. Errors are
// reported at level 7 under the routine's name, with the file name, and the
// file is closed. `err_flag` is false only on success.

#include <string>
#include <string_view>

#include <functional>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

inline constexpr int binary_field_map_version = 1;

// Opens `file_name` on a free unit for action "READ" (reads and checks the
// version record; `version` out) or "WRITE" (writes `version` first). Any
// other action stops the run. False, with the file closed and a message
// under `routine_name`, when that fails. A file to read is looked at first
// (record_io::input_file_refusal): a FIFO, a device or a folder is refused
// unopened, so no open waits.
// `on_open` is handed the unit of a file opened to read before its first
// record is read (so that a caller may take the status of the very file
// opened and tap its bytes).
using binary_open_tap = std::function<void(int unit)>;
bool open_binary_file(std::string_view file_name, std::string_view action, int& unit,
                      std::string_view routine_name, int& version, const binary_open_tap& on_open = {});

// The master parameter is stored by its attribute name for `ele`.
void write_binary_cartesian_map(std::string_view file_name, const ele_struct& ele,
                                const cartesian_map_struct& cart_map, bool& err_flag);
void write_binary_cylindrical_map(std::string_view file_name, const ele_struct& ele,
                                  const cylindrical_map_struct& cl_map, bool& err_flag);
void write_binary_grid_field(std::string_view file_name, const ele_struct& ele, const grid_field_struct& g_field,
                             bool& err_flag);
void write_binary_taylor_field(std::string_view file_name, const ele_struct& ele,
                               const taylor_field_struct& t_field, bool& err_flag);

// Fill the map and give it a new shared record (one link, file name as
// stored in the file); a shared record the map held before loses its link.
void read_binary_cartesian_map(std::string_view file_name, const ele_struct& ele, cartesian_map_struct& cart_map,
                               bool& err_flag, const binary_open_tap& on_open = {});
void read_binary_cylindrical_map(std::string_view file_name, const ele_struct& ele,
                                 cylindrical_map_struct& cl_map, bool& err_flag, const binary_open_tap& on_open = {});
void read_binary_grid_field(std::string_view file_name, const ele_struct& ele, grid_field_struct& g_field,
                            bool& err_flag, const binary_open_tap& on_open = {});
void read_binary_taylor_field(std::string_view file_name, const ele_struct& ele, taylor_field_struct& t_field,
                              bool& err_flag, const binary_open_tap& on_open = {});

}  // namespace kesp
