#!/usr/bin/env bash
# Regenerates the three pictures embedded in Voxmark Updater, at twice their
# size in the window (D pixels per window pixel), so that a display at 200 %
# gets real detail; the window scales them down for 100 %:
#   background.png (1000x460), artist.png (1280x800), logo.png (546x210)
# are drawn as 500x230, 640x400 (before fitting the height) and 273x105.
# Everything is drawn with ImageMagick 6 (`convert`); no external images.
# Output goes next to this script. Reruns give byte-identical files.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One thread: seeded noise is only reproducible when a single thread draws it.
export MAGICK_THREAD_LIMIT=1

# PNG output options: 8-bit RGBA, no timestamps or other metadata.
png_opts=(-strip -define 'png:exclude-chunks=date,time' -define png:bit-depth=8
          -define png:color-type=6)

# Pick the wordmark font (first one present wins).
font=""
for f in /usr/share/fonts/opentype/urw-base35/URWBookman-DemiItalic.otf \
         /usr/share/fonts/type1/urw-base35/URWBookman-DemiItalic.t1 \
         /usr/share/fonts/truetype/dejavu/DejaVuSerif-BoldItalic.ttf \
         /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf; do
    if [[ -f "$f" ]]; then font="$f"; break; fi
done
[[ -n "$font" ]] || { echo "no suitable font found" >&2; exit 1; }

# Pixels per window pixel. Every size and position below is in window pixels
# and multiplied by D where it is drawn.
D=2
times_d() { awk -v v="$1" -v d="$D" 'BEGIN { print v * d }'; }

###########################################################################
# 1. background.png: dark tolex, a grille-cloth panel, gold piping.
###########################################################################
W=$((500*D)); H=$((230*D))

# Tolex grain: seeded noise, embossed by a soft light, over a dark brown
# vertical gradient. The noise is made at window size, so that the grain has
# the same size in the window whatever D is.
convert -size ${W}x${H} gradient:'#3b2f27'-'#16110e' \
    \( -size $((W/D))x$((H/D)) xc:gray50 -seed 1207 +noise Random -resize ${W}x${H}! \
       -colorspace gray -blur 0x$(times_d 0.7) -shade 120x50 -auto-level \
       +level 38%,62% -colorspace sRGB \) \
    -compose softlight -composite \
    "$work/tolex.miff"

# Vignette: darken the corners a little.
convert -size ${W}x${H} radial-gradient:'#ffffff'-'#6a6a6a' \
    -resize 150%x150% -gravity center -crop ${W}x${H}+0+0 +repage \
    "$work/vignette.miff"
convert "$work/tolex.miff" "$work/vignette.miff" -compose multiply -composite \
    "$work/tolex_v.miff"

# Grille cloth: diagonal weave (two crossed sine waves) over a brown gradient.
GX=$((282*D)); GY=$((10*D)); GW=$((208*D)); GH=$((210*D))
GX2=$((GX+GW-1)); GY2=$((GY+GH-1))
convert -size ${GW}x${GH} gradient:'#66513b'-'#30261c' \
    \( -size ${GW}x${GH} xc:gray50 \
       -fx "0.5+0.22*sin((i+j)*pi/(3*$D))+0.12*sin((i-j)*pi/(1.5*$D))" \
       -colorspace sRGB \) \
    -compose overlay -composite \
    "$work/cloth.miff"

# Rounded mask for the cloth panel.
convert -size ${W}x${H} xc:none -fill white \
    -draw "roundrectangle $GX,$GY $GX2,$GY2 $((10*D)),$((10*D))" \
    "$work/cloth_mask.miff"
convert -size ${W}x${H} xc:none \
    "$work/cloth.miff" -geometry +${GX}+${GY} -compose over -composite \
    "$work/cloth_mask.miff" -compose dst_in -composite \
    "$work/cloth_placed.miff"

# Inner shadow on the cloth, just inside the frame.
convert -size ${W}x${H} xc:none -fill none -stroke black -strokewidth $((8*D)) \
    -draw "roundrectangle $GX,$GY $GX2,$GY2 $((10*D)),$((10*D))" -blur 0x$((4*D)) \
    "$work/cloth_mask.miff" -compose dst_in -composite \
    -channel A -evaluate multiply 0.8 +channel \
    "$work/cloth_shadow.miff"

# Gold piping: a stroked rounded frame, lit from the top-left.
convert -size ${W}x${H} xc:none -fill none -stroke white -strokewidth $((3*D)) \
    -draw "roundrectangle $((GX-2*D)),$((GY-2*D)) $((GX2+2*D)),$((GY2+2*D)) $((12*D)),$((12*D))" \
    "$work/piping_mask.miff"
convert "$work/piping_mask.miff" -alpha extract -blur 0x$(times_d 0.8) \
    -shade 135x35 -auto-level +level 25%,100% \
    -colorspace sRGB -fill '#d4a95c' -tint 100 \
    \( -size ${W}x${H} xc:'#b8893f' \) -compose multiply -composite \
    "$work/piping_mask.miff" -compose copy_opacity -composite \
    "$work/piping.miff"

convert "$work/tolex_v.miff" \
    "$work/cloth_placed.miff" -compose over -composite \
    "$work/cloth_shadow.miff" -compose over -composite \
    "$work/piping.miff" -compose over -composite \
    -alpha off -alpha set "${png_opts[@]}" PNG32:"$here/background.png"

###########################################################################
# 2. artist.png: stylised guitarist, transparent around the figure.
#    Drawn at S times its size without antialiasing, then averaged down for smooth edges.
#    Magenta marks thin "gaps" that become transparent and separate parts.
###########################################################################
AW=$((640*D)); AH=$((400*D)); S=4
CREAM='#efe6d2'
AMBER='#f0bd6e'
GAP='#ff00ff'

# Guitar in its own frame: body centred on the origin, neck along +x.
guitar="path 'M -78,0 C -78,-30 -62,-46 -34,-46 C -14,-46 -4,-36 8,-32
               C 18,-30 30,-38 44,-36 C 62,-33 70,-18 70,0
               C 70,18 62,33 44,36 C 30,38 18,30 8,32
               C -4,36 -14,46 -34,46 C -62,46 -78,30 -78,0 Z'
        rectangle 64,-7 186,7
        path 'M 184,-9 L 222,-12 C 228,-12 230,-8 230,-4 L 230,4
              C 230,8 228,12 222,12 L 184,9 Z'"
guitar_marks="circle 20,0 33,0
              rectangle -50,-16 -43,16"
guitar_strings="line -46,-4.5 224,-4.5
                line -46,0 224,0
                line -46,4.5 224,4.5"

# Figure body: legs in a wide stance, feet, torso, neck, head with hair.
figure="path 'M 262,262 L 290,270 L 246,384 L 224,380 Z'
        path 'M 310,270 L 338,262 L 378,380 L 356,384 Z'
        path 'M 216,378 C 222,372 244,372 250,380 L 252,390 L 206,390
              C 204,384 208,380 216,378 Z'
        path 'M 352,380 C 356,372 378,372 384,378 C 392,380 396,384 394,390
              L 350,390 Z'
        path 'M 262,122 C 276,110 324,110 338,122 L 350,196
              C 350,232 344,258 338,276 L 262,276
              C 256,258 250,232 250,196 Z'
        rectangle 290,90 310,118
        ellipse 301,64 26,32 0,360
        path 'M 274,60 C 268,28 290,22 302,22 C 322,22 334,34 330,62
              C 326,48 304,40 290,44 C 282,48 278,54 274,60 Z'"

# Arms in front of the guitar: strumming arm and fretting arm.
arms="path 'M 258,128 L 242,204 L 300,236'
      path 'M 342,128 L 384,204 L 430,166'"
hands="ellipse 304,238 12,10 0,360
       ellipse 434,162 11,13 0,360"

convert -size $((AW*S))x$((AH*S)) xc:none +antialias \
    -draw "scale $((S*D)),$((S*D)) fill $CREAM stroke none $figure" \
    -draw "scale $((S*D)),$((S*D)) translate 290,252 rotate -30
           fill $AMBER stroke $GAP stroke-width 5 $guitar
           fill $GAP stroke none $guitar_marks
           stroke $GAP stroke-width 1.2 fill none $guitar_strings" \
    -draw "scale $((S*D)),$((S*D))
           stroke $GAP stroke-width 30 stroke-linecap round
           stroke-linejoin round fill none $arms
           stroke $CREAM stroke-width 20 $arms
           stroke none fill $CREAM $hands" \
    -transparent "$GAP" \
    -filter box -resize ${AW}x${AH}! \
    "$work/artist_flat.miff"

# Gentle top-to-bottom shading (as if lit from above); keep the alpha as is.
convert "$work/artist_flat.miff" -alpha off \
    \( -size ${AW}x${AH} gradient:'#ffffff'-'#cfc6b8' \) \
    -compose multiply -composite \
    "$work/artist_flat.miff" -compose copy_opacity -composite \
    "${png_opts[@]}" PNG32:"$here/artist.png"

###########################################################################
# 3. logo.png: the "Voxmark" wordmark with an underline swoosh; cream-gold
#    face, dark outline and soft shadow so it reads on the tolex.
###########################################################################
LW=$((273*D)); LH=$((105*D))
text=(-font "$font" -pointsize $((54*D)) -gravity center)
swoosh="path 'M 26,74 C 90,86 190,84 252,66 C 192,78 92,80 26,74 Z'"

# White silhouette of the face (letters + swoosh).
convert -size ${LW}x${LH} xc:none "${text[@]}" -fill white \
    -annotate +0-$((8*D)) 'Voxmark' -gravity none -draw "scale $D,$D fill white $swoosh" \
    "$work/logo_shape.miff"
# Dark outline: the silhouette grown by a few pixels.
convert "$work/logo_shape.miff" -channel A -morphology dilate disk:$((3*D)) +channel \
    -fill '#24170c' -colorize 100 \
    "$work/logo_outline.miff"
# Shadow: the outline, offset and blurred.
convert "$work/logo_outline.miff" -fill black -colorize 100 \
    -channel A -blur 0x$((3*D)) -evaluate multiply 0.85 +channel \
    -page +$((2*D))+$((3*D)) -background none -flatten \
    "$work/logo_shadow.miff"
# Face: vertical cream-to-gold gradient clipped to the silhouette.
convert -size ${LW}x${LH} gradient:'#fff4da'-'#d39a48' -alpha set \
    "$work/logo_shape.miff" -compose dst_in -composite \
    "$work/logo_face.miff"

convert -size ${LW}x${LH} xc:none \
    "$work/logo_shadow.miff" -compose over -composite \
    "$work/logo_outline.miff" -compose over -composite \
    "$work/logo_face.miff" -compose over -composite \
    "${png_opts[@]}" PNG32:"$here/logo.png"

echo "wrote background.png artist.png logo.png to $here"
