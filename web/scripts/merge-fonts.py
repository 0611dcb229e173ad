#!/usr/bin/python3
"""Merges the Arabic and Latin subsets of each font family and weight of the page into one
woff2 file, src/assets/fonts/FAMILY-WEIGHT.woff2, which src/styles/fonts.css declares as the
family's only face for that weight, without a unicode-range.

Why one face: WebKitGTK, the engine of the program's windows, does not draw an alef that
carries a mark (the last letter of "يدوياً") with a family split into several faces or declared
with a unicode-range; it takes the whole word from the next family in the list instead. One
face that holds both subsets draws it.

Needs python3-fonttools and python3-brotli (Debian). Run after upgrading the @fontsource
packages:  scripts/merge-fonts.py
"""
from pathlib import Path

from fontTools.merge import Merger
from fontTools.ttLib import TTFont

WEB = Path(__file__).resolve().parent.parent
FAMILIES = {
    "cairo": [400, 600, 700],
    "ibm-plex-sans-arabic": [400, 600, 700],
    "tajawal": [400, 500, 700],
}


def merged(package: str, weight: int) -> TTFont:
    files = WEB / "node_modules" / "@fontsource" / package / "files"
    parts = []
    for subset in ("arabic", "latin"):
        font = TTFont(files / f"{package}-{subset}-{weight}-normal.woff2")
        font.flavor = None
        path = WEB / "node_modules" / ".cache" / f"{package}-{subset}-{weight}.ttf"
        path.parent.mkdir(parents=True, exist_ok=True)
        font.save(path)
        parts.append(str(path))
    font = Merger().merge(parts)
    font.flavor = "woff2"
    return font


for package, weights in FAMILIES.items():
    for weight in weights:
        out = WEB / "src" / "assets" / "fonts" / f"{package}-{weight}.woff2"
        merged(package, weight).save(out)
        print(f"{out.relative_to(WEB)}: {out.stat().st_size} bytes")
