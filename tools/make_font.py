#!/usr/bin/python3
"""Builds assets/fonts/NotoSansSC-Subset.ttf (regular) and
assets/fonts/NotoSansSC-Bold-Subset.ttf (bold, weight 700) from Debian's
fonts-noto-cjk. Both faces carry the family name NotoSansSC, so a text that
asks for bold gets the real bold face instead of a smeared regular one.

Run with Debian's interpreter (it has fontTools):  /usr/bin/python3 tools/make_font.py

Each subset holds ASCII, general and full-width punctuation, all of GB2312
(symbols and both levels of hanzi) and Big5 (symbols and level 1 hanzi), since
users type their own texts and names; beyond that the system's fonts fill in.
It also holds every character of the
system's own texts (tools/font-extra-chars.txt) and every non-ASCII character
found in src/. Layout features are dropped (with them, PDF text extraction
loses digits) and the CFF outlines become quadratic TrueType outlines so that
PDF writers embed the font as TrueType.
"""
import pathlib
import sys

from fontTools import subset
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont, newTable

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = pathlib.Path("/usr/share/fonts/opentype/noto")
FONTS = ROOT / "assets" / "fonts"
FAMILY = "NotoSansSC"
# (style, source collection, output file)
FACES = (
    ("Regular", SOURCES / "NotoSansCJK-Regular.ttc", FONTS / "NotoSansSC-Subset.ttf"),
    ("Bold", SOURCES / "NotoSansCJK-Bold.ttc", FONTS / "NotoSansSC-Bold-Subset.ttf"),
)


def decoded(codec, rows, cells):
    out = set()
    for hi in rows:
        for lo in cells:
            try:
                text = bytes([hi, lo]).decode(codec)
            except UnicodeDecodeError:
                continue
            if len(text) == 1:
                out.add(ord(text))
    return out


def gb2312():
    """Every character of GB 2312: symbols (rows 1-9) and hanzi levels 1 and 2,
    also as GB 18030 reads those rows (what today's input methods type: it
    fills a few empty cells and maps two symbols differently)."""
    rows = [hi for hi in range(0xA1, 0xF8) if not 0xAA <= hi <= 0xAF]
    gb18030 = {c for c in decoded("gb18030", rows, range(0xA1, 0xFF)) if not 0xE000 <= c <= 0xF8FF}
    return decoded("gb2312", rows, range(0xA1, 0xFF)) | gb18030


def big5_level1():
    """Big5 symbols (0xA140-0xA3BF) and level 1 hanzi (0xA440-0xC67E)."""
    cells = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
    out = {c for c in decoded("big5", range(0xA1, 0xA4), cells)}
    for code in range(0xA440, 0xC67F):
        hi, lo = code >> 8, code & 0xFF
        if lo in cells:
            out |= decoded("big5", [hi], [lo])
    return out


def wanted_codepoints():
    cps = set(range(0x20, 0x7F))
    cps |= set(range(0xA0, 0x100))                        # Latin-1 (×, ·, °…)
    cps |= set(range(0x2010, 0x2070))                     # dashes, quotes, ellipsis
    cps |= set(range(0x2190, 0x2200))                     # arrows
    cps |= set(range(0x3000, 0x3040))                     # CJK punctuation
    cps |= set(range(0xFF01, 0xFF5F))                     # full-width forms
    cps |= gb2312()
    cps.add(0x1E3F)  # ḿ at 0xA8BC: GB 18030-2005 moved it out of private use
    cps |= big5_level1()
    extra = (ROOT / "tools" / "font-extra-chars.txt").read_text(encoding="utf-8")
    cps |= {ord(c) for c in extra if not c.isspace()}
    for path in (ROOT / "src").rglob("*"):
        if path.suffix in {".cpp", ".h"}:
            cps |= {ord(c) for c in path.read_text(encoding="utf-8") if ord(c) > 0x7F}
    return cps


def sc_face_index(source):
    coll = TTCollection(str(source))
    for i, font in enumerate(coll.fonts):
        if "SC" in font["name"].getDebugName(1).split():
            return i
    sys.exit("no Simplified Chinese face in " + str(source))


def to_truetype(font):
    glyph_order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    glyf = newTable("glyf")
    glyf.glyphOrder = glyph_order
    glyf.glyphs = {}
    for name in glyph_order:
        tt_pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(tt_pen, 1.0, reverse_direction=True))
        glyf.glyphs[name] = tt_pen.glyph()
    font["loca"] = newTable("loca")
    font["glyf"] = glyf
    for tag in ("CFF ", "VORG"):
        if tag in font:
            del font[tag]
    glyf.compile(font)
    hmtx = font["hmtx"]
    for name, glyph in glyf.glyphs.items():
        if hasattr(glyph, "xMin"):
            hmtx[name] = (hmtx[name][0], glyph.xMin)
    maxp = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    for field in ("maxTwilightPoints", "maxStorage", "maxFunctionDefs", "maxInstructionDefs",
                  "maxStackElements", "maxSizeOfInstructions", "maxComponentElements"):
        setattr(maxp, field, 0)
    font["maxp"] = maxp
    font["head"].glyphDataFormat = 0
    post = font["post"]
    post.formatType = 3.0
    font.sfntVersion = "\x00\x01\x00\x00"


def rename(font, style):
    name = font["name"]
    name.names = [n for n in name.names if n.nameID not in (1, 2, 3, 4, 6, 16, 17)]
    full = FAMILY if style == "Regular" else FAMILY + " " + style
    for nid, text in ((1, FAMILY), (2, style), (3, FAMILY + "-" + style),
                      (4, full), (6, FAMILY + "-" + style)):
        name.setName(text, nid, 3, 1, 0x409)
        name.setName(text, nid, 1, 0, 0)


def make_face(style, source, out, codepoints):
    # The source's timestamp, not the time of the run: the same input gives the same bytes.
    font = TTFont(str(source), fontNumber=sc_face_index(source), recalcTimestamp=False)
    options = subset.Options()
    options.layout_features = []
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.hinting = False
    options.desubroutinize = True
    sub = subset.Subsetter(options)
    sub.populate(unicodes=codepoints)
    sub.subset(font)
    for tag in ("GSUB", "GPOS", "GDEF", "BASE", "vhea", "vmtx"):
        if tag in font:
            del font[tag]
    to_truetype(font)
    rename(font, style)
    out.parent.mkdir(parents=True, exist_ok=True)
    font.save(str(out))
    print(f"{out.relative_to(ROOT)}: {len(font.getGlyphOrder())} glyphs, {out.stat().st_size} bytes")


def main():
    codepoints = wanted_codepoints()
    for style, source, out in FACES:
        make_face(style, source, out, codepoints)


if __name__ == "__main__":
    main()
