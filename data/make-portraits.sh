#!/usr/bin/env bash
# Draws the portrait cards of the lexicon.
#
# We have no photographs, so every card is a neutral placeholder: a background
# colour derived from the person's name, a simple bust silhouette, the name and
# the life years. For every person file data/lexicon/*.txt with a non-empty
# FOTO line the card is written to data/lexicon/portraits/<FOTO>; the file
# extension in FOTO (.jpg or .gif) chooses the format. Cards of persons whose
# FOTO line is empty, or that no person file names, are removed.
#
# Usage: bash data/make-portraits.sh            (re-runnable; same names every time)
# Needs: ImageMagick's convert, DejaVu fonts (Debian: imagemagick, fonts-dejavu-core).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lexicon="$here/lexicon"
out="$lexicon/portraits"
fontdir=/usr/share/fonts/truetype/dejavu
font_bold="$fontdir/DejaVuSans-Bold.ttf"
font_text="$fontdir/DejaVuSans.ttf"
W=240
H=260
FIXED_DATE="2000-01-01 00:00:00 UTC"

command -v convert >/dev/null || { echo "make-portraits: ImageMagick 'convert' not found" >&2; exit 1; }
for f in "$font_bold" "$font_text"; do
  [ -f "$f" ] || { echo "make-portraits: font $f not found (install fonts-dejavu-core)" >&2; exit 1; }
done
export LC_ALL=C.UTF-8
mkdir -p "$out"

# header VALUE of KEY in a person file ("" when the line is "KEY:")
field() {
  sed -n "s/^$2: *//p; s/^$2:\$//p" "$1" | head -n 1
}

# first four-digit number of a date field
year_of() {
  grep -o '[0-9]\{4\}' <<<"$1" | head -n 1 || true
}

# prints "R G B" of a colour derived from the text, as HSL(hue, 38%, 42%)
colour_of() {
  local hex hue
  hex=$(printf '%s' "$1" | md5sum | cut -c1-8)
  hue=$(( 16#$hex % 360 ))
  awk -v h="$hue" -v s=0.38 -v l="$2" 'function f(n,  k, a, m) {
      k = (n + h / 30) % 12; a = s * (l < 1 - l ? l : 1 - l)
      m = k - 3; if (9 - k < m) m = 9 - k; if (m > 1) m = 1; if (m < -1) m = -1
      return int((l - a * m) * 255 + 0.5) }
    BEGIN { printf "rgb(%d,%d,%d)\n", f(0), f(8), f(4) }'
}

declare -A wanted=()
count=0
for person in "$lexicon"/*.txt; do
  foto=$(field "$person" FOTO)
  [ -n "$foto" ] || continue
  case "$foto" in
    *.jpg) opts=(-quality 85 -sampling-factor 4:2:0 -interlace none) ;;
    *.gif) opts=(-colors 64 -dither None) ;;
    *) echo "make-portraits: $person: FOTO must end in .jpg or .gif" >&2; exit 1 ;;
  esac
  name=$(field "$person" NEV)
  # the namesakes carry their life years in the name; the card shows them anyway
  display=$(sed 's/ *([^)]*)$//' <<<"$name")
  born=$(year_of "$(field "$person" SZULETETT)")
  died=$(year_of "$(field "$person" ELHUNYT)")
  years="${born}–${died}"

  bg=$(colour_of "$name" 0.44)
  dark=$(colour_of "$name" 0.26)
  light=$(colour_of "$name" 0.62)

  convert -size "${W}x${H}" "xc:$bg" \
    -fill "$light" -stroke none \
    -draw "circle 120,64 120,28" \
    -draw "roundrectangle 50,108 190,190 40,40" \
    -fill "$dark" -draw "rectangle 0,164 $((W - 1)),$((H - 1))" \
    \( -size 224x58 -background none -fill white -font "$font_bold" \
       -pointsize 19 -gravity center "caption:$display" \) \
    -gravity north -geometry +0+169 -composite \
    -gravity south -font "$font_text" -pointsize 16 -fill white \
    -annotate +0+9 "$years" \
    -strip "${opts[@]}" "$out/$foto"
  touch -d "$FIXED_DATE" "$out/$foto"
  wanted["$foto"]=1
  count=$((count + 1))
done

# remove cards that no person file asks for any more
for pic in "$out"/*; do
  [ -e "$pic" ] || continue
  base=$(basename "$pic")
  [ -n "${wanted[$base]:-}" ] || { rm -f "$pic"; echo "removed $base"; }
done
echo "make-portraits: $count cards in $out"
