# The two signals of a run: the number of decay positrons above 1.8 GeV/c
# against time ("muon_decay.dat": decay time, column 3 [s]; positron pz,
# column 10, against the reference momentum 3.0943529 GeV/c), which wiggles
# at the anomalous precession frequency omega_a, and the average spin of the
# stored muons against the turn ("average_spin_tbt.dat": turn, <s_x>, <s_y>,
# <s_z>, muons alive), which turns by 2 pi a gamma a turn.
#
#   gnuplot -c plotting_script/positrons_and_spin.gnu <run directory> [<run directory> ...] [out.png]
#
# Several run directories (the same input with different SEED) make one
# picture: their positrons are counted together and their spins averaged
# over all the muons alive. gnuplot hands a script nine arguments at most, so
# eight directories with an output name, nine without. A last argument ending
# in ".png" is the picture; without one it is
# <first run directory>/positrons_and_spin.png.

if (ARGC < 1) {
  print "usage: gnuplot -c positrons_and_spin.gnu <run directory> [<run directory> ...] [out.png]"
  exit status 1
}
HAS_OUT = (ARGC >= 2 && strlen(ARGV[ARGC]) > 4 && ARGV[ARGC][strlen(ARGV[ARGC]) - 3:] eq ".png")
ND = HAS_OUT ? ARGC - 1 : ARGC
if (ARGC == 9) {
  print "positrons_and_spin.gnu: nine arguments read; gnuplot drops any beyond the ninth"
}
DECAYS(i) = ARGV[i] . "/muon_decay.dat"
SPIN(i) = ARGV[i] . "/average_spin_tbt.dat"
OUT = HAS_OUT ? ARGV[ARGC] : ARGV[1] . "/positrons_and_spin.png"

# A missing file is only a warning to plot: stop on it instead of drawing
# fewer runs than were named. Every line counts here, the header too. A run
# without decays (MUON_DECAY_ON = F) writes no "muon_decay.dat"; such runs
# draw their spins alone, never mixed with runs that count positrons.
NDEC = 0
do for [i = 1:ND] {
  undefine STATS_records
  stats SPIN(i) using (1) nooutput
  if (!exists("STATS_records")) {
    print "positrons_and_spin.gnu: cannot read " . SPIN(i)
    exit status 1
  }
  undefine STATS_records
  stats DECAYS(i) using (1) nooutput
  NDEC = NDEC + exists("STATS_records")
}
if (NDEC > 0 && NDEC < ND) {
  print sprintf("positrons_and_spin.gnu: %d of the %d runs have no muon_decay.dat", ND - NDEC, ND)
  exit status 1
}

P0 = 3094352896.0   # eV/c
PCUT = 1.8e9        # eV/c
# Bins of a quarter of the precession period, 2 pi / omega_a = 4.365 us.
W = 4.365e-6 / 4
above(pz) = ((1 + pz) * P0 > PCUT) ? 1.0 : 0.0

# Every run's decays into one table, binned: counted together below.
set table $DECAYS
if (NDEC > 0) {
  plot for [i = 1:ND] DECAYS(i) every ::1 using (W * (floor($3 / W) + 0.5)):(above($10)) with table
}
unset table
NPOS = 0
if (|$DECAYS| > 0) {
  stats $DECAYS using 2 nooutput
  NPOS = int(STATS_sum)
}
print sprintf("positrons above 1.8 GeV/c: %d in %d runs", NPOS, ND)

# The spin averages of the runs, weighted by their muons alive, turn by turn.
NT = 0
do for [i = 1:ND] {
  stats SPIN(i) every ::1 using 2 nooutput
  NT = (STATS_max > NT) ? int(STATS_max) : NT
}
array SX[NT]
array SZ[NT]
array NA[NT]
do for [k = 1:NT] { SX[k] = 0; SZ[k] = 0; NA[k] = 0 }
do for [i = 1:ND] {
  stats SPIN(i) every ::1 using (k = int($2), (k >= 1) ? (SX[k] = SX[k] + $3 * $6, SZ[k] = SZ[k] + $5 * $6, \
                                                        NA[k] = NA[k] + $6) : 0) nooutput
}
mean(s, n) = (n > 0) ? s / n : NaN

load ARG0[1:strstrt(ARG0, "positrons_and_spin.gnu") - 1] . "terminal.gnu"
RUNS = ARGV[1]
do for [i = 2:ND] { RUNS = RUNS . "  " . ARGV[i] }
set multiplot layout 2, 1 title (ND == 1 ? RUNS : sprintf("%d runs: %s", ND, RUNS))
# The legends sit right of the frames, off the curves; fixed margins keep the
# two frames aligned.
set lmargin at screen 0.08
set rmargin at screen 0.84
set key outside right top
set title sprintf("%d positrons above 1.8 GeV/c", NPOS)
set xlabel "decay time [us]"
set ylabel "positrons above 1.8 GeV/c per bin"
set style fill solid 0.5 border -1
set boxwidth W * 1e6
set autoscale xfix
if (|$DECAYS| > 0) {
  plot $DECAYS using ($1 * 1e6):2 smooth frequency with boxes title "N(t)"
} else {
  set label 1 "no decays in these runs" at graph 0.5, 0.5 center
  plot [0:1] [0:1] NaN notitle
  unset label 1
}
unset title
set autoscale x
set xlabel "turn"
set ylabel "average spin"
set yrange [-1.05:1.05]
plot SX using 1:(mean($2, NA[int($1)])) with lines title "<s_x>", \
     SZ using 1:(mean($2, NA[int($1)])) with lines title "<s_z>"
unset multiplot
print "wrote " . OUT
