#pragma once
// What a run was made with: "log.dat" once per run (particle, tunes,
// chromaticities, aperture limits) and "header.dat" at every pass (beam at
// injection, offsets, kickers, quadrupoles, the elements of every branch up
// to the ring, the ring's tunes). Both go to the run directory and echo a few
// numbers on standard output.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/beam_input.hpp"
#include "q-5/code/record/q5_settings.hpp"

namespace q5 {

// Appends to "log.dat" the reference particle, the tunes, the chromaticities
// the caller has just computed and the aperture limits of elements
// 1..last tracked of every branch (titled "Injection line", "Ring").
void write_log(const kesp::lat_struct& lat, double chrom_x, double chrom_y, bool chrom_known = true);

// The last line of "log.dat" of a run that ended normally, written only once
// every result file is closed cleanly: a run directory without it holds a
// run that stopped early.
inline constexpr std::string_view run_completed_line = "run completed: every result file written and closed";
// The line before the message of the error that stopped a run.
inline constexpr std::string_view run_stopped_line = "run stopped by an error:";

// Appends run_completed_line to "log.dat"; false (the reason in
// record_io::last_error()) when it cannot be written.
bool write_log_completion();

// Appends run_stopped_line and the lines of `message` to "log.dat" as far as
// they can be written: the run is stopping already, so a failure here is not
// reported. When "log.dat" is open on a unit (the stop came while it was
// written) the lines go through that unit, which is then closed; else the
// file is opened with the descriptor held by reserve_stop_line_descriptor.
void write_log_stop(std::span<const std::string> message);

// Keeps a block of the file system beyond the end of "log.dat" (creating
// it empty), so that the stop line of a run stopped by a full disk still
// fits: from the start of the run directory and after every line appended
// (each message is written through at once). Where the file system keeps no
// such room, nothing changes.
void keep_room_in_log();

// Holds a descriptor (until write_log_stop) so that a run stopped because
// the system gives it no more descriptors still gets its stop line into
// "log.dat". Holding one already, it does nothing.
void reserve_stop_line_descriptor();

// Gives the held descriptor back to the system (for the stop's last files).
void release_stop_line_descriptor();

// From log_run_messages(true) to log_run_messages(false) every warning and
// error printed through out_io is appended to "log.dat" as printed, header
// first: a warning at once, an error once the run goes on after it (the
// error that stops the run follows the stop line, as write_log_stop writes
// it). The message system is put into its unbuffered mode meanwhile.
void log_run_messages(bool on);

// Whether the log file `log` holds no line but the messages of the run:
// no result.
bool log_holds_messages_only(const std::filesystem::path& log);

// Appends `line` to "log.dat", and prints it: what a scan makes, before its
// first pass.
void write_log_scan(std::string_view line);

// Appends to "log.dat", and prints, the count of a pass's muons that decayed
// before they reached the ring, out of `n_muons`; in a scan the line ends
// with the pass's value of the scanned item.
void write_log_decayed_before_ring(int n_decayed, int n_muons, const double* scan_value = nullptr);

// Rewrites "header.dat" for branches 0..ix_branch (the ring); `tlength` in
// seconds, `pz` the relative momentum offset. The lattice is only read, but
// reading "FIELD_INDEX" by name may create an element's missing attribute
// storage, hence non-const.
void write_header(kesp::lat_struct& lat, int ix_branch, const twiss_input_struct& twiss,
                  const kicker_params_struct& kicker, double tlength, double pz,
                  const initial_offsets_struct& offsets);

}  // namespace q5
