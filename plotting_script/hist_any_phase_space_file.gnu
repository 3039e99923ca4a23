# Histograms of the coordinates of a phase-space file of a run
# ("<label>_phase_space.dat": x, xp, y, yp, pz, t of every muon written).
#
#   gnuplot -c plotting_script/hist_any_phase_space_file.gnu \
#       <run directory>/EndOfTracking_phase_space.dat [out.png]
#
# Without a second argument the picture goes next to the file, with ".png"
# in place of ".dat".

if (ARGC < 1) {
  print "usage: gnuplot -c hist_any_phase_space_file.gnu <phase-space file> [out.png]"
  exit status 1
}
FILE = ARG1
OUT = (ARGC >= 2) ? ARG2 : FILE[1:strlen(FILE) - 4] . ".png"
set datafile commentschars "!#"
# Read before the picture is opened: a refused file leaves no picture.
undefine STATS_records
stats FILE using ($4 + $5 + $6 + $7 + $9 + $10) nooutput
if (!exists("STATS_records")) {
  print "hist_any_phase_space_file.gnu: cannot read the muons of " . FILE
  exit status 1
}
load ARG0[1:strstrt(ARG0, "hist_any_phase_space_file.gnu") - 1] . "terminal.gnu"

set style fill solid 0.5 border -1
set key off
set format x "%.2g"
set xtics rotate by -30
set multiplot layout 2, 3 title FILE

# Column of the file, its name and unit; 40 bins between its extremes.
array COL[6] = [4, 5, 6, 7, 9, 10]
array NAME[6] = ["x [m]", "xp [rad]", "y [m]", "yp [rad]", "pz (dp/p)", "t [s]"]
do for [k = 1:6] {
  stats FILE using COL[k] nooutput
  W = (STATS_max > STATS_min) ? (STATS_max - STATS_min) / 40.0 : 1.0
  LO = STATS_min
  set xlabel NAME[k]
  set ylabel "muons"
  set boxwidth W
  plot FILE using (LO + W * (floor((column(COL[k]) - LO) / W) + 0.5)):(1.0) smooth frequency with boxes
}
unset multiplot
print "wrote " . OUT
