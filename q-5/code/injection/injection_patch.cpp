// The patch where an upstream line joins the injection line, folded into the
// beam offsets.

#include <string>

#include "q-5/code/injection/ring_matching.hpp"
#include "q-5/code/record/result_files.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"

namespace q5 {

namespace {

void say_offsets(const char* label, const initial_offsets_struct& o) {
  record_io::write_formatted(record_io::stdout_unit, record_io::compiled_format("(a, 6es12.4)"),
                             {label, o.x_mean, o.y_mean, o.tmean, o.pxmean, o.pymean, o.pzmean});
}

}  // namespace

void check_for_m5_to_inj_patch(const kesp::lat_struct& lat, initial_offsets_struct& offsets) {
  const kesp::branch_struct& branch = lat.branch[0];
  for (int i = 1; i <= *branch.n_ele_track; ++i) {
    const kesp::ele_struct& e = branch.ele[i];
    // The name test comes first: a patch named with the marker is not applied.
    if (e.name.find("BACKLEG_START") != std::string::npos) return;
    if (e.key != kesp::patch) continue;

    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({" The patch element is ", i, name40(e.name)}));
    say_offsets(" initial_offsets before patch =", offsets);
    offsets.x_mean += e.value[kesp::x_offset];
    offsets.y_mean += e.value[kesp::y_offset];
    offsets.pxmean += e.value[kesp::x_pitch];
    offsets.pymean += e.value[kesp::y_pitch];
    say_offsets(" initial_offsets = after patch", offsets);
    return;
  }
}

}  // namespace q5
