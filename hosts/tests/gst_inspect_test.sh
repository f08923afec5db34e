#!/bin/sh
# gst-inspect-1.0 shows the plugin's thirteen elements and each element's own
# properties with their ranges.
set -u
fail=0
expect() {  # element, text the inspection must contain
    if ! gst-inspect-1.0 "$1" 2>&1 | grep -qF -- "$2"; then
        echo "gst-inspect-1.0 $1: no '$2'"
        fail=1
    fi
}
for e in bright fire ghost predator hologram motionblur motionemboss motionmosaic motionscan particles streak lightning wave; do
    expect krx "krx$e:"
done
expect krx "13 elements"
expect krxbright "Range: -1000 - 1000 Default: 100"
expect krxwave "wave-speed"
expect krxlightning "width: [ 42, 32768 ]"
expect krxfire "Quellin Video EFX Fire Filter"
if gst-inspect-1.0 krxbright 2>&1 | grep -q CRITICAL; then
    echo "gst-inspect-1.0 krxbright: GLib criticals"
    fail=1
fi
exit $fail
