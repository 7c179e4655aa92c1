#!/bin/sh
# Renders the window's pictures from their SVG sources. Needs ImageMagick
# with its SVG reader; the PNGs are kept in the tree, so building does not.
set -eu
cd "$(dirname "$0")"
render() {  # name size
  convert -density 768 -background none "$1.svg" -resize "$2x$2" "PNG32:$1.png"
}
for tile in tile_resize tile_save tile_watermark tile_effects tile_framework; do
  render "$tile" 128
done
for button in add delete clear menu process; do
  render "$button" 48
done
