// The records of the digested file as record_io frames them: one written
// with its place in the sum, one read with the bytes left, and the reader's
// notes when a record is missing, short or does not fit the lattice.

#include <array>
#include <string>

#include "kesp/digested/digested_internal.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/output_mod.hpp"

using namespace sim_utils;

namespace kesp {

namespace digested_detail {

bool write_rec(digested_writer_struct& w, const put& p) {
  if (w.ok && p.cut()) {
    w.ok = false;
    w.cut = true;
  }
  if (w.ok && record_io::write_unformatted(w.unit, p.bytes()) != 0) w.ok = false;
  if (w.ok) sum_record(w.sum, p.bytes());
  return w.ok;
}

bool next(digested_reader_struct& r) {
  if (record_io::read_unformatted(r.unit, r.buf) != 0) return false;
  r.left -= frame_bytes + static_cast<long long>(r.buf.size());
  sum_record(r.sum, r.buf);
  ++r.n_records;
  return true;
}

void close_reader(digested_reader_struct& r) {
  if (r.unit > 0) record_io::close_unit(r.unit);
  r.unit = 0;
}

// A record whole but holding an index the lattice read so far does not
// have: the file cannot be used, and the lattice is parsed again.
// The note of every refusal of a file whose sum matched: the file, then
// where in it and why; the file is closed.
void refuse_at(digested_reader_struct& r, const std::string& place, const std::string& why) {
  r.misfit = why;
  out_io(r.note_level, r_read,
         {"NOTE: DIGESTED FILE UNREADABLE (A RECORD DOES NOT FIT THE LATTICE):", "    " + r.path,
          "    " + place + ": " + why});
  close_reader(r);
}

void refuse_misfit(digested_reader_struct& r, const std::string& why) {
  std::string where = " (" + r.where;
  if (r.ix_ele >= 0) where = " (ELEMENT " + std::to_string(r.ix_ele) + " OF BRANCH " + std::to_string(r.ix_branch);
  where = where.size() > 2 ? where + ")" : std::string();
  refuse_at(r, "RECORD " + std::to_string(r.n_records) + where, why);
}

// Whether a failure was told already as a record that does not fit; the
// file is closed either way.
bool misfit_told(digested_reader_struct& r) {
  close_reader(r);
  return !r.misfit.empty();
}

// Every refusal of a file whose sum matched: the one note, naming the record
// and why, once; the file is closed. "ERROR READING X" is told as "CANNOT
// READ X": the lattice is parsed again, nothing has failed.
void refuse_file(digested_reader_struct& r, std::string_view why) {
  if (misfit_told(r)) return;
  constexpr std::string_view old_head = "ERROR READING ";
  std::string text(rtrim(why));
  if (text.starts_with(old_head)) text = "CANNOT READ " + text.substr(old_head.size());
  refuse_misfit(r, text);
}

bool fits(const digested_reader_struct& r, long long n, long long bytes) {
  return n >= 0 && (n == 0 || (r.left > 0 && n <= r.left / bytes));
}

long long box_cells(const std::array<int, 3>& lo, const std::array<int, 3>& hi) {
  long long cells = 1;
  for (std::size_t d = 0; d < 3; ++d) {
    const long long n = static_cast<long long>(hi[d]) - lo[d] + 1;
    if (n < 0 || n > max_cells) return -1;
    cells *= n;
    if (cells > max_cells) return -1;
  }
  return cells;
}

}  // namespace digested_detail

}  // namespace kesp
