#!/usr/bin/env node
// Sets the line metrics of a font source written by lv_font_conv, which takes them from the
// glyphs it converted; the firmware's fonts have fixed ones.
//
//   node lv_font_adjust.js <in.c> <out.cpp> --line-height N --base-line N [--shift-y N]
//
// --shift-y moves every glyph up by N pixels (down when negative), so that glyphs of a font
// whose base line lies below its line still fall inside the line.
'use strict';
const fs = require('fs');

const args = process.argv.slice(2);
if(args.length < 2) {
  console.error('usage: lv_font_adjust.js <in.c> <out.cpp> --line-height N --base-line N [--shift-y N]');
  process.exit(2);
}
const [input, output] = args;
const opt = {};
for(let i = 2; i + 1 < args.length; i += 2) opt[args[i]] = parseInt(args[i + 1], 10);
const lineHeight = opt['--line-height'];
const baseLine = opt['--base-line'];
const shiftY = opt['--shift-y'] || 0;
if(!Number.isInteger(lineHeight) || !Number.isInteger(baseLine)) {
  console.error('lv_font_adjust: --line-height and --base-line are required');
  process.exit(2);
}

let src = fs.readFileSync(input, 'utf8');
function replaceOnce(re, value, what) {
  let n = 0;
  src = src.replace(re, (m, pre) => { n++; return pre + value; });
  if(n !== 1) throw new Error(`lv_font_adjust: ${input}: expected one ${what}, found ${n}`);
}
replaceOnce(/(\.line_height = )-?\d+/g, lineHeight, 'line_height');
replaceOnce(/(\.base_line = )-?\d+/g, baseLine, 'base_line');

if(shiftY !== 0) {
  // Glyph descriptors: one per line; the reserved id 0 (empty box) stays as it is.
  src = src.replace(/(\.box_h = (\d+), \.ofs_x = -?\d+, \.ofs_y = )(-?\d+)/g, (m, pre, boxH, ofsY) => {
    if(+boxH === 0) return m;
    const v = +ofsY + shiftY;
    if(v < -128 || v > 127) throw new Error(`lv_font_adjust: ofs_y ${v} out of range`);
    return pre + v;
  });
}
fs.writeFileSync(output, `/* Generated from ${input.split('/').pop()} by lv_font_adjust.js; do not edit. */\n` + src);
