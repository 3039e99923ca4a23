# Shared by the scripts: a PNG terminal that needs no display (pngcairo when
# this gnuplot has it, else png), writing to OUT.
if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
  set terminal pngcairo size 1200,800 noenhanced
} else {
  set terminal png size 1200,800 noenhanced
}
set output OUT
