#pragma once
// The second parser: lattice statements applied to a lattice that is already
// expanded and complete. It redefines attributes, sets variables and adds
// superimposed elements, overlays and groups; read either on from the main
// parse after EXPAND_LATTICE ("FROM: KESP_PARSER") or from a file of its own.

#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"

namespace kesp {

// The file argument that continues the main parse's statements.
inline constexpr const char* parser2_from_main = "FROM: KESP_PARSER";

// Applies the statements of `lat_file` (or, with parser2_from_main, those
// after EXPAND_LATTICE) to the parsed lattice. `err_flag` is set true on
// entry and returns bp_com.error_flag; with global_com.stop_on_error set a
// call that met errors stops the program.
void kesp_parser2(std::string_view lat_file, lat_struct& lat, const std::vector<coord_struct>* orbit = nullptr,
                  bool make_mats6 = true, bool* err_flag = nullptr, lat_struct* in_lat = nullptr);

}  // namespace kesp
