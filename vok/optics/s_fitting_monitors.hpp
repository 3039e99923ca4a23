#pragma once
// Turn-by-turn beam-position-monitor data of a ring: one record a monitor,
// filled by tracking or from measured files, then cleaned.

#include <array>
#include <optional>
#include <string_view>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_fitting_new {

// Arrays 1-based, first index fastest; N turns fixed at allocation.
struct fibre_monitor_data {
  fibre* fib = nullptr;  // not owned
  std::optional<int> counter;
  std::optional<int> plane;              // 1 x, 2 y, 3 both
  sim_utils::array2d<double> raw;      // 2 x N: x, y as recorded (m)
  sim_utils::array2d<double> data;     // 4 x N: x, px, y, py
  sim_utils::array2d<double> phase;    // 4 x N: reconstructed
  sim_utils::array2d<double> normal;   // 4 x N: phase by the inverse of a
  sim_utils::array2d<double> moments;  // 4 x 4
  sim_utils::array2d<double> a;        // 4 x 4
  sim_utils::array2d<double> a_total;  // 4 x 4: product of every a so far
  bool valid = false;                  // holds data; later routines skip it otherwise
  int turns() const { return data.n; }
};

inline sim_utils::bounded_array<fibre_monitor_data> monitors;  // 1..number of monitors
inline int m_turn = 0;     // turns of a new record, default turns of the readers
inline int m_skip = 0;     // leading turns runo_read_r_vemst discards
inline bool with_c = true;  // x-y coupling moments in the envelope matrix

void alloc_fibre_monitor_data(fibre_monitor_data& d, int n, fibre* f);
void kill_fibre_monitor_data(fibre_monitor_data& d);
// One record per fibre named QF... (plane 1 unless given) or QD... (plane 2).
void runo_count_monitors(layout& r, int& count, std::optional<int> plane = std::nullopt);
// Records from "V_emst_monitor_id.txt" (column k, monitor number id a line):
// record k for the quadrupole whose name characters 4-6 read id. Records no
// quadrupole takes get their arrays and are not valid. A column outside
// 1..count: a message naming the file and line, and no records.
void runo_count_vemst_monitors(layout& r, int& count, int plane);
// x a deviation from the closed orbit; data(:, t) = tracked - closed orbit at
// each valid record; x returns the absolute coordinates after N turns.
void runo_track_monitors(layout& r, std::array<double, 6>& x, const s_status::internal_state& state);
// Readings (mm) of every record from two files, m_skip turns discarded; a
// monitor without data is reported and made not valid.
void runo_read_r_vemst(std::string_view x_file, std::string_view y_file);
// x and y rows from raw, less their averages over m_turn turns.
void runo_average_r_vemst();
// Linear amplitude correction along the turns, the last tenth brought to the
// first; m_turn < 10 or a zero late sum: nothing changed, with a message.
void scale_bpm();
// Record i's x and y rows (y times y_factor) from a file, less their
// averages, in m; edge turns k >= 1 rescale them linearly so that the last
// k turns match the first k. Without the file only the rescaling applies.
// n <= 1 or a zero late sum: nothing changed, with a message.
void runo_read_r(double y_factor, int i, std::optional<std::string_view> file = std::nullopt,
                 std::optional<int> turns = std::nullopt, std::optional<int> edge_turns = std::nullopt);

namespace detail {
// Record i exists and is valid.
bool usable_monitor(int i);
}  // namespace detail

}  // namespace vok::s_fitting_new
