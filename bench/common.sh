# Shared by the whole-run benchmark scripts (sourced; W is the script's
# scratch folder).

# The reference: one row per (agegrp, sex), no BY variable, so it serves every region.
write_reference() {
  {
    echo "agegrp,sex,refpop"
    for a in $(seq 1 18); do for s in F M; do echo "$a,$s,$((100000 + a * 1000))"; done; done
  } > "$W/ref.csv"
}

# The benchmark program: METHOD=DIRECT on data set $2 with a GROUP variable
# and two strata variables, and the statement $3 (a BY statement or nothing),
# written to $1.
write_program() {
  cat > "$1" <<PROG
proc velmora data=$2 refdata=ref method=direct;
   population group=group event=events total=pyears;
   reference total=refpop;
   strata agegrp sex;
   $3
run;
PROG
}

median() {  # of the numbers on standard input
  sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# The median of column $1 of $W/runs.txt, and of the ratio of columns $1 / $2.
col() { awk "{print \$$1}" "$W/runs.txt" | median; }
ratio() { awk "{print \$$1 / \$$2}" "$W/runs.txt" | median | awk "{printf \"%.2f\", \$1}"; }
