#!/usr/bin/env node
// Builds one face of our own pixel symbols (glyphs the open fonts lack) as an OpenType font
// that lv_font_conv can merge: every set pixel becomes a square of the em grid.
//
//   node make_pixel_font.js <glyphs.txt> <face> <out.otf>
//
// glyphs.txt holds faces and their glyphs:
//   face <name> size <px> ascent <px> descent <px> [scale <n> from <face>]
//   glyph U+XXXX adv <px> ofs_x <px> ofs_y <px>
//   rows of '#' (set) and '.' (clear), top row first
// ofs_y is the height of the bitmap's bottom edge above the base line (negative: below).
'use strict';
const fs = require('fs');
const path = require('path');

const [, , src, faceName, out] = process.argv;
if(!src || !faceName || !out) {
  console.error('usage: make_pixel_font.js <glyphs.txt> <face> <out.otf>');
  process.exit(2);
}
// opentype.js comes with the pinned npm packages; NODE_PATH names their folder.
const opentype = require('opentype.js');

function parse(text) {
  const faces = new Map();
  let face = null;
  let glyph = null;
  text.split('\n').forEach((raw, n) => {
    const line = raw.replace(/\s+$/, '');
    const fail = (msg) => { throw new Error(`${src}:${n + 1}: ${msg}`); };
    if(line === '' || line.startsWith('//')) { glyph = null; return; }
    const words = line.split(/\s+/);
    const opts = (from) => {
      const o = {};
      for(let i = from; i + 1 < words.length; i += 2) o[words[i]] = words[i + 1];
      return o;
    };
    if(words[0] === 'face') {
      const o = opts(2);
      face = { name: words[1], size: +o.size, ascent: +o.ascent, descent: +o.descent,
               scale: o.scale ? +o.scale : 1, from: o.from, glyphs: [] };
      if(!(face.size > 0)) fail('face needs a size');
      faces.set(face.name, face);
      glyph = null;
    } else if(words[0] === 'glyph') {
      if(!face) fail('glyph outside a face');
      const m = /^U\+([0-9A-Fa-f]{4,6})$/.exec(words[1]);
      if(!m) fail('glyph needs U+XXXX');
      const o = opts(2);
      glyph = { code: parseInt(m[1], 16), adv: +o.adv, ofs_x: +(o.ofs_x || 0), ofs_y: +(o.ofs_y || 0), rows: [] };
      face.glyphs.push(glyph);
    } else if(/^[#.]+$/.test(line)) {
      if(!glyph) fail('pixel row outside a glyph');
      if(glyph.rows.length && glyph.rows[0].length !== line.length) fail('rows of a glyph differ in width');
      glyph.rows.push(line);
    } else {
      fail(`cannot read "${line}"`);
    }
  });
  return faces;
}

const faces = parse(fs.readFileSync(src, 'utf8'));
const face = faces.get(faceName);
if(!face) throw new Error(`no face ${faceName} in ${src}`);
const base = face.from ? faces.get(face.from) : face;
if(!base) throw new Error(`face ${faceName}: no face ${face.from}`);

const unit = 64;                      // font units per pixel
const upm = face.size * unit;
const s = face.scale;
const glyphs = [new opentype.Glyph({ name: '.notdef', unicode: 0, advanceWidth: upm / 2, path: new opentype.Path() })];
for(const g of base.glyphs) {
  const p = new opentype.Path();
  const h = g.rows.length;
  g.rows.forEach((row, r) => {
    for(let c = 0; c < row.length; c++) {
      if(row[c] !== '#') continue;
      // Pixel (c, r) counted from the bitmap's top-left; y grows upwards in the font.
      const x0 = (g.ofs_x + c) * s * unit;
      const y0 = (g.ofs_y + (h - 1 - r)) * s * unit;
      const d = s * unit;
      p.moveTo(x0, y0);
      p.lineTo(x0, y0 + d);
      p.lineTo(x0 + d, y0 + d);
      p.lineTo(x0 + d, y0);
      p.close();
    }
  });
  glyphs.push(new opentype.Glyph({
    name: 'u' + g.code.toString(16).toUpperCase(),
    unicode: g.code,
    advanceWidth: g.adv * s * unit,
    path: p,
  }));
}
const font = new opentype.Font({
  familyName: 'K47 Symbols ' + faceName,
  styleName: 'Regular',
  unitsPerEm: upm,
  ascender: face.ascent * unit,
  descender: -face.descent * unit,
  glyphs,
});
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, Buffer.from(font.toArrayBuffer()));
