"""Reads a DXF file with ezdxf and prints what the tests compare, as JSON.

usage: dxf_report.py FILE.dxf
"""
import json
import sys

import ezdxf
from ezdxf import bbox

doc = ezdxf.readfile(sys.argv[1])
auditor = doc.audit()
msp = doc.modelspace()

counts = {}
for e in msp:
    key = e.dxf.layer + "/" + e.dxftype()
    counts[key] = counts.get(key, 0) + 1

structure = [e for e in msp if e.dxf.layer in ("MODULES", "TUBES", "FRAME", "OUTLINE")]
box = bbox.extents(structure)


def rects(layer):
    out = []
    for e in msp.query("LWPOLYLINE[layer=='%s']" % layer):
        pts = [(p[0], p[1]) for p in e.get_points()]
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        out.append([min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys), bool(e.closed), len(pts)])
    return out


report = {
    "version": doc.dxfversion,
    "units": doc.header.get("$INSUNITS", 0),
    "errors": [str(e.message) for e in auditor.errors],
    "layers": {layer.dxf.name: layer.dxf.color for layer in doc.layers},
    "counts": counts,
    "extents": [box.extmin.x, box.extmin.y, box.extmax.x, box.extmax.y],
    "dimensions": [round(d.get_measurement(), 6) for d in msp.query("DIMENSION")],
    "dimensionBlocks": [bool(d.get_geometry_block()) for d in msp.query("DIMENSION")],
    "texts": [ezdxf.decode_dxf_unicode(t.dxf.text) for t in msp.query("TEXT")],
    "tubes": rects("TUBES"),
    "frame": rects("FRAME"),
    "firstModule": rects("MODULES")[:1],
    "lastModule": rects("MODULES")[-1:],
}
print(json.dumps(report, ensure_ascii=False))
