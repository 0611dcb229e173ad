#!/usr/bin/env bash
# Draws a desktop-like picture (wallpaper, windows full of text, a terminal, a task bar)
# at W x H into OUT, for capture benchmarks: flat colours alone would flatter any encoder.
#   make-desktop-picture.sh W H OUT
set -euo pipefail
w="$1"; h="$2"; out="$3"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
s=$(( w / 1920 )); [ "$s" -ge 1 ] || s=1   # scale for 4K

words="Velmor tracker weekly hours segment screenshot contract invoice client freelance project milestone report review upload queue retry network session keyboard mouse activity idle memo"
for i in $(seq 1 60); do
  line=""
  for j in $(seq 1 14); do set -- $words; n=$(( (i * 7 + j * 13) % $# + 1 )); line="$line ${!n}"; done
  echo "$i. $line"
done > "$tmp/text.txt"
for i in $(seq 1 80); do printf '$ make -j8 target_%03d && ./run --check %05d  [ok] %d ms\n' "$i" $((i * 37)) $((i * 3 % 97)); done > "$tmp/term.txt"

font=DejaVu-Sans; mono=DejaVu-Sans-Mono
convert -size "$((w / 4))x$((h / 4))" -seed 7 plasma:fractal -blur 0x1 -resize "${w}x${h}!" "$tmp/wall.png"
convert -size "$((w * 45 / 100))x$((h * 60 / 100))" xc:white -fill '#202124' -font "$font" \
  -pointsize $((13 * s)) -annotate +$((8 * s))+$((18 * s)) "$(cat "$tmp/text.txt")" \
  -bordercolor '#3c6ea8' -border $((2 * s)) "$tmp/editor.png"
convert -size "$((w * 38 / 100))x$((h * 55 / 100))" xc:'#1e1e1e' -fill '#7ee787' -font "$mono" \
  -pointsize $((12 * s)) -annotate +$((6 * s))+$((16 * s)) "$(cat "$tmp/term.txt")" "$tmp/term.png"
convert -size "$((w * 30 / 100))x$((h * 40 / 100))" gradient:'#fdfdfd-#c9d6e8' -fill '#333' -font "$font" \
  -pointsize $((15 * s)) -annotate +$((20 * s))+$((40 * s)) "Weekly hours\nMon 6:40  Tue 7:15  Wed 5:05\nThu 8:00  Fri 4:30" \
  -fill '#4a90d9' -draw "rectangle $((20 * s)),$((120 * s)) $((60 * s)),$((300 * s))" \
  -fill '#e2703a' -draw "rectangle $((80 * s)),$((160 * s)) $((120 * s)),$((300 * s))" \
  -fill '#50a14f' -draw "rectangle $((140 * s)),$((100 * s)) $((180 * s)),$((300 * s))" "$tmp/chart.png"

icons=()
for i in $(seq 0 11); do
  icons+=(-fill "$(printf '#%02x%02x%02x' $((40 + i * 17)) $((200 - i * 11)) $((90 + i * 13)))"
          -draw "rectangle $((10 * s + i * 44 * s)),$((h - 34 * s)) $((38 * s + i * 44 * s)),$((h - 6 * s))")
done
convert "$tmp/wall.png" \
  "$tmp/editor.png" -geometry +$((w * 4 / 100))+$((h * 6 / 100)) -composite \
  "$tmp/term.png" -geometry +$((w * 55 / 100))+$((h * 30 / 100)) -composite \
  "$tmp/chart.png" -geometry +$((w * 60 / 100))+$((h * 4 / 100)) -composite \
  -fill '#2b2d31' -draw "rectangle 0,$((h - 40 * s)) $w,$h" "${icons[@]}" \
  -fill '#dddddd' -font "$font" -pointsize $((14 * s)) -annotate +$((w - 180 * s))+$((h - 14 * s)) "16:42  Wed 16 Dec" \
  -alpha off -depth 8 "$out"
