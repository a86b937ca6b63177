#!/bin/sh
# A PostgreSQL table as the study data: the same METHOD=MH step with BY, read
# row by row (host option SERVERSUMS=NO) and summed on the server, on tables
# of 1 M and 10 M rows (ROWS="1000000 10000000" by default). For each: the
# elapsed time and peak memory of kiv, the rows fetched (from the log's
# NOTE), and whether the two results.json are byte-identical.
#   sh tests/pg/with_server.sh sh bench/run_pg_bench.sh BUILD_DIR [SCRATCH_DIR]
# with_server.sh starts a throwaway server and sets KIV_PG; any KIV_PG works.
set -eu
BUILD=$(cd "${1:?usage: run_pg_bench.sh BUILD_DIR [SCRATCH_DIR]}" && pwd)
T=${2:-/tmp}
: "${KIV_PG:?KIV_PG must hold a connection string (run through tests/pg/with_server.sh)}"
ROWS=${ROWS:-"1000000 10000000"}
W=$T/kiv-pg-bench
mkdir -p "$W"
for n in $ROWS; do
    # 5 years x 2 regions x 18 age groups x 2 sexes; whole-number counts and person-years.
    psql -q -v ON_ERROR_STOP=1 "$KIV_PG" <<SQL
SET client_min_messages = warning;
DROP TABLE IF EXISTS big$n;
CREATE TABLE big$n (year integer, region text, agegrp integer, sex text, deaths integer, pyears integer);
INSERT INTO big$n SELECT 2015 + (i % 5), CASE WHEN i % 2 = 0 THEN 'North' ELSE 'South' END, 1 + (i / 2) % 18,
    CASE WHEN (i / 36) % 2 = 0 THEN 'F' ELSE 'M' END, (i * 7919) % 50, 100 + (i * 104729) % 4900
  FROM generate_series(1::bigint, $n) AS i;
ANALYZE big$n;
SQL
    cat > "$W/run.kiv" <<PROG
libname reg postgres "$KIV_PG";
proc velmora data=reg.big$n method=mh effect=ratio;
   population group=region event=deaths total=pyears;
   strata agegrp sex;
   by year;
run;
PROG
    for mode in rows sums; do
        opt=""
        [ "$mode" = rows ] && opt="--option SERVERSUMS=NO"
        rm -rf "$W/out-$mode"
        /usr/bin/time -f "%e %M" -o "$W/time.txt" "$BUILD/kiv" "$W/run.kiv" --out "$W/out-$mode" --no-graphics $opt \
            >/dev/null 2>"$W/log-$mode.txt" || { cat "$W/log-$mode.txt"; exit 1; }
        fetched=$(grep -o '[0-9]* rows[a-z ]* fetched' "$W/log-$mode.txt" | head -1 | awk '{print $1}')
        read -r elapsed peak < "$W/time.txt"
        echo "rows=$n mode=$mode elapsed=${elapsed}s peak=$((peak / 1024))MiB fetched=$fetched"
    done
    if cmp -s "$W/out-rows/results.json" "$W/out-sums/results.json"; then
        echo "rows=$n results.json: identical"
    else
        echo "rows=$n results.json: DIFFERENT"
        exit 1
    fi
    psql -q "$KIV_PG" -c "DROP TABLE big$n"
done
