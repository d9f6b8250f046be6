#!/usr/bin/python3
"""Renders a DXF file to PNG with ezdxf's drawing add-on, to look at an export.

usage: /usr/bin/python3 tools/dxf_preview.py IN.dxf OUT.png [--width PX]
Chinese texts are set in Noto Sans CJK (fonts-noto-cjk; matplotlib lists its collection under
the JP name, which holds the Chinese glyphs too), standing in for the CAD font.
"""
import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

import ezdxf
from ezdxf.tools import fonts
from ezdxf.addons.drawing import Frontend, RenderContext
from ezdxf.addons.drawing.matplotlib import MatplotlibBackend

parser = argparse.ArgumentParser()
parser.add_argument("dxf")
parser.add_argument("png")
parser.add_argument("--width", type=int, default=2400)
args = parser.parse_args()

doc = ezdxf.readfile(args.dxf)
# ezdxf's own font cache lacks the system's CJK fonts; add the one we stand in with.
CJK = "notosanscjk-regular.ttc"
fonts.font_face_cache[CJK] = fonts.FontFace(CJK, "Noto Sans CJK JP", "normal", "normal", "normal")
fonts.font_measurement_cache[CJK] = fonts.FontMeasurements(0.0, 0.733, 0.543, 0.12)
# Noto Sans CJK stands in for the CAD font.
for style in doc.styles:
    style.dxf.font = CJK
    style.discard_xdata("ACAD")
# CAD programs read the \U+XXXX escapes of an AutoCAD 2000 file; the add-on does not.
for layout in [doc.modelspace()] + list(doc.blocks):
    for text in layout.query("TEXT"):
        text.dxf.text = ezdxf.decode_dxf_unicode(text.dxf.text)
fig = plt.figure(figsize=(args.width / 200, args.width / 200))
ax = fig.add_axes([0, 0, 1, 1])
ctx = RenderContext(doc)
ctx.set_current_layout(doc.modelspace())
ctx.current_layout_properties.set_colors("#ffffff")  # paper, as the steel view
backend = MatplotlibBackend(ax)
Frontend(ctx, backend).draw_layout(doc.modelspace(), finalize=True, layout_properties=ctx.current_layout_properties)
fig.savefig(args.png, dpi=200, facecolor="white")
