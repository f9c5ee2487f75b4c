#!/usr/bin/env bash
# Draws the window's pictures (committed as files; run again only to change them).
set -euo pipefail
cd "$(dirname "$0")"
IM=/usr/bin/convert

# Application icon: a tape cassette, 32x32, 256 colours.
$IM -size 32x32 xc:none \
  -fill '#303030' -stroke '#101010' -draw 'roundrectangle 1,6 30,25 3,3' \
  -fill '#e8d8a0' -stroke none -draw 'rectangle 5,9 26,17' \
  -fill '#c03020' -draw 'rectangle 5,10 26,11' \
  -fill '#202020' -draw 'circle 11,14 13,14' -draw 'circle 20,14 22,14' \
  -fill '#ffffff' -draw 'circle 11,14 12,14' -draw 'circle 20,14 21,14' \
  -fill '#606060' -draw 'polygon 8,25 10,20 21,20 23,25' \
  -colors 256 PNG8:cassette.png

# Image1: a yellow folder with papers and a hand tool, 32x32, 16 colours.
$IM -size 32x32 xc:none \
  -fill '#c89000' -stroke '#704000' -draw 'polygon 2,8 12,8 14,11 29,11 29,27 2,27' \
  -fill '#ffffff' -stroke '#808080' -draw 'rectangle 6,5 22,20' -draw 'rectangle 9,3 25,18' \
  -stroke '#a0a0a0' -draw 'line 11,7 23,7' -draw 'line 11,10 23,10' -draw 'line 11,13 20,13' \
  -fill '#ffd040' -stroke '#806000' -draw 'polygon 2,14 27,14 30,27 4,27' \
  -stroke '#404040' -strokewidth 2 -draw 'line 17,30 27,20' \
  -fill '#808080' -stroke '#202020' -strokewidth 1 -draw 'circle 27,20 29,19' \
  -colors 16 PNG8:folder.png

# BitBtn1: a small gear-and-window glyph, 16x16.
$IM -size 16x16 xc:none \
  -fill '#2050c0' -stroke '#102060' -draw 'rectangle 1,2 14,13' \
  -fill '#ffffff' -stroke none -draw 'rectangle 2,5 13,12' \
  -fill '#20a020' -draw 'polygon 5,6 11,9 5,12' \
  -colors 16 PNG8:admin.png

# Image2: a small "photograph" of a server cabinet, 98x115 JPEG.
$IM -size 98x115 gradient:'#6080a0-#203040' \
  -fill '#202428' -stroke '#101010' -draw 'rectangle 24,10 74,108' \
  -fill '#3a4048' -stroke none \
  -draw 'rectangle 28,16 70,26' -draw 'rectangle 28,30 70,40' -draw 'rectangle 28,44 70,54' \
  -draw 'rectangle 28,58 70,68' -draw 'rectangle 28,72 70,100' \
  -fill '#40ff60' -draw 'rectangle 31,20 33,22' -draw 'rectangle 31,34 33,36' -draw 'rectangle 31,48 33,50' \
  -fill '#ffb020' -draw 'rectangle 36,20 38,22' -draw 'rectangle 36,62 38,64' \
  -blur 0x0.6 -quality 85 photo.jpg
