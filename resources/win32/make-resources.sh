#!/usr/bin/env bash
# Makes the pictures the resource script embeds from the window's pictures in
# resources/ (committed as files; run again only when those change).
set -euo pipefail
cd "$(dirname "$0")"
IM=/usr/bin/convert
SRC=..

# Application icon: the cassette at 32x32 (256 colours) and 16x16.
$IM $SRC/cassette.png \( $SRC/cassette.png -resize 16x16 \) -colors 256 dbtool.ico

# Image1: the folder icon, drawn at its natural size.
$IM $SRC/folder.png folder.ico

# BitBtn1's glyph and the browse buttons' small folder.
$IM $SRC/admin.png admin.ico
$IM $SRC/folder.png -resize 14x14 browse.ico

# Image2: the photograph as a 24-bit bitmap, stretched by the window.
$IM $SRC/photo.jpg -type TrueColor BMP3:photo.bmp

# The SQL-wait cursor: the arrow with a small hourglass and "SQL" in pixel letters.
pixels() {  # pixels X Y ROW... : one 'point' per '#' of the rows
    local x0=$1 y=$2 row i; shift 2
    for row in "$@"; do
        for ((i = 0; i < ${#row}; i++)); do
            [ "${row:i:1}" = "#" ] && printf "point %d,%d " $((x0 + i)) "$y"
        done
        y=$((y + 1))
    done
}
SQL=$(pixels 14 24 '###..##...#..' \
                   '#...#..#..#..' \
                   '###.#..#..#..' \
                   '..#.#.##..#..' \
                   '###..###..###')
$IM -size 32x32 xc:none +antialias \
  -fill white -stroke black -draw 'polygon 0,0 0,16 4,12 7,18 9,17 6,11 11,11' \
  -fill '#ffffe0' -stroke black -draw 'rectangle 12,12 30,31' \
  -fill black -stroke none -draw 'polygon 16,14 24,14 20,18' -draw 'polygon 16,22 24,22 20,18' \
  -fill black -stroke none -draw "$SQL" \
  sqlwait.png
$IM sqlwait.png sqlwait.ico
rm sqlwait.png
# A cursor file is an icon file of type 2 whose planes and bit count fields
# hold the hot spot (here 0,0: the arrow's tip).
cp sqlwait.ico sqlwait.cur
printf '\x02\x00' | dd of=sqlwait.cur bs=1 seek=2 conv=notrunc status=none
printf '\x00\x00\x00\x00' | dd of=sqlwait.cur bs=1 seek=10 conv=notrunc status=none
rm sqlwait.ico
