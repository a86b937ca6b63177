#!/bin/sh
# Renders the shipped examples' report.html in headless Chromium at a desktop
# width (1400 px) and a phone width (390 px), as PNG pages to look at:
#
#   sh tools/screenshots.sh [BUILD_DIR] [SHOTS_DIR]     (defaults: build, shots)
#
# gives SHOTS_DIR/EXAMPLE-WIDTH-NN.png, the report page after page (1000 px
# high at 1400, 1300 px at 390). Needs Debian's chromium (apt-get install -y
# chromium); not part of tools/setup.sh, since the tests do not need it.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
shots=${2:-shots}
command -v chromium >/dev/null || { echo "chromium is not installed (apt-get install -y chromium)" >&2; exit 3; }
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/*.csv examples/*.json examples/*.kiv "$work"/

browse() {  # chromium with a fresh profile: ARGS...
    profile=$(mktemp -d "$work/profile.XXXXXX")
    chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
        --disable-sync --no-first-run --user-data-dir="$profile" --hide-scrollbars "$@" 2>/dev/null || true
    rm -rf "$profile"
}

for name in direct indirect mh; do
    "$build/kiv" "$work/$name.kiv" --out "$work/out-$name" --quiet || [ $? -le 1 ]
    page="$work/out-$name/report.html"
    for width in 1400 390; do
        # The page's height at this width: measured by the browser in a copy of the page.
        sed 's|</body>|<script>addEventListener("load", () => document.body.setAttribute("data-height", document.documentElement.scrollHeight))</script></body>|' \
            "$page" >"$work/out-$name/measure.html"
        height=$(browse --window-size="$width,1000" --virtual-time-budget=3000 --dump-dom \
            "file://$work/out-$name/measure.html" |
            sed -n 's/.*data-height="\([0-9]*\)".*/\1/p' | head -1)
        [ -n "$height" ] || { echo "cannot measure $page" >&2; exit 2; }
        step=1000
        [ "$width" -eq 390 ] && step=1300
        n=0
        while [ $((n * step)) -lt "$height" ]; do
            # One page: the report in a frame of the full width, moved up by the pages before.
            printf '<!DOCTYPE html><html><body style="margin:0;overflow:hidden">
<iframe src="report.html" scrolling="no" style="border:0;width:%spx;height:%spx;margin-top:-%spx"></iframe></body></html>\n' \
                "$width" $((height + 2000)) $((n * step)) >"$work/out-$name/frame.html"
            png=$(printf '%s/%s-%s-%02d.png' "$shots" "$name" "$width" $((n + 1)))
            browse --window-size="$width,$step" --screenshot="$png" "file://$work/out-$name/frame.html" >/dev/null
            [ -s "$png" ] || { echo "no screenshot: $png" >&2; exit 2; }
            n=$((n + 1))
        done
    done
done
echo "screenshots in $shots"
