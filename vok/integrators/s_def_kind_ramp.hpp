#pragma once
// Ramping tables: multipole coefficients of a magnet over time (for an
// electric septum its voltage parameters), rows 1..n as read and row 0 the
// working row that the ramping lookup overwrites; and the readers of the
// ramping and cavity acceleration files.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/integrators/s_def_kind_fwd.hpp"

namespace vok {

struct element;

// One time row: an, bn of orders 1..no and the exit time offset tc.
struct table {
  double time = 0;
  double value = 0;
  sim_utils::bounded_array<double> an;
  sim_utils::bounded_array<double> bn;
  double tc = 0;
};

// Table of one magnet. `n` absent: nothing allocated.
struct ramping {
  std::optional<int> n;
  std::optional<double> r;
  std::optional<double> t_max;
  std::vector<table> rows;          // 0..n
  std::optional<std::string> file;  // up to 255 characters, no trailing blanks
};

}  // namespace vok

namespace vok::s_def_kind {

// Rows of cavity tables carry a last number tc.
inline bool read_tc = false;

// Code -1 releases the contents, 0 forgets them, other codes nothing.
void zeror_ramp(ramping& r, int code);
// A file name over 255 characters stops the run (1945).
void alloc_ramping(ramping& r, double t_max, int n, int no, std::string_view file);
void kill_ramping(ramping& r);
void nullify_ramping(ramping& r);
// b becomes a copy of a with r = 1 (a held table released first).
void copy_ramping(const ramping& a, ramping& b);
void alloc_table(table& t, int no);
void kill_table(table& t);
void copy_table(const table& a, table& b);
// A new empty record for an element's slot, released with code -1.
kind_ptr<ramping> new_ramping();

// Readers of outside files. Whatever cannot be read, or a size or order out
// of range, stops the run with a message naming the file and line.
// Ramping file of el, attached to el and to its fibre's polymorphic twin.
void reading_file(element& el, std::string_view file);
// Acceleration file of the kind-34 cavity el (and of its twin): appended to
// the chain of cavities read, its row 1 applied to both cavities.
void lecture_fichier(element& el, std::string_view file);

}  // namespace vok::s_def_kind
