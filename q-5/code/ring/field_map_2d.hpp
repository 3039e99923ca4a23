#pragma once
// Two-dimensional transverse field maps (module fieldmaps): the map record,
// its text reader and a bicubic-spline lookup that allocates nothing.

#include <string>
#include <string_view>
#include <vector>

#include "q-5/code/record/input_files.hpp"

namespace q5 {

// One map on a rectangular grid. The nx x ny tables are column-major with
// nx rows: element (i, j), 1-based, is at [(i - 1) + (j - 1) * nx].
struct fieldmap2d_struct {
  std::string filename;        // whole, as the element's description gives it
  int nx = 0;
  int ny = 0;
  std::vector<double> x;       // 1..nx
  std::vector<double> y;       // 1..ny
  std::vector<double> bx;      // (1..nx, 1..ny)
  std::vector<double> by;
  std::vector<double> bx2;     // spline tables of bx and by along y
  std::vector<double> by2;
  // Scratch of the lookup, sized by fieldmap2d_prepare so that a lookup
  // never allocates.
  std::vector<double> work_t, work_t2, work_u;
};

// The module's maps; only `kicker` is filled by this program.
inline fieldmap2d_struct kicker;
inline fieldmap2d_struct q1l;
inline fieldmap2d_struct q1s;
inline fieldmap2d_struct qstorage;

// Reads up to n reals from one text line, list-directed style (blanks, commas
// or tabs between values, a d/D exponent accepted). got = values read; false
// on a word that is not a number.
bool list_read_reals(std::string_view line, double* out, int n, int& got);

// The map of the open file `in`: record 1 "nx ny", then nx*ny records
// "x y bx by" (i outer, j inner), each record starting on a new line and
// allowed to continue on the next lines. bx2 and by2 are sized but not
// filled. The fault, empty when the map is taken: short or bad records, more
// than 10^8 points, axes not increasing. Says nothing.
file_fault parse_fieldmap2d(input_file& in, int& nx, int& ny, std::vector<double>& x, std::vector<double>& y,
                            std::vector<double>& bx, std::vector<double>& by, std::vector<double>& bx2,
                            std::vector<double>& by2);

// Reads a map file through parse_fieldmap2d. Refused with the message
// "F, line L: <why>" (stop under stop_on_error, else false), a missing file
// too.
bool readfieldmap2d(std::string_view filename, int& nx, int& ny, std::vector<double>& x, std::vector<double>& y,
                    std::vector<double>& bx, std::vector<double>& by, std::vector<double>& bx2,
                    std::vector<double>& by2);

// Why the map file `name` cannot be taken, in the words after the file's
// name ("line L: <why>"), or "".
std::string fieldmap2d_file_fault(const std::string& name);

// splie2 of bx into bx2 and by into by2 (natural ends), and the lookup scratch.
void fieldmap2d_prepare(fieldmap2d_struct& map);

// Bicubic-spline value at (x1, x2) of table ya (map.bx or map.by) with its
// prepared table y2a, as splin2 gives it; beyond the grid the end cubics are
// continued. An empty map gives 0. No allocation.
double fieldmap2d_splin2(fieldmap2d_struct& map, const std::vector<double>& ya, const std::vector<double>& y2a,
                         double x1, double x2);

}  // namespace q5
