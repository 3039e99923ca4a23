// Mean spin of the alive muons, turn by turn and element by element.

#include <cmath>
#include <string>
#include <string_view>

#include "q-5/code/beam/moments.hpp"
#include "q-5/code/beam/moments_state.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/result_files.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

struct spin_files_state {
  bool init_done = false;
  bool closed = false;
  int lun[2] = {0, 0};
  std::string label16;
};

spin_files_state st;

int open_result(const char* name) {
  const int lun = sim_utils::lunget();
  record_io::open_options o;
  o.status = record_io::file_status::replace;
  o.action = record_io::file_action::write;
  o.result = true;
  if (record_io::open_unit(lun, result_file_path(name), o) != 0) return 0;
  return lun;
}

void close_both() {
  for (int& lun : st.lun) {
    if (lun != 0) record_io::close_unit(lun);
    lun = 0;
  }
}

}  // namespace

void reset_spin_files() {
  close_both();
  st = spin_files_state{};
}

bool compute_spins(const muon_array& muons, double position, int count, int file_selector, std::string_view label,
                   int tag, double s) {
  if (file_selector < 0) {
    close_both();
    st.closed = true;
    return true;
  }
  if (!st.init_done) {
    st.init_done = true;
    st.lun[0] = open_result("average_spin_tbt.dat");
    st.lun[1] = open_result("average_spin_by_element.dat");
  }
  double sx = 0, sy = 0, sz = 0;
  int n = 0;
  for (int k = 1; k <= count; ++k) {
    const auto& c = muons(k).coord;
    if (c.state != 1) continue;
    sx += c.spin[0];
    sy += c.spin[1];
    sz += c.spin[2];
    ++n;
  }
  if (n == 0) return true;
  sx /= n;
  sy /= n;
  sz /= n;
  if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sz)) return false;
  // Once closed the files stay closed: later samples are dropped rather than
  // spilled into stray default files.
  const int lun = st.lun[file_selector == 0 ? 0 : 1];
  if (lun == 0) return true;
  if (label.find("BEGINNING") != std::string_view::npos) {
    static const std::string header = record_io::format_line(
        "(a7, a13, 3a12, a10, 1x, a16, a12)",
        {"Element", "turn       ", "Qx        ", "Qy        ", "Qz        ", "Remaining", "Element_Name    ",
         "s         "});
    record_io::write_record(lun, header);
    return true;
  }
  name16(sim_utils::trim_blanks(label), st.label16);
  static const record_io::compiled_format data("(i7, es13.5, 3es12.4, i10, 1x, a, es12.4)");
  const record_io::item items[] = {tag, position, sx, sy, sz, n, std::string_view(st.label16), s};
  record_io::write_formatted(lun, data, items);
  return true;
}

}  // namespace q5
