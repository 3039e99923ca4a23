# The two signals of a run: the number of decay positrons above 1.8 GeV/c
# against time ("muon_decay.dat": decay time, column 3 [s]; positron pz,
# column 10, against the reference momentum 3.0943529 GeV/c), which wiggles
# at the anomalous precession frequency omega_a, and the average spin of the
# stored muons against the turn ("average_spin_tbt.dat": turn, <s_x>, <s_y>,
# <s_z>), which turns by 2 pi a gamma a turn.
#
#   gnuplot -c plotting_script/positrons_and_spin.gnu <run directory> [out.png]
#
# Without a second argument the picture is <run directory>/positrons_and_spin.png.

if (ARGC < 1) {
  print "usage: gnuplot -c positrons_and_spin.gnu <run directory> [out.png]"
  exit status 1
}
DIR = ARG1
DECAYS = DIR . "/muon_decay.dat"
SPIN = DIR . "/average_spin_tbt.dat"
OUT = (ARGC >= 2) ? ARG2 : DIR . "/positrons_and_spin.png"
load ARG0[1:strstrt(ARG0, "positrons_and_spin.gnu") - 1] . "terminal.gnu"

P0 = 3094352896.0   # eV/c
PCUT = 1.8e9        # eV/c
# Bins of a quarter of the precession period, 2 pi / omega_a = 4.365 us.
W = 4.365e-6 / 4
above(pz) = ((1 + pz) * P0 > PCUT) ? 1.0 : 0.0

set multiplot layout 2, 1 title DIR
set key top right
set xlabel "decay time [us]"
set ylabel "positrons above 1.8 GeV/c per bin"
set style fill solid 0.5 border -1
set boxwidth W * 1e6
plot DECAYS every ::1 using ((W * (floor($3 / W) + 0.5)) * 1e6):(above($10)) smooth frequency with boxes \
     title "N(t)"
set xlabel "turn"
set ylabel "average spin"
set yrange [-1.05:1.05]
plot SPIN every ::1 using 2:3 with lines title "<s_x>", \
     SPIN every ::1 using 2:5 with lines title "<s_z>"
unset multiplot
print "wrote " . OUT
