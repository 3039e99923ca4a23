# Turn-by-turn average position and size of the beam from a run's
# "Beam_moments_tbt.dat" (columns: turn, x_ave, y_ave [m], sigma(1,1) and
# sigma(3,3) [m^2], remaining muons).
#
#   gnuplot -c plotting_script/sigma.gnu <run directory> [out.png]
#
# Without a second argument the picture is <run directory>/sigma.png.

if (ARGC < 1) {
  print "usage: gnuplot -c sigma.gnu <run directory> [out.png]"
  exit status 1
}
DIR = ARG1
FILE = DIR . "/Beam_moments_tbt.dat"
OUT = (ARGC >= 2) ? ARG2 : DIR . "/sigma.png"
# Read before the picture is opened: a refused directory leaves no picture.
undefine STATS_records
stats FILE every ::1 using 2:($3 + $4 + $6 + $9 + $16) nooutput
if (!exists("STATS_records")) {
  print "sigma.gnu: cannot read the turns of " . FILE
  exit status 1
}
load ARG0[1:strstrt(ARG0, "sigma.gnu") - 1] . "terminal.gnu"

set key top right
set xlabel "turn"
set multiplot layout 3, 1 title FILE
set ylabel "mean [mm]"
plot FILE every ::1 using 2:($3 * 1e3) with lines title "<x>", \
     FILE every ::1 using 2:($4 * 1e3) with lines title "<y>"
set ylabel "rms size [mm]"
plot FILE every ::1 using 2:(sqrt($6) * 1e3) with lines title "sigma_x", \
     FILE every ::1 using 2:(sqrt($9) * 1e3) with lines title "sigma_y"
set ylabel "muons"
plot FILE every ::1 using 2:16 with lines title "remaining"
unset multiplot
print "wrote " . OUT
