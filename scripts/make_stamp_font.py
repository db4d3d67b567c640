#!/usr/bin/env python3
"""Writes assets/fonts/B612Mono-Bold-stamp.ttf, the label font: the stampable
characters of B612 Mono Bold (Debian fonts-b612, OFL) with quadratic
outlines. Run once with python3-fonttools:

    /usr/bin/python3 scripts/make_stamp_font.py assets/fonts/B612Mono-Bold-stamp.ttf
"""
import sys
from fontTools.ttLib import TTFont, newTable
from fontTools.subset import Subsetter, Options
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.pens.cu2quPen import Cu2QuPen
chars = "#-./0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ_ "
f = TTFont('/usr/share/fonts/opentype/b612/B612Mono-Bold.otf')
opts = Options(); opts.name_IDs=[0,1,2,3,4,5,6,13,14]; opts.notdef_outline=True; opts.layout_features=[]; opts.hinting=False; opts.desubroutinize=True
s = Subsetter(opts); s.populate(unicodes=[ord(c) for c in chars]); s.subset(f)
order = f.getGlyphOrder(); gs = f.getGlyphSet()
glyf = newTable('glyf'); glyf.glyphOrder = order; glyf.glyphs = {}
for name in order:
    pen = TTGlyphPen(None)
    gs[name].draw(Cu2QuPen(pen, 1.0, reverse_direction=True))
    glyf[name] = pen.glyph()
f['glyf'] = glyf; f['loca'] = newTable('loca')
del f['CFF ']
f['maxp'] = newTable('maxp'); m=f['maxp']; m.tableVersion=0x00010000
for k in ['numGlyphs','maxPoints','maxContours','maxCompositePoints','maxCompositeContours','maxZones','maxTwilightPoints','maxStorage','maxFunctionDefs','maxInstructionDefs','maxStackElements','maxSizeOfInstructions','maxComponentElements','maxComponentDepth']:
    setattr(m,k,0)
m.maxZones=1; m.numGlyphs=len(order)
f['head'].glyphDataFormat=0
f['post'].formatType=3.0
f.sfntVersion = "\x00\x01\x00\x00"
for t in ['name']:
    pass
f.save(sys.argv[1])
g = TTFont(sys.argv[1])
print(len(g.getGlyphOrder()), sorted(chr(c) for c in g.getBestCmap()))
from fontTools.pens.boundsPen import BoundsPen
gs=g.getGlyphSet(); p=BoundsPen(gs); gs['zero'].draw(p); print(p.bounds)
