#!/usr/bin/python3
"""Writes resources/fonts/lumora-marks.ttf: the full-width colon the window's
labels use ("Mic："), drawn as a narrow Latin colon. Debian's stock fonts lack
the glyph, and CJK fonts draw it one em wide. Needs python3-fonttools; the
font is committed, so builds do not."""
import pathlib
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNITS = 1000
ASCENT, DESCENT = 1069, 293  # Debian's Noto Sans, so a line never grows
ADVANCE = 268


def dot(pen, cx, cy, rx=62, ry=68):
    pen.moveTo((cx - rx, cy))
    pen.qCurveTo((cx - rx, cy + ry), (cx, cy + ry))
    pen.qCurveTo((cx + rx, cy + ry), (cx + rx, cy))
    pen.qCurveTo((cx + rx, cy - ry), (cx, cy - ry))
    pen.qCurveTo((cx - rx, cy - ry), (cx - rx, cy))
    pen.closePath()


def glyph(draw):
    pen = TTGlyphPen(None)
    draw(pen)
    return pen.glyph()


def main():
    builder = FontBuilder(UNITS, isTTF=True)
    names = [".notdef", "colon.full"]
    builder.setupGlyphOrder(names)
    builder.setupCharacterMap({0xFF1A: "colon.full"})
    builder.setupGlyf({
        ".notdef": glyph(lambda pen: None),
        "colon.full": glyph(lambda pen: (dot(pen, 134, 54), dot(pen, 134, 482))),
    })
    builder.setupHorizontalMetrics({".notdef": (500, 0), "colon.full": (ADVANCE, 72)})
    builder.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    builder.setupNameTable({"familyName": "Lumora Marks", "styleName": "Regular",
                            "copyright": "Copyright the Lumora developers"})
    builder.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, usWinAscent=ASCENT,
                     usWinDescent=DESCENT, achVendID="LUMO")
    builder.setupPost()
    builder.font["head"].created = builder.font["head"].modified = 0  # same bytes every run
    out = pathlib.Path(__file__).resolve().parent.parent / "resources/fonts/lumora-marks.ttf"
    builder.save(str(out))


if __name__ == "__main__":
    main()
