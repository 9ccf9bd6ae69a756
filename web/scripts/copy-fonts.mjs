// Copies the Sinhala and Tamil faces of Debian's fonts-noto-core (SIL Open Font License) into
// public/fonts/, which Vite copies into dist/, with the licence beside them. The styles load them
// only for text in those scripts (unicode-range), so every browser, tablet and phone draws guest
// names in Sinhala and Tamil whether or not it has such fonts of its own.
import { copyFileSync, existsSync, mkdirSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const from = process.env.DORVEX_NOTO_DIR || '/usr/share/fonts/truetype/noto';
const out = join(root, 'public', 'fonts');
const faces = [
  'NotoSansSinhala-Regular.ttf',
  'NotoSansSinhala-Bold.ttf',
  'NotoSansTamil-Regular.ttf',
  'NotoSansTamil-Bold.ttf',
];
const licence = '/usr/share/doc/fonts-noto-core/copyright';

mkdirSync(out, { recursive: true });
const missing = faces.filter((f) => !existsSync(join(from, f)));
if (missing.length) {
  console.error(`copy-fonts: ${missing.join(', ')} not found in ${from} (scripts/install-deps installs fonts-noto-core)`);
  process.exit(1);
}
const newer = (a, b) => !existsSync(b) || statSync(a).mtimeMs > statSync(b).mtimeMs;
for (const f of faces) {
  if (newer(join(from, f), join(out, f))) copyFileSync(join(from, f), join(out, f));
}
if (existsSync(licence) && newer(licence, join(out, 'LICENSE-noto.txt'))) copyFileSync(licence, join(out, 'LICENSE-noto.txt'));
