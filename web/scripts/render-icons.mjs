// Renders the brand PNGs from the SVG sources in brand/ into public/brand/, which Vite copies into
// dist/. Runs offline: resvg ships its renderer in the npm package and reads the system's fonts.
import { mkdirSync, readFileSync, writeFileSync, copyFileSync, statSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Resvg } from '@resvg/resvg-js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const src = join(root, 'brand');
const out = join(root, 'public', 'brand');
mkdirSync(out, { recursive: true });

const renders = [
  { from: 'mark.svg', to: 'icon-64.png', width: 64 },
  { from: 'mark.svg', to: 'icon-192.png', width: 192 },
  { from: 'mark.svg', to: 'icon-512.png', width: 512 },
  { from: 'icon-maskable.svg', to: 'icon-maskable-512.png', width: 512 },
  { from: 'mark.svg', to: 'dorvex-mark.png', width: 256 },
  { from: 'mark.svg', to: 'apple-touch-icon.png', width: 180 },
  { from: 'dorvex-hotel-logo.svg', to: 'dorvex-hotel-logo.png', width: 620 },
];
const copies = ['dorvex-hotel-logo.svg', 'dorvex-hotel-logo-white.svg', 'mark.svg'];

const newer = (a, b) => !existsSync(b) || statSync(a).mtimeMs > statSync(b).mtimeMs;

for (const r of renders) {
  const from = join(src, r.from);
  const to = join(out, r.to);
  if (!newer(from, to)) continue;
  const resvg = new Resvg(readFileSync(from), {
    fitTo: { mode: 'width', value: r.width },
    font: { loadSystemFonts: true, defaultFontFamily: 'DejaVu Sans' },
  });
  writeFileSync(to, resvg.render().asPng());
}
for (const name of copies) {
  const to = join(out, name === 'mark.svg' ? 'dorvex-mark.svg' : name);
  if (newer(join(src, name), to)) copyFileSync(join(src, name), to);
}
